#pragma once

// The fault rules of OSTREL_FAULT: which calls of which commands report which
// result. The language is described in README.md.

#include "commands.hpp"

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace fault_layer {

struct Rule {
    Command command;
    // The calls it applies to, counted from 1, both ends included.
    std::uint64_t first_call = 1;
    std::uint64_t last_call = std::numeric_limits<std::uint64_t>::max();
    VkResult result;

    bool covers(std::uint64_t call) const { return call >= first_call && call <= last_call; }
};

// The rules in the order written, or what is wrong with the text. An empty
// text (or one of only separators) holds no rules.
std::expected<std::vector<Rule>, std::string> parseRules(std::string_view text);

} // namespace fault_layer
