#include "engine/dataset/EasyTable.h"

#include "engine/dataset/Session.h"
#include "engine/dataset/TableMaintenance.h"
#include "engine/storage/base/ETblConst.h"
#include "engine/table/manager/EasyDatabaseManager.h"

#include <algorithm>

namespace zam {

void TEasyTable::GetSupportedFieldTypes(std::vector<TSQLTypeName>& typeList) {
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
    SetTableName(ExtractTableName(NewTableName));
    InternalCreateTable();
}

void TEasyTable::AddIndex(const std::string& Name, const std::string& Fields, TIndexOptions Options,
                          const std::string& DescFields, const std::string& CaseInsFields) {
    const bool wasActive = Active();
    Open();
    SilentMode = false; // the build reports its progress
    InternalAddIndex(Name, Fields, Options, DescFields, CaseInsFields);
    SetActive(wasActive);
}

void TEasyTable::DeleteIndex(const std::string& Name) {
    const bool wasActive = Active();
    Open();
    InternalDeleteIndex(Name);
    SetActive(wasActive);
}

void TEasyTable::GetTableNameList(std::vector<std::string>& List) {
    List.clear();
    if (Active() && DataManager()) {
        DataManager()->DBMHandle->GetNonTempTablesList(List);
        return;
    }
    TSessionLock lock(DBSession());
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

} // namespace zam
