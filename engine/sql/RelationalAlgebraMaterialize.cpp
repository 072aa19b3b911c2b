// Materialisation: an operator walks its own cursor once and writes its visible columns,
// row by row through the result writer, into its result table; afterwards every
// visible link reads from that table and the children are freed.
//
// The row window (TOP n / TOP n, first) is applied exactly once. Without sort and DISTINCT
// it is applied while writing (reading stops as soon as the window is full) and is then
// used up. With sort fields or DISTINCT the whole input is written and the window goes to
// the result dataset's view, which applies it after DISTINCT in the sort order; whoever
// shows the result sees it there. A named result table (SELECT ... INTO) keeps what a
// view would show: with sort fields or DISTINCT the rows go through a temporary staging
// table whose view applies DISTINCT, sort and window, and only its shown rows are stored.
#include "engine/dataset/DatasetAccess.h"
#include "engine/sql/RelationalAlgebra.h"

#include "engine/dataset/TableAccess.h"
#include "engine/dataset/values/DataConversion.h"
#include "engine/sql/Expression.h"
#include "engine/sql/ResultTableWriter.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/AsciiText.h"
#include "platform/ScopeExit.h"

#include <algorithm>

namespace zam {

void TEasyAO::Materialize() {
    if (FIsMaterialized)
        return;
    std::vector<std::string> fieldList, aliasList;
    DefineResultFields(fieldList, aliasList);
    // A temporary result whose projection shows every column opens with it at once: rows
    // are written by table field either way, and a close and reopen would save and load
    // the table's index file for nothing.
    const bool projectAtOpen = FResultTableName.empty() && ShowsEveryColumn(fieldList);
    CreateResultTable(projectAtOpen ? &fieldList : nullptr, &aliasList);
    const bool windowWhileWriting = FIndexFieldNames.empty() && FDistinctFields.empty();
    if (windowWhileWriting || !FResultTableName.empty()) {
        if (windowWhileWriting)
            WriteRows(*FResultDataset, true);
        else
            WriteThroughStaging();
        FFirstRowNo = FTopRowCount = -1; // the rows stored are the window
    } else {
        WriteRows(*FResultDataset, false);
        HandWindowToResult();
    }
    if (!projectAtOpen)
        FResultDataset->SetProjection(fieldList, aliasList, false);
    RelinkToResult();
    FIsMaterialized = true;
    // The right child first: its temporary sort index is the later one on a shared table.
    FreeChild(FRightAO);
    FreeChild(FLeftAO);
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

bool TEasyAO::ShowsEveryColumn(const std::vector<std::string>& FieldList) const {
    const TFieldDefs& defs = FResultDataset->FieldDefs();
    if (int32_t(FieldList.size()) != defs.Count())
        return false;
    for (int32_t i = 0; i < defs.Count(); ++i)
        if (std::none_of(FieldList.begin(), FieldList.end(),
                         [&](const std::string& name) { return SameTextAscii(name, defs[i].Name); }))
            return false;
    return true;
}

void TEasyAO::CreateResultTable(const std::vector<std::string>* FieldList, const std::vector<std::string>* AliasList) {
    TEasyTable& ds = *FResultDataset;
    if (!FResultTableName.empty()) {
        ds.SetInMemory(FResultInMemory);
        ds.SetTemporary(false);
        ds.SetTableName(FResultTableName);
        if (!FResultDatabaseFileName.empty()) {
            ds.SetDatabaseFileName(FResultDatabaseFileName);
        } else {
            // Without a database of its own the table joins the statement's (its first table's).
            std::string session, database;
            GetDbInfo(session, database);
            ds.SetSessionName(session);
            ds.SetDatabaseName(database);
        }
        ds.CreateTable();
    } else {
        ds.CreateTemporaryTable(1000);
    }
    if (FieldList)
        ds.SetProjection(*FieldList, *AliasList, false);
    else
        ds.Open();
}

void TEasyAO::WriteRows(TEasyTable& Target, bool windowWhileWriting) {
    TResultTableWriter writer(Target);
    const bool everyRow = !FFilterExpr && (!windowWhileWriting || (FTopRowCount < 0 && FFirstRowNo < 0));
    if (everyRow && WriteRowsAsImages(writer)) {
        writer.Finish();
        return;
    }
    int32_t written = 0;
    int32_t passed = 0; // rows that passed the filter, 1-based
    for (First(); !GetEof(); Next()) {
        if (windowWhileWriting && FTopRowCount > -1 && written >= FTopRowCount)
            break;
        if (FFilterExpr && !FFilterExpr->Holds(kNativeOperatorFilterNotBoolean))
            continue;
        ++passed;
        if (windowWhileWriting && FFirstRowNo > -1 && passed < FFirstRowNo)
            continue;
        WriteRow(writer);
        ++written;
    }
    writer.Finish();
}

void TEasyAO::WriteThroughStaging() {
    TEasyTable staging;
    staging.FieldDefs().Assign(FResultDataset->FieldDefs());
    staging.CreateTemporaryTable(1000);
    TScopeExit drop([&] {
        try {
            staging.DeleteTemporaryTable();
        } catch (...) { // the statement's own error is the one to report
        }
    });
    staging.Open();
    WriteRows(staging, false);
    // The view rebuilt with each setting applies DISTINCT, sort and window together.
    TDatasetAccess(staging).SetSQLTopRowCount(FFirstRowNo, FTopRowCount);
    if (!FIndexFieldNames.empty())
        staging.SetIndexName(
            TTableAccess(staging).CreateTemporaryIndex(FIndexFieldNames, FDescFields, FCaseInsensitiveFields));
    TDatasetAccess(staging).SetDistinct(FDistinctFields);
    staging.Refresh();
    TETblDataValue value;
    TResultTableWriter writer(*FResultDataset);
    for (staging.First(); !staging.Eof(); staging.Next()) {
        writer.BeginRow();
        for (int32_t f = 0; f < staging.FieldDefs().Count(); ++f) {
            if (writer.CopyFieldImage(staging, f, f))
                continue;
            TDatasetAccess(staging).GetFieldValue(value, f, false);
            writer.SetValue(value, f);
            value.Clear();
        }
        writer.EndRow();
    }
    writer.Finish();
}

namespace {

// Whether a value of type From is stored as is in a column of type To.
bool StoredAsIs(TFieldType From, TFieldType To) {
    const auto integer = [](TFieldType t) { return t == ftInteger || t == ftAutoInc; };
    return From == To || (integer(From) && integer(To)) || IsBLOBFieldType(From) || IsBLOBFieldType(To);
}

TETblDataValue MemoOfText(const TETblDataValue& Text, TFieldType Type) {
    const std::string_view text = GetTextView(Text);
    TETblDataValue memo;
    if (text.empty())
        memo.SetNull(Type);
    else
        std::copy(text.begin(), text.end(), memo.Allocate(Type, int32_t(text.size())));
    return memo;
}

} // namespace

void TEasyAO::WriteRow(TResultTableWriter& Target) {
    Target.BeginRow();
    TETblDataValue value;
    int32_t target = 0;
    for (int32_t i = 0; i < FFieldCount; ++i) {
        const TETblFieldLink& link = FFieldLinks[size_t(i)];
        if (link.IsHidden)
            continue;
        // A column read as stored from a table goes over as its image where it fits as is.
        if (!link.IsExpression && link.Dataset && Target.CopyFieldImage(*link.Dataset, link.FieldNo, target)) {
            ++target;
            continue;
        }
        GetFieldValue(value, i, false, true);
        // A value of another type than its column's (the right input of a set operation,
        // a computed value) is stored in the column's type.
        if (!value.IsNull() && !StoredAsIs(value.DataType(), link.FieldType))
            value = ConvertedDataValue(value, link.FieldType == ftAutoInc ? ftInteger : link.FieldType);
        // A text computed for a memo column (one joined with a memo) is stored as its text.
        if (!value.IsNull() && value.DataType() == ftString &&
            (link.FieldType == ftMemo || link.FieldType == ftFmtMemo))
            value = MemoOfText(value, link.FieldType);
        Target.SetValue(value, target++);
        value.Clear();
    }
    Target.EndRow();
}

void TEasyAO::HandWindowToResult() {
    TDatasetAccess(*FResultDataset).SetSQLTopRowCount(FFirstRowNo, FTopRowCount);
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
