/*
 * Tests how index definitions and record orders become the bytes of an index file, are read back,
 * and are saved with few writes. The tests build on a fixed set of three indexes, encoded for a
 * chosen version, record count and state, and decode the bytes with matching or differing
 * expectations. Decoding answers two questions apart: whether the definitions are usable and
 * whether the record arrays are. The save tests use a memory file that counts written bytes, to
 * bound the writes and to show that a refused save writes nothing.
 */
#include "engine/table/files/TableFilesIO.h"
#include "engine/table/files/TableFilesIndex.h"
#include "tests/support/TableFilesTestUtil.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zam;
using namespace zam::testutil;

namespace {

// A nonzero caseIns also sets ignoreCase, so the two stay in step. Key fields count from 0, and -1
// stands for the record id.
IndexHeaderType Definition(const std::string& name, std::vector<int32_t> fields, uint8_t orders = 0xFF,
                           uint8_t caseIns = 0, uint8_t options = 0) {
    IndexHeaderType d;
    d.indexName.assign(name);
    // The count is taken before fields is moved away, because a moved-from vector can't be relied
    // on for its size. Both flag arrays are sized from it as well.
    d.indexCount = int32_t(fields.size());
    d.indexFields = std::move(fields);
    d.indexOrders.assign(size_t(IndexHeaderType::FlagBytes(d.indexCount)), orders);
    d.indexCaseIns.assign(size_t(IndexHeaderType::FlagBytes(d.indexCount)), caseIns);
    d.ignoreCase = caseIns != 0;
    d.descending = false;
    d.indexOptions = options;
    return d;
}

// Three indexes over a 3-record table of 4 fields; the "$" one is never saved.
struct TIndexes {
    IndexHeaderType byId = Definition("@id", {-1}, 0xFF, 0, 2);
    // Sits between the two saved indexes, so skipping it must drop its definition and its order
    // together; otherwise ByNameQty would be paired with {1, 0, 2}.
    IndexHeaderType temp = Definition("$tmp", {0});
    IndexHeaderType byName = Definition("ByNameQty", {0, 3}, 0x01, 0x01, 8);
    std::vector<int32_t> idOrder{0, 1, 2};
    std::vector<int32_t> tempOrder{1, 0, 2};
    std::vector<int32_t> nameOrder{2, 0, 1};

    // The entries hold pointers into this object, so it must stay alive and in place while they
    // are used.
    std::vector<TIndexToSave> ToSave() const {
        return {{&byId, idOrder}, {&temp, tempOrder}, {&byName, nameOrder}};
    }
};

// The version argument picks the layout, while the header's own 3.5 is merely stored. Keeping the
// two different shows which one drives the encoding.
std::vector<uint8_t> Encoded(const TIndexes& x, double version, int32_t records, int32_t state) {
    IndexFileHeaderType header;
    header.version = 3.5;  // kept as given
    return EncodeIndexFile(header, x.ToSave(), version, records, state);
}

} // namespace

TEST(TableFileIndex, FileBytesAreExact) {
    TIndexes x;
    std::vector<uint8_t> image = Encoded(x, 4.5, 3, 77);
    // After the 16-byte file header come 256 bytes of name (length byte and 255 characters), a
    // 4-byte key count, 4 bytes per key field, and one byte each for order flags, case flags,
    // ignoreCase, descending and options. The definition ends at 285.
    const size_t def1 = 16 + 256 + 4 + 4 + 1 + 1 + 1 + 1 + 1;  // "@id": one key field
    // 273 bytes, so the arrays begin at 285 + 273 = 558 and the file is 558 + 24 = 582 bytes long.
    const size_t def2 = 256 + 4 + 8 + 1 + 1 + 1 + 1 + 1;       // "ByNameQty": two key fields
    TBytes b(def1 + def2 + 2 * 3 * 4);
    // State at 0, number of indexes at 4, version at 8. The number is 2 and not 3 because the "$"
    // index is left out.
    b.i32(0, 77).i32(4, 2).f64(8, 3.5);
    size_t at = 16;
    b.sstr(at, "@id").i32(at + 256, 1).i32(at + 260, -1).u8(at + 264, 0xFF).u8(at + 265, 0).u8(at + 266, 0);
    b.u8(at + 267, 0).u8(at + 268, 2);
    at = def1;
    b.sstr(at, "ByNameQty").i32(at + 256, 2).i32(at + 260, 0).i32(at + 264, 3).u8(at + 268, 0x01);
    b.u8(at + 269, 0x01).u8(at + 270, 1).u8(at + 271, 0).u8(at + 272, 8);
    at = def1 + def2;
    // The arrays follow the last definition, in the order of the definitions: 0, 1, 2 for "@id",
    // then 2, 0, 1 for "ByNameQty".
    for (int32_t v : {0, 1, 2, 2, 0, 1}) {
        b.i32(at, v);
        at += 4;
    }
    EXPECT_EQ(image, b.vec());
}

