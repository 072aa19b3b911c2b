// Shared by the table-manager, database-manager and dataset tests: a scratch
// folder, the table engine's registries for one test, small datasets and database
// components of our own, tables written straight to disk, and the least write path
// that flushing needs (a new last record through the cache and the write-behind
// log, as the record writer does it).
#pragma once

#include "engine/storage/stores/AbstractFile.h"
#include "engine/storage/startup/EngineStartup.h"
#include "engine/storage/stores/PlainFileSystem.h"
#include "engine/table/manager/AttachedDataset.h"
#include "engine/table/manager/EasyDataManager.h"
#include "engine/table/manager/EasyDataManagerRegistry.h"
#include "engine/table/manager/EasyDatabaseManager.h"
#include "engine/table/manager/EngineCallbacks.h"
#include "engine/table/files/TableFilesIO.h"
#include "tests/support/ErrorText.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zam::managertest {

namespace fs = std::filesystem;

using test::ErrorOf;
using test::TTempFolder;

// The table engine's registries, made and freed around one test.
using TRegistriesScope = TTableEngineScope;

// Sets or clears the process-wide design mode for a scope and restores the mode found,
// also when a failed assertion ends the test early.
class TDesignModeScope {
public:
    explicit TDesignModeScope(bool DesignTime = true) : previous_(IsDesignMode()) { Apply(DesignTime); }
    ~TDesignModeScope() { Apply(previous_); }
    TDesignModeScope(const TDesignModeScope&) = delete;
    TDesignModeScope& operator=(const TDesignModeScope&) = delete;

private:
    static void Apply(bool DesignTime) { DesignTime ? SetDesignMode() : ClearDesignMode(); }
    bool previous_;
};

// Records what the engine shows and answers the password prompt from a list.
class TRecordingUI : public TEngineUserInterface {
public:
    std::vector<std::string> Messages;
    std::vector<std::string> Answers; // one per prompt; none left: cancel
    int Prompts = 0;
    void ShowMessage(const std::string& Text, TEngineMessageKind) override { Messages.push_back(Text); }
    bool AskTablePassword(const std::string&, std::string& Password) override {
        ++Prompts;
        if (Answers.empty())
            return false;
        Password = Answers.front();
        Answers.erase(Answers.begin());
        return true;
    }
};

class TUIScope {
public:
    explicit TUIScope(std::shared_ptr<TEngineUserInterface> UI) : previous_(SetEngineUserInterface(std::move(UI))) {}
    ~TUIScope() { SetEngineUserInterface(previous_); }

private:
    std::shared_ptr<TEngineUserInterface> previous_;
};

// A database component without a session.
class TTestDatabase : public TAttachedDatabase {
public:
    std::string databaseName, databaseFileName, directory, password, sessionName;
    TDatabaseFileMode fileMode = dfmNormal;
    bool readOnly = false, inMemory = false, temporary = false, keepConnection = true, handleShared = false;
    TEasyDatabaseManager* handle = nullptr;

    using TAttachedDatabase::TAttachedDatabase;
    std::string DatabaseName() const override { return databaseName; }
    void SetDatabaseName(const std::string& v) override { databaseName = v; }
    std::string DatabaseFileName() const override { return databaseFileName; }
    void SetDatabaseFileName(const std::string& v) override { databaseFileName = v; }
    std::string Directory() const override { return directory; }
    std::string SessionName() const override { return sessionName; }
    std::string Password() const override { return password; }
    TDatabaseFileMode DatabaseFileMode() const override { return fileMode; }
    bool ReadOnly() const override { return readOnly; }
    void SetReadOnly(bool v) override { readOnly = v; }
    bool InMemory() const override { return inMemory; }
    void SetInMemory(bool v) override { inMemory = v; }
    bool Temporary() const override { return temporary; }
    void SetTemporary(bool v) override { temporary = v; }
    bool KeepConnection() const override { return keepConnection; }
    void SetKeepConnection(bool v) override { keepConnection = v; }
    bool HandleShared() const override { return handleShared; }
    TEasyDatabaseManager* Handle() const override { return handle; }
    TEasySessionManager* SessionHandle() override { return nullptr; }
    void Open() override {}
    void Close() override {}
    std::string ClassName() const override { return "TTestDatabase"; }
};

// A dataset that attaches to a table manager (and optionally a database manager).
class TTestDataset : public TAttachedDataset {
public:
    bool inMemory = false, temporary = false, readOnly = false, fastOpen = false, encrypted = false;
    bool active = false;
    std::string password, tableName = "t", databaseName, databaseFileName, sessionName;
    TAttachedDatabase* database = nullptr;
    TEasyDataManager* manager = nullptr;
    TEasyDatabaseManager* dbManager = nullptr;

    using TAttachedDataset::TAttachedDataset;
    ~TTestDataset() override {
        try {
            Detach();
        } catch (...) {
        }
    }

