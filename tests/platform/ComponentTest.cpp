// The component model: ownership, notifications, free notifications, names,
// loading and the state flags.
#include "platform/Classes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace zam;

namespace {

using TLog = std::vector<std::string>;

// An empty Name gives "?". A component made with an owner is inserted before its name is set, so
// the lines about its insertion end in "+?".
std::string Label(const TComponent* c) { return c->Name.empty() ? std::string("?") : std::string(c->Name); }

// Writes what happens to it into a shared log.
class TProbe : public TComponent {
public:
    // The base constructor puts the probe into its owner before the body sets the name. If the
    // name is refused, the exception leaves this constructor, so ~TProbe does not run and no
    // "free" line is written; only the base part is undone.
    TProbe(TComponent* owner, const std::string& name, TLog& log) : TComponent(owner), log_(log) {
        if (!name.empty())
            Name = name;
    }
    // Destroying comes first, so OnDestroy can see the state it sets while the owned components
    // still exist. The "free" line is written before the base destructor frees those, which is why
    // "free Form" stands ahead of "free C".
    ~TProbe() override {
        Destroying();
        if (OnDestroy)
            OnDestroy();
        log_.push_back("free " + Label(this));
    }
    void SetName(const std::string& NewName) override {
        TComponent::SetName(NewName);
        // Counted only when the base accepts the name; a refused one throws past this line.
        ++renames;
    }

    std::function<void()> OnDestroy;
    std::function<void()> OnLoaded;
    int renames = 0;

protected:
    void Loaded() override {
        TComponent::Loaded();
        // Logged before the hook runs, so a hook that throws still leaves its line.
        log_.push_back("loaded " + Label(this));
        if (OnLoaded)
            OnLoaded();
    }
    // Runs only while the TProbe part is alive. When the form dies, its components are freed in
    // the base destructor, where calls no longer reach this override, so the log holds "A -C" but
    // no "Form -C".
    void Notification(TComponent* AComponent, TOperation Operation) override {
        log_.push_back(Label(this) + (Operation == opInsert ? " +" : " -") + Label(AComponent));
        TComponent::Notification(AComponent, Operation); // after the line: the log shows who passes it on
    }

private:
    TLog& log_;
};

int Count(const TLog& log, const std::string& line) { return int(std::count(log.begin(), log.end(), line)); }

class Components : public ::testing::Test {
protected:
    // With an owner the result belongs to that owner; with null the test must delete it or hand it
    // over.
    TProbe* Make(TComponent* owner, const std::string& name) { return new TProbe(owner, name, log); }

