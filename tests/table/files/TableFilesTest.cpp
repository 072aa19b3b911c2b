/*
 * Tests the table's record file: a table header, one header per field, and fixed-size slots that
 * hold field data, a record id, a null bitmap and a check text. A small four-field table and byte
 * images built by hand serve as references, so encoding is checked against known offsets and not
 * just against decoding. Loading is tested from recognising the version through rejecting damaged
 * headers to cutting surplus bytes. Further tests save over stored headers and move old-layout
 * tables to the current layout, where the headers grow and the null bitmap may shrink.
 */
#include "engine/table/files/TableFiles.h"
#include "engine/table/files/TableFilesIO.h"
#include "tests/support/TableFilesTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zam;
using namespace zam::testutil;

namespace {

// The size is the number of bytes stored in the record, not the declared length, so a string of 10
// characters is passed as 11.
FieldHeaderType Field(const std::string& name, TFieldType type, int32_t size, bool required = false) {
    FieldHeaderType f;
    f.name.assign(name);
    f.fieldType = type;
    f.size = size;
    f.required = required;
    return f;
}

// A table with a string, an integer, a nullable float and a memo field.
TTableFileHeaders SmallTable() {
    TTableFileHeaders h;
    h.tableHeader.sequenceValue = 7;
    h.tableHeader.sequenceName.assign("id123");
    h.tableHeader.recordCount = 2;
    h.tableHeader.ShowAutoInc = autoIncHidden;
    h.tableHeader.blobCompressed = clFastest;
    h.tableHeader.cipherUsed = false;
    // Four different bytes make a wrong byte order visible. The low byte, 0x04, is also stored on
    // its own at offset 279.
    h.tableHeader.state = 0x01020304;
    h.fieldHeaders = {Field("Title", ftString, FieldStorageSize(ftString, 10), true),
                      Field("Count", ftInteger, FieldStorageSize(ftInteger, 0)),
                      Field("Price", ftFloat, FieldStorageSize(ftFloat, 0)),
                      Field("Note", ftMemo, FieldStorageSize(ftMemo, 0))};
    // Has to come after the field headers are set, because the slot offsets and the header size
    // are computed from them.
    h.UpdateLayout();
    return h;
}

// The stored bytes of SmallTable, spelled out from the file format.
std::vector<uint8_t> SmallTableHeaderBytes() {
    // 1352 bytes: the table header takes 284 and each of the four field headers 267.
    TBytes b(284 + 4 * 267);
    // The sequence value is at 0, the name at 4 with its length byte, the field count at 260, the
    // record count at 264 and the version at 268.
    b.i32(0, 7).sstr(4, "id123").i32(260, 4).i32(264, 2).f64(268, 4.5);
    b.u8(276, 0xFC).u8(277, 1).u8(278, 0).u8(279, 0x04).i32(280, 0x01020304);
    struct {
        const char* name;
        uint8_t type;
        int32_t size;
        uint8_t required;
    } fields[] = {{"Title", 1, 11, 1}, {"Count", 3, 4, 0}, {"Price", 6, 8, 0}, {"Note", 16, 0, 0}};
    size_t at = 284;
    for (const auto& f : fields) {
        // Offsets inside a field header: name at 0, type at 256, size at 259, required flag at
        // 263. The bytes not set here stay zero.
        b.sstr(at, f.name).u8(at + 256, f.type).i32(at + 259, f.size).u8(at + 263, f.required);
        at += 267;
    }
    return b.vec();
}

} // namespace

TEST(TableFileLayout, SmallTableHeaderBytesAreExact) {
    TTableFileHeaders h = SmallTable();
    EXPECT_EQ(h.Encode(), SmallTableHeaderBytes());
}

