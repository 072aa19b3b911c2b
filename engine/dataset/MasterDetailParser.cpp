/*
 * Tells a detail dataset when its master's values change, and turns those values into a filter
 * text and an index key. The link keeps the master's field objects and reports through
 * OnMasterChange or OnMasterDisable. MasterConditionText writes the terms as text; once
 * TMasterDetailParser has read such a text, Key and KeyFieldCount work from its list of
 * operations.
 */
#include "engine/dataset/MasterDetailParser.h"

#include "engine/table/files/TableFiles.h"
#include "platform/db/DataSet.h"

#include <algorithm>
#include <cstring>

namespace zam {

// ---- the link ----

void TEasyMasterDataLink::SetFieldNames(const std::string& Value) {
    if (Value == FFieldNames)
        return;
    FFieldNames = Value;
    LinkActiveChanged();
}

bool TEasyMasterDataLink::DetailActive() const {
    return FDataSet.Active() && !FDataSet.ComponentState().Contains(csDestroying);
}

void TEasyMasterDataLink::LinkActiveChanged() {
    // Emptied before the lookup, so that a link no longer active keeps no pointers to the master's
    // field objects.
    FFields.clear();
    if (Active()) {
        try {
            FFields = DataSet()->GetFieldList(FFieldNames);
        } catch (...) {
            FFields.clear();
            throw;
        }
    }
    // The field list is brought up to date even for a closed detail; only the notice to the owner
    // is held back.
    if (!DetailActive())
        return;
    if (Active() && !FFields.empty()) {
        if (OnMasterChange)
            OnMasterChange();
    } else if (OnMasterDisable) {
        OnMasterDisable();
    }
}

void TEasyMasterDataLink::LinkRecordChanged(TField* Field) {
    if (DataSource()->State() == dsSetKey || !FDataSet.Active() || FFields.empty() || !OnMasterChange)
        return;
    // A null Field stands for the whole record and passes this test; a change to a field outside
    // the link stops here.
    if (Field && std::find(FFields.begin(), FFields.end(), Field) == FFields.end())
        return;
    OnMasterChange();
}

void TEasyMasterDataLink::LinkCheckBrowseMode() {
    if (FDataSet.Active())
        FDataSet.CheckBrowseMode();
}

// ---- the condition ----

namespace {

bool TakesQuotedValue(TFieldType type) {
    return type == ftString || type == ftWideString || type == ftDate || type == ftTime || type == ftDateTime;
}

// Doubles inner quotes as the search parser expects them: O'Neil becomes 'O''Neil'.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

} // namespace

std::string MasterConditionText(const std::vector<TMasterTerm>& Terms) {
    std::string text;
    for (size_t i = 0; i < Terms.size(); ++i) {
        const TMasterTerm& term = Terms[i];
        const std::string value = TakesQuotedValue(term.KeyFieldType) ? Quoted(term.MasterText) : term.MasterText;
        const std::string name = "[" + term.KeyFieldName + "]";
        const std::string joint = i == 0 ? "(" : " and (";
        // An empty value appears in two forms, as nothing for unquoted types and as '' for quoted
        // ones, and both ask for NULL. The values 42 and empty text give "([id] = 42) and ([name]
        // IS NULL)".
        if (!term.MasterIsNull && !value.empty() && value != "''")
            text += joint + name + " = " + value + ")";
        else
            text += joint + name + (i == 0 ? " IS NULL )" : " IS NULL)");
    }
    return text;
}

TMasterDetailParser::TMasterDetailParser(TTableSearch& Search) : TSearchParser(Search) {
    // With this option the text reader keeps a trailing "*" as part of the value.
    FilterOptions = TFilterOptions{foNoPartialCompare};
}

int32_t TMasterDetailParser::KeyFieldCount() const {
    int32_t count = 0;
    // Operators joining the conditions are skipped: "([a] = 1) and ([b] = 2)" is three operations
    // but two key fields.
    for (int32_t i = 0; i < OperationCount(); ++i)
        count += Operation(i).BoolOp == boNone ? 1 : 0;
    return count;
}

std::vector<uint8_t> TMasterDetailParser::Key(const TRecordLayout& Layout) const {
    std::vector<uint8_t> key(size_t(Layout.recInfoBufferSize), 0);
    TRecordSlot slot(Layout, key);
    for (int32_t i = 0; i < OperationCount(); ++i) {
        const TSearchOperation& op = Operation(i);
        if (op.BoolOp != boNone || !op.ValueBuffer.Assigned())
            continue;
        std::vector<uint8_t> value(op.ValueBuffer.Record.begin(),
                                   op.ValueBuffer.Record.begin() + Layout.recInfoBufferSize);
        const TRecordSlot from(Layout, value);
        if (op.FieldNo < 0) {
            slot.SetRecordId(from.RecordId());
            continue;
        }
        const auto source = from.FieldData(op.FieldNo);
        std::copy(source.begin(), source.end(), slot.FieldData(op.FieldNo).begin());
        // Each field has one NULL bit: field 10 uses byte 1 and mask 4. Only that bit is copied,
        // because its neighbours may have been set by other conditions.
        const int32_t at = Layout.recNullOffset + op.FieldNo / 8;
        const uint8_t bit = uint8_t(1u << (op.FieldNo % 8));
        key[size_t(at)] = uint8_t((key[size_t(at)] & ~bit) | (value[size_t(at)] & bit));
    }
    return key;
}

} // namespace zam