    // Declared before form, so it is destroyed after it: the probes still write here while the
    // fixture is torn down.
    TLog log;
    std::unique_ptr<TProbe> form{new TProbe(nullptr, "Form", log)};
};

TEST_F(Components, TheOwnerKeepsItsComponentsInOrderAndFreesThemLastFirst) {
    TProbe* a = Make(form.get(), "A");
    TProbe* b = Make(form.get(), "B");
    TProbe* c = Make(form.get(), "C");
    ASSERT_EQ(form->ComponentCount(), 3);
    EXPECT_EQ(form->Components(0), a);
    EXPECT_EQ(form->Components(1), b);
    EXPECT_EQ(form->Components(2), c);
    EXPECT_EQ(b->Owner, form.get());
    EXPECT_EQ(form->FindComponent("b"), b);
    EXPECT_EQ(form->FindComponent("D"), nullptr);
    // Valid indexes are 0 to 2 here; both the count itself and a negative index throw.
    EXPECT_THROW(form->Components(3), Exception);
    EXPECT_THROW(form->Components(-1), Exception);

    log.clear();
    form.reset();
    TLog freed;
    // Keeps the lines that start with "free", leaving out the notifications logged between them.
    std::copy_if(log.begin(), log.end(), std::back_inserter(freed),
                 [](const std::string& s) { return s.rfind("free", 0) == 0; });
    EXPECT_EQ(freed, (TLog{"free Form", "free C", "free B", "free A"}));
    EXPECT_EQ(Count(log, "A -C"), 1) << "a freed component is reported to the siblings left";
}

TEST_F(Components, AComponentFreedFirstLeavesItsOwnerAndIsReported) {
    TProbe* a = Make(form.get(), "A");
    TProbe* b = Make(form.get(), "B");
    TProbe* c = Make(form.get(), "C");
    log.clear();
    // Deleting an owned component directly is allowed because it takes itself off the owner's
    // list; otherwise the form would free it a second time.
    delete b;
    ASSERT_EQ(form->ComponentCount(), 2);
    EXPECT_EQ(form->Components(0), a);
    EXPECT_EQ(form->Components(1), c);
    EXPECT_EQ(log, (TLog{"free B", "Form -B", "A -B", "C -B"})) << "owner first, then the other components";
}

TEST_F(Components, InsertionIsReportedToTheOwnerAndItsOtherComponents) {
    Make(form.get(), "A");
    log.clear();
    std::unique_ptr<TProbe> loose(Make(nullptr, "X"));
    form->InsertComponent(loose.get());
    // Released only after the insertion succeeded, since from then on the form frees it; had
    // InsertComponent thrown, loose would still do so.
    TProbe* x = loose.release();
    EXPECT_EQ(x->Owner, form.get());
    EXPECT_EQ(log, (TLog{"Form +X", "A +X"}));
    log.clear();
    Make(form.get(), "B");
    EXPECT_EQ(log, (TLog{"Form +?", "A +?", "X +?"})) << "a component made with its owner, named later";

    // Moving to another owner: the old one hears of the removal, the new one of the insertion.
    TLog otherLog;
    TProbe other(nullptr, "Other", otherLog);
    log.clear();
    other.InsertComponent(x);
    EXPECT_EQ(x->Owner, &other);
    EXPECT_EQ(form->ComponentCount(), 2);
    // X keeps writing to the log it was made with, whoever owns it, so this exact list also shows
    // that X is not told of its own removal.
    EXPECT_EQ(log, (TLog{"Form -X", "A -X", "B -X"}));
    EXPECT_EQ(otherLog, (TLog{"Other +X"}));
    other.RemoveComponent(x);
    EXPECT_EQ(x->Owner, nullptr);
    EXPECT_EQ(other.ComponentCount(), 0);
    // Without an owner nothing else frees it.
    delete x;
}

// The form owns A and A owns Inner, so putting the form into Inner would close a ring. The checks
// after the throws show that the refused calls changed no owner and no list.
TEST_F(Components, NoComponentOwnsItselfOrOneOfItsOwners) {
    TProbe* a = Make(form.get(), "A");
    TProbe* inner = Make(a, "Inner");
    EXPECT_THROW(a->InsertComponent(a), EComponentError);
    EXPECT_THROW(inner->InsertComponent(form.get()), EComponentError);
    EXPECT_EQ(form->Owner, nullptr);
    EXPECT_EQ(inner->Owner, a);
    EXPECT_EQ(a->ComponentCount(), 1);
}

TEST_F(Components, FreeNotificationsReachComponentsOfOtherOwnersOnce) {
    TLog otherLog;
    auto other = std::make_unique<TProbe>(nullptr, "Other", otherLog);
    TProbe* a = Make(form.get(), "A");
    TProbe* b = Make(form.get(), "B");
    // Y writes to the other log, so each count below looks at one tree only.
    TProbe* y = new TProbe(other.get(), "Y", otherLog);
    a->FreeNotification(y);
    a->FreeNotification(b); // a sibling hears it from the owner anyway
    delete a;
    EXPECT_EQ(Count(otherLog, "Y -A"), 1);
    EXPECT_EQ(Count(log, "B -A"), 1);
    EXPECT_EQ(Count(otherLog, "Other -A"), 0) << "the other owner is not told";

    // Either side may go first; the survivor hears of it and keeps no dangling link.
    b->FreeNotification(y);
    delete y;
    EXPECT_EQ(Count(log, "B -Y"), 1);
    log.clear();
    delete b;
    EXPECT_EQ(Count(otherLog, "Y -B"), 0);

    TProbe* c = Make(form.get(), "C");
    TProbe* z = new TProbe(other.get(), "Z", otherLog);
    c->FreeNotification(z);
    c->RemoveFreeNotification(z);
    delete c;
    EXPECT_EQ(Count(otherLog, "Z -C"), 0);

    // Freed with their owner: still once.
    TProbe* d = Make(form.get(), "D");
    TProbe* e = Make(form.get(), "E");
    // The form frees E before D, so D could hear of E both as a sibling and through this link; one
    // line is expected. The form itself is also registered with E, although it is already being
    // destroyed by then.
    d->FreeNotification(e);
    e->FreeNotification(form.get());
    log.clear();
    form.reset();
    EXPECT_EQ(Count(log, "D -E"), 1);
}

TEST_F(Components, NamesAreIdentifiersAndUniqueWithinTheOwner) {
    TProbe* a = Make(form.get(), "Session");
    EXPECT_EQ(a->renames, 1) << "writing Name goes through SetName";
    EXPECT_EQ(std::string(a->Name), "Session");
    // The comparison ignores case, so "SESSION" clashes with "Session". The component is already
    // in the owner when its name is refused, and unwinding the constructor has to take it out
    // again.
    EXPECT_THROW(Make(form.get(), "SESSION"), EComponentError);
    EXPECT_EQ(form->ComponentCount(), 1) << "a refused component does not stay in the owner";
    TProbe* b = Make(form.get(), "");
    TProbe* c = Make(form.get(), "");
    EXPECT_EQ(form->ComponentCount(), 3) << "empty names do not clash";
    a->Name = "session"; // its own name in another case
    EXPECT_EQ(std::string(a->Name), "session");
    // The last entry is a letter outside ASCII in UTF-8, which does not count as an identifier
    // letter. The name staying empty shows that the check comes before the assignment.
    for (const char* bad : {"1st", "a b", "a-b", "x.y", "\xC3\xA4"}) {
        EXPECT_THROW(b->Name = bad, EComponentError) << bad;
        EXPECT_TRUE(b->Name.empty()) << bad;
    }
    b->Name = "_Table1";
    EXPECT_THROW(c->SetName("_table1"), EComponentError);

    TLog otherLog;
    TProbe other(nullptr, "Other", otherLog);
    TProbe* same = new TProbe(&other, "Session", otherLog);
    // The form already has a "session", and the name check has to come before the old owner lets
    // go.
    EXPECT_THROW(form->InsertComponent(same), EComponentError);
    EXPECT_EQ(same->Owner, &other) << "a refused insertion leaves the component where it was";
}

TEST_F(Components, LoadingMarksTheTreeAndCallsLoadedInTreeOrder) {
    TProbe* a = Make(form.get(), "A");
    TProbe* inner = Make(a, "Inner");
    form->BeginLoading();
    // Made after BeginLoading, so it can only get the loading state from its owner.
    TProbe* b = Make(form.get(), "B");
    for (const TComponent* c : {static_cast<TComponent*>(form.get()), static_cast<TComponent*>(a),
                                static_cast<TComponent*>(inner), static_cast<TComponent*>(b)})
        EXPECT_TRUE(c->ComponentState().Contains(csLoading)) << Label(c);
    bool bLoadingWhileALoaded = false;
    bool aLoadingInItsLoaded = true;
    // The flags are read inside A's Loaded, since after EndLoading they are cleared for the whole
    // tree. A's own flag is already gone there, while B's is still set.
    a->OnLoaded = [&] {
        aLoadingInItsLoaded = a->ComponentState().Contains(csLoading);
        bLoadingWhileALoaded = b->ComponentState().Contains(csLoading);
    };
    log.clear();
    form->EndLoading();
    // Each owner comes before what it owns, and A's subtree is finished before B starts.
    EXPECT_EQ(log, (TLog{"loaded Form", "loaded A", "loaded Inner", "loaded B"}));
    EXPECT_FALSE(aLoadingInItsLoaded);
    EXPECT_TRUE(bLoadingWhileALoaded) << "later components are still loading";
    EXPECT_FALSE(b->ComponentState().Contains(csLoading));
    EXPECT_FALSE(Make(form.get(), "C")->ComponentState().Contains(csLoading));
}

TEST_F(Components, AFailingLoadedDoesNotLeaveOthersLoading) {
    TProbe* a = Make(form.get(), "A");
    TProbe* b = Make(form.get(), "B");
    form->BeginLoading();
    a->OnLoaded = [] { throw Exception("A.Loaded - failed"); };
    log.clear();
    EXPECT_THROW(form->EndLoading(), Exception);
    // B is still loaded after A has thrown, so the exception is held back until the walk is done
    // and only then reaches the caller.
    EXPECT_EQ(log, (TLog{"loaded Form", "loaded A", "loaded B"}));
    EXPECT_FALSE(a->ComponentState().Contains(csLoading));
    EXPECT_FALSE(b->ComponentState().Contains(csLoading));
}

TEST_F(Components, DesigningAndDestroyingReachTheOwnedTree) {
    TProbe* a = Make(form.get(), "A");
    form->SetDesigning(true);
    EXPECT_TRUE(a->ComponentState().Contains(csDesigning));
    TProbe* b = Make(form.get(), "B");
    EXPECT_TRUE(b->ComponentState().Contains(csDesigning)) << "taken over on insertion";
    form->RemoveComponent(b);
    EXPECT_FALSE(b->ComponentState().Contains(csDesigning)) << "dropped on removal";
    delete b;
    // The second argument limits the change to the form itself; the call above, without it,
    // reached A as well.
    form->SetDesigning(false, false);
    EXPECT_FALSE(form->ComponentState().Contains(csDesigning));
    EXPECT_TRUE(a->ComponentState().Contains(csDesigning));

    bool aDestroyingWhileFormDies = false;
    // Runs inside the form's destructor, when A is marked but not yet freed. The result goes into
    // a local because A no longer exists after the reset.
    form->OnDestroy = [&] { aDestroyingWhileFormDies = a->ComponentState().Contains(csDestroying); };
    EXPECT_FALSE(a->ComponentState().Contains(csDestroying));
    form.reset();
    EXPECT_TRUE(aDestroyingWhileFormDies);
}

} // namespace

namespace zam::classname_test {
// Sits in a named namespace so that there is a qualifier to strip from the class name.
class TFormStub : public TComponent {};
} // namespace zam::classname_test

TEST(Component, ClassNameIsTheUnqualifiedClassName) {
    TComponent plain;
    zam::classname_test::TFormStub form;
    const TComponent& asBase = form;
    EXPECT_EQ(plain.ClassName(), "TComponent");
    // Asked through a base reference, the name is that of the object's real class.
    EXPECT_EQ(asBase.ClassName(), "TFormStub");
}