TEST(TableFileLayout, SmallTableSlotLayoutAndBytesAreExact) {
    TTableFileHeaders h = SmallTable();
    const TRecordLayout& l = h.layout;
    // 11 for the string, 4 for the integer, 8 for the float and 0 for the memo. The memo's offset
    // is therefore 23, the end of the field data.
    EXPECT_EQ(l.recordSize, 23);
    EXPECT_EQ(l.fieldOffsets, (std::vector<int32_t>{0, 11, 15, 23}));
    EXPECT_EQ(l.fieldFlagsSize, 1);
    // The 4-byte record id follows the 23 data bytes, which puts the bitmap at 27; its single byte
    // puts the check text at 28.
    EXPECT_EQ(l.recNullOffset, 27);
    EXPECT_EQ(l.recCrcOffset, 28);
    EXPECT_EQ(l.infoBufferSize, 32);
    // 23 data bytes and 32 info bytes make up a stored slot. The 8 further bytes in bufferSize are
    // not part of the slot in the file.
    EXPECT_EQ(l.recInfoBufferSize, 55);
    EXPECT_EQ(l.bufferSize, 63);
    EXPECT_EQ(l.calculatedOffset, 63);
    EXPECT_EQ(l.tableHeaderSize, 284 + 4 * 267);
    EXPECT_EQ(l.blobFieldCount, 1);

    std::vector<uint8_t> image(size_t(l.recInfoBufferSize), 0);
    // The slot is a view: its setters and FieldData write straight into image, which is compared
    // as a whole below.
    TRecordSlot slot(l, image);
    // Five bytes, so the terminating zero is copied too.
    std::memcpy(slot.FieldData(0).data(), "Rock", 5);
    int32_t count = 42;
    std::memcpy(slot.FieldData(1).data(), &count, 4);
    // Null flags take one bit per field from the lowest bit up, so field 2 gives 0x04. The flag
    // leaves the field's data bytes as they were.
    slot.SetNull(2, true);
    slot.SetRecordId(9);
    slot.SetCheckText("AbCdEfGh");

    TBytes expected(55);
    expected.raw(0, std::vector<uint8_t>{'R', 'o', 'c', 'k', 0}).i32(11, 42).i32(23, 9);
    expected.u8(27, 0x04);  // field 2 (Price) is NULL
    expected.sstr(28, "AbCdEfGh");
    EXPECT_EQ(image, expected.vec());
    EXPECT_TRUE(slot.IsNull(2));
    EXPECT_FALSE(slot.IsNull(0));
    EXPECT_FALSE(slot.IsNull(3));
    EXPECT_EQ(slot.CheckText(), "AbCdEfGh");
    EXPECT_EQ(slot.RecordId(), 9);
    // The four fields are numbered 0 to 3, so 4 is the first index past the end.
    EXPECT_THROW(slot.FieldData(4), Exception);
}

TEST(TableFileLayout, WrittenFileReadsBackWithSlotsAtTheirOffsets) {
    TTableFileHeaders h = SmallTable();
    auto file = MemoryFile();
    SaveTableHeaders(*file, h);
    for (int32_t k = 0; k < 2; ++k) {
        std::vector<uint8_t> image(55, uint8_t(0xA0 + k));
        // Slot k starts at 1352 + 55 * k, so the two slots lie at 1352 and 1407.
        file->SetPosition(int32_t(h.layout.SlotOffset(k)));
        file->WriteBuffer(image.data(), 55);
    }
    TTableFileHeaders read = LoadTableHeaders(*file, "t", false);
    EXPECT_EQ(read.tableHeader.version, 4.5);
    EXPECT_EQ(read.tableHeader.sequenceName.str(), "id123");
    EXPECT_EQ(read.tableHeader.state, 0x01020304);
    EXPECT_EQ(read.tableHeader.blobCompressed, clFastest);
    ASSERT_EQ(read.fieldHeaders.size(), 4u);
    EXPECT_EQ(read.fieldHeaders[0].name.str(), "Title");
    EXPECT_TRUE(read.fieldHeaders[0].required);
    EXPECT_EQ(read.fieldHeaders[3].fieldType, ftMemo);
    EXPECT_EQ(read.layout.fieldOffsets, h.layout.fieldOffsets);
    EXPECT_EQ(read.layout.recInfoBufferSize, 55);
    // The two slots written match the record count of 2, so loading had nothing to cut off.
    EXPECT_EQ(file->Size(), 1352 + 2 * 55);
    std::vector<uint8_t> bytes = Contents(*file);
    EXPECT_EQ(bytes[1352], 0xA0);
    EXPECT_EQ(bytes[1352 + 55], 0xA1);
}

