// The small run-time services the engine expects of its platform: the general
// exception, Delphi-style Format over an argument list, number formatting.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace zam {

// The platform's general exception. Engine faults name "Class.Method - cause".
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// The silent exception: it ends an operation, and the application's default handler
// shows nothing for it.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

[[noreturn]] inline void Abort() { throw EAbort(); }

// Raised by Format when the format text does not fit its arguments.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// One argument of Format ("array of const").
class TVarRec {
public:
    using Value = std::variant<int64_t, uint64_t, double, std::string, const void*>;

    TVarRec(int v) : value_(int64_t(v)) {}
    TVarRec(long v) : value_(int64_t(v)) {}
    TVarRec(long long v) : value_(int64_t(v)) {}
    TVarRec(unsigned v) : value_(uint64_t(v)) {}
    TVarRec(unsigned long v) : value_(uint64_t(v)) {}
    TVarRec(unsigned long long v) : value_(uint64_t(v)) {}
    TVarRec(double v) : value_(v) {}
    TVarRec(const char* v) : value_(std::string(v ? v : "")) {}
    TVarRec(std::string v) : value_(std::move(v)) {}
    TVarRec(std::string_view v) : value_(std::string(v)) {}
    TVarRec(const void* v) : value_(v) {}

    const Value& value() const { return value_; }

private:
    Value value_;
};

// Format with the platform's semantics: "%" [index ":"] ["-"] [width] ["." prec] type,
// where width and prec may be "*", and type is one of d u x s f e g n m p (any case);
// "%%" is a percent sign. A mismatch raises EConvertError.
std::string Format(std::string_view format, std::initializer_list<TVarRec> args);

// Text between quote characters, with every quote inside doubled (the platform's AnsiQuotedStr).
std::string AnsiQuotedStr(std::string_view text, char quote);

// The platform's default text of a floating-point number (15 significant digits).
std::string FloatToStr(double value);

// The text without leading and trailing blanks and control characters (bytes up to " ").
std::string Trim(std::string_view text);

} // namespace zam
