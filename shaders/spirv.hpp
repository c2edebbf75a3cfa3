#pragma once

#include <cstdint>
#include <span>

namespace ostrel {

// The two programs, compiled at build time and kept in read-only data for
// the whole run. Each span is a complete SPIR-V module, ready for
// VkShaderModuleCreateInfo (codeSize is size_bytes()).
std::span<const std::uint32_t> vertexShaderSpirv();
std::span<const std::uint32_t> fragmentShaderSpirv();

} // namespace ostrel
