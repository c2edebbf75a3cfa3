// Creating the logical device and fetching its queues, against the fake driver.

#include "tests/unit/vk_fake_driver.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using fake::FakeVulkanTest;
using Strings = std::vector<std::string>;

// Fixture whose create wraps fake physical device 0 in a SuitableDevice with the given graphics
// and present family indices. It hands that, with the fixture's allocator and the fake instance
// table, to createLogicalDevice. The fake driver records what vkCreateDevice was asked for in
// vk().device_request.
class LogicalDevice : public FakeVulkanTest {
protected:
    Result<VkDevice> create(std::uint32_t graphics_family, std::uint32_t present_family) {
        // The second member is left value-initialised; only the handle and the two family indices
        // are set.
        const SuitableDevice suitable{fake::physicalDevice(0), {}, graphics_family, present_family};
        return createLogicalDevice(allocator(), fake::instanceTable(), suitable);
    }
};

// One expected request: families lists the queue families the create infos must name, in order.
// For example, graphics 1 and present 0 give {1, 0}, with graphics first.
struct QueueCase {
    const char* name;
    std::uint32_t graphics_family;
    std::uint32_t present_family;
    std::vector<std::uint32_t> families;
};

// Lets GoogleTest print a failing case by its name instead of its bytes.
void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.name; }

// Equal families must collapse to a single create info; distinct ones give one each.
const QueueCase queue_cases[] = {
    {"OneFamilyOneQueue", 0, 0, {0}},
    {"TwoFamiliesGraphicsFirst", 1, 0, {1, 0}},
};

class QueueCreateInfos : public LogicalDevice, public ::testing::WithParamInterface<QueueCase> {};

