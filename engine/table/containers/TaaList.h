// A pointer list that owns its items: raw blocks from the C allocator, released when
// the list is cleared or destroyed.
#pragma once

#include <cstddef>
#include <vector>

namespace zam {

class TaaList {
public:
    TaaList() = default;
    ~TaaList() { Clear(); }
    TaaList(const TaaList&) = delete;
    TaaList& operator=(const TaaList&) = delete;

    // A zero-filled block of size bytes, not yet in the list.
    static void* AllocItem(size_t size);

    int Count() const { return int(items_.size()); }
    void* operator[](int index) const { return items_.at(size_t(index)); }
    // Takes ownership of item.
    int Add(void* item);
    void Insert(int index, void* item);
    // Removes the entry without releasing it (ownership passes to the caller).
    void* Extract(int index);
    int IndexOf(const void* item) const;
    // Releases every item that is not nil, then empties the list.
    void Clear();

private:
    std::vector<void*> items_;
};

} // namespace zam
