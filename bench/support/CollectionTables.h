// The collection's "records" table on both sides of a benchmark: the engine's (in a
// folder or a plain or encrypted volume, through one dataset) and SQLite's, with
// the same columns and indexes, and a scratch folder for them.
#pragma once

#include "bench/support/CollectionRecords.h"
#include "engine/storage/startup/EngineStartup.h"
#include "engine/storage/stores/PFSManager.h"
#include "engine/table/manager/AttachedDataset.h"
#include "engine/table/manager/EasyDataManager.h"
#include "engine/table/manager/EasyDataManagerRegistry.h"
#include "engine/table/manager/EasyDatabaseManager.h"
#include "platform/Streams.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zam::bench {

namespace fs = std::filesystem;

// The engine's field type of a collection column.
inline TFieldType FieldTypeOf(TColumnKind kind) {
    switch (kind) {
    case TColumnKind::Text: return ftString;
    case TColumnKind::Integer: return ftInteger;
    case TColumnKind::Currency: return ftCurrency;
    case TColumnKind::Date: return ftDate;
    case TColumnKind::AutoInc: return ftAutoInc;
    case TColumnKind::Memo: return ftMemo;
    }
    return ftUnknown;
}

// Owns a fresh folder and deletes it with all it holds at the end of its life, so a table inside
// has to be closed before that. It cannot be copied, because two owners would delete the same
// folder.
struct TScratchDir {
    TScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "zam-bench-XXXXXX").string();
        // mkdtemp replaces the X characters within pattern itself, so the real path can be taken
        // only after the call.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("no scratch folder");
        path = pattern;
    }
    ~TScratchDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;
    fs::path path;
};

// ---- the engine's side ----

// The record cache's budget: ZAM_BENCH_CACHE_KIB when set (a small one lets a small
// table pay what only a table past the default budget pays, under callgrind), else the
// engine's default.
inline int64_t RecordCacheBudget() {
    const char* kib = std::getenv("ZAM_BENCH_CACHE_KIB");
    // A setting of 64 gives 65536 bytes. Zero, a negative number or text that is no number is
    // raised to 1 KiB, and an empty setting counts as unset.
    return kib && *kib ? std::max<int64_t>(std::atoll(kib), 1) << 10 : TRecordCacheHost::defaultRecordCacheBudget;
}

// Made on the first call and kept until the program exits, so all databases of the process share
// one scope.
inline TTableEngineScope& Engine() {
    static TTableEngineScope engine;
    return engine;
}

// A dataset with mostly fixed answers, whose open state is just the manager pointer: it is active
// exactly while the pointer is set. Attach sets it and Detach clears it.
class TBenchDataset : public TAttachedDataset {
public:
    TEasyDataManager* manager = nullptr;
    std::string tableName = "records", databaseFileName;
    bool InMemory() const override { return false; }
    bool Temporary() const override { return false; }
    bool ReadOnly() const override { return false; }
    void SetReadOnly(bool) override {}
    bool FastOpen() const override { return false; }
    std::string Password() const override { return ""; }
    bool Encrypted() const override { return false; }
    bool Active() const override { return manager != nullptr; }
    void SetActive(bool v) override {
        if (!v)
            Detach();
    }
    void FlushTable() override {}
    std::string ClassName() const override { return "TBenchDataset"; }
    std::string TableName() const override { return tableName; }
    std::string DatabaseName() const override { return ""; }
    std::string DatabaseFileName() const override { return databaseFileName; }
    std::string SessionName() const override { return ""; }
    TAttachedDatabase* Database() const override { return nullptr; }

    void Attach(TEasyDataManager* m) {
        // On failure the manager is freed here, so a caller must not use or free m after the
        // exception. The pointer stays unset, and a later Detach has nothing to do.
        if (m->ConnectDataset(this) != otOpened) {
            TEasyDataManager::Free(m);
            throw std::runtime_error("the table does not open");
        }
        manager = m;
    }
    void Detach() {
        if (TEasyDataManager* m = manager) {
            // Cleared before the disconnect, so a Detach that comes back in through
            // SetActive(false) finds nothing to do and the disconnect runs once.
            manager = nullptr;
            m->DisconnectDataset(this);
        }
    }
    ~TBenchDataset() override {
        try {
            Detach();
        } catch (...) {
        }
    }
};

