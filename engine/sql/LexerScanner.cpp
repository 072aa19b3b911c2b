#include "engine/sql/LexerScanner.h"

#include "engine/storage/base/ETblExcept.h"

#include <algorithm>
#include <cstring>

namespace zam {

namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexLetter(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsExponent(char c) { return c == 'e' || c == 'E'; }

// Characters that end any open token and start a token of their own.
bool IsDelimiter(char c) { return c != '\0' && std::strchr("><=(),/*:|", c) != nullptr; }

int HexDigitValue(char c) {
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

// The decimal text of a hexadecimal literal: its 64-bit value as a signed number.
std::string HexToDecimal(const std::string& Digits) {
    uint64_t value = 0;
    for (char c : Digits)
        value = value * 16 + uint64_t(HexDigitValue(c));
    return std::to_string(int64_t(value));
}

} // namespace

std::vector<TSQLCommand> TScriptScanner::Run() {
    while (FPos < FSQL.size())
        Step(FSQL[FPos]);
    EndToken();
    EndCommand();
    return std::move(FCommands);
}

char TScriptScanner::Peek(size_t Ahead) const {
    return FPos + Ahead < FSQL.size() ? FSQL[FPos + Ahead] : '\0';
}

// A line feed starts the next line, a carriage return takes no column, and a character
// takes one column however many bytes it has (UTF-8 continuation bytes take none).
void TScriptScanner::Advance() {
    const char c = FSQL[FPos++];
    if (c == '\n') {
        ++FLine;
        FColumn = 1;
    } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
        ++FColumn;
    }
}

void TScriptScanner::Step(char c) {
    if (c == ';') {
        EndToken();
        EndCommand();
        Advance();
    } else if (c == '-' && Peek(1) == '-') {
        SkipLineComment();
    } else if (c == '/' && Peek(1) == '*') {
        SkipBlockComment();
    } else if (IsWhite(c)) {
        EndToken();
        Advance();
    } else if (FOpen && !EndsOpenToken(c)) {
        AppendToOpen(c);
    } else {
        EndToken();
        StartToken(c);
    }
}

// Comments leave an open token open: text written directly around one is one word.
void TScriptScanner::SkipLineComment() {
    while (FPos < FSQL.size() && FSQL[FPos] != '\n')
        Advance();
    if (FPos < FSQL.size())
        Advance();
}

void TScriptScanner::SkipBlockComment() {
    Advance();
    Advance();
    while (FPos < FSQL.size() && !(FSQL[FPos] == '*' && Peek(1) == '/'))
        Advance();
    if (FPos < FSQL.size()) {
        Advance();
        Advance();
    }
}

bool TScriptScanner::EndsOpenToken(char c) const {
    if (IsDelimiter(c))
        return true;
    const bool number = FToken.TokenType == tktInt;
    if (c == '.' && !number)
        return true;
    if (FToken.TokenType == tktDot)
        return !IsDigit(c);
    if (c != '+' && c != '-')
        return false;
    if (FToken.TokenType == tktString)
        return true;
    // A sign belongs to a decimal number only as the sign of its exponent; a hexadecimal
    // number has no exponent, so there "e" is a digit and the sign an operator.
    return number && (FHex || FToken.Text.empty() || !IsExponent(FToken.Text.back()));
}

void TScriptScanner::AppendToOpen(char c) {
    if (FToken.TokenType == tktDot)
        FToken.TokenType = tktInt; // ".5"
    if (FToken.TokenType == tktInt) {
        AppendToNumber(c);
        return;
    }
    FToken.Text += c;
    Advance();
}

// "x" makes a number hexadecimal only straight after a lone "0" (0x1F); anywhere else it,
// like any character that cannot be part of a number, is an error at its position.
void TScriptScanner::AppendToNumber(char c) {
    const bool hexStart = c == 'x' && !FHex && FToken.Text == "0";
    const bool valid = IsDigit(c) || IsHexLetter(c) || (c == '.' && !FHex) || c == '+' || c == '-' || hexStart;
    if (!valid)
        throw ETblException(kNativeInvalidNumericSymbol, nullptr, {std::string(1, c), FLine, FColumn});
    if (hexStart) {
        FToken.Text.clear();
        FHex = true;
    } else {
        FToken.Text += c;
    }
    Advance();
}

void TScriptScanner::StartToken(char c) {
    if (FNeedCommand) {
        // Room for a short statement's tokens at once, not grown token by token.
        constexpr size_t kTokensAtOnce = 64;
        FCommands.emplace_back().Tokens.reserve(std::min(kTokensAtOnce, (FSQL.size() - FPos) / 2 + 1));
        FNeedCommand = false;
    }
    FToken = TToken{};
    FToken.LineNum = FLine;
    FToken.ColumnNum = FColumn;
    FHex = false;
    switch (c) {
    case '\'':
    case '"':
        ReadDelimited(c, tktQuotedString);
        return;
    case '[':
        ReadDelimited(']', tktBracketedString);
        return;
    case '$':
        Advance();
        FHex = true;
        FToken.TokenType = tktInt;
        FOpen = true;
        return;
    case '!':
        Advance();
        if (Peek() == '=') {
            Advance();
            Emit(tktString, "!=");
        } else {
            Emit(tktString, "!");
        }
        return;
    case '~':
        Advance();
        Emit(tktString, "~");
        return;
    case '(':
        ++FDepth;
        FLastOpen = Here();
        Advance();
        Emit(tktLeftParenthesis, "(");
        return;
    case ')':
        --FDepth;
        FLastClose = Here();
        Advance();
        Emit(tktRightParenthesis, ")");
        return;
    case ',':
        Advance();
        Emit(tktComma, ",");
        return;
    default:
        break;
    }
    FToken.TokenType = c == '.' ? tktDot : IsDigit(c) ? tktInt : tktString;
    FToken.Text = c;
    FOpen = true;
    Advance();
    if (FToken.TokenType == tktString)
        StartOperator(c);
}

// Operator symbols: most are complete at once; "&" and "&&" stay open words.
void TScriptScanner::StartOperator(char c) {
    const char next = Peek();
    const bool takesNext = (c == '=' && next == '=') || (c == '|' && next == '|') ||
                           (c == '<' && (next == '=' || next == '>' || next == '<')) ||
                           (c == '>' && (next == '=' || next == '>')) || (c == '&' && next == '&');
    if (takesNext) {
        FToken.Text += next;
        Advance();
    }
    if (c != '&' && std::strchr("-+*/=|<>", c) != nullptr)
        EndToken();
}

void TScriptScanner::ReadDelimited(char Close, TTokenType Kind) {
    const TPosition opening = Here();
    Advance();
    std::string text;
    for (;;) {
        if (FPos >= FSQL.size()) {
            FUnterminated = true;
            FUnterminatedAt = opening;
            break;
        }
        const char c = FSQL[FPos];
        Advance();
        if (c == Close) {
            if (Peek() != Close)
                break;
            Advance();
        }
        text += c;
    }
    Emit(Kind, std::move(text));
}

void TScriptScanner::Emit(TTokenType Kind, std::string Text) {
    FToken.TokenType = Kind;
    FToken.Text = std::move(Text);
    Push();
}

void TScriptScanner::EndToken() {
    if (!FOpen)
        return;
    if (FToken.TokenType == tktInt)
        EndNumber();
    else if (FToken.TokenType == tktString)
        EndWord();
    Push();
}

void TScriptScanner::EndNumber() {
    if (FHex) {
        FToken.Text = HexToDecimal(FToken.Text);
        return;
    }
    for (char c : FToken.Text) {
        if (c == '.' || IsExponent(c))
            FToken.TokenType = tktFloat;
    }
}

void TScriptScanner::EndWord() {
    if (FToken.Text.front() == ':') {
        FToken.TokenType = tktParam;
        FToken.Text.erase(0, 1);
        FToken.UnicodeText.clear();
        if (FParams != nullptr)
            SubstituteParameter(FToken, *FParams);
        return;
    }
    const TReservedWord word = FindReservedWord(FToken.Text);
    if (word != rwNone) {
        FToken.TokenType = tktReservedWord;
        FToken.ReservedWord = word;
    }
}

void TScriptScanner::Push() {
    FCommands.back().Tokens.push_back(std::move(FToken));
    FToken = TToken{};
    FOpen = false;
    FHex = false;
}

void TScriptScanner::EndCommand() {
    if (FDepth > 0)
        throw ETblException(kNativeMissingRightParenthesis, nullptr, {FLastOpen.Line, FLastOpen.Column});
    if (FDepth < 0)
        throw ETblException(kNativeUnexpectedRightParenthesis, nullptr, {FLastClose.Line, FLastClose.Column});
    if (FUnterminated)
        throw ETblException(kNativeUnterminatedString, nullptr, {FUnterminatedAt.Line, FUnterminatedAt.Column});
    FNeedCommand = true;
}

} // namespace zam
