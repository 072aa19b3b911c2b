/*
 * Moves the parser through the lexer's tokens and turns a refused token or an early end into an
 * ETblException. Each move refreshes the parser's own Token, and the raise helpers take their
 * text, line and column from it, so an error describes whatever token is current when it is
 * thrown. A caller that has read ahead must therefore restore the position first.
 */
#include "engine/sql/Parser.h"

#include "engine/storage/base/ETblExcept.h"

namespace zam {

bool TEasyParser::GetCurrentToken() { return FLex->GetCurrentToken(Token); }

bool TEasyParser::GetNextToken() { return FLex->GetNextToken(Token); }

bool TEasyParser::GetNextToken(int NativeErrorCode) {
    if (!GetNextToken())
        RaiseAtToken(NativeErrorCode);
    return true;
}

bool TEasyParser::GetNextToken(TTokenTypes PermittedTypes, int NativeErrorCode, bool RaiseExceptions) {
    if (!GetNextToken()) {
        if (RaiseExceptions)
            RaiseAtLine(kNativeUnexpectedEnd);
        return false;
    }
    // An empty mask or a code of -1 switches the kind check off; running out of tokens still
    // counts as failure.
    if (PermittedTypes == 0 || NativeErrorCode == -1 || InTokenTypes(PermittedTypes, Token.TokenType))
        return true;
    if (RaiseExceptions)
        RaiseAtToken(NativeErrorCode);
    return false;
}

bool TEasyParser::GetNextSpecifiedToken(TTokenTypes PermittedTypes, int NativeErrorCode, bool RaiseExceptions) {
    return GetNextToken(PermittedTypes, NativeErrorCode, RaiseExceptions);
}

void TEasyParser::RaiseAtToken(int NativeErrorCode) const {
    throw ETblException(NativeErrorCode, nullptr, {Token.Text, Token.LineNum, Token.ColumnNum});
}

void TEasyParser::RaiseExpected(int NativeErrorCode, const std::string& Expected) const {
    throw ETblException(NativeErrorCode, nullptr, {Expected, Token.Text, Token.LineNum, Token.ColumnNum});
}

void TEasyParser::RaiseArgument(int NativeErrorCode, const std::string& Function) const {
    throw ETblException(NativeErrorCode, nullptr, {Function, Token.LineNum, Token.ColumnNum});
}

void TEasyParser::RaiseAtLine(int NativeErrorCode) const {
    throw ETblException(NativeErrorCode, nullptr, {Token.LineNum});
}

} // namespace zam
