// Sessions: names, activation, the engine-wide lock, database components made
// for datasets, passwords.
#include "tests/support/EasyDataManagerTestSupport.h"
#include "tests/support/NativeError.h"
#include "tests/support/SessionDatabase.h"

#include "engine/dataset/EasyDataset.h"
#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/dataset/Session.h"
#include "engine/storage/base/ETblExcept.h"

#include <gtest/gtest.h>

using namespace zam;
using namespace zam::managertest;

namespace {

using test::NativeOf;
using test::TSessionDatabase;

// Checks how sessions are named, found, started, locked and freed, and how datasets reach them.
// Each test gets a fresh engine: the constructor starts it and installs a factory, through which a
// session makes a TSessionDatabase when it opens a database that no component stands for. Datasets
// hold a session's name, and the engine's session list turns that name into a session, with the
// default session for an empty name. The fixture frees the sessions it holds before it shuts the
// engine down. Refusals are compared by error number through NativeOf.
class Sessions : public ::testing::Test {
protected:
    Sessions() {
        EngineStartup();
        SetDatabaseComponentFactory(
            [](TEasySession& owner) { return std::make_unique<TSessionDatabase>(owner); });
    }
    ~Sessions() override {
        // The factory is engine-wide state, so it is taken out again here. This also removes a
        // factory that a test put in place of the fixture's own.
        SetDatabaseComponentFactory(nullptr);
        sessions.clear(); // shut-down would free what is left
        EngineShutdown();
    }

    // A session with an owner is the owner's to free; the others are freed here.
    TEasySession& NewSession(const std::string& name, TComponent* owner = nullptr) {
        // The vector holds pointers, so a returned reference stays good while later calls make the
        // vector grow.
        TEasySession* made =
            owner ? new TEasySession(owner) : sessions.emplace_back(std::make_unique<TEasySession>()).get();
        // An empty name leaves the session unnamed, a state that some tests need, for instance to
        // see Open refused with 1076.
        if (!name.empty())
            made->SetSessionName(name);
        return *made;
    }

