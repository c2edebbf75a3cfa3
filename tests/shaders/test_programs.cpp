/*
 * Embeds each compiled fragment module as a static word array filled from its generated include.
 * One function per module hands out that array as a span of words.
 */
#include "tests/shaders/test_programs.hpp"

namespace ostrel::test_programs {

namespace {

// The modules' word lists, generated into this target's build directory.
const std::uint32_t constant_colour[] = {
#include "constant_colour.frag.spv.num"
};
const std::uint32_t opening_floor[] = {
#include "opening_floor.frag.spv.num"
};
const std::uint32_t opening_digits[] = {
#include "opening_digits.frag.spv.num"
};
const std::uint32_t closing_tunnel[] = {
#include "closing_tunnel.frag.spv.num"
};
const std::uint32_t closing_digits[] = {
#include "closing_digits.frag.spv.num"
};
const std::uint32_t rotation_probe[] = {
#include "rotation_probe.frag.spv.num"
};
const std::uint32_t modulo_probe[] = {
#include "modulo_probe.frag.spv.num"
};
const std::uint32_t digit_probe[] = {
#include "digit_probe.frag.spv.num"
};
const std::uint32_t ripple_probe[] = {
#include "ripple_probe.frag.spv.num"
};
const std::uint32_t formula_probe[] = {
#include "formula_probe.frag.spv.num"
};
const std::uint32_t nan_wins[] = {
#include "nan_wins.frag.spv.num"
};
const std::uint32_t nan_loses[] = {
#include "nan_loses.frag.spv.num"
};
const std::uint32_t undefined_probe[] = {
#include "undefined_probe.frag.spv.num"
};

} // namespace

// Each array converts to a span covering its whole length. The spans point at static storage, so
// they stay valid for the whole run and can back a spirv::Module.
Spirv constantColour() { return constant_colour; }
Spirv openingFloor() { return opening_floor; }
Spirv openingDigits() { return opening_digits; }
Spirv closingTunnel() { return closing_tunnel; }
Spirv closingDigits() { return closing_digits; }
Spirv rotationProbe() { return rotation_probe; }
Spirv moduloProbe() { return modulo_probe; }
Spirv digitProbe() { return digit_probe; }
Spirv rippleProbe() { return ripple_probe; }
Spirv formulaProbe() { return formula_probe; }
Spirv nanWins() { return nan_wins; }
Spirv nanLoses() { return nan_loses; }
// The same pattern serves every module, so adding one takes an array with its include and a
// matching function here and in the header.
Spirv undefinedProbe() { return undefined_probe; }

} // namespace ostrel::test_programs
