/*
 * Parses the OSTREL_FAULT rule text into Rule values. parseRules splits the text on ';', trims
 * each piece, skips empty pieces and passes the rest to parseRule, stopping at the first error.
 * parseRule splits a rule at its first '=' and peels an optional '#' call range off the command
 * part. It then looks up the command in the commands table and parses the result with parseResult.
 * Every error message quotes the whole rule, so the reader can tell which piece failed.
 */
#include "rules.hpp"

#include "results.hpp"

#include <charconv>

namespace fault_layer {

namespace {

// Strips spaces, tabs and line breaks from both ends, so "  a b \t" becomes "a b". All-blank text
// gives an empty view. Once a non-blank character exists, find_last_not_of cannot return npos.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Searches linearly and treats the table index as the Command value.
std::optional<Command> findCommand(std::string_view name) {
    for (std::size_t i = 0; i < command_count; ++i) {
        if (commands[i].name == name) return static_cast<Command>(i);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> parseCallNumber(std::string_view text) {
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Call numbers start at 1, so "0" is rejected, along with empty text, trailing characters such
    // as "3x", and anything out of uint64 range.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || number == 0) return std::nullopt;
    return number;
}

std::expected<Rule, std::string> parseRule(std::string_view text) {
    const auto problem = [&](std::string_view what) {
        return std::unexpected("rule \"" + std::string(text) + "\": " + std::string(what));
    };

    // Everything after the first '=' counts as the result, including any further '='. Such a
    // result then fails parseResult.
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) return problem("expected command[#calls]=result");
    std::string_view target = trimmed(text.substr(0, equals));
    const std::string_view result_text = trimmed(text.substr(equals + 1));

    Rule rule{};
    rule.first_call = 1;
    rule.last_call = std::numeric_limits<std::uint64_t>::max();
    if (const auto hash = target.find('#'); hash != std::string_view::npos) {
        const std::string_view calls = target.substr(hash + 1);
        target = target.substr(0, hash);
        const auto dots = calls.find("..");
        // When there is no "..", substr(0, npos) takes the whole range text. So "#2" gives 2..2,
        // "#3..4" gives 3..4, and "#10.." leaves the end at the maximum.
        const auto first = parseCallNumber(calls.substr(0, dots));
        if (!first) return problem("calls are counted from 1: #n, #n..m or #n..");
        rule.first_call = rule.last_call = *first;
        if (dots != std::string_view::npos) {
            const std::string_view last_text = calls.substr(dots + 2);
            if (last_text.empty()) {
                rule.last_call = std::numeric_limits<std::uint64_t>::max();
            } else {
                const auto last = parseCallNumber(last_text);
                // This also catches an unparsable end such as "#2..x", which therefore reports the
                // range message.
                if (!last || *last < *first) return problem("the call range must be #n..m with m >= n");
                rule.last_call = *last;
            }
        }
    }

    const auto command = findCommand(target);
    if (!command) return problem("not a command this layer intercepts");
    // The checks run in a fixed order, call range first, then command, then result. The first
    // failure decides the message.
    if (!info(*command).returns_result) return problem("the command returns no result, so it cannot fail");
    rule.command = *command;

    const auto result = parseResult(result_text);
    if (!result) return problem("unknown result (a VkResult name or a number)");
    // A forced success would report work that never happened.
    if (*result == VK_SUCCESS) return problem("VK_SUCCESS is what the driver reports anyway");
    rule.result = *result;
    return rule;
}

} // namespace

std::expected<std::vector<Rule>, std::string> parseRules(std::string_view text) {
    std::vector<Rule> rules;
    while (!text.empty()) {
        const auto separator = text.find(';');
        const std::string_view piece = trimmed(text.substr(0, separator));
        // Moves past the separator. The last piece empties the text, which ends the loop.
        text = separator == std::string_view::npos ? std::string_view{} : text.substr(separator + 1);
        if (piece.empty()) continue;
        auto rule = parseRule(piece);
        // One bad rule discards all the rules parsed before it.
        if (!rule) return std::unexpected(rule.error());
        rules.push_back(*rule);
    }
    return rules;
}

} // namespace fault_layer
