// A sub-select is not parsed here: its tokens are written back into SQL text that reads the
// same as what was written, and the node runs that text as a query of its own.
#include "engine/sql/ExpressionSubQuery.h"
#include "engine/sql/ParserExpression.h"

namespace zam {

namespace {

// Text between Open and Close, every Close inside doubled.
std::string Delimited(const std::string& Text, char Open, char Close) {
    std::string out(1, Open);
    for (char c : Text) {
        out += c;
        if (c == Close)
            out += c;
    }
    out += Close;
    return out;
}

// The text of one token as it reads back to the same token. A wide text becomes a reference
// to a parameter that carries it to the inner query unchanged.
std::string TokenText(const TToken& Token, TSubQueryText& Query) {
    switch (Token.TokenType) {
    case tktBracketedString:
        return Delimited(Token.Text, '[', ']');
    case tktQuotedString:
        if (!Token.UnicodeText.empty()) {
            std::string name = "SubQueryWideText" + std::to_string(Query.WideTexts.size() + 1);
            Query.WideTexts.emplace_back(name, Token.UnicodeText);
            return ":" + name;
        }
        return Delimited(Token.Text, '\'', '\'');
    default:
        return Token.Text;
    }
}

} // namespace

TETblExprNodePtr TExpressionParser::CaptureSubQuery(TSubQueryUse Use, bool Negated, TETblExprNodePtr* Source) {
    TToken next;
    if (!Is(tktLeftParenthesis) || !FLex->LookNextToken(next) || !IsReservedWord(next, rwSELECT))
        return nullptr;
    GetNextToken();
    TSubQueryText query;
    query.SQL = Token.Text;
    int depth = 1;
    bool glued = false; // the piece before was a point: no space before this one
    for (;;) {
        if (!GetNextToken())
            return nullptr;
        if (Is(tktLeftParenthesis)) {
            ++depth;
        } else if (Is(tktRightParenthesis) && --depth == 0) {
            GetNextToken();
            break;
        }
        const bool dot = Is(tktDot);
        if (!dot && !glued)
            query.SQL += ' ';
        query.SQL += TokenText(Token, query);
        glued = dot;
    }
    switch (Use) {
    case squIn:
        return std::make_unique<TETblExprNodeSubQueryIN>(std::move(query), Source ? std::move(*Source) : nullptr, Negated);
    case squExists:
        return std::make_unique<TETblExprNodeSubQueryExists>(std::move(query), nullptr, Negated);
    default:
        return std::make_unique<TETblExprNodeSubQuery>(std::move(query), nullptr, Negated);
    }
}

} // namespace zam
