#include "engine/storage/base/LockSection.h"

#include <mutex>
#include <new>

namespace zam {

// The record reserves room for the mutex; Init and Delete construct and destroy it in place,
// mirroring the two-step life of a platform critical section.
struct TLockSection {
    alignas(std::recursive_mutex) unsigned char storage[sizeof(std::recursive_mutex)];
    bool initialised;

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

void EnterLockSection(TLockSection* section) {
    section->mutex().lock();
}

void LeaveLockSection(TLockSection* section) {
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
