/*
 * Reads a settings file into sections of lines and writes it back with the text of untouched lines
 * kept, comments and blank lines included. A line holds its raw text beside the parsed key and
 * value: lookups use the parsed parts and Render the raw text, so an edit must set both. Names
 * compare without regard to the case of A to Z, and a lookup takes the first match. UpdateFile
 * renders the whole content and replaces the file with it.
 */
#include "platform/IniFiles.h"

#include "platform/AsciiText.h"
#include "platform/Streams.h"
#include "platform/StringLists.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <sys/stat.h>
#include <utility>

namespace zam {

namespace {

bool IsComment(std::string_view line) { return !line.empty() && (line[0] == ';' || line[0] == '#'); }

// Strips one pair of equal quotes; a mixed pair stays. The length test keeps a lone quote
// character from being taken as both ends.
std::string Unquoted(std::string value) {
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        return value.substr(1, value.size() - 2);
    return value;
}

// The file's text; empty for a missing file.
std::string ReadIniText(const std::string& FileName) {
    struct stat st {};
    // Just ENOENT counts as an empty file. Any other failure goes on to the read, so that an
    // unreadable file is not taken for an empty one.
    if (::stat(FileName.c_str(), &st) != 0 && errno == ENOENT)
        return {};
    try {
        return ReadFileContents(FileName);
    } catch (const EStreamError& e) {
        throw EIniFileException("Unable to read " + FileName + ": " + e.Message());
    }
}

// from_chars takes neither a plus sign nor a base prefix, so these are removed first: "$1F" and
// "0x1F" both give 31. Trailing text, as in "12 px", or a number beyond int32_t makes it fail.
bool ParseInteger(std::string_view text, int32_t& value) {
    int base = 10;
    if (!text.empty() && text[0] == '+')
        text.remove_prefix(1);
    if (!text.empty() && text[0] == '$') {
        text.remove_prefix(1);
        base = 16;
    } else if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

void CheckWritable(std::string_view what, std::string_view text, std::string_view forbidden) {
    const bool bad = text.find_first_of(forbidden) != std::string_view::npos || text.find_first_of("\r\n") != text.npos;
    // A value may hold anything but line breaks, which would split it into two lines. Testing for
    // blank text first also keeps text[0] from being read on an empty view.
    if (bad || (what != "value" && (Trim(text).empty() || text[0] == '[' || IsComment(text))))
        throw EIniFileException("Invalid " + std::string(what) + " \"" + std::string(text) + "\" for a settings file");
}

} // namespace

TMemIniFile::TMemIniFile(std::string FileName) : FFileName(std::move(FileName)) { Parse(ReadIniText(FFileName)); }

void TMemIniFile::Parse(std::string_view Text) {
    // The UTF-8 byte order mark would otherwise stick to the first line and hide a "[" there.
    if (Text.substr(0, 3) == "\xEF\xBB\xBF")
        Text.remove_prefix(3);
    const size_t firstBreak = Text.find_first_of("\r\n");
    // The first break decides for the whole file: Render ends every line with it, so mixed breaks
    // come out uniform.
    if (firstBreak != Text.npos)
        FLineBreak = Text.substr(firstBreak, 2) == "\r\n" ? "\r\n" : Text.substr(firstBreak, 1);
    TStringList lines;
    lines.SetText(Text);
    for (int i = 0; i < lines.Count(); ++i) {
        const std::string raw = lines[i];
        const std::string line = Trim(raw);
        if (!line.empty() && line[0] == '[') {
            const size_t close = line.find(']');
            // For "[Main]" the closing bracket is at 5, so 4 characters are taken; without one,
            // the rest of the line is the name.
            FSections.push_back({Trim(line.substr(1, close == line.npos ? line.npos : close - 1)), raw, {}});
            continue;
        }
        if (FSections.empty()) {
            FPreamble.push_back(raw);
            continue;
        }
        const size_t equals = line.find('=');
        // An empty key marks a comment, a blank line or a line without "="; these are kept for
        // Render and skipped by FindKey.
        std::string key = equals == line.npos || IsComment(line) ? std::string() : Trim(line.substr(0, equals));
        // The split is at the first "=", so "a=b=c" gives the value "b=c". Trimming comes before
        // unquoting, so blanks inside quotes survive.
        std::string value = key.empty() ? std::string() : Unquoted(Trim(line.substr(equals + 1)));
        FSections.back().Lines.push_back({std::move(key), std::move(value), raw});
    }
}

std::string TMemIniFile::Render() const {
    std::string text;
    for (const std::string& line : FPreamble)
        text += line + FLineBreak;
    for (const TSection& section : FSections) {
        text += section.Header + FLineBreak;
        for (const TLine& line : section.Lines)
            text += line.Text + FLineBreak;
    }
    return text;
}

const TMemIniFile::TSection* TMemIniFile::FindSection(std::string_view Name) const {
    for (const TSection& section : FSections)
        if (SameTextAscii(section.Name, Name))
            return &section;
    return nullptr;
}

TMemIniFile::TSection* TMemIniFile::FindSection(std::string_view Name) {
    return const_cast<TSection*>(std::as_const(*this).FindSection(Name));
}

const TMemIniFile::TLine* TMemIniFile::FindKey(const TSection& Section, std::string_view Key) {
    for (const TLine& line : Section.Lines)
        if (!line.Key.empty() && SameTextAscii(line.Key, Key))
            return &line;
    return nullptr;
}

TMemIniFile::TLine* TMemIniFile::FindKey(TSection& Section, std::string_view Key) {
    return const_cast<TLine*>(FindKey(std::as_const(Section), Key));
}

bool TMemIniFile::SectionExists(std::string_view Section) const { return FindSection(Section) != nullptr; }

bool TMemIniFile::ValueExists(std::string_view Section, std::string_view Ident) const {
    const TSection* section = FindSection(Section);
    return section && FindKey(*section, Ident);
}

std::string TMemIniFile::ReadString(std::string_view Section, std::string_view Ident, std::string_view Default) const {
    const TSection* section = FindSection(Section);
    const TLine* line = section ? FindKey(*section, Ident) : nullptr;
    // A key present with an empty value gives that empty value, not Default.
    return line ? line->Value : std::string(Default);
}

int32_t TMemIniFile::ReadInteger(std::string_view Section, std::string_view Ident, int32_t Default) const {
    int32_t value = 0;
    // A missing key reads as "", which ParseInteger refuses, so missing and malformed numbers both
    // give Default.
    return ParseInteger(ReadString(Section, Ident, ""), value) ? value : Default;
}

bool TMemIniFile::ReadBool(std::string_view Section, std::string_view Ident, bool Default) const {
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TMemIniFile::WriteString(std::string_view Section, std::string_view Ident, std::string_view Value) {
    // All three checks come before any change, so a refusal leaves the content as it was.
    CheckWritable("section", Section, "]");
    CheckWritable("key", Ident, "=");
    CheckWritable("value", Value, "");
    TSection* section = FindSection(Section);
    if (!section) {
        const std::string name = Trim(Section);
        FSections.push_back({name, std::string(1, '[').append(name).append(1, ']'), {}});
        section = &FSections.back();
    }
    if (TLine* line = FindKey(*section, Ident)) {
        line->Value = Unquoted(Trim(Value));
        // Keeps the key's existing spelling. A value written with quotes keeps them in Text, while
        // Value holds it unquoted, as a fresh Parse would give.
        line->Text = line->Key + "=" + std::string(Value);
    } else {
        // A new key goes right after the last line that has one, so blank lines and comments
        // ending the section stay below it; in a section without keys it goes to the top.
        auto after = section->Lines.begin();
        for (auto it = section->Lines.begin(); it != section->Lines.end(); ++it)
            if (!it->Key.empty())
                after = it + 1;
        section->Lines.insert(after, {Trim(Ident), Unquoted(Trim(Value)), Trim(Ident) + "=" + std::string(Value)});
    }
    Changed();
}

void TMemIniFile::WriteInteger(std::string_view Section, std::string_view Ident, int32_t Value) {
    WriteString(Section, Ident, std::to_string(Value));
}

void TMemIniFile::WriteBool(std::string_view Section, std::string_view Ident, bool Value) {
    WriteString(Section, Ident, Value ? "1" : "0");
}

void TMemIniFile::ReadSection(std::string_view Section, TStrings& Strings) const {
    TStringsUpdate batch(Strings);
    Strings.Clear();
    if (const TSection* section = FindSection(Section))
        for (const TLine& line : section->Lines)
            if (!line.Key.empty())
                Strings.Add(line.Key);
}

void TMemIniFile::ReadSections(TStrings& Strings) const {
    TStringsUpdate batch(Strings);
    Strings.Clear();
    for (const TSection& section : FSections)
        Strings.Add(section.Name);
}

void TMemIniFile::ReadSectionValues(std::string_view Section, TStrings& Strings) const {
    TStringsUpdate batch(Strings);
    Strings.Clear();
    if (const TSection* section = FindSection(Section))
        for (const TLine& line : section->Lines)
            if (!line.Key.empty())
                Strings.Add(line.Key + "=" + line.Value);
}

void TMemIniFile::EraseSection(std::string_view Section) {
    bool erased = false;
    // Goes through all sections, as a name may occur more than once in a file; erase already
    // returns the next one, so the iterator advances only in the other branch.
    for (auto it = FSections.begin(); it != FSections.end();)
        if (SameTextAscii(it->Name, Section)) {
            it = FSections.erase(it);
            erased = true;
        } else {
            ++it;
        }
    if (erased)
        Changed();
}

void TMemIniFile::DeleteKey(std::string_view Section, std::string_view Ident) {
    TSection* section = FindSection(Section);
    TLine* line = section ? FindKey(*section, Ident) : nullptr;
    if (!line)
        return;
    // The pointer from FindKey becomes an index, and that the iterator erase needs.
    section->Lines.erase(section->Lines.begin() + (line - section->Lines.data()));
    Changed();
}

void TMemIniFile::UpdateFile() {
    try {
        ReplaceFileContents(FFileName, Render());
    } catch (const EStreamError& e) {
        throw EIniFileException("Unable to write to " + FFileName + ": " + e.Message());
    }
}

} // namespace zam
