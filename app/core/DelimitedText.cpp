/*
 * Writes rows as quoted, separated lines and reads them back with a cursor that moves through the
 * text once. The reader takes each value either as quoted or as plain, judged by whether the quote
 * stands at the cursor, and then looks for a separator or a line end. Files reach it as UTF-8,
 * with other bytes converted from Windows-1252. The separator and quote may be longer than one
 * character, or empty, and the code handles both cases explicitly.
 */
#include "app/core/DelimitedText.h"

#include "platform/SysUtils.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace zam::app {

const std::vector<std::string>& SeparatorCaptions() {
    static const std::vector<std::string> captions = {"Tab", "Comma", "Semicolon", "Space", "Other"};
    return captions;
}

// The cases follow the order of SeparatorCaptions; a change to one list needs the same change in
// the other, and kSeparatorOther must stay the position of "Other".
std::string SeparatorText(int Index, const std::string& Other) {
    switch (Index) {
    case 0:
        return "\t";
    case 1:
        return ",";
    case 2:
        return ";";
    case 3:
        return " ";
    case kSeparatorOther:
        return Other;
    default:
        return {};
    }
}

const std::vector<std::string>& QuoteCaptions() {
    static const std::vector<std::string> captions = {"\"", "'", "Other"};
    return captions;
}

std::string QuoteText(int Index, const std::string& Other) {
    switch (Index) {
    case 0:
        return "\"";
    case 1:
        return "'";
    case kQuoteOther:
        return Other;
    default:
        return {};
    }
}

namespace {

// With an empty quote the value goes out unchanged; this must be settled first, because a search
// for an empty text matches at every position and the loop would not end.
void AppendQuoted(std::string& Out, const std::string& Value, const std::string& Quote) {
    if (Quote.empty()) {
        Out += Value;
        return;
    }
    Out += Quote;
    size_t from = 0;
    // Each round copies up to and including the quote found and then adds a second one. With the
    // quote " the value a"b gives a"" in the first round, the rest b after the loop, and "a""b" in
    // all.
    for (size_t at = Value.find(Quote); at != std::string::npos; at = Value.find(Quote, from)) {
        Out.append(Value, from, at + Quote.size() - from);
        Out += Quote;
        from = at + Quote.size();
    }
    Out.append(Value, from, std::string::npos);
    Out += Quote;
}

} // namespace

void AppendDelimitedLine(std::string& Out, const std::vector<std::string>& Values, const TDelimiters& Delimiters) {
    for (size_t k = 0; k < Values.size(); ++k) {
        if (k > 0)
            Out += Delimiters.Separator;
        AppendQuoted(Out, Values[k], Delimiters.Quote);
    }
    Out += kLineEnd;
}

// Only a view of the text is kept, so the caller's text must outlive the reader; the delimiters
// are the reader's own.
TDelimitedReader::TDelimitedReader(std::string_view Text, TDelimiters Delimiters)
    : FText(Text), FDelimiters(std::move(Delimiters)) {}

// Call it only at a line end: it steps over one character, or over both of a CR LF pair, and
// counts one line either way.
void TDelimitedReader::SkipLineEnd() {
    if (FPos >= FText.size())
        return;
    if (FText[FPos] == '\r' && FPos + 1 < FText.size() && FText[FPos + 1] == '\n')
        ++FPos;
    ++FPos;
    ++FLine;
}

// Stops in front of the separator or line end and leaves it for Next to deal with. Quotes inside a
// plain value are ordinary characters.
std::string TDelimitedReader::ReadPlain() {
    const std::string& separator = FDelimiters.Separator;
    size_t end = FPos;
    while (end < FText.size() && FText[end] != '\r' && FText[end] != '\n' &&
           (separator.empty() || FText.compare(end, separator.size(), separator) != 0))
        ++end;
    std::string value(FText.substr(FPos, end - FPos));
    FPos = end;
    return value;
}

// Expects the cursor on the opening quote. Quotes are judged by what follows them: with " and a
// comma, "a""b" reads as a"b, and "a"b" reads as a"b as well, since its middle quote is followed
// by neither a quote nor a comma nor a line end.
std::string TDelimitedReader::ReadQuoted() {
    const std::string& quote = FDelimiters.Quote;
    const std::string& separator = FDelimiters.Separator;
    FPos += quote.size();
    std::string value;
    while (FPos < FText.size()) {
        if (At(quote)) {
            FPos += quote.size();
            if (At(quote)) { // doubled: one quote of the value
                value += quote;
                FPos += quote.size();
                continue;
            }
            if (separator.empty() || At(separator) || AtLineEnd())
                return value;
            value += quote; // neither doubled nor closing: the value's own
            continue;
        }
        const char c = FText[FPos++];
        // Line ends inside a value still count, so that LineNumber stays right for later rows. A
        // CR before LF is passed over here and the LF counts, which makes CR LF one line.
        if (c == '\n' || (c == '\r' && (FPos >= FText.size() || FText[FPos] != '\n')))
            ++FLine;
        value += c;
    }
    return value; // never closed: the rest of the text
}

