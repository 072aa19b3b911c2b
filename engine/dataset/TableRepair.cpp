// Repairing a table: the table is renamed to a backup name, opened from there for
// reading only (its manager in repair mode, so a lost BLOB index does not stop it),
// a new table of its structure is made under the old name, and every record that
// can still be read is copied into it, its stored image first and then its BLOB
// values. Records are read one run at a time past the record cache, and a run that
// fails is read record by record, so a damaged record costs only itself. The backup
// is deleted only when nothing was lost; otherwise it stays for a second look.
#include "engine/dataset/EasyDatasetInternals.h"
#include "engine/dataset/EasyTable.h"

#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/Session.h"
#include "engine/dataset/TableMaintenance.h"
#include "engine/table/manager/EasyDataManager.h"
#include "engine/table/manager/EasyDatabaseManager.h"
#include "platform/ScopeExit.h"
#include "platform/db/Field.h"

#include <cstring>
#include <exception>
#include <unordered_set>
#include <utility>

namespace zam {

namespace {

constexpr char kCrLf[] = "\r\n";
// Holds the database for the whole repair; no other operation uses this bit, so the
// whole-table operations it calls (which take and drop their own) cannot let it go.
constexpr int kRepairUseBit = 6;
// Records read from the backup at a time.
constexpr int32_t kRunLength = 1024;
// Field names of a table are at most this long.
constexpr size_t kMaxNameLength = 253;

std::string InvalidRecordText(int32_t RecNo) {
    return "Error in TEasyTable.RepairTable - error while saving data. Invalid record #" + std::to_string(RecNo + 1) +
           kCrLf;
}

// Calls Visit(record number, stored image or nullptr when unreadable) for every
// record of the table, in physical order.
template <class F>
void ForEachSalvagedRecord(TEasyDataManager& Source, F&& Visit) {
    const int32_t count = Source.tableHeader.recordCount;
    const size_t slot = size_t(Source.layout.recInfoBufferSize);
    std::vector<uint8_t> run(size_t(kRunLength) * slot);
    std::vector<bool> readable;
    for (int32_t first = 0; first < count; first += kRunLength) {
        const int32_t n = std::min(kRunLength, count - first);
        Source.ReadRecordsForRepair(first, n, run.data(), readable);
        for (int32_t i = 0; i < n; ++i)
            Visit(first + i, readable[size_t(i)] ? run.data() + size_t(i) * slot : nullptr);
    }
}

// The backup as the repair reads it: attached to its table manager for reading only,
// without a cursor (a cursor's first fetch loads a whole page of records, which one
// damaged record would fail). Its manager is in repair mode from before the files
// open until it is let go.
class TRepairSource : public TAttachedDataset {
public:
    TRepairSource(TEasyTable& Backup) : backup_(Backup) {}
    ~TRepairSource() override { Close(); }

    // False when the table cannot be opened.
    bool Open(TEasyDatabaseManager& Database) {
        TEasyDataManager* m = aaGetDataManager(backup_.TableName(), &Database);
        m->FRepairIsRunning = true;
        int code = otFilesFailed;
        try {
            code = m->ConnectDataset(this);
        } catch (const std::exception&) {
        }
        if (code != otOpened) {
            if (m->GetDatasetCount() == 0)
                TEasyDataManager::Free(m);
            return false;
        }
        table_ = m;
        return true;
    }
    void Close() {
        if (TEasyDataManager* m = std::exchange(table_, nullptr)) {
            m->FRepairIsRunning = false;
            m->DisconnectDataset(this); // the last one frees the manager
        }
    }
    TEasyDataManager& Table() const { return *table_; }

