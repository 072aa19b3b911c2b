// The engine's exception: its text comes from the message table through the native-code
// map and ends in " - Native error: " with the code in at least five digits.
#pragma once

#include "platform/Classes.h"
#include "platform/SysUtils.h"

#include <initializer_list>
#include <string>

namespace zam {

class ETblException : public Exception {
public:
    // The table text as it stands: placeholders are kept literally.
    ETblException(int nativeErr, const TComponent* component = nullptr);
    // The table text used as a format over args.
    ETblException(int nativeErr, const TComponent* component, std::initializer_list<TVarRec> args);
    // Another error carried as the engine's: its text as it stands, then the native code.
    static ETblException Carrying(int nativeErr, const TComponent* component, const std::string& text);

    int ErrorCode;   // message index used; 0 when the native code is unknown
    int NativeError; // the native code as raised

    // The message index for a native code (0 when the native is unknown or names no message).
    static int MessageIndexOf(int nativeErr);
    // The full text an exception with these arguments carries.
    static std::string BuildMessage(int nativeErr, const TComponent* component, const std::string& text);

private:
    ETblException(int nativeErr, int errorCode, std::string message);
};

} // namespace zam