// The database component of a volume: it carries the volume's password.
class TBenchDatabase : public TAttachedDatabase {
public:
    std::string fileName, password;
    std::string DatabaseName() const override { return ""; }
    void SetDatabaseName(const std::string&) override {}
    std::string DatabaseFileName() const override { return fileName; }
    void SetDatabaseFileName(const std::string& v) override { fileName = v; }
    std::string Directory() const override { return ""; }
    std::string SessionName() const override { return ""; }
    std::string Password() const override { return password; }
    TDatabaseFileMode DatabaseFileMode() const override { return dfmNormal; }
    bool ReadOnly() const override { return false; }
    void SetReadOnly(bool) override {}
    bool InMemory() const override { return false; }
    void SetInMemory(bool) override {}
    bool Temporary() const override { return false; }
    void SetTemporary(bool) override {}
    bool KeepConnection() const override { return true; }
    void SetKeepConnection(bool) override {}
    bool HandleShared() const override { return false; }
    TEasyDatabaseManager* Handle() const override { return nullptr; }
    TEasySessionManager* SessionHandle() override { return nullptr; }
    void Open() override {}
    void Close() override {}
    std::string ClassName() const override { return "TBenchDatabase"; }
};

enum class TStore { Folder, Plain, Encrypted };

inline TStore StoreOf(const std::string& name) {
    if (name == "folder")
        return TStore::Folder;
    if (name == "plain")
        return TStore::Plain;
    if (name == "encrypted")
        return TStore::Encrypted;
    throw std::invalid_argument("unknown store " + name);
}

// The engine's database: a folder, or a single-file volume in the folder (enciphered
// with a password for TStore::Encrypted).
class TZamDatabase {
public:
    TZamDatabase(const fs::path& folder, TStore store) {
        Engine();
        // A folder needs no component and no connection: the manager is made directly, connected_
        // stays false and FileName() stays empty.
        if (store == TStore::Folder) {
            db_ = new TEasyDatabaseManager(folder.string());
            return;
        }
        component_.fileName = (folder / "collection.edb").string();
        component_.password = store == TStore::Encrypted ? "Vinyl-Bench-Secret" : "";
        // An existing volume is kept, so a second TZamDatabase on the same folder opens the file
        // the first one made.
        if (!fs::exists(component_.fileName) &&
            !FileStoreManager().CreatePhysESFS(component_.fileName, component_.password, false, dfmNormal))
            throw std::runtime_error("the volume cannot be made");
        db_ = new TEasyDatabaseManager(component_);
        db_->ConnectDatabase(component_);
        // Set only once the connection stands, since it decides whether the destructor disconnects
        // the component or deletes the manager itself.
        connected_ = true;
    }
    ~TZamDatabase() {
        if (connected_)
            db_->DisconnectDatabase(component_); // the last attachment frees the manager
        else
            delete db_;
    }
    TZamDatabase(const TZamDatabase&) = delete;
    TZamDatabase& operator=(const TZamDatabase&) = delete;
    TEasyDatabaseManager* Manager() const { return db_; }
    const std::string& FileName() const { return component_.fileName; }

private:
    TBenchDatabase component_;
    TEasyDatabaseManager* db_ = nullptr;
    bool connected_ = false;
};

// Both sides create their indexes from this list, as by_artist, by_released and by_buydate, so a
// column added here is indexed in both. The names go unquoted into SQLite's CREATE INDEX and must
// be plain identifiers.
inline const std::vector<std::string> kIndexedColumns = {"artist", "released", "buydate"};

// The table "records" of one database, open through one dataset.
class TZamTable {
public:
    // syncMode: how hard the engine's commits push to the disk (Off matches SQLite's synchronous=OFF).
    TZamTable(const fs::path& folder, TStore store, bool memo, bool create, TSyncMode syncMode = TSyncMode::Off)
        : memo_(memo) {
        database_ = std::make_unique<TZamDatabase>(folder, store);
        // Set before Create, so building the table already runs under this mode.
        database_->Manager()->SetSyncMode(syncMode);
        if (create)
            Create();
        Open();
    }
    ~TZamTable() {
        dataset_.reset();
        database_.reset();
    }
    void Open() {
        dataset_ = std::make_unique<TBenchDataset>();
        dataset_->databaseFileName = database_->FileName();
        auto* manager = new TEasyDataManager("records", database_->Manager());
        manager->RecordCacheBudget = RecordCacheBudget();
        dataset_->Attach(manager);
        m = dataset_->manager;
        // Without the memo, FieldNo skips "notes" and would throw, so it is asked only when the
        // column exists.
        if (memo_)
            notesField_ = FieldNo("notes");
        // Sized for more than the fields: Image and Find write the id at offset recordSize, right
        // behind the record's own bytes.
        slot_.assign(size_t(m->layout.recInfoBufferSize), 0);
        key_.assign(size_t(m->layout.recInfoBufferSize), 0);
    }
    void Close() {
        // Dropping the dataset disconnects it from the manager, so m must not be used until Open
        // sets it again. The database stays open.
        dataset_.reset();
        m = nullptr;
    }
    // Flushes what the dataset's flush writes: record file, BLOB files and indexes.
    void Flush() {
        m->FlushBuffers();
        m->FlushIndexesToDisk();
    }

