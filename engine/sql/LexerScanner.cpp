#include "engine/sql/LexerScanner.h"

#include "engine/storage/base/ETblExcept.h"


namespace zam {

namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexLetter(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsExponent(char c) { return c == 'e' || c == 'E'; }

// Characters of one class, looked up by the character's byte.
class TCharClass {
public:
    constexpr explicit TCharClass(std::string_view Members) {
        for (char c : Members)
            FIn[static_cast<unsigned char>(c)] = true;
    }
    constexpr bool operator()(char c) const { return FIn[static_cast<unsigned char>(c)]; }

private:
    bool FIn[256] = {};
};

// Characters that end any open token and start a token of their own.
constexpr TCharClass IsDelimiter("><=(),/*:|");
// Operator symbols that make a token of their own (with a following second character).
constexpr TCharClass IsOperatorEnd("-+*/=|<>");
// Characters that continue an open word whatever follows them.
constexpr TCharClass IsPlainWordChar("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");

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
std::string HexToDecimal(std::string_view Digits) {
    uint64_t value = 0;
    for (char c : Digits)
        value = value * 16 + uint64_t(HexDigitValue(c));
    return std::to_string(int64_t(value));
}

} // namespace

bool TScriptScanner::Run(TTokenSink& Sink) {
    FSink = &Sink;
    while (FPos < FSQL.size() && !FStopped)
        Step(FSQL[FPos]);
    if (FStopped)
        return false;
    EndToken();
    EndCommand();
    return !FStopped;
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
    const bool number = FKind == tktInt;
    if (c == '.' && !number)
        return true;
    if (FKind == tktDot)
        return !IsDigit(c);
    if (c != '+' && c != '-')
        return false;
    if (FKind == tktString)
        return true;
    // A sign belongs to a decimal number only as the sign of its exponent; a hexadecimal
    // number has no exponent, so there "e" is a digit and the sign an operator.
    const std::string_view text = Text();
    return number && (FHex || text.empty() || !IsExponent(text.back()));
}

void TScriptScanner::AppendToOpen(char c) {
    if (FKind == tktDot)
        FKind = tktInt; // ".5"
    if (FKind == tktInt) {
        AppendToNumber(c);
        return;
    }
    Append(c);
    Advance();
    if (FKind == tktString)
        AppendWordRun();
}

// The plain letters and digits that follow in a word, at once: each is one column.
void TScriptScanner::AppendWordRun() {
    size_t end = FPos;
    while (end < FSQL.size() && IsPlainWordChar(FSQL[end]))
        ++end;
    if (end == FPos)
        return;
    if (FInScratch) {
        FScratch.append(FSQL.substr(FPos, end - FPos));
    } else if (FLen > 0 && FStart + FLen == FPos) {
        FLen += end - FPos;
    } else {
        for (size_t i = FPos; i < end; ++i)
            Append(FSQL[i]);
    }
    FColumn += int32_t(end - FPos);
    FPos = end;
}

// "x" makes a number hexadecimal only straight after a lone "0" (0x1F); anywhere else it,
// like any character that cannot be part of a number, is an error at its position.
void TScriptScanner::AppendToNumber(char c) {
    const bool hexStart = c == 'x' && !FHex && Text() == "0";
    const bool valid = IsDigit(c) || IsHexLetter(c) || (c == '.' && !FHex) || c == '+' || c == '-' || hexStart;
    if (!valid)
        throw ETblException(kNativeInvalidNumericSymbol, nullptr, {std::string(1, c), FLine, FColumn});
    if (hexStart) {
        Open(tktInt, FPos + 1, 0);
        FHex = true;
    } else {
        Append(c);
    }
    Advance();
}

// The character at the position goes to the open token's text: the text stays a view of
// the script while it is one piece of it.
void TScriptScanner::Append(char c) {
    if (FInScratch) {
        FScratch += c;
        return;
    }
    if (FLen == 0)
        FStart = FPos;
    if (FStart + FLen == FPos) {
        ++FLen;
        return;
    }
    FScratch.assign(FSQL.substr(FStart, FLen));
    FScratch += c;
    FInScratch = true;
}

void TScriptScanner::Open(TTokenType Kind, size_t Start, size_t Length) {
    FOpen = true;
    FKind = Kind;
    FStart = Start;
    FLen = Length;
    FInScratch = false;
}

void TScriptScanner::StartToken(char c) {
    if (FNeedCommand) {
        if (!FStopped && !FSink->Command(FSQL.size() - FPos))
            FStopped = true;
        FNeedCommand = false;
    }
    FAt = Here();
    FAtPos = FPos;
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
        Open(tktInt, FPos, 0);
        FHex = true;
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
    const TTokenType kind = c == '.' ? tktDot : IsDigit(c) ? tktInt : tktString;
    Open(kind, FPos, 1);
    Advance();
    if (kind == tktString)
        StartOperator(c);
}

// Operator symbols: most are complete at once; "&" and "&&" stay open words.
void TScriptScanner::StartOperator(char c) {
    const char next = Peek();
    const bool takesNext = (c == '=' && next == '=') || (c == '|' && next == '|') ||
                           (c == '<' && (next == '=' || next == '>' || next == '<')) ||
                           (c == '>' && (next == '=' || next == '>')) || (c == '&' && next == '&');
    if (takesNext) {
        Append(next);
        Advance();
    }
    if (c != '&' && IsOperatorEnd(c))
        EndToken();
    else
        AppendWordRun();
}

// A doubled closing character stands for one; only then is the text copied. The text
// between closing characters is passed in runs.
void TScriptScanner::ReadDelimited(char Close, TTokenType Kind) {
    const TPosition opening = Here();
    Advance();
    const size_t start = FPos;
    size_t end = FSQL.size();
    bool copied = false;
    for (;;) {
        const size_t at = FSQL.find(Close, FPos);
        const size_t stop = at == std::string_view::npos ? FSQL.size() : at;
        if (copied)
            FScratch.append(FSQL.substr(FPos, stop - FPos));
        AdvanceTo(stop);
        if (at == std::string_view::npos) {
            FUnterminated = true;
            FUnterminatedAt = opening;
            break;
        }
        Advance();
        if (Peek() != Close) {
            end = at;
            break;
        }
        if (!copied)
            FScratch.assign(FSQL.substr(start, at - start));
        copied = true;
        FScratch += Close;
        Advance();
    }
    Emit(Kind, copied ? std::string_view(FScratch) : FSQL.substr(start, end - start));
}

// As Advance up to End, in one pass over the run.
void TScriptScanner::AdvanceTo(size_t End) {
    int32_t line = FLine, column = FColumn;
    for (size_t i = FPos; i < End; ++i) {
        const unsigned char c = static_cast<unsigned char>(FSQL[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else {
            column += c != '\r' && (c & 0xC0) != 0x80;
        }
    }
    FLine = line;
    FColumn = column;
    FPos = End;
}

void TScriptScanner::Deliver(const TTokenView& Token) {
    if (!FStopped && !FSink->Token(Token))
        FStopped = true;
}

void TScriptScanner::Emit(TTokenType Kind, std::string_view Text, TReservedWord Word) {
    TTokenView token;
    token.TokenType = Kind;
    token.ReservedWord = Word;
    token.Text = Text;
    token.LineNum = FAt.Line;
    token.ColumnNum = FAt.Column;
    token.Begin = FAtPos;
    token.End = FPos;
    Deliver(token);
}

void TScriptScanner::EndToken() {
    if (!FOpen)
        return;
    FOpen = false;
    if (FKind == tktInt)
        EndNumber();
    if (FKind == tktString)
        EndWord();
    else
        Emit(FKind, Text());
}

void TScriptScanner::EndNumber() {
    if (FHex) {
        FScratch = HexToDecimal(Text());
        FInScratch = true;
        return;
    }
    for (char c : Text()) {
        if (c == '.' || IsExponent(c))
            FKind = tktFloat;
    }
}

void TScriptScanner::EndWord() {
    const std::string_view text = Text();
    if (text.front() == ':') {
        EmitParameter();
        return;
    }
    const TToken* expected = FStopped ? nullptr : FSink->Expected();
    if (expected && (expected->TokenType == tktString || expected->TokenType == tktReservedWord) &&
        expected->Text == text) {
        Emit(expected->TokenType, text, expected->ReservedWord);
        return;
    }
    const TReservedWord word = FindReservedWord(text);
    Emit(word != rwNone ? tktReservedWord : tktString, text, word);
}

void TScriptScanner::EmitParameter() {
    FParamToken = TToken{};
    FParamToken.TokenType = tktParam;
    FParamToken.Text = Text().substr(1);
    FParamToken.LineNum = FAt.Line;
    FParamToken.ColumnNum = FAt.Column;
    if (FParams != nullptr)
        SubstituteParameter(FParamToken, *FParams);
    TTokenView token(FParamToken);
    token.Begin = FAtPos;
    token.End = FPos;
    Deliver(token);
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

// ---- a text cut at its values ----

namespace {

// Characters that close any token before a value and any after it: a value between them is
// one token, and the scanner is in the same state past them whatever the value was.
bool ClosesBefore(char c) { return IsWhite(c) || c == '(' || c == ','; }
bool ClosesAfter(char c) { return IsWhite(c) || c == ')' || c == ','; }

bool IsWordStart(char c) { return IsPlainWordChar(c) && !IsDigit(c); }

// The plain value token at At of Script, as the scanner makes it; End is past it. False for
// any other form, and when the character after it does not close it.
bool ReadPlainValue(std::string_view Script, size_t At, std::string& Scratch, TTokenView& Token, size_t& End) {
    const char first = Script[At];
    size_t end = At;
    Token = TTokenView{};
    if (first == '\'' || first == '"') {
        // As the scanner reads a quoted text: a doubled quote stands for one.
        bool copied = false;
        size_t from = At + 1;
        for (;;) {
            const size_t close = Script.find(first, from);
            if (close == std::string_view::npos)
                return false;
            if (close + 1 < Script.size() && Script[close + 1] == first) {
                if (!copied)
                    Scratch.clear();
                Scratch.append(Script.substr(from, close + 1 - from));
                copied = true;
                from = close + 2;
                continue;
            }
            if (copied)
                Scratch.append(Script.substr(from, close - from));
            Token.Text = copied ? std::string_view(Scratch) : Script.substr(At + 1, close - At - 1);
            end = close + 1;
            break;
        }
        Token.TokenType = tktQuotedString;
    } else if (IsDigit(first)) {
        while (end < Script.size() && IsDigit(Script[end]))
            ++end;
        Token.TokenType = tktInt;
        if (end < Script.size() && Script[end] == '.') {
            Token.TokenType = tktFloat;
            ++end;
            while (end < Script.size() && IsDigit(Script[end]))
                ++end;
        }
        Token.Text = Script.substr(At, end - At);
    } else if (IsWordStart(first)) {
        while (end < Script.size() && IsPlainWordChar(Script[end]))
            ++end;
        Token.Text = Script.substr(At, end - At);
        Token.ReservedWord = FindReservedWord(Token.Text);
        Token.TokenType = Token.ReservedWord != rwNone ? tktReservedWord : tktString;
    } else {
        return false;
    }
    if (end >= Script.size() || !ClosesAfter(Script[end]))
        return false;
    Token.Begin = At;
    Token.End = end;
    End = end;
    return true;
}

} // namespace

bool TValueTemplate::Assign(std::string_view Script, const std::vector<TPlace>& Places) {
    Clear();
    size_t from = 0;
    for (const TPlace& place : Places) {
        if (place.Begin <= from || place.End <= place.Begin || place.End > Script.size() ||
            !ClosesBefore(Script[place.Begin - 1]) ||
            Script.substr(from, place.Begin - from).find(':') != std::string_view::npos)
            return false;
        from = place.End;
    }
    if (Script.substr(from).find(':') != std::string_view::npos)
        return false;
    FText.assign(Script);
    FPlaces = Places;
    FHeld = true;
    return true;
}

void TValueTemplate::Clear() {
    FHeld = false;
    FText.clear();
    FPlaces.clear();
}

bool TValueTemplate::Match(std::string_view Script,
                           const std::function<bool(size_t, const TTokenView&)>& OnValue) {
    if (!FHeld)
        return false;
    const std::string_view text = FText;
    size_t at = 0, from = 0;
    TTokenView token;
    for (const TPlace& place : FPlaces) {
        const std::string_view around = text.substr(from, place.Begin - from);
        if (Script.substr(at, around.size()) != around)
            return false;
        at += around.size();
        size_t end = 0;
        if (at >= Script.size() || !ReadPlainValue(Script, at, FScratch, token, end) ||
            !OnValue(place.TokenNo, token))
            return false;
        at = end;
        from = place.End;
    }
    return Script.substr(at) == text.substr(from);
}

} // namespace zam
