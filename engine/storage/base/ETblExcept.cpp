#include "engine/storage/base/ETblExcept.h"

#include "engine/storage/base/ETblConst.h"

namespace zam {

int ETblException::MessageIndexOf(int nativeErr) {
    // The map is short and read only on errors: the first equal native wins.
    for (const auto& pair : TblNativeErrorMap)
        if (pair.native == nativeErr)
            return pair.messageIndex >= 0 && pair.messageIndex < TblMessageCount ? pair.messageIndex : 0;
    return 0;
}

std::string ETblException::BuildMessage(int nativeErr, const TComponent* component, const std::string& text) {
    std::string message = text;
    if (component && !component->Name.empty())
        message = Format("%s: %s", {component->Name, message});
    std::string digits = Format("%5d", {nativeErr});
    for (char& c : digits)
        if (c == ' ')
            c = '0';
    return message + " - Native error: " + digits;
}

ETblException::ETblException(int nativeErr, int errorCode, std::string message)
    : Exception(message), ErrorCode(errorCode), NativeError(nativeErr) {}

ETblException ETblException::Carrying(int nativeErr, const TComponent* component, const std::string& text) {
    return ETblException(nativeErr, MessageIndexOf(nativeErr), BuildMessage(nativeErr, component, text));
}

ETblException::ETblException(int nativeErr, const TComponent* component)
    : ETblException(nativeErr, MessageIndexOf(nativeErr),
                    BuildMessage(nativeErr, component, TblMessages[MessageIndexOf(nativeErr)])) {}

namespace {
// A raiser whose arguments do not fit its message must not hide the original error
// behind a formatting error: the text is then kept unformatted.
std::string FormatOrKeep(const char* text, std::initializer_list<TVarRec> args) {
    try {
        return Format(text, args);
    } catch (const EConvertError&) {
        return text;
    }
}
} // namespace

ETblException::ETblException(int nativeErr, const TComponent* component, std::initializer_list<TVarRec> args)
    : ETblException(nativeErr, MessageIndexOf(nativeErr),
                    BuildMessage(nativeErr, component, FormatOrKeep(TblMessages[MessageIndexOf(nativeErr)], args))) {}

} // namespace zam
