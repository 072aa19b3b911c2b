#include "engine/storage/base/LockSection.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace zam {

// The record reserves room for the mutex; Init and Delete construct and destroy it in place,
// mirroring the two-step life of a platform critical section.
struct TLockSection {
    alignas(std::recursive_mutex) unsigned char storage[sizeof(std::recursive_mutex)];
    bool initialised;
    TLockRank rank;

    std::recursive_mutex& mutex() { return *std::launder(reinterpret_cast<std::recursive_mutex*>(storage)); }
};

TLockSection* NewLockSection() {
    return new TLockSection{};
}

void InitLockSection(TLockSection* section) {
    if (section->initialised)
        return;
    new (section->storage) std::recursive_mutex();
    section->initialised = true;
}

#if defined(ZAM_ASSERTIONS)
namespace {
// The ranked locks the thread holds, one entry per entry, the latest last. Plain storage,
// never destroyed: the engine's exit-time shut-down takes locks after the thread's objects
// went.
constexpr int kMaxHeld = 256;
thread_local const TLockSection* heldRanked[kMaxHeld];
thread_local int heldCount = 0;

bool Holds(const TLockSection* section) {
    return std::find(heldRanked, heldRanked + heldCount, section) != heldRanked + heldCount;
}

bool NoLaterRankHeld(TLockRank rank) {
    return std::all_of(heldRanked, heldRanked + heldCount, [&](const TLockSection* s) { return s->rank <= rank; });
}
} // namespace
#endif

void SetLockSectionRank(TLockSection* section, TLockRank rank) {
    section->rank = rank;
}

void EnterLockSection(TLockSection* section) {
#if defined(ZAM_ASSERTIONS)
    if (section->rank != lrNone) {
        // Checked before the lock is waited for: a breach aborts instead of deadlocking.
        ZAM_ASSERT(Holds(section) || NoLaterRankHeld(section->rank));
        section->mutex().lock();
        ZAM_ASSERT(heldCount < kMaxHeld);
        heldRanked[heldCount++] = section;
        return;
    }
#endif
    section->mutex().lock();
}

void LeaveLockSection(TLockSection* section) {
#if defined(ZAM_ASSERTIONS)
    if (section->rank != lrNone) {
        int at = heldCount - 1;
        while (at >= 0 && heldRanked[at] != section)
            --at;
        ZAM_ASSERT(at >= 0); // left by the thread that entered it
        std::copy(heldRanked + at + 1, heldRanked + heldCount, heldRanked + at);
        --heldCount;
    }
#endif
    section->mutex().unlock();
}

void DeleteLockSection(TLockSection* section) {
    if (!section || !section->initialised)
        return;
    section->mutex().~recursive_mutex();
    section->initialised = false;
}

void FreeLockSection(TLockSection*& section) {
    DeleteLockSection(section); // harmless when already deleted
    delete section;
    section = nullptr;
}

void TLockSectionDeleter::operator()(TLockSection* section) const {
    DeleteLockSection(section);
    FreeLockSection(section);
}

TLockSectionPtr MakeLockSection() {
    TLockSectionPtr section(NewLockSection());
    InitLockSection(section.get());
    return section;
}

} // namespace zam
