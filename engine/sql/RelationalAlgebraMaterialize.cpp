// Materialisation: an operator walks its own cursor once and writes its visible columns,
// row by row through the direct-insert path, into its result table; afterwards every
// visible link reads from that table and the children are freed.
//
// The row window (TOP n / TOP n, first) is applied exactly once. Without sort and DISTINCT
// it is applied while writing (reading stops as soon as the window is full) and is then
// used up. With sort fields or DISTINCT the whole input is written and the window goes to
// the result dataset's view, which applies it after DISTINCT in the sort order; whoever
// shows the result sees it there.
#include "engine/sql/RelationalAlgebra.h"

#include "engine/sql/Expression.h"
#include "engine/storage/base/ETblExcept.h"

namespace zam {

void TEasyAO::Materialize() {
    if (FIsMaterialized)
        return;
    std::vector<std::string> fieldList, aliasList;
    DefineResultFields(fieldList, aliasList);
    CreateResultTable();
    if (WriteRows())
        FFirstRowNo = FTopRowCount = -1; // the rows written are the window
    else
        HandWindowToResult();
    FResultDataset->SetProjection(fieldList, aliasList, false);
    RelinkToResult();
    FIsMaterialized = true;
    FreeChild(FLeftAO);
    FreeChild(FRightAO);
}

void TEasyAO::DefineResultFields(std::vector<std::string>& FieldList, std::vector<std::string>& AliasList) {
    TEasyTable& ds = *FResultDataset;
    ds.FieldDefs().Clear();
    ds.IndexDefs().Clear();
    for (const TETblFieldLink& link : FFieldLinks) {
        if (link.IsHidden)
            continue;
        // A result table numbers its own records: an auto-increment column arrives as plain integers.
        if (link.FieldType == ftAutoInc)
            ds.FieldDefs().Add(link.FieldName, ftInteger, 0, false);
        else
            ds.FieldDefs().Add(link.FieldName, link.FieldType, link.FieldSize, false);
    }
    if (FResultFieldsOrder.ItemCount == 0) {
        for (const TETblFieldLink& link : FFieldLinks)
            if (!link.IsHidden) {
                FieldList.push_back(link.FieldName);
                AliasList.emplace_back();
            }
        return;
    }
    for (int32_t p = 0; p < FResultFieldsOrder.ItemCount; ++p) {
        const int32_t j = FResultFieldsOrder.Items[size_t(p)];
        const TETblFieldLink& link = FFieldLinks[size_t(j)];
        if (link.IsHidden)
            throw ETblException(kNativeHiddenInOrder, nullptr, {link.FieldName, link.DisplayName, j});
        if (!link.DisplayName.empty()) {
            FieldList.push_back(link.FieldName);
            AliasList.push_back(link.DisplayName);
        }
    }
}

void TEasyAO::CreateResultTable() {
    TEasyTable& ds = *FResultDataset;
    if (!FResultTableName.empty()) {
        ds.SetInMemory(FResultInMemory);
        ds.SetTemporary(false);
        ds.SetTableName(FResultTableName);
        ds.SetDatabaseFileName(FResultDatabaseFileName);
        ds.CreateTable();
    } else {
        ds.CreateTemporaryTable(1000);
    }
    ds.Open();
}

bool TEasyAO::WriteRows() {
    const bool windowWhileWriting = FIndexFieldNames.empty() && FDistinctFields.empty();
    int32_t written = 0;
    int32_t passed = 0; // rows that passed the filter, 1-based
    for (First(); !GetEof(); Next()) {
        if (windowWhileWriting && FTopRowCount > -1 && written >= FTopRowCount)
            break;
        if (FFilterExpr && !PassesFilter())
            continue;
        ++passed;
        if (windowWhileWriting && FFirstRowNo > -1 && passed < FFirstRowNo)
            continue;
        WriteRow();
        ++written;
    }
    return windowWhileWriting;
}

bool TEasyAO::PassesFilter() {
    const TETblDataValue value = FFilterExpr->GetDataValue(nullptr);
    if (value.DataType() != ftBoolean)
        throw ETblException(kNativeOperatorFilterNotBoolean, nullptr, {int(value.DataType())});
    return !value.IsNull() && GetBooleanValue(value);
}

void TEasyAO::WriteRow() {
    TEasyTable& ds = *FResultDataset;
    ds.DirectInsert();
    // The direct-insert buffer starts without a record id; rows keep their order in the
    // record-id index only when each gets the next one.
    TETblDataValue value;
    SetIntegerValue(value, int32_t(ds.LastAutoIncValue() + 1));
    ds.SetFieldValue(value, -1);
    int32_t target = 0;
    for (int32_t i = 0; i < FFieldCount; ++i) {
        if (FFieldLinks[size_t(i)].IsHidden)
            continue;
        GetFieldValue(value, i, false, true);
        ds.SetFieldValue(value, target++);
        value.Clear();
    }
    ds.DirectPost();
}

void TEasyAO::HandWindowToResult() {
    FResultDataset->SetSQLTopRowCount(FFirstRowNo, FTopRowCount);
}

void TEasyAO::RelinkToResult() {
    for (int32_t p = 0; p < FResultFieldsOrder.ItemCount; ++p) {
        const int32_t j = FResultFieldsOrder.Items[size_t(p)];
        const TETblFieldLink& link = FFieldLinks[size_t(j)];
        if (link.IsHidden)
            throw ETblException(kNativeHiddenOnRelink, nullptr, {link.FieldName, link.DisplayName, j});
    }
    // Values are read by table field number, which the projection leaves as it is; a
    // hidden link has no supplier any more once the children are gone.
    int32_t tableField = 0;
    for (TETblFieldLink& link : FFieldLinks) {
        delete link.Expr;
        link.Expr = nullptr;
        link.IsExpression = false;
        link.IsAggregate = false;
        link.AO = nullptr;
        link.Dataset = link.IsHidden ? nullptr : FResultDataset.get();
        link.FieldNo = link.IsHidden ? -1 : tableField++;
    }
}

} // namespace zam
