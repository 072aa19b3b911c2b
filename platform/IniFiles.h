// Settings files of sections and keys ("[Section]", "Key=Value").
//
// Reading: sections and keys ignore the case of A to Z; blanks around names and
// values are dropped, and one pair of matching quotes (" or ') around a value;
// lines starting with ";" or "#" are comments; a line starting with "[" opens
// the section named up to "]" or the end of the line; other lines without "="
// and keys before the first section are ignored. The first of equal sections
// or keys counts. A missing file reads as empty; a file that exists but cannot
// be read raises, so that a later write cannot replace what was never read.
//
// Writing keeps every other line (comments too) where it was, and the file's line breaks; a new key goes
// after the last key of its section, a new section at the end. The file is
// replaced through a new file and a rename, so a failed write leaves it whole.
#pragma once

#include "platform/SysUtils.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

class TStrings;

// A file that cannot be read or written, a name or value that cannot be written.
class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

// The contents of one settings file, kept in memory; writes reach the disk in UpdateFile.
class TMemIniFile {
public:
    explicit TMemIniFile(std::string FileName);
    virtual ~TMemIniFile() = default;
    TMemIniFile(const TMemIniFile&) = delete;
    TMemIniFile& operator=(const TMemIniFile&) = delete;

    const std::string& FileName() const { return FFileName; }

    bool SectionExists(std::string_view Section) const;
    bool ValueExists(std::string_view Section, std::string_view Ident) const;

    std::string ReadString(std::string_view Section, std::string_view Ident, std::string_view Default) const;
    // Decimal, or hexadecimal after "$" or "0x"; Default when missing or not a 32-bit number.
    int32_t ReadInteger(std::string_view Section, std::string_view Ident, int32_t Default) const;
    // A number other than 0 is True ("1"/"0" as written); Default when missing or not a number.
    bool ReadBool(std::string_view Section, std::string_view Ident, bool Default) const;

    // A section name must not hold "]", a key "=", neither may be empty or begin with "[", ";"
    // or "#", and no text may hold a line break: EIniFileException.
    void WriteString(std::string_view Section, std::string_view Ident, std::string_view Value);
    void WriteInteger(std::string_view Section, std::string_view Ident, int32_t Value);
    void WriteBool(std::string_view Section, std::string_view Ident, bool Value);

    // The keys of a section / the section names / the section's "Key=Value" lines, in file order.
    void ReadSection(std::string_view Section, TStrings& Strings) const;
    void ReadSections(TStrings& Strings) const;
    void ReadSectionValues(std::string_view Section, TStrings& Strings) const;

    void EraseSection(std::string_view Section);
    void DeleteKey(std::string_view Section, std::string_view Ident);

    // Writes the contents to the file.
    virtual void UpdateFile();

protected:
    // A change was made to the contents.
    virtual void Changed() {}

private:
    struct TLine {
        std::string Key;  // empty: a line kept as it is (comment, blank, malformed)
        std::string Value;
        std::string Text; // the line as read; rewritten when the value changes
    };
    struct TSection {
        std::string Name;
        std::string Header;
        std::vector<TLine> Lines;
    };

    void Parse(std::string_view Text);
    std::string Render() const;
    const TSection* FindSection(std::string_view Name) const;
    TSection* FindSection(std::string_view Name);
    static const TLine* FindKey(const TSection& Section, std::string_view Key);
    static TLine* FindKey(TSection& Section, std::string_view Key);

    std::string FFileName;
    std::vector<std::string> FPreamble; // lines before the first section
    std::vector<TSection> FSections;
    std::string FLineBreak = "\n"; // the file's own, when it has line breaks
};

// A settings file whose every write reaches the disk at once.
class TIniFile : public TMemIniFile {
public:
    using TMemIniFile::TMemIniFile;

protected:
    void Changed() override { UpdateFile(); }
};

} // namespace zam
