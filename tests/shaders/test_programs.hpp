#pragma once

// The GPU tests' own fragment programs, compiled from tests/shaders/glsl at
// build time (most of them include the production's shader files) and
// embedded like the production's. Each runs behind the production's vertex
// program.

#include <cstdint>
#include <span>

namespace ostrel::test_programs {

using Spirv = std::span<const std::uint32_t>;

Spirv constantColour();
Spirv openingFloor();
Spirv openingDigits();
Spirv closingTunnel();
Spirv closingDigits();
Spirv rotationProbe();
Spirv moduloProbe();
Spirv digitProbe();
Spirv rippleProbe();
// mix, fract, mod and smoothstep on hashed operands, a row each.
Spirv formulaProbe();
// Every scene with a NaN operand winning, or losing, every min, max and clamp.
Spirv nanWins();
Spirv nanLoses();
// The production's timeline with every operation whose result Vulkan may leave
// undefined checked on its operands: red sums the kinds met at the pixel.
Spirv undefinedProbe();

} // namespace ostrel::test_programs
