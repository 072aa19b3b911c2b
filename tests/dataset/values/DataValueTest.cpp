// Typed values: storage of each type, ownership of the bytes, the typed reads and their
// errors, variants.
#include "tests/support/ErrorText.h"
#include "tests/support/NativeError.h"
#include "tests/support/SqlValues.h"

#include "engine/dataset/values/DataValue.h"
#include "engine/storage/base/ETblExcept.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace zam;
using namespace zam::sqltest;
using zam::test::NativeOf;

namespace {

// Reads the first sizeof(T) bytes of the stored form, so T has to be the type the value is really
// stored as. It must not be used on a NULL, whose pData is null. Copying with memcpy makes no
// demand on the alignment of the bytes.
template <class T>
T Stored(const TETblDataValue& v) {
    T number{};
    std::memcpy(&number, v.pData(), sizeof number);
    return number;
}

TEST(DataValue, EachTypeHasItsStorageSize) {
    // Text sizes include the terminator: "abc" takes 3 + 1 = 4 bytes, and as wide text (3 + 1) * 2
    // = 8. Date and Time also take 8 bytes, although the number they store fills only the first
    // four.
    struct Case {
        TETblDataValue value;
        TFieldType type;
        int32_t size;
    } cases[] = {
        {S("abc"), ftString, 4},
        {WS("abc"), ftWideString, 8},
        {SI(-2), ftSmallint, 2},
        {I(7), ftInteger, 4},
        {W(65535), ftWord, 2},
        {B(true), ftBoolean, 1},
        {F(1.5), ftFloat, 8},
        {C(2.25), ftCurrency, 8},
        {D(2011, 7, 4), ftDate, 8},
        {T(13, 5, 9, 7), ftTime, 8},
        {DT(2011, 7, 4, 13, 5, 9, 7), ftDateTime, 8},
        {LI(-5), ftLargeint, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.value));
        EXPECT_EQ(c.value.DataType(), c.type);
        EXPECT_EQ(c.value.DataSize(), c.size);
        EXPECT_FALSE(c.value.IsNull());
        EXPECT_FALSE(c.value.IsDataLinked());
    }
}

TEST(DataValue, EmptyTextIsATypedNull) {
    // An empty text keeps its type but owns no bytes, not even a terminator, so code that reads
    // pData has to test for NULL first.
    for (const TETblDataValue& v : {S(""), WS("")}) {
        EXPECT_TRUE(v.IsNull());
        EXPECT_EQ(v.DataSize(), 0);
        EXPECT_EQ(v.pData(), nullptr);
    }
    EXPECT_EQ(S("").DataType(), ftString);
    EXPECT_EQ(WS("").DataType(), ftWideString);
}

TEST(DataValue, DatesAreDayNumbersTimesMillisecondsDateTimesBoth) {
    // Two counts meet here. Stored days start with 0001-01-01 as day 1, while GetDateTimeValue
    // counts from 1899-12-30, so stored day 693594 reads as 0.0.
    const TETblDataValue zero = D(1899, 12, 30);
    EXPECT_EQ(Stored<int32_t>(zero), 693594);
    EXPECT_EQ(GetDateTimeValue(zero), 0.0);
    EXPECT_EQ(Stored<int32_t>(D(1, 1, 1)), 1);
    // 13:05:09 is 13 * 3600 + 5 * 60 + 9 = 47109 seconds, and 7 ms more give 47109007.
    EXPECT_EQ(Stored<int32_t>(T(13, 5, 9, 7)), 47109007);
    EXPECT_EQ(Stored<double>(DT(1899, 12, 30, 0, 0, 1)), 693594.0 * 86400000 + 1000);

    // Before 1899-12-30 the time still counts forward from midnight.
    TETblDataValue early;
    // The whole part of -1.25 is the day, one before 1899-12-30, and the fraction is the time
    // without its sign: 0.25 of a day is 06:00. Taking it as a plain sum would give 18:00 two days
    // before instead.
    SetDateTimeValue(early, -1.25);
    EXPECT_EQ(Stored<double>(early), 693593.0 * 86400000 + 6 * 3600000);
    EXPECT_EQ(GetDateTimeValue(early), -1.25);
    EXPECT_EQ(Describe(early), "DateTime 1899-12-29 06:00:00");
    EXPECT_EQ(Describe(DT(2011, 7, 4, 13, 5, 9, 7)), "DateTime 2011-07-04 13:05:09.007");
    EXPECT_EQ(GetDateTimeValue(T(6, 0, 0)), 0.25);
}