    bool InMemory() const override { return inMemory; }
    bool Temporary() const override { return temporary; }
    bool ReadOnly() const override { return readOnly; }
    void SetReadOnly(bool v) override { readOnly = v; }
    bool FastOpen() const override { return fastOpen; }
    std::string Password() const override { return password; }
    bool Encrypted() const override { return manager ? manager->tableHeader.cipherUsed : encrypted; }
    bool Active() const override { return active; }
    void SetActive(bool v) override {
        if (v) {
            active = true;
            return;
        }
        if (!active && !manager && !dbManager)
            return;
        active = false;
        Detach();
    }
    void FlushTable() override {
        if (manager) {
            manager->FlushBuffers();
            manager->FlushIndexesToDisk();
        }
    }
    std::string ClassName() const override { return "TTestDataset"; }
    std::string TableName() const override { return tableName; }
    std::string DatabaseName() const override { return databaseName; }
    std::string DatabaseFileName() const override { return databaseFileName; }
    std::string SessionName() const override { return sessionName; }
    TAttachedDatabase* Database() const override { return database; }

    // Attaches to the table manager; on success the dataset is active.
    int Attach(TEasyDataManager* m) {
        int code = m->ConnectDataset(this);
        if (code == 0) {
            manager = m;
            active = true;
        }
        return code;
    }
    // Leaves the table manager (the last one frees it) and the database manager;
    // a failure of the closing flush is raised after both.
    void Detach() {
        std::exception_ptr failure;
        if (TEasyDataManager* m = std::exchange(manager, nullptr)) {
            try {
                m->DisconnectDataset(this);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (TEasyDatabaseManager* d = std::exchange(dbManager, nullptr))
            d->DisconnectDataset(*this);
        active = false;
        if (failure)
            std::rethrow_exception(failure);
    }
};

inline FieldHeaderType Field(const std::string& name, TFieldType type, int32_t size) {
    FieldHeaderType f;
    f.name.assign(name);
    f.fieldType = type;
    f.size = size;
    return f;
}

// The table most tests use: an integer "n" and a 20-character string "s".
inline std::vector<FieldHeaderType> NumberAndText() {
    return {Field("n", ftInteger, 4), Field("s", ftString, 21)};
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The 32-bit integer stored at offset `at` of a file (0 when the file is shorter);
// a record file's recordCount is at 264, its state at 280.
inline int32_t StoredInt32(const std::string& path, size_t at) {
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    int32_t v = 0;
    if (bytes.size() >= at + 4)
        std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// Writes an empty table of the current layout into a folder: record file, and
// for BLOB fields an empty BLOB index and data file. The index file is left out:
// the manager makes it at the first open.
inline void CreateTableFiles(const std::string& directory, const std::string& name,
                             const std::vector<FieldHeaderType>& fields, bool cipherUsed = false) {
    TTableFileHeaders h;
    h.tableHeader.sequenceName.assign("id");
    h.tableHeader.cipherUsed = cipherUsed;
    h.fieldHeaders = fields;
    h.UpdateLayout();
    WriteFileBytes(directory + "/" + name + ".dat", h.Encode());
    if (h.layout.blobFieldCount == 0)
        return;
    TDiskPlainFileSystem store(directory);
    TAbstractFile* bif = store.OpenFile(name + ".bif", true, false, false);
    TAbstractFile* bdf = store.OpenFile(name + ".bdf", true, false, false);
    BLOBIndexFileHeaderType header;
    header.fieldCount = h.layout.blobFieldCount;
    TaaBLOBHeadersArray headers(0);
    TaaBLOBMap map;
    TaaBLOBPartsArray deleted(0);
    SaveBLOBIndexFile(*bif, bdf, TBLOBIndexRefs{header, headers, map, deleted});
    store.CloseFile(bif);
    store.CloseFile(bdf);
}

// The plain image of record k of a NumberAndText table: n = k, s = "record k".
inline std::vector<uint8_t> RecordImage(const TEasyDataManager& m, int32_t k) {
    std::vector<uint8_t> slot(size_t(m.layout.recInfoBufferSize), 0);
    std::memcpy(slot.data() + m.layout.fieldOffsets[0], &k, 4);
    const std::string text = "record " + std::to_string(k);
    std::memcpy(slot.data() + m.layout.fieldOffsets[1], text.data(), text.size());
    return slot;
}

// A new last record as the record writer adds it: id from the sequence, the plain
// image into the cache, the stored (enciphered) image into the log, counts and the
// change counter up, its BLOB header group, then the overflow check.
inline void AppendRecord(TEasyDataManager& m, std::vector<uint8_t> image) {
    TDataManagerLock lock(m);
    TRecordSlot(m.layout, image).SetRecordId(++m.tableHeader.sequenceValue);
    std::vector<uint8_t> stored = image;
    if (m.tableHeader.cipherUsed) {
        m.ChangeBufferEncryption(stored.data(), 1);
        // The check text is stored plain beside the enciphered data.
        std::memcpy(image.data() + m.layout.recCrcOffset, stored.data() + m.layout.recCrcOffset, 13);
    }
    m.allRecBuffer->Append(image.data());
    m.bufferLog->Append(stored.data(), m.layout.recInfoBufferSize, m.tableHeader.recordCount);
    ++m.tableHeader.recordCount;
    ++m.tableHeader.state;
    m.aaAddBLOBRecord();
    m.CheckBuffersOverflow();
}

inline void AppendNumbered(TEasyDataManager& m, int32_t k) { AppendRecord(m, RecordImage(m, k)); }

// A cached record's slot, its record id, an integer field and a string field; read
// under the manager's lock.
inline std::vector<uint8_t> CachedSlot(TEasyDataManager& m, int32_t recNo) {
    TDataManagerLock lock(m);
    const uint8_t* p = m.allRecBuffer->GetRecordDataPtr(recNo);
    return std::vector<uint8_t>(p, p + m.layout.recInfoBufferSize);
}
inline int32_t CachedId(TEasyDataManager& m, int32_t recNo) {
    std::vector<uint8_t> slot = CachedSlot(m, recNo);
    return TRecordSlot(m.layout, slot).RecordId();
}
inline int32_t CachedInt(TEasyDataManager& m, int32_t recNo, int32_t field) {
    TDataManagerLock lock(m);
    int32_t v;
    std::memcpy(&v, m.allRecBuffer->GetRecordDataPtr(recNo) + m.layout.fieldOffsets[size_t(field)], 4);
    return v;
}
inline std::string CachedText(TEasyDataManager& m, int32_t recNo, int32_t field) {
    TDataManagerLock lock(m);
    const uint8_t* p = m.allRecBuffer->GetRecordDataPtr(recNo) + m.layout.fieldOffsets[size_t(field)];
    return std::string(reinterpret_cast<const char*>(p),
                       strnlen(reinterpret_cast<const char*>(p), size_t(m.layout.fieldSizes[size_t(field)])));
}

// Whether record k holds what AppendNumbered(k) wrote (through the cache, deciphered).
inline ::testing::AssertionResult RecordIntact(TEasyDataManager& m, int32_t k) {
    const int32_t n = CachedInt(m, k, 0);
    const std::string text = CachedText(m, k, 1);
    const int32_t id = CachedId(m, k);
    if (n != k || text != "record " + std::to_string(k) || id != k + 1)
        return ::testing::AssertionFailure() << "record " << k << " holds n=" << n << " s=\"" << text
                                             << "\" id=" << id;
    return ::testing::AssertionSuccess();
}


// ---- tables made by the table manager and written by the record writer ----

// Creates table `name` through a manager of its own (freed afterwards).
inline void CreateTableWith(TEasyDatabaseManager* db, const std::string& name, const TFieldDefinitions& fields,
                            const TIndexDefinitions& indexes = {}, bool autoIndexes = false,
                            bool encrypted = false) {
    auto* m = new TEasyDataManager(name, db);
    m->FEncrypted = encrypted;
    try {
        m->CreateTable(fields, indexes, autoIndexes, 1000);
    } catch (...) {
        TEasyDataManager::Free(m);
        throw;
    }
    TEasyDataManager::Free(m);
}

// A slot image of an open table, filled field by field.
class TSlotImage {
public:
    explicit TSlotImage(const TEasyDataManager& m)
        : layout_(m.layout), bytes_(size_t(m.layout.recInfoBufferSize), 0) {}
    TSlotImage& Id(int32_t id) {
        TRecordSlot(layout_, bytes_).SetRecordId(id);
        return *this;
    }
    TSlotImage& Int(int32_t field, int32_t v) {
        std::memcpy(TRecordSlot(layout_, bytes_).FieldData(field).data(), &v, 4);
        return *this;
    }
    TSlotImage& Text(int32_t field, const std::string& v) {
        auto data = TRecordSlot(layout_, bytes_).FieldData(field);
        std::fill(data.begin(), data.end(), uint8_t(0));
        std::memcpy(data.data(), v.data(), std::min(v.size(), data.size() - 1));
        return *this;
    }
    TSlotImage& Null(int32_t field, bool isNull = true) {
        TRecordSlot(layout_, bytes_).SetNull(field, isNull);
        return *this;
    }
    const uint8_t* data() const { return bytes_.data(); }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    const TRecordLayout& layout_;
    std::vector<uint8_t> bytes_;
};

// The entries of index n as a vector.
inline std::vector<int32_t> IndexEntries(const TEasyDataManager& m, int32_t n) { return m.indexList.EntryList(n); }

// Flips the bits of Mask in the byte of the BLOB data file at offset At: a value stored
// there then fails its check.
inline void FlipBLOBDataByte(TEasyDataManager& m, int32_t At, uint8_t Mask) {
    uint8_t byte = 0;
    m.BLOBDataFile->Seek(At, 0);
    m.BLOBDataFile->ReadBuffer(&byte, 1);
    byte ^= Mask;
    m.BLOBDataFile->Seek(At, 0);
    m.BLOBDataFile->WriteBuffer(&byte, 1);
}

} // namespace zam::managertest
