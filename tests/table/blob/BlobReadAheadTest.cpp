// The BLOB data file read ahead while values are read one after another: the bytes served
// are the file's, and reads that go on in order are served from a few large reads, also
// when each value leaves out the rest of its last block.
#include "engine/table/blob/BlobReadAhead.h"

#include "engine/storage/stores/AbstractFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace zam;

namespace {

// A data file held in memory that counts the reads made of it and the bytes they ask for.
class TCountingFile : public TAbstractFile {
public:
    explicit TCountingFile(std::string bytes) : TAbstractFile(nullptr, "t.bdf", true, false), bytes_(std::move(bytes)) {}
    void SetSize(int32_t) override {}
    void Close() override {}
    void FlushBuffers() override {}
    void Open(bool) override {}
    int32_t Read(void* Buffer, int32_t Count) override {
        ++reads;
        asked += Count;
        const int32_t n = std::clamp(int32_t(bytes_.size()) - position_, 0, Count);
        std::memcpy(Buffer, bytes_.data() + position_, size_t(n));
        position_ += n;
        return n;
    }
    int32_t Seek(int32_t Offset, uint16_t Origin) override {
        const int64_t base = Origin == 0 ? 0 : Origin == 1 ? position_ : int64_t(bytes_.size());
        if (base + Offset < 0 || base + Offset > INT32_MAX)
            return -1;
        position_ = int32_t(base + Offset);
        return position_;
    }
    int32_t Write(const void*, int32_t) override { return -1; }
    // As a store that works for each byte delivered: only the wanted runs arrive, the
    // rest of the buffer is spoilt.
    bool WantedRunsSaveWork() override { return savesWork; }
    void ReadWanted(void* Buffer, int32_t Count, std::span<const TByteRun> Wanted) override {
        auto* out = static_cast<uint8_t*>(Buffer);
        std::memset(out, 0xEE, size_t(Count));
        const int32_t at = position_;
        ReadBuffer(out, Count);
        std::vector<uint8_t> read(out, out + Count);
        std::memset(out, 0xEE, size_t(Count));
        for (const TByteRun& run : Wanted) {
            std::memcpy(out + run.Offset, read.data() + run.Offset, size_t(run.Count));
            delivered += run.Count;
        }
        position_ = at + Count;
    }

    bool savesWork = false;
    int32_t reads = 0;
    int64_t asked = 0;
    int64_t delivered = 0;

private:
    std::string bytes_;
    int32_t position_ = 0;
};

std::string FileOf(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char(i * 31 + i / 509);
    return bytes;
}

struct TWalk {
    const char* name;
    int32_t stride;  // from one value's first block to the next one's
    int32_t count;   // the bytes read of each value
    bool backwards;
    int32_t mostReads; // at most this many reads of the file
};

} // namespace

TEST(BLOBReadAhead, ValuesReadInOrderComeFromFewLargeReadsAndOthersFromTheirOwnBytes) {
    constexpr int32_t kValues = 400;
    const TWalk walks[] = {
        {"whole blocks one after another", 512, 512, false, 10},
        {"short values, the rest of each block left out", 512, 60, false, 10},
        {"values of several blocks, the last one partly read", 1536, 1100, false, 12},
        {"short values read backwards", 512, 60, true, kValues},
    };
    for (const TWalk& w : walks) {
        SCOPED_TRACE(w.name);
        const std::string bytes = FileOf(size_t(w.stride) * kValues);
        TCountingFile file(bytes);
        TBLOBReadAhead ahead;
        std::vector<uint8_t> value(size_t(w.count));
        for (int32_t k = 0; k < kValues; ++k) {
            const int32_t at = (w.backwards ? kValues - 1 - k : k) * w.stride;
            ahead.Read(file, 1, at, value.data(), w.count, true);
            ASSERT_EQ(std::memcmp(value.data(), bytes.data() + at, value.size()), 0) << "value at " << at;
        }
        EXPECT_LE(file.reads, w.mostReads);
        if (w.backwards) { // nothing is read ahead against the direction of the walk
            EXPECT_EQ(file.asked, int64_t(w.count) * kValues);
        }
    }
}

// Reads told ahead to a file that saves work for bytes not wanted have only their own
// bytes delivered, in a few large reads; a read that was not told ahead, or told in
// another order, still gets the file's bytes, never the spoilt ones between.
TEST(BLOBReadAhead, ExpectedReadsHaveOnlyTheirBytesDeliveredAndOthersStillTheFilesBytes) {
    constexpr int32_t kValues = 400, kStride = 512, kCount = 60;
    const std::string bytes = FileOf(size_t(kStride) * kValues);
    struct TCase {
        const char* name;
        bool savesWork;
        bool backwardsTold; // told in the other order
        int32_t untold;     // every untold-th value is not told (0: all are)
    };
    const TCase cases[] = {
        {"all told", true, false, 0},
        {"told backwards", true, true, 0},
        {"some untold", true, false, 7},
        {"a file that does not save work", false, false, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TCountingFile file(bytes);
        file.savesWork = c.savesWork;
        TBLOBReadAhead ahead;
        ahead.ClearExpected();
        for (int32_t k = 0; k < kValues; ++k) {
            const int32_t v = c.backwardsTold ? kValues - 1 - k : k;
            if (c.untold == 0 || v % c.untold != 0)
                ahead.Expect(v * kStride, kCount);
        }
        std::vector<uint8_t> value(kCount);
        for (int32_t k = 0; k < kValues; ++k) {
            ahead.Read(file, 1, k * kStride, value.data(), kCount, true);
            ASSERT_EQ(std::memcmp(value.data(), bytes.data() + k * kStride, value.size()), 0) << "value " << k;
        }
        if (c.savesWork && c.untold == 0) {
            EXPECT_LE(file.reads, 10);
            EXPECT_EQ(file.delivered, int64_t(kCount) * (kValues - 1)) << "the first read reads just its own";
        }
        if (!c.savesWork) {
            EXPECT_EQ(file.delivered, 0);
        }
    }
}
