// A positional sequence of fixed-width rows kept in chunks of a few thousand rows, with
// the first position of every chunk: reaching a position costs a search over the chunk
// starts, and inserting or erasing one row moves at most one chunk's bytes plus the
// starts after it. An index of a large table keeps its entries (and key copies) this
// way, because a flat array would move half the table's entries at every record write.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace zam {

class TChunkedRows {
public:
    explicit TChunkedRows(int32_t width);

    int32_t Width() const { return width_; }
    int32_t Count() const { return count_; }
    void Clear();
    // Takes count rows stored one after the other.
    void Assign(const uint8_t* rows, int32_t count);
    // All rows one after the other.
    std::vector<uint8_t> Bytes() const;

    const uint8_t* Row(int32_t k) const;
    uint8_t* Row(int32_t k);
    // Row k, trying chunk `hint` first and leaving the chunk found there: a walk whose
    // steps stay within one chunk (a scan, the end of a search) skips the chunk search.
    const uint8_t* Row(int32_t k, size_t& hint) const;
    // Puts row at position k (0 .. Count()); the rows from k on move one up.
    void Insert(int32_t k, const uint8_t* row);
    void Erase(int32_t k);
    // Calls visit(first, rows, count) for every chunk in order: rows points at count
    // rows standing at positions first .. first + count - 1.
    template <class Visit>
    void ForEachRun(Visit&& visit) const {
        for (size_t c = 0; c < chunks_.size(); ++c)
            visit(starts_[c], chunks_[c].data(), int32_t(chunks_[c].size() / size_t(width_)));
    }

private:
    size_t ChunkOf(int32_t k) const;     // the chunk holding position k (< Count())
    size_t ChunkToInsert(int32_t k) const;
    void Check(int32_t k, int32_t max, const char* method) const;
    void Split(size_t c);
    void MergeIfSmall(size_t c);
    void ShiftStarts(size_t after, int32_t by);

    int32_t width_;
    int32_t rowsPerChunk_;  // a chunk is split when it grows to twice this
    int32_t count_ = 0;
    std::vector<std::vector<uint8_t>> chunks_;  // never an empty chunk
    std::vector<int32_t> starts_;               // the first position of each chunk
};

// An index's physical record numbers in key order.
class TIndexEntries {
public:
    TIndexEntries() : rows_(4) {}
    explicit TIndexEntries(const std::vector<int32_t>& values) : rows_(4) { Assign(values); }

    int32_t Count() const { return rows_.Count(); }
    int32_t operator[](int32_t k) const {
        int32_t v;
        std::memcpy(&v, rows_.Row(k), 4);
        return v;
    }
    // Entry k, with a chunk hint as TChunkedRows::Row.
    int32_t At(int32_t k, size_t& hint) const {
        int32_t v;
        std::memcpy(&v, rows_.Row(k, hint), 4);
        return v;
    }
    void Set(int32_t k, int32_t value) { std::memcpy(rows_.Row(k), &value, 4); }
    void Insert(int32_t k, int32_t value) {
        uint8_t row[4];
        std::memcpy(row, &value, 4);
        rows_.Insert(k, row);
    }
    void Delete(int32_t k) { rows_.Erase(k); }
    // Backward the entry lands at newItemNo; forward just before the entry that stood at
    // newItemNo, except that the neighbouring slot (itemNo + 1) is reached by a swap.
    void MoveTo(int32_t itemNo, int32_t newItemNo);
    void Clear() { rows_.Clear(); }
    void Assign(const std::vector<int32_t>& values);
    std::vector<int32_t> ToVector() const;
    // Calls visit(first, values, count) for every run of entries in order.
    template <class Visit>
    void ForEachRun(Visit&& visit) const {
        std::vector<int32_t> run;
        rows_.ForEachRun([&](int32_t first, const uint8_t* rows, int32_t count) {
            run.resize(size_t(count));
            std::memcpy(run.data(), rows, size_t(count) * 4);
            visit(first, run.data(), count);
        });
    }

private:
    TChunkedRows rows_;
};

} // namespace zam
