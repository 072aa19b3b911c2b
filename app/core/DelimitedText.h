// Delimited text: one line per row, each value between quotes and the values of a row
// divided by a separator, as the export writes it and the import reads it.
//
// A quote inside a value is written twice, so every value reads back whole, also one that
// holds the separator, the quote or a line end. The reader also takes the lines that
// older exports wrote without doubling: a quote that neither doubles, nor closes the value
// before a separator or the line's end, is part of the value.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zam::app {

// The separator options by index: their captions and the text each one writes. Index 2
// writes ";" and index 3 a blank, as files always had it; the captions say so.
constexpr int kSeparatorOther = 4;
const std::vector<std::string>& SeparatorCaptions();
// The separator of option Index (-1: none chosen, the empty text); Other is the text of the
// edit beside the option "Other".
std::string SeparatorText(int Index, const std::string& Other);

// The quote options by index: a double quote, a single quote, "Other".
constexpr int kQuoteOther = 2;
const std::vector<std::string>& QuoteCaptions();
std::string QuoteText(int Index, const std::string& Other);

struct TDelimiters {
    std::string Separator;
    std::string Quote;
};

// Every line of a file ends so.
inline constexpr std::string_view kLineEnd = "\r\n";

// Appends Values as one line with its end: each value between quotes (the quotes in it
// doubled), the separator between two values.
void AppendDelimitedLine(std::string& Out, const std::vector<std::string>& Values, const TDelimiters& Delimiters);

// Reads the rows of a text one after another. A row ends at a line end (CR LF, LF or CR)
// outside a quoted value; an empty line is no row.
class TDelimitedReader {
public:
    TDelimitedReader(std::string_view Text, TDelimiters Delimiters);

    // The next row's values; false at the end of the text.
    bool Next(std::vector<std::string>& Values);
    // The number (from 1) of the line the row last read starts on.
    int LineNumber() const { return FRowLine; }

private:
    std::string_view FText;
    TDelimiters FDelimiters;
    size_t FPos = 0;
    int FLine = 1;
    int FRowLine = 0;

    bool At(std::string_view Piece) const { return FText.substr(FPos, Piece.size()) == Piece; }
    bool AtLineEnd() const { return FPos >= FText.size() || FText[FPos] == '\r' || FText[FPos] == '\n'; }
    void SkipLineEnd();
    std::string ReadQuoted();
    std::string ReadPlain();
};

// The values of one line.
std::vector<std::string> ParseDelimitedLine(std::string_view Line, const TDelimiters& Delimiters);

// A text file's contents as UTF-8: a leading byte order mark is dropped; a file that is not
// UTF-8 is read as Windows-1252 (the text of files written by older programs).
std::string ReadTextFile(const std::filesystem::path& File);
// Text as UTF-8: the same rules for text already in memory.
std::string TextAsUtf8(std::string Text);
bool IsUtf8(std::string_view Text);

} // namespace zam::app