TEST(DataValue, CopiesAreDeepAndOwnedLinksAreNeverFreed) {
    char record[] = "linked";
    TETblDataValue linked;
    // sizeof record counts the terminator too, which the stored form of a text includes.
    linked.Link(ftString, reinterpret_cast<uint8_t*>(record), sizeof record, false);
    EXPECT_TRUE(linked.IsDataLinked());

    TETblDataValue copy = linked;
    EXPECT_FALSE(copy.IsDataLinked());
    EXPECT_NE(copy.pData(), linked.pData());
    // Changing the buffer after the copy was made separates the two: the link shows the new
    // letter, the copy keeps the old one.
    record[0] = 'L';
    EXPECT_EQ(GetTextView(copy), "linked");
    EXPECT_EQ(GetTextView(linked), "Linked");

    TETblDataValue assigned = S("old");
    // Assigning from a linked value copies the bytes as they are now, with the capital L, and the
    // target owns them. Its previous text is replaced.
    AssignDataValue(linked, assigned);
    EXPECT_EQ(GetTextView(assigned), "Linked");
    EXPECT_FALSE(assigned.IsDataLinked());

    TETblDataValue moved = std::move(copy);
    EXPECT_EQ(GetTextView(moved), "linked");
    // A moved-from value is left as a NULL without a type, so it can still be queried or given a
    // new value.
    EXPECT_TRUE(copy.IsNull());
    EXPECT_EQ(copy.DataType(), ftUnknown);

    ClearDataValue(linked); // drops the link; the record buffer stays the caller's
    EXPECT_TRUE(linked.IsNull());
    EXPECT_EQ(linked.pData(), nullptr);
    EXPECT_EQ(record[1], 'i');
}

TEST(DataValue, SetOperationsReplaceTheValue) {
    TETblDataValue v = S("text");
    SetIntegerValue(v, 3);
    EXPECT_EQ(Describe(v), "Integer 3");
    // SetNullValue drops the bytes but gives the value a type; InitDataValue further down resets
    // the type to Unknown as well.
    SetNullValue(v, ftFloat);
    EXPECT_EQ(Describe(v), "NULL Float");
    EXPECT_EQ(v.pData(), nullptr);
    InitDataValue(v);
    EXPECT_EQ(Describe(v), "NULL Unknown");
}

// The typed reads do not convert: a SmallInt is refused as an Integer even though it would fit. A
// NULL of the right type raises the same error as a value of the wrong type, so callers have to
// test IsNull first.
TEST(DataValue, TypedReadsRaiseTheirCodesForOtherTypesAndNull) {
    struct Case {
        std::function<void()> read;
        int native;
        const char* text;
    } cases[] = {
        {[] { GetIntegerValue(SI(1)); }, 2107, "Not Integer data type - Native error: 02107"},
        {[] { GetIntegerValue(Null(ftInteger)); }, 2107, "Not Integer data type - Native error: 02107"},
        {[] { GetSmallintValue(I(1)); }, 61, "Not a small integer data type - Native error: 00061"},
        {[] { GetLargeintValue(I(1)); }, 62, "Not a large integer data type - Native error: 00062"},
        {[] { GetWordValue(SI(1)); }, 63, "Not a word data type - Native error: 00063"},
        {[] { GetBooleanValue(I(1)); }, 2113, "Not Boolean data type - Native error: 02113"},
        {[] { GetFloatValue(I(1)); }, 60, "Not a float data type - Native error: 00060"},
        {[] { GetFloatValue(Null(ftFloat)); }, 60, "Not a float data type - Native error: 00060"},
        {[] { GetDateTimeValue(S("2011-07-04")); }, 2140, "Not DateTime data type - Native error: 02140"},
        {[] { GetDateTimeValue(Null(ftDate)); }, 2140, "Not DateTime data type - Native error: 02140"},
    };
    for (const Case& c : cases) {
        // The read runs once for the code and again for the text, so each lambda has to build its
        // own value and be repeatable.
        EXPECT_EQ(NativeOf(c.read), c.native);
        EXPECT_EQ(test::ErrorOf(c.read), c.text);
    }
    // The two exceptions to the strict type check: an AutoInc reads as an Integer, and a Currency
    // as a Float.
    EXPECT_EQ(GetIntegerValue(AI(9)), 9);
    EXPECT_EQ(GetFloatValue(C(2.5)), 2.5);
}

