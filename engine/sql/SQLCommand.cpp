/*
 * Supplies the defaults of a command, the list and expression parsers that concrete commands
 * share, and the step that points a table at the place its query works in. The parsers begin on
 * the current token and leave the first one they did not consume as current, so the caller goes on
 * from there. A join is built by turning a node into its own parent, which keeps the caller's
 * pointer to the root valid.
 */
#include "engine/sql/SQLCommand.h"

#include "engine/dataset/EasyTable.h"
#include "engine/sql/ParserExpression.h"
#include "engine/sql/RelationalAlgebra.h"

namespace zam {

void TEasySQLCommand::ExecSQL(TDataSet*, bool) {}

TDataSet* TEasySQLCommand::GetResultDataset() { return nullptr; }

bool TEasySQLCommand::Rebind(const std::vector<TToken>&, const TParams&) { return false; }

void TEasySQLCommand::ParseNameList(std::vector<std::string>& List) {
    if (!IsName())
        RaiseAtToken(kNativeNameListFirst);
    for (;;) {
        // Names are added to what List already holds. For "a, b)" it gains a and b, and the
        // closing parenthesis is left as the current token for the caller.
        List.push_back(Token.Text);
        GetNextToken();
        if (!Is(tktComma))
            return;
        GetNextToken(kNameTokens, kNativeNameListNext, true);
    }
}

void TEasySQLCommand::ParseFieldList(TETblFields& Fields) {
    for (;;) {
        std::unique_ptr<TETblExpression> item = ParseValue();
        // The item was read as a full value expression, so something like a + 1 parses and is
        // refused only here.
        if (!item->IsField())
            RaiseAtToken(kNativeFieldListItem);
        TETblSelectListItem field;
        item->GetFieldInfo(field.TableName, field.FieldName);
        Fields.Append(field);
        if (!Is(tktComma))
            return;
        GetNextToken(kNameOrKeywordTokens, kNativeFieldListNext, true);
    }
}

std::unique_ptr<TETblExpression> TEasySQLCommand::ParseCondition() {
    auto condition = std::make_unique<TETblExpression>();
    ParseSearchExpression(*FLex, *condition);
    // The expression was read straight from the lexer, so Token is out of date until this call
    // takes up the lexer's position.
    GetCurrentToken();
    return condition;
}

std::unique_ptr<TETblExpression> TEasySQLCommand::ParseValue() {
    auto value = std::make_unique<TETblExpression>();
    ParseValueExpr(*FLex, *value);
    GetCurrentToken();
    return value;
}

TEasyDataset& QueryDataset(TDataSet* Query) {
    auto* dataset = dynamic_cast<TEasyDataset*>(Query);
    // A null Query ends here too, because dynamic_cast passes null through.
    if (!dataset)
        throw Exception("An SQL statement runs against a dataset of the engine.");
    return *dataset;
}

void LocateStatementTable(TEasyTable& T, TDataSet* Query, const std::string& TableName, bool IntoMemory) {
    TEasyDataset& query = QueryDataset(Query);
    T.SetDatabaseName(query.DatabaseName());
    if (!query.DatabaseFileName().empty())
        T.SetDatabaseFileName(query.DatabaseFileName());
    T.SetSessionName(query.SessionName());
    T.SetTableName(TableName);
    T.SetInMemory(IntoMemory || query.InMemory());
    // Has to follow the earlier SetDatabaseName, which it overrides when either the statement or
    // the query asks for memory.
    if (T.InMemory())
        T.SetDatabaseName("MEMORY");
}

TEasySQLCursorCommand::TEasySQLCursorCommand(TEasyLexer& Lexer) : TEasySQLCommand(Lexer) {}

TEasySQLCursorCommand::~TEasySQLCursorCommand() = default;

void TETblTableReference::MakeJoin(std::unique_ptr<TETblTableReference> RightNode, TETblJoinType JType,
                                   bool IsNatural, std::unique_ptr<std::vector<std::string>> Fields,
                                   std::unique_ptr<TETblExpression> OnCondition) {
    // The node's state goes into a new left child before its own members are overwritten; the
    // other order would destroy the existing subtrees. For a JOIN b JOIN c, the first call puts a
    // on the left and b on the right, and the second pushes that join down to the left and puts c
    // on the right.
    auto left = std::make_unique<TETblTableReference>();
    left->TableType = TableType;
    left->DatabaseName = DatabaseName;
    left->TableName = TableName;
    left->Pseudonym = Pseudonym;
    left->Password = Password;
    left->InMemory = InMemory;
    left->NaturalJoin = NaturalJoin;
    left->JoinType = JoinType;
    left->LeftTable = std::move(LeftTable);
    left->RightTable = std::move(RightTable);
    left->UsingFields = std::move(UsingFields);
    left->SearchCondition = std::move(SearchCondition);

    TableType = ettJoinedTable;
    LeftTable = std::move(left);
    RightTable = std::move(RightNode);
    JoinType = JType;
    NaturalJoin = IsNatural;
    UsingFields = std::move(Fields);
    SearchCondition = std::move(OnCondition);
}

} // namespace zam
