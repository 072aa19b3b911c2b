/*
 * Adds to the dataset the index changes, the table name listing and the answers a provider asks
 * for. The public index changes note whether the table was open, open it, run the internal step
 * and put the former state back. The provider hooks first refresh the definitions of an open
 * table, then choose among IndexDefs(), where an index generally counts if the dataset shows its
 * key fields. Parameters handed over by the provider become a range on the current index.
 */
#include "engine/dataset/EasyTable.h"
#include "engine/dataset/EasyDatasetInternals.h"

#include "engine/dataset/Session.h"
#include "engine/dataset/TableMaintenance.h"
#include "engine/storage/base/ETblConst.h"
#include "engine/table/manager/EasyDatabaseManager.h"

#include "platform/AsciiText.h"
#include "platform/ScopeExit.h"
#include "platform/db/Field.h"
#include "platform/db/Params.h"

#include <algorithm>

namespace zam {

void TEasyTable::GetSupportedFieldTypes(std::vector<TSQLTypeName>& typeList) {
    // Entry 0 of SQLTypeNames is left out: with a count of 19 the copy runs from entry 1 to entry
    // 19.
    typeList.assign(SQLTypeNames + 1, SQLTypeNames + 1 + SQLTypeNameCount);
}

bool TEasyTable::IsFieldTypeSupported(TFieldType fType) {
    return std::any_of(SQLTypeNames + 1, SQLTypeNames + 1 + SQLTypeNameCount,
                       [fType](const TSQLTypeName& e) { return e.fieldType == fType; });
}

void TEasyTable::CreateTable() {
    InternalCreateTable();
}

void TEasyTable::CreateTable(const std::string& NewTableName) {
    // InternalCreateTable takes no name, so TableName has to be set before it runs.
    SetTableName(ExtractTableName(NewTableName));
    InternalCreateTable();
}

void TEasyTable::AddIndex(const std::string& Name, const std::string& Fields, TIndexOptions Options,
                          const std::string& DescFields, const std::string& CaseInsFields) {
    const bool wasActive = Active();
    Open();
    {
        // This build reports its progress to the datasets on the table; later ones do not.
        TEasyDataManager& table = *DataManager();
        const bool wasSilent = table.SilentMode;
        table.SilentMode = false;
        // Puts the flag back even when the index build throws. The block ends before SetActive, so
        // this happens while the table is still open and its manager can be reached.
        TScopeExit restore([&] { table.SilentMode = wasSilent; });
        InternalAddIndex(Name, Fields, Options, DescFields, CaseInsFields);
    }
    SetActive(wasActive);
}

void TEasyTable::DeleteIndex(const std::string& Name) {
    const bool wasActive = Active();
    Open();
    InternalDeleteIndex(Name);
    SetActive(wasActive);
}

void TEasyTable::DeleteAllIndexes() {
    const bool wasActive = Active();
    Open();
    InternalDeleteAllIndexes();
    SetActive(wasActive);
}

void TEasyTable::InternalDeleteAllIndexes() {
    TSessionLock lock(DBSession());
    CloseStatementHandles(DataManager()->DBMHandle, TableName(), this);
    // This dataset is counted too, so 1 means nobody else; a count of 2 throws before any index is
    // touched.
    if (DataManager()->GetDatasetCount() > 1)
        throw Exception("Error in TEasyDataset.InternalDeleteAllIndexes - table \"" + TableName() +
                        "\" is busy: other datasets use it.");
    if (CurrentIndex() != 0)
        SetIndexName(""); // the current index goes with the others
    DataManager()->DeleteAllIndexes();
    CreateVisibleRecordsList();
    UpdateIndexDefs();
}

void TEasyTable::GetTableNameList(std::vector<std::string>& List) {
    List.clear();
    if (Active() && DataManager()) {
        DataManager()->DBMHandle->GetNonTempTablesList(List);
        return;
    }
    TSessionLock lock(DBSession());
    // The use flag brackets the call on the handle and is lowered on both ways out, the exception
    // being passed on.
    SetDatabaseUseFlag(3, true);
    try {
        Database()->Handle()->GetNonTempTablesList(List);
    } catch (...) {
        SetDatabaseUseFlag(3, false);
        throw;
    }
    SetDatabaseUseFlag(3, false);
}

void TEasyTable::ProviderSetCommandText(const std::string& CommandText) {
    if (!CommandText.empty())
        SetTableName(CommandText);
}

void TEasyTable::RefreshOpenIndexDefs() {
    if (Active())
        UpdateIndexDefs();
}

bool TEasyTable::ShowsFieldsOf(const TIndexDef& Index) {
    try {
        const std::vector<std::string> names = Index.FieldNames();
        // An index without field names passes, since all_of is true for an empty range.
        return std::all_of(names.begin(), names.end(), [this](const std::string& n) { return FindField(n); });
    } catch (const std::exception&) {
        return false;
    }
}

// The result points into IndexDefs() and is no copy, so use it before the definitions are
// refreshed again.
const TIndexDef* TEasyTable::FindIndexDefWithOption(TIndexOptions Option) {
    for (int32_t i = 0; i < IndexDefs().Count(); ++i) {
        const TIndexDef& ix = IndexDefs()[i];
        if ((ix.Options & Option) && !ix.Name.starts_with("@") && ShowsFieldsOf(ix))
            return &ix;
    }
    return nullptr;
}

std::unique_ptr<TIndexDef> TEasyTable::ProviderGetDefaultOrder() {
    RefreshOpenIndexDefs();
    const TIndexDef* found = nullptr;
    for (int32_t i = 0; i < IndexDefs().Count() && !found; ++i) {
        const TIndexDef& ix = IndexDefs()[i];
        // IndexFieldNames counts only while IndexName is empty. With both empty no index is
        // current, and the search goes on to the primary and unique ones.
        const bool current = IndexName().empty() ? !IndexFieldNames().empty() && SameFieldList(ix.Fields, IndexFieldNames())
                                                 : SameTextAscii(ix.Name, IndexName());
        if (current && ShowsFieldsOf(ix))
            found = &ix;
    }
    if (!found)
        found = FindIndexDefWithOption(ixPrimary);
    if (!found)
        found = FindIndexDefWithOption(ixUnique);
    if (!found)
        return nullptr;
    auto copy = std::make_unique<TIndexDef>();
    // Copies just the TIndexDefinition part; what TIndexDef adds keeps its initial values. The
    // caller owns the copy, which a later refresh does not touch.
    static_cast<TIndexDefinition&>(*copy) = *found;
    return copy;
}

std::string TEasyTable::ProviderGetKeyFields() {
    std::string keys = TEasyDataset::ProviderGetKeyFields();
    if (!keys.empty() || !Exists())
        return keys;
    RefreshOpenIndexDefs();
    for (int32_t i = 0; i < IndexDefs().Count(); ++i) {
        const TIndexDef& ix = IndexDefs()[i];
        // Without field objects FindField could confirm no name, so the first unique index is then
        // taken unchecked. Names starting with "@" are not excluded here.
        if (ix.Unique() && (FieldCount() == 0 || ShowsFieldsOf(ix)))
            return ix.Fields;
    }
    return {};
}

TIndexDefs TEasyTable::ProviderGetIndexDefs(TIndexOptions IndexTypes) {
    RefreshOpenIndexDefs();
    TIndexDefs selected;
    for (int32_t i = 0; i < IndexDefs().Count(); ++i) {
        const TIndexDef& ix = IndexDefs()[i];
        if (IndexTypes == 0 || (ix.Options & IndexTypes))
            selected.Add(ix.Name, ix.Fields, ix.Options, ix.DescFields, ix.CaseInsFields);
    }
    return selected;
}

void TEasyTable::ProviderSetParams(const TParams& Params) {
    if (Params.Count() > 0) {
        Open();
        // Runs once for each end of the range, so both ends get the same values: one parameter
        // holding "Rome" selects the records whose key field is "Rome".
        const auto assign = [&] {
            for (int32_t i = 0; i < Params.Count(); ++i) {
                const TParam& p = Params[i];
                // The position counts named parameters too: an unnamed one after a single named
                // one goes to key field 1, not 0.
                TField* field = p.Name.empty() ? GetIndexField(i) : FieldByName(p.Name);
                if (!field)
                    throw Exception("TEasyTable.ProviderSetParams - the current index has no key field " +
                                    std::to_string(i) + ".");
                field->SetValue(p.Value());
            }
        };
        SetRangeStart();
        assign();
        SetRangeEnd();
        assign();
        ApplyRange();
    } else if (Active()) {
        // A closed table is not opened just to cancel a range.
        CancelRange();
    }
    ProviderReset();
}

} // namespace zam