TEST(TableFileLayout, RewritingTheHeaderKeepsReservedBytesAndTracksState) {
    TTableFileHeaders h = SmallTable();
    std::vector<uint8_t> stored = SmallTableHeaderBytes();
    // Offset 257 lies between the type and the size, offset 265 behind the required flag. A save
    // has to build on the stored bytes, since encoding from memory alone would lose both values.
    stored[284 + 257] = 0x5A;  // reserved bytes of a field header, as another writer left them
    stored[284 + 265] = 0x6B;
    auto file = MemoryFile(stored);
    // Only the low byte, 0x81, fits into the single byte at 279, while all four bytes go to 280.
    h.tableHeader.state = 0x7FFFFF81;
    SaveTableHeaders(*file, h);
    std::vector<uint8_t> bytes = Contents(*file);
    EXPECT_EQ(bytes[284 + 257], 0x5A);
    EXPECT_EQ(bytes[284 + 265], 0x6B);
    EXPECT_EQ(bytes[279], 0x81);  // always the low byte of state
    EXPECT_EQ(I32At(bytes, 280), 0x7FFFFF81);
}

// The password check sits behind its mark in the tail of the sequence name's bytes
// (240..259), only while the name leaves that tail free; a tail without the mark, as an
// older writer may have left it, reads as no check; the old layout has no room.
TEST(TableFileLayout, PasswordCheckTakesTheSequenceNamesFreeTail) {
    TPasswordCheck check;
    for (size_t i = 0; i < check.size(); ++i)
        check[i] = uint8_t(0x10 + i);
    const std::vector<uint8_t> mark = {0xA5, 0x5A, 0xC3, 0x3C};
    const struct {
        const char* name;
        size_t nameLength;
        double version;
        bool kept;
    } cases[] = {
        {"short name", 5, 4.5, true},
        {"name up to the check", 235, 4.5, true},
        {"name reaching into the check", 236, 4.5, false},
        {"longest name", 253, 4.5, false},
        {"old layout", 5, 2.5, false},
    };
    // The name's characters start at byte 5. With 235 of them the last is at byte 239, just before
    // the mark at 240; one more would take the mark's first byte.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTableFileHeaders h = SmallTable();
        h.tableHeader.version = c.version;
        h.tableHeader.sequenceName.assign(std::string(c.nameLength, 'n'));
        h.tableHeader.passwordCheck = check;
        // The version was changed after SmallTable computed its layout, and header sizes depend on
        // it, so the layout must be computed again before encoding.
        h.UpdateLayout();
        const std::vector<uint8_t> image = h.Encode();
        TTableFileLayout layout(c.version);
        const TableHeaderType read = layout.DecodeHeader(image);
        EXPECT_EQ(read.sequenceName.str(), std::string(c.nameLength, 'n')) << "the name is whole";
        // When the check has no room it is left out without an error and reads back as all zeros;
        // the name takes precedence.
        EXPECT_EQ(read.passwordCheck, c.kept ? check : TPasswordCheck{});
        // The fixed offsets below belong to the 284-byte header and don't apply to the old layout.
        if (c.version > 4.49) {
            EXPECT_EQ(std::vector<uint8_t>(image.begin() + 5, image.begin() + 5 + long(c.nameLength)),
                      std::vector<uint8_t>(c.nameLength, 'n'));
            if (c.kept) {
                EXPECT_EQ(std::vector<uint8_t>(image.begin() + 240, image.begin() + 244), mark);
                EXPECT_EQ(std::vector<uint8_t>(image.begin() + 244, image.begin() + 260),
                          std::vector<uint8_t>(check.begin(), check.end()));
            }
        }
    }

    TTableFileHeaders h = SmallTable();
    std::vector<uint8_t> image = h.Encode();
    for (int at = 240; at < 260; ++at)
        image[size_t(at)] = uint8_t('a' + at % 26); // a longer name's leftovers
    EXPECT_EQ(TTableFileLayout(4.5).DecodeHeader(image).passwordCheck, TPasswordCheck{});
    h.tableHeader.passwordCheck = {};
    // Encoding over existing bytes keeps the reserved bytes of field headers, but this tail has to
    // be cleared, or the letters would stay behind the name.
    const std::vector<uint8_t> rewritten = h.Encode(image);
    EXPECT_EQ(std::vector<uint8_t>(rewritten.begin() + 240, rewritten.begin() + 260), std::vector<uint8_t>(20, 0))
        << "a header without a check leaves the tail zero, as it always did";
}

