// The record file of a table (t + ".dat"): its header, field headers and record slots,
// in the current layout (4.5) and the old one, with the recognition of a file's version
// and the record-slot layout that follows from the field headers. All integers are
// little-endian; the byte layouts are binding, as every stored table depends on them.
#pragma once

#include "engine/storage/base/EngineTypes.h"
#include "engine/storage/base/ShortString.h"
#include "platform/FieldTypes.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

// The format version of every table the engine creates.
constexpr double internalCurrentVersion = 4.5;
// Rounding slack when a stored version is compared with a threshold.
constexpr double versionSlack = 0.001;

// ShowAutoInc: the sequence is the table's declared auto-increment field / is hidden.
constexpr uint8_t autoIncShown = 0xF0;
constexpr uint8_t autoIncHidden = 0xFC;

// The four files of table t are t + one of these.
inline constexpr std::string_view recordFileExt = ".dat";
inline constexpr std::string_view indexFileExt = ".idx";
inline constexpr std::string_view blobIndexFileExt = ".bif";
inline constexpr std::string_view blobDataFileExt = ".bdf";

// The password check of an encrypted table: a block enciphered under the table's
// password whose plain text ends in a known tag. All zeros: the table has none (a table
// that is not encrypted, or one written before tables carried it).
using TPasswordCheck = std::array<uint8_t, 16>;

// The record file's header in memory (the stored reserved byte is not kept).
struct TableHeaderType {
    int32_t sequenceValue = 0;        // the highest record id handed out so far
    ShortString<255> sequenceName;    // name of the record-id field
    int32_t fieldCount = 0;           // field headers that follow (the sequence is not one)
    int32_t recordCount = 0;          // record slots
    double version = internalCurrentVersion;
    uint8_t ShowAutoInc = autoIncHidden;
    TCompressionLevel blobCompressed = clNone;
    bool cipherUsed = false;
    int32_t state = 0;                // the table change counter
    TPasswordCheck passwordCheck{};   // see TTableFileLayout::PasswordCheckOffset
};

inline bool HasPasswordCheck(const TableHeaderType& header) {
    for (uint8_t b : header.passwordCheck)
        if (b != 0)
            return true;
    return false;
}

// One field's header in memory.
struct FieldHeaderType {
    ShortString<255> name;
    TFieldType fieldType = ftUnknown;
    int32_t size = 0;                 // storage size in the record slot
    bool required = false;
};

// The value of this type lives in the BLOB files. Inline: asked per field of every value
// read or written.
inline bool IsBLOBFieldType(TFieldType type) {
    return type == ftBlob || type == ftMemo || type == ftGraphic || type == ftFmtMemo;
}
// A text field, the kind whose keys may ignore letter case.
inline bool IsStringFieldType(TFieldType type) { return type == ftString || type == ftWideString; }

// Storage size of a new field from its type and declared size (table creation). Raises
// the creation errors for an illegal size or a type that cannot be stored.
int32_t FieldStorageSize(TFieldType type, int32_t declaredSize);

// Whether a field header read from a file holds a type that can be stored with a size
// that type can have (a damaged header fails this).
bool IsStoredFieldValid(TFieldType type, int32_t size);

// The byte layout of the record file's header and field headers that a version
// selects: names are short up to 4.499; the old header's 4 reserved bytes exist below
// 4.49 (the engine never writes a version between the two).
class TTableFileLayout {
public:
    explicit TTableFileLayout(double version);

    bool ShortNames() const { return shortNames_; }
    bool HasReservedBytes() const { return reservedBytes_; }
    int32_t SequenceNameCapacity() const { return shortNames_ ? 23 : 255; }
    int32_t FieldNameCapacity() const { return shortNames_ ? 20 : 255; }
    // The password check lives in the unused tail of the sequence name's bytes, behind a
    // 4-byte mark: only in the current layout, and only while the name leaves the tail
    // free (names up to PasswordCheckNameLimit characters). Readers of the name read its
    // length byte's worth of characters and never the tail; a writer that knows nothing
    // of the check zeroes the tail, which then reads as a table without one. -1: no room
    // in this layout.
    int32_t PasswordCheckOffset() const;
    static constexpr int32_t passwordCheckMarkSize = 4;
    int32_t PasswordCheckNameLimit() const;
    int32_t HeaderSize() const;        // 284 current, 56 old
    int32_t FieldHeaderSize() const;   // 267 current, 32 old
    int32_t VersionOffset() const;     // 268 current, 40 old
    // Header plus fieldCount field headers, in 64 bits so a damaged count cannot wrap.
    int64_t TableHeaderSize(int64_t fieldCount) const;

