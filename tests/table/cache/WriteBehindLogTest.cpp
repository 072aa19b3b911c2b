#include "engine/storage/stores/AbstractFile.h"
#include "tests/support/FaultDiskIO.h"
#include "engine/table/cache/WriteBehindLog.h"
#include "tests/support/TableFilesTestUtil.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <numeric>

using namespace zam;
using namespace zam::testutil;

namespace {

class TTestTicks : public TTickSource {
public:
    uint32_t now = 1000;
    uint32_t GetTickCount() const override { return now; }
};

class TTestMemory : public TMemoryStatusSource {
public:
    explicit TTestMemory(uint64_t bytes) : bytes(bytes) {}
    uint64_t bytes;
    uint64_t AvailablePhysicalMemory() const override { return bytes; }
};

constexpr int32_t headerSize = 100;
constexpr int32_t slotSize = 16;

std::vector<uint8_t> Image(uint8_t fill) { return std::vector<uint8_t>(slotSize, fill); }

std::vector<uint8_t> Slot(TAbstractFile& file, int32_t recordNo) {
    std::vector<uint8_t> bytes = Contents(file);
    size_t at = size_t(headerSize + recordNo * slotSize);
    if (bytes.size() < at + slotSize)
        return {};
    return std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + slotSize));
}

struct LogFixture : ::testing::Test {
    TTestTicks ticks;
    TTestMemory memory{uint64_t(1) << 40};
    std::unique_ptr<TMemoryFile> data = MemoryFile(std::vector<uint8_t>(headerSize, 0xEE), "t.dat");
    std::unique_ptr<TMemoryFile> blob = MemoryFile({}, "t.bdf");
    TaaBufferLogArray log{data.get(), blob.get(), 512, headerSize, 0, ticks, memory};

    void Log(int32_t recordNo, uint8_t fill) {
        std::vector<uint8_t> image = Image(fill);
        log.Append(image.data(), slotSize, recordNo);
    }
};

} // namespace

TEST_F(LogFixture, NewestImageWinsInTheLogAndOnDisk) {
    Log(2, 0xA1);
    Log(5, 0xB1);
    Log(2, 0xA2);
    const uint8_t* p = nullptr;
    ASSERT_TRUE(log.IsRecordInBuffer(2, p));
    EXPECT_EQ(std::vector<uint8_t>(p, p + slotSize), Image(0xA2));
    ASSERT_TRUE(log.IsRecordInBuffer(5, p));
    EXPECT_EQ(p[0], 0xB1);
    EXPECT_FALSE(log.IsRecordInBuffer(3, p));
    EXPECT_EQ(p, nullptr);

    log.FlushBuffers();
    EXPECT_EQ(log.ItemCount, 0);
    EXPECT_EQ(log.HeldBytes(), 0);
    EXPECT_FALSE(log.IsRecordInBuffer(2, p));
    EXPECT_EQ(Slot(*data, 2), Image(0xA2));
    EXPECT_EQ(Slot(*data, 5), Image(0xB1));
    EXPECT_EQ(Contents(*data)[0], 0xEE);  // the header is not touched
}

// Thousands of records logged out of slot order, some of them twice: each reads back
// its newest image, also across the look-up table's growth, and the flush leaves the
// newest image of every slot on disk.
TEST_F(LogFixture, ManyRecordsOutOfOrderKeepTheirNewestImages) {
    constexpr int32_t records = 3000;
    const auto image = [](int32_t recordNo, uint8_t round) {
        std::vector<uint8_t> bytes(slotSize, round);
        std::memcpy(bytes.data(), &recordNo, sizeof recordNo);
        return bytes;
    };
    for (int32_t i = 0; i < records; ++i) {
        const int32_t r = int32_t((int64_t(i) * 7919) % records);
        log.Append(image(r, 1).data(), slotSize, r);
    }
    for (int32_t r = records - 1; r >= 0; r -= 3)
        log.Append(image(r, 2).data(), slotSize, r);
    const auto newest = [&](int32_t r) { return image(r, (records - 1 - r) % 3 == 0 ? 2 : 1); };
    for (int32_t r = 0; r < records; ++r) {
        const uint8_t* p = nullptr;
        ASSERT_TRUE(log.IsRecordInBuffer(r, p)) << r;
        ASSERT_EQ(std::vector<uint8_t>(p, p + slotSize), newest(r)) << r;
    }
    const uint8_t* p = nullptr;
    EXPECT_FALSE(log.IsRecordInBuffer(records, p));
    log.FlushBuffers();
    for (int32_t r = 0; r < records; ++r)
        ASSERT_EQ(Slot(*data, r), newest(r)) << r;
}