TEST(TableFileLayout, EmptySequenceNameReadsAsId) {
    TTableFileHeaders h = SmallTable();
    h.tableHeader.sequenceName.assign("");
    // With no records the headers alone are the complete file.
    h.tableHeader.recordCount = 0;
    auto file = MemoryFile(h.Encode());
    EXPECT_EQ(LoadTableHeaders(*file, "t", false).tableHeader.sequenceName.str(), "id");
}

TEST(TableFileLayout, NullBitmapAndInfoSizesAtTheBoundaries) {
    struct Case {
        int32_t fields;
        double version;
        int32_t flags;
        int32_t info;
    } cases[] = {{0, 4.5, 0, 32}, {112, 4.5, 14, 32}, {113, 4.5, 15, 32}, {121, 4.5, 16, 33},
                 {3, 1.2, 8, 32},  {3, 1.24, 1, 32}};
    // The bitmap takes one bit per field, rounded up: 112 fields need 14 bytes, 113 need 15 and
    // 121 need 16. Up to 15 bytes fit into the 32 info bytes, and the sixteenth makes it 33. At
    // version 1.2 three fields already take 8 bytes, at 1.24 just one.
    for (const Case& c : cases) {
        std::vector<FieldHeaderType> fields(size_t(c.fields), Field("f", ftSmallint, 2));
        TRecordLayout l = TRecordLayout::Compute(fields, c.version);
        EXPECT_EQ(l.fieldFlagsSize, c.flags) << c.fields << " fields, version " << c.version;
        EXPECT_EQ(l.infoBufferSize, c.info) << c.fields << " fields, version " << c.version;
        // Each ftSmallint field adds 2 data bytes in front of the info bytes.
        EXPECT_EQ(l.recInfoBufferSize, 2 * c.fields + c.info);
    }
    // Without fields the header size is that of the table header alone: 284 bytes in the current
    // layout, 56 in the old one.
    EXPECT_EQ(TRecordLayout::Compute({}, 4.5).tableHeaderSize, 284);
    EXPECT_EQ(TRecordLayout::Compute({}, 2.1).tableHeaderSize, 56);
}

TEST(TableFileLayout, StorageSizesOfNewFields) {
    // A string takes one byte more than its length, for the terminating zero, so even length 0
    // needs a byte.
    EXPECT_EQ(FieldStorageSize(ftString, 0), 1);
    EXPECT_EQ(FieldStorageSize(ftString, 20), 21);
    EXPECT_EQ(FieldStorageSize(ftWideString, 10), 12);
    EXPECT_EQ(FieldStorageSize(ftBytes, 16), 16);
    EXPECT_EQ(FieldStorageSize(ftAutoInc, 0), 4);
    EXPECT_EQ(FieldStorageSize(ftDateTime, 0), 8);
    EXPECT_EQ(FieldStorageSize(ftBoolean, 0), 2);
    // A graphic field, like a memo, takes no data bytes in the record.
    EXPECT_EQ(FieldStorageSize(ftGraphic, 0), 0);
    // The largest int32_t is among the refused string sizes because the extra byte would overflow
    // it.
    struct Refused {
        TFieldType type;
        int32_t size;
        const char* message;
    } refused[] = {
        {ftString, -1, "Error in TEasyDataManager.CreateTable - illegal string size !"},
        {ftString, std::numeric_limits<int32_t>::max(), "Error in TEasyDataManager.CreateTable - illegal string size !"},
        {ftBytes, 0, "Error in TEasyDataManager.CreateTable - illegal ftBytes size !"},
        {ftWideString, -2, "Error in TEasyDataManager.CreateTable - illegal wide string size !"},
        {ftVarBytes, 10, "Error in TEasyDataManager.CreateTable - Unsupported DB type!"},
        {ftADT, 0, "Error in TEasyDataManager.CreateTable - Unsupported DB type!"},
    };
    for (const Refused& r : refused) {
        // Caught by hand and not with EXPECT_THROW, because the exact message text matters.
        // Reaching ADD_FAILURE means the size was accepted.
        try {
            FieldStorageSize(r.type, r.size);
            ADD_FAILURE() << "type " << int(r.type) << " size " << r.size << " accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), r.message);
        }
    }
}

// ---- version recognition ----

