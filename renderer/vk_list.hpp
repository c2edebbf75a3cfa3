#pragma once

// Reading the lists that Vulkan hands out in two calls: first the count with
// no array, then the records into storage of exactly that many entries, taken
// from the list's allocator.

#include "core/list.hpp"
#include "renderer/vk_result.hpp"

#include <algorithm>
#include <cstdint>
#include <source_location>

namespace ostrel {

// For commands with a result: `query(count, items)` makes one call.
template <class T, std::size_t Accepted, std::size_t Failures, class Query>
Result<void> readVkList(List<T>& list, const VkOutcomes<Accepted, Failures>& outcomes, Query query,
                        std::source_location where = std::source_location::current()) {
    list.clear();
    std::uint32_t count = 0;
    if (auto counted = mapVkResult(query(&count, static_cast<T*>(nullptr)), outcomes, where); !counted) {
        return std::unexpected(counted.error());
    }
    // With nothing to read, a second call would only ask for the count again.
    if (count == 0) return {};
    if (auto sized = list.resize(count); !sized) return sized;
    std::uint32_t filled = count;
    if (auto read = mapVkResult(query(&filled, list.data()), outcomes, where); !read) {
        return std::unexpected(read.error());
    }
    // Only the records the second call wrote have meaning.
    (void)list.resize(std::min(filled, count));
    return {};
}

// For commands without a result (queue-family properties).
template <class T, class Query> Result<void> readVkList(List<T>& list, Query query) {
    list.clear();
    std::uint32_t count = 0;
    query(&count, static_cast<T*>(nullptr));
    if (count == 0) return {};
    if (auto sized = list.resize(count); !sized) return sized;
    std::uint32_t filled = count;
    query(&filled, list.data());
    (void)list.resize(std::min(filled, count));
    return {};
}

} // namespace ostrel
