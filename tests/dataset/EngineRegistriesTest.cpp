// One database manager per database and one table manager per table of a
// database; the session-manager helpers and the small look-ups.
#include "tests/support/EasyDataManagerTestSupport.h"

#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/dataset/Session.h"
#include "engine/storage/base/ETblExcept.h"

#include <gtest/gtest.h>

#include <thread>

using namespace zam;
using namespace zam::managertest;

namespace {

// Checks that requests for the same database or table end in one shared manager, and that the
// session-manager helpers and the look-ups by name or fields give the expected answers. The
// fixture starts the engine before a test and shuts it down afterwards. Connect first asks the
// registry for a manager and then connects the component to it. Tests compare the returned
// pointers and read the registries' sizes, which are shared by the whole process.
class Registries : public ::testing::Test {
protected:
    Registries() { EngineStartup(); }
    ~Registries() override { EngineShutdown(); }

    // A database component attached to the manager the registry gives it.
    struct TConnected {
        TTestDatabase component;
        TEasyDatabaseManager* manager = nullptr;
    };
    // The component lives on the heap because ConnectDatabase is given the object itself: moving
    // the returned pointer leaves its address unchanged.
    std::unique_ptr<TConnected> Connect(const std::string& databaseName, const std::string& directory = "") {
        auto c = std::make_unique<TConnected>();
        c->component.databaseName = databaseName;
        c->component.directory = directory;
        c->manager = aaGetDatabaseManager(c->component);
        c->manager->ConnectDatabase(c->component);
        c->component.handle = c->manager;
        return c;
    }

    TTempFolder dir;
};

TEST_F(Registries, OneDatabaseManagerPerDatabase) {
    auto memory1 = Connect("MEMORY");
    auto memory2 = Connect("memory");
    EXPECT_EQ(memory1->manager, memory2->manager) << "memory names ignore case";

    fs::create_directory(dir.Path / "data");
    // The link's path differs from the folder's in its text, so matching it takes resolving the
    // path, not just tidying the spelling.
    fs::create_directory_symlink(dir.Path / "data", dir.Path / "link");
    auto plain = Connect("a", dir / "data");
    auto slash = Connect("b", dir / "data/");
    auto link = Connect("c", dir / "link");
    EXPECT_EQ(plain->manager, slash->manager) << "one folder, one manager, however it is spelled";
    EXPECT_EQ(plain->manager, link->manager);
    EXPECT_NE(plain->manager, memory1->manager);

    // These two managers are never connected to a component, so the test ends them with
    // CheckToDestroy instead of DisconnectDatabase.
    TTestDatabase nameless;
    TEasyDatabaseManager* first = aaGetDatabaseManager(nameless);
    TEasyDatabaseManager* second = aaGetDatabaseManager(nameless);
    EXPECT_NE(first, second) << "an empty key always makes a new manager";
    first->CheckToDestroy();
    second->CheckToDestroy();

    // Five components share two managers, so a manager must outlive its first disconnect: memory2
    // still reaches it after memory1 has left.
    for (auto* c : {memory1.get(), memory2.get(), plain.get(), slash.get(), link.get()})
        c->manager->DisconnectDatabase(c->component);
    EXPECT_TRUE(DatabaseManagerRegistry().empty());
}

TEST_F(Registries, OneTableManagerPerTableOfADatabase) {
    fs::create_directory(dir.Path / "one");
    fs::create_directory(dir.Path / "two");
    // Neither database has a name, so the directory alone tells them apart.
    auto one = Connect("", dir / "one");
    auto two = Connect("", dir / "two");
    TEasyDataManager* records = aaGetDataManager("Records", one->manager);
    EXPECT_EQ(aaGetDataManager("RECORDS", one->manager), records);
    EXPECT_NE(aaGetDataManager("Records", two->manager), records);
    // The first spelling asked for is kept; the later request for RECORDS did not change it.
    EXPECT_EQ(records->FTableName, "Records");
    EXPECT_FALSE(records->isTableOpened) << "made, not opened";
    // Three requests leave two entries: both spellings under the first database share one, and the
    // second database has its own.
    EXPECT_EQ(DataManagerRegistry().size(), 2u);
    try {
        aaGetDataManager("Records", nullptr);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "aaGetDataManager - nil pointer to DatabaseManager.");
    }
    // The refused request must leave no half-made entry behind.
    EXPECT_EQ(DataManagerRegistry().size(), 2u);
}

