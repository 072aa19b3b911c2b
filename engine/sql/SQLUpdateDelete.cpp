/*
 * Carries out DELETE and UPDATE by letting an internal SELECT find the rows and then changing them
 * in the stored table. Both statement constructors parse at once: Parse takes the statement's own
 * words, then ParseRestated swaps the lexer's tokens and builds InternalSelecter, which ExecSQL
 * relies on. ExecSQL gets the table from SelectRows, takes the session lock and makes its changes,
 * inside a TStatementSpan when they go record by record. A scope exit hands the row count to the
 * query however ExecSQL ends.
 */
#include "engine/sql/SQLUpdateDelete.h"

#include "engine/dataset/DatasetAccess.h"
#include "engine/dataset/EasyTable.h"
#include "engine/dataset/Session.h"
#include "engine/dataset/TableAccess.h"
#include "engine/sql/EasyQuery.h"
#include "engine/sql/RelationalAlgebra.h"
#include "engine/sql/SQLDataChange.h"
#include "engine/sql/SQLSelect.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/ScopeExit.h"

#include <cstring>

namespace zam {

namespace {

// Inserted tokens borrow the line and column of a token the user wrote, so a message about one
// still points into the statement.
TToken MakeToken(TTokenType Kind, TReservedWord Word, std::string Text, const TToken& At) {
    TToken token;
    token.TokenType = Kind;
    token.ReservedWord = Word;
    token.Text = std::move(Text);
    token.LineNum = At.LineNum;
    token.ColumnNum = At.ColumnNum;
    return token;
}

TToken Keyword(TReservedWord Word, const char* Text, const TToken& At) {
    return MakeToken(tktReservedWord, Word, Text, At);
}

TToken Star(const TToken& At) { return MakeToken(tktString, rwNone, "*", At); }

// A grouping or a join is refused before it runs: its plan could fail on its own first
// (a grouping over "*" does), and the rows it shows are no stored table's anyway.
bool ReadsOneStoredTable(const TEasySQLSelect& Select) {
    const bool grouped = (Select.GroupByFields && Select.GroupByFields->ItemCount > 0) ||
                         (Select.HavingCondition && !Select.HavingCondition->IsEmpty());
    return !grouped && Select.FromTables.size() == 1 && Select.FromTables[0]->TableType == ettTable;
}

void ReportRows(TDataSet* Query, int32_t Count) {
    if (auto* query = dynamic_cast<TEasyQuery*>(Query))
        query->SetRowsAffected(Count);
}

} // namespace

// ---- the shared part ----

TEasySQLRowsCommand::TEasySQLRowsCommand(TEasyLexer& Lexer) : TEasySQLCommand(Lexer) {}

TEasySQLRowsCommand::~TEasySQLRowsCommand() = default;

void TEasySQLRowsCommand::ParseRestated(std::vector<TToken> Head, int32_t TokenNo) {
    // This can refer to the lexer's own list, so the tail must be in Head before
    // ReplaceCurrentTokens takes the old tokens away.
    const std::vector<TToken>& tokens = FLex->Command(FLex->CurrentCommandNo()).Tokens;
    for (size_t i = size_t(std::max(TokenNo, 0)); i < tokens.size(); ++i)
        Head.push_back(tokens[i]);
    FLex->ReplaceCurrentTokens(std::move(Head));
    InternalSelecter = std::make_unique<TEasySQLSelect>(*FLex);
    GetCurrentToken();
}

// Tests the statement twice: its parsed form before anything runs, then the plan, whose root must
// be a table node with a dataset. The root's filter expression is put on that table before the
// visible records are rebuilt, so a walk over it meets matching rows only. The table stays owned
// by the SELECT's side.
TEasyTable& TEasySQLRowsCommand::SelectRows(TDataSet* Query, bool IsRoot) {
    if (!ReadsOneStoredTable(*InternalSelecter))
        throw ETblException(kNativeNotSingleTable);
    InternalSelecter->ExecSQL(Query, IsRoot);
    TEasyAO* root = InternalSelecter->GetResultAO();
    if (!root || !root->IsAOTable() || !root->ResultDataset())
        throw ETblException(kNativeNotSingleTable);
    TEasyTable& rows = *root->ResultDataset();
    TDatasetAccess(rows).SetSQLFilter(root->FilterExpr());
    if (rows.VisibleRecordsFreezed())
        rows.UnfreezeVisibleRecords(true);
    else
        rows.CreateVisibleRecordsList();
    return rows;
}

// ---- DELETE ----

TEasySQLDelete::TEasySQLDelete(TEasyLexer& Lexer) : TEasySQLRowsCommand(Lexer) { Parse(); }

void TEasySQLDelete::Parse() {
    if (!GetCurrentToken())
        RaiseAtToken(kNativeDeleteBlank);
    // For DELETE FROM t WHERE a = 1 copying starts one past DELETE, which gives select * FROM t
    // WHERE a = 1.
    ParseRestated({Keyword(rwSELECT, "select", Token), Star(Token)}, Position() + 1);
}

void TEasySQLDelete::ExecSQL(TDataSet* Query, bool IsRoot) {
    int32_t count = 0;
    // Declared first and so destroyed last: it reads count after the lock and the span are gone,
    // and reports 0 when SelectRows throws.
    TScopeExit report([&] { ReportRows(Query, count); });
    TEasyTable& rows = SelectRows(Query, IsRoot);
    TSessionLock lock(rows.DBSession());
    // Every record of a table no one else has open goes in one step, through the journal
    // like a record-by-record delete, and the record ids go on from where they were.
    if (rows.RecordCount() > 0 && TDatasetAccess(rows).ShowsWholeIdleTable()) {
        // Taken beforehand, since the emptied table can no longer tell it; count is set
        // afterwards, so a failing call reports 0.
        const int32_t all = rows.RecordCount();
        rows.InternalEmptyTable(true);
        count = all;
        return;
    }
    TStatementSpan span(rows);
    // From the last row back: the view and the table lose their last entries, so no row
    // behind the deleted one moves and a DELETE of every row stays linear.
    span.Run([&] {
        // The increment follows the deletion, so a failure on the third delete reports 2.
        for (rows.Last(); !rows.IsEmpty(); ++count) {
            rows.Delete();
            rows.Last();
        }
    });
    span.Commit();
}

// ---- UPDATE ----

TEasySQLUpdate::TEasySQLUpdate(TEasyLexer& Lexer) : TEasySQLRowsCommand(Lexer) { Parse(); }

TEasySQLUpdate::~TEasySQLUpdate() = default;

// Walks to the end of the SET list while collecting the SELECT's head on the side: UPDATE t SET a
// = 1 WHERE b = 2 leaves select * from t, and ParseRestated adds WHERE b = 2.
void TEasySQLUpdate::Parse() {
    if (!GetCurrentToken())
        throw ETblException(kNativeUpdateBlank);
    const TToken update = Token;
    if (!GetNextToken() || !IsNameOrKeyword())
        RaiseAtToken(kNativeUpdateTableName);
    if (IsKeyword(rwMEMORY)) {
        IntoMemory = true;
        if (!GetNextToken() || !IsNameOrKeyword())
            RaiseAtToken(kNativeUpdateMemoryTable);
    }
    TableName = Token.Text;
    std::vector<TToken> head = {Keyword(rwSELECT, "select", update), Star(update), Keyword(rwFROM, "from", update)};
    if (IntoMemory)
        head.push_back(Keyword(rwMEMORY, "memory", update));
    head.push_back(Token);
    GetNextToken();
    if (IsKeyword(rwPASSWORD)) {
        head.push_back(Token);
        if (!GetNextToken() || !Is(tktQuotedString))
            RaiseAtToken(kNativeUpdatePassword);
        Password = Token.Text;
        head.push_back(Token);
        GetNextToken();
    }
    if (!IsKeyword(rwSET))
        RaiseAtToken(kNativeUpdateSet);
    GetNextToken();
    ParseSetItems();
    ParseRestated(std::move(head), Position());
}

// A BLOB parameter counts only when it is the whole value.
void TEasySQLUpdate::ParseSetItems() {
    // Each pass adds one entry to FieldNames, BlobParams and FieldValues; UpdateRow relies on
    // equal lengths.
    for (;;) {
        FieldNames.push_back(Token.Text);
        if (!GetNextToken() || !IsOperator("="))
            RaiseAtToken(kNativeUpdateEquals);
        GetNextToken();
        TToken next;
        // Has to look ahead before ParseValue moves on. In SET a = :p, b = 2 a comma follows :p,
        // so it stands alone; in SET a = :p + 1 it does not and is left to the expression.
        const bool alone = !FLex->LookNextToken(next) || next.TokenType == tktComma || IsReservedWord(next, rwWHERE);
        BlobParams.push_back(alone ? BlobParamNameOf(Token) : std::string());
        FieldValues.push_back(ParseValue());
        if (Is(tktNone) || IsKeyword(rwWHERE))
            return;
        if (!Is(tktComma))
            RaiseExpected(kNativeUpdateComma, ",");
        if (!GetNextToken())
            RaiseAtLine(kNativeUpdateAfterComma);
    }
}

void TEasySQLUpdate::ExecSQL(TDataSet* Query, bool IsRoot) {
    int32_t count = 0;
    TScopeExit report([&] { ReportRows(Query, count); });
    TEasyTable& rows = SelectRows(Query, IsRoot);
    std::vector<int32_t> fields;
    for (const std::string& name : FieldNames)
        fields.push_back(TTableAccess(rows).FieldNo(name, true));
    // Ties the values to the SELECT's result, so the b in SET a = b + 1 comes from the record
    // being changed.
    for (auto& value : FieldValues)
        value->AssignAO(InternalSelecter->GetResultAO());
    TSessionLock lock(rows.DBSession());
    TStatementSpan span(rows);
    std::vector<int32_t> ids;
    TETblDataValue id;
    for (rows.First(); !rows.Eof(); rows.Next()) {
        TDatasetAccess(rows).GetFieldValue(id, -1, false);
        int32_t recordId;
        std::memcpy(&recordId, id.pData(), sizeof recordId); // the value may sit unaligned in the record
        ids.push_back(recordId);
    }
    span.Run([&] {
        for (int32_t recordId : ids) {
            // A record an earlier change took out of the view (a sub-query's answer moved) stays.
            if (rows.GetTablePositionByID(recordId, false, false) < 0)
                continue;
            TBookmark bookmark(sizeof recordId);
            std::memcpy(bookmark.data(), &recordId, sizeof recordId);
            rows.GotoBookmark(bookmark);
            try {
                UpdateRow(Query, rows, fields);
            } catch (const ETblException& e) {
                // Other errors keep the count so far: with no record skipped, a failure on the
                // third reports 2.
                if (e.NativeError == kNativeUpdateAutoInc)
                    count = -1;
                throw;
            }
            ++count;
        }
    });
    span.Commit();
}

void TEasySQLUpdate::UpdateRow(TDataSet* Query, TEasyTable& Rows, const std::vector<int32_t>& Fields) {
    Rows.Edit();
    try {
        for (size_t i = 0; i < FieldValues.size(); ++i) {
            const bool blob = !BlobParams[i].empty();
            TETblDataValue value =
                blob ? BlobParamValue(Query, BlobParams[i]) : TETblDataValue(FieldValues[i]->GetDataValue(nullptr));
            WriteFieldValue(Rows, Fields[i], value, blob, kNativeUpdateAutoInc);
        }
        Rows.Post();
    } catch (...) {
        // Post is inside the try block too and may have left the edit state before throwing, so
        // Cancel is called only while the edit is still open. The exception goes on to ExecSQL,
        // which sets the count.
        if (Rows.State() == dsEdit)
            Rows.Cancel();
        throw;
    }
}

} // namespace zam
