// Text forms of binary values (hexadecimal, Base64, UU, XX) and the process-wide
// registry of these formats, keyed by their numeric format id.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SysUtils.h"

namespace zam {

// Unknown format id or input a format refuses.
class EStringFormat : public Exception {
public:
    using Exception::Exception;
};

// Format ids.
constexpr int fmtCOPY = 1;
constexpr int fmtHEX = 16;
constexpr int fmtHEXL = 1016;
constexpr int fmtMIME64 = 4196;
constexpr int fmtUU = 21845;
constexpr int fmtXX = 22616;
// The id -1 stands for this one.
constexpr int DefaultStringFormat = fmtMIME64;

// A format class. Formats have no state: each class is one constant object, and a
// "class reference" is a pointer to it (TStringFormatClass).
// Base class: copies its input unchanged.
class TStringFormat {
public:
    virtual ~TStringFormat() = default;
    static const TStringFormat* Class();

    // Text in this format to bytes.
    virtual std::string ToStr(const char* value, int len) const;
    // Bytes to text in this format.
    virtual std::string StrTo(const char* value, int len) const;
    virtual std::string Name() const;
    virtual int Format() const;
    // Whether `value` can be converted: as text to bytes (toStr) or as bytes to text.
    virtual bool IsValid(const char* value, int len, bool toStr) const;
};
using TStringFormatClass = const TStringFormat*;

// Hexadecimal, upper-case digits; reading is case-insensitive.
class TStringFormat_HEX : public TStringFormat {
public:
    static TStringFormatClass Class();
    std::string ToStr(const char* value, int len) const override;
    std::string StrTo(const char* value, int len) const override;
    std::string Name() const override;
    int Format() const override;
    bool IsValid(const char* value, int len, bool toStr) const override;
    // The digits first, then the characters a reader accepts besides them.
    virtual std::string_view CharTable() const;
};

class TStringFormat_HEXL : public TStringFormat_HEX {
public:
    static TStringFormatClass Class();
    std::string Name() const override;
    int Format() const override;
    std::string_view CharTable() const override;
};

// Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
class TStringFormat_MIME64 : public TStringFormat_HEX {
public:
    static TStringFormatClass Class();
    std::string ToStr(const char* value, int len) const override;
    std::string StrTo(const char* value, int len) const override;
    std::string Name() const override;
    int Format() const override;
    bool IsValid(const char* value, int len, bool toStr) const override;
    std::string_view CharTable() const override;
};

// UU coding: runs of at most 45 bytes, each led by its length character.
class TStringFormat_UU : public TStringFormat {
public:
    static TStringFormatClass Class();
    std::string ToStr(const char* value, int len) const override;
    std::string StrTo(const char* value, int len) const override;
    std::string Name() const override;
    int Format() const override;
    bool IsValid(const char* value, int len, bool toStr) const override;
    virtual std::string_view CharTable() const;
};

// XX coding: UU coding with its own alphabet.
class TStringFormat_XX : public TStringFormat_UU {
public:
    static TStringFormatClass Class();
    std::string Name() const override;
    int Format() const override;
    std::string_view CharTable() const override;
};

// Registers format classes: a class whose id is already registered replaces that
// entry in place, others are appended; classes with id -1 are skipped.
void RegisterStringFormatClasses(std::initializer_list<TStringFormatClass> classes);
// Removes the format with this id from the registry (no-op when absent).
void UnregisterStringFormat(int formatId);
// The registered class with this id (-1 = the default), or null.
TStringFormatClass StringFormat(int formatId);
// The registered classes in registry order.
std::vector<TStringFormatClass> StringFormats();

// Bytes to text in a registered format. Empty for a null value, id 0 or len 0;
// len < 0 means value is zero-terminated; id -1 is the default (Base64).
// Raises EStringFormat "String Format \"%d\" not exists." for an unknown id and
// "Input can not be convert to %s Format." when the format refuses the input.
std::string ConvertToStringFormat(const void* value, int len, int formatId);
std::string ConvertToStringFormat(std::string_view value, int formatId);
// Text in a registered format to bytes (the mirror; refusal: "Input is not an valid
// %s Format.").
std::string ConvertFromStringFormat(const char* value, int len, int formatId);
std::string ConvertFromStringFormat(std::string_view value, int formatId);

// Unit start-up: registers the six formats (copy, HEX, HEXL, MIME64, UU, XX) in
// this order. Shut-down empties the registry. Each runs once; repeats do nothing.
void CipherSupportUnitInit();
void CipherSupportUnitDone();

} // namespace zam
