#pragma once

// Starting a std::thread as a result value: the constructor reports failure
// by throwing, which stops here.

#include "audio/audio.hpp"

#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace ostrel::audio::detail {

template <class Body> Result startThread(std::thread& thread, Body&& body) {
    try {
        thread = std::thread(std::forward<Body>(body));
    } catch (const std::bad_alloc&) {
        return Result::OutOfMemory;
    } catch (const std::system_error&) {
        return Result::GenericError;
    }
    return Result::Success;
}

} // namespace ostrel::audio::detail
