#include "engine/storage/base/LockSection.h"

#include <gtest/gtest.h>

#include <vector>

namespace zam {
namespace {

// Takes the locks of the given ranks in order (a rank twice: the same lock again), then
// leaves them in reverse.
void TakeInOrder(const std::vector<TLockRank>& Order) {
    TLockSectionPtr session = MakeLockSection(), registry = MakeLockSection(), manager = MakeLockSection(),
                    plain = MakeLockSection();
    SetLockSectionRank(session.get(), lrSession);
    SetLockSectionRank(registry.get(), lrRegistry);
    SetLockSectionRank(manager.get(), lrManager);
    const auto of = [&](TLockRank r) {
        return r == lrSession    ? session.get()
               : r == lrRegistry ? registry.get()
               : r == lrManager  ? manager.get()
                                 : plain.get();
    };
    for (TLockRank r : Order)
        EnterLockSection(of(r));
    for (auto r = Order.rbegin(); r != Order.rend(); ++r)
        LeaveLockSection(of(*r));
}

// The engine-wide session lock comes first, then the registries, then the managers; a
// thread that reaches for an earlier rank than one it holds stops at once instead of
// deadlocking.
TEST(LockOrderDeathTest, EarlierRankAfterLaterStops) {
#if defined(ZAM_ASSERTIONS)
    const struct {
        const char* name;
        std::vector<TLockRank> order;
        bool breach;
    } cases[] = {
        {"session, registry, manager", {lrSession, lrRegistry, lrManager}, false},
        {"session, manager", {lrSession, lrManager}, false},
        {"session again under the manager", {lrSession, lrManager, lrSession}, false},
        {"an unranked lock anywhere", {lrManager, lrNone, lrManager}, false},
        {"session under the manager", {lrManager, lrSession}, true},
        {"registry under the manager", {lrSession, lrManager, lrRegistry}, true},
        {"registry again under the manager", {lrRegistry, lrManager, lrRegistry}, false},
        {"manager under the registry", {lrRegistry, lrManager}, false},
        {"session under the registry and the manager", {lrRegistry, lrManager, lrSession}, true},
        {"session under the registry", {lrRegistry, lrSession}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.breach)
            EXPECT_DEATH(TakeInOrder(c.order), "ZAM_ASSERT\\(Holds\\(section\\) \\|\\| NoLaterRankHeld");
        else
            TakeInOrder(c.order);
    }
#else
    GTEST_SKIP() << "assertions are off in this build";
#endif
}

} // namespace
} // namespace zam
