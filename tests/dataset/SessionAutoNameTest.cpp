// Sessions on a form: automatic session names, their numbers, how they reach
// the dataset and database components of the same owner, and a session read as
// active that starts once loading ends.
#include "engine/dataset/EasyDataset.h"
#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/dataset/Session.h"
#include "engine/dataset/SessionNamed.h"
#include "engine/storage/base/ETblExcept.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace zam;

namespace {

// Belongs to a session by name, as a dataset does.
class TNamedDataset : public TComponent, public TSessionNamed {
public:
    // In the initialiser the outer sessionName is the member and the inner one the parameter.
    explicit TNamedDataset(TComponent* owner, const std::string& sessionName = "")
        : TComponent(owner), sessionName(sessionName) {}
    std::string SessionName() const override { return sessionName; }
    void SetSessionName(const std::string& Value) override {
        // StoreSession leaves this count alone, so tests can tell a write through the property
        // from a session handed over directly.
        ++setterCalls;
        sessionName = Value;
    }
    void StoreSession(TEasySession& Session) override { sessionName = Session.SessionName(); }

    std::string sessionName;
    int setterCalls = 0;
};

// Keeps its session itself, as a database component does.
class TNamedDatabase : public TComponent, public TSessionNamed {
public:
    explicit TNamedDatabase(TComponent* owner) : TComponent(owner) {}
    std::string SessionName() const override { return sessionName; }
    void SetSessionName(const std::string& Value) override {
        ++setterCalls;
        sessionName = Value;
        // The session is looked up by name, so it must already be in the list under the new name;
        // otherwise the pointer becomes null.
        session = SessionList().FindSession(Value);
    }
    // Keeps the pointer and leaves sessionName as it was, so after a direct hand-over tests check
    // session, not the name.
    void StoreSession(TEasySession& Session) override { session = &Session; }

    std::string sessionName;
    TEasySession* session = nullptr;
    int setterCalls = 0;
};

// Counts what its owner tells it.
class TWatcher : public TComponent {
public:
    using TComponent::TComponent;
    int told = 0;

protected:
    // Counts insertions and removals alike, so a count of 0 means the owner sent no notice at all.
    void Notification(TComponent* AComponent, TOperation Operation) override {
        TComponent::Notification(AComponent, Operation);
        ++told;
    }
};

// Runs the action and returns a copy of the exception, so that a test can check both its code and
// its text. If nothing is thrown, a failure is recorded and code 0 is returned; exceptions of
// other types pass through.
ETblException Raised(const std::function<void()>& action) {
    try {
        action();
    } catch (const ETblException& e) {
        return e;
    }
    ADD_FAILURE() << "no ETblException";
    return ETblException(0);
}

class SessionAutoNames : public ::testing::Test {
protected:
    SessionAutoNames() { EngineStartup(); }
    ~SessionAutoNames() override {
        // The form must go first: its sessions leave the session list as they are freed, and that
        // list exists only while the engine runs. Left to member destruction, the form would
        // outlive the engine.
        form.reset();
        EngineShutdown();
    }

    // A session of the form, freed with it.
    TEasySession& FormSession(const std::string& name, bool autoName = false) {
        auto* session = new TEasySession(form.get());
        // Set before automatic naming is switched on, because the session name is built from it:
        // Session becomes Session_1.
        session->Name = name;
        if (autoName)
            session->SetAutoSessionName(true);
        return *session;
    }
    // A session of no owner, freed at shut-down.
    TEasySession& LooseSession(const std::string& name) {
        auto* session = new TEasySession(nullptr);
        session->Name = name;
        return *session;
    }

