/*
 * Translates table file headers between bytes and structures and computes where the parts of a
 * record lie. The version stored in a file decides its layout, yet its position depends on that
 * layout, so a probe guesses the version first and the decoded header must then agree with the
 * guess. Decoding goes on through the field headers to the record layout, checking counts and
 * sizes on the way. Encoding goes the other way over the bytes already stored. TRecordSlot then
 * uses the computed offsets to reach fields, null bits, record id and check text inside one record
 * image.
 */
#include "engine/table/files/TableFiles.h"

#include "engine/table/files/TableFilesBytes.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cmath>
#include <limits>
#include <utility>

namespace zam {

using namespace tablefiles;

namespace {

constexpr int32_t checkTextCapacity = 12;
constexpr int32_t recordIdSize = 4;

// Versions that change the layout.
constexpr double shortNamesUpTo = 4.499;
// This limit and shortNamesUpTo differ, so there is a third layout between them: version 4.495 has
// short names but no reserved bytes.
constexpr double reservedBytesBelow = 4.49;
constexpr double wideNullBitmapBelow = 1.24;
constexpr double convertBelow = 2.199;
constexpr double uncompressedBLOBIndexBelow = 1.249;

[[noreturn]] void ThrowDamaged(std::string_view tableName, const std::string& detail) {
    throw Exception("Error in TEasyDataManager.LoadTableHeaders - the header of " + std::string(tableName) +
                    std::string(recordFileExt) + " is damaged: " + detail + ".");
}

[[noreturn]] void ThrowNewerVersion(std::string_view tableName, double version) {
    throw Exception("Error in TEasyDataManager.OpenTable - Invalid db engine version in file " +
                    std::string(tableName) + std::string(recordFileExt) + " (version = " + FormatVersion(version) +
                    ", internalCurrentVersion = " + FormatVersion(internalCurrentVersion) + ") !");
}

// The mark before a stored password check: not text, so no leftover of a longer name
// that an older writer left in the tail reads as one.
constexpr uint8_t passwordCheckMark[TTableFileLayout::passwordCheckMarkSize] = {0xA5, 0x5A, 0xC3, 0x3C};

// Compares both layout flags, because either one moves the version field and what follows it.
bool SameLayout(const TTableFileLayout& a, const TTableFileLayout& b) {
    return a.ShortNames() == b.ShortNames() && a.HasReservedBytes() == b.HasReservedBytes();
}

// The double at offset 268 when the file has it (where the current layout keeps its version).
double CurrentLayoutVersion(std::span<const uint8_t> head, int64_t fileSize) {
    constexpr int64_t at = 268;
    if (fileSize <= 272 || head.size() < size_t(at + 8))
        return std::numeric_limits<double>::quiet_NaN();
    return GetLE<double>(head, at);
}

// The header together with the layout it was read in, which is also needed to find the field
// headers behind it.
struct THeaderPart {
    TableHeaderType header;
    TTableFileLayout layout;
};

// Recognition steps 1 to 6 and the checks of the header's own counts.
THeaderPart DecodeHeaderPart(std::span<const uint8_t> head, int64_t fileSize, std::string_view tableName) {
    // The probed version only selects a layout; the version that counts is the one DecodeHeader
    // reads in that layout.
    double probe = ProbeTableVersion(head, fileSize);
    TTableFileLayout layout(probe);
    if (fileSize < layout.HeaderSize() || head.size() < size_t(layout.HeaderSize()))
        ThrowDamaged(tableName, "the file is shorter than its header (" + std::to_string(fileSize) + " bytes)");
    TableHeaderType header = layout.DecodeHeader(head);
    double version = header.version;
    if (!(version >= 1.0)) { // also NaN
        // A newer engine's file in the current layout does not probe as a known
        // version; say so rather than report the bytes at the old offset.
        double current = CurrentLayoutVersion(head, fileSize);
        if (std::isfinite(current) && current > internalCurrentVersion)
            ThrowNewerVersion(tableName, current);
        throw Exception("Error opening table - invalid version = " + FloatToStr(version));
    }
    if (header.sequenceName.length == 0)
        header.sequenceName.assign("id");
    if (!std::isfinite(version) || version > internalCurrentVersion)
        ThrowNewerVersion(tableName, version);
    // A version that implies other offsets than those just used means the counts were read from
    // the wrong places. A header read with short names but stating version 5, for example, is
    // refused.
    if (!SameLayout(layout, TTableFileLayout(version)))
        ThrowDamaged(tableName, "version " + FloatToStr(version) + " does not fit the layout it was read in");
    // Must come before the size check below: a negative count would make the header size smaller
    // and pass it.
    if (header.fieldCount < 0)
        ThrowDamaged(tableName, "field count " + std::to_string(header.fieldCount));
    // Bounds the count by the real file length, so a damaged count cannot lead to a huge reserve
    // for the field headers.
    if (layout.TableHeaderSize(header.fieldCount) > fileSize)
        ThrowDamaged(tableName, "field count " + std::to_string(header.fieldCount) + " exceeds the file");
    if (header.recordCount < 0)
        ThrowDamaged(tableName, "record count " + std::to_string(header.recordCount));
    if (header.blobCompressed > clMax)
        ThrowDamaged(tableName, "BLOB compression " + std::to_string(int(header.blobCompressed)));
    return {header, layout};
}

} // namespace

// Gives the bytes a field takes inside the record. declaredSize matters only for strings and
// bytes: 20 gives 21 for ftString, 22 for ftWideString and 20 for ftBytes. BLOB types take 0 bytes
// in the record, and an unknown type raises.
int32_t FieldStorageSize(TFieldType type, int32_t declaredSize) {
    // The sum is made in 64 bits, so a declared size of INT32_MAX plus the terminator is refused
    // instead of wrapping to a negative number.
    auto checked = [](int64_t size, const char* error) {
        if (size < 1 || size > std::numeric_limits<int32_t>::max())
            throw Exception(error);
        return int32_t(size);
    };
    switch (type) {
    case ftString:
        return checked(int64_t(declaredSize) + 1, "Error in TEasyDataManager.CreateTable - illegal string size !");
    case ftWideString:
        return checked(int64_t(declaredSize) + 2,
                       "Error in TEasyDataManager.CreateTable - illegal wide string size !");
    case ftBytes:
        return checked(declaredSize, "Error in TEasyDataManager.CreateTable - illegal ftBytes size !");
    case ftSmallint: case ftWord: case ftBoolean:
        return 2;
    case ftInteger: case ftAutoInc:
        return 4;
    case ftFloat: case ftCurrency: case ftBCD: case ftDate: case ftTime: case ftDateTime: case ftLargeint:
        return 8;
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo:
        return 0;
    default:
        throw Exception("Error in TEasyDataManager.CreateTable - Unsupported DB type!");
    }
}

// Strings and bytes have no fixed size, so only the lower bound can be checked. Other types must
// match their size exactly: ftInteger with 4 passes, with 8 it fails. A type that FieldStorageSize
// does not support counts as invalid instead of raising.
bool IsStoredFieldValid(TFieldType type, int32_t size) {
    switch (type) {
    case ftString: case ftWideString: case ftBytes:
        return size >= 1;
    default:
        try {
            return FieldStorageSize(type, 0) == size;
        } catch (const Exception&) {
            return false;
        }
    }
}

// ---- TTableFileLayout ----

TTableFileLayout::TTableFileLayout(double version)
    : shortNames_(version <= shortNamesUpTo), reservedBytes_(version < reservedBytesBelow) {}

// Four bytes of sequence value, a length byte and the full name capacity, whatever the name's
// actual length.
int32_t TTableFileLayout::AfterNames() const { return 4 + SequenceNameCapacity() + 1; }

// The password check lives in the unused tail of the sequence name field. This is the longest name
// that still leaves room for the mark and the check.
int32_t TTableFileLayout::PasswordCheckNameLimit() const {
    return SequenceNameCapacity() - passwordCheckMarkSize - int32_t(std::tuple_size_v<TPasswordCheck>);
}

// Skips the sequence value, the length byte and the longest permitted name, so mark and check end
// exactly at AfterNames. The short-name layout has no such place and gives -1.
int32_t TTableFileLayout::PasswordCheckOffset() const {
    if (shortNames_)
        return -1;
    return 4 + 1 + PasswordCheckNameLimit();
}

// The 8 bytes are the field and record counts; older layouts have 4 reserved bytes between them
// and the version.
int32_t TTableFileLayout::VersionOffset() const { return AfterNames() + 8 + (reservedBytes_ ? 4 : 0); }

// After the 8-byte version come four single bytes and the 4-byte state.
int32_t TTableFileLayout::HeaderSize() const { return VersionOffset() + 8 + 4 + 4; }

// Name with length byte, type at capacity + 1, two unused bytes, size at capacity + 4, required
// flag at capacity + 8, three unused bytes. DecodeFieldHeader and EncodeFieldHeader use the same
// offsets and must change with this sum.
int32_t TTableFileLayout::FieldHeaderSize() const { return FieldNameCapacity() + 1 + 1 + 2 + 4 + 1 + 3; }

// With a field index in place of a count, this is also the offset of that field's header, which is
// how DecodeAll uses it.
int64_t TTableFileLayout::TableHeaderSize(int64_t fieldCount) const {
    return HeaderSize() + fieldCount * FieldHeaderSize();
}

TableHeaderType TTableFileLayout::DecodeHeader(std::span<const uint8_t> image) const {
    TableHeaderType h;
    h.sequenceValue = GetLE<int32_t>(image, 0);
    h.sequenceName.assign(GetShortString(image, 4, size_t(SequenceNameCapacity())));
    int32_t at = AfterNames();
    h.fieldCount = GetLE<int32_t>(image, at);
    h.recordCount = GetLE<int32_t>(image, at + 4);
    at = VersionOffset();
    h.version = GetLE<double>(image, at);
    h.ShowAutoInc = GetLE<uint8_t>(image, at + 8);
    h.blobCompressed = TCompressionLevel(GetLE<uint8_t>(image, at + 9));
    h.cipherUsed = GetLE<uint8_t>(image, at + 10) != 0;
    h.state = GetLE<int32_t>(image, at + 12);
    const int32_t check = PasswordCheckOffset();
    // A longer name runs into the bytes of the check, so these are then name text and must not be
    // read as a check.
    if (check >= 0 && int32_t(h.sequenceName.length) <= PasswordCheckNameLimit()) {
        CheckRange(image, check, passwordCheckMarkSize + h.passwordCheck.size(), "DecodeHeader");
        // Without the mark the tail is ignored and passwordCheck keeps its initial value.
        if (std::equal(std::begin(passwordCheckMark), std::end(passwordCheckMark), image.begin() + check))
            std::copy_n(image.begin() + check + passwordCheckMarkSize, h.passwordCheck.size(),
                        h.passwordCheck.begin());
    }
    return h;
}

void TTableFileLayout::EncodeHeader(const TableHeaderType& h, std::span<uint8_t> image) const {
    PutLE<int32_t>(image, 0, h.sequenceValue);
    PutShortString(image, 4, size_t(SequenceNameCapacity()), h.sequenceName.str());
    const int32_t check = PasswordCheckOffset();
    // The same name limit as in DecodeHeader: with a longer name the check is left out, since
    // writing it would overwrite the end of the name.
    if (check >= 0 && HasPasswordCheck(h) && int32_t(h.sequenceName.length) <= PasswordCheckNameLimit()) {
        CheckRange(image, check, passwordCheckMarkSize + h.passwordCheck.size(), "EncodeHeader");
        std::copy(std::begin(passwordCheckMark), std::end(passwordCheckMark), image.begin() + check);
        std::copy(h.passwordCheck.begin(), h.passwordCheck.end(), image.begin() + check + passwordCheckMarkSize);
    }
    int32_t at = AfterNames();
    PutLE<int32_t>(image, at, h.fieldCount);
    PutLE<int32_t>(image, at + 4, h.recordCount);
    at = VersionOffset();
    PutLE<double>(image, at, h.version);
    PutLE<uint8_t>(image, at + 8, h.ShowAutoInc);
    PutLE<uint8_t>(image, at + 9, uint8_t(h.blobCompressed));
    PutLE<uint8_t>(image, at + 10, h.cipherUsed ? 1 : 0);
    // The low byte of the state is stored here as well as in the full value that follows;
    // DecodeHeader reads only the full value.
    PutLE<uint8_t>(image, at + 11, uint8_t(uint32_t(h.state) & 0xFF));
    PutLE<int32_t>(image, at + 12, h.state);
}

FieldHeaderType TTableFileLayout::DecodeFieldHeader(std::span<const uint8_t> image, int64_t offset) const {
    FieldHeaderType f;
    int32_t cap = FieldNameCapacity();
    f.name.assign(GetShortString(image, offset, size_t(cap)));
    f.fieldType = TFieldType(GetLE<uint8_t>(image, offset + cap + 1));
    f.size = GetLE<int32_t>(image, offset + cap + 4);
    f.required = GetLE<uint8_t>(image, offset + cap + 8) != 0;
    return f;
}

// The unused bytes at capacity + 2 and + 3 and after the required flag are not touched, so they
// keep what the image already held.
void TTableFileLayout::EncodeFieldHeader(const FieldHeaderType& f, std::span<uint8_t> image, int64_t offset) const {
    int32_t cap = FieldNameCapacity();
    PutShortString(image, offset, size_t(cap), f.name.str());
    PutLE<uint8_t>(image, offset + cap + 1, uint8_t(f.fieldType));
    PutLE<int32_t>(image, offset + cap + 4, f.size);
    PutLE<uint8_t>(image, offset + cap + 8, f.required ? 1 : 0);
}

// ---- version ----

double ProbeTableVersion(std::span<const uint8_t> head, int64_t fileSize) {
    // Looks for a plausible version at the old offset, then at the current one. NaN fails the
    // comparisons in both places.
    if (fileSize >= 48 && head.size() >= 48) {
        double v = GetLE<double>(head, 40);
        if (v > 1.11 && v < internalCurrentVersion + versionSlack)
            return v;
    }
    double v = CurrentLayoutVersion(head, fileSize);
    if (v > shortNamesUpTo && v < internalCurrentVersion + versionSlack)
        return v;
    // No plausible version was found, so the layout with short names and reserved bytes is
    // assumed. A file of version 1.05 ends here, because the first test starts above 1.11;
    // DecodeHeader then reads its real version.
    return 2.1;
}

bool NeedsUpgrade(double version) { return version < convertBelow; }

bool HasUncompressedBLOBIndex(double version) { return version < uncompressedBLOBIndexBelow; }

std::string FormatVersion(double version) {
    if (!std::isfinite(version))
        return FloatToStr(version);
    char text[64];
    // Writes two decimals regardless of locale, so 4.5 becomes 4.50. A huge value read from a
    // damaged file may not fit in 64 characters; the error code then leads to FloatToStr.
    auto [end, ec] = std::to_chars(text, text + sizeof text, version, std::chars_format::fixed, 2);
    if (ec != std::errc())
        return FloatToStr(version);
    return std::string(text, end);
}

// ---- record layout ----

int32_t FieldFlagsSize(int32_t fieldCount, double version) {
    // Older versions have a fixed bitmap of 8 bytes, enough for 64 fields; DecodeAll refuses more.
    // Later ones use one bit per field, rounded up to bytes: 9 fields take 2.
    if (version < wideNullBitmapBelow)
        return 8;
    return int32_t((int64_t(fieldCount) + 7) / 8);
}

// Lays out fields one after another without padding, then the record id, null bitmap and check
// text. With an ftInteger and an ftString of 20 in version 4.5, the fields take 4 + 21 = 25 bytes,
// the id is at 25, the bitmap at 29 and the check text at 30; the slot is 25 + 32 = 57 bytes and
// the buffer 65.
TRecordLayout TRecordLayout::Compute(std::span<const FieldHeaderType> fields, double version) {
    constexpr int64_t limit = std::numeric_limits<int32_t>::max();
    TRecordLayout r;
    int64_t recordSize = 0;
    r.fieldOffsets.reserve(fields.size());
    r.fieldSizes.reserve(fields.size());
    for (const FieldHeaderType& f : fields) {
        if (f.size < 0)
            throw Exception("TRecordLayout.Compute - negative size of field " + f.name.str());
        // The running sum was checked against the limit in the previous round, so the cast loses
        // nothing. A BLOB field has size 0 and shares its offset with the next field.
        r.fieldOffsets.push_back(int32_t(recordSize));
        r.fieldSizes.push_back(f.size);
        recordSize += f.size;
        if (recordSize > limit)
            throw Exception("TRecordLayout.Compute - the record is too large.");
        if (IsBLOBFieldType(f.fieldType))
            ++r.blobFieldCount;
    }
    int64_t fieldCount = int64_t(fields.size());
    int64_t flags = FieldFlagsSize(int32_t(std::min<int64_t>(fieldCount, limit)), version);
    // The extra 1 is the length byte of the check text. The minimum of 32 applies up to 120 fields
    // with the per-field bitmap (15 + 4 + 12 + 1 = 32); 121 fields need 33.
    int64_t info = std::max<int64_t>(flags + recordIdSize + checkTextCapacity + 1, 32);
    int64_t slot = recordSize + info;
    int64_t headerSize = TTableFileLayout(version).TableHeaderSize(fieldCount);
    // Checked in 64 bits before the narrowing casts below, including the 8 bytes that bufferSize
    // adds to the slot.
    if (slot + 8 > limit || headerSize > limit)
        throw Exception("TRecordLayout.Compute - the record is too large.");
    r.recordSize = int32_t(recordSize);
    r.fieldFlagsSize = int32_t(flags);
    r.recNullOffset = int32_t(recordSize + recordIdSize);
    r.recCrcOffset = int32_t(r.recNullOffset + flags);
    r.infoBufferSize = int32_t(info);
    r.recInfoBufferSize = int32_t(slot);
    r.bufferSize = r.calculatedOffset = int32_t(slot + 8);
    r.tableHeaderSize = int32_t(headerSize);
    return r;
}

// ---- record slot ----

TRecordSlot::TRecordSlot(const TRecordLayout& layout, std::span<uint8_t> image) : layout_(layout), image_(image) {
    // Checked once here, since FieldData cuts its span from the layout's offsets with only the
    // field number tested.
    if (image.size() < size_t(layout.recInfoBufferSize))
        throw Exception("TRecordSlot.Create - the image is shorter than a record slot.");
}

void TRecordSlot::CheckField(int32_t fieldNo) const {
    if (fieldNo < 0 || size_t(fieldNo) >= layout_.fieldOffsets.size())
        throw Exception("TRecordSlot - field number " + std::to_string(fieldNo) + " out of range.");
}

std::span<uint8_t> TRecordSlot::FieldData(int32_t fieldNo) const {
    CheckField(fieldNo);
    return image_.subspan(size_t(layout_.fieldOffsets[size_t(fieldNo)]), size_t(layout_.fieldSizes[size_t(fieldNo)]));
}

int32_t TRecordSlot::RecordId() const { return GetLE<int32_t>(image_, layout_.recordSize); }

void TRecordSlot::SetRecordId(int32_t id) { PutLE<int32_t>(image_, layout_.recordSize, id); }

bool TRecordSlot::IsNull(int32_t fieldNo) const {
    CheckField(fieldNo);
    // Field 10 is bit 2 of the bitmap's byte 1; a set bit means null.
    uint8_t byte = GetLE<uint8_t>(image_, layout_.recNullOffset + fieldNo / 8);
    return (byte >> (fieldNo % 8)) & 1;
}

void TRecordSlot::SetNull(int32_t fieldNo, bool isNull) {
    CheckField(fieldNo);
    int64_t at = layout_.recNullOffset + fieldNo / 8;
    uint8_t mask = uint8_t(1u << (fieldNo % 8));
    uint8_t byte = GetLE<uint8_t>(image_, at);
    // Changes one bit and keeps those of the seven neighbours. The field's data bytes stay as they
    // are, so a caller wanting them cleared must do so itself.
    PutLE<uint8_t>(image_, at, isNull ? uint8_t(byte | mask) : uint8_t(byte & ~mask));
}

std::string TRecordSlot::CheckText() const { return GetShortString(image_, layout_.recCrcOffset, checkTextCapacity); }

void TRecordSlot::SetCheckText(std::string_view text) {
    PutShortString(image_, layout_.recCrcOffset, checkTextCapacity, text);
}

// ---- headers ----

namespace {

// Recognition, header and field headers, with every check against the file.
TTableFileHeaders DecodeAll(std::span<const uint8_t> head, int64_t fileSize, std::string_view tableName) {
    THeaderPart part = DecodeHeaderPart(head, fileSize, tableName);
    const TTableFileLayout& fileLayout = part.layout;
    int64_t needed = fileLayout.TableHeaderSize(part.header.fieldCount);
    // The file may be long enough while the caller read too little of it; RequiredHeadSize tells
    // how many bytes to pass.
    if (int64_t(head.size()) < needed)
        ThrowDamaged(tableName, "the field headers are incomplete");
    TTableFileHeaders result;
    result.tableHeader = part.header;
    result.fieldHeaders.reserve(size_t(part.header.fieldCount));
    for (int32_t i = 0; i < part.header.fieldCount; ++i) {
        FieldHeaderType f = fileLayout.DecodeFieldHeader(head, fileLayout.TableHeaderSize(i));
        if (f.name.length == 0)
            ThrowDamaged(tableName, "field " + std::to_string(i) + " has no name");
        if (!IsStoredFieldValid(f.fieldType, f.size))
            ThrowDamaged(tableName, "field " + f.name.str() + " of type " + std::to_string(int(f.fieldType)) +
                                        " has size " + std::to_string(f.size));
        result.fieldHeaders.push_back(f);
    }
    // Compute knows nothing of the file, so its errors are reported again with the table's name.
    try {
        result.layout = TRecordLayout::Compute(result.fieldHeaders, result.tableHeader.version);
    } catch (const Exception& e) {
        ThrowDamaged(tableName, e.Message());
    }
    // Can fail only for the fixed 8-byte bitmap of old versions: 65 fields would need a 65th bit.
    if (int64_t(result.layout.fieldFlagsSize) * 8 < part.header.fieldCount)
        ThrowDamaged(tableName, "the null bitmap cannot hold " + std::to_string(part.header.fieldCount) + " fields");
    // The record count is only tested for its sign before this; here the end of the last record
    // must stay within 2147483647 bytes.
    if (result.FileSize() > std::numeric_limits<int32_t>::max())
        ThrowDamaged(tableName, "record count " + std::to_string(part.header.recordCount) +
                                    " exceeds the largest table file");
    return result;
}


// A newer engine's file whose first bytes happen to probe as an old version must not
// pass as that version: when it does not read as one, its own version is reported.
template <class F>
auto RejectingNewerVersions(std::span<const uint8_t> head, int64_t fileSize, std::string_view tableName, F read) {
    try {
        return read();
    } catch (const Exception&) {
        double current = CurrentLayoutVersion(head, fileSize);
        // When no newer version stands at the current offset, or the probe chose the long-name
        // layout, the original exception goes on unchanged.
        if (std::isfinite(current) && current > internalCurrentVersion + versionSlack &&
            TTableFileLayout(ProbeTableVersion(head, fileSize)).ShortNames())
            ThrowNewerVersion(tableName, current);
        throw;
    }
}

} // namespace

// Must be called after fieldHeaders or the version changed: FileSize works from the stored layout
// and does not look at the field list.
void TTableFileHeaders::UpdateLayout() {
    tableHeader.fieldCount = int32_t(fieldHeaders.size());
    layout = TRecordLayout::Compute(fieldHeaders, tableHeader.version);
}

// The offset of the slot just past the last record, which is where the file ends.
int64_t TTableFileHeaders::FileSize() const {
    return layout.SlotOffset(tableHeader.recordCount);
}

// Builds the header image on top of the stored bytes, so reserved and unused bytes survive a
// rewrite. Stored bytes beyond the new header are dropped, and missing ones are zero.
std::vector<uint8_t> TTableFileHeaders::Encode(std::span<const uint8_t> stored) const {
    TTableFileLayout fileLayout(tableHeader.version);
    int64_t size = fileLayout.TableHeaderSize(int64_t(fieldHeaders.size()));
    std::vector<uint8_t> image(size_t(size), 0);
    std::copy_n(stored.begin(), std::min(stored.size(), image.size()), image.begin());
    TableHeaderType header = tableHeader;
    // The count is taken from the list itself, so it matches the field headers written below even
    // if UpdateLayout was not called.
    header.fieldCount = int32_t(fieldHeaders.size());
    fileLayout.EncodeHeader(header, image);
    int64_t at = fileLayout.HeaderSize();
    for (const FieldHeaderType& f : fieldHeaders) {
        fileLayout.EncodeFieldHeader(f, image, at);
        at += fileLayout.FieldHeaderSize();
    }
    return image;
}

// First half of reading a header: the caller passes the start of the file, learns how many bytes
// the header with its fields takes, and then calls Decode with at least that many. The start must
// already hold the fixed part of the header, or this raises.
int64_t TTableFileHeaders::RequiredHeadSize(std::span<const uint8_t> head, int64_t fileSize,
                                            std::string_view tableName) {
    return RejectingNewerVersions(head, fileSize, tableName, [&] {
        THeaderPart part = DecodeHeaderPart(head, fileSize, tableName);
        return part.layout.TableHeaderSize(part.header.fieldCount);
    });
}

TTableFileHeaders TTableFileHeaders::Decode(std::span<const uint8_t> head, int64_t fileSize,
                                            std::string_view tableName) {
    return RejectingNewerVersions(head, fileSize, tableName, [&] { return DecodeAll(head, fileSize, tableName); });
}

void CheckUpgradeAllowed(const TableHeaderType& header, int32_t blobFieldCount, bool readOnly) {
    if (readOnly)
        throw Exception("Error in TEasyDataManager.ConvertToCurrentTable - table is in ReadOnly mode!");
    // Only the combination is refused: version 1.24 without BLOB fields may be converted, with one
    // it may not, and from 1.25 on BLOB fields do not matter.
    if (HasUncompressedBLOBIndex(header.version) && blobFieldCount > 0)
        throw Exception("Error in TEasyDataManager.ConvertToCurrentTable - this table format is not supported, "
                        "version = " + FormatVersion(header.version) +
                        "\r\nPlease contact technical support to have the table converted.");
}

} // namespace zam
