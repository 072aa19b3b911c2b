/*
 * Keeps a process-wide shelf of emptied byte buffers under one mutex. Giving a buffer stores its
 * memory within a byte and a count limit, and taking one hands out the tightest fit and removes it
 * from the shelf.
 */
#include "engine/table/containers/SpareBytes.h"

#include <algorithm>
#include <mutex>

namespace zam {

namespace {

// 32 MB of buffers: a few tables' write buffers.
constexpr size_t kMaxSpareBytes = size_t(32) << 20;
constexpr size_t kMaxSpareBuffers = 64;

struct TSpareShelf {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> buffers;
    size_t bytes = 0;
};

// Never destroyed: owners closed at exit may give back their buffers after every
// other static has gone.
TSpareShelf& Shelf() {
    static TSpareShelf* shelf = new TSpareShelf;
    return *shelf;
}

} // namespace

std::vector<uint8_t> TakeSpareBytes(size_t minCapacity) {
    TSpareShelf& shelf = Shelf();
    std::lock_guard lock(shelf.mutex);
    auto best = shelf.buffers.end();
    for (auto it = shelf.buffers.begin(); it != shelf.buffers.end(); ++it)
        if (it->capacity() >= minCapacity && (best == shelf.buffers.end() || it->capacity() < best->capacity()))
            best = it;
    if (best == shelf.buffers.end())
        return {};
    std::vector<uint8_t> taken = std::move(*best);
    shelf.buffers.erase(best);
    // Moving a vector keeps its capacity, so this subtracts just what was added when the buffer
    // was given.
    shelf.bytes -= taken.capacity();
    return taken;
}

void GiveSpareBytes(std::vector<uint8_t>&& bytes) noexcept {
    // Declared before the lock, so a refused buffer is freed after the mutex is released.
    std::vector<uint8_t> given = std::move(bytes);
    given.clear();
    if (given.capacity() == 0)
        return;
    TSpareShelf& shelf = Shelf();
    std::lock_guard lock(shelf.mutex);
    if (shelf.bytes + given.capacity() > kMaxSpareBytes || shelf.buffers.size() >= kMaxSpareBuffers)
        return; // freed as `given` goes
    // Reserving the full count once means the push_back below cannot allocate, so it cannot throw
    // after the byte total has been raised.
    if (shelf.buffers.capacity() < kMaxSpareBuffers) {
        try {
            shelf.buffers.reserve(kMaxSpareBuffers);
        } catch (...) {
            return;
        }
    }
    shelf.bytes += given.capacity();
    shelf.buffers.push_back(std::move(given));
}

} // namespace zam
