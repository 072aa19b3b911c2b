// The projection: a dataset that shows a chosen list of its table's fields, in the
// list's order and under alias names (the SQL engine's result tables). Field objects
// map to table fields through the projection map.
#include "engine/dataset/DatasetAccess.h"
#include "engine/dataset/EasyDatasetInternals.h"

#include "engine/dataset/Session.h"
#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/base/NativeErrors.h"
#include "platform/AsciiText.h"
#include "platform/ScopeExit.h"

namespace zam {

// Gives the zero-based table field of a field object. With the map {2, -1, 0} over a table of 5
// fields, field number 1 gives 2, number 2 gives 5, which stands for the record id, and number 3
// gives 0. Numbers outside the map pass through, so a field without a number gives -1.
int32_t TEasyDataset::TableFieldOf(const TField& Field) const {
    const int32_t n = Field.FieldNo() - 1;
    if (!FProjection || n < 0 || n >= int32_t(FProjectionMap.size()))
        return n;
    const int32_t mapped = FProjectionMap[size_t(n)];
    return mapped < 0 ? FieldCountOfTable() : mapped;
}

TField* TEasyDataset::ShownFieldOf(int32_t TableFieldNo) const {
    if (!FProjection)
        return TableFieldNo < 0 ? nullptr : Fields().FieldByNumber(TableFieldNo + 1);
    // The way back from TableFieldOf, except that the record id is asked for as -1 here. A table
    // field listed twice gives its first place in the list.
    for (size_t k = 0; k < FProjectionMap.size(); ++k)
        if (FProjectionMap[k] == TableFieldNo)
            return Fields().FieldByNumber(int32_t(k) + 1);
    return nullptr;
}

void TEasyDataset::AddProjectedFieldDefs() {
    const TEasyDataManager& t = Table();
    const std::string sequence = t.tableHeader.sequenceName.str();
    // Built aside and moved into place at the end, so an unknown field name leaves the old map
    // untouched.
    std::vector<int32_t> map;
    for (size_t i = 0; i < FProjectionFieldList.size(); ++i) {
        const std::string& name = FProjectionFieldList[i];
        const std::string alias = i < FProjectionAliasList.size() ? FProjectionAliasList[i] : std::string();
        // Tested before the table's own fields, so the sequence name always means the record id.
        if (SameTextAscii(name, sequence)) {
            FieldDefs().Add(alias.empty() ? sequence : alias, ftAutoInc, 0, false);
            map.push_back(-1);
            continue;
        }
        int32_t fieldNo = -1;
        for (size_t f = 0; f < t.fieldHeaderList.size() && fieldNo < 0; ++f)
            if (SameTextAscii(t.fieldHeaderList[f].name.str(), name))
                fieldNo = int32_t(f);
        if (fieldNo < 0)
            throw ETblException(kNativeFieldNotFound, nullptr, {FTableName, name});
        const FieldHeaderType& h = t.fieldHeaderList[size_t(fieldNo)];
        const std::string first = alias.empty() ? name : alias;
        std::string unique = first;
        // A field listed three times as ID becomes ID, ID_1 and ID_2.
        for (int k = 1; FieldDefs().Contains(unique); ++k)
            unique = first + "_" + std::to_string(k);
        FieldDefs().Add(unique, h.fieldType, DefinedSize(h), h.required);
        map.push_back(fieldNo);
    }
    FProjectionMap = std::move(map);
}

void TEasyDataset::SetProjection(const std::vector<std::string>& FieldList, const std::vector<std::string>& AliasList,
                                 bool OnlyStoreLists) {
    TSessionLock lock(DBSession());
    FProjectionFieldList = FieldList;
    FProjectionAliasList = AliasList;
    // The lists wait for the overload without arguments, which applies them later.
    if (OnlyStoreLists)
        return;
    FSettingProjection = true;
    TScopeExit reset([&] { FSettingProjection = false; });
    Close();
    // Set between closing and opening, so that the old cursor is closed under the mapping it was
    // opened with.
    FProjection = true;
    try {
        Open();
    } catch (...) {
        // After a failed open the dataset stays closed and unprojected, while the stored lists
        // remain.
        FProjection = false;
        FProjectionMap.clear();
        throw;
    }
}

void TEasyDataset::SetProjection() {
    // Passes copies, because the other overload assigns its arguments to these same two members.
    if (!FProjectionFieldList.empty())
        SetProjection(std::vector<std::string>(FProjectionFieldList), std::vector<std::string>(FProjectionAliasList),
                      false);
}

void TDatasetAccess::GetFieldValueWithProjection(TETblDataValue& value, int32_t FieldNo, bool bCopy) {
    // Turns a place in the projection into a table field, with -1 for the record id. A number
    // outside the map is passed on as it is.
    if (ds_.FProjection && FieldNo >= 0 && FieldNo < int32_t(ds_.FProjectionMap.size()))
        FieldNo = ds_.FProjectionMap[size_t(FieldNo)];
    GetFieldValue(value, FieldNo, bCopy);
}

} // namespace zam
