// The BLOB data file read ahead while values are read one after another: the bytes served
// are the file's, and reads that go on in order are served from a few large reads, also
// when each value leaves out the rest of its last block. Planned reads ask the store for
// their own bytes alone; a plan that is not followed or cannot be read changes no byte
// served and no error raised.
#include "engine/table/blob/BlobReadAhead.h"

#include "engine/storage/stores/AbstractFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <stdexcept>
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
    // As a volume gives it: the wanted runs, the rest of the buffer left as it was (here
    // spoilt, so that a byte served from outside the runs shows).
    void ReadWanted(void* Buffer, int32_t Count, std::span<const TByteRun> Wanted) override {
        std::vector<uint8_t> all(static_cast<size_t>(Count));
        ReadBuffer(all.data(), Count);
        std::memset(Buffer, 0xEE, size_t(Count));
        for (const TByteRun& run : Wanted) {
            wanted += run.Count;
            std::memcpy(static_cast<uint8_t*>(Buffer) + run.Offset, all.data() + run.Offset, size_t(run.Count));
        }
    }
    void Change(int32_t At) { bytes_[size_t(At)] = char(bytes_[size_t(At)] ^ 0x5A); }
    const std::string& Bytes() const { return bytes_; }

    int32_t reads = 0;
    int64_t asked = 0;
    int64_t wanted = 0;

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

namespace {

struct TPlannedWalk {
    const char* name;
    int32_t stride, count; // as in TWalk
    bool backwards;
    int32_t offPlanAt;  // the read at this step goes elsewhere than planned (-1: none)
    int32_t changeAt;   // before this step the file changes under a new stamp (-1: none)
    int32_t mostReads;  // at most this many reads of the file
    bool onlyPlanned;   // the store is asked for the planned bytes alone
};

} // namespace

TEST(BLOBReadAhead, PlannedReadsTakeTheirOwnBytesAndAReadOffThePlanIsStillServedRight) {
    constexpr int32_t kValues = 400;
    const TPlannedWalk walks[] = {
        {"short values in order", 512, 60, false, -1, -1, 4, true},
        {"values of several blocks in order", 1536, 1100, false, -1, -1, 6, true},
        {"short values backwards, each read alone", 512, 60, true, -1, -1, kValues, true},
        {"a read off the plan drops it", 512, 60, false, 150, -1, 20, false},
        {"the file changed under a new stamp", 512, 60, false, -1, 250, 6, false},
    };
    for (const TPlannedWalk& w : walks) {
        SCOPED_TRACE(w.name);
        TCountingFile file(FileOf(size_t(w.stride) * kValues));
        const auto at = [&](int32_t k) { return (w.backwards ? kValues - 1 - k : k) * w.stride; };
        TBLOBReadAhead ahead;
        std::vector<TByteRun>& plan = ahead.NewPlan();
        for (int32_t k = 0; k < kValues; ++k)
            plan.push_back({at(k), w.count});
        std::vector<uint8_t> value(size_t(w.count));
        int64_t stamp = 1;
        for (int32_t k = 0; k < kValues; ++k) {
            if (k == w.changeAt) {
                file.Change(at(k) + 3);
                ++stamp;
            }
            const int32_t from = k == w.offPlanAt ? at(k) + 1 : at(k);
            ahead.Read(file, stamp, from, value.data(), w.count, true);
            ASSERT_EQ(std::memcmp(value.data(), file.Bytes().data() + from, value.size()), 0) << "value at " << from;
        }
        EXPECT_LE(file.reads, w.mostReads);
        if (w.onlyPlanned) {
            EXPECT_EQ(file.wanted + (w.backwards ? file.asked : 0), int64_t(w.count) * kValues);
        }
    }
}

// A plan that reaches past the file's end (a damaged header) costs no read before it its
// bytes: the window that cannot be read whole is given up, and only the read past the end
// raises, with the file's own error.
TEST(BLOBReadAhead, APlanReachingPastTheFilesEndFailsOnlyTheReadThatDoes) {
    constexpr int32_t kValues = 40;
    TCountingFile file(FileOf(size_t(512) * kValues));
    TBLOBReadAhead ahead;
    std::vector<TByteRun>& plan = ahead.NewPlan();
    for (int32_t k = 0; k <= kValues; ++k)
        plan.push_back({k * 512, 60});
    std::vector<uint8_t> value(60);
    for (int32_t k = 0; k < kValues; ++k) {
        ahead.Read(file, 1, k * 512, value.data(), 60, true);
        ASSERT_EQ(std::memcmp(value.data(), file.Bytes().data() + k * 512, value.size()), 0) << "value " << k;
    }
    EXPECT_THROW(ahead.Read(file, 1, kValues * 512, value.data(), 60, true), std::exception);
}