TEST_F(Registries, ThreadsAskingForOneTableGetOneManager) {
    auto folder = Connect("", dir.str());
    std::vector<TEasyDataManager*> found(8, nullptr);
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start and a thread writes just its own
    // element, so the results need no lock. The index is captured by value because the loop goes
    // on changing it.
    for (size_t i = 0; i < found.size(); ++i)
        threads.emplace_back([&, i] { found[i] = aaGetDataManager("Records", folder->manager); });
    for (std::thread& t : threads)
        t.join();
    for (TEasyDataManager* m : found)
        EXPECT_EQ(m, found[0]);
    EXPECT_EQ(DataManagerRegistry().size(), 1u);
}

TEST_F(Registries, SessionManagerHelpers) {
    FreeDefaultSessionManager();
    EXPECT_THROW(GetCurrentSessionManager(), ETblException);
    // Called a second time because EXPECT_THROW does not hand over the exception whose code is
    // checked.
    try {
        GetCurrentSessionManager();
    } catch (const ETblException& e) {
        EXPECT_EQ(e.NativeError, 1077);
    }
    CreateDefaultSessionManager();
    TEasySessionManager* engineManager = GetCurrentSessionManager();
    ASSERT_NE(engineManager, nullptr);
    CreateDefaultSessionManager();
    EXPECT_EQ(GetCurrentSessionManager(), engineManager) << "made once while the engine is initialised";
    std::unique_ptr<TEasySessionManager> own;
    CreateSessionManager(own);
    // The current manager is set as a plain pointer, so ownership stays with own until
    // FreeSessionManager empties it.
    SetCurrentSessionManager(own.get());
    EXPECT_EQ(GetCurrentSessionManager(), own.get());
    FreeSessionManager(own);
    EXPECT_EQ(own, nullptr);
    FreeDefaultSessionManager();
}

TEST_F(Registries, DatabasePathsAndNames) {
    struct Case {
        const char* name;
        bool path;
    };
    for (Case c : {Case{"", true}, Case{"Collection", false}, Case{"C:", true}, Case{"data\\coll", true},
                   Case{"/home/zam/data", true}, Case{"Sch\xC3\xB6ne Platten", false}})
        EXPECT_EQ(IsDatabasePath(c.name), c.path) << c.name;

    // The temporary database comes first and its name matches too, so finding byName proves that
    // temporary ones are passed over.
    TTestDatabase temporary, byName, byFile;
    temporary.databaseName = "coll";
    temporary.temporary = true;
    byName.databaseName = "Coll";
    byFile.databaseFileName = "/x/Coll.esfs";
    std::vector<TAttachedDatabase*> list{&temporary, &byName, &byFile};
    EXPECT_EQ(FindDatabaseByName("COLL", list), &byName);
    EXPECT_EQ(FindDatabaseByName("/X/coll.ESFS", list), &byFile);
    EXPECT_EQ(FindDatabaseByName("", list), nullptr);
    EXPECT_EQ(FindDatabaseByName("other", list), nullptr);

    std::vector<TIndexDefFields> defs{{"Artist", "", "Artist"}, {"Artist", "", ""}, {"Artist;Title", "", ""}};
    // The first definition has the same fields but a different third value, so the search goes on
    // to position 1. With ARTIST as the third value it stops at position 0.
    EXPECT_EQ(FindIndexDefByFields(defs, "ARTIST", "", ""), 1);
    EXPECT_EQ(FindIndexDefByFields(defs, "artist", "", "ARTIST"), 0);
    EXPECT_EQ(FindIndexDefByFields(defs, "Artist; Title", "", ""), -1) << "lists compare as whole texts";
}

} // namespace
