// What the crash tests of the table engine share: a seeded workload of adds,
// updates and deletes with memo values, a model of the records the last completed
// flush left, the table read back through the engine (every index checked, every
// memo read), and one database of each kind of store opened in an engine scope.
#pragma once

#include "tests/support/EasyDataManagerTestSupport.h"

#include "engine/storage/stores/ESFSStore.h"
#include "engine/storage/stores/PFSManager.h"
#include "engine/storage/volume/ESingleFileSystem.h"
#include "engine/table/files/TableFiles.h"
#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace zam::crashtest {

using namespace zam::managertest;

inline int Rounds(int quick) {
    const char* value = std::getenv("ZAM_CRASH_ROUNDS");
    return value ? std::max(1, std::atoi(value)) : quick;
}

struct TRow {
    int32_t id = 0;
    int32_t n = 0;
    std::string memo;
    bool operator==(const TRow&) const = default;
};

// The table's records in physical order, as the last completed flush left them.
struct TModel {
    std::vector<TRow> rows;
    int32_t nextId = 1;
    bool operator==(const TModel& o) const { return rows == o.rows; }
};

constexpr int32_t memoField = 1;

// Adds, updates and deletes records with memo values, on a table and on a model
// alike (the table may be null: the model alone follows the same choices).
class TWorkload {
public:
    explicit TWorkload(uint32_t seed) : random_(seed) {}

    void Step(TEasyDataManager* m, TModel& model) {
        const uint32_t kind = random_() % 10;
        if (model.rows.empty() || kind < 5)
            Add(m, model);
        else if (kind < 8)
            Update(m, model);
        else
            Delete(m, model);
    }
    // Ops before the next flush: 1 to 8.
    int Batch() { return 1 + int(random_() % 8); }

private:
    std::string Memo() {
        const size_t length = random_() % 4 == 0 ? 0 : random_() % 3000;
        const char first = char('a' + random_() % 26);
        std::string memo(length, ' ');
        for (size_t i = 0; i < length; ++i)
            memo[i] = char('a' + (first - 'a' + i * 7) % 26);
        return memo;
    }
    static void WriteMemo(TEasyDataManager& m, int32_t pos, const std::string& memo) {
        TMemoryStream value(memo);
        m.aaWriteBLOBValue(&value, memoField, pos);
    }
    void Add(TEasyDataManager* m, TModel& model) {
        TRow row{model.nextId++, int32_t(random_() % 100000), Memo()};
        if (m) {
            TSlotImage image(*m);
            image.Id(row.id).Int(0, row.n);
            m->aaAddRecord(image.data(), -1);
            m->aaAddBLOBRecord();
            WriteMemo(*m, m->tableHeader.recordCount - 1, row.memo);
        }
        model.rows.push_back(row);
    }
    void Update(TEasyDataManager* m, TModel& model) {
        const int32_t pos = int32_t(random_() % model.rows.size());
        TRow& row = model.rows[size_t(pos)];
        row.n = int32_t(random_() % 100000);
        row.memo = Memo();
        if (m) {
            TSlotImage image(*m);
            image.Id(row.id).Int(0, row.n);
            m->aaUpdateRecord(image.data(), -1, pos);
            WriteMemo(*m, pos, row.memo);
        }
    }
    void Delete(TEasyDataManager* m, TModel& model) {
        const int32_t pos = int32_t(random_() % model.rows.size());
        if (m) {
            m->aaDeleteRecord(-1, pos);
            m->aaDeleteBLOBRecord(pos);
        }
        model.rows[size_t(pos)] = model.rows.back();
        model.rows.pop_back();
    }

    std::mt19937 random_;
};

// What the table holds, read through the engine; every index must check.
inline ::testing::AssertionResult ReadTable(TEasyDataManager& m, TModel& found) {
    found.rows.clear();
    for (int32_t i = 0; i < m.indexList.Count(); ++i)
        if (const int32_t bad = m.CheckIndex(i); bad != -1)
            return ::testing::AssertionFailure() << "index " << i << " is bad at " << bad;
    for (int32_t pos = 0; pos < m.tableHeader.recordCount; ++pos) {
        TRow row{CachedId(m, pos), CachedInt(m, pos, 0), ""};
        TMemoryStream memo;
        try {
            m.aaReadBLOBValue(&memo, memoField, pos);
        } catch (const std::exception& e) {
            return ::testing::AssertionFailure() << "the memo of record " << pos << ": " << e.what();
        }
        row.memo = std::string(memo.View());
        found.rows.push_back(row);
    }
    return ::testing::AssertionSuccess();
}

// The state found must be one of the allowed ones; it becomes the model.
inline ::testing::AssertionResult IsOneOf(const TModel& found, const std::vector<const TModel*>& allowed) {
    for (const TModel* state : allowed)
        if (found == *state)
            return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "the table holds " << found.rows.size() << " records; expected";
    for (const TModel* state : allowed)
        failure << " " << state->rows.size();
    return failure << " (or records differ)";
}

