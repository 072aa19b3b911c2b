// A database component that joins its session and acquires its manager through the
// registry, as the component layer's will: the sessions' and datasets' tests install it
// as the session's database factory.
#pragma once

#include "tests/support/EasyDataManagerTestSupport.h"

#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/Session.h"

#include <algorithm>
#include <utility>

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

} // namespace zam::test