// Entries dropped from the end of the log (SetSize) take their images along: the
// newest image left of each record is what reads back and what the flush writes,
// whether a record logged twice keeps both of its entries, loses the newer one, or
// only records logged once are left.
TEST(WriteBehindLog, DroppedEntriesLeaveTheNewestImageThatRemains) {
    struct TCase {
        std::vector<std::pair<int32_t, uint8_t>> logged; // record, fill
        int32_t kept;
        std::vector<std::pair<int32_t, uint8_t>> expected; // record, fill on disk
    };
    const std::vector<TCase> cases = {
        {{{1, 0xA1}, {1, 0xB1}}, 1, {{1, 0xA1}}},
        {{{1, 0xA1}, {2, 0xC1}, {1, 0xB1}, {3, 0xD1}}, 3, {{1, 0xB1}, {2, 0xC1}}},
        {{{2, 0xA1}, {1, 0xC1}, {2, 0xB1}, {1, 0xD1}}, 3, {{1, 0xC1}, {2, 0xB1}}},
        {{{2, 0xA1}, {1, 0xC1}, {2, 0xB1}}, 2, {{1, 0xC1}, {2, 0xA1}}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        TTestTicks ticks;
        TTestMemory memory{uint64_t(1) << 40};
        auto data = MemoryFile(std::vector<uint8_t>(headerSize, 0xEE), "t.dat");
        TaaBufferLogArray log{data.get(), nullptr, 512, headerSize, 0, ticks, memory};
        for (const auto& [record, fill] : cases[c].logged)
            log.Append(Image(fill).data(), slotSize, record);
        log.SetSize(cases[c].kept);
        for (const auto& [record, fill] : cases[c].expected) {
            const uint8_t* p = nullptr;
            ASSERT_TRUE(log.IsRecordInBuffer(record, p)) << c;
            EXPECT_EQ(p[0], fill) << c;
        }
        log.FlushBuffers();
        for (const auto& [record, fill] : cases[c].expected)
            EXPECT_EQ(Slot(*data, record), Image(fill)) << c << " record " << record;
        EXPECT_EQ(Slot(*data, 3), std::vector<uint8_t>()) << c;
    }
}

TEST_F(LogFixture, ImagesAreCopiedWhenLogged) {
    std::vector<uint8_t> image = Image(0x10);
    log.Append(image.data(), slotSize, 0);
    image[0] = 0x99;  // the caller reuses its buffer
    const uint8_t* p = nullptr;
    ASSERT_TRUE(log.IsRecordInBuffer(0, p));
    EXPECT_EQ(p[0], 0x10);
}

TEST_F(LogFixture, FlushingAnEmptyLogDoesNothing) {
    int32_t before = data->Size();
    log.FlushBuffers();
    EXPECT_FALSE(log.CheckOverflow());
    EXPECT_EQ(data->Size(), before);
}

TEST_F(LogFixture, TheTenThousandthEntryMakesTheLogDue) {
    for (int32_t i = 0; i < 9999; ++i) {
        Log(i, uint8_t(i));
        ASSERT_FALSE(log.CheckOverflow()) << i;
    }
    Log(9999, 0x5A);
    EXPECT_TRUE(log.CheckOverflow());
    EXPECT_EQ(log.ItemCount, 0);
    EXPECT_EQ(data->Size(), headerSize + 10000 * slotSize);
    EXPECT_EQ(Slot(*data, 9998), Image(uint8_t(9998)));
    EXPECT_EQ(Slot(*data, 9999), Image(0x5A));
}

TEST_F(LogFixture, TheOldestEntryMakesTheLogDueAfterOneSecond) {
    struct Case {
        uint32_t made;
        uint32_t checked;
        bool due;
    } cases[] = {{5000, 6000, false}, {5000, 6001, true}, {0xFFFFFF00u, 0x2E8u, false}, {0xFFFFFF00u, 0x2E9u, true}};
    for (const Case& c : cases) {
        ticks.now = c.made;
        Log(1, 0x11);
        ticks.now = c.checked - 500;
        Log(2, 0x22);  // a younger entry does not count
        ticks.now = c.checked;
        EXPECT_EQ(log.CheckOverflow(), c.due) << c.made << " -> " << c.checked;
        log.SetSize(0);
    }
}

// Entries out of record order over a table much larger than SpreadSlots gather in
// proportion before the log is due, so that a pass writes slots as close together as over
// a small table; entries in record order, records read for change and the byte cap keep
// MaxItems. Each pass starts afresh, and every entry reaches the file when it is due.
TEST_F(LogFixture, ScatteredEntriesOverALargeTableGatherInProportion) {
    log.MaxItems = 4;
    log.SpreadSlots = 100;
    struct TCase {
        const char* what;
        bool scattered;
        int32_t span;           // the highest record logged, plus one
        int32_t readsForChange; // noted before the entries
        int64_t blobBytes;      // a BLOB value logged before the entries
        int32_t dueAt;          // the entries logged when the log is first due
    };
    const TCase cases[] = {
        {"scattered over ten times SpreadSlots", true, 1000, 0, 0, 40},
        {"scattered over SpreadSlots", true, 100, 0, 0, 4},
        {"in record order over ten times SpreadSlots", false, 1000, 0, 0, 4},
        {"scattered, as many records read for change as MaxItems", true, 1000, 4, 0, 4},
        {"scattered, fewer records read for change", true, 1000, 3, 0, 40},
        {"scattered, 64 MiB logged", true, 1000, 0, int64_t(64) << 20, 4},
    };
    // The n-th entry's record: the highest first, then from 0 up (scattered), or the last
    // few up to the highest (in order).
    auto recordOf = [](bool scattered, int32_t span, int32_t n) {
        return scattered ? (n == 1 ? span - 1 : n - 2) : span - 5 + n;
    };
    // Logs entries until the log is due and checks that they all reached the file; returns
    // how many were logged.
    auto logUntilDue = [&](bool scattered, int32_t span, uint8_t fill) {
        for (int32_t n = 1; n <= 1000; ++n) {
            Log(recordOf(scattered, span, n), uint8_t(fill + n));
            if (!log.CheckOverflow())
                continue;
            for (int32_t k = 1; k <= n; ++k)
                EXPECT_EQ(Slot(*data, recordOf(scattered, span, k)), Image(uint8_t(fill + k))) << "entry " << k;
            return n;
        }
        return -1;
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        log.SetSize(0);
        if (c.blobBytes > 0) {
            const std::vector<uint8_t> value(size_t(c.blobBytes), 0xB1);
            const TaaBLOBPart run{0, int32_t(c.blobBytes / 512)};
            log.Append(value.data(), int32_t(value.size()), std::span(&run, 1), 1);
        }
        log.NoteReadsForChange(c.readsForChange);
        // The BLOB value is an entry too.
        EXPECT_EQ(logUntilDue(c.scattered, c.span, 0x10) + (c.blobBytes > 0 ? 1 : 0), c.dueAt);
        EXPECT_EQ(log.ItemCount, 0);
        // The next pass: scattered ones gather again; in order, they do not.
        EXPECT_EQ(logUntilDue(true, 1000, 0x40), 40);
        EXPECT_EQ(logUntilDue(false, 1000, 0x80), 4);
    }
}

TEST(WriteBehindLog, MemoryLimitIsATwentiethOfTheFreeMemoryIn64Bits) {
    TTestTicks ticks;
    TTestMemory big(uint64_t(200) << 30);
    TaaBufferLogArray wide(nullptr, nullptr, 0, 0, 0, ticks, big);
    EXPECT_EQ(wide.MaxMemAlloc, (uint64_t(200) << 30) / 20 + 1);

    TTestMemory small(2000);  // limit 101 bytes
    auto data = MemoryFile({}, "t.dat");
    TaaBufferLogArray log(data.get(), nullptr, 0, 0, 0, ticks, small);
    EXPECT_EQ(log.MaxMemAlloc, 101u);
    std::vector<uint8_t> image(50, 1);
    log.Append(image.data(), 50, 0);
    log.Append(image.data(), 50, 1);
    EXPECT_FALSE(log.CheckOverflow());  // 100 bytes
    log.Append(image.data(), 1, 300);
    EXPECT_TRUE(log.CheckOverflow());   // 101 bytes
    EXPECT_EQ(log.ItemCount, 0);
}

// An open file that starts with the given bytes and counts the writes that reach it.
class TCountingFile : public TMemoryFile {
public:
    explicit TCountingFile(std::span<const uint8_t> contents = {}) : TMemoryFile(nullptr, "t.dat", false, false) {
        Open(true);
        if (!contents.empty())
            WriteBuffer(contents.data(), int32_t(contents.size()));
    }
    int32_t writes = 0;
    int32_t Write(const void* Buffer, int32_t Count) override {
        ++writes;
        return TMemoryFile::Write(Buffer, Count);
    }
    // The runs of each batch of writes handed over; the batch failBatch writes its first
    // half and fails.
    std::vector<size_t> batches;
    int32_t failBatch = -1;
    bool WriteRuns(std::span<const TWriteRun> Runs) override {
        batches.push_back(Runs.size());
        if (int32_t(batches.size()) - 1 != failBatch)
            return TMemoryFile::WriteRuns(Runs);
        TMemoryFile::WriteRuns(Runs.first(Runs.size() / 2));
        return false;
    }
};

// What the file holds once image is written at offset at: the model grows with zeros.
void WriteToModel(std::vector<uint8_t>& model, size_t at, const std::vector<uint8_t>& image) {
    if (model.size() < at + image.size())
        model.resize(at + image.size(), 0);
    std::copy(image.begin(), image.end(), model.begin() + std::ptrdiff_t(at));
}

// Logs image as slot recordNo's, and writes it in the model where the file must then hold it.
void LogSlot(TaaBufferLogArray& log, std::vector<uint8_t>& model, int32_t recordNo, const std::vector<uint8_t>& image) {
    log.Append(image.data(), int32_t(image.size()), recordNo);
    WriteToModel(model, size_t(headerSize) + size_t(recordNo) * image.size(), image);
}

// A log over a counted data file whose header is 0xEE bytes, and the model of that file.
struct TLoggedFile {
    TTestTicks ticks;
    TTestMemory memory{uint64_t(1) << 40};
    std::vector<uint8_t> model = std::vector<uint8_t>(headerSize, 0xEE);
    TCountingFile data{model};
    TaaBufferLogArray log{&data, nullptr, 0, headerSize, 0, ticks, memory};
};

TEST(WriteBehindLog, EachSlotGoesOutOnceWithItsNewestImageAndAdjoiningSlotsInOneWrite) {
    TTestTicks ticks;
    TTestMemory memory{uint64_t(1) << 40};
    const std::vector<uint8_t> header(headerSize, 0xEE);
    TCountingFile data(header);
    TaaBufferLogArray log{&data, nullptr, 0, headerSize, 0, ticks, memory};
    // Slots 3..6 and 8..9 adjoin; the second image of 4 comes after its run, so
    // it must still win; 1 stands alone.
    const std::pair<int32_t, uint8_t> entries[] = {{3, 0x31}, {4, 0x41}, {5, 0x51}, {6, 0x61}, {4, 0x42},
                                                  {8, 0x81}, {9, 0x91}, {1, 0x11}};
    std::vector<uint8_t> model = header;
    for (auto [recordNo, fill] : entries) {
        std::vector<uint8_t> image = Image(fill);
        image[0] = uint8_t(recordNo); // no two slots alike, so a misplaced one shows
        LogSlot(log, model, recordNo, image);
    }
    data.writes = 0;
    log.FlushBuffers();
    EXPECT_EQ(Contents(data), model);
    EXPECT_EQ(data.writes, 3); // 1, 3..6 with the newest 4, 8..9
    EXPECT_EQ(log.ItemCount, 0);
}

TEST_F(LogFixture, BLOBRunsAreWrittenSliceBySlice) {
    auto buffer = std::make_unique<uint8_t[]>(1536);
    for (int32_t i = 0; i < 1536; ++i)
        buffer[size_t(i)] = uint8_t(i / 512 + 1);  // 1, 2, 3 per block
    std::vector<TaaBLOBPart> runs{{7, 2}, {3, 1}, {99, 9}};
    log.Append(std::move(buffer), 1536, runs, 2);  // only the first two runs belong to the value
    EXPECT_EQ(log.Items[0].physRecNo, -1);
    EXPECT_EQ(log.Items[0].operation, roBLOBWrite);
    ASSERT_EQ(log.RunsOf(log.Items[0]).size(), 2u);
    log.FlushBuffers();
    std::vector<uint8_t> bytes = Contents(*blob);
    ASSERT_EQ(bytes.size(), 4608u);
    // Bytes 0..1023 of the value at 3584, bytes 1024..1535 at 1536, nothing else.
    struct {
        size_t at;
        uint8_t value;
    } expected[] = {{3584, 1}, {4095, 1}, {4096, 2}, {4607, 2}, {1536, 3}, {2047, 3}, {0, 0}, {1535, 0}, {2048, 0}};
    for (const auto& e : expected)
        EXPECT_EQ(bytes[e.at], e.value) << e.at;
}

// A log over an empty record file and a counting BLOB file of 512-byte blocks.
class BlobLog : public ::testing::Test {
protected:
    TTestTicks ticks;
    TTestMemory memory{uint64_t(1) << 40};
    std::unique_ptr<TMemoryFile> data = MemoryFile({}, "t.dat");
    TCountingFile blob;
    TaaBufferLogArray log{data.get(), &blob, 512, 0, 0, ticks, memory};
};

TEST_F(BlobLog, AdjoiningBLOBRunsGoOutInOneWriteAndALaterRunStillWins) {
    const auto value = [](int32_t blocks, uint8_t fill) {
        auto bytes = std::make_unique<uint8_t[]>(size_t(blocks) * 512);
        for (int32_t i = 0; i < blocks * 512; ++i)
            bytes[size_t(i)] = uint8_t(fill + i / 512);
        return bytes;
    };
    // Blocks 0..2 from two values that adjoin, then block 1 again with a record
    // between them: the newer bytes of block 1 stay; blocks 5..6 stand apart.
    std::vector<TaaBLOBPart> first{{0, 1}}, second{{1, 2}}, again{{1, 1}}, apart{{5, 2}};
    log.Append(value(1, 0x10), 512, first, 1);
    log.Append(value(2, 0x20), 1024, second, 1);
    std::vector<uint8_t> image(slotSize, 0x31);
    log.Append(image.data(), slotSize, 0);
    log.Append(value(1, 0x40), 512, again, 1);
    log.Append(value(2, 0x50), 1024, apart, 1);
    log.FlushBuffers();
    std::vector<uint8_t> bytes = Contents(blob);
    ASSERT_EQ(bytes.size(), 7u * 512);
    const uint8_t expected[] = {0x10, 0x40, 0x21, 0, 0, 0x50, 0x51};
    for (size_t block = 0; block < 7; ++block)
        EXPECT_EQ(bytes[block * 512 + 7], expected[block]) << block;
    EXPECT_EQ(blob.writes, 3); // 0..2, 1, 5..6
    EXPECT_EQ(Contents(*data), image);
}

// Values made in the room the log hands out are taken where they stand; adjoining ones
// go out in one write straight from there, flush after flush on the same memory. A
// value too large for the block in use starts a new one: one write more, same bytes.
TEST_F(BlobLog, BLOBValuesMadeInTheLogsRoomAreTakenAndWrittenWhereTheyStand) {
    std::vector<uint8_t> model;
    const auto logValue = [&](int32_t block, int32_t blocks, uint8_t fill) {
        const int32_t size = blocks * 512;
        uint8_t* room = log.BLOBRoom(size);
        std::fill(room, room + size, fill);
        std::vector<TaaBLOBPart> runs{{block, blocks}};
        log.Append(room, size, runs, 1);
        EXPECT_EQ(log.Items[size_t(log.ItemCount - 1)].image, room);
        WriteToModel(model, size_t(block) * 512, std::vector<uint8_t>(size_t(size), fill));
    };
    const uint8_t* firstImage = nullptr;
    for (uint8_t round = 1; round <= 3; ++round) {
        for (int32_t k = 0; k < 4; ++k)
            logValue(k * 2, 2, uint8_t(round * 16 + k));
        if (round == 1)
            firstImage = log.Items[0].image;
        EXPECT_EQ(log.Items[0].image, firstImage) << "round " << int(round);
        blob.writes = 0;
        log.FlushBuffers();
        EXPECT_EQ(blob.writes, 1) << "round " << int(round);
        EXPECT_EQ(Contents(blob), model);
    }
    logValue(8, 1, 0x70);
    logValue(9, 200, 0x71); // larger than what is left of the first block
    blob.writes = 0;
    log.FlushBuffers();
    EXPECT_EQ(blob.writes, 2);
    EXPECT_EQ(Contents(blob), model);
    EXPECT_EQ(log.HeldBytes(), 0);
}

TEST_F(LogFixture, AShortBLOBImageIsWidenedToItsRuns) {
    std::vector<uint8_t> value(700, 0x42);
    auto buffer = std::make_unique<uint8_t[]>(700);
    std::copy(value.begin(), value.end(), buffer.get());
    std::vector<TaaBLOBPart> runs{{1, 2}};
    log.Append(std::move(buffer), 700, runs, 1);
    EXPECT_EQ(log.HeldBytes(), 700); // the zeros are written, not held
    log.FlushBuffers();
    std::vector<uint8_t> bytes = Contents(*blob);
    ASSERT_EQ(bytes.size(), 1536u);
    EXPECT_EQ(bytes[512 + 699], 0x42);
    EXPECT_EQ(bytes[512 + 700], 0);
}

// Short values in adjoining blocks (a memo per record) go out in one write, each
// value's last block ended with zeros, whole blocks among them too; the log holds only
// the values' bytes.
TEST_F(BlobLog, ShortValuesInAdjoiningBlocksGoOutInOneWriteEndedWithZeros) {
    std::vector<uint8_t> model;
    int32_t held = 0;
    const auto logValue = [&](int32_t block, int32_t blocks, int32_t size, uint8_t fill) {
        std::vector<uint8_t> value(size_t(size), fill);
        std::vector<TaaBLOBPart> runs{{block, blocks}};
        log.Append(value.data(), size, runs, 1);
        value.resize(size_t(blocks) * 512, 0);
        WriteToModel(model, size_t(block) * 512, value);
        held += size;
    };
    logValue(0, 1, 58, 0x11);
    logValue(1, 1, 511, 0x12);
    logValue(2, 3, 1100, 0x13); // two whole blocks and 76 bytes
    logValue(5, 1, 1, 0x14);
    logValue(6, 1, 512, 0x15);
    EXPECT_EQ(log.HeldBytes(), held);
    log.FlushBuffers();
    EXPECT_EQ(Contents(blob), model);
    EXPECT_EQ(blob.writes, 1);
}

// Short values staged one after another past the size of one copied write, a value whose
// zeros alone pass it and whole blocks among them reach the file as their model, flush
// after flush on the staging buffer the flush before left.
TEST_F(BlobLog, StagedRunsPastTheStagingBuffersSizeKeepEveryByte) {
    struct Case {
        const char* name;
        int32_t values, blocks, size; // values of `size` bytes, each in a run of `blocks`
    };
    const Case cases[] = {
        {"many short values", 400, 1, 60},
        {"short values of two blocks", 150, 2, 513},
        {"a few bytes and many blocks of zeros", 1, 300, 10},
        {"whole blocks", 3, 1, 512},
    };
    std::vector<uint8_t> model;
    int32_t block = 0;
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            for (int32_t k = 0; k < c.values; ++k) {
                std::vector<uint8_t> value(size_t(c.size));
                std::iota(value.begin(), value.end(), uint8_t(block * 7 + round));
                std::vector<TaaBLOBPart> runs{{block, c.blocks}};
                log.Append(value.data(), c.size, runs, 1);
                value.resize(size_t(c.blocks) * 512, 0);
                WriteToModel(model, size_t(block) * 512, value);
                block += c.blocks;
            }
        }
        log.FlushBuffers();
        EXPECT_EQ(Contents(blob), model) << "round " << round;
    }
}

