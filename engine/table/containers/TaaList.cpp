/*
 * Stores raw pointers in a vector and frees them with the C allocator, so items must come from
 * AllocItem or another calloc or malloc block.
 */
#include "engine/table/containers/TaaList.h"

#include "platform/SysUtils.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

namespace zam {

void* TaaList::AllocItem(size_t size) {
    // calloc may return null for size 0, which would look like a failure, so one byte is
    // requested.
    void* block = std::calloc(1, size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    return block;
}

int TaaList::Add(void* item) {
    items_.push_back(item);
    return int(items_.size()) - 1;
}

void TaaList::Insert(int index, void* item) {
    if (index < 0 || size_t(index) > items_.size())
        throw Exception("TaaList.Insert - index " + std::to_string(index) + " out of bounds");
    items_.insert(items_.begin() + index, item);
}

void* TaaList::Extract(int index) {
    // at() throws before anything is erased; a negative index becomes a huge size_t and fails too.
    void* item = items_.at(size_t(index));
    items_.erase(items_.begin() + index);
    return item;
}

int TaaList::IndexOf(const void* item) const {
    auto it = std::find(items_.begin(), items_.end(), item);
    return it == items_.end() ? -1 : int(it - items_.begin());
}

void TaaList::Clear() {
    for (void* item : items_)
        std::free(item); // nil items are skipped by free itself
    items_.clear();
}

} // namespace zam
