#include "shaders/spirv.hpp"

namespace ostrel {

// The .num files are the modules' comma-separated word lists, generated into
// this target's build directory.
static const std::uint32_t vertexWords[] = {
#include "shader.vert.spv.num"
};

static const std::uint32_t fragmentWords[] = {
#include "shader.frag.spv.num"
};

std::span<const std::uint32_t> vertexShaderSpirv() { return vertexWords; }

std::span<const std::uint32_t> fragmentShaderSpirv() { return fragmentWords; }

} // namespace ostrel