TEST_P(QueueCreateInfos, AskForOneQueueAtPriorityOnePerDistinctFamily) {
    const QueueCase& c = GetParam();
    const auto device = create(c.graphics_family, c.present_family);
    ASSERT_TRUE(device.has_value()) << errorName(device.error());
    EXPECT_EQ(*device, fake::device());

    ASSERT_TRUE(vk().device_request.has_value());
    const auto& queues = vk().device_request->queues;
    // There is one create info per distinct family, so this is 1 for the first case and 2 for the
    // second.
    ASSERT_EQ(queues.size(), c.families.size());
    for (std::size_t i = 0; i < queues.size(); ++i) {
        EXPECT_EQ(queues[i].type, VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
        EXPECT_EQ(queues[i].next, nullptr);
        EXPECT_EQ(queues[i].flags, 0u);
        EXPECT_EQ(queues[i].family, c.families[i]);
        EXPECT_EQ(queues[i].count, 1u);
        EXPECT_EQ(queues[i].priority, 1.0f);
    }
}

// Names each instantiated test after its case, so a failure reads as
// Cases/QueueCreateInfos.AskForOneQueueAtPriorityOnePerDistinctFamily/OneFamilyOneQueue.
INSTANTIATE_TEST_SUITE_P(Cases, QueueCreateInfos, ::testing::ValuesIn(queue_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The pNext chain must hold exactly the dynamic-rendering features struct, with the feature
// switched on. No core feature struct, layers or flags may be passed.
TEST_F(LogicalDevice, EnablesDynamicRenderingAndNothingElse) {
    ASSERT_TRUE(create(0, 0).has_value());
    const fake::DeviceRequest& request = *vk().device_request;
    EXPECT_EQ(request.chain,
              std::vector<VkStructureType>{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES});
    EXPECT_EQ(request.dynamic_rendering, VK_TRUE);
    EXPECT_FALSE(request.core_features);
    EXPECT_EQ(request.layer_count, 0u);
    EXPECT_EQ(request.flags, 0u);
    EXPECT_EQ(request.physical_device, 0u);
}

// offered_besides_required is appended to what device 0 already offers. enabled_after_required is
// what must follow the two required extensions in the request.
struct DeviceExtensionCase {
    const char* name;
    Strings offered_besides_required;
    Strings enabled_after_required;
};

void PrintTo(const DeviceExtensionCase& c, std::ostream* os) { *os << c.name; }

// Matching is by whole name. Each offered record equal to the portability-subset name adds it once
// more, so a repeated record enables it twice. A longer name or an unrelated extension adds
// nothing.
const DeviceExtensionCase device_extension_cases[] = {
    {"WithoutPortabilitySubset", {"VK_KHR_maintenance4"}, {}},
    {"PortabilitySubsetOffered", {"VK_KHR_portability_subset"}, {"VK_KHR_portability_subset"}},
    {"OnceForEveryRecordThatMatches",
     {"VK_KHR_portability_subset", "VK_KHR_portability_subset"},
     {"VK_KHR_portability_subset", "VK_KHR_portability_subset"}},
    {"ALongerNameDoesNotMatch", {"VK_KHR_portability_subset_2"}, {}},
};

class DeviceExtensions : public LogicalDevice, public ::testing::WithParamInterface<DeviceExtensionCase> {};

TEST_P(DeviceExtensions, AreTheRequiredInOrderThenTheOfferedOptionalOnes) {
    const DeviceExtensionCase& c = GetParam();
    for (const std::string& name : c.offered_besides_required)
        vk().devices[0].extensions.push_back(name);
    ASSERT_TRUE(create(0, 0).has_value());
    // The two required extensions come first, swapchain before dynamic rendering, whatever the
    // offered list holds.
    Strings expected{"VK_KHR_swapchain", "VK_KHR_dynamic_rendering"};
    expected.insert(expected.end(), c.enabled_after_required.begin(), c.enabled_after_required.end());
    EXPECT_EQ(vk().device_request->extensions, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceExtensions, ::testing::ValuesIn(device_extension_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct DeviceFailureCase {
    const char* name;
    // arrange sets up the failure on the driver or on the allocator before create runs; error is
    // what create must return.
    std::function<void(fake::Driver&, fake::TestAllocator&)> arrange;
    Error error;
};

void PrintTo(const DeviceFailureCase& c, std::ostream* os) { *os << c.name; }

// Builds an arrange that makes the fake's vkCreateDevice return result, whatever else is set up.
std::function<void(fake::Driver&, fake::TestAllocator&)> createDeviceGives(VkResult result) {
    return [result](fake::Driver& vk, fake::TestAllocator&) { vk.results["vkCreateDevice"] = result; };
}

// VK_INCOMPLETE counts as a failure from vkCreateDevice, and codes without a named Error become
// Error::Unknown. refuse_allocation makes the allocation with that number, counted from 0, fail.
// Going by the case names, 0 is the name list, 1 the extension property array and 2 the growth of
// the name list for an optional name.
const DeviceFailureCase device_failure_cases[] = {
    {"OutOfHostMemory", createDeviceGives(VK_ERROR_OUT_OF_HOST_MEMORY), Error::OutOfHostMemory},
    {"OutOfDeviceMemory", createDeviceGives(VK_ERROR_OUT_OF_DEVICE_MEMORY), Error::OutOfDeviceMemory},
    {"InitializationFailed", createDeviceGives(VK_ERROR_INITIALIZATION_FAILED), Error::InitializationFailed},
    {"ExtensionNotPresent", createDeviceGives(VK_ERROR_EXTENSION_NOT_PRESENT), Error::ExtensionNotPresent},
    {"FeatureNotPresent", createDeviceGives(VK_ERROR_FEATURE_NOT_PRESENT), Error::FeatureNotPresent},
    {"TooManyObjects", createDeviceGives(VK_ERROR_TOO_MANY_OBJECTS), Error::TooManyObjects},
    {"DeviceLost", createDeviceGives(VK_ERROR_DEVICE_LOST), Error::DeviceLost},
    {"UnnamedFailure", createDeviceGives(VK_ERROR_LAYER_NOT_PRESENT), Error::Unknown},
    {"IncompleteIsNoSuccessHere", createDeviceGives(VK_INCOMPLETE), Error::Unknown},
    {"NameListAllocation", [](auto&, auto& memory) { memory.refuse_allocation = 0; }, Error::OutOfMemory},
    {"ExtensionCount", [](auto& vk, auto&) { vk.devices[0].results["extensions/count"] = VK_ERROR_OUT_OF_HOST_MEMORY; },
     Error::OutOfHostMemory},
    {"ExtensionFill", [](auto& vk, auto&) { vk.devices[0].results["extensions/fill"] = VK_ERROR_LAYER_NOT_PRESENT; },
     Error::LayerNotPresent},
    {"ExtensionArrayAllocation", [](auto&, auto& memory) { memory.refuse_allocation = 1; }, Error::OutOfMemory},
    {"OptionalNameAppend",
     [](auto& vk, auto& memory) {
         // Offering the portability subset gives the third allocation a reason to happen:
         // appending the optional name.
         vk.devices[0].extensions.push_back("VK_KHR_portability_subset");
         memory.refuse_allocation = 2;
     },
     Error::OutOfMemory},
};

class DeviceCreationFailure : public LogicalDevice, public ::testing::WithParamInterface<DeviceFailureCase> {};

// After any of these failures no driver object stays alive, and the error maps one to one from the
// injected result.
TEST_P(DeviceCreationFailure, ReturnsTheCallsErrorAndItsTemporaryLists) {
    GetParam().arrange(vk(), memory);
    const auto device = create(0, 0);
    ASSERT_FALSE(device.has_value());
    EXPECT_EQ(errorName(device.error()), errorName(GetParam().error));
    EXPECT_TRUE(vk().live.empty());
    // The fixture's leak check shows that both lists went back.
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceCreationFailure, ::testing::ValuesIn(device_failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The property array is freed before the name list. Two records of 260 bytes each (a 256-byte name
// plus a 32-bit version) make 520, and two 8-byte name pointers make 16.
TEST_F(LogicalDevice, AfterCreationThePropertyArrayGoesBackBeforeTheNameList) {
    ASSERT_TRUE(create(0, 0).has_value());
    // Two extension records (520 bytes), then two names (16 bytes).
    EXPECT_EQ(fake::eventsStartingWith("free "), (Strings{"free 520", "free 16"}));
}

} // namespace
} // namespace ostrel
