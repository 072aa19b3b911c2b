// A database component that joins its session and acquires its manager through the
// registry, as the component layer's will: the sessions' and datasets' tests install it
// as the session's database factory. And a folder database of such components, with its
// tables and datasets, for the tests that read real tables.
#pragma once

#include "tests/support/EasyDataManagerTestSupport.h"
#include "tests/support/TempFolder.h"

#include "engine/dataset/EasyDataset.h"
#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/dataset/Session.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zam::test {

class TSessionDatabase : public managertest::TTestDatabase {
public:
    explicit TSessionDatabase(TEasySession& session) : TTestDatabase(&session), session_(session) {
        session_.AddDatabase(this);
    }
    ~TSessionDatabase() override {
        Close();
        session_.RemoveDatabase(this);
        ++destroyed;
    }
    TEasySessionManager* SessionHandle() override { return session_.Handle(); }
    void Open() override {
        ++opens;
        if (handle)
            return;
        if (directory.empty() && !databaseName.empty() && IsDatabasePath(databaseName))
            directory = databaseName; // a path names a folder database
        TEasyDatabaseManager* m = aaGetDatabaseManager(*this);
        m->ConnectDatabase(*this);
        if (std::find(m->DatabaseList.begin(), m->DatabaseList.end(), this) == m->DatabaseList.end()) {
            m->CheckToDestroy();
            throw Exception("TEasyDatabase.Open - Invalid password or corrupted database file.");
        }
        handle = m;
    }
    void Close() override {
        if (TEasyDatabaseManager* m = std::exchange(handle, nullptr))
            m->DisconnectDatabase(*this);
        FRefCount = 0;
    }

    static inline int destroyed = 0;
    int opens = 0;

private:
    TEasySession& session_;
};

// The engine started with TSessionDatabase as the session's database factory, and a
// database in a temporary folder: its tables are made straight through the table manager,
// and datasets over them are kept until the engine stops.
class TFolderDatabase {
public:
    TFolderDatabase() {
        EngineStartup();
        SetDatabaseComponentFactory([](TEasySession& owner) { return std::make_unique<TSessionDatabase>(owner); });
    }
    ~TFolderDatabase() {
        datasets.clear();
        SetDatabaseComponentFactory(nullptr);
        EngineShutdown();
    }
    TFolderDatabase(const TFolderDatabase&) = delete;
    TFolderDatabase& operator=(const TFolderDatabase&) = delete;

    void CreateTable(const std::string& name, const TFieldDefinitions& fields, const TIndexDefinitions& indexes = {},
                     bool autoIndexes = false, bool encrypted = false) {
        TEasySession& session = *GetDefaultSession();
        TAttachedDatabase* db = session.OpenDatabase(dir.str(), "");
        managertest::CreateTableWith(db->Handle(), name, fields, indexes, autoIndexes, encrypted);
        session.CloseDatabase(db);
    }
    TEasyDataset& Dataset(const std::string& table, const std::string& index = "") {
        auto& ds = *datasets.emplace_back(std::make_unique<TEasyDataset>());
        ds.SetDatabaseName(dir.str());
        ds.SetTableName(table);
        ds.SetIndexName(index);
        return ds;
    }

    TTempFolder dir;
    std::vector<std::unique_ptr<TEasyDataset>> datasets;
};

} // namespace zam::test
