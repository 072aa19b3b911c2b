// The compact keys of an index's entries, in entry order and in chunks like the entries
// themselves, kept for indexes whose keys are small (the record-id index, integer and
// date keys). A search then walks these copies instead of fetching one record per probe
// through the record cache; the compact compare orders exactly as the records do, so
// every position found is the same.
#pragma once

#include "engine/table/containers/ChunkedRows.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zam {

class TIndexKeyMirror {
public:
    // By default larger keys are not copied: the copies would cost more memory than
    // they save time (a record-id key takes 4 bytes, a 40-character name and a year 48,
    // an artist and a title about 90). Without a copy every probe of a search reads a
    // record, from the file once the table outgrows the large cache pages.
    static constexpr int32_t defaultKeySizeLimit = 128;

    // Valid for an index array of itemCount entries.
    bool Usable(int32_t itemCount) const { return valid_ && keys_.Count() == itemCount; }
    // Counts a search made without the copies and tells whether taking them now pays: the
    // copy reads every record once, a search on the records about log2(itemCount) of them,
    // so a table opened for a few look-ups (a statement's key range) is searched on its
    // records, and one searched again and again gets its copies soon.
    bool CopyPaysAfterSearch(int32_t itemCount) {
        return ++searchesOnRecords_ > std::min(itemCount / 64, maxSearchesBeforeCopy);
    }
    void Invalidate() {
        valid_ = false;
        keys_.Clear();
    }
    // Takes count keys of keySize bytes each, in entry order.
    void Assign(int32_t keySize, const std::vector<uint8_t>& keys, int32_t count) {
        if (keySize <= 0 || keys.size() != size_t(count) * size_t(keySize))
            throw Exception("TIndexKeyMirror.Assign - " + std::to_string(keys.size()) + " bytes for " +
                            std::to_string(count) + " keys of " + std::to_string(keySize));
        keys_ = TChunkedRows(keySize);
        keys_.Assign(keys.data(), count);
        valid_ = true;
    }
    const uint8_t* Key(int32_t k) const { return keys_.Row(k); }
    const uint8_t* Key(int32_t k, size_t& hint) const { return keys_.Row(k, hint); }

    void Insert(int32_t k, const uint8_t* key) {
        Check(k, keys_.Count());
        keys_.Insert(k, key);
    }
    void Erase(int32_t k) {
        Check(k, keys_.Count() - 1);
        keys_.Erase(k);
    }
    void Set(int32_t k, const uint8_t* key) {
        Check(k, keys_.Count() - 1);
        std::memcpy(keys_.Row(k), key, size_t(keys_.Width()));
    }
    // As TIndexEntries::MoveTo: backward the key lands at newItemNo, forward just before
    // the key that stood at newItemNo (the neighbouring slot itemNo + 1 by a swap).
    void MoveTo(int32_t itemNo, int32_t newItemNo) {
        Check(itemNo, keys_.Count() - 1);
        Check(newItemNo, keys_.Count());
        if (newItemNo == itemNo)
            return;
        const uint8_t* from = keys_.Row(itemNo);
        std::vector<uint8_t> key(from, from + keys_.Width());
        Erase(itemNo);
        Insert(newItemNo > itemNo + 1 ? newItemNo - 1 : newItemNo, key.data());
    }

private:
    void Check(int32_t k, int32_t max) const {
        if (!valid_ || k < 0 || k > max)
            throw Exception("TIndexKeyMirror - position " + std::to_string(k) + " out of range, count = " +
                            std::to_string(keys_.Count()));
    }

    static constexpr int32_t maxSearchesBeforeCopy = 1024;

    bool valid_ = false;
    int32_t searchesOnRecords_ = 0;
    TChunkedRows keys_{1};
};

} // namespace zam
