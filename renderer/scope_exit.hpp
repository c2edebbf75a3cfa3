#pragma once

// Runs a release when the scope ends, whichever way. Used for the temporary
// lists of the set-up code, where the guards' reverse order of declaration is
// exactly the required order of release.

#include <utility>

namespace ostrel {

template <class Release> class ScopeExit {
public:
    explicit ScopeExit(Release release) : release_(std::move(release)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { release_(); }

private:
    Release release_;
};

} // namespace ostrel
