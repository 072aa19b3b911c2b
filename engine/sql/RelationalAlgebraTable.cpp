// The table leaf: a base table opened directly, one hidden link per table field. The
// select list is bound like any operator's and stored as a projection on the table's
// dataset without applying it; whoever shows the result applies it.
#include "engine/sql/RelationalAlgebra.h"

#include "engine/dataset/Session.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/AsciiText.h"

namespace zam {

TEasyAOTable::TEasyAOTable(const std::string& TableName, const std::string& TableAlias,
                           const std::string& DatabaseName, const std::string& DatabaseFileName,
                           const std::string& SessionName, bool bInMemory, const std::string& Password,
                           bool DeferView) {
    InitAO(nullptr, nullptr, TableName, TableAlias);
    FIsMaterialized = true;
    FIsAOTable = true;
    TEasyTable& ds = *FResultDataset;
    try {
        ds.SetTableName(TableName);
        ds.SetInMemory(bInMemory);
        ds.SetPassword(Password);
        ds.SetSessionName(SessionName);
        if (!DatabaseName.empty())
            ds.SetDatabaseName(DatabaseName);
        else if (!DatabaseFileName.empty())
            ds.SetDatabaseFileName(DatabaseFileName);
        if (ds.InMemory()) {
            // An in-memory table of a database that is not held in memory lives in the memory store.
            TAttachedDatabase* db = ds.DBSession().FindDatabase(DatabaseName, DatabaseFileName);
            if (!db || !db->InMemory())
                ds.SetDatabaseName("MEMORY");
        }
        if (DeferView)
            ds.FreezeVisibleRecords();
        ds.Open();
    } catch (const std::exception&) {
        // Whatever the cause, the statement reports the table it could not open.
        throw ETblException(kNativeCannotOpenTable, nullptr,
                            {TableName, DatabaseName, DatabaseFileName, int(bInMemory ? 1 : 0)});
    }
    const TFieldDefs& defs = ds.FieldDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
        TETblFieldLink link;
        link.FieldName = defs[i].Name;
        link.FieldType = defs[i].DataType;
        link.FieldSize = defs[i].Size;
        link.Dataset = &ds;
        link.FieldNo = i;
        AddFieldLink(std::move(link));
    }
}

void TEasyAOTable::SetResultFields(std::span<TETblSelectListItem> SelectList, bool Distinct) {
    if (SelectList.empty()) {
        TEasyAO::SetResultFields(SelectList, Distinct);
        return;
    }
    std::vector<std::string> fieldList, aliasList;
    const std::string table = UpperAscii(FTableName), alias = UpperAscii(FTableAlias);
    for (const TETblSelectListItem& item : SelectList) {
        const std::string named = UpperAscii(item.TableName);
        if (!named.empty() && named != table && named != alias)
            throw ETblException(kNativeInvalidTableName, FResultDataset.get(), {table, alias, named});
        if (item.AllFields)
            return; // t.*: the leaf shows all its columns in table order
        fieldList.push_back(item.FieldName);
        aliasList.push_back(item.Pseudonym);
    }
    TEasyAO::SetResultFields(SelectList, Distinct);
    FResultDataset->SetProjection(fieldList, aliasList, true);
}

} // namespace zam