namespace {

// An old-layout file (below 4.49): 56-byte header, 32-byte field headers.
std::vector<uint8_t> OldLayoutFile(double version, int32_t recordCount, std::span<const uint8_t> slots) {
    TBytes b(56 + 2 * 32);
    // In this layout the name field takes 21 bytes, the field count is at 28, the record count at
    // 32, the version at 40, the low byte of the state at 51 and the state at 52.
    b.i32(0, 3).sstr(4, "RecId").i32(28, 2).i32(32, recordCount).f64(40, version);
    b.u8(48, 0xF0).u8(49, 0).u8(50, 0).u8(51, 0x11).i32(52, 0x11);
    // Inside a 32-byte field header the type is at 21, the size at 24 and the required flag at 28.
    // The two fields together hold 6 + 4 = 10 data bytes.
    b.sstr(56, "Name").u8(56 + 21, ftString).i32(56 + 24, 6).u8(56 + 28, 1);
    b.sstr(88, "Qty").u8(88 + 21, ftInteger).i32(88 + 24, 4).u8(88 + 28, 0);
    std::vector<uint8_t> file = b.vec();
    file.insert(file.end(), slots.begin(), slots.end());
    return file;
}

// Returns the message of the exception a load raises, or an empty string if the load succeeds.
// Comparing with an empty string thus tests for any refusal.
std::string LoadError(std::span<const uint8_t> bytes, const std::string& table = "T") {
    auto file = MemoryFile(bytes);
    try {
        LoadTableHeaders(*file, table, false);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "";
}

} // namespace

TEST(TableFileVersion, RecognisesCurrentAndOldLayouts) {
    EXPECT_EQ(ProbeTableVersion(SmallTableHeaderBytes(), 1352), 4.5);
    struct Case {
        double stored;
        int32_t flags;
    } cases[] = {{2.1, 1}, {3.0, 1}, {1.2, 8}, {1.0, 8}, {4.4, 1}};
    // The stored versions share the header sizes, 56 + 2 * 32 = 120 bytes, but not the bitmap
    // size: versions 1.0 and 1.2 use 8 bytes for two fields, the later ones 1.
    for (const Case& c : cases) {
        auto file = MemoryFile(OldLayoutFile(c.stored, 0, {}));
        TTableFileHeaders h = LoadTableHeaders(*file, "T", false);
        EXPECT_EQ(h.tableHeader.version, c.stored);
        EXPECT_EQ(h.layout.tableHeaderSize, 56 + 64) << c.stored;
        EXPECT_EQ(h.layout.fieldFlagsSize, c.flags) << c.stored;
        EXPECT_EQ(h.fieldHeaders[1].name.str(), "Qty");
        EXPECT_EQ(h.tableHeader.ShowAutoInc, autoIncShown);
        EXPECT_EQ(h.tableHeader.sequenceName.str(), "RecId");
    }
}

TEST(TableFileVersion, RejectsVersionsBelowOneAndNewerVersions) {
    EXPECT_EQ(LoadError(OldLayoutFile(0.5, 0, {})), "Error opening table - invalid version = 0.5");

    std::vector<uint8_t> newer = SmallTableHeaderBytes();
    double five = 5.0;
    std::memcpy(newer.data() + 268, &five, 8);
    EXPECT_EQ(LoadError(newer, "Records"),
              "Error in TEasyDataManager.OpenTable - Invalid db engine version in file Records.dat "
              "(version = 5.00, internalCurrentVersion = 4.50) !");

    // A newer file whose sequence name happens to hold an old version where the old
    // layout keeps it is still reported as the newer version, not read as an old table.
    std::string name(43, 'A');
    double old = 2.1;
    // The name's characters start at byte 5, so character 35 falls on byte 40, where the old
    // layout keeps its version.
    std::memcpy(name.data() + 35, &old, 8);
    TBytes disguised(284);
    disguised.sstr(4, name).i32(260, 0).i32(264, 0).f64(268, 5.0).u8(276, 0xFC);
    // Confirms the setup: the probe by itself takes this file for version 2.1, so the load has to
    // look at the current layout's version field as well.
    ASSERT_EQ(ProbeTableVersion(disguised.vec(), 284), 2.1);
    EXPECT_EQ(LoadError(disguised.vec(), "Records"),
              "Error in TEasyDataManager.OpenTable - Invalid db engine version in file Records.dat "
              "(version = 5.00, internalCurrentVersion = 4.50) !");

    // A version that is not a number never passes as a known one.
    std::vector<uint8_t> nan = OldLayoutFile(std::numeric_limits<double>::quiet_NaN(), 0, {});
    EXPECT_NE(LoadError(nan), "");
}

// ---- damaged headers ----

TEST(TableFileDamage, DamagedHeaderIsReportedAndTheFileNeverCut) {
    struct Case {
        const char* what;
        size_t at;
        int32_t value;
    } cases[] = {
        {"huge field count", 260, 1000000},       {"negative field count", 260, -1},
        {"negative record count", 264, -5},       {"record count beyond 2 GB", 264, 50000000},
        {"integer field of 3 bytes", 284 + 267 + 259, 3}, {"negative string size", 284 + 259, -7},
    };
    // The offsets reach the field count at 260, the record count at 264, and the sizes of the
    // second and first field. 50000000 slots of 55 bytes would take 2.75 billion bytes, more than
    // a signed 32-bit size can hold.
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = SmallTableHeaderBytes();
        // The 500 surplus bytes give the load something to cut. It must refuse the header before
        // it changes the file's size.
        bytes.resize(bytes.size() + 2 * 55 + 500, 0xEE);  // slots and trailing bytes
        uint32_t u = uint32_t(c.value);
        for (size_t k = 0; k < 4; ++k)
            bytes[c.at + k] = uint8_t(u >> (8 * k));
        auto file = MemoryFile(bytes);
        EXPECT_THROW(LoadTableHeaders(*file, "t", false), Exception) << c.what;
        EXPECT_EQ(Contents(*file), bytes) << c.what << ": the file was changed";
    }
}

