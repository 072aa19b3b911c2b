// Runs an action on leaving a scope, also when an exception passes: the platform's
// try ... finally.
#pragma once

#include <utility>

namespace zam {

template <class F>
class TScopeExit {
public:
    explicit TScopeExit(F Action) : FAction(std::move(Action)) {}
    // The action may raise when no exception is passing.
    ~TScopeExit() noexcept(false) { FAction(); }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

private:
    F FAction;
};

} // namespace zam