TEST_F(LogFixture, InvalidBLOBWritesAreRefused) {
    std::vector<std::vector<TaaBLOBPart>> bad = {{{-1, 1}}, {{0, 0}}, {{4194300, 10}}};
    for (const auto& runs : bad)
        EXPECT_THROW(log.Append(std::make_unique<uint8_t[]>(512), 512, runs, 1), Exception);
    std::vector<TaaBLOBPart> one{{0, 1}};
    EXPECT_THROW(log.Append(std::make_unique<uint8_t[]>(512), 512, one, 2), Exception);
    TaaBufferLogArray noBlobs(data.get(), nullptr, 0, headerSize, 0, ticks, memory);
    EXPECT_THROW(noBlobs.Append(std::make_unique<uint8_t[]>(512), 512, one, 1), Exception);
    EXPECT_EQ(log.ItemCount, 0);
    std::vector<uint8_t> image = Image(1);
    EXPECT_THROW(log.Append(image.data(), slotSize, -1), Exception);
}

TEST(WriteBehindLog, AShortBLOBWriteKeepsEveryEntryAndItsRunsForARetry) {
    namespace fs = std::filesystem;
    zam::test::TTempFolder folder;
    const fs::path& dir = folder.Path;
    {
        TTestTicks ticks;
        TTestMemory memory(uint64_t(1) << 40);
        auto io = std::make_shared<TFaultInjectingDiskIO>();
        TDiskFile data(nullptr, dir.string(), io, "t.dat", false, false);
        TDiskFile blob(nullptr, dir.string(), io, "t.bdf", false, false);
        data.Open(true);
        blob.Open(true);
        TaaBufferLogArray log(&data, &blob, 512, headerSize, 0, ticks, memory);
        std::vector<TaaBLOBPart> first{{0, 1}, {2, 1}};
        std::vector<TaaBLOBPart> second{{5, 1}};
        log.Append(std::make_unique<uint8_t[]>(1024), 1024, first, 2);
        std::vector<uint8_t> image(slotSize, 0x31);
        log.Append(image.data(), slotSize, 0);
        auto value = std::make_unique<uint8_t[]>(512);
        std::fill(value.get(), value.get() + 512, 0x77);
        log.Append(std::move(value), 512, second, 1);

        io->AddFault({TDiskOp::Write, "t.bdf", 2, 1, 100});  // the third BLOB slice comes up short
        try {
            log.FlushBuffers();
            ADD_FAILURE();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "TaaBufferLogArray.FlushBuffers - error writing data to blob file, xx = 100, "
                                   "bc = 512");
        }
        ASSERT_EQ(log.ItemCount, 3);
        ASSERT_EQ(log.RunsOf(log.Items[0]).size(), 2u);
        EXPECT_EQ(log.RunsOf(log.Items[0])[1].blockNumber, 2);

        log.FlushBuffers();  // the retry writes the whole log again
        EXPECT_EQ(log.ItemCount, 0);
        EXPECT_EQ(blob.Size(), 6 * 512);
        std::vector<uint8_t> bytes = Contents(blob);
        EXPECT_EQ(bytes[5 * 512], 0x77);
        EXPECT_EQ(bytes[6 * 512 - 1], 0x77);
        EXPECT_EQ(Slot(data, 0), std::vector<uint8_t>(slotSize, 0x31));
    }
}