TEST(TableFileDamage, OtherDamageIsReported) {
    std::vector<uint8_t> bytes = SmallTableHeaderBytes();
    // The type byte of the first field.
    bytes[284 + 256] = 200;  // unknown field type
    EXPECT_NE(LoadError(bytes), "");
    bytes = SmallTableHeaderBytes();
    // A zero length byte makes the name empty.
    bytes[284] = 0;  // a field without a name
    EXPECT_NE(LoadError(bytes), "");
    bytes = SmallTableHeaderBytes();
    bytes[277] = 9;  // no such compression level
    EXPECT_NE(LoadError(bytes), "");
    bytes = SmallTableHeaderBytes();
    // Leaves one of the four field headers that the count promises.
    bytes.resize(284 + 267);  // field headers cut off
    EXPECT_NE(LoadError(bytes), "");
    EXPECT_NE(LoadError({}), "");  // empty record file
}

TEST(TableFileDamage, LongerFileIsCutOnlyWhenWritable) {
    std::vector<uint8_t> bytes = SmallTableHeaderBytes();
    // Two slots match the record count, and 30 surplus bytes follow them.
    bytes.resize(1352 + 2 * 55 + 30, 0x33);
    auto writable = MemoryFile(bytes);
    LoadTableHeaders(*writable, "t", false);
    EXPECT_EQ(writable->Size(), 1352 + 2 * 55);

    auto manager = MemoryFile(bytes);
    // The file itself could be written here, yet the read-only flag passed to the load is enough
    // to keep the surplus.
    LoadTableHeaders(*manager, "t", true);  // the table is used read-only
    EXPECT_EQ(manager->Size(), int32_t(bytes.size()));

    // Here the file is read-only although the flag says otherwise. Loading leaves the surplus
    // without an error, while saving throws.
    auto store = MemoryFile(bytes, "t", true);  // the store opened the file read-only
    LoadTableHeaders(*store, "t", false);
    EXPECT_EQ(Contents(*store), bytes);
    EXPECT_THROW(SaveTableHeaders(*store, SmallTable()), Exception);
    EXPECT_EQ(Contents(*store), bytes);

    // A shorter file is not padded.
    bytes.resize(1352 + 30);
    // The 30 bytes are less than one slot, though the header counts two; the load accepts this and
    // leaves the size alone.
    auto shorter = MemoryFile(bytes);
    LoadTableHeaders(*shorter, "t", false);
    EXPECT_EQ(shorter->Size(), 1352 + 30);
}

