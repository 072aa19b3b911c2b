// Restructuring a table: the table is renamed to a backup name, a new table of the
// new structure is made under the old name, every record is copied into it (values
// by field name, or by position for a field renamed in place; record ids kept) and
// the backup is deleted. Any failure puts the old table back under its name.
#include "engine/dataset/EasyDatasetInternals.h"
#include "engine/dataset/EasyTable.h"

#include "engine/dataset/Session.h"
#include "engine/dataset/TableMaintenance.h"
#include "platform/AsciiText.h"
#include "platform/db/Field.h"

#include <exception>
#include <memory>

namespace zam {

std::string TEasyTable::FreeBackupName(TEasyTable& Probe, const std::string& TableName) {
    std::string name = TableName + "_backup";
    for (int n = 0;; ++n) {
        Probe.SetTableName(name);
        if (!Probe.Exists())
            return name;
        name = TableName + "_backup" + std::to_string(n);
    }
}

void TEasyTable::InternalOpen() {
    TEasyDataset::InternalOpen();
    RestructureFieldDefs = FieldDefs();
    UpdateIndexDefs();
    RestructureIndexDefs = IndexDefs();
}

std::unique_ptr<TEasyTable> TEasyTable::MakeBackupTable() {
    auto backup = std::make_unique<TEasyTable>();
    backup->SetDatabaseName(DatabaseName());
    backup->SetDatabaseFileName(DatabaseFileName());
    backup->SetSessionName(SessionName());
    backup->SetInMemory(InMemory());
    backup->SetFastOpen(FastOpen());
    backup->SetPassword(Password());
    return backup;
}

void TEasyTable::RestoreFromBackup(TEasyTable& Backup, const std::string& FormerName) {
    Backup.Close();
    // A half-made table of the former name gives way to the backup. It is deleted on its
    // own first: a rename that overwrites within one write span still finds its files.
    std::unique_ptr<TEasyTable> halfMade = Backup.MakeBackupTable();
    halfMade->SetTableName(FormerName);
    if (halfMade->Exists())
        halfMade->InternalDeleteTable();
    Backup.InternalRenameTable(FormerName, false, true);
}

void TEasyTable::RestructureTable() {
    RestructureTable(Encrypted(), Password(), BLOBBlockSize(), BLOBCompression());
}

void TEasyTable::RestructureTable(bool NewEncrypted, const std::string& NewPassword, int32_t NewBLOBBlockSize,
                                  TCompressionLevel NewBLOBCompression) {
    if (Active())
        throw Exception("Error in TEasyDataset.InternalRestructureTable - table is opened.");
    TSessionLock lock(DBSession());
    const std::string former = TableName();
    std::unique_ptr<TEasyTable> backup = MakeBackupTable();
    const std::string backupName = FreeBackupName(*backup, former);
    backup->SetTableName(backupName);
    FieldDefs().Clear();
    IndexDefs().Clear();
    InternalRenameTable(backupName, false);
    try {
        backup->Open();
    } catch (...) {
        RestoreFromBackup(*backup, former);
        SetTableName(former);
        throw;
    }
    const TFieldDefs newFields = RestructureFieldDefs;
    FieldDefs() = newFields;
    for (int32_t i = 0; i < RestructureIndexDefs.Count(); ++i) {
        const TIndexDef& ix = RestructureIndexDefs[i];
        if (!ix.Name.starts_with("@"))
            IndexDefs().Add(ix.Name, ix.Fields, ix.Options, ix.DescFields, ix.CaseInsFields);
    }
    SetTableName(former);
    SetBLOBBlockSize(NewBLOBBlockSize);
    SetEncrypted(NewEncrypted);
    SetPassword(NewPassword);
    SetBLOBCompression(NewBLOBCompression);
    try {
        InternalCreateTable();
        Open();
    } catch (const std::exception& e) {
        Close();
        RestoreFromBackup(*backup, former);
        throw Exception(std::string("Error in TEasyDataset.RestructureTable - ") + e.what());
    }
    try {
        CopyRecordsFrom(*backup);
    } catch (const std::exception& e) {
        Close();
        RestoreFromBackup(*backup, former);
        throw Exception(std::string("Error in TEasyDataset.RestructureTable - error while saving data. Restructure "
                                    "aborted. ") +
                        e.what());
    }
    Close();
    backup->Close();
    backup->InternalDeleteTable();
    DoProgress(100);
}

// The field of this table a backup field's values go to: the one of its name, else
// the one at its position when that is new, of the same type (renamed in place).
TField* TEasyTable::RestructureTarget(TEasyTable& Backup, int32_t Index) {
    TField& source = *Backup.Fields()[Index];
    if (TField* same = FindField(source.FieldName()))
        return same;
    if (Index >= FieldCount())
        return nullptr;
    TField* atPosition = Fields()[Index];
    if (Backup.FieldDefs().Contains(atPosition->FieldName()) || atPosition->DataType() != source.DataType())
        return nullptr;
    return atPosition;
}

void TEasyTable::CopyRecordsFrom(TEasyTable& Backup) {
    Backup.First();
    First();
    FProgressProcess = aappRestructure;
    const int32_t count = Backup.RecordCount();
    double progress = 0;
    while (!Backup.Eof()) {
        DoProgress(progress);
        if (TField* id = FirstAutoIncField(Backup); id && !id->IsNull())
            SetAutoIncValue(id->AsInteger()); // the record keeps its id
        Insert();
        for (int32_t i = 0; i < Backup.FieldCount(); ++i) {
            TField& source = *Backup.Fields()[i];
            TField* target = RestructureTarget(Backup, i);
            if (!target || source.IsNull())
                continue;
            if (source.DataType() == ftAutoInc) {
                AutoIncChangeEnabled = true;
                target->SetAsInteger(source.AsInteger());
                AutoIncChangeEnabled = false;
                continue;
            }
            const TFieldType by =
                source.DataType() == ftMemo || source.DataType() == ftFmtMemo ? ftString : source.DataType();
            TransferFieldValue(Backup, source, *this, *target, by);
        }
        Post();
        progress += count > 0 ? 100.0 / count : 0;
        Backup.Next();
    }
    // Ids of records deleted before are not handed out again.
    if (Backup.LastAutoIncValue() > LastAutoIncValue())
        SetAutoIncValue(int32_t(Backup.LastAutoIncValue() + 1));
}

} // namespace zam