TEST(TableFileIndex, RoundTripKeepsDefinitionsAndArrays) {
    TIndexes x;
    // After the bytes come the version, the table's field count, its record count and the state
    // the table expects.
    TIndexFileContents c = DecodeIndexFile(Encoded(x, 4.5, 3, 77), 4.5, 4, 3, 77);
    ASSERT_TRUE(c.definitionsUsable);
    ASSERT_TRUE(c.arraysUsable);
    ASSERT_EQ(c.definitions.size(), 2u);
    EXPECT_EQ(c.header.version, 3.5);
    EXPECT_EQ(c.definitions[1].indexName.str(), "ByNameQty");
    EXPECT_EQ(c.definitions[1].indexFields, (std::vector<int32_t>{0, 3}));
    EXPECT_EQ(c.definitions[1].indexOrders, std::vector<uint8_t>{0x01});
    EXPECT_TRUE(c.definitions[1].ignoreCase);
    EXPECT_EQ(c.definitions[1].indexOptions, 8);
    EXPECT_EQ(c.definitions[0].indexOptions, 2);
    EXPECT_EQ(c.arrays, (std::vector<std::vector<int32_t>>{{0, 1, 2}, {2, 0, 1}}));
    EXPECT_EQ(c.automaticNameCount, 1);
}

TEST(TableFileIndex, OlderVersionsUseShortNamesAndNoOptions) {
    TIndexes x;
    // Up to 4.499 names take 21 bytes; at 2.199 and below the options byte is not read.
    EXPECT_EQ(Encoded(x, 4.499, 0, 1).size(), 16u + 2 * (21 + 4 + 2 + 3) + 4 * 3);
    // Version 3.0 has the short names but still an options byte, so the 8 survives the round trip.
    std::vector<uint8_t> old = Encoded(x, 3.0, 0, 1);
    TIndexFileContents c = DecodeIndexFile(old, 3.0, 4, 0, 1);
    ASSERT_TRUE(c.definitionsUsable);
    EXPECT_EQ(c.definitions[1].indexOptions, 8);

    // 49 bytes: the name at 16, the key count at 37, the field at 41, then order flags, case
    // flags, ignoreCase and descending at 45 to 48. The absent options must read as 0.
    TBytes b(16 + 21 + 4 + 4 + 4);  // one definition without the options byte
    b.i32(0, 1).i32(4, 1).f64(8, 2.0).sstr(16, "@id").i32(37, 1).i32(41, -1).u8(45, 0xFF).u8(46, 0);
    b.u8(47, 0).u8(48, 0);
    c = DecodeIndexFile(b.vec(), 2.0, 1, 0, 1);
    ASSERT_TRUE(c.definitionsUsable);
    EXPECT_EQ(c.definitions[0].indexOptions, 0);
    EXPECT_EQ(c.definitions[0].indexFields, std::vector<int32_t>{-1});
}

TEST(TableFileIndex, StaleOrShortArraysMeanRebuildButKeepDefinitions) {
    TIndexes x;
    std::vector<uint8_t> image = Encoded(x, 4.5, 3, 76);
    TIndexFileContents stale = DecodeIndexFile(image, 4.5, 4, 3, 77);  // state one less than the table's
    EXPECT_TRUE(stale.definitionsUsable);
    EXPECT_EQ(stale.definitions.size(), 2u);
    EXPECT_FALSE(stale.arraysUsable);

    // 10 of the last array's 12 bytes remain. The complete first array is dropped too, since the
    // arrays are usable together or not at all.
    image.resize(image.size() - 2);  // the file ends inside the last array
    TIndexFileContents cut = DecodeIndexFile(image, 4.5, 4, 3, 76);
    EXPECT_TRUE(cut.definitionsUsable);
    EXPECT_FALSE(cut.arraysUsable);
    EXPECT_TRUE(cut.arrays.empty());
}

