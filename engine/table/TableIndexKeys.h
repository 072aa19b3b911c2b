// The compact keys of an index's entries, in entry order, kept for indexes whose keys
// are small (the record-id index, integer and date keys). A search then walks this
// array instead of fetching one record per probe through the record cache; the compact
// compare orders exactly as the records do, so every position found is the same.
#pragma once

#include "platform/SysUtils.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zam {

class TIndexKeyMirror {
public:
    // By default larger keys are not copied: the copies would cost more memory than
    // they save time (a record-id key takes 4 bytes, a 40-character name and a year 48).
    static constexpr int32_t defaultKeySizeLimit = 64;

    // Valid for an index array of itemCount entries.
    bool Usable(int32_t itemCount) const { return valid_ && count_ == itemCount; }
    void Invalidate() {
        valid_ = false;
        keys_.clear();
        keys_.shrink_to_fit();
        count_ = 0;
    }
    // Takes count keys of keySize bytes each, in entry order.
    void Assign(int32_t keySize, std::vector<uint8_t> keys, int32_t count) {
        keySize_ = keySize;
        keys_ = std::move(keys);
        count_ = count;
        valid_ = true;
    }
    const uint8_t* Key(int32_t k) const { return keys_.data() + Offset(k); }

    void Insert(int32_t k, const uint8_t* key) {
        Check(k, count_);
        keys_.insert(keys_.begin() + std::ptrdiff_t(Offset(k)), key, key + keySize_);
        ++count_;
    }
    void Erase(int32_t k) {
        Check(k, count_ - 1);
        keys_.erase(keys_.begin() + std::ptrdiff_t(Offset(k)), keys_.begin() + std::ptrdiff_t(Offset(k + 1)));
        --count_;
    }
    void Set(int32_t k, const uint8_t* key) {
        Check(k, count_ - 1);
        std::memcpy(keys_.data() + Offset(k), key, size_t(keySize_));
    }
    // As TaaIntArray::MoveTo: backward the key lands at newItemNo, forward just before
    // the key that stood at newItemNo.
    void MoveTo(int32_t itemNo, int32_t newItemNo) {
        Check(itemNo, count_ - 1);
        Check(newItemNo, count_);
        if (newItemNo == itemNo)
            return;
        std::vector<uint8_t> key(keys_.begin() + std::ptrdiff_t(Offset(itemNo)),
                                 keys_.begin() + std::ptrdiff_t(Offset(itemNo + 1)));
        Erase(itemNo);
        Insert(newItemNo > itemNo + 1 ? newItemNo - 1 : newItemNo, key.data());
    }

private:
    size_t Offset(int32_t k) const { return size_t(k) * size_t(keySize_); }
    void Check(int32_t k, int32_t max) const {
        if (!valid_ || k < 0 || k > max)
            throw Exception("TIndexKeyMirror - position " + std::to_string(k) + " out of range, count = " +
                            std::to_string(count_));
    }

    bool valid_ = false;
    int32_t keySize_ = 0;
    int32_t count_ = 0;
    std::vector<uint8_t> keys_;
};

} // namespace zam