    // Members are destroyed after the destructor's body, so the folder object outlasts the
    // sessions and the engine's shutdown.
    TTempFolder dir;
    std::vector<std::unique_ptr<TEasySession>> sessions;
};

TEST_F(Sessions, FindingSessionsByName) {
    TEasySession& coll = NewSession("Collection");
    TEasySessionList& list = SessionList();
    EXPECT_EQ(list.FindSession(""), GetDefaultSession());
    EXPECT_EQ(list.SessionByName(""), GetDefaultSession());
    EXPECT_EQ(list.FindSession("COLLECTION"), &coll);
    EXPECT_EQ(list.FindSession("other"), nullptr);
    // The two lookups differ only for an unknown name: FindSession answers null, SessionByName
    // raises 1072.
    EXPECT_EQ(NativeOf([&] { list.SessionByName("other"); }), 1072);
    // Names are compared without regard to case, so "collection" collides with "Collection". The
    // session made for this check stays in the list without a name, which is the empty entry
    // expected below.
    EXPECT_EQ(NativeOf([&] { NewSession("").SetSessionName("collection"); }), 1075);
    // A session may be given the name it already has: it does not count as its own duplicate.
    coll.SetSessionName("Collection");
    std::vector<std::string> names;
    list.GetSessionNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Default", "Collection", ""}));
}

// A dataset's session is the one its name finds now: after the name changes, a session of
// that name comes or goes, or a session takes the name.
TEST_F(Sessions, ADatasetsSessionFollowsNamesAndTheList) {
    TEasyDataset ds;
    EXPECT_EQ(&ds.DBSession(), GetDefaultSession());
    ds.SetSessionName("Collection");
    EXPECT_EQ(&ds.DBSession(), GetDefaultSession()) << "no such session yet";
    {
        // The block ends only the references. The sessions themselves live on in the fixture until
        // sessions.clear() below.
        TEasySession& coll = NewSession("Collection");
        EXPECT_EQ(&ds.DBSession(), &coll);
        coll.SetSessionName("Other");
        EXPECT_EQ(&ds.DBSession(), GetDefaultSession());
        TEasySession& again = NewSession("collection");
        EXPECT_EQ(&ds.DBSession(), &again);
        // The dataset moves to the renamed first session, although a session called "collection"
        // is still there.
        ds.SetSessionName("Other");
        EXPECT_EQ(&ds.DBSession(), &coll);
    }
    // The dataset still names "Other" here. A session pointer kept from the last lookup would now
    // dangle, so the lookup must notice that the list changed.
    sessions.clear();
    EXPECT_EQ(&ds.DBSession(), GetDefaultSession()) << "the sessions are gone";
}

// A dataset that takes its database for a while and lets it go, as a query's run does.
class TRunningDataset : public TEasyDataset {
public:
    // Take and LetGo must pass the same bit, so that the one clears exactly what the other set.
    void Take() { SetDatabaseUseFlag(kRunBit, true); }
    void LetGo() { SetDatabaseUseFlag(kRunBit, false); }

private:
    static constexpr int kRunBit = 2;
};

// The session found with the database in use (the database's) and the one found without
// (the dataset's own) are each kept between runs, and each is found anew after the session
// list changed in between.
TEST_F(Sessions, ADatasetsSessionFollowsTheListWhetherItsDatabaseIsInUseOrNot) {
    TEasySession& coll = NewSession("Collection");
    coll.SetKeepConnections(true); // every run takes the same database component
    TRunningDataset ds;
    ds.SetSessionName("Collection");
    ds.SetDatabaseName(dir.str());
    // The database component names no session: in use, its session is the default one.
    for (int run = 0; run < 2; ++run) {
        // The second round repeats both lookups when each has been answered once before. An answer
        // kept for one state and given in the other would show here.
        ds.Take();
        EXPECT_EQ(&ds.DBSession(), GetDefaultSession()) << run;
        ds.LetGo();
        EXPECT_EQ(&ds.DBSession(), &coll) << run;
    }
    ds.Take();
    // The new name does not count while the database is in use. After LetGo it does, yet the
    // answer stays the default session, now because no session is called "Other".
    ds.SetSessionName("Other");
    EXPECT_EQ(&ds.DBSession(), GetDefaultSession()) << "renamed while in use";
    ds.LetGo();
    EXPECT_EQ(&ds.DBSession(), GetDefaultSession()) << "no session of the new name";
    TEasySession& other = NewSession("Other");
    EXPECT_EQ(&ds.DBSession(), &other) << "a session of that name came";
    ds.SetSessionName("Collection");
    EXPECT_EQ(&ds.DBSession(), &coll);
}

// A dataset opens only through the session it names: a name no session has is refused
// (1072), never taken for the default session; once a session has the name it opens there.
TEST_F(Sessions, ADatasetNamingNoSessionIsRefusedAtOpen) {
    {
        // The table is made through the default session and the database is given back, so the
        // files exist before the dataset tries to open them.
        TAttachedDatabase* db = GetDefaultSession()->OpenDatabase(dir.str(), "");
        CreateTableWith(db->Handle(), "tracks", {{"Title", ftString, 20, false}});
        GetDefaultSession()->CloseDatabase(db);
    }
    // The count is a baseline rather than zero, so the check holds whether or not the default
    // session kept the database opened above.
    const int defaultDatabases = GetDefaultSession()->DatabaseCount();
    TEasyDataset ds;
    ds.SetSessionName("Nowhere");
    ds.SetDatabaseName(dir.str());
    ds.SetTableName("tracks");
    EXPECT_EQ(NativeOf([&] { ds.Open(); }), 1072);
    EXPECT_FALSE(ds.Active());
    EXPECT_EQ(GetDefaultSession()->DatabaseCount(), defaultDatabases) << "nothing opened in the default session";
    // The name differs from the dataset's in case only. The same dataset then opens without being
    // set up again, so the refused attempt left it usable.
    TEasySession& there = NewSession("nowhere");
    ds.Open();
    EXPECT_TRUE(ds.Active());
    EXPECT_EQ(there.DatabaseCount(), 1) << "its database opened in the session it names";
    ds.Close();
}

TEST_F(Sessions, ActivationStartsTheDefaultSessionFirst) {
    TEasySession& coll = NewSession("Collection");
    TEasySession* defaultSession = GetDefaultSession();
    EXPECT_FALSE(defaultSession->Active());
    coll.Open();
    EXPECT_TRUE(defaultSession->Active());
    EXPECT_TRUE(coll.Active());
    // This must be read before the Handle calls below, because reading a handle changes the
    // current session.
    EXPECT_EQ(SessionList().CurrentSession(), defaultSession) << "the default session started last";
    TEasySessionManager* own = coll.Handle();
    EXPECT_EQ(SessionList().CurrentSession(), &coll) << "reading a handle makes its session current";
    EXPECT_NE(defaultSession->Handle(), own);
    EXPECT_EQ(SessionList().CurrentSession(), defaultSession);
    // An active session keeps its name: renaming is refused with 1073 until it is closed.
    EXPECT_EQ(NativeOf([&] { coll.SetSessionName("Other"); }), 1073);
    coll.Close();
    EXPECT_EQ(SessionList().CurrentSession(), defaultSession);
    coll.Open();
    defaultSession->Close();
    EXPECT_TRUE(coll.Active()) << "stopping the default session leaves the others running";
    EXPECT_EQ(NativeOf([&] { NewSession("").Open(); }), 1076);
}

TEST_F(Sessions, TheEngineLockIsTakenOnceAndLeftOnce) {
    TEasySession& coll = NewSession("Collection");
    coll.LockSession();
    EXPECT_TRUE(coll.Active()) << "locking an inactive session starts it";
    EXPECT_EQ(SessionList().CurrentSession(), &coll) << "and makes it current";
    // Locks nest: the count goes from 1 to 2, and two unlocks bring it back to 0.
    coll.LockSession();
    EXPECT_EQ(coll.LockCount(), 2);
    coll.UnlockSession();
    coll.UnlockSession();
    EXPECT_EQ(coll.LockCount(), 0);
    // Another thread gets the lock: it was left as often as it was entered.
    std::thread other([] {
        // If this thread still held the engine lock, the guard would wait for good and join would
        // not return, so a failure here shows as a hanging test.
        TLockSectionGuard guard(SessionList().EngineLock());
    });
    other.join();
}

TEST_F(Sessions, AutomaticNamesTakeTheLowestFreeNumber) {
    TComponent form;
    form.Name = "MainForm";
    TEasySession& first = NewSession("", &form);
    // The component's name is set before automatic naming is switched on, because the session name
    // is built from it: "Session" and the number 1 give "Session_1".
    first.Name = "Session";
    first.SetAutoSessionName(true);
    EXPECT_EQ(first.SessionName(), "Session_1");
    EXPECT_EQ(NativeOf([&] { first.SetSessionName("x"); }), 1074);
    EXPECT_EQ(NativeOf([&] { NewSession("", &form); }), 1079) << "no second session beside an auto-named one";
    // Renaming through SetName rebuilds the session name and keeps the number, so "Session_1"
    // becomes "Renamed_1".
    first.SetName("Renamed");
    EXPECT_EQ(first.SessionName(), "Renamed_1");
    TEasySession& second = NewSession("");
    second.Name = "Other";
    second.SetAutoSessionName(true);
    // Numbers are shared by all automatic names, not counted per component name: 1 is held by
    // "Renamed_1", so "Other" gets 2.
    EXPECT_EQ(second.SessionName(), "Other_2");
    // Switching automatic naming off releases number 1. The next session takes it although 2 is
    // still in use.
    first.SetAutoSessionName(false);
    TEasySession& third = NewSession("");
    third.Name = "Third";
    third.SetAutoSessionName(true);
    EXPECT_EQ(third.SessionName(), "Third_1") << "a released number is taken again";
    first.Open();
    EXPECT_EQ(NativeOf([&] { first.SetAutoSessionName(true); }), 1073);
}

TEST_F(Sessions, DatabasesOpenedForDatasetsAreCountedAndFreed) {
    TEasySession& coll = NewSession("Collection");
    // Without kept connections, the last CloseDatabase must free the component, which the counts
    // below rely on.
    coll.SetKeepConnections(false);
    TAttachedDatabase* db = coll.OpenDatabase("MEMORY", "");
    EXPECT_TRUE(db->Temporary());
    EXPECT_TRUE(db->InMemory());
    EXPECT_FALSE(db->KeepConnection());
    // The name matches whatever its case, so the second open returns the same component and raises
    // its reference count from 1 to 2.
    EXPECT_EQ(coll.OpenDatabase("memory", ""), db);
    EXPECT_EQ(db->FRefCount, 2);
    EXPECT_NE(db->Handle(), nullptr);
    // The counter is static and runs on from test to test, so only the difference is compared.
    const int destroyed = TSessionDatabase::destroyed;
    coll.CloseDatabase(db);
    EXPECT_EQ(coll.DatabaseCount(), 1);
    coll.CloseDatabase(db);
    EXPECT_EQ(coll.DatabaseCount(), 0);
    EXPECT_EQ(TSessionDatabase::destroyed, destroyed + 1);
    EXPECT_TRUE(DatabaseManagerRegistry().empty());

    coll.SetKeepConnections(true);
    TAttachedDatabase* kept = coll.OpenDatabase(dir.str(), "");
    coll.CloseDatabase(kept);
    EXPECT_EQ(coll.DatabaseCount(), 1) << "kept open with KeepConnections";
    // DropConnections frees the component that was kept although its one user had closed it.
    coll.DropConnections();
    EXPECT_EQ(coll.DatabaseCount(), 0);
}

TEST_F(Sessions, AFailedOpenFreesTheComponentItMade) {
    TEasySession& coll = NewSession("Collection");
    const int destroyed = TSessionDatabase::destroyed;
    // This replaces the fixture's factory. TFailing derives from TSessionDatabase, so its
    // destruction still raises the destroyed counter.
    SetDatabaseComponentFactory([](TEasySession& owner) {
        struct TFailing : TSessionDatabase {
            using TSessionDatabase::TSessionDatabase;
            void Open() override { throw Exception("TEasyDatabase.Open - cannot open."); }
        };
        return std::make_unique<TFailing>(owner);
    });
    EXPECT_THROW(coll.OpenDatabase("x", ""), Exception);
    EXPECT_EQ(coll.DatabaseCount(), 0);
    EXPECT_EQ(TSessionDatabase::destroyed, destroyed + 1);
    // A failed open must also leave the engine lock as often as it entered it.
    EXPECT_EQ(coll.LockCount(), 0);
}

TEST_F(Sessions, DatabaseNamesAndTables) {
    TEasySession& coll = NewSession("Collection");
    // These components are local, so they go before the fixture frees the session they belong to.
    TSessionDatabase a(coll), b(coll), c(coll), d(coll);
    a.databaseName = "Vinyl";
    b.databaseName = "vinyl";
    c.databaseName = "C:\\data";
    d.databaseName = "Archive";
    std::vector<std::string> names;
    coll.GetDatabaseNames(names);
    // The result is sorted, leaves out the name that is a path, and lists "Vinyl" and "vinyl"
    // once, in the first one's spelling.
    EXPECT_EQ(names, (std::vector<std::string>{"Archive", "Vinyl"}));
    EXPECT_EQ(coll.FindDatabase("VINYL", ""), &a);

    CreateTableFiles(dir.str(), "Records", NumberAndText());
    CreateTableFiles(dir.str(), "Labels", NumberAndText());
    // The stale entry shows that the list is emptied even when the call then fails.
    std::vector<std::string> tables{"stale"};
    EXPECT_THROW(coll.GetTableNames("", dir / "missing.esfs", tables), Exception)
        << "single-file databases cannot be opened in this build";
    EXPECT_TRUE(tables.empty());
    EXPECT_TRUE(DatabaseManagerRegistry().empty());
    TSessionDatabase folder(coll);
    folder.databaseName = "Folder";
    folder.directory = dir.str();
    folder.keepConnection = true;
    coll.GetTableNames("Folder", "", tables);
    EXPECT_EQ(tables, (std::vector<std::string>{"Labels", "Records"}));
}

TEST_F(Sessions, Passwords) {
    TEasySession& coll = NewSession("Collection");
    coll.AddPassword("one");
    coll.AddPassword("two");
    coll.RemovePassword("one");
    EXPECT_EQ(coll.Handle()->Passwords(), (std::vector<std::string>{"two"}));
    // Removing a password that the session does not hold is an error, not a silent success.
    EXPECT_THROW(coll.RemovePassword("one"), Exception);
    coll.RemoveAllPasswords();
    EXPECT_TRUE(coll.Handle()->Passwords().empty());

    EXPECT_FALSE(coll.GetPassword()) << "nobody to ask: declined";
    auto ui = std::make_shared<TRecordingUI>();
    // One answer is enough: the first GetPassword uses it up, and the second is settled by
    // OnPassword without a prompt, so Prompts stays at 1.
    ui->Answers = {"typed"};
    TUIScope scope(ui);
    EXPECT_TRUE(coll.GetPassword());
    EXPECT_EQ(coll.Handle()->Passwords(), (std::vector<std::string>{"typed"}));
    coll.OnPassword = [](TEasySession&, bool& Continue) { Continue = true; };
    EXPECT_TRUE(coll.GetPassword());
    EXPECT_EQ(ui->Prompts, 1);
}

} // namespace
