// Value expressions: arithmetic chains, string chains, primaries and constants.
#include "engine/sql/ParserExpression.h"

#include "engine/dataset/values/DataTypes.h"
#include "engine/sql/ExpressionNodes.h"
#include "engine/sql/FunctionsArithmetic.h"
#include "engine/sql/FunctionsString.h"
#include "engine/storage/base/EngineHelpers.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/NumberText.h"

#include <typeinfo>

namespace zam {

namespace {

constexpr int kNativeRightParenthesisExpected = 2111; // "')' symbol expected, but '%s' found ..."
constexpr int kNativeCastTypeNotSupported = 2115;     // "Cannot convert an expression to specified type: '%s'"
constexpr int kNativeCastRightParenthesis = 2116;

// The operator symbols; no name is one of them.
bool IsOperatorSymbol(const std::string& Text) {
    static const char* const symbols[] = {"+",  "-",  "*",  "/", "=", "==", "<>", "!=", "<", "<=", ">",
                                          ">=", "<<", ">>", "|", "||", "&", "&&", "!",  "~", "%", "^"};
    for (const char* s : symbols) {
        if (Text == s)
            return true;
    }
    return false;
}

bool IsCastTarget(TFieldType Type) {
    switch (Type) {
    case ftString:
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftWideString:
    case ftLargeint:
        return true;
    default:
        return false;
    }
}

bool IsStringLiteral(const TETblExprNode& Node) {
    return typeid(Node) == typeid(TETblExprNodeConst) && !IsNumericFieldType(Node.Data.DataType());
}

TETblExprNodePtr Arithmetic(TETblDataOperator Op, TETblExprNodePtr Node) {
    return std::make_unique<TETblExprNodeArithmetic>(Op, std::move(Node));
}

} // namespace

TETblExprNodePtr TExpressionParser::ParseValueNode() {
    TNestingGuard guard(*this);
    using TAlternative = TETblExprNodePtr (TExpressionParser::*)();
    static constexpr TAlternative alternatives[] = {
        &TExpressionParser::ParseArithmeticExpr, &TExpressionParser::ParseStringExpr,
        &TExpressionParser::ParseDateFunction, &TExpressionParser::ParseTruthConstant,
        &TExpressionParser::ParseNullConstant};
    const int32_t start = Position();
    for (TAlternative alternative : alternatives) {
        Restore(start);
        if (TETblExprNodePtr node = (this->*alternative)())
            return node;
    }
    Restore(start);
    return nullptr;
}

// term { ("+" | "-") term }: one ADD node over all terms, the sign read by each term. A
// chain followed by "||" is left to the string alternative, which then reads it whole.
TETblExprNodePtr TExpressionParser::ParseArithmeticExpr() {
    const size_t logMark = FFactorLog.size();
    TETblExprNodePtr chain = ParseTerm();
    if (chain && (IsOperator("+") || IsOperator("-"))) {
        auto sum = Arithmetic(doADD, std::move(chain));
        while (sum && (IsOperator("+") || IsOperator("-"))) {
            TETblExprNodePtr term = ParseTerm();
            if (term)
                sum->Add(std::move(term));
            else
                SalvagePrimaries(sum, logMark);
        }
        chain = std::move(sum);
    }
    if (chain && IsOperator("||"))
        SalvagePrimaries(chain, logMark);
    FFactorLog.resize(std::min(FFactorLog.size(), logMark));
    return chain;
}

TETblExprNodePtr TExpressionParser::ParseTerm() {
    if (IsOperator("!") || IsOperator("~")) {
        const TETblDataOperator op = IsOperator("!") ? doNOT : doBitwiseNOT;
        GetNextToken();
        TETblExprNodePtr factor = ParseSignedFactor();
        if (!factor)
            return nullptr;
        if (op == doNOT)
            return std::make_unique<TETblExprNodeBoolean>(doNOT, std::move(factor));
        return Arithmetic(doBitwiseNOT, std::move(factor));
    }
    TETblExprNodePtr left = ParseSignedFactor();
    for (TETblDataOperator op = MultiplicativeOperator(); left && op != doUNDEFINED; op = MultiplicativeOperator()) {
        GetNextToken();
        TETblExprNodePtr right = ParseSignedFactor();
        if (!right)
            return nullptr;
        left = std::make_unique<TETblExprNodeArithmetic>(op, std::move(left), std::move(right));
    }
    return left;
}

TETblDataOperator TExpressionParser::MultiplicativeOperator() const {
    static const struct {
        const char* symbol;
        TReservedWord word;
        TETblDataOperator op;
    } operators[] = {{"*", rwNone, doMUL},         {"/", rwNone, doDIV},       {"%", rwMOD, doMOD},
                     {"&", rwNone, doBitwiseAND}, {"|", rwNone, doBitwiseOR}, {"<<", rwSHL, doSHL},
                     {">>", rwSHR, doSHR},        {"^", rwXOR, doXOR}};
    for (const auto& o : operators) {
        if (IsOperator(o.symbol) || (o.word != rwNone && IsKeyword(o.word)))
            return o.op;
    }
    return doUNDEFINED;
}

TETblExprNodePtr TExpressionParser::ParseSignedFactor() {
    TNestingGuard guard(*this);
    const bool minus = IsOperator("-");
    if (minus || IsOperator("+"))
        GetNextToken();
    TETblExprNodePtr factor = ParseFactor();
    if (!factor)
        return nullptr;
    return minus ? Arithmetic(doSUB, std::move(factor)) : std::move(factor);
}

// A string literal is no factor: it is read by the string alternative, which gets the
// primary already read instead of reading it again.
TETblExprNodePtr TExpressionParser::ParseFactor() {
    const int32_t start = Position();
    TETblExprNodePtr factor = ParsePrimary();
    if (!factor) {
        Restore(start);
        return ParseScalarFunction();
    }
    if (IsStringLiteral(*factor)) {
        Stash(start, Position(), std::move(factor));
        return nullptr;
    }
    FFactorLog.push_back({factor.get(), start, Position()});
    return factor;
}

void TExpressionParser::Stash(int32_t Start, int32_t End, TETblExprNodePtr Node) {
    FStash[Start] = TStashed{End, std::move(Node)};
}

// A chain that fails gives up the primaries it read (each a whole sub-tree) to the stash,
// so the next alternative reading from the same tokens does not read them again.
void TExpressionParser::SalvagePrimaries(TETblExprNodePtr& Slot, size_t LogMark) {
    if (!Slot)
        return;
    for (size_t i = LogMark; i < FFactorLog.size(); ++i) {
        if (FFactorLog[i].Node == Slot.get()) {
            Stash(FFactorLog[i].Start, FFactorLog[i].End, std::move(Slot));
            return;
        }
    }
    for (TETblExprNodePtr& child : Slot->Children)
        SalvagePrimaries(child, LogMark);
    Slot.reset();
}

TETblExprNodePtr TExpressionParser::ParsePrimary() {
    const int32_t start = Position();
    if (auto stashed = FStash.find(start); stashed != FStash.end() && stashed->second.Node) {
        TETblExprNodePtr node = std::move(stashed->second.Node);
        Restore(stashed->second.End);
        return node;
    }
    if (TETblExprNodePtr constant = ParseConstant())
        return constant;
    Restore(start);
    if (TETblExprNodePtr field = ParseFieldReference())
        return field;
    Restore(start);
    if (TETblExprNodePtr subQuery = CaptureSubQuery(squScalar, false, nullptr))
        return subQuery;
    Restore(start);
    if (TETblExprNodePtr aggregate = ParseAggregate())
        return aggregate;
    Restore(start);
    if (TETblExprNodePtr value = ParseParenthesisedValue())
        return value;
    Restore(start);
    return ParseCast();
}

// Numbers are read with "." as the decimal separator whatever the user's locale.
TETblExprNodePtr TExpressionParser::ParseConstant() {
    TETblDataValue value;
    if (Is(tktInt)) {
        if (Token.Text.empty())
            SetNullValue(value, ftInteger);
        else
            SetIntegerValue(value, StrToInt(Token.Text));
    } else if (Is(tktFloat)) {
        TFormatSettings settings = DefaultFormatSettings();
        settings.DecimalSeparator = '.';
        SetFloatValue(value, StrToFloat(Token.Text, settings));
    } else if (Is(tktQuotedString)) {
        if (!Token.UnicodeText.empty())
            SetWideStringValue(value, Token.UnicodeText);
        else
            SetStringValue(value, Token.Text);
    } else {
        return nullptr;
    }
    GetNextToken();
    return std::make_unique<TETblExprNodeConst>(value);
}

// name, [name], or table.name; a keyword may only be the table before the point. A name
// followed by "(" is a function call, not a reference.
TETblExprNodePtr TExpressionParser::ParseFieldReference() {
    if (!(Is(tktString) || Is(tktBracketedString) || Is(tktReservedWord)) ||
        (Is(tktString) && IsOperatorSymbol(Token.Text)))
        return nullptr;
    std::string tableName, fieldName = Token.Text;
    bool keyword = Is(tktReservedWord);
    GetNextToken();
    if (Is(tktDot)) {
        tableName = fieldName;
        if (!GetNextToken())
            return nullptr;
        fieldName = Token.Text;
        keyword = Is(tktReservedWord);
        GetNextToken();
    }
    if (keyword || Is(tktLeftParenthesis))
        return nullptr;
    return std::make_unique<TETblExprNodeField>(fieldName, tableName);
}

TETblExprNodePtr TExpressionParser::ParseParenthesisedValue() {
    if (!Is(tktLeftParenthesis))
        return nullptr;
    GetNextToken();
    TETblExprNodePtr value = ParseValueNode();
    if (!value)
        return nullptr;
    if (!Is(tktRightParenthesis))
        RaiseAtToken(kNativeRightParenthesisExpected);
    GetNextToken();
    return value;
}

// CAST(x AS type) or CAST(x, type); without "(" or "AS" it is no cast, and no error.
TETblExprNodePtr TExpressionParser::ParseCast() {
    if (!IsKeyword(rwCAST))
        return nullptr;
    GetNextToken();
    if (!Is(tktLeftParenthesis))
        return nullptr;
    GetNextToken();
    TETblExprNodePtr operand = ParseCondOperand();
    if (!operand || !(IsKeyword(rwAS) || Is(tktComma)))
        return nullptr;
    GetNextToken();
    const TFieldType type = GetFieldTypeBySQLName(Token.Text);
    if (!IsCastTarget(type))
        throw ETblException(kNativeCastTypeNotSupported, nullptr, {FieldTypeToString(type)});
    GetNextToken();
    ExpectRightParenthesis(kNativeCastRightParenthesis);
    return std::make_unique<TETblExprNodeCast>(std::move(operand), type);
}

// NULL standing alone as a value is a NULL integer.
TETblExprNodePtr TExpressionParser::ParseNullConstant() {
    if (!IsKeyword(rwNULL))
        return nullptr;
    GetNextToken();
    auto constant = std::make_unique<TETblExprNodeConst>();
    constant->Data.Retype(ftInteger);
    return constant;
}

bool TExpressionParser::IsConcatOperator() const { return IsOperator("||") || IsOperator("+"); }

// operand { concat-operator operand }: one CONCAT node over the operands; an operand that
// cannot be read after an operator is skipped. A single operand stands alone.
TETblExprNodePtr TExpressionParser::ParseStringExpr() {
    TNestingGuard guard(*this);
    TETblExprNodePtr first = ParseStringOperand();
    if (!first || !IsConcatOperator())
        return first;
    auto concat = std::make_unique<TETblExprNodeStringFunction>(doCONCAT, std::move(first));
    while (IsConcatOperator()) {
        GetNextToken();
        const int32_t operandStart = Position();
        if (TETblExprNodePtr operand = ParseStringOperand())
            concat->Add(std::move(operand));
        else
            Restore(operandStart);
    }
    return concat;
}

TETblExprNodePtr TExpressionParser::ParseStringOperand() {
    const int32_t start = Position();
    if (TETblExprNodePtr primary = ParsePrimary())
        return primary;
    Restore(start);
    return ParseStringFunction();
}

} // namespace zam
