// Re-entrant lock sections: the engine's only locking primitive. The thread that
// holds a section may enter it again and must leave it as often as it entered.
#pragma once

#include "engine/storage/base/Assert.h"

#include <atomic>
#include <memory>
#include <thread>

namespace zam {

struct TLockSection;

// The order the engine takes its locks in: the engine-wide lock of the sessions first,
// then the registries of the database and table managers, then a table manager's own. A
// thread that holds a lock never reaches for one of an earlier rank that it does not hold
// already; locks of one rank (the two registries, two table managers) are not ordered
// against each other. Checked on every entry where assertions are on; an unranked lock
// is not checked.
enum TLockRank : unsigned char { lrNone = 0, lrSession = 1, lrRegistry = 2, lrManager = 3 };
void SetLockSectionRank(TLockSection* section, TLockRank rank);

// Allocates an uninitialised section; InitLockSection makes it usable.
TLockSection* NewLockSection();
void InitLockSection(TLockSection* section);
void EnterLockSection(TLockSection* section);
void LeaveLockSection(TLockSection* section);
// Releases what InitLockSection set up; the section must not be held.
void DeleteLockSection(TLockSection* section);
// Frees the record and clears the caller's pointer.
void FreeLockSection(TLockSection*& section);

// Holds a section for the lifetime of the guard.
class TLockSectionGuard {
public:
    explicit TLockSectionGuard(TLockSection* section) : section_(section) { EnterLockSection(section_); }
    ~TLockSectionGuard() { LeaveLockSection(section_); }
    TLockSectionGuard(const TLockSectionGuard&) = delete;
    TLockSectionGuard& operator=(const TLockSectionGuard&) = delete;

private:
    TLockSection* section_;
};

// Holds an object's own lock for a scope: Lock on entry, Unlock on leaving, also when
// the scope raises.
template <class TOwner, void (TOwner::*Lock)() = &TOwner::LockSection,
          void (TOwner::*Unlock)() = &TOwner::UnlockSection>
class TOwnerLock {
public:
    explicit TOwnerLock(TOwner& owner) : owner_(owner) { (owner_.*Lock)(); }
    ~TOwnerLock() { (owner_.*Unlock)(); }
    TOwnerLock(const TOwnerLock&) = delete;
    TOwnerLock& operator=(const TOwnerLock&) = delete;

private:
    TOwner& owner_;
};

// An owned, initialised section that is deleted and freed with its owner.
struct TLockSectionDeleter {
    void operator()(TLockSection* section) const;
};
using TLockSectionPtr = std::unique_ptr<TLockSection, TLockSectionDeleter>;
TLockSectionPtr MakeLockSection();

// A section that counts how deep it is held, for owners that report their lock depth.
// The thread that holds it enters again by its count alone: a write that holds its table
// for a run of records enters it again at every step of every record.
class TCountedLockSection {
public:
    explicit TCountedLockSection(TLockRank rank = lrNone) : section_(MakeLockSection()) {
        SetLockSectionRank(section_.get(), rank);
    }
    void Enter() {
        // Only the holder finds its own id here: it stored it, and clears it before leaving.
        const std::thread::id self = std::this_thread::get_id();
        if (owner_.load(std::memory_order_relaxed) != self) {
            EnterLockSection(section_.get());
            owner_.store(self, std::memory_order_relaxed);
        }
        ++count_;
    }
    void Leave() {
        ZAM_ASSERT(count_ > 0); // left as often as entered
        if (--count_ == 0) {
            owner_.store(std::thread::id(), std::memory_order_relaxed);
            LeaveLockSection(section_.get());
        }
    }
    int Count() const { return count_; }

private:
    TLockSectionPtr section_;
    std::atomic<int> count_{0};
    std::atomic<std::thread::id> owner_{};
};

} // namespace zam