TEST(TableFileIndex, ArraysThatAreNoPermutationMeanRebuild) {
    struct Case {
        const char* what;
        std::vector<int32_t> order;
    } cases[] = {{"repeated record", {0, 0, 2}}, {"record past the end", {0, 1, 3}}, {"negative record", {-1, 1, 2}}};
    // The encoder accepts these orders because their length fits, so the decoder has to check the
    // contents: with three records, 0, 1 and 2 must each appear exactly once.
    for (const Case& c : cases) {
        TIndexes x;
        x.nameOrder = c.order;
        TIndexFileContents r = DecodeIndexFile(Encoded(x, 4.5, 3, 5), 4.5, 4, 3, 5);
        EXPECT_TRUE(r.definitionsUsable) << c.what;
        EXPECT_FALSE(r.arraysUsable) << c.what;
    }
}

TEST(TableFileIndex, BadDefinitionsDropEveryDefinition) {
    struct Case {
        const char* what;
        IndexHeaderType bad;
    } cases[] = {
        {"key count 0", Definition("@Name", {})},
        {"empty name", Definition("", {0})},
        {"field past the table", Definition("@Name", {4})},
        {"field below the record id", Definition("@Name", {-2})},
    };
    // The valid "@id" definition comes first, yet a bad second one discards it as well. With a
    // record count of 0 no arrays are stored, so the definitions alone decide.
    for (const Case& c : cases) {
        TIndexes x;
        x.byName = c.bad;
        TIndexFileContents r = DecodeIndexFile(Encoded(x, 4.5, 0, 5), 4.5, 4, 0, 5);
        EXPECT_FALSE(r.definitionsUsable) << c.what;
        EXPECT_TRUE(r.definitions.empty()) << c.what;
        EXPECT_FALSE(r.arraysUsable) << c.what;
    }
    // Both definitions read carry "@" names: the per-field automatic indexes come back.
    TIndexes x;
    // Refused for its key count of 0, but its name is still counted, which together with "@id"
    // gives 2.
    x.byName = Definition("@Name", {});
    EXPECT_EQ(DecodeIndexFile(Encoded(x, 4.5, 0, 5), 4.5, 4, 0, 5).automaticNameCount, 2);
    // Too many key fields: more than 10 x (fieldCount + 1)^2.
    x.byName = Definition("Wide", std::vector<int32_t>(41, 0));
    // One table field gives a limit of 10 x 2 x 2 = 40 key fields, so 41 are refused here and 40
    // are accepted below.
    EXPECT_FALSE(DecodeIndexFile(Encoded(x, 4.5, 0, 5), 4.5, 1, 0, 5).definitionsUsable);
    x.byName = Definition("Wide", std::vector<int32_t>(40, 0));
    EXPECT_TRUE(DecodeIndexFile(Encoded(x, 4.5, 0, 5), 4.5, 1, 0, 5).definitionsUsable);
}

TEST(TableFileIndex, NoUsableHeader) {
    EXPECT_FALSE(DecodeIndexFile({}, 4.5, 2, 0, 0).definitionsUsable);
    // One byte short of the 16-byte header.
    EXPECT_FALSE(DecodeIndexFile(std::vector<uint8_t>(15, 0), 4.5, 2, 0, 0).definitionsUsable);
    TBytes zero(16);
    zero.i32(4, 0);
    EXPECT_FALSE(DecodeIndexFile(zero.vec(), 4.5, 2, 0, 0).definitionsUsable);
    // 24 bytes follow the header, fewer than one 256-byte name, so decoding must end with the data
    // instead of working through the count.
    TBytes huge(40);
    huge.i32(4, 0x7FFFFFFF).sstr(16, "@x");  // a count far beyond the file ends at its end
    EXPECT_FALSE(DecodeIndexFile(huge.vec(), 4.5, 2, 0, 0).definitionsUsable);
    // The first four bytes would hold a state, but without a whole header the answer is -1.
    EXPECT_EQ(StoredIndexFileState(std::vector<uint8_t>(15, 1)), -1);
}

TEST(TableFileIndex, EncodingRefusesArraysOfTheWrongLength) {
    TIndexes x;
    // Leaves two entries for three records.
    x.nameOrder.pop_back();
    EXPECT_THROW(Encoded(x, 4.5, 3, 1), Exception);
}