    void Add(const TCollectionRecord& r) {
        m->aaAddRecord(Image(r), -1);
        if (!memo_)
            return;
        // Comes before the test for empty notes, so a record without notes gets its BLOB record
        // too and both counts stay in step.
        m->aaAddBLOBRecord();
        const std::string& notes = r.text[notesColumn_];
        if (notes.empty())
            return;
        TMemoryStream value(notes);
        // Addresses the record just added as the last one, recordCount - 1, so nothing may be
        // added in between.
        m->aaWriteBLOBValue(&value, notesField_, m->tableHeader.recordCount - 1);
    }
    // The record's number, found by id through the record-id index; -1 when none.
    int32_t Find(int32_t id) {
        // The id sits where Image puts it. The search yields a position in index 0, not a record
        // number, so the index entry at that position is read to get the number.
        std::memcpy(key_.data() + m->layout.recordSize, &id, 4);
        const int32_t pos = m->indexList.FindKeyInIndex(key_.data(), 0, 1, false, true);
        return pos < 0 ? -1 : (*m->indexes[0])[pos];
    }
    // One search in each index but the id index, which takes what its searches keep.
    void SearchEveryIndex() {
        // Clears the id a former Find left, so repeated calls search for the same key. The results
        // are dropped; only the work of searching matters.
        std::fill(key_.begin(), key_.end(), 0);
        for (int32_t i = 1; i < m->indexList.Count(); ++i)
            m->indexList.FindKeyInIndex(key_.data(), i, 1, false, false);
    }
    void Delete(int32_t recPos) {
        // Takes the steps of Add in reverse, the BLOB record first, while recPos still names the
        // record.
        if (memo_)
            m->aaDeleteBLOBRecord(recPos);
        m->aaDeleteRecord(-1, recPos);
    }
    // Offset in the record slot of a column's field.
    int32_t Offset(const std::string& column) const { return m->layout.fieldOffsets[size_t(FieldNo(column))]; }

    TEasyDataManager* m = nullptr;

private:
    bool Included(const TCollectionColumn& c) const { return memo_ || c.kind != TColumnKind::Memo; }
    // Field numbers count every column but the sequence (id).
    int32_t FieldNo(const std::string& column) const {
        // The id is stepped over, so numbers behind it fall one short of the column position: NOTE
        // is column 58 but field 57. Asking for "id" throws, as does "notes" in a table without
        // the memo.
        int32_t field = 0;
        for (const TCollectionColumn& c : CollectionColumns()) {
            if (!Included(c) || c.kind == TColumnKind::AutoInc)
                continue;
            if (column == c.name)
                return field;
            ++field;
        }
        throw std::out_of_range("no field " + column);
    }
    void Create() {
        // The fields go in by the order of the column list, id included, which FieldNo and Image
        // rely on. The manager made here serves only the creation and is freed; Open makes its
        // own.
        TFieldDefinitions fields;
        for (const TCollectionColumn& c : CollectionColumns())
            if (Included(c))
                fields.push_back({c.name, FieldTypeOf(c.kind), c.size, false});
        TIndexDefinitions indexes;
        for (const std::string& column : kIndexedColumns)
            indexes.push_back({"by_" + column, column, 0, "", ""});
        auto* creator = new TEasyDataManager("records", database_->Manager());
        creator->CreateTable(fields, indexes, false, 1000);
        TEasyDataManager::Free(creator);
    }
    const uint8_t* Image(const TCollectionRecord& r) {
        const auto& columns = CollectionColumns();
        // Short texts copy only their own bytes, so without the clearing the tail of the former
        // record's text would remain.
        std::fill(slot_.begin(), slot_.end(), uint8_t(0));
        const TRecordLayout& layout = m->layout;
        int32_t field = 0;
        for (size_t c = 0; c < columns.size(); ++c) {
            if (!Included(columns[c]))
                continue;
            // The id lies outside the fields and takes no field number, so field is not advanced,
            // which matches FieldNo.
            if (columns[c].kind == TColumnKind::AutoInc) {
                const int32_t id = int32_t(r.number[c]);
                std::memcpy(slot_.data() + layout.recordSize, &id, 4);
                continue;
            }
            // The field number moves on for the memo too, though the switch writes nothing for it:
            // Add stores its value separately.
            uint8_t* at = slot_.data() + layout.fieldOffsets[size_t(field++)];
            switch (columns[c].kind) {
            case TColumnKind::Text:
                // Cuts a text to the column's width and writes no terminator: "UK" in country, 3
                // wide, leaves the third byte 0.
                std::memcpy(at, r.text[c].data(), std::min<size_t>(r.text[c].size(), size_t(columns[c].size)));
                break;
            case TColumnKind::Currency: {
                const double v = double(r.number[c]) / 100.0;
                std::memcpy(at, &v, 8);
                break;
            }
            case TColumnKind::Integer:
            case TColumnKind::Date: {
                const int32_t v = int32_t(r.number[c]);
                std::memcpy(at, &v, 4);
                break;
            }
            default:
                break;
            }
        }
        return slot_.data();
    }