    std::unique_ptr<TComponent> form = std::make_unique<TComponent>();
};

TEST_F(SessionAutoNames, NumbersAreTheLowestFreeAndADestroyedSessionKeepsItsOwn) {
    TEasySession& a = FormSession("Session", true);
    // Numbers count from 0 and the name shows the number plus one.
    EXPECT_EQ(a.SessionNumber(), 0);
    EXPECT_EQ(a.SessionName(), "Session_1");
    EXPECT_EQ(SessionList().FindSession("session_1"), &a);

    // Has no owner, because a second session on the form would stand in the way of automatic
    // naming.
    TEasySession& b = LooseSession("Other");
    b.SetAutoSessionName(true);
    // Numbers are shared by all sessions whatever their names, so this one gets number 1, not a
    // count of its own.
    EXPECT_EQ(b.SessionName(), "Other_2");

    a.SetAutoSessionName(false);
    EXPECT_EQ(a.SessionName(), "Session_1") << "switching off keeps the name";
    TEasySession& c = LooseSession("Third");
    c.SetAutoSessionName(true);
    EXPECT_EQ(c.SessionName(), "Third_1") << "the released number is taken again";
    a.SetAutoSessionName(true);
    // Number 0 now belongs to c and number 1 to b, so a gets number 2.
    EXPECT_EQ(a.SessionName(), "Session_3");

    // Read before the delete, since b must not be touched afterwards.
    const int bNumber = b.SessionNumber();
    delete &b;
    TEasySession& d = LooseSession("Fourth");
    d.SetAutoSessionName(true);
    EXPECT_NE(d.SessionNumber(), bNumber) << "a destroyed session's number stays taken";
    // Numbers 0 and 2 are in use and 1 stays taken, which leaves 3.
    EXPECT_EQ(d.SessionName(), "Fourth_4");
}

TEST_F(SessionAutoNames, TheNameIsGuardedWhileAutomaticOrActive) {
    TEasySession& session = FormSession("Session", true);
    EXPECT_EQ(Raised([&] { session.SetSessionName("Mine"); }).NativeError, 1074);
    EXPECT_EQ(session.SessionName(), "Session_1");

    TEasySession& loose = LooseSession("Loose");
    // A session needs a name before it can start.
    loose.SetSessionName("Loose");
    loose.Open();
    const ETblException active = Raised([&] { loose.SetAutoSessionName(true); });
    EXPECT_EQ(active.NativeError, 1073);
    // Searching backwards from position 0 can match at the very start alone, so this tests for a
    // prefix.
    EXPECT_EQ(std::string(active.what()).rfind("Loose: ", 0), 0u) << active.what();
    EXPECT_FALSE(loose.AutoSessionName());
}

TEST_F(SessionAutoNames, OnlyOneSessionOnAnOwnerMayBeAutoNamed) {
    TEasySession& first = FormSession("First");
    FormSession("Second");
    // Here both sessions are there first and the switch is refused. The second half tries the
    // other order: the automatic session is there first and the newcomer is refused.
    const ETblException two = Raised([&] { first.SetAutoSessionName(true); });
    EXPECT_EQ(two.NativeError, 1078);
    EXPECT_FALSE(first.AutoSessionName());
    EXPECT_EQ(first.SessionNumber(), -1) << "no number taken";

    TComponent other;
    auto* autoNamed = new TEasySession(&other);
    autoNamed->Name = "AutoOne";
    autoNamed->SetAutoSessionName(true);
    // Placed on the owner before the refused session, so that it would be told if that session
    // joined.
    auto* watcher = new TWatcher(&other);
    const int sessions = SessionList().Count();
    // When the constructor throws, the language releases the memory itself, so the unassigned new
    // leaks nothing.
    const ETblException beside = Raised([&] { new TEasySession(&other); });
    EXPECT_EQ(beside.NativeError, 1079);
    EXPECT_NE(std::string(beside.what()).find("session 'AutoOne' has AutoSessionName enabled"), std::string::npos)
        << beside.what();
    // The automatic session and the watcher.
    EXPECT_EQ(other.ComponentCount(), 2);
    EXPECT_EQ(watcher->told, 0) << "the refused session never joined the owner";
    EXPECT_EQ(SessionList().Count(), sessions);

    // Declared after its owner, so it is destroyed first and the owner never tries to free an
    // object on the stack.
    TNamedDataset plain(&other);
    EXPECT_EQ(other.ComponentCount(), 3) << "other components are welcome";
    autoNamed->SetAutoSessionName(false);
    new TEasySession(&other); // no auto-named session left on that owner
    // Two plain sessions may share the owner, but from then on neither may become automatic, as at
    // the start of this test.
    EXPECT_EQ(Raised([&] { autoNamed->SetAutoSessionName(true); }).NativeError, 1078);
}

TEST_F(SessionAutoNames, LoadingGivesTheNameToTheOwnersComponentsAndStartsTheSession) {
    form->BeginLoading();
    TEasySession& session = FormSession("Session", true);
    session.SetActive(true);
    EXPECT_FALSE(session.Active()) << "read from the form: kept for later";
    auto* table = new TNamedDataset(form.get(), "Default");
    // Equal to the session's name but for case, to show that no needless write is made.
    auto* same = new TNamedDataset(form.get(), "SESSION_1");
    auto* database = new TNamedDatabase(form.get());
    TComponent loose;
    TNamedDataset elsewhere(&loose, "Default");
    // Ends the loading state, gives the automatic name to the components beside the session and
    // starts the session that was read as active.
    form->EndLoading();

    EXPECT_TRUE(session.Active());
    EXPECT_EQ(table->SessionName(), "Session_1");
    EXPECT_EQ(table->setterCalls, 1) << "through the property writer";
    EXPECT_EQ(same->setterCalls, 0) << "a name equal but for case is left alone";
    EXPECT_EQ(database->SessionName(), "Session_1");
    // The setter finds the session by name, so this also shows that the list knew the new name
    // when it was handed out.
    EXPECT_EQ(database->session, &session);
    EXPECT_EQ(elsewhere.SessionName(), "Default") << "only the session's own owner";
}

TEST_F(SessionAutoNames, WithoutAutomaticNameLoadingOnlyStartsWhatWasReadActive) {
    form->BeginLoading();
    TEasySession& active = FormSession("Active");
    active.SetSessionName("Active");
    active.SetActive(true);
    TEasySession& idle = FormSession("Idle");
    idle.SetSessionName("Idle");
    idle.SetActive(true);
    // While loading, the value is just kept, so this one replaces the true before it and the
    // session is never started.
    idle.SetActive(false); // the last value read counts
    auto* table = new TNamedDataset(form.get(), "Default");
    form->EndLoading();
    EXPECT_TRUE(active.Active());
    EXPECT_FALSE(idle.Active());
    // Neither session is automatic, so the table keeps the name it was read with.
    EXPECT_EQ(table->setterCalls, 0);
}

TEST_F(SessionAutoNames, AFailedStartAfterLoadingLeavesTheOthersLoaded) {
    form->BeginLoading();
    TEasySession& nameless = FormSession("Nameless");
    nameless.SetActive(true);
    TEasySession& named = FormSession("Named");
    named.SetSessionName("Named");
    named.SetActive(true);
    // A session without a session name cannot start. The error still comes out of EndLoading, but
    // Named must have been started and taken out of the loading state all the same.
    EXPECT_EQ(Raised([&] { form->EndLoading(); }).NativeError, 1076);
    EXPECT_FALSE(nameless.Active());
    EXPECT_TRUE(named.Active());
    EXPECT_FALSE(named.ComponentState().Contains(csLoading));
}

TEST_F(SessionAutoNames, ARenameReachesTheOwnersComponents) {
    TEasySession& session = FormSession("Session", true);
    auto* table = new TNamedDataset(form.get(), "Session_1");
    auto* database = new TNamedDatabase(form.get());
    session.Name = "Renamed";
    // The number stays the same; just the part before it follows the component's new name.
    EXPECT_EQ(session.SessionName(), "Renamed_1");
    EXPECT_EQ(table->SessionName(), "Renamed_1");
    EXPECT_EQ(table->setterCalls, 1);
    EXPECT_EQ(database->SessionName(), "Renamed_1");

    session.SetAutoSessionName(false);
    // With automatic naming off, the component's name and the session's name are separate, so
    // nothing is passed on to the table.
    session.Name = "Manual";
    EXPECT_EQ(session.SessionName(), "Renamed_1") << "a plain session keeps its name";
    EXPECT_EQ(table->setterCalls, 1);
}

// Dataset components take part like the others: a rename of the session reaches those on
// its owner, and one inserted beside it takes the session straight.
TEST_F(SessionAutoNames, DatasetsOnTheOwnerFollowTheAutomaticName) {
    TEasySession& session = FormSession("Session", true);
    auto* ds = new TEasyDataset(form.get());
    // Carries the automatic name already, so it counts as one of this session's datasets when the
    // rename comes.
    ds->SetSessionName("Session_1");
    session.Name = "Renamed";
    EXPECT_EQ(session.SessionName(), "Renamed_1");
    EXPECT_EQ(ds->SessionName(), "Renamed_1");
    EXPECT_EQ(&ds->DBSession(), &session);
    auto loose = std::make_unique<TEasyDataset>(nullptr);
    form->InsertComponent(loose.get());
    // Released after the insertion has succeeded: from then on the form owns the dataset, and
    // until then the smart pointer would free it if inserting threw.
    TEasyDataset* inserted = loose.release();
    EXPECT_EQ(inserted->SessionName(), "Renamed_1");
    EXPECT_EQ(&inserted->DBSession(), &session);
}

TEST_F(SessionAutoNames, AComponentInsertedBesideAnAutoNamedSessionTakesItStraight) {
    TEasySession& session = FormSession("Session", true);
    auto table = std::make_unique<TNamedDataset>(nullptr, "Default");
    auto database = std::make_unique<TNamedDatabase>(nullptr);
    form->InsertComponent(table.get());
    TNamedDataset* tableOnForm = table.release();
    form->InsertComponent(database.get());
    TNamedDatabase* databaseOnForm = database.release();
    EXPECT_EQ(tableOnForm->SessionName(), "Session_1");
    EXPECT_EQ(tableOnForm->setterCalls, 0) << "written straight into the field";
    // The direct hand-over gives the session itself, so no look-up by name is needed.
    EXPECT_EQ(databaseOnForm->session, &session);
    EXPECT_EQ(databaseOnForm->setterCalls, 0);

    // Into the session itself (as its own database components are), not beside it.
    auto owned = std::make_unique<TNamedDataset>(nullptr, "Default");
    session.InsertComponent(owned.get());
    EXPECT_EQ(owned->SessionName(), "Default");
    // Taken out again because the smart pointer still owns it and frees it at the end of the test.
    session.RemoveComponent(owned.get());

    session.SetAutoSessionName(false);
    auto late = std::make_unique<TNamedDataset>(nullptr, "Default");
    form->InsertComponent(late.get());
    EXPECT_EQ(late->SessionName(), "Default") << "only an auto-named session hands itself out";
    // The form owns it now, so the smart pointer must let go or it would be freed twice.
    late.release();
}

TEST_F(SessionAutoNames, AnOwnerFreesItsSessionWhichStopsAndLeavesTheList) {
    TEasySession& session = FormSession("Session", true);
    session.Open();
    const int sessions = SessionList().Count();
    // The session is freed while still active, so it has to stop and leave the list by itself. The
    // reference must not be used after this.
    form.reset();
    EXPECT_EQ(SessionList().Count(), sessions - 1);
    EXPECT_EQ(SessionList().FindSession("Session_1"), nullptr);
    TEasySession& loose = LooseSession("Loose");
    loose.SetAutoSessionName(true);
    // The first number is not given out again, just as after a direct delete.
    EXPECT_EQ(loose.SessionName(), "Loose_2") << "number 0 stays with the freed session";
}

} // namespace
