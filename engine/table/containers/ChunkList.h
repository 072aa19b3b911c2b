// Entries kept in chunks of a fixed number, each chunk a heap block of its own.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace zam {

// The largest buffer a table keeps in one heap block. The allocator maps a larger one
// (from 128 KiB on) afresh each time, and every page of it costs a fault at its first
// write; a heap block given back is handed out again with its pages already touched.
inline constexpr size_t heapBlockBytes = size_t(120) << 10;

// Entry i lives in chunk i >> Shift, at slot i & (chunkEntries - 1). Growing adds
// chunks and never moves or copies the entries already there, nor touches memory
// beyond the chunks made. TChunk holds chunkEntries entries in whatever layout its
// owner needs (one array, or parallel arrays).
template <typename TChunk, int Shift>
class TChunkList {
public:
    using TChunkType = TChunk;
    static constexpr int32_t chunkShift = Shift;
    static constexpr int32_t chunkEntries = int32_t(1) << Shift;
    static_assert(sizeof(TChunk) <= heapBlockBytes);

    static size_t ChunksFor(int64_t entries) { return size_t((entries + chunkEntries - 1) >> chunkShift); }
    static size_t SlotOf(size_t i) { return i & size_t(chunkEntries - 1); }

    // The chunk holding entry i.
    TChunk& ChunkOf(size_t i) { return *chunks_[i >> chunkShift]; }
    const TChunk& ChunkOf(size_t i) const { return *chunks_[i >> chunkShift]; }
    TChunk& Chunk(size_t c) { return *chunks_[c]; }
    const TChunk& Chunk(size_t c) const { return *chunks_[c]; }

    size_t Count() const { return chunks_.size(); }
    // The entries the chunks made so far hold.
    int64_t MadeEntries() const { return int64_t(chunks_.size()) << chunkShift; }

    // Makes chunks with make() until there are `count`, the list's own room reserved
    // for `room`. A chunk that cannot be had leaves those made before it.
    template <typename TMake>
    void GrowTo(size_t count, size_t room, TMake make) {
        if (count <= chunks_.size())
            return;
        chunks_.reserve(std::max(count, room));
        while (chunks_.size() < count)
            chunks_.push_back(make());
    }
    // Gives back the chunks from `count` on.
    void ShrinkTo(size_t count) {
        if (count < chunks_.size())
            chunks_.resize(count);
    }
    void Clear() { chunks_.clear(); }
    void Swap(TChunkList& other) noexcept { chunks_.swap(other.chunks_); }

private:
    std::vector<std::unique_ptr<TChunk>> chunks_;
};

} // namespace zam