    bool memo_;
    // Position in the record's text array, 59, while notesField_ is the engine's field number, 58;
    // the two are not interchangeable.
    size_t notesColumn_ = CollectionColumn("notes");
    int32_t notesField_ = -1;
    std::unique_ptr<TZamDatabase> database_;
    std::unique_ptr<TBenchDataset> dataset_;
    std::vector<uint8_t> slot_, key_;
};

// ---- SQLite's side ----

inline void Exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string text = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

class TStatement {
public:
    TStatement(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    ~TStatement() { sqlite3_finalize(s_); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;
    sqlite3_stmt* get() const { return s_; }

private:
    sqlite3_stmt* s_ = nullptr;
};

// Holds the same rows as TZamTable in one SQLite file. Create also writes the insert text, so
// Insert is for an object made with create set; the text survives Close and Open.
class TSqliteTable {
public:
    // pragmas run at every open (the default matches the engine's SyncMode Off).
    TSqliteTable(const fs::path& folder, bool memo, bool create, std::string pragmas = "PRAGMA synchronous=OFF")
        : memo_(memo), file_(folder / "records.sqlite"), pragmas_(std::move(pragmas)) {
        Open();
        if (create)
            Create();
    }
    ~TSqliteTable() { Close(); }
    void Open() {
        if (sqlite3_open(file_.string().c_str(), &db) != SQLITE_OK)
            throw std::runtime_error("sqlite open");
        // SQLite keeps synchronous per connection and not in the file, so the setting is repeated
        // at every open.
        Exec(db, pragmas_);
    }
    void Close() {
        // The statement goes first, as sqlite3_close refuses a connection that still has one. A
        // second Close does no harm, since SQLite accepts a null handle.
        insert_.reset();
        sqlite3_close(db);
        db = nullptr;
    }
    void Insert(const TCollectionRecord& r) {
        if (!insert_)
            insert_ = std::make_unique<TStatement>(db, insertText_);
        sqlite3_stmt* s = insert_->get();
        const auto& columns = CollectionColumns();
        int p = 0;
        for (size_t c = 0; c < columns.size(); ++c) {
            if (!memo_ && columns[c].kind == TColumnKind::Memo)
                continue;
            // SQLite counts parameters from 1. p moves only for columns that Create gave a "?", so
            // values and parameters stay aligned without the memo too.
            ++p;
            switch (columns[c].kind) {
            case TColumnKind::Text:
            case TColumnKind::Memo:
                // SQLITE_STATIC makes SQLite read r's own bytes without a copy. That holds because
                // r outlives the step below and the next call binds all parameters anew.
                sqlite3_bind_text(s, p, r.text[c].data(), int(r.text[c].size()), SQLITE_STATIC);
                break;
            case TColumnKind::Currency:
                sqlite3_bind_double(s, p, double(r.number[c]) / 100.0);
                break;
            default:
                sqlite3_bind_int64(s, p, r.number[c]);
            }
        }
        if (sqlite3_step(s) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db));
        // Without the reset the next call could not bind new values.
        sqlite3_reset(s);
    }
    sqlite3* db = nullptr;

private:
    void Create() {
        std::string create = "CREATE TABLE records (";
        insertText_ = "INSERT INTO records VALUES (";
        int n = 0;
        for (const TCollectionColumn& c : CollectionColumns()) {
            if (!memo_ && c.kind == TColumnKind::Memo)
                continue;
            // For the first column n is still 0 in both texts, as only the last line of the loop
            // raises it; two columns give "?, ?".
            create += std::string(n ? ", " : "") + "\"" + c.name + "\" ";
            create += c.kind == TColumnKind::Text || c.kind == TColumnKind::Memo ? "TEXT"
                      : c.kind == TColumnKind::AutoInc                           ? "INTEGER PRIMARY KEY"
                      : c.kind == TColumnKind::Currency                          ? "REAL"
                                                                                 : "INTEGER";
            insertText_ += n++ ? ", ?" : "?";
        }
        insertText_ += ")";
        Exec(db, create + ")");
        for (const std::string& column : kIndexedColumns)
            Exec(db, "CREATE INDEX by_" + column + " ON records(" + column + ")");
    }
    bool memo_;
    fs::path file_;
    std::string pragmas_;
    std::string insertText_;
    std::unique_ptr<TStatement> insert_;
};

} // namespace zam::bench
