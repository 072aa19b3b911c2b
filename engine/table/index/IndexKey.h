// The engine's key order: how two record slot images compare under one index
// definition. Every index build, check, maintenance step and key search goes through
// TIndexKeyCompare, so the order stored in index files is the order searched.
//
// Per key field, in key order: the record id (field -1) compares as an unsigned
// 32-bit number, always ascending; any other field reads its null bits first (NULL is
// the smallest value, two NULLs are equal), then compares by type, and the outcome is
// reversed for a descending field. The first key field that differs decides; there is
// no further tie-break. Strings use the engine's fixed collation (ETblStrFunc.h).
#pragma once

#include "engine/table/files/TableFiles.h"
#include "engine/table/files/TableFilesIndex.h"
#include "platform/FieldTypes.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

class TCollation;

// Field types that can be key fields: ftString .. ftDateTime, ftWideString, ftLargeint.
bool IsIndexableFieldType(TFieldType fieldType);

// The caller's compare options. Building, checking, maintenance and the manager's
// index search use none; the dataset's key searches choose them.
struct TKeyCompareOptions {
    bool caseLess = false;       // every string key field compares case-insensitively
    bool partialKey = false;     // a string value matches when it begins with the second value
    bool exactDateTime = false;  // date-times compare by their exact stored parts, no tolerance

    bool operator==(const TKeyCompareOptions&) const = default;
};

// Key order of one index definition over slot images of one record layout. Built once
// per definition and layout; reads nothing outside the slot images it is given, so a
// damaged slot (a string without its terminator, a NaN) gives some order, never a stray
// read.
class TIndexKeyCompare {
public:
    // Raises when a key field number is neither -1 nor a field of the layout.
    TIndexKeyCompare(const IndexHeaderType& index, std::span<const FieldHeaderType> fields,
                     const TRecordLayout& layout, TKeyCompareOptions options = {});
    TIndexKeyCompare(const IndexHeaderType& index, const TTableFileHeaders& headers,
                     TKeyCompareOptions options = {});

    int32_t KeyFieldCount() const { return int32_t(parts_.size()); }
    const TKeyCompareOptions& Options() const { return options_; }
    // Whether the key is the record id alone.
    bool IsRecordIdOnly() const { return parts_.size() == 1 && parts_[0].fieldNo == -1; }

    // -1 when slot a sorts before slot b, 0 when their keys are equal, 1 when after;
    // over all key fields, or over the first keyFieldCount of them (a partial key).
    int Compare(const uint8_t* a, const uint8_t* b) const { return Compare(a, b, KeyFieldCount()); }
    int Compare(const uint8_t* a, const uint8_t* b, int32_t keyFieldCount) const;

    // The compact form: the key fields of a slot copied together (a null flag byte and
    // the stored value per field, the record id as is), and this order over such copies.
    // A build sorts the copies, reading memory in order instead of one slot per compare;
    // the order is the same, compare for compare.
    int32_t CompactSize() const;
    void ExtractCompact(const uint8_t* slot, uint8_t* out) const;
    TIndexKeyCompare CompactForm() const;

    // The byte image: where every key field's order is a byte order (strings under the
    // collation, integers, booleans, the record id), the key written once per record so
    // that two keys compare as their images do under CompareImages. A sort then compares
    // bytes instead of decoding text at every compare; the order is the same, compare
    // for compare. HasImage is false for any other key (floats, dates, date-times, wide
    // strings) and for partial-key compares: those sort through Compare.
    bool HasImage() const;
    // Bytes an image takes at most.
    int32_t ImageBound() const;
    // Writes the image of a slot to out (ImageBound bytes) under collation, which must be
    // the one string compares use; returns its length.
    int32_t ExtractImage(const uint8_t* slot, uint8_t* out, const TCollation& collation) const;
    static int CompareImages(const uint8_t* a, int32_t lengthA, const uint8_t* b, int32_t lengthB);

    // Whether keys in other's order are in this compare's order too, and both orders are
    // total (every part one that HasImage covers, alike in direction and letter case): the
    // keys equal to a searched one then stand together, and halving finds their bounds.
    bool SharesTotalOrder(const TIndexKeyCompare& other) const {
        return parts_ == other.parts_ && HasImage() && other.HasImage();
    }

    // Whether this compare is the one the definition and table give now (with the same
    // options): a compare kept between writes is checked this way, without allocating,
    // before it is used again. Raises as the constructor does.
    bool Matches(const IndexHeaderType& index, const TTableFileHeaders& headers) const;

private:
    TIndexKeyCompare() = default;

    struct TKeyPart {
        int32_t fieldNo;     // -1: the record id
        TFieldType type;
        int32_t offset;      // field data (or record id) within the slot
        int32_t size;        // storage size in the slot
        int32_t nullByte;    // within the slot
        uint8_t nullMask;
        bool descending;
        bool caseLess;
        bool comparable;     // the stored size holds the type's value; else it orders nothing
        bool terminated;     // a string known to end in a zero byte within size + 1 (compact form)
        // Compact form only (else 0, and 0 for the record id, whose compare costs no more
        // than the test): the field's bytes (null flag, value, terminator), equal when alike.
        int32_t compactFirst;
        int32_t compactLength;

        bool operator==(const TKeyPart&) const = default;
    };

    static int32_t CompactPadding(const TKeyPart& part) { return part.type == ftString ? 1 : 0; }

    static TKeyPart MakePart(const IndexHeaderType& index, int32_t k, std::span<const FieldHeaderType> fields,
                             const TRecordLayout& layout, const TKeyCompareOptions& options);
    int ComparePart(const TKeyPart& part, const uint8_t* a, const uint8_t* b) const;
    int CompareValues(const TKeyPart& part, const uint8_t* a, const uint8_t* b) const;
    int CompareStrings(const TKeyPart& part, const uint8_t* a, const uint8_t* b) const;
    int CompareWideStrings(const TKeyPart& part, const uint8_t* a, const uint8_t* b) const;
    int CompareDateTimes(const uint8_t* a, const uint8_t* b) const;
    static bool PartHasImage(const TKeyPart& part);
    static int32_t PartImageBound(const TKeyPart& part);
    static uint8_t* PartImage(const TKeyPart& part, const uint8_t* slot, uint8_t* out, const TCollation& collation);

    std::vector<TKeyPart> parts_;
    TKeyCompareOptions options_;
    // The compact form's key size (0 for slot images).
    int32_t compactSize_ = 0;
    // Wide strings are copied out of the slot first: field offsets need not be aligned.
    mutable std::u16string wideA_;
    mutable std::u16string wideB_;
};

// A string field's value as the key order reads it: up to its zero terminator, or the
// whole field when there is none. The UTF-16 form is copied to aligned storage.
std::string_view FieldString(const uint8_t* p, int32_t size);
void FieldWideString(const uint8_t* p, int32_t size, std::u16string& out);

// Date-time values as the key order sees them (days since 1899-12-30, the time of day
// as fraction, subtracted for days before that date). Exposed for the dataset layer.
double KeyDateToDateTime(int32_t dayNumber);
double KeyTimeStampToDateTime(double milliseconds);
// The key order's date-time compare: closer than 1e-8 day is equal; within one day
// (same integer part) the larger absolute value is the greater; else the larger number.
int CompareKeyDateTimes(double a, double b);

} // namespace zam