    // The header fields from the first HeaderSize() bytes of image.
    TableHeaderType DecodeHeader(std::span<const uint8_t> image) const;
    // Writes the header fields over the first HeaderSize() bytes of image; reserved
    // bytes keep what image held, except the copy of state's low byte.
    void EncodeHeader(const TableHeaderType& header, std::span<uint8_t> image) const;
    FieldHeaderType DecodeFieldHeader(std::span<const uint8_t> image, int64_t offset) const;
    void EncodeFieldHeader(const FieldHeaderType& field, std::span<uint8_t> image, int64_t offset) const;

private:
    int32_t AfterNames() const;        // offset of fieldCount
    bool shortNames_;
    bool reservedBytes_;
};

// Steps 1 and 2 of recognising a record file's version from its first bytes (up to
// 276 of them) and its size. Only the probe: the header read in the layout it selects
// gives the version that counts.
double ProbeTableVersion(std::span<const uint8_t> head, int64_t fileSize);

// Tables below 2.199 are upgraded to the current layout when opened.
bool NeedsUpgrade(double version);
// Tables below 1.249 keep their BLOB index uncompressed and without the size prefix.
bool HasUncompressedBLOBIndex(double version);

// The record slot's layout, which follows from the field headers and the version.
struct TRecordLayout {
    int32_t recordSize = 0;               // sum of the field sizes
    std::vector<int32_t> fieldOffsets;    // field i's data within the slot
    std::vector<int32_t> fieldSizes;
    int32_t fieldFlagsSize = 0;           // null bitmap bytes
    int32_t recNullOffset = 4;
    int32_t recCrcOffset = 4;
    int32_t infoBufferSize = 32;          // record id, null bitmap, check text, reserved rest
    int32_t recInfoBufferSize = 32;       // one slot
    int32_t bufferSize = 40;              // a dataset's record buffer: the slot + 8
    int32_t calculatedOffset = 40;
    int32_t tableHeaderSize = 284;        // offset of slot 0
    int32_t blobFieldCount = 0;

    // Raises when a size is negative or the slot or header would not fit 32 bits.
    static TRecordLayout Compute(std::span<const FieldHeaderType> fields, double version);
    // Offset of slot recordNo, in 64 bits.
    int64_t SlotOffset(int64_t recordNo) const { return tableHeaderSize + recordNo * recInfoBufferSize; }
};

// Null bitmap bytes of a table with fieldCount fields at a version.
int32_t FieldFlagsSize(int32_t fieldCount, double version);

// Access to one record slot image (recInfoBufferSize bytes) by the layout.
class TRecordSlot {
public:
    TRecordSlot(const TRecordLayout& layout, std::span<uint8_t> image);

    std::span<uint8_t> FieldData(int32_t fieldNo) const;
    int32_t RecordId() const;
    void SetRecordId(int32_t id);
    bool IsNull(int32_t fieldNo) const;
    void SetNull(int32_t fieldNo, bool isNull);
    // The check text: a short string of capacity 12.
    std::string CheckText() const;
    void SetCheckText(std::string_view text);

private:
    void CheckField(int32_t fieldNo) const;
    const TRecordLayout& layout_;
    std::span<uint8_t> image_;
};

// The record file's header, field headers and the slot layout they give.
struct TTableFileHeaders {
    TableHeaderType tableHeader;
    std::vector<FieldHeaderType> fieldHeaders;
    TRecordLayout layout;

    // Recomputes layout (and fieldCount) from the field headers and the version.
    void UpdateLayout();
    // Header, field headers and every slot.
    int64_t FileSize() const;

    // The stored image of header and field headers (layout.tableHeaderSize bytes) in
    // the layout of tableHeader.version. Reserved bytes are taken from `stored` (the
    // bytes now in the file) where it reaches, else zero, so a rewrite keeps them.
    std::vector<uint8_t> Encode(std::span<const uint8_t> stored = {}) const;

    // Reads a record file's headers: recognises the version from the first bytes,
    // reads header and field headers in its layout and checks them against each other
    // and the file size. `head` holds the file's first bytes (at least the header and
    // field headers, or the whole file when shorter). Raises on an invalid version, a
    // newer version, or a damaged header; never returns a header that does not fit
    // the file.
    static TTableFileHeaders Decode(std::span<const uint8_t> head, int64_t fileSize, std::string_view tableName);

    // How many leading bytes Decode needs: the header and all field headers, found
    // from the header part in `head` (its first up to 284 bytes). Raises like Decode
    // when the header part is already invalid.
    static int64_t RequiredHeadSize(std::span<const uint8_t> head, int64_t fileSize, std::string_view tableName);
};

// Upgrading a table below 2.199 is refused for a read-only table and for a table
// below 1.249 that has BLOB fields; raises the engine's messages.
void CheckUpgradeAllowed(const TableHeaderType& header, int32_t blobFieldCount, bool readOnly);

// Two decimals with "." whatever the user's settings.
std::string FormatVersion(double version);

} // namespace zam