TEST(TableFileHeader, InternalLoadReadsTheStoredHeaderAlone) {
    TTableFileHeaders h = SmallTable();
    auto file = MemoryFile(h.Encode());
    // Changed after encoding, so a result of 99 below would mean the value did not come from the
    // file.
    h.tableHeader.state = 99;  // in memory only
    TableHeaderType stored = InternalLoadTableHeader(*file, h.tableHeader.version);
    EXPECT_EQ(stored.state, 0x01020304);
    EXPECT_EQ(stored.recordCount, 2);
    // 100 bytes are fewer than the 284 of the current table header.
    auto shortFile = MemoryFile(std::vector<uint8_t>(100, 0));
    EXPECT_THROW(InternalLoadTableHeader(*shortFile, 4.5), Exception);
}

TEST(TableFileHeader, FixRecordFileSizeSetsHeaderPlusSlots) {
    TTableFileHeaders h = SmallTable();
    auto file = MemoryFile(h.Encode());
    // The file holds the headers alone, so this first call extends it by two slots, from 1352 to
    // 1462 bytes. The second call shortens it to 1407. Loading, in contrast, does not extend a
    // file.
    FixRecordFileSize(*file, h);
    EXPECT_EQ(file->Size(), 1352 + 2 * 55);
    h.tableHeader.recordCount = 1;
    FixRecordFileSize(*file, h);
    EXPECT_EQ(file->Size(), 1352 + 55);
}

// ---- upgrade of an old table ----

namespace {

// Old slots of the two-field table: Name (6) + Qty (4), record id, null bitmap of
// `flags` bytes, check text, reserved rest up to 32 bytes of info.
std::vector<uint8_t> OldSlots(int32_t flags) {
    // 10 data bytes and 32 info bytes, whatever the bitmap size: a longer bitmap takes its room
    // from the reserved rest.
    const size_t slot = 10 + 32;
    std::vector<uint8_t> all;
    for (int32_t k = 0; k < 3; ++k) {
        TBytes s(slot);
        s.raw(0, std::vector<uint8_t>{uint8_t('a' + k), 'b', 'c', 0, 0, 0});
        s.i32(6, 100 + k).i32(10, 1000 + k);
        s.u8(14, uint8_t(k == 1 ? 0x02 : 0x00));  // record 1: Qty is NULL
        // The check text follows the bitmap directly, at 22 with 8 flag bytes and at 15 with one.
        s.sstr(14 + size_t(flags), "CRC" + std::to_string(k));
        // A marker that shows later whether the reserved rest was copied.
        s.u8(slot - 1, 0x77);  // reserved rest
        all.insert(all.end(), s.vec().begin(), s.vec().end());
    }
    return all;
}

} // namespace

