// The text of what an action raises, for tests that check a message.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace zam::test {

// The message f raises; empty when it raises nothing.
inline std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace zam::test
