// Loading the three dispatch tables, through the context build that loads them.

#include "tests/unit/vk_fake_driver.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using fake::FakeVulkanTest;

class DispatchLoad : public FakeVulkanTest {};

std::vector<std::string> asStrings(std::span<const std::string_view> names) { return {names.begin(), names.end()}; }

TEST_F(DispatchLoad, ASuccessfulBuildLooksUpEveryEntryOnceInSlotOrder) {
    const auto context = initGraphicsContext(allocator(), "Ostrel", nullptr, fake::glfw());
    ASSERT_TRUE(context.has_value()) << errorName(context.error());
    EXPECT_EQ(vk().base_lookups, asStrings(fake::base_commands));
    EXPECT_EQ(vk().instance_lookups, asStrings(fake::instance_commands));
    EXPECT_EQ(vk().device_lookups, asStrings(fake::device_commands));
    deinitGraphicsContext(*context);
}

enum class Table { Base, Instance, Device };

struct MissingEntry {
    Table table;
    std::size_t slot;
    std::string_view name;
};

void PrintTo(const MissingEntry& c, std::ostream* os) { *os << c.name; }

std::vector<MissingEntry> everyEntry() {
    std::vector<MissingEntry> entries;
    const auto add = [&](Table table, std::span<const std::string_view> names) {
        for (std::size_t slot = 0; slot < names.size(); ++slot)
            entries.push_back({table, slot, names[slot]});
    };
    add(Table::Base, fake::base_commands);
    add(Table::Instance, fake::instance_commands);
    add(Table::Device, fake::device_commands);
    return entries;
}

class MissingEntryPoint : public DispatchLoad, public ::testing::WithParamInterface<MissingEntry> {
protected:
    std::span<const std::string_view> namesOfTable() const {
        switch (GetParam().table) {
        case Table::Base: return fake::base_commands;
        case Table::Instance: return fake::instance_commands;
        case Table::Device: return fake::device_commands;
        }
        return {};
    }
    const std::vector<std::string>& lookupsOfTable() {
        switch (GetParam().table) {
        case Table::Base: return vk().base_lookups;
        case Table::Instance: return vk().instance_lookups;
        case Table::Device: return vk().device_lookups;
        }
        return vk().base_lookups;
    }
};

TEST_P(MissingEntryPoint, FailsTheBuildAtThatSlotAndReleasesWhatExists) {
    const MissingEntry& entry = GetParam();
    vk().missing = std::string(entry.name);

    const auto context = initGraphicsContext(allocator(), "Ostrel", nullptr, fake::glfw());

    ASSERT_FALSE(context.has_value());
    EXPECT_EQ(errorName(context.error()), "CommandLoadFailure");

    // The load looked up the slots before the missing one, in order, and stopped there.
    const auto names = namesOfTable();
    const std::vector<std::string> expected(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(entry.slot) + 1);
    const std::vector<std::string>& looked_up = lookupsOfTable();
    ASSERT_GE(looked_up.size(), expected.size());
    EXPECT_EQ(
        std::vector<std::string>(looked_up.begin(), looked_up.begin() + static_cast<std::ptrdiff_t>(expected.size())),
        expected);
    // After a failed load only the table's own destroy command is looked up, alone.
    if (looked_up.size() > expected.size()) {
        EXPECT_EQ(looked_up.size(), expected.size() + 1);
        EXPECT_EQ(looked_up.back(), names.front());
    }
    if (entry.table != Table::Device) {
        EXPECT_TRUE(vk().device_lookups.empty());
    }
    if (entry.table == Table::Base) {
        EXPECT_TRUE(vk().instance_lookups.empty());
    }

    // Whatever was made is destroyed, except where the destroy command is the
    // missing entry itself: then the instance (and with a device, everything,
    // since an instance may not go before its device) has to be left.
    std::set<std::string> left;
    if (entry.table == Table::Instance && entry.slot == 0) left = {"instance"};
    if (entry.table == Table::Device && entry.slot == 0) left = {"instance", "surface#1", "device"};
    EXPECT_EQ(vk().live, left);
}

std::string entryName(const ::testing::TestParamInfo<MissingEntry>& info) {
    constexpr std::string_view tables[] = {"Base", "Instance", "Device"};
    return std::string(tables[static_cast<int>(info.param.table)]) + "_" + std::string(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(EverySlot, MissingEntryPoint, ::testing::ValuesIn(everyEntry()), entryName);

} // namespace
} // namespace ostrel