TEST(TaaBuffersArray, GrowthAndRelease) {
    TaaBuffersArray a(0);
    std::vector<uint8_t> bytes{1, 2, 3};
    a.Append(bytes.data(), 3);
    EXPECT_EQ(a.AllocItemCount, 20);  // created with size 0, so from the reset step 10, doubled
    a.Append(std::make_unique<uint8_t[]>(10), 10);
    EXPECT_EQ(a.overallSize, 13);
    EXPECT_EQ(a.Items[0][2], 3);
    a.SetSize(1);
    EXPECT_EQ(a.overallSize, 3);
    a.SetSize(0);
    EXPECT_EQ(a.overallSize, 0);
    EXPECT_EQ(a.AllocItemCount, 0);
    EXPECT_EQ(a.AllocBy, 10);
    EXPECT_EQ(a.deAllocBy, 10);
    EXPECT_THROW(a.Append(nullptr, 5), Exception);
}

// A bulk load logs thousands of slots in slot order, spread over several blocks of
// images, with now and then a newer image of an earlier slot; the blocks are used again
// after each flush. Every slot must reach the file with its newest image, and the runs
// in slot order go out in a few large writes, not one per slot.
TEST(WriteBehindLog, SlotsLoggedInBulkReachTheFileWithTheirNewestImagesInFewWrites) {
    TLoggedFile f;
    auto& [ticks, memory, model, data, log] = f;
    constexpr int32_t wide = 40; // 9000 slots: over 350 KB of images
    int32_t next = 0;
    for (int32_t round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (int32_t k = 0; k < 9000; ++k) {
            int32_t recordNo = next++;
            if (k % 1000 == 999)
                recordNo = next - 1 - 2 * k / 3; // an earlier slot gets a newer image
            std::vector<uint8_t> image(wide, uint8_t(round * 7 + k));
            std::memcpy(image.data(), &recordNo, 4);
            image[wide - 1] = uint8_t(round);
            LogSlot(log, model, recordNo, image);
        }
        data.writes = 0;
        log.FlushBuffers();
        EXPECT_EQ(log.ItemCount, 0);
        EXPECT_LT(data.writes, 40);
        ASSERT_EQ(Contents(data), model);
    }
}

