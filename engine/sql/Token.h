// One token of an SQL command as the lexer hands it to the parsers, and the masks of
// token kinds with which a parser says which kinds it accepts.
#pragma once

#include "engine/storage/base/ETblConst.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zam {

enum TTokenType : uint8_t {
    tktNone = 0,             // no token: past the end of the command
    tktString = 1,           // a name or an operator symbol that is not a keyword
    tktQuotedString = 2,     // text in '...' or "...", and substituted text parameters
    tktBracketedString = 3,  // text in [...]
    tktInt = 4,
    tktFloat = 5,
    tktReservedWord = 6,
    tktParam = 7,            // a parameter reference left unsubstituted
    tktLeftParenthesis = 8,
    tktRightParenthesis = 9,
    tktComma = 10,
    tktDot = 11,
};

// A set of token kinds: bit n stands for the kind n.
using TTokenTypes = uint16_t;

constexpr TTokenTypes TokenTypeBit(TTokenType t) { return TTokenTypes(1u << t); }

template <typename... T>
constexpr TTokenTypes TokenTypeSet(T... types) {
    return TTokenTypes((0u | ... | TokenTypeBit(types)));
}

constexpr bool InTokenTypes(TTokenTypes set, TTokenType t) { return (set & TokenTypeBit(t)) != 0; }

// The text a BLOB parameter's constant starts with; the parameter's name follows it.
constexpr const char* kBlobMarker = "$Blob$Marker$";
constexpr size_t kBlobMarkerLength = 13;

struct TToken {
    TTokenType TokenType = tktNone;
    TReservedWord ReservedWord = rwNone;
    std::string Text;         // without the quotes of a quoted token; a keyword as written
    std::u16string UnicodeText; // the wide text of a wide-string parameter, else empty
    int32_t LineNum = 0;      // of the token's first character, from 1
    int32_t ColumnNum = 0;    // of the token's first character, from 1
    // The constant stands for a BLOB parameter: its text is the marker and the parameter's
    // name, and only such a token is read as one (a literal with the same text is a text).
    bool BlobParam = false;
};

// A token seen without a copy of its texts: as the lexer finds it in the script, or over a
// TToken. Valid only as long as what it views.
struct TTokenView {
    TTokenType TokenType = tktNone;
    TReservedWord ReservedWord = rwNone;
    std::string_view Text;
    std::u16string_view UnicodeText;
    int32_t LineNum = 0;
    int32_t ColumnNum = 0;
    bool BlobParam = false;
    // Where the lexer found the token: its characters are the script's from Begin to End
    // (a parameter's are its reference); both 0 over a TToken.
    size_t Begin = 0, End = 0;

    TTokenView() = default;
    TTokenView(const TToken& Token) // NOLINT: a token is readable as its view
        : TokenType(Token.TokenType), ReservedWord(Token.ReservedWord), Text(Token.Text),
          UnicodeText(Token.UnicodeText), LineNum(Token.LineNum), ColumnNum(Token.ColumnNum),
          BlobParam(Token.BlobParam) {}
};

// Whether two tokens read the same (kind, keyword and texts; not their places).
inline bool SameToken(const TTokenView& A, const TTokenView& B) {
    return A.TokenType == B.TokenType && A.ReservedWord == B.ReservedWord && A.Text == B.Text &&
           A.UnicodeText == B.UnicodeText && A.BlobParam == B.BlobParam;
}

// True when the token is the keyword Word, or any keyword when Word is rwNone.
inline bool IsReservedWord(const TToken& Token, TReservedWord Word) {
    return Token.TokenType == tktReservedWord && (Word == rwNone || Token.ReservedWord == Word);
}
inline bool IsReservedWord(const TTokenView& Token, TReservedWord Word) {
    return Token.TokenType == tktReservedWord && (Word == rwNone || Token.ReservedWord == Word);
}

// The name of a token kind, "tktNone" .. "tktDot".
const char* TokenTypeName(TTokenType t);

// The keyword whose text is Word in any letter case; rwNone when it is none.
TReservedWord FindReservedWord(std::string_view Word);

} // namespace zam
