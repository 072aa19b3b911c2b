// The base of every SQL parser: the lexer it reads, a copy of the current token, and the
// token helpers with which recursive descent moves, back-tracks and reports errors at the
// offending token's text, line and column.
#pragma once

#include "engine/sql/Lexer.h"

#include <string>

namespace zam {

// Native codes of the parsers' syntax errors.
constexpr int kNativeUnexpectedEnd = 1008;          // "Unexpected end of SQL command found at line %d"
constexpr int kNativeOrOperandExpected = 1037;      // "Boolean expression expected, but '%s' found at line %d, column %d"
constexpr int kNativeAndOperandExpected = 1038;
constexpr int kNativeConditionExpected = 1039;      // the text of 1008
constexpr int kNativePredicateExpected = 1040;      // the text of 1037
constexpr int kNativeConditionPrimaryExpected = 1041;
constexpr int kNativeIsKeywordExpected = 1042;      // "Unexpected token '%s' found at line %d, column %d"
constexpr int kNativeIsNotKeywordExpected = 1043;
constexpr int kNativeIsTruthExpected = 1044;        // "Token '%s' expected, but '%s' found at line %d, column %d"

class TEasyParser {
public:
    // Lex is not owned; the parser reads its current command.
    explicit TEasyParser(TEasyLexer& Lex) : FLex(&Lex) {}
    virtual ~TEasyParser() = default;
    TEasyParser(const TEasyParser&) = delete;
    TEasyParser& operator=(const TEasyParser&) = delete;

    virtual void Parse() = 0;

protected:
    // Token := the lexer's current token; False past the end (then only the kind changes,
    // to tktNone, and the other fields keep the previous token's).
    bool GetCurrentToken();
    // Moves on; False at the end (the position still moves).
    bool GetNextToken();
    // As above; at the end raises NativeErrorCode at the last token.
    bool GetNextToken(int NativeErrorCode);
    // Moves on. At the end: raises 1008 (RaiseExceptions) or gives False. A token of a
    // kind outside PermittedTypes (when the mask is not empty and NativeErrorCode is not
    // -1) raises NativeErrorCode at it (RaiseExceptions) or gives False.
    bool GetNextToken(TTokenTypes PermittedTypes, int NativeErrorCode, bool RaiseExceptions);
    bool GetNextSpecifiedToken(TTokenTypes PermittedTypes, int NativeErrorCode, bool RaiseExceptions);

    int32_t Position() const { return FLex->GetCurrentTokenNo(); }
    void Restore(int32_t TokenNo) { FLex->SetCurrentTokenNo(TokenNo, Token); }

    bool IsKeyword(TReservedWord Word) const { return IsReservedWord(Token, Word); }
    // An operator symbol is a plain word token with exactly this text.
    bool IsOperator(const char* Symbol) const { return Token.TokenType == tktString && Token.Text == Symbol; }
    bool Is(TTokenType Kind) const { return Token.TokenType == Kind; }

    // The errors worded with the current token: its text, line and column.
    [[noreturn]] void RaiseAtToken(int NativeErrorCode) const;
    // "Token '%s' expected, but '%s' found ...": the expected text, then the token.
    [[noreturn]] void RaiseExpected(int NativeErrorCode, const std::string& Expected) const;
    // "Argument expected for function '%s' at line %d, column %d".
    [[noreturn]] void RaiseArgument(int NativeErrorCode, const std::string& Function) const;
    // Messages that take only the line.
    [[noreturn]] void RaiseAtLine(int NativeErrorCode) const;

    TEasyLexer* FLex;
    TToken Token;
};

} // namespace zam
