// The rule language of OSTREL_FAULT, read as the layer reads it at load.

// GoogleTest first: the X11 headers behind the surface commands define macros
// (None, Bool) that its headers would trip over.
#include <gtest/gtest.h>

#include "results.hpp"
#include "rules.hpp"

#include <limits>

namespace fault_layer {
namespace {

// The open-ended last_call that parseRule sets when a rule gives no end.
constexpr std::uint64_t every = std::numeric_limits<std::uint64_t>::max();

// One accepted rule text, together with the command, call range and result it must parse into.
struct Parsed {
    const char* text;
    Command command;
    std::uint64_t first;
    std::uint64_t last;
    VkResult result;
};

class ValidRule : public testing::TestWithParam<Parsed> {};

// Each text must yield exactly one rule. The trailing ';' in the last case creates an empty piece
// that must be skipped rather than rejected.
TEST_P(ValidRule, ReadsCommandCallsAndResult) {
    const Parsed& expected = GetParam();
    const auto rules = parseRules(expected.text);
    ASSERT_TRUE(rules.has_value()) << rules.error();
    ASSERT_EQ(rules->size(), 1u);
    const Rule& rule = rules->front();
    EXPECT_EQ(rule.command, expected.command);
    EXPECT_EQ(rule.first_call, expected.first);
    EXPECT_EQ(rule.last_call, expected.last);
    EXPECT_EQ(rule.result, expected.result);
}

// The numeric results 1000001003 and -4 go through parseResult's number branch. The test expects
// them to equal VK_SUBOPTIMAL_KHR and VK_ERROR_DEVICE_LOST. The last case checks trimming around
// the command, the '=' and the separator.
INSTANTIATE_TEST_SUITE_P(
    Forms, ValidRule,
    testing::Values(
        Parsed{"vkCreateFence=VK_ERROR_OUT_OF_HOST_MEMORY", Command::vkCreateFence, 1, every,
               VK_ERROR_OUT_OF_HOST_MEMORY},
        Parsed{"vkCreateFence#2=VK_ERROR_OUT_OF_HOST_MEMORY", Command::vkCreateFence, 2, 2,
               VK_ERROR_OUT_OF_HOST_MEMORY},
        Parsed{"vkQueuePresentKHR#3..4=VK_ERROR_OUT_OF_DATE_KHR", Command::vkQueuePresentKHR, 3, 4,
               VK_ERROR_OUT_OF_DATE_KHR},
        Parsed{"vkQueueSubmit#10..=VK_ERROR_DEVICE_LOST", Command::vkQueueSubmit, 10, every, VK_ERROR_DEVICE_LOST},
        Parsed{"vkAcquireNextImageKHR#7=VK_TIMEOUT", Command::vkAcquireNextImageKHR, 7, 7, VK_TIMEOUT},
        Parsed{"vkAcquireNextImageKHR=1000001003", Command::vkAcquireNextImageKHR, 1, every, VK_SUBOPTIMAL_KHR},
        Parsed{"vkCreateDevice=-4", Command::vkCreateDevice, 1, every, VK_ERROR_DEVICE_LOST},
        // Aliases name the same code.
        Parsed{"vkAllocateDescriptorSets=VK_ERROR_FRAGMENTATION_EXT", Command::vkAllocateDescriptorSets, 1, every,
               VK_ERROR_FRAGMENTATION},
        Parsed{"  vkEnumeratePhysicalDevices#1 = VK_INCOMPLETE ;", Command::vkEnumeratePhysicalDevices, 1, 1,
               VK_INCOMPLETE}));

// The leading, doubled and trailing separators produce empty pieces, which are dropped. The two
// real rules keep the order in which they were written.
TEST(Rules, KeepTheirOrderAndSkipEmptyPieces) {
    const auto rules =
        parseRules(";vkQueueSubmit#2=VK_ERROR_DEVICE_LOST;;vkCreateInstance=VK_ERROR_INCOMPATIBLE_DRIVER;");
    ASSERT_TRUE(rules.has_value()) << rules.error();
    ASSERT_EQ(rules->size(), 2u);
    EXPECT_EQ((*rules)[0].command, Command::vkQueueSubmit);
    EXPECT_EQ((*rules)[1].command, Command::vkCreateInstance);
    // Empty text is a value holding no rules, not an error.
    EXPECT_TRUE(parseRules("")->empty());
}

// A rule text that must fail, together with a fragment of the message parseRule gives for it.
struct Rejected {
    const char* text;
    const char* reason;
};

class InvalidRule : public testing::TestWithParam<Rejected> {};

TEST_P(InvalidRule, IsRejectedWithItsReason) {
    const auto rules = parseRules(GetParam().text);
    ASSERT_FALSE(rules.has_value());
    // The error must quote the rejected text and contain the reason fragment. A message naming the
    // wrong cause therefore fails the test even though parsing failed.
    EXPECT_NE(rules.error().find(GetParam().text), std::string::npos) << rules.error();
    EXPECT_NE(rules.error().find(GetParam().reason), std::string::npos) << rules.error();
}

// "vkCreateFence=" leaves empty result text, which parseResult rejects. "#0", "#" and "#x" all
// fail parseCallNumber. "#2..x" reports the range message because its end cannot be parsed.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, InvalidRule,
    testing::Values(Rejected{"vkCreateFence", "expected command[#calls]=result"},
                    Rejected{"vkCreateFences=VK_ERROR_OUT_OF_HOST_MEMORY", "not a command this layer intercepts"},
                    Rejected{"vkCmdDraw=VK_ERROR_OUT_OF_HOST_MEMORY", "not a command this layer intercepts"},
                    Rejected{"vkDestroyFence=VK_ERROR_OUT_OF_HOST_MEMORY", "returns no result"},
                    Rejected{"vkCreateFence=VK_ERROR_OUT_OF_HOST", "unknown result"},
                    Rejected{"vkCreateFence=", "unknown result"}, Rejected{"vkCreateFence=VK_SUCCESS", "VK_SUCCESS"},
                    Rejected{"vkCreateFence#0=VK_TIMEOUT", "counted from 1"},
                    Rejected{"vkCreateFence#=VK_TIMEOUT", "counted from 1"},
                    Rejected{"vkCreateFence#x=VK_TIMEOUT", "counted from 1"},
                    Rejected{"vkCreateFence#4..3=VK_TIMEOUT", "m >= n"},
                    Rejected{"vkCreateFence#2..x=VK_TIMEOUT", "m >= n"}));

// Covers both directions of the result table.
TEST(Results, PrintTheirCanonicalNameOrNumber) {
    EXPECT_EQ(resultName(VK_SUBOPTIMAL_KHR), "VK_SUBOPTIMAL_KHR");
    EXPECT_EQ(resultName(VK_ERROR_FRAGMENTATION_EXT), "VK_ERROR_FRAGMENTATION");
    // -77 has no name, so it prints as its number.
    EXPECT_EQ(resultName(static_cast<VkResult>(-77)), "-77");
    EXPECT_EQ(parseResult("VK_ERROR_DEVICE_LOST"), VK_ERROR_DEVICE_LOST);
    EXPECT_EQ(parseResult("-77"), static_cast<VkResult>(-77));
    // Trailing characters after the digits make the whole text invalid.
    EXPECT_EQ(parseResult("4x"), std::nullopt);
}

} // namespace
} // namespace fault_layer
