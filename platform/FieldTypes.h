// The platform's field-type enumeration, with its numbering (stored in table files).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zam {

// The values run from 0 to 37 without a gap, and FieldTypeName uses them as array positions.
// Renumbering a type would change the meaning of table files already written; a new one needs the
// next number and a name at the same position.
enum TFieldType : uint8_t {
    ftUnknown = 0, ftString = 1, ftSmallint = 2, ftInteger = 3, ftWord = 4, ftBoolean = 5,
    ftFloat = 6, ftCurrency = 7, ftBCD = 8, ftDate = 9, ftTime = 10, ftDateTime = 11,
    ftBytes = 12, ftVarBytes = 13, ftAutoInc = 14, ftBlob = 15, ftMemo = 16, ftGraphic = 17,
    ftFmtMemo = 18, ftParadoxOle = 19, ftDBaseOle = 20, ftTypedBinary = 21, ftCursor = 22,
    ftFixedChar = 23, ftWideString = 24, ftLargeint = 25, ftADT = 26, ftArray = 27,
    ftReference = 28, ftDataSet = 29, ftOraBlob = 30, ftOraClob = 31, ftVariant = 32,
    ftInterface = 33, ftIDispatch = 34, ftGuid = 35, ftTimeStamp = 36, ftFMTBcd = 37
};

// The type's name as the platform shows it in messages ("String", "Integer", ...).
inline const char* FieldTypeName(TFieldType Type) {
    // Must stay in the order of the enumeration: ftAutoInc is 14 and finds "AutoInc" at index 14.
    static constexpr const char* names[] = {
        "Unknown", "String", "SmallInt", "Integer", "Word", "Boolean", "Float", "Currency", "BCD", "Date",
        "Time", "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo", "Graphic", "FmtMemo", "ParadoxOle",
        "DBaseOle", "TypedBinary", "Cursor", "FixedChar", "WideString", "Largeint", "ADT", "Array", "Reference",
        "DataSet", "OraBlob", "OraClob", "Variant", "Interface", "IDispatch", "Guid", "TimeStamp", "FMTBcd"};
    // A byte from a file can lie outside the enumeration; 38 or more gives "Unknown", the same as
    // ftUnknown, instead of reading past the array.
    return size_t(Type) < sizeof names / sizeof names[0] ? names[Type] : "Unknown";
}

} // namespace zam
