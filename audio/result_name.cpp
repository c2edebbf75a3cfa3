#include "audio/audio.hpp"

namespace ostrel::audio {

const char* resultName(Result result) {
    switch (result) {
    case Result::Success: return "Success";
    case Result::GenericError: return "GenericError";
    case Result::InvalidArgs: return "InvalidArgs";
    case Result::InvalidOperation: return "InvalidOperation";
    case Result::OutOfMemory: return "OutOfMemory";
    case Result::DoesNotExist: return "DoesNotExist";
    case Result::AccessDenied: return "AccessDenied";
    case Result::InvalidFile: return "InvalidFile";
    case Result::IoError: return "IoError";
    case Result::NoBackend: return "NoBackend";
    }
    // Not an enumerator: some failure all the same.
    return "GenericError";
}

} // namespace ostrel::audio
