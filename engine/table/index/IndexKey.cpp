#include "engine/table/index/IndexKey.h"

#include "engine/storage/text/Collation.h"
#include "engine/storage/text/CollationText.h"
#include "engine/storage/text/ETblStrFunc.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace zam {

namespace {

constexpr double msecsPerDay = 86400000.0;
// Days from 0001-01-01 (day 1) to 1899-12-30, the platform's date-time zero.
constexpr int32_t dateDelta = 693594;
// Two date-time values closer than this (in days) are equal; one millisecond is above it.
constexpr double dateTimeTolerance = 1e-8;

// Slot bytes as a value; field offsets are not aligned, so never through a cast pointer.
template <class T>
T Read(const uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

template <class T>
int Order(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Bytes each type needs in the slot; 0 for the types that order nothing.
int32_t ValueSize(TFieldType type) {
    switch (type) {
    case ftString: case ftWideString: return 1;
    case ftSmallint: case ftWord: case ftBoolean: return 2;
    case ftInteger: case ftAutoInc: case ftTime: case ftDate: return 4;
    case ftFloat: case ftCurrency: case ftDateTime: case ftLargeint: return 8;
    default: return 0;
    }
}

int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// Whether n bytes at a and b are alike: eight at a time, without a call for the few
// bytes of a key field.
bool SameBytes(const uint8_t* a, const uint8_t* b, int32_t n) {
    for (; n >= 8; a += 8, b += 8, n -= 8)
        if (Read<uint64_t>(a) != Read<uint64_t>(b))
            return false;
    for (; n > 0; ++a, ++b, --n)
        if (*a != *b)
            return false;
    return true;
}

// A key field's stored bytes: a number's width copied inline, not by a call for each of
// the few bytes of every key of every added record.
void CopyFieldBytes(uint8_t* out, const uint8_t* field, int32_t size) {
    switch (size) {
    case 2: std::memcpy(out, field, 2); break;
    case 4: std::memcpy(out, field, 4); break;
    case 8: std::memcpy(out, field, 8); break;
    default: std::memcpy(out, field, size_t(size)); break;
    }
}

// An unsigned value's bytes, most significant first: byte order is then number order.
uint8_t* PutBigEndian(uint8_t* out, uint64_t value, int bytes) {
    for (int k = bytes - 1; k >= 0; --k)
        *out++ = uint8_t(value >> (8 * k));
    return out;
}

// A signed value with its sign bit flipped, so that negatives come first in byte order.
template <class T>
uint8_t* PutSigned(uint8_t* out, T value) {
    constexpr int bits = int(sizeof(T)) * 8;
    const uint64_t raw = uint64_t(std::make_unsigned_t<T>(value)) ^ (uint64_t(1) << (bits - 1));
    return PutBigEndian(out, raw, int(sizeof(T)));
}

// A collation key (1 .. 2^21; 0 is the end of the text) in one byte below 0xE0, else in
// three whose first byte is 0xE0 or above: the bytes keep the keys' order, and every key
// starts with a byte above 0, the end mark.
constexpr uint32_t kShortKeyLimit = 0xE0;
constexpr int32_t kLongKeyBytes = 3;

uint8_t* PutCollationKey(uint8_t* out, uint32_t key) {
    if (key < kShortKeyLimit) {
        *out++ = uint8_t(key);
        return out;
    }
    const uint32_t rest = key - kShortKeyLimit;
    *out++ = uint8_t(kShortKeyLimit + (rest >> 16));
    *out++ = uint8_t(rest >> 8);
    *out++ = uint8_t(rest);
    return out;
}

} // namespace

std::string_view FieldString(const uint8_t* p, int32_t size) {
    const char* s = reinterpret_cast<const char*>(p);
    const void* zero = std::memchr(s, 0, size_t(size));
    return std::string_view(s, zero ? size_t(static_cast<const char*>(zero) - s) : size_t(size));
}

void FieldWideString(const uint8_t* p, int32_t size, std::u16string& out) {
    out.clear();
    for (int32_t i = 0; i + 1 < size; i += 2) {
        char16_t c = char16_t(p[i] | p[i + 1] << 8);
        if (c == 0)
            break;
        out.push_back(c);
    }
}

bool IsIndexableFieldType(TFieldType fieldType) {
    return (fieldType >= ftString && fieldType <= ftDateTime) || fieldType == ftWideString ||
           fieldType == ftLargeint;
}

double KeyDateToDateTime(int32_t dayNumber) {
    return double(dayNumber < 1 ? 1 : dayNumber) - dateDelta;
}

double KeyTimeStampToDateTime(double milliseconds) {
    double ms = std::round(milliseconds);
    double day = std::trunc(ms / msecsPerDay);
    double fraction = (ms - day * msecsPerDay) / msecsPerDay;
    double days = day - dateDelta;
    return days >= 0 ? days + fraction : days - fraction;
}

int CompareKeyDateTimes(double a, double b) {
    if (std::fabs(a - b) < dateTimeTolerance)
        return 0;
    if (std::trunc(a) == std::trunc(b))
        return Order(std::fabs(a), std::fabs(b));
    return Order(a, b);
}

TIndexKeyCompare::TIndexKeyCompare(const IndexHeaderType& index, std::span<const FieldHeaderType> fields,
                                   const TRecordLayout& layout, TKeyCompareOptions options)
    : options_(options) {
    int32_t count = std::min<int32_t>(index.indexCount, int32_t(index.indexFields.size()));
    parts_.reserve(size_t(std::max(count, 0)));
    for (int32_t k = 0; k < count; ++k)
        parts_.push_back(MakePart(index, k, fields, layout, options));
}

TIndexKeyCompare::TIndexKeyCompare(const IndexHeaderType& index, const TTableFileHeaders& headers,
                                   TKeyCompareOptions options)
    : TIndexKeyCompare(index, headers.fieldHeaders, headers.layout, options) {}

TIndexKeyCompare::TKeyPart TIndexKeyCompare::MakePart(const IndexHeaderType& index, int32_t k,
                                                      std::span<const FieldHeaderType> fields,
                                                      const TRecordLayout& layout,
                                                      const TKeyCompareOptions& options) {
    int32_t fieldNo = index.indexFields[size_t(k)];
    TKeyPart part{};
    part.fieldNo = fieldNo;
    if (fieldNo == -1) {
        part.type = ftInteger;
        part.offset = layout.recordSize;
        part.size = 4;
        part.comparable = true;
        return part;
    }
    if (fieldNo < 0 || size_t(fieldNo) >= fields.size() || size_t(fieldNo) >= layout.fieldOffsets.size() ||
        int64_t(fieldNo) >= int64_t(layout.fieldFlagsSize) * 8)
        throw Exception("TIndexKeyCompare - key field " + std::to_string(fieldNo) + " of index \"" +
                        index.indexName.str() + "\" is not a field of the table");
    part.type = fields[size_t(fieldNo)].fieldType;
    part.offset = layout.fieldOffsets[size_t(fieldNo)];
    part.size = layout.fieldSizes[size_t(fieldNo)];
    part.nullByte = layout.recNullOffset + fieldNo / 8;
    part.nullMask = uint8_t(1u << (fieldNo % 8));
    part.descending = !IndexHeaderType::FlagBit(index.indexOrders, k) || index.descending;
    part.caseLess = IsStringFieldType(part.type) &&
                    (IndexHeaderType::FlagBit(index.indexCaseIns, k) || index.ignoreCase || options.caseLess);
    part.comparable = ValueSize(part.type) > 0 && part.size >= ValueSize(part.type);
    return part;
}

bool TIndexKeyCompare::Matches(const IndexHeaderType& index, const TTableFileHeaders& headers) const {
    const int32_t count = std::max(std::min<int32_t>(index.indexCount, int32_t(index.indexFields.size())), 0);
    if (size_t(count) != parts_.size())
        return false;
    for (int32_t k = 0; k < count; ++k)
        if (!(MakePart(index, k, headers.fieldHeaders, headers.layout, options_) == parts_[size_t(k)]))
            return false;
    return true;
}

int TIndexKeyCompare::Compare(const uint8_t* a, const uint8_t* b, int32_t keyFieldCount) const {
    int32_t count = std::min(keyFieldCount, KeyFieldCount());
    for (int32_t k = 0; k < count; ++k) {
        const TKeyPart& part = parts_[size_t(k)];
        // Two compact fields alike byte for byte are equal under every field's order:
        // low-cardinality keys meet that at most compares, and the field is read once.
        if (part.compactLength > 0 && SameBytes(a + part.compactFirst, b + part.compactFirst, part.compactLength))
            continue;
        int c = part.fieldNo == -1 ? Order(Read<uint32_t>(a + part.offset), Read<uint32_t>(b + part.offset))
                                   : ComparePart(part, a, b);
        if (c != 0)
            return c;
    }
    return 0;
}

int32_t TIndexKeyCompare::CompactSize() const {
    int32_t size = 0;
    for (const TKeyPart& part : parts_)
        size += part.fieldNo == -1 ? part.size : 1 + part.size + CompactPadding(part);
    return size;
}

void TIndexKeyCompare::ExtractCompact(const uint8_t* slot, uint8_t* out) const {
    for (const TKeyPart& part : parts_) {
        if (part.fieldNo != -1)
            *out++ = (slot[part.nullByte] & part.nullMask) != 0 ? 1 : 0;
        CopyFieldBytes(out, slot + part.offset, part.size);
        out += part.size;
        // A string gets a terminator of its own, so its compare need not look for it.
        for (int32_t k = 0; k < CompactPadding(part); ++k)
            *out++ = 0;
    }
}

TIndexKeyCompare TIndexKeyCompare::CompactForm() const {
    TIndexKeyCompare compact;
    compact.options_ = options_;
    int32_t at = 0;
    for (TKeyPart part : parts_) {
        if (part.fieldNo != -1) {
            part.nullByte = at++;
            part.nullMask = 1;
        }
        part.offset = at;
        at += part.size + (part.fieldNo == -1 ? 0 : CompactPadding(part));
        part.terminated = part.type == ftString && part.fieldNo != -1;
        if (part.fieldNo != -1) {
            part.compactFirst = part.nullByte;
            part.compactLength = at - part.nullByte;
        }
        compact.parts_.push_back(part);
    }
    compact.compactSize_ = at;
    return compact;
}

bool TIndexKeyCompare::PartHasImage(const TKeyPart& part) {
    if (part.fieldNo == -1 || !part.comparable)
        return true;
    switch (part.type) {
    case ftString: case ftSmallint: case ftWord: case ftInteger: case ftAutoInc: case ftTime: case ftLargeint:
    case ftBoolean:
        return true;
    default:
        return false;
    }
}

bool TIndexKeyCompare::HasImage() const {
    if (options_.partialKey)
        return false;
    for (const TKeyPart& part : parts_)
        if (!PartHasImage(part))
            return false;
    return true;
}

int32_t TIndexKeyCompare::PartImageBound(const TKeyPart& part) {
    if (part.fieldNo == -1)
        return 4;
    if (!part.comparable)
        return 1;
    // Each byte of a string is at most one character, each character one key.
    return 1 + (part.type == ftString ? part.size * kLongKeyBytes + 1 : ValueSize(part.type));
}

int32_t TIndexKeyCompare::ImageBound() const {
    int32_t bound = 0;
    for (const TKeyPart& part : parts_)
        bound += PartImageBound(part);
    return bound;
}

// A key field's image: the record id as an unsigned number; any other field a null mark
// (NULL first, and nothing after it) and then its value. A descending field's bytes are
// inverted: a string's end mark then sorts after every character, as a longer text must.
uint8_t* TIndexKeyCompare::PartImage(const TKeyPart& part, const uint8_t* slot, uint8_t* out,
                                     const TCollation& collation) {
    if (part.fieldNo == -1)
        return PutBigEndian(out, Read<uint32_t>(slot + part.offset), 4);
    uint8_t* const start = out;
    const bool isNull = (slot[part.nullByte] & part.nullMask) != 0;
    *out++ = isNull ? 0 : 1;
    if (!isNull && part.comparable) {
        const uint8_t* p = slot + part.offset;
        switch (part.type) {
        case ftString: {
            const std::string_view text = FieldString(p, part.size);
            const TUtf8Sized units(text.data(), text.size());
            for (size_t i = 0, length = 0; i < text.size(); i += length) {
                const uint32_t unit = units.Decode(i, length);
                out = PutCollationKey(out, part.caseLess ? collation.FoldKey(unit) : collation.Key(unit));
            }
            *out++ = 0;
            break;
        }
        case ftSmallint: out = PutSigned(out, Read<int16_t>(p)); break;
        case ftWord: out = PutBigEndian(out, Read<uint16_t>(p), 2); break;
        case ftInteger: case ftAutoInc: case ftTime: out = PutSigned(out, Read<int32_t>(p)); break;
        case ftLargeint: out = PutSigned(out, Read<int64_t>(p)); break;
        case ftBoolean: *out++ = p[0] != 0 ? 1 : 0; break;
        default: break;
        }
    }
    if (part.descending)
        for (uint8_t* q = start; q < out; ++q)
            *q = uint8_t(~*q);
    return out;
}

int32_t TIndexKeyCompare::ExtractImage(const uint8_t* slot, uint8_t* out, const TCollation& collation) const {
    uint8_t* end = out;
    for (const TKeyPart& part : parts_)
        end = PartImage(part, slot, end, collation);
    return int32_t(end - out);
}

int TIndexKeyCompare::CompareImages(const uint8_t* a, int32_t lengthA, const uint8_t* b, int32_t lengthB) {
    const int c = std::memcmp(a, b, size_t(std::min(lengthA, lengthB)));
    return c != 0 ? Sign(c) : Order(lengthA, lengthB);
}

int TIndexKeyCompare::ComparePart(const TKeyPart& part, const uint8_t* a, const uint8_t* b) const {
    if (part.fieldNo == -1)
        return Order(Read<uint32_t>(a + part.offset), Read<uint32_t>(b + part.offset));
    bool nullA = (a[part.nullByte] & part.nullMask) != 0;
    bool nullB = (b[part.nullByte] & part.nullMask) != 0;
    int c;
    if (nullA || nullB)
        c = nullA == nullB ? 0 : (nullA ? -1 : 1);
    else
        c = part.comparable ? CompareValues(part, a + part.offset, b + part.offset) : 0;
    return part.descending ? -c : c;
}

int TIndexKeyCompare::CompareValues(const TKeyPart& part, const uint8_t* a, const uint8_t* b) const {
    switch (part.type) {
    case ftString: return CompareStrings(part, a, b);
    case ftWideString: return CompareWideStrings(part, a, b);
    case ftSmallint: return Order(Read<int16_t>(a), Read<int16_t>(b));
    case ftWord: return Order(Read<uint16_t>(a), Read<uint16_t>(b));
    case ftInteger: case ftAutoInc: case ftTime: return Order(Read<int32_t>(a), Read<int32_t>(b));
    case ftLargeint: return Order(Read<int64_t>(a), Read<int64_t>(b));
    // Any non-zero byte is True; two different True bytes are equal, so the compare
    // stays symmetric (False before True).
    case ftBoolean: return Order(a[0] != 0, b[0] != 0);
    case ftFloat: case ftCurrency: return Order(Read<double>(a), Read<double>(b));
    case ftDate: {
        // Whole days: the date-time rules reduce to the order of the (clamped) day numbers.
        double x = KeyDateToDateTime(Read<int32_t>(a));
        double y = KeyDateToDateTime(Read<int32_t>(b));
        return options_.exactDateTime ? Order(std::trunc(x), std::trunc(y)) : CompareKeyDateTimes(x, y);
    }
    case ftDateTime: return CompareDateTimes(a, b);
    default: return 0;
    }
}

int TIndexKeyCompare::CompareStrings(const TKeyPart& part, const uint8_t* a, const uint8_t* b) const {
    if (part.terminated && !options_.partialKey) {
        const char* x = reinterpret_cast<const char*>(a);
        const char* y = reinterpret_cast<const char*>(b);
        return Sign(part.caseLess ? CompareAnsiStrNoCase(x, y) : CompareAnsiStr(x, y));
    }
    std::string_view x = FieldString(a, part.size);
    std::string_view y = FieldString(b, part.size);
    if (options_.partialKey) {
        int len = int(y.size());
        return Sign(part.caseLess ? CompareAnsiStrLenNoCase(x, y, len) : CompareAnsiStrLen(x, y, len));
    }
    return Sign(part.caseLess ? CompareAnsiStrNoCase(x, y) : CompareAnsiStr(x, y));
}

int TIndexKeyCompare::CompareWideStrings(const TKeyPart& part, const uint8_t* a, const uint8_t* b) const {
    FieldWideString(a, part.size, wideA_);
    FieldWideString(b, part.size, wideB_);
    std::u16string_view x = wideA_;
    std::u16string_view y = wideB_;
    if (options_.partialKey && x.size() > y.size())
        x = x.substr(0, y.size());
    return Sign(part.caseLess ? CompareWideStrNoCase(x, y) : CompareWideStr(x, y));
}

int TIndexKeyCompare::CompareDateTimes(const uint8_t* a, const uint8_t* b) const {
    double msA = Read<double>(a);
    double msB = Read<double>(b);
    double x = KeyTimeStampToDateTime(msA);
    double y = KeyTimeStampToDateTime(msB);
    if (!options_.exactDateTime)
        return CompareKeyDateTimes(x, y);
    if (std::round(msA) == std::round(msB))
        return 0;
    return Order(x, y);
}

} // namespace zam