TEST(TableFileIndex, FileIsWrittenFromTheStartAndCut) {
    TIndexes x;
    std::vector<uint8_t> image = Encoded(x, 4.5, 3, 9);
    // The stored file is 100 bytes longer than the image, so without the cut 0xCC bytes would
    // remain behind the last array.
    auto file = MemoryFile(std::vector<uint8_t>(image.size() + 100, 0xCC));
    SaveIndexFile(*file, image);
    EXPECT_EQ(Contents(*file), image);
    EXPECT_EQ(ReadIndexFileState(*file), 9);
    TIndexFileContents c = LoadIndexFile(*file, 4.5, 4, 3, 9);
    EXPECT_TRUE(c.arraysUsable);

    // A file opened read-only must refuse the save with its size still 0, and an empty file
    // reports state -1.
    auto readOnly = MemoryFile({}, "t.idx", true);
    EXPECT_THROW(SaveIndexFile(*readOnly, image), Exception);
    EXPECT_EQ(readOnly->Size(), 0);
    EXPECT_EQ(ReadIndexFileState(*readOnly), -1);
}

namespace {

// A memory file that counts the bytes written to it.
class TCountingFile : public TMemoryFile {
public:
    TCountingFile() : TMemoryFile(nullptr, "t.idx", false, false) { Open(true); }
    // Adds the requested count before passing the call on, so bytes written twice count twice.
    int32_t Write(const void* Buffer, int32_t Count) override {
        written += Count;
        return TMemoryFile::Write(Buffer, Count);
    }
    int64_t written = 0;
};

} // namespace

// An image handed to the save in spans of `step` bytes (0: at once), as the encoder
// hands out the arrays run by run.
void SaveInSpans(TAbstractFile& file, const std::vector<uint8_t>& image, size_t step) {
    // A step of 0 would keep the loop below from advancing, so it selects the overload that takes
    // the whole image.
    if (step == 0)
        return SaveIndexFile(file, image);
    SaveIndexFile(file, [&](const TIndexFileSink& put) {
        for (size_t at = 0; at < image.size(); at += step)
            put(std::span<const uint8_t>(image).subspan(at, std::min(step, image.size() - at)));
    });
}

// A save writes over the stored file only the pages that differ from it (a flush whose
// writes moved no index entry changes the header's page alone), and the file then
// holds the new image, longer or shorter than the stored one, however the bytes come.
TEST(TableFileIndex, ASaveWritesOnlyThePagesThatDiffer) {
    // Ends in a partial page of 1000 bytes, so the cases also reach a last page that is not full.
    std::vector<uint8_t> stored(3 * 1024 * 1024 + 1000);
    // k * 7 repeats every 256 bytes and would make all pages alike. Adding the page number makes
    // neighbouring pages differ, so comparing against the wrong page shows up.
    for (size_t k = 0; k < stored.size(); ++k)
        stored[k] = uint8_t(k * 7 + k / 4096);
    struct TCase {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        int64_t mostWritten;
    };
    // Appending 10000 bytes also fills the partial last page. If its 1000 old bytes are written
    // again, that makes 11000, within the limit of 14096. Cutting short changes none of the bytes
    // kept, so it needs no write.
    const std::vector<TCase> cases = {
        {"nothing", [](std::vector<uint8_t>&) {}, 0},
        {"the state", [](std::vector<uint8_t>& b) { b[0] ^= 1; }, 4096},
        {"an entry in the second block and the last byte", [](std::vector<uint8_t>& b) {
             // Lies in the second page of the second block, while the last byte lies in the
             // partial final page: two pages, hence the limit of 8192 bytes.
             b[1024 * 1024 + 5000] ^= 0x40;
             b.back() ^= 1;
         }, 2 * 4096},
        {"entries appended", [](std::vector<uint8_t>& b) { b.resize(b.size() + 10000, 9); }, 10000 + 4096},
        {"cut short", [](std::vector<uint8_t>& b) { b.resize(b.size() - 5000); }, 0},
        {"everything", [](std::vector<uint8_t>& b) { for (uint8_t& v : b) v ^= 0xFF; }, int64_t(stored.size())},
    };
    // Spans of an odd length end inside pages and cross the blocks the save compares by.
    for (const size_t step : {size_t(0), size_t(7), size_t(4093), size_t(70001)})
        for (const TCase& c : cases) {
            TCountingFile file;
            file.WriteBuffer(stored.data(), int32_t(stored.size()));
            // Storing the old content must not count against the save's limit.
            file.written = 0;
            std::vector<uint8_t> image = stored;
            c.change(image);
            SaveInSpans(file, image, step);
            EXPECT_LE(file.written, c.mostWritten) << c.what << ", spans of " << step;
            EXPECT_EQ(Contents(file), image) << c.what << ", spans of " << step;
        }
}