TEST(TableFileUpgrade, OldVersionIsReadAndMovedToTheCurrentLayout) {
    struct Case {
        double version;
        int32_t oldFlags;
    } cases[] = {{1.2, 8}, {2.1, 1}};
    // The two versions differ in bitmap size. From 1.2 the bitmap shrinks from 8 bytes to 1 and
    // the check text moves forward by 7; from 2.1 the slot's parts keep their offsets.
    for (const Case& c : cases) {
        std::vector<uint8_t> slots = OldSlots(c.oldFlags);
        auto file = MemoryFile(OldLayoutFile(c.version, 3, slots));
        TTableFileHeaders h = LoadTableHeaders(*file, "T", false);
        ASSERT_TRUE(NeedsUpgrade(h.tableHeader.version));
        EXPECT_EQ(h.layout.recNullOffset, 14);
        EXPECT_EQ(h.layout.fieldFlagsSize, c.oldFlags);

        // Updates h along with the file, so the version in memory is the current one afterwards.
        UpgradeRecordFile(*file, h, false);
        EXPECT_EQ(h.tableHeader.version, 4.5);
        // The headers grow from 120 to 818 bytes while a slot stays at 42. New slot positions thus
        // overlap old ones in the same file: the first slot moves to 818, behind the old end at
        // 246.
        const int32_t headerSize = 284 + 2 * 267;
        const int32_t slot = 10 + 32;
        EXPECT_EQ(file->Size(), headerSize + 3 * slot);

        // Read back as a current-layout table.
        TTableFileHeaders again = LoadTableHeaders(*file, "T", false);
        EXPECT_EQ(again.tableHeader.version, 4.5);
        EXPECT_EQ(again.layout.tableHeaderSize, headerSize);
        EXPECT_EQ(again.layout.fieldFlagsSize, 1);
        EXPECT_EQ(again.tableHeader.sequenceName.str(), "RecId");
        EXPECT_EQ(again.tableHeader.sequenceValue, 3);
        EXPECT_EQ(again.tableHeader.state, 0x11);
        EXPECT_EQ(again.tableHeader.ShowAutoInc, autoIncShown);
        ASSERT_EQ(again.fieldHeaders.size(), 2u);
        EXPECT_EQ(again.fieldHeaders[0].name.str(), "Name");
        EXPECT_EQ(again.fieldHeaders[0].size, 6);
        EXPECT_TRUE(again.fieldHeaders[0].required);
        EXPECT_EQ(again.fieldHeaders[1].fieldType, ftInteger);

        std::vector<uint8_t> bytes = Contents(*file);
        for (int32_t k = 0; k < 3; ++k) {
            std::span<uint8_t> image(bytes.data() + headerSize + k * slot, size_t(slot));
            // Uses the layout read back from the file, so the null flags and the check text are
            // looked up at their new offsets.
            TRecordSlot s(again.layout, image);
            EXPECT_EQ(image[0], uint8_t('a' + k));
            EXPECT_EQ(I32At(image, 6), 100 + k);
            EXPECT_EQ(s.RecordId(), 1000 + k);
            EXPECT_EQ(s.IsNull(1), k == 1);
            EXPECT_FALSE(s.IsNull(0));
            EXPECT_EQ(s.CheckText(), "CRC" + std::to_string(k));
            EXPECT_EQ(image[size_t(slot - 1)], 0);  // the reserved rest is not carried over
        }
    }
}

TEST(TableFileUpgrade, RefusedForReadOnlyTablesAndOldBLOBTables) {
    auto file = MemoryFile(OldLayoutFile(2.1, 0, {}));
    TTableFileHeaders h = LoadTableHeaders(*file, "T", false);
    // Taken after the load, so the comparison below covers the refused upgrade alone.
    std::vector<uint8_t> before = Contents(*file);
    try {
        UpgradeRecordFile(*file, h, true);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Error in TEasyDataManager.ConvertToCurrentTable - table is in ReadOnly mode!");
    }
    EXPECT_EQ(Contents(*file), before);

    TableHeaderType old;
    old.version = 1.2;
    try {
        // With 1 as the second argument version 1.2 is refused; with 0, below, the same version is
        // accepted.
        CheckUpgradeAllowed(old, 1, false);
        ADD_FAILURE();
    } catch (const Exception& e) {
        // rfind with position 0 returns 0 only if the message begins with this text. What follows
        // the line break is left open.
        EXPECT_EQ(e.Message().rfind("Error in TEasyDataManager.ConvertToCurrentTable - this table format is not "
                                    "supported, version = 1.20\r\n",
                                    0),
                  0u);
    }
    EXPECT_NO_THROW(CheckUpgradeAllowed(old, 0, false));
}

TEST(TableFileUpgrade, TablesFrom2199OnKeepTheirOldLayout) {
    std::vector<uint8_t> stored = OldLayoutFile(3.0, 0, {});
    // Byte 37 lies between the record count, which ends at 35, and the version at 40.
    stored[37] = 0x9D;  // the old header's reserved bytes stay as they are
    auto file = MemoryFile(stored);
    TTableFileHeaders h = LoadTableHeaders(*file, "T", false);
    EXPECT_FALSE(NeedsUpgrade(h.tableHeader.version));
    h.tableHeader.state = 0x1234;
    h.tableHeader.sequenceValue = 12;
    SaveTableHeaders(*file, h);
    std::vector<uint8_t> bytes = Contents(*file);
    // The file keeps its 120 bytes: saving writes the header in the layout of the table's own
    // version and does not convert it.
    ASSERT_EQ(bytes.size(), stored.size());
    EXPECT_EQ(I32At(bytes, 0), 12);
    EXPECT_EQ(I32At(bytes, 52), 0x1234);
    EXPECT_EQ(bytes[51], 0x34);
    EXPECT_EQ(bytes[37], 0x9D);
    UpgradeRecordFile(*file, h, false);  // nothing to do for this version
    EXPECT_EQ(Contents(*file), bytes);
}
