#include "engine/sql/SQLInsert.h"

#include "engine/dataset/EasyTable.h"
#include "engine/sql/RelationalAlgebra.h"
#include "engine/sql/SQLDataChange.h"
#include "engine/sql/SQLSelect.h"
#include "engine/storage/base/ETblExcept.h"
#include "engine/sql/LexerScanner.h"
#include "engine/table/manager/EasyDataManager.h"
#include "platform/NumberText.h"
#include "platform/ScopeExit.h"
#include "platform/SysUtils.h"

#include <algorithm>

namespace zam {

TEasySQLInsert::TEasySQLInsert(TEasyLexer& Lexer) : TEasySQLCommand(Lexer) { Parse(); }

TEasySQLInsert::~TEasySQLInsert() = default;

void TEasySQLInsert::NextRequired(int EndNative) {
    if (!GetNextToken())
        RaiseAtLine(EndNative);
}

void TEasySQLInsert::Parse() {
    if (!GetCurrentToken())
        throw ETblException(kNativeInsertBlank);
    if (!GetNextToken() || !IsKeyword(rwINTO))
        RaiseAtToken(kNativeInsertInto);
    GetNextToken(kNameOrKeywordTokens, kNativeInsertTableName, true);
    if (IsKeyword(rwMEMORY)) {
        IntoMemory = true;
        GetNextToken(kNameOrKeywordTokens, kNativeInsertMemoryTable, true);
    }
    TableName = Token.Text;
    NextRequired(kNativeInsertAfterTable);
    if (IsKeyword(rwPASSWORD)) {
        if (!GetNextToken() || !Is(tktQuotedString))
            RaiseAtToken(kNativeInsertPassword);
        Password = Token.Text;
        NextRequired(kNativeInsertAfterPassword);
    }
    if (Is(tktLeftParenthesis)) {
        ParseFieldNames();
        NextRequired(kNativeInsertAfterFields);
    }
    if (IsKeyword(rwVALUES))
        ParseValues();
    else if (IsKeyword(rwSELECT))
        InternalSelecter = std::make_unique<TEasySQLSelect>(*FLex);
}

void TEasySQLInsert::ParseFieldNames() {
    do {
        GetNextToken(kNameOrKeywordTokens, kNativeInsertFieldName, true);
        FieldNames.push_back(Token.Text);
        GetNextToken(TokenTypeSet(tktComma, tktRightParenthesis), kNativeInsertFieldListNext, true);
    } while (!Is(tktRightParenthesis));
}

// A BLOB parameter counts only when it is the whole value.
void TEasySQLInsert::ParseValues() {
    if (!GetNextToken() || !Is(tktLeftParenthesis))
        RaiseAtToken(kNativeInsertValuesParen);
    do {
        NextRequired(kNativeInsertValuesEnd);
        TToken next;
        const bool alone = FLex->LookNextToken(next) &&
                           (next.TokenType == tktComma || next.TokenType == tktRightParenthesis);
        BlobParams.push_back(alone ? BlobParamNameOf(Token) : std::string());
        ValueTokens.push_back(Position());
        LoneValues.push_back(alone);
        FieldValues.push_back(ParseValue());
        if (!Is(tktComma) && !Is(tktRightParenthesis))
            RaiseAtToken(kNativeInsertFieldListNext);
    } while (!Is(tktRightParenthesis));
    GetNextToken();
}

std::vector<int32_t> TEasySQLInsert::TargetFields(TEasyTable& Target, size_t Count) const {
    const size_t columns = FieldNames.empty() ? size_t(StoredFieldCount(Target)) : FieldNames.size();
    if (Count != columns)
        throw ETblException(kNativeValueCount, nullptr, {int32_t(Count), int32_t(columns)});
    std::vector<int32_t> fields(Count);
    for (size_t i = 0; i < Count; ++i)
        fields[i] = FieldNames.empty() || FieldNames[i].empty()
                        ? int32_t(i)
                        : Target.DataManager()->InternalGetFieldNo(FieldNames[i], true);
    return fields;
}

void TEasySQLInsert::ExecSQL(TDataSet* Query, bool IsRoot) {
    std::unique_ptr<TEasyTable> owned;
    TEasyTable& target = InsertTargetTable(Query, TableName, Password, IntoMemory, owned);
    try {
        if (InternalSelecter)
            InsertSelected(Query, IsRoot, target);
        else
            InsertValues(Query, target);
    } catch (...) {
        // A record left unposted by a failed value is dropped; the handle stays usable.
        if (target.State() == dsInsert)
            target.Cancel();
        throw;
    }
}

void TEasySQLInsert::InsertValues(TDataSet* Query, TEasyTable& Target) {
    const std::vector<int32_t> fields =
        FieldValues.empty() ? std::vector<int32_t>() : TargetFields(Target, FieldValues.size());
    TEasyDataset& query = QueryDataset(Query);
    Target.DirectInsert();
    for (size_t i = 0; i < FieldValues.size(); ++i) {
        const bool blob = !BlobParams[i].empty();
        TETblDataValue value = blob                 ? BlobParamValue(Query, BlobParams[i])
                               : i < BoundValues.size() && BoundValues[i] ? *BoundValues[i]
                                                                        : TETblDataValue(FieldValues[i]->GetDataValue(&query));
        WriteFieldValue(Target, fields[i], value, blob, kNativeInsertAutoInc);
    }
    Target.DirectPost();
}

namespace {

// The constant a lone substituted parameter token parses to, as the expression parser
// reads it; none for a token it reads otherwise (TRUE, FALSE).
std::optional<TETblDataValue> ConstantOf(const TToken& Token) {
    TETblDataValue value;
    if (Token.TokenType == tktInt) {
        if (Token.Text.empty())
            SetNullValue(value, ftInteger);
        else
            SetIntegerValue(value, StrToInt(Token.Text));
    } else if (Token.TokenType == tktFloat) {
        TFormatSettings settings = DefaultFormatSettings();
        settings.DecimalSeparator = '.';
        SetFloatValue(value, StrToFloat(Token.Text, settings));
    } else if (Token.TokenType == tktQuotedString) {
        if (!Token.UnicodeText.empty())
            SetWideStringValue(value, Token.UnicodeText);
        else
            SetStringValue(value, Token.Text);
    } else if (IsReservedWord(Token, rwNULL)) {
        value.Retype(ftInteger); // NULL alone is a NULL integer
    } else {
        return std::nullopt;
    }
    return value;
}

} // namespace

namespace {

// A lone value token that a run can take without its expression: a constant (Value) or a
// BLOB parameter (Blob, its name). False for any other token, which its expression reads.
bool BindLoneToken(const TToken& Token, std::optional<TETblDataValue>& Value, std::string& Blob) {
    Blob = BlobParamNameOf(Token);
    if (!Blob.empty())
        return true;
    Value = ConstantOf(Token);
    return Value.has_value();
}

bool SameToken(const TToken& A, const TToken& B) {
    return A.TokenType == B.TokenType && A.ReservedWord == B.ReservedWord && A.Text == B.Text &&
           A.UnicodeText == B.UnicodeText && A.BlobParam == B.BlobParam;
}

} // namespace

bool TEasySQLInsert::Rebind(const std::vector<TToken>& RawTokens, const TParams& Params) {
    if (InternalSelecter)
        return false;
    const size_t count = FieldValues.size();
    std::vector<std::optional<TETblDataValue>> bound(count);
    std::vector<std::string> blobs(count);
    size_t substituted = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!LoneValues[i])
            continue;
        const TToken& raw = RawTokens[size_t(ValueTokens[i])];
        if (raw.TokenType != tktParam) {
            // Another text of the same shape may have given this value a constant of its own.
            BindLoneToken(raw, bound[i], blobs[i]);
            continue;
        }
        TToken token = raw;
        SubstituteParameter(token, Params);
        if (!BindLoneToken(token, bound[i], blobs[i]))
            return false;
        ++substituted;
    }
    // A parameter inside a larger value is read by the expression parsed for the old value.
    const auto params = std::count_if(RawTokens.begin(), RawTokens.end(),
                                      [](const TToken& Token) { return Token.TokenType == tktParam; });
    if (size_t(params) != substituted)
        return false;
    BoundValues = std::move(bound);
    BlobParams = std::move(blobs);
    return true;
}

