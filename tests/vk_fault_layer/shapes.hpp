#pragma once

// What an intercepted command's log line records, and what a forced result
// does to the call. Each command in commands.hpp names one shape.
//
// By default a forced result replaces the call: it never reaches the driver,
// nothing is made, and outputs stay as the caller left them (arrays of
// handles are set to null, as a real failure leaves them). Where a forced
// code stands for something the driver itself would have done after doing
// the work (an incomplete list, a suboptimal acquire or present, a rejected
// present), the shape lets the call through first and then reports the code.

#include "log.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <tuple>

namespace fault_layer {

void forgetInstance(VkInstance instance);
void forgetDevice(VkDevice device);

template <std::size_t I, class... A> decltype(auto) arg(A&... args) { return std::get<I>(std::tie(args...)); }

// The result, and nothing made or released.
struct Plain {
    // Whether a forced `code` lets the real call happen first.
    static bool callsThrough(VkResult /*code*/) { return false; }
    // Outputs of a call that a forced result replaced.
    static void replaced(const auto&... /*args*/) {}
    // Outputs of a call that went through, reported with the forced `code`.
    static void forcedAfterCall(VkResult /*code*/, const auto&... /*args*/) {}
    // The handles a successful call made.
    static void created(LogLine& /*line*/, const auto&... /*args*/) {}
    // The handles the call releases, logged before it runs.
    static void released(LogLine& /*line*/, const auto&... /*args*/) {}
    // After a release: what the layer drops with it.
    static void forget(const auto&... /*args*/) {}
};

// One handle, written to the pointer at argument Out.
template <std::size_t Out> struct Creates : Plain {
    static void created(LogLine& line, const auto&... args) { line.handle(*arg<Out>(args...)); }
};

// An array of handles at argument Out, as many as argument Count says.
template <std::size_t Out, std::size_t Count> struct CreatesMany : Plain {
    static void replaced(const auto&... args) { std::fill_n(arg<Out>(args...), arg<Count>(args...), VK_NULL_HANDLE); }
    static void created(LogLine& line, const auto&... args) {
        for (std::uint32_t i = 0; i < arg<Count>(args...); ++i)
            line.handle(arg<Out>(args...)[i]);
    }
};

// An array of handles at argument Out, as many as the allocate info (argument
// 1) says in its field CountField.
template <std::size_t Out, auto CountField> struct Allocates : Plain {
    static std::uint32_t count(const auto&... args) { return arg<1>(args...)->*CountField; }
    static void replaced(const auto&... args) { std::fill_n(arg<Out>(args...), count(args...), VK_NULL_HANDLE); }
    static void created(LogLine& line, const auto&... args) {
        for (std::uint32_t i = 0; i < count(args...); ++i)
            line.handle(arg<Out>(args...)[i]);
    }
};

// The handle at argument In.
template <std::size_t In> struct Destroys : Plain {
    static void released(LogLine& line, const auto&... args) { line.handle(arg<In>(args...)); }
};

// An array of handles at argument In, as many as argument Count says.
template <std::size_t In, std::size_t Count> struct DestroysMany : Plain {
    static void released(LogLine& line, const auto&... args) {
        for (std::uint32_t i = 0; i < arg<Count>(args...); ++i)
            line.handle(arg<In>(args...)[i]);
    }
};

struct ForgetsInstance : Destroys<0> {
    static void forget(VkInstance instance, const VkAllocationCallbacks*) { forgetInstance(instance); }
};

struct ForgetsDevice : Destroys<0> {
    static void forget(VkDevice device, const VkAllocationCallbacks*) { forgetDevice(device); }
};

// A list read in two calls: the count at argument Count, the array at Array.
// A forced VK_INCOMPLETE reads the list for real and withholds its last
// entry, as a driver does when the caller's array is one short.
template <std::size_t Count, std::size_t Array> struct Lists : Plain {
    static bool callsThrough(VkResult code) { return code == VK_INCOMPLETE; }
    static void forcedAfterCall(VkResult /*code*/, const auto&... args) {
        std::uint32_t* count = arg<Count>(args...);
        if (arg<Array>(args...) != nullptr && *count > 0) --*count;
    }
};

// A forced VK_SUBOPTIMAL_KHR acquires for real (the semaphore and fence will
// signal); VK_TIMEOUT, VK_NOT_READY and the errors acquire nothing.
struct Acquires : Plain {
    static bool callsThrough(VkResult code) { return code == VK_SUBOPTIMAL_KHR; }
};

// The codes that the presentation engine reports after taking the request:
// the image goes back and the wait semaphores are consumed, so the forced
// code presents for real first. Out-of-memory and device loss present nothing.
struct Presents : Plain {
    static bool callsThrough(VkResult code) {
        return code == VK_SUBOPTIMAL_KHR || code == VK_ERROR_OUT_OF_DATE_KHR || code == VK_ERROR_SURFACE_LOST_KHR ||
               code == VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT;
    }
    static void forcedAfterCall(VkResult code, VkQueue, const VkPresentInfoKHR* info) {
        if (info->pResults != nullptr) std::fill_n(info->pResults, info->swapchainCount, code);
    }
};

} // namespace fault_layer