bool TDelimitedReader::Next(std::vector<std::string>& Values) {
    Values.clear();
    // AtLineEnd is also true at the end of the text, so the size is tested first to end the loop
    // there.
    while (FPos < FText.size() && AtLineEnd())
        SkipLineEnd();
    if (FPos >= FText.size())
        return false;
    // Taken before the values are read, because a quoted value with line ends moves FLine on.
    FRowLine = FLine;
    const std::string& quote = FDelimiters.Quote;
    const std::string& separator = FDelimiters.Separator;
    for (;;) {
        Values.push_back(!quote.empty() && At(quote) ? ReadQuoted() : ReadPlain());
        // After a separator another value is due even when nothing follows: the line a,b, gives
        // three values, the last one empty.
        if (!separator.empty() && At(separator)) {
            FPos += separator.size();
            continue;
        }
        if (AtLineEnd()) {
            SkipLineEnd();
            return true;
        }
        // No separator: the next value follows its closing quote at once.
    }
}

// Only the first row that is not empty is returned; a text of nothing but line ends gives no
// values.
std::vector<std::string> ParseDelimitedLine(std::string_view Line, const TDelimiters& Delimiters) {
    TDelimitedReader reader(Line, Delimiters);
    std::vector<std::string> values;
    reader.Next(values);
    return values;
}

bool IsUtf8(std::string_view Text) {
    size_t i = 0;
    while (i < Text.size()) {
        const auto c = static_cast<unsigned char>(Text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int more = 0;
        uint32_t point = 0;
        // C0 and C1 could only begin overlong forms of ASCII characters, and bytes above F4 would
        // lead past U+10FFFF, so neither range is accepted as a first byte.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            point = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            point = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            point = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its bytes are read.
        if (i + size_t(more) >= Text.size())
            return false;
        for (int k = 1; k <= more; ++k) {
            const auto n = static_cast<unsigned char>(Text[i + size_t(k)]);
            if ((n & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (n & 0x3F);
        }
        // Refuses values written in more bytes than they need and the surrogates: E0 80 80 gives
        // 0, below 0x800, and ED A0 80 gives 0xD800.
        if ((more == 2 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) ||
            (more == 3 && (point < 0x10000 || point > 0x10FFFF)))
            return false;
        i += size_t(more) + 1;
    }
    return true;
}

namespace {

// Windows-1252's characters 0x80 to 0x9F (0: not assigned, kept as the control character).
constexpr char16_t kWindows1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                           0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Three bytes are the longest form written, so Point must be below 0x10000. 0x20AC becomes E2 82
// AC.
void AppendUtf8(std::string& Out, uint32_t Point) {
    if (Point < 0x80) {
        Out += char(Point);
    } else if (Point < 0x800) {
        Out += char(0xC0 | (Point >> 6));
        Out += char(0x80 | (Point & 0x3F));
    } else {
        Out += char(0xE0 | (Point >> 12));
        Out += char(0x80 | ((Point >> 6) & 0x3F));
        Out += char(0x80 | (Point & 0x3F));
    }
}

} // namespace

// Plain ASCII and valid UTF-8 come back unchanged. In the conversion, bytes from A0 up have the
// same number in Windows-1252 as in Unicode and need no table: E9 is U+00E9 and becomes C3 A9.
std::string TextAsUtf8(std::string Text) {
    if (Text.starts_with("\xEF\xBB\xBF"))
        Text.erase(0, 3);
    if (IsUtf8(Text))
        return Text;
    std::string out;
    out.reserve(Text.size() + Text.size() / 4);
    for (const char ch : Text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 && c <= 0x9F && kWindows1252High[c - 0x80] != 0)
            AppendUtf8(out, kWindows1252High[c - 0x80]);
        else
            AppendUtf8(out, c);
    }
    return out;
}

std::string ReadTextFile(const std::filesystem::path& File) {
    std::ifstream in(File, std::ios::binary);
    if (!in)
        throw Exception("The file \"" + File.string() + "\" cannot be read.");
    // Without the extra parentheses this would declare a function instead of a string.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw Exception("The file \"" + File.string() + "\" cannot be read.");
    return TextAsUtf8(std::move(text));
}

} // namespace zam::app