bool TEasySQLInsert::RebindText(const std::vector<TToken>& Parsed, const std::vector<TToken>& Tokens) {
    if (InternalSelecter || Tokens.size() != Parsed.size())
        return false;
    std::vector<bool> valueAt(Tokens.size());
    for (size_t i = 0; i < FieldValues.size(); ++i) {
        if (!LoneValues[i])
            return false;
        valueAt[size_t(ValueTokens[i])] = true;
    }
    const size_t count = FieldValues.size();
    std::vector<std::optional<TETblDataValue>> bound(count);
    std::vector<std::string> blobs(count);
    for (size_t k = 0, i = 0; k < Tokens.size(); ++k) {
        if (!valueAt[k]) {
            if (!SameToken(Parsed[k], Tokens[k]))
                return false;
            continue;
        }
        // A value the expression reads must be the one it was parsed from.
        if (!BindLoneToken(Tokens[k], bound[i], blobs[i]) && !SameToken(Parsed[k], Tokens[k]))
            return false;
        ++i;
    }
    BoundValues = std::move(bound);
    BlobParams = std::move(blobs);
    return true;
}

namespace {

// The values row after row in one block: one allocation for the lot, not one per row.
struct TSelectedRows {
    size_t Columns = 0;
    std::vector<TETblDataValue> Values;
    size_t RowCount() const { return Columns == 0 ? 0 : Values.size() / Columns; }
};

// The rows the query's result shows, column by column, copied before anything is written.
TSelectedRows ReadSelectedRows(TEasyAO& Root) {
    TEasyTable& source = *Root.ResultDataset();
    // A materialised result shows its projection already; reopening it would close the last
    // handle on its temporary table, whose manager takes the sort index with it.
    if (!source.Projection())
        source.SetProjection();
    if (Root.IsAOTable()) {
        source.SetSQLFilter(Root.FilterExpr());
        source.SetSQLTopRowCount(Root.FirstRowNo(), Root.TopRowCount());
    }
    if (source.VisibleRecordsFreezed())
        source.UnfreezeVisibleRecords(true);
    else
        source.CreateVisibleRecordsList();
    TSelectedRows selected;
    selected.Columns = source.Projection() ? source.ProjectionFieldList().size() : size_t(StoredFieldCount(source));
    selected.Values.reserve(size_t(std::max(source.RecordCount(), 0)) * selected.Columns);
    // The rows' BLOB values are read in a row, before anything is written.
    TEasyDataManager* manager = source.DataManager();
    if (manager)
        manager->BeginBLOBReadAhead();
    TScopeExit endReadAhead([&] {
        if (manager)
            manager->EndBLOBReadAhead();
    });
    for (source.First(); !source.Eof(); source.Next())
        for (size_t c = 0; c < selected.Columns; ++c)
            source.GetFieldValueWithProjection(selected.Values.emplace_back(), int32_t(c), true);
    return selected;
}

} // namespace

void TEasySQLInsert::InsertSelected(TDataSet* Query, bool IsRoot, TEasyTable& Target) {
    InternalSelecter->ExecSQL(Query, IsRoot);
    TEasyAO& root = *InternalSelecter->GetResultAO();
    TSelectedRows selected = ReadSelectedRows(root);
    const std::vector<int32_t> fields = TargetFields(Target, selected.Columns);
    for (size_t r = 0; r < selected.RowCount(); ++r) {
        TETblDataValue* row = &selected.Values[r * selected.Columns];
        Target.DirectInsert();
        for (size_t c = 0; c < selected.Columns; ++c)
            WriteFieldValue(Target, fields[c], row[c], false, kNativeInsertSelectAutoInc);
        Target.DirectPost();
    }
}

} // namespace zam
