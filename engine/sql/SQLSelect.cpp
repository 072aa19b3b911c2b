/*
 * Recursive-descent parser that turns the tokens of one SELECT block into the select list, FROM
 * trees, conditions and sort items from which the plan is built. Control runs from the constructor
 * through Parse, which calls one method per clause in the fixed clause order. The methods share
 * the lexer's current token: each starts on the first token of its part and leaves the token after
 * it current, so an absent optional clause consumes nothing. The select list must be read before
 * FROM, WHERE and HAVING, because conditions there have its aliases replaced while they are
 * parsed.
 */
#include "engine/sql/SQLSelect.h"

#include "engine/sql/RelationalAlgebra.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/NumberText.h"

namespace zam {

TEasySQLSelect::TEasySQLSelect(TEasyLexer& Lexer)
    : TEasySQLCursorCommand(Lexer), GroupByFields(std::make_unique<TETblFields>()) {
    // When a constructor throws, the destructor of its own class does not run. The raw ValueExpr
    // pointers gathered so far must therefore be freed here before the error goes on; the
    // smart-pointer members clean up after themselves.
    try {
        Parse();
    } catch (...) {
        for (TETblSelectListItem& item : SelectList)
            delete item.ValueExpr;
        throw;
    }
}

// Computed items the plan never took over are still the command's.
TEasySQLSelect::~TEasySQLSelect() {
    for (TETblSelectListItem& item : SelectList)
        delete item.ValueExpr;
}

void TEasySQLSelect::Parse() {
    if (!GetCurrentToken())
        throw ETblException(kNativeBlankCommand);
    if (!IsKeyword(rwSELECT))
        RaiseAtToken(kNativeSQLTokenExpected);
    GetNextToken();
    if (IsKeyword(rwALL) || IsKeyword(rwDISTINCT)) {
        Distinct = IsKeyword(rwDISTINCT);
        GetNextToken();
    }
    ParseTop();
    ParseSelectList();
    ParseInto();
    ParseFrom();
    if (IsKeyword(rwWHERE)) {
        GetNextToken();
        SearchCondition = WithPseudonyms(ParseCondition());
    }
    // A clause out of order is not searched for: after ORDER BY a WHERE would simply stay the
    // current token, left to whoever reads on after this block.
    ParseGroupBy();
    if (IsKeyword(rwHAVING)) {
        GetNextToken();
        HavingCondition = WithPseudonyms(ParseCondition());
    }
    ParseOrderBy();
}

void TEasySQLSelect::ParseTop() {
    if (!IsKeyword(rwTOP))
        return;
    GetNextToken(TokenTypeSet(tktInt), kNativeTopCount, true);
    // The count comes first and the starting row second: TOP 10, 5 gives TopRowCount 10 and
    // FirstRowNo 5, while TOP 10 leaves FirstRowNo at -1. TOP 0 still counts as a TOP, since the
    // plan tests for TopRowCount >= 0.
    TopRowCount = StrToInt(Token.Text);
    GetNextToken();
    if (!Is(tktComma))
        return;
    GetNextToken(TokenTypeSet(tktInt), kNativeTopFirstRow, true);
    FirstRowNo = StrToInt(Token.Text);
    GetNextToken();
}

void TEasySQLSelect::ParseSelectList() {
    // A leading * is the whole list and SelectList stays empty. In "*, a" the comma remains
    // current, and ParseFrom then refuses it because FROM is expected there.
    if (IsOperator("*")) {
        AllFields = true;
        GetNextToken();
        return;
    }
    for (;;) {
        ParseSelectItem();
        if (!Is(tktComma))
            return;
        GetNextToken();
    }
}

void TEasySQLSelect::ParseSelectItem() {
    std::unique_ptr<TETblExpression> value = ParseValue();
    if (value->IsEmpty())
        RaiseAtToken(kNativeSelectExpression);
    TETblSelectListItem item;
    if (IsKeyword(rwAS)) {
        GetNextToken(kNameTokens, kNativeSelectPseudonym, true);
        item.Pseudonym = Token.Text;
        // Without AS, just a name token is taken as the alias, not a keyword, so the FROM or INTO
        // that follows an item is left for its own clause.
        GetNextToken();
    } else if (IsName()) {
        item.Pseudonym = Token.Text;
        GetNextToken();
    }
    // A plain column is kept by its names alone, and its parsed expression is freed on return.
    // Anything else keeps the expression.
    if (value->IsField()) {
        value->GetFieldInfo(item.TableName, item.FieldName);
        item.AllFields = item.FieldName == "*";
    } else {
        item.IsExpression = true;
        item.ValueExpr = value.release();
    }
    // The list entry is a copy holding the same raw pointer, so from here on SelectList is what
    // the constructor's handler and the destructor free.
    SelectList.push_back(item);
}

void TEasySQLSelect::ParseInto() {
    IntoTable.clear();
    IntoDatabase.clear();
    IntoMemory = false;
    if (!IsKeyword(rwINTO))
        return;
    GetNextToken(kNameOrKeywordTokens, kNativeIntoTableName, true);
    if (IsKeyword(rwMEMORY)) {
        IntoMemory = true;
        GetNextToken(kNameOrKeywordTokens, kNativeIntoTableName, true);
    }
    IntoTable = Token.Text;
    GetNextToken();
    if (!Is(tktDot))
        return;
    // The first name can be known as a database only once a dot follows: for "db.t" IntoTable is
    // "db" at first, then moves to IntoDatabase, and "t" takes its place.
    IntoDatabase = IntoTable;
    GetNextToken(kNameTokens, kNativeIntoTableName, true);
    IntoTable = Token.Text;
    GetNextToken();
}

void TEasySQLSelect::ParseFrom() {
    if (!IsKeyword(rwFROM))
        RaiseAtToken(kNativeFromExpected);
    const TTokenTypes starts = kNameOrKeywordTokens | TokenTypeBit(tktLeftParenthesis);
    GetNextToken(starts, kNativeFirstTableName, true);
    if (!ParseTableReference(nullptr))
        RaiseAtToken(kNativeFirstTableReference);
    while (Is(tktComma)) {
        GetNextToken(starts, kNativeNextTableName, true);
        if (!ParseTableReference(nullptr))
            RaiseAtToken(kNativeNextTableReference);
    }
}

void TEasySQLSelect::ParseGroupBy() {
    if (!IsKeyword(rwGROUP))
        return;
    GetNextToken();
    if (!IsKeyword(rwBY))
        RaiseExpected(kNativeGroupByExpected, "BY");
    GetNextToken();
    // The plan groups as soon as this list holds an item, even when the select list has no
    // aggregate.
    ParseFieldList(*GroupByFields);
}

void TEasySQLSelect::ParseOrderBy() {
    if (!IsKeyword(rwORDER))
        return;
    GetNextToken();
    if (!IsKeyword(rwBY))
        RaiseExpected(kNativeOrderByExpected, "BY");
    GetNextToken();
    for (;;) {
        ParseSortItem();
        if (!Is(tktComma))
            return;
        GetNextToken(kNameOrKeywordTokens, kNativeFieldListNext, true);
    }
}

// Column names only: ORDER BY takes neither expressions nor positions.
void TEasySQLSelect::ParseSortItem() {
    if (!IsNameOrKeyword())
        RaiseAtToken(kNativeSortFieldName);
    TETblSortSpecification sortItem;
    sortItem.ColumnName = Token.Text;
    GetNextToken();
    if (Is(tktDot)) {
        sortItem.TableName = sortItem.ColumnName;
        GetNextToken(kNameOrKeywordTokens, kNativeSortColumnName, true);
        sortItem.ColumnName = Token.Text;
        GetNextToken();
    }
    if (IsKeyword(rwASC) || IsKeyword(rwDESC)) {
        sortItem.Descending = IsKeyword(rwDESC);
        GetNextToken();
    }
    OrderBySpecs.push_back(sortItem);
}

std::unique_ptr<TETblExpression> TEasySQLSelect::WithPseudonyms(std::unique_ptr<TETblExpression> Condition) {
    // With "*" there are no aliases to replace. An empty condition is handed back as it is, not as
    // null, which is why the plan checks IsEmpty as well as the pointer.
    if (!AllFields && !Condition->IsEmpty())
        Condition->ReplacePseudonyms(SelectList);
    return Condition;
}

bool TEasySQLSelect::ParseTableReference(TETblTableReference* Node) {
    if (IsNameOrKeyword()) {
        if (!Node) {
            FromTables.push_back(std::make_unique<TETblTableReference>());
            Node = FromTables.back().get();
        }
        ParseTableName(*Node);
    } else if (Is(tktLeftParenthesis)) {
        GetNextToken();
        if (!Node) {
            // The entry is made first so that the reference inside fills it.
            if (!ParseTableReference(nullptr))
                RaiseAtToken(kNativeParenthesisedReference);
            // Tables joined inside the parentheses are parsed into nodes of their own and add no
            // FROM entry, so the last entry is the one the inner call made. Joins after the
            // parenthesis extend that same node.
            Node = FromTables.back().get();
        } else if (!ParseTableReference(Node)) {
            RaiseAtToken(kNativeParenthesisedReference);
        }
        if (Is(tktRightParenthesis))
            GetNextToken();
    } else {
        return false;
    }
    // This also runs for the right side of a join, so b takes any join words directly after it. "a
    // JOIN b ON x JOIN c ON y" joins a to b first, since ON stops b's own loop; "a NATURAL JOIN b
    // NATURAL JOIN c" joins b to c first, then a to that result.
    ParseJoins(*Node);
    return true;
}

void TEasySQLSelect::ParseTableName(TETblTableReference& Node) {
    Node.TableType = ettTable;
    if (IsKeyword(rwMEMORY)) {
        Node.InMemory = true;
        GetNextToken();
    }
    Node.TableName = Token.Text;
    // The table name may be the last token of the command; there is then no alias or password to
    // look for.
    if (!GetNextToken())
        return;
    if (Is(tktDot)) {
        Node.DatabaseName = Node.TableName;
        GetNextToken();
        Node.TableName = Token.Text;
        if (!GetNextToken())
            return;
    }
    if (IsKeyword(rwAS)) {
        GetNextToken(kNameTokens, kNativeTablePseudonym, true);
        Node.Pseudonym = Token.Text;
        GetNextToken();
    } else if (Is(tktString) || Is(tktBracketedString)) {
        // A quoted text after a table is not its alias.
        Node.Pseudonym = Token.Text;
        GetNextToken();
    }
    if (IsKeyword(rwPASSWORD)) {
        GetNextToken(TokenTypeSet(tktQuotedString), kNativeTablePassword, true);
        Node.Password = Token.Text;
        GetNextToken();
    }
}

void TEasySQLSelect::ParseJoins(TETblTableReference& Node) {
    while (IsKeyword(rwNone)) {
        TETblJoinType joinType = ejtInner;
        bool isNatural = false;
        // A keyword that begins no join, such as WHERE or ON, ends the loop here unconsumed.
        if (!ParseJoinType(joinType, isNatural))
            return;
        GetNextToken();
        auto right = std::make_unique<TETblTableReference>();
        if (!ParseTableReference(right.get()))
            RaiseAtToken(kNativeJoinedTableName);
        ParseJoinSpecification(Node, std::move(right), joinType, isNatural);
    }
}

// On True the current token is JOIN itself, which ParseJoins steps over. A bare JOIN leaves the
// caller's default, an inner join.
bool TEasySQLSelect::ParseJoinType(TETblJoinType& JoinType, bool& IsNatural) {
    bool wordRead = false;
    if (IsKeyword(rwCROSS)) {
        JoinType = ejtCross;
        NextKeyword(kNativeAfterCross);
        wordRead = true;
    } else {
        // NATURAL may stand before a join type, so "NATURAL LEFT OUTER JOIN" sets IsNatural, then
        // the type ejtLeftOuter, then passes OUTER, which adds nothing to the type.
        if (IsKeyword(rwNATURAL)) {
            IsNatural = true;
            NextKeyword(kNativeAfterNatural);
            wordRead = true;
        }
        static constexpr struct {
            TReservedWord Word;
            TETblJoinType Type;
            int Error;
        } kJoinWords[] = {{rwINNER, ejtInner, kNativeAfterInner},
                          {rwLEFT, ejtLeftOuter, kNativeAfterLeft},
                          {rwRIGHT, ejtRightOuter, kNativeAfterRight},
                          {rwFULL, ejtFullOuter, kNativeAfterFull}};
        for (const auto& word : kJoinWords)
            if (IsKeyword(word.Word)) {
                JoinType = word.Type;
                NextKeyword(word.Error);
                wordRead = true;
                break;
            }
        if (wordRead && IsKeyword(rwOUTER))
            NextKeyword(kNativeAfterOuter);
    }
    if (IsKeyword(rwJOIN))
        return true;
    // Once a join word has been consumed there is no way back to the caller's clause, so a missing
    // JOIN has to be an error rather than False.
    if (wordRead)
        RaiseExpected(kNativeJoinExpected, "JOIN");
    return false;
}

void TEasySQLSelect::ParseJoinSpecification(TETblTableReference& Node, std::unique_ptr<TETblTableReference> Right,
                                            TETblJoinType JoinType, bool IsNatural) {
    std::unique_ptr<TETblExpression> onCondition;
    std::unique_ptr<std::vector<std::string>> usingFields;
    if (IsKeyword(rwON)) {
        GetNextToken();
        onCondition = WithPseudonyms(ParseCondition());
    } else if (IsKeyword(rwUSING)) {
        GetNextToken();
        if (!Is(tktLeftParenthesis))
            RaiseExpected(kNativeUsingParenthesis, "(");
        GetNextToken();
        usingFields = std::make_unique<std::vector<std::string>>();
        ParseNameList(*usingFields);
        if (Is(tktRightParenthesis))
            GetNextToken();
    }
    // With neither ON nor USING both pointers are null, and the join is made without a condition
    // of its own. Node itself becomes the join, so the next round of ParseJoins joins onto the
    // result so far.
    Node.MakeJoin(std::move(Right), JoinType, IsNatural, std::move(usingFields), std::move(onCondition));
}

void TEasySQLSelect::NextKeyword(int NativeErrorCode) {
    GetNextToken(TokenTypeSet(tktReservedWord), NativeErrorCode, true);
}

} // namespace zam
