#include "engine/sql/SQLInsert.h"

#include "engine/dataset/DatasetAccess.h"
#include "engine/dataset/TableAccess.h"

#include "engine/dataset/EasyTable.h"
#include "engine/sql/LexerScanner.h"
#include "engine/sql/RelationalAlgebra.h"
#include "engine/sql/SQLDataChange.h"
#include "engine/sql/SQLSelect.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/AsciiText.h"
#include "platform/NumberText.h"
#include "platform/SysUtils.h"
#include "platform/db/Params.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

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

namespace {

// Whether the look-up of Name in the table would still give FieldNo: the record-id field by
// its name, any other field by its own (a table's field names differ from each other).
bool StillNamed(const TTableAccess& Table, int32_t FieldNo, std::string_view Name) {
    const bool sequence = SameTextAscii(Table.SequenceName(), Name);
    if (FieldNo == -1 || sequence)
        return FieldNo == -1 && sequence;
    if (FieldNo < 0 || FieldNo >= Table.FieldCount())
        return false;
    // Mostly written as stored: compared as bytes before letter by letter.
    const std::string_view stored = Table.FieldName(FieldNo);
    return stored == Name || SameTextAscii(stored, Name);
}

} // namespace

// The field numbers found by name are kept for the next run into the same table. While the
// target stays open since they were checked, the table cannot have been altered; else they
// are checked against the table's names as it is then.
const std::vector<int32_t>& TEasySQLInsert::TargetFields(TEasyTable& Target, size_t Count) {
    const size_t columns = FieldNames.empty() ? size_t(StoredFieldCount(Target)) : FieldNames.size();
    if (Count != columns)
        throw ETblException(kNativeValueCount, nullptr, {int32_t(Count), int32_t(columns)});
    const TTableAccess table(Target);
    const std::shared_ptr<const void>& mark = TDatasetAccess(Target).OpenMark();
    if (mark && mark.get() == FFieldsMark && FFieldsOf == table.Identity() && FFields.size() == Count)
        return FFields;
    const auto named = [&](size_t i) { return !FieldNames.empty() && !FieldNames[i].empty(); };
    bool held = FFieldsOf == table.Identity() && FFields.size() == Count;
    for (size_t i = 0; held && i < Count; ++i)
        held = named(i) ? StillNamed(table, FFields[i], FieldNames[i]) : FFields[i] == int32_t(i);
    if (!held) {
        FFieldsOf = nullptr;
        FFieldsMark = nullptr;
        FFields.resize(Count);
        for (size_t i = 0; i < Count; ++i)
            FFields[i] = named(i) ? table.FieldNo(FieldNames[i], true) : int32_t(i);
        FFieldsOf = table.Identity();
    }
    FFieldsSeen = mark;
    FFieldsMark = mark.get();
    return FFields;
}

void TEasySQLInsert::ExecSQL(TDataSet* Query, bool IsRoot) {
    std::unique_ptr<TEasyTable> owned;
    TEasyTable& target = InsertTargetTable(Query, TableName, Password, IntoMemory, owned);
    try {
        TStatementSpan span(target);
        span.Run([&] {
            if (InternalSelecter)
                InsertSelected(Query, IsRoot, target);
            else
                InsertValues(Query, target);
        });
        span.Commit();
    } catch (...) {
        // A record left unposted by a failed value is dropped; the handle stays usable.
        if (target.State() == dsInsert)
            target.Cancel();
        throw;
    }
}

void TEasySQLInsert::InsertValues(TDataSet* Query, TEasyTable& Target) {
    static const std::vector<int32_t> none;
    const std::vector<int32_t>& fields = FieldValues.empty() ? none : TargetFields(Target, FieldValues.size());
    // Looked up only for a value its expression reads: bound constants need no query.
    TEasyDataset* query = nullptr;
    const auto evaluated = [&](size_t i) {
        if (!query)
            query = &QueryDataset(Query);
        return TETblDataValue(FieldValues[i]->GetDataValue(query));
    };
    TDatasetAccess target(Target);
    target.DirectInsert();
    for (size_t i = 0; i < FieldValues.size(); ++i) {
        const bool blob = !BlobParams[i].empty();
        // A bound constant (or BLOB parameter's bytes) is written where it is bound, not
        // copied: every run binds its values anew.
        if (i < BoundValues.size() && BoundValues[i]) {
            WriteFieldValue(Target, fields[i], *BoundValues[i], blob, kNativeInsertAutoInc);
            continue;
        }
        TETblDataValue value = blob ? BlobParamValue(Query, BlobParams[i]) : evaluated(i);
        WriteFieldValue(Target, fields[i], value, blob, kNativeInsertAutoInc);
    }
    target.DirectPost();
}