enum class TStore { Folder, PlainVolume, EncryptedVolume, MultiPartVolume };

inline std::string StoreName(const ::testing::TestParamInfo<TStore>& info) {
    switch (info.param) {
    case TStore::Folder:
        return "Folder";
    case TStore::PlainVolume:
        return "PlainVolume";
    case TStore::EncryptedVolume:
        return "EncryptedVolume";
    default:
        return "MultiPartVolume";
    }
}

// One database of the kind under test, opened in one engine scope.
class TDatabaseSession {
public:
    TDatabaseSession(TStore kind, const std::string& folder, const std::shared_ptr<TDiskIO>& io) : kind_(kind) {
        if (io) {
            FileStoreManager().SetDiskIO(io);
            FileStoreManager().SetVolumeStoreProvider(MakeVolumeStoreProvider(std::make_shared<TESFSPartFactory>(io)));
        }
        if (kind == TStore::Folder) {
            db_ = new TEasyDatabaseManager(folder);
            return;
        }
        component_.databaseFileName = folder + "/coll.edb";
        component_.password = kind == TStore::EncryptedVolume ? "secret" : "";
        if (!fs::exists(component_.databaseFileName)) {
            if (kind == TStore::MultiPartVolume)
                // Parts of 64 KiB: every table spreads over several of them.
                TESingleFileSystem(component_.databaseFileName, kModeCreate, false, "", "", "", esfsNone, 4096, 8,
                                   int64_t(64) << 10);
            else if (!FileStoreManager().CreatePhysESFS(component_.databaseFileName, component_.password, false,
                                                        dfmNormal))
                throw Exception("cannot create the volume");
        }
        db_ = new TEasyDatabaseManager(component_);
        db_->ConnectDatabase(component_);
    }
    ~TDatabaseSession() {
        ds_.reset();
        if (kind_ != TStore::Folder) {
            try {
                db_->DisconnectDatabase(component_);
            } catch (...) {
            }
        }
    }
    TEasyDatabaseManager& Db() { return *db_; }
    void CreateTable(const std::string& name = "t") {
        CreateTableWith(db_, name, {{"n", ftInteger, 0, false}, {"m", ftMemo, 0, false}}, {{"byN", "n", 0, "", ""}});
    }
    // cacheBudget: the record cache's (a small one makes a table larger than its cache).
    TEasyDataManager& Open(const std::string& name = "t", bool readOnly = false,
                           int64_t cacheBudget = TRecordCacheHost::defaultRecordCacheBudget) {
        ds_ = std::make_unique<TTestDataset>();
        ds_->databaseFileName = component_.databaseFileName;
        ds_->tableName = name;
        ds_->readOnly = readOnly;
        auto* m = new TEasyDataManager(name, db_);
        m->RecordCacheBudget = cacheBudget;
        const int code = ds_->Attach(m);
        if (code != otOpened) {
            TEasyDataManager::Free(m);
            throw Exception("the table does not open: code " + std::to_string(code));
        }
        return *ds_->manager;
    }
    // Closes the table; a failed closing flush is swallowed (the round goes on).
    void Close() {
        try {
            ds_.reset();
        } catch (...) {
        }
    }
    bool TableExists(const std::string& name) {
        return db_->aaFileExists(name + std::string(recordFileExt), fsmDefault);
    }
    // The bytes of every file of a table, by extension.
    std::map<std::string, std::vector<uint8_t>> TableFiles(const std::string& name) {
        std::map<std::string, std::vector<uint8_t>> files;
        for (std::string_view view : {recordFileExt, indexFileExt, blobIndexFileExt, blobDataFileExt}) {
            const std::string ext(view);
            if (!db_->aaFileExists(name + ext, fsmDefault))
                continue;
            TAbstractFile* file = db_->OpenFile(name + ext, fsmDefault, false, false, true);
            std::vector<uint8_t>& bytes = files[ext];
            bytes.resize(size_t(file->GetSize()));
            file->SetPosition(0);
            const int32_t read = file->Read(bytes.data(), int32_t(bytes.size()));
            db_->CloseFile(file);
            if (read != int32_t(bytes.size()))
                throw Exception("cannot read " + name + ext);
        }
        return files;
    }

private:
    TStore kind_;
    TTestDatabase component_;
    TEasyDatabaseManager* db_ = nullptr;
    std::unique_ptr<TTestDataset> ds_;
};

// What a table holds when its database is opened afresh, in a session of its own.
inline ::testing::AssertionResult ReadStoredTable(TStore kind, const std::string& folder, const std::string& name,
                                                  TModel& found) {
    try {
        TRegistriesScope engine;
        TDatabaseSession session(kind, folder, nullptr);
        return ReadTable(session.Open(name), found);
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "the table does not open: " << e.what();
    }
}

} // namespace zam::crashtest
