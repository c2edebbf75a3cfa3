#pragma once

// What the host shares with the two shader programs: the vertex record with
// the quad's six vertices, and the uniform block written for every frame.

#include <array>
#include <cstddef>
#include <cstdint>

namespace ostrel {

// Vertex input 0 is `pos` (two floats), input 1 is `color` (three floats).
struct Vertex {
    std::array<float, 2> pos;
    std::array<float, 3> color;
};
static_assert(sizeof(Vertex) == 20);
static_assert(offsetof(Vertex, pos) == 0 && offsetof(Vertex, color) == 8);

// Two triangles over x -0.5..0.5, y -0.5..0.9. The vertex program spins the
// quad and blows it up far past the screen, so neither its edges nor its
// colours ever show.
inline constexpr std::array<Vertex, 6> vertices{{
    {{-0.5f, 0.9f}, {1.0f, 0.0f, 0.0f}},
    {{0.5f, -0.5f}, {0.0f, 1.0f, 0.0f}},
    {{-0.5f, -0.5f}, {0.0f, 0.0f, 1.0f}},
    {{-0.5f, 0.9f}, {1.0f, 0.0f, 0.0f}},
    {{0.5f, 0.9f}, {0.0f, 0.0f, 1.0f}},
    {{0.5f, -0.5f}, {0.0f, 1.0f, 0.0f}},
}};
static_assert(sizeof(vertices) == 120);

// The block at set 0, binding 0. The shaders read 12 bytes; the host writes
// 16, the last 4 always zero.
struct UniformBufferObject {
    std::uint32_t width;
    std::uint32_t height;
    float time;
    std::uint32_t zero = 0;
};
static_assert(sizeof(UniformBufferObject) == 16);
static_assert(offsetof(UniformBufferObject, width) == 0 && offsetof(UniformBufferObject, height) == 4 &&
              offsetof(UniformBufferObject, time) == 8);

} // namespace ostrel