namespace {

// The constant a lone substituted parameter token parses to, as the expression parser
// reads it; none for a token it reads otherwise (TRUE, FALSE).
std::optional<TETblDataValue> ConstantOf(const TTokenView& Token) {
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

// A lone value token that a run can take without its expression: a constant (Value) or a
// BLOB parameter (Blob, its name). False for any other token, which its expression reads.
bool BindLoneToken(const TTokenView& Token, std::optional<TETblDataValue>& Value, std::string& Blob) {
    Blob = BlobParamNameOf(Token);
    if (!Blob.empty())
        return true;
    Value = ConstantOf(Token);
    return Value.has_value();
}

} // namespace

// Value I of the next run as Size bytes of Type that the command keeps from run to run,
// the last of them zero.
uint8_t* TEasySQLInsert::HeldValue(size_t I, TFieldType Type, size_t Size) {
    if (FHeldBytes.size() <= I)
        FHeldBytes.resize(FieldValues.size());
    std::vector<uint8_t>& bytes = FHeldBytes[I];
    // Every caller writes all of it but a text's closing zero.
    bytes.resize(Size);
    if (Size > 0)
        bytes.back() = 0;
    std::optional<TETblDataValue>& value = FNextValues[I];
    if (!value)
        value.emplace();
    value->Link(Type, bytes.data(), int32_t(Size), false);
    return bytes.data();
}

// A small decimal number and a text are written into bytes the command keeps; any other
// lone token is taken as BindLoneToken takes it.
bool TEasySQLInsert::BindConstant(size_t I, const TTokenView& Token) {
    std::optional<TETblDataValue>& Value = FNextValues[I];
    std::string& Blob = FNextBlobs[I];
    if (!Token.BlobParam && Token.TokenType == tktQuotedString && Token.UnicodeText.empty()) {
        Blob.clear();
        if (Token.Text.empty())
            Value.emplace().SetNull(ftString);
        else
            std::memcpy(HeldValue(I, ftString, Token.Text.size() + 1), Token.Text.data(), Token.Text.size());
        return true;
    }
    // Up to nine digits always fit, as StrToInt would read them.
    constexpr size_t kSafeDigits = 9;
    if (Token.TokenType == tktInt && !Token.Text.empty() && Token.Text.size() <= kSafeDigits &&
        std::all_of(Token.Text.begin(), Token.Text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        Blob.clear();
        int32_t number = 0;
        for (char c : Token.Text)
            number = number * 10 + (c - '0');
        std::memcpy(HeldValue(I, ftInteger, sizeof number), &number, sizeof number);
        return true;
    }
    return BindLoneToken(Token, Value, Blob);
}

// The bound parameter of value I, at the position it was found last while the list has not
// changed since; its name is compared too, being settable in place.
const TParam& TEasySQLInsert::ParamOf(size_t I, std::string_view Name, const TParams& Params) {
    if (FParamsOf != &Params || FParamsVersion != Params.ListVersion() || FParamAt.size() != FieldValues.size()) {
        FParamAt.assign(FieldValues.size(), -1);
        FParamsOf = &Params;
        FParamsVersion = Params.ListVersion();
    }
    int32_t& at = FParamAt[I];
    if (at >= 0 && at < Params.Count()) {
        const TParam& param = Params[at];
        if (param.Bound && SameTextAscii(param.Name, Name))
            return param;
    }
    at = Params.IndexOfParam(Name);
    return BoundParam(Params, Name); // raises what a missing or unset parameter raises
}

// The common kinds of parameter value are taken as the value their substituted token would
// parse to, without making the token; any other kind goes through its token.
bool TEasySQLInsert::BindParam(size_t I, const TToken& Raw, const TParams& Params) {
    const TParam& param = ParamOf(I, Raw.Text, Params);
    std::optional<TETblDataValue>& Value = FNextValues[I];
    std::string& Blob = FNextBlobs[I];
    Blob.clear();
    if (param.IsNull()) {
        Value.emplace().Retype(ftInteger); // the NULL keyword's value
        return true;
    }
    switch (param.DataType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
        if (const int64_t number = param.AsLargeInt(); number >= INT32_MIN && number <= INT32_MAX) {
            const auto small = int32_t(number);
            std::memcpy(HeldValue(I, ftInteger, sizeof small), &small, sizeof small);
            return true;
        }
        break;
    case ftString:
    case ftFixedChar:
        if (const std::string_view text = param.StringView(FSpareText); text.empty())
            Value.emplace().SetNull(ftString);
        else
            std::memcpy(HeldValue(I, ftString, text.size() + 1), text.data(), text.size());
        return true;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
        // Its bytes are taken now, as the run would read them from the parameter.
        Blob = param.Name;
        if (const std::string_view bytes = param.StringView(FSpareText); bytes.empty())
            Value.emplace().SetNull(ftBlob);
        else
            std::memcpy(HeldValue(I, ftBlob, bytes.size()), bytes.data(), bytes.size());
        return true;
    default:
        break;
    }
    FParamToken = Raw;
    SubstituteParameter(FParamToken, Params);
    Value.reset();
    return BindLoneToken(FParamToken, Value, Blob);
}

size_t ParamTokenCount(const std::vector<TToken>& Tokens) {
    return size_t(
        std::count_if(Tokens.begin(), Tokens.end(), [](const TToken& Token) { return Token.TokenType == tktParam; }));
}

bool TEasySQLInsert::Rebind(const std::vector<TToken>& RawTokens, const TParams& Params) {
    return RebindParams(RawTokens, ParamTokenCount(RawTokens), Params);
}

bool TEasySQLInsert::RebindParams(const std::vector<TToken>& RawTokens, size_t ParamTokens, const TParams& Params) {
    if (InternalSelecter)
        return false;
    const size_t count = FieldValues.size();
    FNextValues.resize(count);
    FNextBlobs.resize(count);
    size_t substituted = 0;
    for (size_t i = 0; i < count; ++i) {
        const TToken* raw = LoneValues[i] ? &RawTokens[size_t(ValueTokens[i])] : nullptr;
        if (raw && raw->TokenType == tktParam) {
            // Bound in the room of the last run's value.
            if (!BindParam(i, *raw, Params))
                return false;
            ++substituted;
            continue;
        }
        FNextValues[i].reset();
        FNextBlobs[i].clear();
        // Another text of the same shape may have given this value a constant of its own.
        if (raw)
            BindLoneToken(*raw, FNextValues[i], FNextBlobs[i]);
    }
    // A parameter inside a larger value is read by the expression parsed for the old value.
    if (ParamTokens != substituted)
        return false;
    BoundValues.swap(FNextValues);
    BlobParams.swap(FNextBlobs);
    return true;
}

// The text is lexed against the parsed tokens, each constant taken as it is met; nothing of
// the text is kept but the values.
bool TEasySQLInsert::RebindText(const std::vector<TToken>& Parsed, std::string_view Script, const TParams& Params) {
    if (InternalSelecter)
        return false;
    const size_t count = FieldValues.size();
    if (FValueAt.size() != Parsed.size()) {
        if (std::find(LoneValues.begin(), LoneValues.end(), false) != LoneValues.end())
            return false;
        FValueAt.assign(Parsed.size(), false);
        FValueOf.assign(Parsed.size(), 0);
        for (size_t i = 0; i < count; ++i) {
            FValueAt[size_t(ValueTokens[i])] = true;
            FValueOf[size_t(ValueTokens[i])] = i;
        }
    }
    FNextValues.resize(count);
    FNextBlobs.resize(count);
    const auto onValue = [&](size_t k, const TTokenView& Token) {
        const size_t i = FValueOf[k];
        FNextValues[i].reset();
        // A value the expression reads must be the one it was parsed from.
        return BindConstant(i, Token) || SameToken(Parsed[k], Token);
    };
    // A text that differs from the last one matched only in its values is not lexed again.
    bool matched = false;
    try {
        matched = FTextValues.Match(Script, onValue);
    } catch (...) {
        // a value the constant cannot be made of: the full match decides
    }
    if (!matched) {
        FValuePlaces.clear();
        const auto placeValue = [&](size_t k, const TTokenView& Token) {
            FValuePlaces.push_back({k, Token.Begin, Token.End});
            return onValue(k, Token);
        };
        if (!MatchCommandTokens(Script, &Params, Parsed, FValueAt, placeValue)) {
            FTextValues.Clear();
            return false;
        }
        FTextValues.Assign(Script, FValuePlaces);
    }
    BoundValues.swap(FNextValues);
    BlobParams.swap(FNextBlobs);
    return true;
}

bool TEasySQLInsert::WritesBoundValuesOnly() const {
    return !InternalSelecter && BoundValues.size() == FieldValues.size() &&
           std::all_of(BoundValues.begin(), BoundValues.end(), [](const auto& Value) { return Value.has_value(); });
}

namespace {

// The source shows exactly the rows and columns the query's result selects.
TEasyTable& ShowSelectedRows(TEasyAO& Root) {
    TEasyTable& source = *Root.ResultDataset();
    // A materialised result shows its projection already; reopening it would close the last
    // handle on its temporary table, whose manager takes the sort index with it.
    if (!source.Projection())
        source.SetProjection();
    if (Root.IsAOTable()) {
        TDatasetAccess access(source);
        access.SetSQLFilter(Root.FilterExpr());
        access.SetSQLTopRowCount(Root.FirstRowNo(), Root.TopRowCount());
    }
    if (source.VisibleRecordsFreezed())
        source.UnfreezeVisibleRecords(true);
    else
        source.CreateVisibleRecordsList();
    return source;
}

// A table shown whole shows its record id after the stored fields: that is a column of the
// source where the target has a place for it, else the stored fields are the columns.
size_t SelectedColumns(TEasyTable& Source, size_t TargetColumns) {
    if (Source.Projection())
        return Source.ProjectionFieldList().size();
    const size_t stored = size_t(StoredFieldCount(Source));
    const bool idShown = TTableAccess(Source).RecordIdShown();
    return idShown && TargetColumns == stored + 1 ? stored + 1 : stored;
}

// The source's BLOB values are read ahead while the rows are read.
class TReadAheadScope {
public:
    explicit TReadAheadScope(const TTableAccess& Table) : FTable(Table) {
        if (FTable.Open())
            FTable.BeginBLOBReadAhead();
    }
    ~TReadAheadScope() {
        if (FTable.Open())
            FTable.EndBLOBReadAhead();
    }
    TReadAheadScope(const TReadAheadScope&) = delete;
    TReadAheadScope& operator=(const TReadAheadScope&) = delete;

private:
    TTableAccess FTable;
};

// The values row after row in one block.
struct TSelectedRows {
    size_t Columns = 0;
    std::vector<TETblDataValue> Values;
    size_t RowCount() const { return Columns == 0 ? 0 : Values.size() / Columns; }
};

// Reads every row of the source, column by column, copied.
TSelectedRows ReadSelectedRows(TEasyTable& Source, size_t Columns) {
    TSelectedRows rows;
    rows.Columns = Columns;
    rows.Values.reserve(size_t(std::max(Source.RecordCount(), 0)) * Columns);
    TDatasetAccess source(Source);
    for (Source.First(); !Source.Eof(); Source.Next())
        for (size_t c = 0; c < Columns; ++c)
            source.GetFieldValueWithProjection(rows.Values.emplace_back(), int32_t(c), true);
    return rows;
}

} // namespace

void TEasySQLInsert::InsertSelected(TDataSet* Query, bool IsRoot, TEasyTable& Target) {
    InternalSelecter->ExecSQL(Query, IsRoot);
    TEasyTable& source = ShowSelectedRows(*InternalSelecter->GetResultAO());
    const size_t columns =
        SelectedColumns(source, FieldNames.empty() ? size_t(StoredFieldCount(Target)) : FieldNames.size());
    const std::vector<int32_t>& fields = TargetFields(Target, columns);
    const TTableAccess sourceTable(source);
    TReadAheadScope readAhead(sourceTable);
    TDatasetAccess target(Target), from(source);
    if (sourceTable.SameTable(TTableAccess(Target))) {
        // A table filled from itself: every row is read before the first is written.
        TSelectedRows rows = ReadSelectedRows(source, columns);
        for (size_t r = 0; r < rows.RowCount(); ++r) {
            TETblDataValue* row = &rows.Values[r * columns];
            target.DirectInsert();
            for (size_t c = 0; c < columns; ++c)
                WriteFieldValue(Target, fields[c], row[c], false, kNativeInsertSelectAutoInc);
            target.DirectPost();
        }
        return;
    }
    // From another table each row goes straight over: a field that stores the same type in
    // the same size as its image, any other as the value viewed in the source's record (a
    // BLOB read), converted where the field types differ. Where every column goes over as
    // its image, the rows are read where they are stored, without a cursor walk.
    if (target.PostRowsAsImages(source, fields))
        return;
    TETblDataValue value;
    for (source.First(); !source.Eof(); source.Next()) {
        target.DirectInsert();
        for (size_t c = 0; c < columns; ++c) {
            if (target.CopyFieldImage(source, int32_t(c), fields[c], true))
                continue;
            from.GetFieldValueWithProjection(value, int32_t(c), false);
            WriteFieldValue(Target, fields[c], value, false, kNativeInsertSelectAutoInc);
        }
        target.DirectPost();
    }
}

} // namespace zam
