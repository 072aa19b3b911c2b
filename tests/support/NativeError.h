// The native code of what an action raises, for tests that check an engine error.
#pragma once

#include "engine/storage/base/ETblExcept.h"

#include <exception>
#include <functional>
#include <string>

namespace zam::test {

// The native code of the error f raises, with its message; 0 when none, -1 for an error
// that is not the engine's own exception.
inline int NativeOf(const std::function<void()>& f, std::string* Message = nullptr) {
    try {
        f();
    } catch (const ETblException& e) {
        if (Message)
            *Message = e.what();
        return e.NativeError;
    } catch (const std::exception& e) {
        if (Message)
            *Message = e.what();
        return -1;
    }
    return 0;
}

} // namespace zam::test