// Slots logged in reverse order adjoin on disk but not in memory: they are joined by a
// copy, which a long run splits into several writes. Every slot must still reach the
// file once, where it belongs, and the run goes out in a few writes, not one per slot.
TEST(WriteBehindLog, SlotsLoggedInReverseReachTheFileInAFewJoinedWrites) {
    TLoggedFile f;
    auto& [ticks, memory, model, data, log] = f;
    constexpr int32_t wide = 40;
    constexpr int32_t slots = 9000; // 360,000 bytes of images, far more than one joined copy
    for (int32_t recordNo = slots - 1; recordNo >= 0; --recordNo) {
        std::vector<uint8_t> image(wide, uint8_t(recordNo * 13));
        std::memcpy(image.data(), &recordNo, 4);
        LogSlot(log, model, recordNo, image);
    }
    data.writes = 0;
    log.FlushBuffers();
    EXPECT_EQ(Contents(data), model);
    EXPECT_LE(data.writes, 8);
}

// Runs of slots go out in batches of writes handed over at once, not one write each,
// and every batch stays bounded: lone slots, and pairs that adjoin on disk but were
// logged the other way round (joined by a copy, which must stay as it was copied until
// its batch is written, also when a batch fills up right after it). A batch that fails
// keeps every entry: the flush raises, and the next one writes the whole log.
TEST(WriteBehindLog, SlotsGoOutInBatchesAndAFailedBatchLeavesTheLogForARetry) {
    TLoggedFile f;
    auto& [ticks, memory, model, data, log] = f;
    std::vector<int32_t> logged;
    for (int32_t k = 63; k >= 0; --k) // a batch's worth of lone slots, logged backwards
        logged.push_back(2 * k);
    for (int32_t k = 0; k < 100; ++k) { // then pairs, each logged its second slot first
        const int32_t at = 200 + 3 * ((k * 7) % 100);
        logged.insert(logged.end(), {at + 1, at});
    }
    for (size_t k = 0; k < logged.size(); ++k) {
        std::vector<uint8_t> image(slotSize, uint8_t(k));
        std::memcpy(image.data(), &logged[k], 4);
        LogSlot(log, model, logged[k], image);
    }
    const int32_t slots = int32_t(logged.size());
    data.failBatch = 1;
    EXPECT_THROW(log.FlushBuffers(), Exception);
    EXPECT_EQ(log.ItemCount, slots);
    data.failBatch = -1;
    data.batches.clear();
    log.FlushBuffers();
    EXPECT_EQ(log.ItemCount, 0);
    EXPECT_EQ(Contents(data), model);
    ASSERT_GT(data.batches.size(), 2u);
    EXPECT_LE(data.batches.size(), size_t(slots / 40));
    for (size_t runs : data.batches)
        EXPECT_LE(runs, 64u);
}

