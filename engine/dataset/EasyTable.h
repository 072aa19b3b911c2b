// The table component: a dataset that offers the whole-table operations (create,
// delete, empty, rename, copy, save, add records, import, export, restructure,
// repair, indexes, flush) and the list of field types a table can have. The work
// is the dataset's table maintenance; this adds the public forms, the open and
// restore around index changes, and the edits of a structure to restructure to.
#pragma once

#include "engine/dataset/EasyDataset.h"

#include <memory>
#include <string>
#include <vector>

namespace zam {

struct TSQLTypeName;

class TEasyTable : public TEasyDataset {
public:
    using TEasyDataset::TEasyDataset;
    std::string ClassName() const override { return "TEasyTable"; }

    // ---- whole-table operations ----
    void CreateTable();
    // The table named NewTableName without its extension (the part before its last ".").
    void CreateTable(const std::string& NewTableName);
    void DeleteTable() { InternalDeleteTable(); }
    void EmptyTable() { InternalEmptyTable(); }
    // Refused onto an existing table and while another dataset uses the table.
    void RenameTable(const std::string& NewTableName) { InternalRenameTable(NewTableName, false); }
    void CopyTable(const std::string& NewTableName, const std::string& NewDatabaseName) {
        InternalCopyTable(NewTableName, NewDatabaseName);
    }
    void SaveTable() { InternalSaveTable(); }
    bool AddRecords(TDataSet& Dataset, TAddRecordsMode Mode, std::string& Log) {
        return InternalAddRecords(Dataset, Mode, Log);
    }
    bool ImportTable(TDataSource* dataSource, const TIndexDefs* indexDefinitions, std::string& log) {
        return InternalImportTable(dataSource, indexDefinitions, log);
    }
    bool ExportTable(TDataSource* dataSource, TIndexDefs* indexDefinitions, const std::function<void()>& createTablePtr,
                     std::string& log, bool ToParadox) {
        return InternalExportTable(dataSource, indexDefinitions, createTablePtr, log, ToParadox);
    }
    void FlushBuffers() { FlushTable(); }

    // ---- restructure (TableRestructure.cpp) ----
    // The structure to restructure to: the table's own whenever it opens, then
    // edited by the caller.
    TFieldDefs RestructureFieldDefs;
    TIndexDefs RestructureIndexDefs;
    // Rebuilds the closed table with RestructureFieldDefs and RestructureIndexDefs
    // through a backup copy, keeping every record (and its id in a declared
    // auto-increment field); a failure leaves the table as it was.
    void RestructureTable(bool NewEncrypted, const std::string& NewPassword, int32_t NewBLOBBlockSize,
                          TCompressionLevel NewBLOBCompression);
    // With the table's current cipher, password and BLOB settings.
    void RestructureTable();

    // ---- repair (TableRepair.cpp) ----
    // Rebuilds the closed table from the records that can still be read: the table
    // goes to a backup name, a new one of its structure is made under its name and
    // every readable record is copied into it, keeping its id where that is unique.
    // Each record that cannot be read, and each BLOB value that cannot, is logged by
    // its record number; False then, and the backup stays (named in the log).
    bool RepairTable(std::string& log);
    // The backup the last repair kept (it had errors); empty when it kept none.
    const std::string& RepairBackupName() const { return FRepairBackupName; }

    // ---- indexes (the dataset opened for the change when closed, and closed again) ----
    void AddIndex(const std::string& Name, const std::string& Fields, TIndexOptions Options,
                  const std::string& DescFields = "", const std::string& CaseInsFields = "");
    void DeleteIndex(const std::string& Name);
    // Every index but the record-id index; the record-id order becomes current.
    void DeleteAllIndexes();

    // ---- field types and names ----
    // Empties typeList, then one copy of each of the 19 entries of the engine's field
    // types (type, SQL type name, display name), in the engine's order.
    static void GetSupportedFieldTypes(std::vector<TSQLTypeName>& typeList);
    static bool IsFieldTypeSupported(TFieldType fType);
    static std::string GetTableFileExtension() { return ".dat"; }
    // The database's tables but the temporary ones.
    void GetTableNameList(std::vector<std::string>& List);

    // ---- provider hooks ----
    std::string ProviderGetTableName() override { return TableName(); }
    // An empty text leaves TableName as it is.
    void ProviderSetCommandText(const std::string& CommandText) override;
    // The current index (IndexName, else the one of exactly IndexFieldNames), else the
    // first primary, else the first unique index of the table's own (no "@" name);
    // only an index whose fields the dataset shows. nullptr when none qualifies.
    std::unique_ptr<TIndexDef> ProviderGetDefaultOrder() override;
    // The fields flagged as keys; without any, those of the first unique index whose
    // fields the dataset shows.
    std::string ProviderGetKeyFields() override;
    // The index definitions with any of the options in IndexTypes (0: all).
    TIndexDefs ProviderGetIndexDefs(TIndexOptions IndexTypes) override;
    // Parameters make a range of the current index (from and to their values; named
    // ones go to their fields, unnamed one i to key field i); none cancel the range.
    void ProviderSetParams(const TParams& Params) override;

protected:
    void InternalOpen() override;

private:
    void InternalDeleteAllIndexes();
    // The index definitions of an open table afresh (a closed one keeps its own).
    void RefreshOpenIndexDefs();
    // Whether the dataset shows every key field of Index (False when that cannot be told).
    bool ShowsFieldsOf(const TIndexDef& Index);
    // The first definition with the option, of the table's own, whose fields are shown.
    const TIndexDef* FindIndexDefWithOption(TIndexOptions Option);
    // The first of TableName + "_backup", "_backup0", "_backup1", ... that names no table.
    static std::string FreeBackupName(TEasyTable& Probe, const std::string& TableName);
    std::unique_ptr<TEasyTable> MakeBackupTable();
    static void RestoreFromBackup(TEasyTable& Backup, const std::string& FormerName);
    TField* RestructureTarget(TEasyTable& Backup, int32_t Index);
    void CopyRecordsFrom(TEasyTable& Backup);
    // Repair's steps: the busy check, this table made with the backup's structure,
    // the records copied.
    void RefuseBusyTable(const char* BusyText);
    void TakeStructureOf(TEasyTable& Backup, const TEasyDataManager& Source);
    bool CopySalvagedRecords(TEasyDataManager& Source, std::string& log);
    void CopySalvagedRecord(TEasyDataManager& Source, int32_t RecNo, const uint8_t* Image, int32_t Id,
                            std::string& log, bool& result);
    std::string FRepairBackupName;
};

} // namespace zam
