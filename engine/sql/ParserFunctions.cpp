// Function calls: the keyword decides the form; each missing part has its own error.
#include "engine/sql/ParserExpression.h"

#include "engine/sql/ExpressionAggregate.h"
#include "engine/sql/ExpressionNodes.h"
#include "engine/sql/FunctionsArithmetic.h"
#include "engine/sql/FunctionsDate.h"
#include "engine/sql/FunctionsString.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/AsciiText.h"

namespace zam {

namespace {

template <typename TNode, typename... TArgs>
TETblExprNodePtr Make(TArgs&&... Args) {
    return std::make_unique<TNode>(std::forward<TArgs>(Args)...);
}

// Reserved words count as names here, so a table or password that happens to be spelled like a
// keyword is accepted without quotes.
const TTokenTypes kNameTokens = TokenTypeSet(tktString, tktQuotedString, tktBracketedString, tktReservedWord);

struct TKeywordOperator {
    TReservedWord word;
    TETblDataOperator op;
};

// The first matching entry wins, and doUNDEFINED means that the table does not know the word. The
// parsers use that answer to pass the token on to another form.
template <size_t N>
TETblDataOperator OperatorOf(const TToken& Token, const TKeywordOperator (&Table)[N]) {
    for (const TKeywordOperator& entry : Table) {
        if (IsReservedWord(Token, entry.word))
            return entry.op;
    }
    return doUNDEFINED;
}

// Several spellings may share one operator: CEIL and CEILING give the same node, and an error
// names the function by its operator, not by the spelling in the text.
const TKeywordOperator kOneArgument[] = {
    {rwABS, doABS}, {rwCEIL, doCEILING}, {rwCEILING, doCEILING}, {rwFLOOR, doFLOOR}, {rwSIGN, doSIGN}};
const TKeywordOperator kTwoArguments[] = {{rwMOD, doMOD}, {rwPOWER, doPOWER}, {rwPOW, doPOWER}};
const TKeywordOperator kOptionalSecond[] = {
    {rwROUND, doROUND}, {rwTRUNC, doTRUNCATE}, {rwTRUNCATE, doTRUNCATE}, {rwHEX, doHEX}};
const TKeywordOperator kCaseFunctions[] = {
    {rwUPPER, doUPPER}, {rwLOWER, doLOWER}, {rwTRIM, doTRIM}, {rwLTRIM, doLTRIM}, {rwRTRIM, doRTRIM}};
const TKeywordOperator kClockFunctions[] = {{rwSYSDATE, doSYSDATE},
                                            {rwNOW, doSYSDATE},
                                            {rwCURRENT_TIMESTAMP, doSYSDATE},
                                            {rwCURRENT_TIME, doCURRENT_TIME},
                                            {rwCURRENT_DATE, doCURRENT_DATE}};
// Serves both YEAR(x) and EXTRACT(YEAR FROM x), so a part added here becomes available in both
// notations.
const TKeywordOperator kDateParts[] = {
    {rwYEAR, doYEAR},       {rwQUARTER, doQUARTER},     {rwMONTH, doMONTH},         {rwDAY, doDAY},
    {rwWEEKDAY, doWEEKDAY}, {rwDAYOFWEEK, doDAYOFWEEK}, {rwDAYNAME, doDAYNAME},     {rwMONTHNAME, doMONTHNAME},
    {rwHOUR, doHOUR},       {rwMINUTE, doMINUTE},       {rwSECOND, doSECOND},       {rwMSECOND, doMSECOND}};

constexpr int kNativeCountAllRightParenthesis = 2103; // "')' symbol expected, but '%s' found ..."
constexpr int kNativeSetFunctionLeftParenthesis = 2104;
constexpr int kNativeSetFunctionArgument = 2105; // "Argument expected for function '%s' ..."
constexpr int kNativeSetFunctionRightParenthesis = 2106;

// The names are read by their text, whether the lexer made a keyword of them or not.
TETblDataOperator SetFunctionOf(const TToken& Token) {
    static const struct {
        const char* name;
        TETblDataOperator op;
    } functions[] = {{"COUNT", doCOUNT}, {"AVG", doAVG}, {"MAX", doMAX}, {"MIN", doMIN}, {"SUM", doSUM}};
    // Quoted and bracketed tokens are left out, so [COUNT] is not taken for the function.
    if (Token.TokenType != tktString && Token.TokenType != tktReservedWord)
        return doUNDEFINED;
    for (const auto& f : functions)
        if (SameTextAscii(Token.Text, f.name))
            return f.op;
    return doUNDEFINED;
}

} // namespace

void TExpressionParser::ExpectLeftParenthesis(int NativeErrorCode) {
    // The position moves only after the check has passed, so the error names the token found in
    // place of the parenthesis.
    if (!Is(tktLeftParenthesis))
        RaiseAtToken(NativeErrorCode);
    GetNextToken();
}

void TExpressionParser::ExpectRightParenthesis(int NativeErrorCode) {
    if (!Is(tktRightParenthesis))
        RaiseAtToken(NativeErrorCode);
    GetNextToken();
}

template <typename Reader>
TETblExprNodePtr TExpressionParser::RequireArgument(Reader Read, int ArgumentError, const std::string& Function) {
    const int32_t start = Position();
    TETblExprNodePtr argument = (this->*Read)();
    if (!argument) {
        // A reader that fails may stop further on. Going back first makes the error give the line
        // and column where the argument should have begun.
        Restore(start);
        RaiseArgument(ArgumentError, Function);
    }
    return argument;
}

TETblExprNodePtr TExpressionParser::ParseAggregate() {
    const int32_t start = Position();
    if (SetFunctionOf(Token) == doCOUNT) {
        GetNextToken();
        // The conditions run in order and each depends on the one before: "(" must be current
        // before the move, and "*" is looked for only if a token follows. After the "*" the form
        // is settled, and a missing ")" is an error rather than a reason to try another reading.
        if (Is(tktLeftParenthesis) && GetNextToken() && IsOperator("*")) {
            GetNextToken();
            ExpectRightParenthesis(kNativeCountAllRightParenthesis);
            return std::make_unique<TETblExprNodeAggregated>(doCOUNTALL);
        }
        // COUNT(x) and COUNT DISTINCT (x) come here with the position possibly inside the
        // parenthesis; the general reader needs to start from the function name again.
        Restore(start);
    }
    // This call is virtual, so a derived parser can supply its own reading of set functions. The
    // position is restored after a null result, whatever the reading consumed.
    if (TETblExprNodePtr aggregate = ParseSetFunction())
        return aggregate;
    Restore(start);
    return ParseNumericFunction();
}

TETblExprNodePtr TExpressionParser::ParseSetFunction() {
    const TETblDataOperator op = SetFunctionOf(Token);
    if (op == doUNDEFINED)
        return nullptr;
    GetNextToken();
    bool distinct = IsKeyword(rwDISTINCT);
    if (distinct)
        GetNextToken();
    // The name alone commits the parser: MAX without "(" raises here and is not handed on to
    // another alternative.
    ExpectLeftParenthesis(kNativeSetFunctionLeftParenthesis);
    // DISTINCT is accepted in both places and sets the same flag, so writing it twice has the same
    // effect as writing it once.
    if (IsKeyword(rwDISTINCT)) {
        distinct = true;
        GetNextToken();
    }
    TETblExprNodePtr argument =
        RequireArgument(&TExpressionParser::ParseValueNode, kNativeSetFunctionArgument, DataOperatorToString(op));
    ExpectRightParenthesis(kNativeSetFunctionRightParenthesis);
    return std::make_unique<TETblExprNodeAggregated>(op, distinct, std::move(argument));
}

TETblExprNodePtr TExpressionParser::ParseNumericFunction() {
    const bool random = IsKeyword(rwRANDOM) || IsKeyword(rwRAND);
    TETblDataOperator op = random ? doRANDOM : OperatorOf(Token, kOneArgument);
    // The tables are asked in turn and op keeps the first answer, while the two flags remember
    // which table gave it. At most one flag is set, and with neither the function takes a single
    // argument.
    const bool two = op == doUNDEFINED && OperatorOf(Token, kTwoArguments) != doUNDEFINED;
    if (two)
        op = OperatorOf(Token, kTwoArguments);
    const bool optionalSecond = op == doUNDEFINED && OperatorOf(Token, kOptionalSecond) != doUNDEFINED;
    if (optionalSecond)
        op = OperatorOf(Token, kOptionalSecond);
    if (op == doUNDEFINED)
        return nullptr;
    GetNextToken();
    auto node = Make<TETblExprNodeArithmetic>(op);
    // RANDOM may stand alone and then has no children. Once a "(" follows, it needs one argument
    // like the functions of the first table.
    if (random && !Is(tktLeftParenthesis))
        return node;
    const std::string name = DataOperatorToString(op);
    ExpectLeftParenthesis(78);
    node->Add(RequireArgument(&TExpressionParser::ParseValueNode, 79, name));
    if (two) {
        if (!Is(tktComma))
            RaiseExpected(81, ",");
        GetNextToken();
        node->Add(RequireArgument(&TExpressionParser::ParseValueNode, 82, name));
    } else if (optionalSecond && Is(tktComma)) {
        GetNextToken();
        node->Add(RequireArgument(&TExpressionParser::ParseValueNode, 83, name));
    }
    // Surplus arguments end here too: in ABS(x, 2) the comma is the token that is refused.
    ExpectRightParenthesis(80);
    return node;
}

TETblExprNodePtr TExpressionParser::ParseScalarFunction() {
    if (IsKeyword(rwPOSITION) || IsKeyword(rwPOS))
        return ParsePosition();
    if (IsKeyword(rwLENGTH))
        return ParseLength();
    if (IsKeyword(rwLAST_AUTOINC))
        return ParseLastAutoInc();
    if (IsKeyword(rwISNULL))
        return ParseIsNullFunction();
    return nullptr;
}

// POS(s, t) or POS(s IN t).
TETblExprNodePtr TExpressionParser::ParsePosition() {
    GetNextToken();
    ExpectLeftParenthesis(2132);
    TETblExprNodePtr sought = RequireArgument(&TExpressionParser::ParseStringExpr, 2134, "POS");
    // IN can act as a separator because string expressions do not read predicates and stop in
    // front of it. The error text carries inner quotes only, since the message puts the outer pair
    // around it: ',' or 'IN'.
    if (!Is(tktComma) && !IsKeyword(rwIN))
        RaiseExpected(2135, ",' or 'IN");
    GetNextToken();
    TETblExprNodePtr searched = RequireArgument(&TExpressionParser::ParseStringExpr, 2136, "POS");
    ExpectRightParenthesis(2133);
    // The order of the children carries the meaning: the text sought comes first, the text
    // searched second.
    return Make<TETblExprNodeStringFunction>(doPOS, std::move(sought), std::move(searched));
}

TETblExprNodePtr TExpressionParser::ParseLength() {
    GetNextToken();
    ExpectLeftParenthesis(2137);
    TETblExprNodePtr text = RequireArgument(&TExpressionParser::ParseStringExpr, 2138, "LENGTH");
    ExpectRightParenthesis(2139);
    return Make<TETblExprNodeStringFunction>(doLENGTH, std::move(text));
}

// LASTAUTOINC([MEMORY] table [PASSWORD password]); without a table name the token after
// "(" is taken as the closing parenthesis.
TETblExprNodePtr TExpressionParser::ParseLastAutoInc() {
    GetNextToken();
    ExpectLeftParenthesis(2155);
    bool inMemory = false;
    if (IsKeyword(rwMEMORY)) {
        inMemory = true;
        GetNextToken();
        // After MEMORY a table name is compulsory, so LASTAUTOINC(MEMORY) raises at the ")"
        // instead of falling into the form without a table below.
        if (!InTokenTypes(kNameTokens, Token.TokenType))
            RaiseAtToken(2152);
    }
    std::string table, password;
    if (!InTokenTypes(kNameTokens, Token.TokenType)) {
        GetNextToken();
        // Table and password are both still empty here; this is the node for LASTAUTOINC().
        return Make<TETblExprNodeSystem>(table, inMemory, password);
    }
    // The name is copied before the move, which overwrites Token. Because the name is read before
    // PASSWORD is looked for, a table called PASSWORD is still taken as the table.
    table = Token.Text;
    GetNextToken();
    if (IsKeyword(rwPASSWORD)) {
        GetNextToken();
        if (!InTokenTypes(kNameTokens, Token.TokenType))
            RaiseAtToken(2153);
        password = Token.Text;
        GetNextToken();
    }
    ExpectRightParenthesis(2154);
    return Make<TETblExprNodeSystem>(table, inMemory, password);
}

// ISNULL(x) tests x; ISNULL(x, y) is x, or y where x is NULL. "ISNULL(x, )" is the first.
TETblExprNodePtr TExpressionParser::ParseIsNullFunction() {
    GetNextToken();
    ExpectLeftParenthesis(69);
    auto node = Make<TETblExprNodeIsNullFunction>(doISNULLFUNCTION,
                                                  RequireArgument(&TExpressionParser::ParseValueNode, 66, "ISNULL"));
    if (Is(tktComma)) {
        GetNextToken();
        const int32_t start = Position();
        // The fallback becomes a second child only if one was read. Otherwise the position returns
        // to the token after the comma, so that the ")" of "ISNULL(x, )" is found by the check
        // below.
        if (TETblExprNodePtr fallback = ParseValueNode())
            node->Add(std::move(fallback));
        else
            Restore(start);
    }
    ExpectRightParenthesis(67);
    return node;
}

TETblExprNodePtr TExpressionParser::ParseStringFunction() {
    const TETblDataOperator caseOp = OperatorOf(Token, kCaseFunctions);
    if (caseOp != doUNDEFINED)
        return ParseCaseFunction(caseOp);
    if (IsKeyword(rwSUBSTRING))
        return ParseSubstring();
    if (IsKeyword(rwTOSTRING))
        return ParseToString();
    return nullptr;
}

// UPPER, LOWER, TRIM, LTRIM, RTRIM (s): a missing argument is reported after the ")".
TETblExprNodePtr TExpressionParser::ParseCaseFunction(TETblDataOperator Op) {
    GetNextToken();
    ExpectLeftParenthesis(2094);
    const int32_t start = Position();
    TETblExprNodePtr text = ParseStringExpr();
    // A failed read may have moved on; going back makes the next check look at the token right
    // after "(".
    if (!text)
        Restore(start);
    // This check comes before the one for a missing argument and so decides the error: UPPER(,)
    // raises 2095 at the comma, while UPPER() passes here and raises 2096.
    if (!Is(tktRightParenthesis))
        RaiseAtToken(2095);
    if (!text)
        RaiseExpected(2096, DataOperatorToString(Op));
    GetNextToken();
    return Make<TETblExprNodeStringFunction>(Op, std::move(text));
}

// SUBSTRING(s, start [, length]) or SUBSTRING(s FROM start [FOR length]).
TETblExprNodePtr TExpressionParser::ParseSubstring() {
    const std::string name = DataOperatorToString(doSUBSTRING);
    GetNextToken();
    ExpectLeftParenthesis(2126);
    auto node = Make<TETblExprNodeStringFunction>(
        doSUBSTRING, RequireArgument(&TExpressionParser::ParseStringExpr, 2127, name));
    if (!Is(tktComma) && !IsKeyword(rwFROM))
        RaiseExpected(2128, ",' or 'from");
    GetNextToken();
    // Start and length are read as arithmetic chains, so a string concatenation is not tried for
    // them as it is for the first argument.
    node->Add(RequireArgument(&TExpressionParser::ParseArithmeticExpr, 2129, name));
    if (!Is(tktRightParenthesis)) {
        if (!Is(tktComma) && !IsKeyword(rwFOR))
            RaiseExpected(2130, ")' or ',' or 'FOR");
        GetNextToken();
        const int32_t start = Position();
        // A separator without a length is tolerated: SUBSTRING(s, 2, ) gives the children s and 2,
        // the same as SUBSTRING(s, 2), while SUBSTRING(s, 2, 3) adds a third.
        if (TETblExprNodePtr length = ParseArithmeticExpr())
            node->Add(std::move(length));
        else
            Restore(start);
    }
    ExpectRightParenthesis(2131);
    return node;
}

// TOSTRING(x, 'format') or TOSTRING(x FROM 'format').
TETblExprNodePtr TExpressionParser::ParseToString() {
    const std::string name = DataOperatorToString(doTOSTRING);
    GetNextToken();
    ExpectLeftParenthesis(2147);
    TETblExprNodePtr value = RequireArgument(&TExpressionParser::ParseValueNode, 2148, name);
    if (!Is(tktComma) && !IsKeyword(rwFROM))
        RaiseExpected(2149, ",");
    GetNextToken();
    // The format is stored in the node as plain text and not as a child expression, so only a
    // quoted literal will do; a column or a concatenation is refused.
    if (!Is(tktQuotedString))
        RaiseAtToken(2144);
    const std::string format = Token.Text;
    GetNextToken();
    ExpectRightParenthesis(2131);
    return std::make_unique<TETblExprNodeDateFunction>(doTOSTRING, format, std::move(value));
}

TETblExprNodePtr TExpressionParser::ParseDateFunction() {
    const TETblDataOperator clock = OperatorOf(Token, kClockFunctions);
    if (clock != doUNDEFINED) {
        GetNextToken();
        // A clock function is complete with its keyword: no parenthesis or argument is read after
        // it.
        return Make<TETblExprNodeDateFunction>(clock);
    }
    if (IsKeyword(rwTODATE))
        return ParseToDate();
    if (IsKeyword(rwEXTRACT))
        return ParseExtract();
    const TETblDataOperator part = OperatorOf(Token, kDateParts);
    if (part == doUNDEFINED)
        return nullptr;
    GetNextToken();
    // The "(" is taken here and not in ParseDatePart, because EXTRACT reaches that method with its
    // own parenthesis long since passed.
    ExpectLeftParenthesis(71);
    return ParseDatePart(part);
}

TETblExprNodePtr TExpressionParser::ParseToDate() {
    GetNextToken();
    ExpectLeftParenthesis(2142);
    TETblExprNodePtr text = RequireArgument(&TExpressionParser::ParseStringExpr, 2141, "ToDate");
    // Only a comma separates the arguments here, whereas TOSTRING also accepts FROM.
    if (!Is(tktComma))
        RaiseExpected(2143, ",");
    GetNextToken();
    if (!Is(tktQuotedString))
        RaiseAtToken(2144);
    const std::string format = Token.Text;
    GetNextToken();
    ExpectRightParenthesis(2145);
    return std::make_unique<TETblExprNodeDateFunction>(doTODATE, format, std::move(text));
}

// The argument and ")" of a date part, after its "(" (and, for EXTRACT, the separator).
TETblExprNodePtr TExpressionParser::ParseDatePart(TETblDataOperator Op) {
    // The error names the part itself, so EXTRACT(YEAR FROM ) reports the missing argument under
    // the name of the YEAR operator, as YEAR() does.
    TETblExprNodePtr value = RequireArgument(&TExpressionParser::ParseValueNode, 73, DataOperatorToString(Op));
    ExpectRightParenthesis(72);
    return Make<TETblExprNodeDateFunction>(Op, std::move(value));
}

// EXTRACT(part FROM x) or EXTRACT(part, x); another word than a date part is no date
// function.
TETblExprNodePtr TExpressionParser::ParseExtract() {
    GetNextToken();
    ExpectLeftParenthesis(74);
    const TETblDataOperator part = OperatorOf(Token, kDateParts);
    // EXTRACT and "(" have been consumed by now and are not given back. A caller that wants to try
    // another reading after this null has to restore the position itself.
    if (part == doUNDEFINED)
        return nullptr;
    GetNextToken();
    if (!Is(tktComma) && !IsKeyword(rwFROM))
        RaiseAtToken(75);
    GetNextToken();
    return ParseDatePart(part);
}

} // namespace zam
