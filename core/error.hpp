/*
 * Builds the program's single error enumeration and the name table in error.cpp from the one
 * OSTREL_ERRORS list, so an enumerator's value is also its index in that table and the two cannot
 * drift apart when entries are added or moved. Result<T> is std::expected carrying an Error. fail
 * stores the call site in a file-local ErrorOrigin and returns the unexpected value;
 * lastErrorOrigin reads that value back. fail's default argument is evaluated where fail is
 * called, so fail(Error::DeviceLost) records the caller's own file and line, not a line inside
 * error.cpp.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <source_location>
#include <string_view>

namespace ostrel {

// Every error the program can return, each spelled as the console prints it.
// The sets overlap on purpose (GLFW's out-of-memory and the allocator's are the
// same value), so each name appears exactly once.
#define OSTREL_ERRORS(X)                                                                                               \
    /* allocation */                                                                                                   \
    X(OutOfMemory)                                                                                                     \
    /* GLFW (OutOfMemory above stands for GLFW_OUT_OF_MEMORY too) */                                                   \
    X(NotInitialized)                                                                                                  \
    X(NoCurrentContext)                                                                                                \
    X(InvalidEnum)                                                                                                     \
    X(InvalidValue)                                                                                                    \
    X(APIUnavailable)                                                                                                  \
    X(VersionUnavailable)                                                                                              \
    X(PlatformError)                                                                                                   \
    X(FormatUnavailable)                                                                                               \
    X(NoWindowContext)                                                                                                 \
    X(CursorUnavailable)                                                                                               \
    X(FeatureUnavailable)                                                                                              \
    X(FeatureUnimplemented)                                                                                            \
    X(PlatformUnavailable)                                                                                             \
    /* audio */                                                                                                        \
    X(GenericError)                                                                                                    \
    X(InvalidArgs)                                                                                                     \
    X(InvalidOperation)                                                                                                \
    X(DoesNotExist)                                                                                                    \
    X(AccessDenied)                                                                                                    \
    X(InvalidFile)                                                                                                     \
    X(IoError)                                                                                                         \
    X(NoBackend)                                                                                                       \
    /* Vulkan results */                                                                                               \
    X(OutOfHostMemory)                                                                                                 \
    X(OutOfDeviceMemory)                                                                                               \
    X(InitializationFailed)                                                                                            \
    X(DeviceLost)                                                                                                      \
    X(MemoryMapFailed)                                                                                                 \
    X(LayerNotPresent)                                                                                                 \
    X(ExtensionNotPresent)                                                                                             \
    X(FeatureNotPresent)                                                                                               \
    X(IncompatibleDriver)                                                                                              \
    X(TooManyObjects)                                                                                                  \
    X(FragmentedPool)                                                                                                  \
    X(Unknown)                                                                                                         \
    X(OutOfPoolMemory)                                                                                                 \
    X(InvalidExternalHandle)                                                                                           \
    X(FragmentationEXT)                                                                                                \
    X(InvalidOpaqueCaptureAddressKHR)                                                                                  \
    X(SurfaceLostKHR)                                                                                                  \
    X(NativeWindowInUseKHR)                                                                                            \
    X(OutOfDateKHR)                                                                                                    \
    X(FullScreenExclusiveModeLostEXT)                                                                                  \
    X(CompressionExhaustedEXT)                                                                                         \
    X(InvalidShaderNV)                                                                                                 \
    /* GPU context */                                                                                                  \
    X(CommandLoadFailure)                                                                                              \
    X(code)                                                                                                            \
    X(SurfaceInitFailed)                                                                                               \
    X(NoSuitableDevice)                                                                                                \
    X(NoSuitableMemoryType)                                                                                            \
    /* the renderer's own set */                                                                                       \
    X(failedToCreateSurface)                                                                                           \
    X(failedToCreateSwapchain)                                                                                         \
    X(outOfDeviceMemory)                                                                                               \
    X(outOfHostMemory)                                                                                                 \
    X(outOfMemory)                                                                                                     \
    X(surfaceLost)                                                                                                     \
    X(invalidOpaqueCaptureAddress)                                                                                     \
    X(nativeWindowInUse)                                                                                               \
    X(initializationFailed)                                                                                            \
    X(deviceLost)                                                                                                      \
    X(compressionExhausted)                                                                                            \
    X(unknown)

// Enumerators count up from 0 in list order: OutOfMemory is 0 and NotInitialized is 1, so
// errorName(Error::NotInitialized) reads the table's second entry, "NotInitialized". The uint16_t
// base leaves room for 65536 entries. errorName uses std::array::at, so a value cast from outside
// the list throws std::out_of_range instead of reading past the table.
enum class Error : std::uint16_t {
// Each name expands to "name,"; C++ allows the comma left after the final enumerator. The
// lowercase entries such as outOfMemory are identifiers distinct from OutOfMemory, so they get
// their own values.
#define OSTREL_ERROR_ENUMERATOR(name) name,
    OSTREL_ERRORS(OSTREL_ERROR_ENUMERATOR)
#undef OSTREL_ERROR_ENUMERATOR
};

// The error's name exactly as the console shows it.
std::string_view errorName(Error error);

// Result<void> serves operations that yield no value; callers test it as a bool and read error()
// when it is false.
template <class T> using Result = std::expected<T, Error>;

// Where the most recent error was raised; the process entry prints it after
// the error's name. Errors handed on unchanged keep their origin.
struct ErrorOrigin {
    // The call site of the most recent fail call; it carries no call site while known is false.
    std::source_location where;
    // Stays false until the first fail call, so the process entry can tell a recorded origin from
    // none at all.
    bool known = false;
};
// Returns a copy of what the latest fail stored. An error handed on with
// std::unexpected(x.error()) leaves this untouched, so it still names the place where fail first
// raised it; any later fail overwrites it.
ErrorOrigin lastErrorOrigin();

// Raises an error from a function that yields Result<T>, noting where.
std::unexpected<Error> fail(Error error, std::source_location where = std::source_location::current());

} // namespace ostrel