TEST(DataValue, StringReadsOfEachType) {
    EXPECT_EQ(GetStringValue(S("abc")), "abc");
    EXPECT_EQ(GetStringValue(Bytes(ftMemo, "memo text")), "memo text");
    // The length 5 is needed to get the zero byte into the string at all. A FmtMemo read stops at
    // that zero, so "to" is dropped.
    EXPECT_EQ(GetStringValue(Bytes(ftFmtMemo, std::string("up\0to", 5))), "up");
    EXPECT_EQ(GetStringValue(I(-12)), "-12");
    EXPECT_EQ(GetStringValue(F(0.1)), "0.1");
    TFormatSettings comma;
    comma.DecimalSeparator = ',';
    EXPECT_EQ(GetStringValue(F(2.5), comma), "2,5");
    // Unlike the typed reads, this one does not raise: a SmallInt gives an empty string, the same
    // as a NULL, and the result alone cannot tell them apart.
    EXPECT_EQ(GetStringValue(SI(3)), "");
    EXPECT_EQ(GetStringValue(Null(ftString)), "");
    EXPECT_EQ(GetWideStringValue(WS("wide é")), u"wide é");
    EXPECT_EQ(GetWideStringValue(Null(ftWideString)), u"");
}

TEST(DataValue, VariantOfEachType) {
    // Some types share a variant kind, so the field type cannot be recovered from the variant:
    // AutoInc and Integer both become varInteger, Float and Currency varDouble, Date and DateTime
    // varDate.
    struct Case {
        TETblDataValue value;
        TVarType kind;
        std::string text;
    } cases[] = {
        {S("ab"), varString, "ab"},
        {SI(-3), varSmallint, "-3"},
        {I(70000), varInteger, "70000"},
        {AI(4), varInteger, "4"},
        {W(65535), varWord, "65535"},
        {B(true), varBoolean, "True"},
        {F(2.5), varDouble, "2.5"},
        {C(1.25), varDouble, "1.25"},
        {D(2011, 7, 4), varDate, "2011-07-04"},
        {DT(2011, 7, 4, 13, 5, 9), varDate, "2011-07-04 13:05:09"},
        {WS("wé"), varOleStr, "wé"},
        {LI(int64_t(1) << 40), varInt64, "1099511627776"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.value));
        const TVariant v = DataValueToVariant(c.value);
        EXPECT_EQ(v.VarType(), c.kind);
        EXPECT_EQ(v.AsString(), c.text);
    }
    EXPECT_TRUE(DataValueToVariant(Null(ftInteger)).IsNull());
    // Memo and Blob values turn into a NULL variant even when they hold bytes, so their content
    // has to be read from the value itself.
    EXPECT_TRUE(DataValueToVariant(Bytes(ftMemo, "memo")).IsNull());
    EXPECT_TRUE(DataValueToVariant(Bytes(ftBlob, "blob")).IsNull());
}

} // namespace