// An array of the wrong length is refused before the first byte is handed out, so a
// save that streams the file leaves the stored one as it was.
TEST(TableFileIndex, ARefusedSaveLeavesTheStoredFile) {
    TIndexes good;
    const std::vector<uint8_t> stored = Encoded(good, 4.5, 3, 5);
    TIndexes bad;
    // The faulty array is the last one. If lengths were checked while streaming, the header, the
    // definitions and the first array would already have been handed out.
    bad.nameOrder.pop_back();
    TCountingFile file;
    file.WriteBuffer(stored.data(), int32_t(stored.size()));
    file.written = 0;
    int64_t handedOut = 0;
    IndexFileHeaderType header;
    const std::vector<TIndexToSave> toSave = bad.ToSave();
    EXPECT_THROW(SaveIndexFile(file,
                               [&](const TIndexFileSink& put) {
                                   // State 6 differs from the stored 5, so even a save that got no
                                   // further than the header would change the file.
                                   EncodeIndexFileTo(header, toSave, 4.5, 3, 6, [&](std::span<const uint8_t> bytes) {
                                       handedOut += int64_t(bytes.size());
                                       put(bytes);
                                   });
                               }),
                 Exception);
    EXPECT_EQ(handedOut, 0);
    EXPECT_EQ(file.written, 0);
    EXPECT_EQ(Contents(file), stored);
}

// The definitions alone, the arrays left where they lie: each slice read from the
// offset gives what the whole-file read gives.
TEST(TableFileIndex, DefinitionsAloneLeaveTheArraysAtTheirOffset) {
    TIndexes x;
    const std::vector<uint8_t> image = Encoded(x, 4.5, 3, 77);
    const TIndexFileContents whole = DecodeIndexFile(image, 4.5, 4, 3, 77);
    bool complete = false;
    // Takes the bytes at hand and, apart from them, the size of the whole file. The last argument
    // reports whether the bytes reached the end of the definitions.
    TIndexFileContents c = DecodeIndexFileDefinitions(image, int64_t(image.size()), 4.5, 4, 3, 77, complete);
    ASSERT_TRUE(complete);
    ASSERT_TRUE(c.definitionsUsable);
    ASSERT_TRUE(c.arraysUsable);
    EXPECT_TRUE(c.arrays.empty());
    ASSERT_EQ(c.definitions.size(), whole.definitions.size());
    for (size_t i = 0; i < c.definitions.size(); ++i) {
        EXPECT_EQ(c.definitions[i].indexName.str(), whole.definitions[i].indexName.str());
        EXPECT_EQ(c.definitions[i].indexFields, whole.definitions[i].indexFields);
        // arraysOffset is 558 here, so the two arrays are read at 558 and 570, 12 bytes each.
        const auto at = image.begin() + c.arraysOffset + std::ptrdiff_t(i * 3 * 4);
        EXPECT_EQ(DecodeIndexArray(std::span<const uint8_t>(&*at, 12), 3), whole.arrays[i]) << i;
    }
    EXPECT_EQ(c.automaticNameCount, 1);

    // 100 bytes end inside the first name. With exactly 558 bytes the arrays still count as
    // usable, judged by file size and state, although none of their bytes were passed in.
    struct Case {
        const char* what;
        size_t firstBytes;
        int64_t fileSize;
        int32_t state;
        bool complete, arraysUsable;
    } cases[] = {
        {"bytes end inside the definitions", 100, int64_t(image.size()), 77, false, false},
        {"the file ends inside the arrays", image.size() - 1, int64_t(image.size()) - 1, 77, true, false},
        {"another state", image.size(), int64_t(image.size()), 78, true, false},
        {"the definitions exactly", size_t(c.arraysOffset), int64_t(image.size()), 77, true, true},
    };
    for (const Case& k : cases) {
        bool done = false;
        TIndexFileContents d = DecodeIndexFileDefinitions(std::span<const uint8_t>(image.data(), k.firstBytes),
                                                          k.fileSize, 4.5, 4, 3, k.state, done);
        EXPECT_EQ(done, k.complete) << k.what;
        EXPECT_EQ(d.arraysUsable, k.arraysUsable) << k.what;
        if (done) {
            EXPECT_TRUE(d.definitionsUsable) << k.what;
        }
    }
    // Three entries need 12 bytes; 8 give an empty array and not a partial one.
    EXPECT_TRUE(DecodeIndexArray(std::span<const uint8_t>(image.data(), 8), 3).empty()) << "too short";
}
