// The database component: folder, volume and memory databases connected and listed,
// the session's name rules, and managers that live exactly as long as a component
// holds them (also one that shares another component's handle).
#include "tests/support/EasyDataManagerTestSupport.h"
#include "tests/support/ErrorText.h"
#include "tests/support/TempFolder.h"

#include "engine/dataset/EasyDatabase.h"
#include "engine/dataset/EasyDataset.h"
#include "engine/dataset/EasyTable.h"
#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/dataset/Session.h"
#include "engine/table/manager/EasyDataManagerRegistry.h"
#include "engine/table/manager/EasyDatabaseManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace zam {
namespace {

using managertest::CreateTableWith;
using test::ErrorOf;

// Whether f raises a message holding part.
::testing::AssertionResult RaisesWith(const std::function<void()>& f, const std::string& part) {
    // ErrorOf gives an empty text when f raises nothing, and no part can be found in that, so a
    // missing error fails the check too. The failure then quotes what was raised.
    const std::string message = ErrorOf(f);
    if (message.find(part) != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "raised \"" << message << "\"";
}

// Owns the components that the tests make and frees them before the engine stops. The tests judge
// lifetimes by the number of registered managers: it must fall to 0 when the last component
// holding one lets go.
class EasyDatabases : public ::testing::Test {
protected:
    EasyDatabases() { EngineStartup(); }
    ~EasyDatabases() override {
        components.clear();
        EngineShutdown();
    }

    TEasyDatabase& Component(const std::string& name) {
        // The component is stored before it is named, so it is still freed by the fixture if the
        // name is refused.
        auto& db = *components.emplace_back(std::make_unique<TEasyDatabase>());
        db.SetDatabaseName(name);
        return db;
    }
    static size_t RegisteredManagers() {
        // The registry has a lock of its own, which must be held even for reading the size.
        TLockSectionGuard guard(DatabaseManagerRegistryLock());
        return DatabaseManagerRegistry().size();
    }
    static std::vector<std::string> Tables(TEasyDatabase& db) {
        std::vector<std::string> names;
        // Listing connects a component that is not connected yet, so some tests call this without
        // opening first.
        db.GetTablesList(names);
        // Sorting frees the checks from the order in which the tables are listed.
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TTempFolder dir;
    std::vector<std::unique_ptr<TEasyDatabase>> components;
};

TEST_F(EasyDatabases, FolderDatabasesConnectAndListTheirTables) {
    TEasyDatabase& db = Component("albums");
    db.SetDirectory(dir.str());
    db.Open();
    ASSERT_TRUE(db.Connected());
    CreateTableWith(db.Handle(), "tracks", {{"Title", ftString, 20, false}});
    CreateTableWith(db.Handle(), "artists", {{"Name", ftString, 20, false}});
    EXPECT_EQ(Tables(db), (std::vector<std::string>{"artists", "tracks"}));
    db.Close();
    EXPECT_FALSE(db.Connected());
    EXPECT_EQ(RegisteredManagers(), 0u) << "the last holder freed the manager";

    // No directory is set here: the database name itself is used as the folder's path.
    TEasyDatabase& byPath = Component(dir.str());
    EXPECT_EQ(Tables(byPath), (std::vector<std::string>{"artists", "tracks"})) << "a path names the folder";
    EXPECT_TRUE(byPath.Connected()) << "listing connects and stays connected";

    // Unlike a volume, a folder that is missing is not created; opening fails and the component
    // stays unconnected.
    TEasyDatabase& missing = Component(dir / "nowhere");
    EXPECT_EQ(ErrorOf([&] { missing.Open(); }),
              "TEasyDatabase.Open - Directory \"" + (dir / "nowhere") + "\" doesn't exist.");
    EXPECT_FALSE(missing.Connected());
}

TEST_F(EasyDatabases, VolumesAreCreatedWhenMissingAndRefuseAWrongPassword) {
    const std::string file = dir / "coll.edb";
    TEasyDatabase& plain = Component("plain");
    plain.SetDatabaseFileName(file);
    plain.Open();
    EXPECT_TRUE(std::filesystem::exists(file));
    plain.Close();
    // The volume already exists without a cipher, so this password does not encipher it. Opening
    // succeeds and empties Password.
    plain.SetPassword("unused");
    plain.Open();
    EXPECT_FALSE(plain.Encrypted());
    EXPECT_EQ(plain.Password(), "") << "a volume without cipher needs no password";
    plain.SetDatabaseFileName(file);
    EXPECT_TRUE(plain.Connected()) << "the same file name again changes nothing";
    plain.SetDatabaseFileName(dir / "other.edb");
    EXPECT_FALSE(plain.Connected()) << "another file disconnects";

    const std::string secret = dir / "secret.edb";
    TEasyDatabase& maker = Component("maker");
    maker.SetDatabaseFileName(secret);
    // Here the file does not exist yet, so the first Open creates it enciphered under this
    // password.
    maker.SetPassword("right");
    maker.Open();
    EXPECT_TRUE(maker.Encrypted());
    CreateTableWith(maker.Handle(), "tracks", {{"Title", ftString, 20, false}});
    maker.Close();

    TEasyDatabase& wrong = Component("wrong");
    wrong.SetDatabaseFileName(secret);
    wrong.SetPassword("wrong");
    EXPECT_EQ(ErrorOf([&] { wrong.Open(); }), "TEasyDatabase.Open - Invalid password or corrupted database file.");
    EXPECT_FALSE(wrong.Connected());
    // The failed open must give back its manager. The other components are closed by now, so the
    // count shows just that.
    EXPECT_EQ(RegisteredManagers(), 0u);
    // The same component can try again: the refused password left nothing behind that has to be
    // reset.
    wrong.SetPassword("right");
    EXPECT_EQ(Tables(wrong), std::vector<std::string>{"tracks"});
}

TEST_F(EasyDatabases, NamesAreCheckedInTheSessionAndSettingsRefuseAConnectedComponent) {
    TEasyDatabase& first = Component("coll");
    first.SetDirectory(dir.str());
    // This component is made without the helper because it must start unnamed: its first naming is
    // the one to be refused. Names are compared without regard to case, so "COLL" collides with
    // "coll".
    TEasyDatabase& second = *components.emplace_back(std::make_unique<TEasyDatabase>());
    EXPECT_TRUE(RaisesWith([&] { second.SetDatabaseName("COLL"); }, "Duplicate database name 'COLL'"));
    EXPECT_EQ(second.DatabaseName(), "");
    // The refused name was not kept, so opening now fails for want of a name.
    EXPECT_TRUE(RaisesWith([&] { second.Open(); }, "Database name missing"));

    first.Open();
    EXPECT_TRUE(
        RaisesWith([&] { first.SetDirectory(dir / "x"); }, "Cannot perform this operation on an open database"));
    EXPECT_TRUE(
        RaisesWith([&] { first.SetDatabaseName("other"); }, "Cannot perform this operation on an open database"));
    // A refused setting leaves the old value in place.
    EXPECT_EQ(first.Directory(), dir.str());
}

TEST_F(EasyDatabases, ASharedHandleOutlivesTheComponentThatOpenedIt) {
    TEasyDatabase& first = Component("coll");
    first.SetHandleShared(true);
    first.SetDirectory(dir.str());
    first.Open();
    CreateTableWith(first.Handle(), "tracks", {{"Title", ftString, 20, false}});
    TEasyDatabase& second = *components.emplace_back(std::make_unique<TEasyDatabase>());
    // Sharing is switched on before the name is set. The name "coll" is already taken in the
    // session, and a component that does not share is refused such a duplicate.
    second.SetHandleShared(true);
    second.SetDatabaseName("coll");
    // The second component has no directory of its own; it opens on the manager that the first one
    // holds.
    second.Open();
    ASSERT_EQ(second.Handle(), first.Handle()) << "the second opens on the first one's manager";
    first.Close();
    ASSERT_EQ(RegisteredManagers(), 1u) << "the sharing component still holds the manager";
    EXPECT_EQ(Tables(second), std::vector<std::string>{"tracks"});
    // Erasing destroys the first component, so the reference first must not be used from here on.
    // The second stays good, because only the pointer to it moves within the vector.
    components.erase(components.begin()); // the first component goes altogether
    EXPECT_EQ(Tables(second), std::vector<std::string>{"tracks"});
    second.Close();
    EXPECT_EQ(RegisteredManagers(), 0u);
}

// The first component to attach sets how hard the database's commits reach the disk;
// a later one with its default leaves that alone, and a connected change applies at once.
TEST_F(EasyDatabases, TheFirstComponentGivesTheDatabaseItsSyncMode) {
    TEasyDatabase& fast = Component("fast");
    fast.SetDirectory(dir.str());
    fast.SetSyncMode(TSyncMode::Off);
    fast.Open();
    EXPECT_EQ(fast.Handle()->SyncMode(), TSyncMode::Off);
    TEasyDatabase& plain = Component("plain");
    plain.SetDirectory(dir.str());
    plain.Open();
    // The components have different names but the same folder, and the folder decides which
    // manager they get.
    ASSERT_EQ(plain.Handle(), fast.Handle()) << "one folder, one manager";
    EXPECT_EQ(plain.Handle()->SyncMode(), TSyncMode::Off) << "a later component keeps the mode";
    // The change goes to the shared manager at once, so it can be read through the other component
    // as well.
    plain.SetSyncMode(TSyncMode::Normal);
    EXPECT_EQ(fast.Handle()->SyncMode(), TSyncMode::Normal);
    // Both must close before the manager goes. The Normal mode goes with it, while the first
    // component still has its own setting, Off, and hands that to the new manager.
    plain.Close();
    fast.Close();
    fast.Open();
    EXPECT_EQ(fast.Handle()->SyncMode(), TSyncMode::Off) << "a new manager takes it again";
}

TEST_F(EasyDatabases, AnAdoptedHandleIsHeldUntilTheAdopterCloses) {
    TEasyDatabase& owner = Component("coll");
    owner.SetDirectory(dir.str());
    owner.Open();
    TEasyDatabase& adopter = Component("adopter");
    // Adopting a handle connects the component without a directory or an Open, and makes it a
    // holder of the manager. The owner can therefore close without freeing it.
    adopter.SetHandle(owner.Handle());
    owner.Close();
    ASSERT_TRUE(adopter.Connected());
    EXPECT_EQ(RegisteredManagers(), 1u);
    EXPECT_TRUE(adopter.Exists());
    adopter.Close();
    EXPECT_EQ(RegisteredManagers(), 0u);
}

TEST_F(EasyDatabases, ClosingTheComponentClosesItsDatasets) {
    TEasyDatabase& db = Component("coll");
    db.SetDirectory(dir.str());
    db.Open();
    CreateTableWith(db.Handle(), "tracks", {{"Title", ftString, 20, false}});
    // The datasets are local, so they are gone before the fixture frees the component they were
    // opened on.
    TEasyDataset a, b;
    for (TEasyDataset* ds : {&a, &b}) {
        ds->SetDatabaseName("coll");
        ds->SetTableName("tracks");
        ds->Open();
    }
    // Open datasets are counted on the component that carries their database name. Closing the
    // component closes both and brings the count from 2 to 0.
    EXPECT_EQ(db.DataSetCount(), 2);
    db.Close();
    EXPECT_FALSE(a.Active());
    EXPECT_FALSE(b.Active());
    EXPECT_EQ(db.DataSetCount(), 0);
    EXPECT_EQ(RegisteredManagers(), 0u);
}

// A component named MEMORY is the memory store for every dataset on it, whatever the
// dataset's own in-memory flag says: a table made there opens there, its records kept.
TEST_F(EasyDatabases, AComponentNamedMemoryStaysTheMemoryStore) {
    const struct {
        const char* name;
        bool componentInMemory, tableInMemory;
    } cases[] = {
        {"MEMORY", false, false}, {"memory", false, false}, {"MEMORY", true, false},
        {"MEMORY", false, true},  {"Memory", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.componentInMemory ? " in memory" : "") +
                     (c.tableInMemory ? ", table in memory" : ""));
        // The component lives for one round only, so the next case can use the same name without
        // being refused as a duplicate.
        TEasyDatabase db;
        db.SetDatabaseName(c.name);
        db.SetInMemory(c.componentInMemory);
        db.Open();
        // Each call builds a new table component with the settings of the case: one creates the
        // table, one writes the record and one reads it back.
        const auto table = [&] {
            auto t = std::make_unique<TEasyTable>();
            t->SetDatabaseName(c.name);
            t->SetInMemory(c.tableInMemory);
            t->SetTableName("shelf");
            return t;
        };
        auto made = table();
        made->FieldDefs().Add("Title", ftString, 20);
        made->CreateTable();
        auto shelf = table();
        // Comparing the error text with an empty one makes a failure show its message instead of
        // ending the test with an exception.
        EXPECT_EQ(ErrorOf([&] { shelf->Open(); }), "");
        ASSERT_TRUE(shelf->Active());
        shelf->Append();
        shelf->FieldByName("Title")->SetAsString("Tago Mago");
        shelf->Post();
        auto second = table();
        second->Open();
        // The record was posted through another table component, so a count of 1 shows that both
        // work on the same store.
        EXPECT_EQ(second->RecordCount(), 1);
        EXPECT_EQ(Tables(db), std::vector<std::string>{"shelf"});
        // The tables are closed before the delete, and the delete lets the next case create
        // "shelf" afresh.
        second->Close();
        shelf->Close();
        made->DeleteTable();
        db.Close();
    }
    // The path is relative to the working directory, where a folder would appear if the name were
    // taken for a path.
    EXPECT_FALSE(std::filesystem::exists("MEMORY")) << "no folder of that name";
}

TEST_F(EasyDatabases, DatasetsOfAnUnnamedDatabaseGetATemporaryComponent) {
    {
        // The component ends with the block, so nothing in the session stands for the folder when
        // the dataset opens, and one has to be made for it.
        TEasyDatabase db;
        db.SetDatabaseName("seed");
        db.SetDirectory(dir.str());
        db.Open();
        CreateTableWith(db.Handle(), "tracks", {{"Title", ftString, 20, false}});
    }
    TEasyDataset ds;
    // The dataset gives the folder's path as its database name, and no component carries that
    // name.
    ds.SetDatabaseName(dir.str());
    ds.SetTableName("tracks");
    ds.Open();
    ds.Append();
    ds.FieldByName("Title")->SetAsString("x");
    ds.Post();
    EXPECT_EQ(ds.RecordCount(), 1);
    ds.Close();
}

TEST_F(EasyDatabases, TablesAreTestedAndDeletedWithTheConnectionLeftAsItWas) {
    const std::string file = dir / "coll.edb";
    TEasyDatabase& db = Component("coll");
    db.SetDatabaseFileName(file);
    db.Open();
    CreateTableWith(db.Handle(), "tracks", {{"Title", ftString, 20, false}});
    CreateTableWith(db.Handle(), "artists", {{"Name", ftString, 20, false}});
    // The component is closed on purpose: the calls below must connect for their own work and
    // disconnect again.
    db.Close();
    EXPECT_TRUE(db.TableExists("tracks"));
    EXPECT_FALSE(db.TableExists("nothing"));
    EXPECT_FALSE(db.Connected());
    db.DeleteTable("tracks");
    EXPECT_FALSE(db.Connected());
    // From here the component is connected beforehand, so the same question must leave it
    // connected.
    db.Open();
    EXPECT_FALSE(db.TableExists("tracks"));
    EXPECT_TRUE(db.Connected());
    // The delete made while unconnected reached the volume: after connecting again only "artists"
    // is listed.
    EXPECT_EQ(Tables(db), std::vector<std::string>{"artists"});
}

} // namespace
} // namespace zam