// An entry logged within the storage the log already holds moves only the count; past it
// the log grows by its growth rule. Either way the capacities must follow that rule step
// by step, as when the log is sized one entry at a time, also after a flush and after
// entries were dropped, and every entry must be found with its image.
TEST(WriteBehindLog, EntriesLoggedOneByOneGrowTheLogByItsRule) {
    struct Case {
        const char* name;
        int32_t count;   // entries logged
        int32_t dropTo;  // then the log cut to this many (-1: flushed instead)
        int32_t more;    // and this many logged after that
    };
    const Case cases[] = {
        {"one", 1, -1, 1},
        {"at a growth step", 1000, -1, 1},
        {"past a growth step", 1001, -1, 2000},
        {"a full log", 10000, -1, 10000},
        {"cut within its room", 3000, 2500, 700},
        {"cut below a release", 3000, 10, 5000},
    };
    TTestTicks ticks;
    TTestMemory memory{uint64_t(1) << 40};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> model(headerSize, 0xEE);
        TCountingFile data(model), sized(model);
        TaaBufferLogArray log{&data, nullptr, 0, headerSize, 0, ticks, memory};
        TaaBufferLogArray rule{&sized, nullptr, 0, headerSize, 0, ticks, memory};
        int32_t logged = 0;
        const auto logMore = [&](int32_t n) {
            for (int32_t k = 0; k < n; ++k, ++logged) {
                std::vector<uint8_t> image(slotSize, uint8_t(logged));
                log.Append(image.data(), slotSize, logged);
                rule.SetSize(rule.ItemCount + 1);
                ASSERT_EQ(log.ItemCount, rule.ItemCount) << logged;
                ASSERT_EQ(log.AllocItemCount, rule.AllocItemCount) << logged;
                ASSERT_EQ(log.AllocBy, rule.AllocBy) << logged;
                ASSERT_EQ(log.deAllocBy, rule.deAllocBy) << logged;
                ASSERT_EQ(log.Items.size(), rule.Items.size()) << logged;
            }
        };
        logMore(c.count);
        if (c.dropTo < 0) {
            log.FlushBuffers();
            rule.SetSize(0);
        } else {
            log.SetSize(c.dropTo);
            rule.SetSize(c.dropTo);
        }
        const int32_t first = c.dropTo < 0 ? logged : 0;
        logMore(c.more);
        for (int32_t r = first; r < logged; ++r) {
            if (c.dropTo >= 0 && r >= c.dropTo && r < c.count)
                continue; // dropped
            std::span<const uint8_t> image = log.FindRecordImage(r);
            ASSERT_EQ(image.size(), size_t(slotSize)) << r;
            EXPECT_EQ(image[0], uint8_t(r)) << r;
        }
    }
}