    bool InMemory() const override { return backup_.InMemory(); }
    bool Temporary() const override { return false; }
    bool ReadOnly() const override { return true; }
    void SetReadOnly(bool) override {}
    bool FastOpen() const override { return true; }
    std::string Password() const override { return backup_.Password(); }
    bool Encrypted() const override { return table_ && table_->tableHeader.cipherUsed; }
    bool Active() const override { return table_ != nullptr; }
    void SetActive(bool Value) override {
        if (!Value)
            Close();
    }
    void FlushTable() override {}
    std::string ClassName() const override { return "TEasyTable"; }
    std::string TableName() const override { return backup_.TableName(); }
    std::string DatabaseName() const override { return backup_.DatabaseName(); }
    std::string DatabaseFileName() const override { return backup_.DatabaseFileName(); }
    std::string SessionName() const override { return backup_.SessionName(); }
    TAttachedDatabase* Database() const override { return nullptr; }

private:
    TEasyTable& backup_;
    TEasyDataManager* table_ = nullptr;
};

int32_t StoredRecordId(const TRecordLayout& Layout, const uint8_t* Image) {
    return TRecordSlot(Layout, {const_cast<uint8_t*>(Image), size_t(Layout.recInfoBufferSize)}).RecordId();
}

} // namespace

void TEasyTable::RefuseBusyTable(const char* BusyText) {
    CloseStatementHandles(Database()->Handle(), TableName(), this);
    TEasyDataManager* m = aaGetDataManager(TableName(), Database()->Handle());
    if (m->GetDatasetCount() > 0)
        throw Exception(BusyText + TableName());
    TEasyDataManager::Free(m);
}

void TEasyTable::TakeStructureOf(TEasyTable& Backup, const TEasyDataManager& Source) {
    Backup.UpdateFieldDefs(); // from the open table's field headers; no record is read
    FieldDefs().Clear();
    for (int32_t i = 0; i < Backup.FieldDefs().Count(); ++i) {
        const TFieldDef& def = Backup.FieldDefs()[i];
        FieldDefs().Add(def.Name.substr(0, kMaxNameLength), def.DataType, def.Size, def.Required);
    }
    TIndexDefs indexes;
    ReadIndexDefs(Source, indexes);
    IndexDefs().Clear();
    int32_t automatic = 0;
    for (int32_t i = 0; i < indexes.Count(); ++i) {
        const TIndexDef& ix = indexes[i];
        if (ix.Name.starts_with("@"))
            ++automatic; // made again by the table manager
        else
            IndexDefs().Add(ix.Name.substr(0, kMaxNameLength), ix.Fields, ix.Options, ix.DescFields,
                            ix.CaseInsFields);
    }
    SetAutoIndexes(automatic > 1);
    SetBLOBCompression(TCompressionLevel(Source.tableHeader.blobCompressed));
    SetBLOBBlockSize(Source.FBLOBBlockSize);
    SetEncrypted(Source.tableHeader.cipherUsed);
    SetPassword(Backup.Password());
}

bool TEasyTable::RepairTable(std::string& log) {
    if (Active())
        throw Exception("Error in TEasyDataset.InternalRepairTable - table is opened.");
    TSessionLock lock(DBSession());
    if (!Exists())
        throw Exception("Error in TEasyDataset.InternalRepairTable - table \"" + TableName() + "\" does not exist.");
    log.clear();
    FRepairBackupName.clear();
    SetDatabaseUseFlag(kRepairUseBit, true);
    TScopeExit letGo([this] { SetDatabaseUseFlag(kRepairUseBit, false); });
    RefuseBusyTable("TEasyDataSet.InternalRepairTable - Table is busy, table ");

    const std::string former = TableName();
    std::unique_ptr<TEasyTable> backup = MakeBackupTable();
    backup->SetReadOnly(true); // what is damaged stays as it was
    const std::string backupName = FreeBackupName(*backup, former);
    backup->SetTableName(backupName);
    try {
        InternalRenameTable(backupName, false);
    } catch (const std::exception&) {
        throw Exception("Error in TEasyDataset.RepairTable - can not rename table.");
    }
    TRepairSource reader(*backup);
    if (!reader.Open(*Database()->Handle())) {
        InternalRenameTable(former, true);
        log += "Error in TEasyDataset.RepairTable - can not open table:" + former;
        return false;
    }
    TEasyDataManager& source = reader.Table();
    SetTableName(former);
    TakeStructureOf(*backup, source);
    try {
        InternalCreateTable();
        Open();
        if (DataManager()->layout.recInfoBufferSize != source.layout.recInfoBufferSize)
            throw Exception("the record slots differ");
    } catch (const std::exception&) {
        Close();
        reader.Close();
        backup->InternalRenameTable(former, false, true); // the empty new table gives way
        throw Exception("Error in TEasyDataset.RepairTable - invalid table structure.");
    }
    bool result;
    try {
        result = CopySalvagedRecords(source, log);
    } catch (...) {
        Close(); // the backup stays: nothing of it is lost
        FRepairBackupName = backupName;
        throw;
    }
    reader.Close();
    Close();
    if (result)
        backup->InternalDeleteTable();
    else {
        FRepairBackupName = backupName;
        log += "Errors occured while repairing table. Original table is copied as \"" + backupName + "\"";
    }
    DoProgress(100);
    return result;
}

bool TEasyTable::CopySalvagedRecords(TEasyDataManager& Source, std::string& log) {
    bool result = true;
    if (Source.FBLOBIndexLost) {
        result = false;
        log += "Error in TEasyTable.RepairTable - the BLOB index of table \"" + TableName() +
               "\" is damaged: its BLOB values are lost." + kCrLf;
    }
    // Ids stay unique: a stored id above 0 that no earlier record took is kept, any
    // other gets the next one above the highest id of the table.
    int32_t highest = 0;
    ForEachSalvagedRecord(Source, [&](int32_t, const uint8_t* image) {
        if (image)
            highest = std::max(highest, StoredRecordId(Source.layout, image));
    });
    std::unordered_set<int32_t> given;
    FProgressProcess = aappRepair;
    const int32_t count = Source.tableHeader.recordCount;
    double progress = 0;
    ForEachSalvagedRecord(Source, [&](int32_t recNo, const uint8_t* image) {
        DoProgress(progress);
        progress += 100.0 / count;
        if (!image) {
            result = false;
            log += InvalidRecordText(recNo);
            return;
        }
        int32_t id = StoredRecordId(Source.layout, image);
        if (id <= 0 || given.contains(id))
            id = ++highest;
        try {
            CopySalvagedRecord(Source, recNo, image, id, log, result);
            given.insert(id);
        } catch (const std::exception&) {
            if (State() == dsInsert)
                Cancel();
            result = false;
            log += InvalidRecordText(recNo);
        }
    });
    // The sequence goes on after the highest id, and never below where it stood: ids of
    // records lost here or deleted before are not handed out again.
    DataManager()->SetAutoIncValue(std::max(highest, Source.tableHeader.sequenceValue) + 1);
    return result;
}

void TEasyTable::CopySalvagedRecord(TEasyDataManager& Source, int32_t RecNo, const uint8_t* Image, int32_t Id,
                                    std::string& log, bool& result) {
    SetAutoIncValue(Id);
    Insert();
    TEasyDataManager& target = *DataManager();
    uint8_t* buffer = ActiveBuffer();
    std::memcpy(buffer, Image, size_t(target.layout.recInfoBufferSize));
    TRecordSlot slot(target.layout, {buffer, size_t(target.layout.recInfoBufferSize)});
    slot.SetRecordId(Id);
    for (int32_t f = 0; f < int32_t(target.fieldHeaderList.size()); ++f) {
        const FieldHeaderType& h = target.fieldHeaderList[size_t(f)];
        if (!IsBLOBFieldType(h.fieldType))
            continue;
        const bool stored = !slot.IsNull(f);
        slot.SetNull(f, true); // set again when the value is written
        if (!stored)
            continue;
        TMemoryStream value;
        try {
            Source.aaReadBLOBValue(&value, f, RecNo);
        } catch (const std::exception&) {
            result = false;
            log += "Error in TEasyTable.RepairTable - BLOB value of field \"" + h.name.str() + "\" is damaged and " +
                   "left empty. Record #" + std::to_string(RecNo + 1) + kCrLf;
            continue;
        }
        if (value.Size() == 0)
            continue;
        std::unique_ptr<TStream> out = CreateBlobStream(FindField(h.name.str()), bmWrite);
        value.SetPosition(0);
        out->CopyFrom(value, 0);
    }
    Post();
}

} // namespace zam
