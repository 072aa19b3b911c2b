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

    int32_t reads = 0;
    int64_t asked = 0;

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
