// The engine's own locks carry their ranks: the sessions' engine lock, then the two
// registries, then a table manager's lock. A thread that reaches for an earlier one
// while it holds a later one stops at once, where it could otherwise deadlock.
#include "tests/support/EasyDataManagerTestSupport.h"

#include "engine/dataset/EasyDatabase.h"
#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/dataset/Session.h"
#include "engine/table/manager/EasyDataManagerRegistry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace zam {
namespace {

using managertest::TTempFolder;
namespace fs = std::filesystem;

enum class TLock { Engine, DatabaseRegistry, TableRegistry, Manager };

TEST(EngineLockOrderDeathTest, TheEnginesLocksAreTakenSessionRegistryManager) {
#if defined(ZAM_ASSERTIONS)
    EngineStartup();
    TTempFolder dir;
    auto* db = new TEasyDatabaseManager(dir.str());
    auto* table = new TEasyDataManager("t", db);
    // Enters the locks in order, then leaves them in reverse.
    const auto take = [&](const std::vector<TLock>& order) {
        const auto enter = [&](TLock l, bool in) {
            switch (l) {
            case TLock::Engine:
                in ? EnterLockSection(SessionList().EngineLock()) : LeaveLockSection(SessionList().EngineLock());
                break;
            case TLock::DatabaseRegistry:
                in ? EnterLockSection(DatabaseManagerRegistryLock()) : LeaveLockSection(DatabaseManagerRegistryLock());
                break;
            case TLock::TableRegistry:
                in ? EnterLockSection(DataManagerRegistryLock()) : LeaveLockSection(DataManagerRegistryLock());
                break;
            case TLock::Manager:
                in ? table->LockSection() : table->UnlockSection();
                break;
            }
        };
        for (TLock l : order)
            enter(l, true);
        for (auto l = order.rbegin(); l != order.rend(); ++l)
            enter(*l, false);
    };
    const struct {
        const char* name;
        std::vector<TLock> order;
        bool breach;
    } cases[] = {
        {"engine, registries, manager", {TLock::Engine, TLock::DatabaseRegistry, TLock::TableRegistry, TLock::Manager},
         false},
        {"the registries either way", {TLock::TableRegistry, TLock::DatabaseRegistry, TLock::TableRegistry}, false},
        {"engine again under the manager", {TLock::Engine, TLock::Manager, TLock::Engine}, false},
        {"engine under a registry", {TLock::DatabaseRegistry, TLock::Engine}, true},
        {"engine under the manager", {TLock::Manager, TLock::Engine}, true},
        {"database registry under the manager", {TLock::Manager, TLock::DatabaseRegistry}, true},
        {"table registry under the manager", {TLock::Engine, TLock::Manager, TLock::TableRegistry}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.breach)
            EXPECT_DEATH(take(c.order), "ZAM_ASSERT\\(Holds\\(section\\) \\|\\| NoLaterRankHeld");
        else
            take(c.order);
    }
    TEasyDataManager::Free(table);
    db->CheckToDestroy();
    EngineShutdown();
#else
    GTEST_SKIP() << "assertions are off in this build";
#endif
}

// A component's whole-database operation may be the first use of its session: the session
// starts (under the engine lock) before the registry lock is taken for the new manager.
TEST(EngineLockOrder, AComponentsFirstUseStartsItsSessionBeforeTheRegistryLock) {
    EngineStartup();
    {
        TTempFolder dir;
        GetDefaultSession()->SetActive(false);
        TEasyDatabase db;
        db.SetDatabaseFileName(dir / "coll.edb");
        db.CreateDatabase();
        EXPECT_TRUE(fs::exists(dir / "coll.edb"));
        EXPECT_TRUE(GetDefaultSession()->Active());
    }
    EngineShutdown();
}

} // namespace
} // namespace zam
