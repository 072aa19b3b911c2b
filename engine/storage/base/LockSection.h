// Re-entrant lock sections: the engine's only locking primitive. The thread that
// holds a section may enter it again and must leave it as often as it entered.
#pragma once

#include "engine/storage/base/Assert.h"

#include <atomic>
#include <memory>

namespace zam {

struct TLockSection;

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
class TCountedLockSection {
public:
    TCountedLockSection() : section_(MakeLockSection()) {}
    void Enter() {
        EnterLockSection(section_.get());
        ++count_;
    }
    void Leave() {
        ZAM_ASSERT(count_ > 0); // left as often as entered
        --count_;
        LeaveLockSection(section_.get());
    }
    int Count() const { return count_; }

private:
    TLockSectionPtr section_;
    std::atomic<int> count_{0};
};

} // namespace zam
