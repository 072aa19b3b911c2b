// Conversions between the value types, their errors, and the compare with its NULL
// states and common types.
#include "tests/support/ErrorText.h"
#include "tests/support/SqlValues.h"

#include "engine/dataset/values/DataConversion.h"
#include "engine/storage/base/ETblExcept.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace zam;
using namespace zam::sqltest;

namespace {

// The expected text is what Describe returns, the type name followed by the value, so one string
// checks both the new type and the content.
struct TConversionCase {
    TETblDataValue from;
    TFieldType to;
    std::string expected;
};

// Takes the value by copy because ConvertDataValue works in place; the const case tables keep
// their originals for the failure messages.
std::string Converted(TETblDataValue value, TFieldType to, const TFormatSettings& settings = DefaultFormatSettings()) {
    ConvertDataValue(value, to, settings);
    return Describe(value);
}

TEST(DataConversion, FromTexts) {
    // Integers too large for the target wrap instead of failing: "70000" becomes 70000 - 65536 =
    // 4464 as SmallInt, and "-1" becomes 65535 as Word. Blanks around a number are accepted. "yes"
    // gives false and no error. Between the two memo types the conversion does nothing, so a Memo
    // asked to become a FmtMemo still describes itself as Memo.
    const TConversionCase cases[] = {
        {S("123"), ftSmallint, "SmallInt 123"},
        {S("70000"), ftSmallint, "SmallInt 4464"},
        {S("-1"), ftWord, "Word 65535"},
        {S(" 42 "), ftInteger, "Integer 42"},
        {S("-7"), ftLargeint, "Largeint -7"},
        {S("TRUE"), ftBoolean, "Boolean true"},
        {S("yes"), ftBoolean, "Boolean false"},
        {S("2.5"), ftFloat, "Float 2.5"},
        {S("-0.125"), ftCurrency, "Currency -0.125"},
        {S("2011-07-04"), ftDate, "Date 2011-07-04"},
        {S("13:05:09"), ftTime, "Time 13:05:09"},
        {S("2011-07-04 13:05:09"), ftDateTime, "DateTime 2011-07-04 13:05:09"},
        {S("2011-07-04"), ftDateTime, "DateTime 2011-07-04 00:00:00"},
        {S("note"), ftMemo, "Memo 'note'"},
        {S("note"), ftFmtMemo, "FmtMemo 'note'"},
        {S("été"), ftWideString, "WideString 'été'"},
        {WS("été"), ftString, "String 'été'"},
        {WS("42"), ftInteger, "Integer 42"},
        {WS("2.5"), ftFloat, "Float 2.5"},
        {WS("2011-07-04"), ftDate, "Date 2011-07-04"},
        {Bytes(ftMemo, "abc"), ftString, "String 'abc'"},
        {Bytes(ftMemo, "abc"), ftWideString, "WideString 'abc'"},
        {Bytes(ftMemo, "abc"), ftFmtMemo, "Memo 'abc'"},
        {Bytes(ftFmtMemo, "abc"), ftMemo, "FmtMemo 'abc'"},
    };
    for (const TConversionCase& c : cases)
        EXPECT_EQ(Converted(c.from, c.to), c.expected) << Describe(c.from) << " to " << FieldTypeName(c.to);

    // Describe shows only the text, so the size needs its own check: three memo bytes become four
    // as a String.
    TETblDataValue memo = Bytes(ftMemo, "abc");
    ConvertDataValue(memo, ftString);
    EXPECT_EQ(memo.DataSize(), 4); // the terminator is added
}

// A text taken as a memo and an integer as an auto-increment value keep their bytes and
// size (the text its terminator), from a value that owns them as from one that links them.
TEST(DataConversion, RetypedValuesKeepTheirBytes) {
    // "live take" has 9 characters and so 10 bytes with its terminator, which must survive the
    // change to a memo. 263 is 0x107 and needs two bytes, so a value cut to its lowest byte would
    // be noticed.
    const TConversionCase cases[] = {
        {S("live take"), ftMemo, "Memo 'live take'"},
        {S("live take"), ftFmtMemo, "FmtMemo 'live take'"},
        {I(263), ftAutoInc, "AutoInc 263"},
    };
    for (const TConversionCase& c : cases) {
        for (const bool linked : {false, true}) {
            // Serves twice: as the expected content in both passes and, in the linked pass, as the
            // buffer the value points at. It is declared before the value and therefore outlives
            // it.
            std::vector<uint8_t> bytes(c.from.pData(), c.from.pData() + c.from.DataSize());
            // Copying gives the value its own bytes, which is the owning case; the Link call below
            // replaces them for the other one.
            TETblDataValue value = c.from;
            if (linked)
                value.Link(c.from.DataType(), bytes.data(), int32_t(bytes.size()), false);
            ConvertDataValue(value, c.to);
            EXPECT_EQ(Describe(value), c.expected) << linked;
            // Has to be an ASSERT and come before the byte check, because std::equal reads
            // bytes.size() bytes from the value and would run past its end if the value were
            // shorter.
            ASSERT_EQ(value.DataSize(), int32_t(bytes.size())) << c.expected << linked;
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), value.pData())) << c.expected << linked;
        }
    }
}

TEST(DataConversion, FromNumbers) {
    // Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. Rounding
    // comes before wrapping, so 70000.4 becomes 70000 and then 4464 as SmallInt. A Boolean tests
    // the unrounded number, since 0.5 is true although it would round to 0. Float text stops at 15
    // digits. As a date, 1.25 is one day after 1899-12-30 plus a quarter of a day: 1899-12-31 at
    // 06:00.
    const TConversionCase cases[] = {
        {SI(-2), ftString, "String '-2'"},
        {W(65535), ftString, "String '65535'"},
        {LI(-5000000000), ftWideString, "WideString '-5000000000'"},
        {SI(-2), ftInteger, "Integer -2"},
        {W(65535), ftInteger, "Integer 65535"},
        {SI(-1), ftWord, "Word 65535"},
        {W(65535), ftSmallint, "SmallInt -1"},
        {I(70000), ftSmallint, "SmallInt 4464"},
        {LI((int64_t(1) << 32) + 5), ftInteger, "Integer 5"},
        {I(5), ftAutoInc, "AutoInc 5"},
        {AI(5), ftInteger, "Integer 5"},
        {I(0), ftBoolean, "Boolean false"},
        {SI(-2), ftBoolean, "Boolean true"},
        {I(3), ftFloat, "Float 3"},
        {LI(3), ftCurrency, "Currency 3"},
        {I(1), ftDate, "Date 1899-12-31"},
        {I(-1), ftDateTime, "DateTime 1899-12-29 00:00:00"},
        {B(true), ftString, "String 'true'"},
        {B(false), ftWideString, "WideString 'false'"},
        {B(true), ftSmallint, "SmallInt 1"},
        {B(true), ftLargeint, "Largeint 1"},
        {B(false), ftFloat, "Float 0"},
        {F(2.5), ftString, "String '2.5'"},
        {F(1.0 / 3), ftString, "String '0.333333333333333'"},
        {F(2.5), ftInteger, "Integer 2"},
        {F(3.5), ftInteger, "Integer 4"},
        {F(-2.5), ftLargeint, "Largeint -2"},
        {F(70000.4), ftSmallint, "SmallInt 4464"},
        {F(0.5), ftBoolean, "Boolean true"},
        {F(1.5), ftCurrency, "Currency 1.5"},
        {C(1.5), ftFloat, "Float 1.5"},
        {C(2.5), ftInteger, "Integer 2"},
        {F(1.25), ftDate, "Date 1899-12-31"},
        {F(1.25), ftTime, "Time 06:00:00"},
        {F(1.25), ftDateTime, "DateTime 1899-12-31 06:00:00"},
    };
    for (const TConversionCase& c : cases)
        EXPECT_EQ(Converted(c.from, c.to), c.expected) << Describe(c.from) << " to " << FieldTypeName(c.to);
}

TEST(DataConversion, FromDatesAndTimes) {
    // A date-time becomes an integer by rounding its day count: 13:05:09 is about 0.545 of a day,
    // so 40728 rises to 40729. A time alone gives 0 even though its fraction is also above one
    // half. Midnight is left out when a date-time becomes text. Day zero and time zero are false
    // as Booleans, and a time that gains a date gets 1899-12-30.
    const TConversionCase cases[] = {
        {D(2011, 7, 4), ftString, "String '2011-07-04'"},
        {DT(2011, 7, 4, 13, 5, 9), ftString, "String '2011-07-04 13:05:09'"},
        {DT(2011, 7, 4, 0, 0, 0), ftWideString, "WideString '2011-07-04'"},
        {D(2011, 7, 4), ftInteger, "Integer 40728"},
        {DT(2011, 7, 4, 13, 5, 9), ftLargeint, "Largeint 40729"},
        {D(2011, 7, 4), ftFloat, "Float 40728"},
        {DT(1899, 12, 30, 6, 0, 0), ftCurrency, "Currency 0.25"},
        {D(1899, 12, 30), ftBoolean, "Boolean false"},
        {D(2011, 7, 4), ftDateTime, "DateTime 2011-07-04 00:00:00"},
        {DT(2011, 7, 4, 13, 5, 9, 7), ftDate, "Date 2011-07-04"},
        {DT(2011, 7, 4, 13, 5, 9, 7), ftTime, "Time 13:05:09.007"},
        {T(13, 5, 9), ftString, "String '13:05:09'"},
        {T(13, 5, 9), ftInteger, "Integer 0"},
        {T(6, 0, 0), ftFloat, "Float 0.25"},
        {T(0, 0, 0), ftBoolean, "Boolean false"},
        {T(6, 0, 0), ftDate, "Date 1899-12-30"},
        {T(6, 0, 0), ftDateTime, "DateTime 1899-12-30 06:00:00"},
    };
    for (const TConversionCase& c : cases)
        EXPECT_EQ(Converted(c.from, c.to), c.expected) << Describe(c.from) << " to " << FieldTypeName(c.to);
}

TEST(DataConversion, TextsFollowTheFormatSettings) {
    // These settings differ from the defaults in each part the test uses: the decimal separator,
    // the order of the date parts and the date separator.
    TFormatSettings settings;
    settings.DecimalSeparator = ',';
    settings.ShortDateFormat = "dd.mm.yyyy";
    settings.DateSeparator = '.';
    // The expected descriptions keep the point and the year-first date, so the settings act on the
    // conversion and not on Describe. Each separator is checked both in reading and in writing.
    // "04.07.2011" must come out as 4 July; read month first, it would be 7 April.
    EXPECT_EQ(Converted(S("2,5"), ftFloat, settings), "Float 2.5");
    EXPECT_EQ(Converted(F(2.5), ftString, settings), "String '2,5'");
    EXPECT_EQ(Converted(S("04.07.2011"), ftDate, settings), "Date 2011-07-04");
    EXPECT_EQ(Converted(D(2011, 7, 4), ftString, settings), "String '04.07.2011'");
}

TEST(DataConversion, NullOnlyTakesTheNewType) {
    // A NULL skips the check of the type pair: Blob to Integer succeeds here, although a Blob that
    // holds a value cannot become another type such as String.
    EXPECT_EQ(Converted(Null(ftInteger), ftString), "NULL String");
    EXPECT_EQ(Converted(Null(ftBlob), ftInteger), "NULL Integer");
    EXPECT_EQ(Converted(Null(), ftDate), "NULL Date");
    // Converting to the type a value already has leaves it alone, even for a Blob, which has no
    // conversion to String.
    EXPECT_EQ(Converted(Bytes(ftBlob, "raw"), ftBlob), "Blob 'raw'");
}

// Code 2093 covers texts that do not parse, numbers out of range or NaN, and some type pairs such
// as Boolean to Date. Code 2092 covers other type pairs, such as those with a Blob. Memo and Blob
// appear as 'unknown' because FieldTypeToString has no name for them. The source named is not
// always the value's own type: SmallInt to AutoInc is reported as from 'Integer', and WideString
// to Memo as from 'String'.
TEST(DataConversion, FailuresRaiseTheirCodesAndLeaveTheValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        TETblDataValue from;
        TFieldType to;
        std::string message;
    } cases[] = {
        {B(true), ftCurrency, "Can't convert data type from 'Boolean' to 'Currency' - Native error: 02093"},
        {B(true), ftDate, "Can't convert data type from 'Boolean' to 'Date' - Native error: 02093"},
        {B(false), ftDateTime, "Can't convert data type from 'Boolean' to 'DateTime' - Native error: 02093"},
        {C(1), ftTime, "Can't convert data type from 'Currency' to 'Time' - Native error: 02093"},
        {S("12a"), ftInteger, "Can't convert data type from 'String' to 'Integer' - Native error: 02093"},
        {S("5000000000"), ftLargeint, "Can't convert data type from 'String' to 'LargeInt' - Native error: 02093"},
        {S("abc"), ftFloat, "Can't convert data type from 'String' to 'Float' - Native error: 02093"},
        {S("2011-13-01"), ftDate, "Can't convert data type from 'String' to 'Date' - Native error: 02093"},
        {WS("x"), ftTime, "Can't convert data type from 'WideString' to 'Time' - Native error: 02093"},
        {F(1e300), ftInteger, "Can't convert data type from 'Float' to 'Integer' - Native error: 02093"},
        {F(nan), ftLargeint, "Can't convert data type from 'Float' to 'LargeInt' - Native error: 02093"},
        {F(1e300), ftDateTime, "Can't convert data type from 'Float' to 'DateTime' - Native error: 02093"},
        {Bytes(ftBlob, "x"), ftString, "Can't convert data type from 'unknown' to 'String' - Native error: 02092"},
        {S("5"), ftAutoInc, "Can't convert data type from 'Integer' to 'AutoInc' - Native error: 02092"},
        {SI(5), ftAutoInc, "Can't convert data type from 'Integer' to 'AutoInc' - Native error: 02092"},
        {WS("memo"), ftMemo, "Can't convert data type from 'String' to 'unknown' - Native error: 02092"},
        {Bytes(ftMemo, "1"), ftInteger, "Can't convert data type from 'unknown' to 'Integer' - Native error: 02092"},
        {I(5), ftBlob, "Can't convert data type from 'Integer' to 'unknown' - Native error: 02092"},
        {D(2011, 7, 4), ftMemo, "Can't convert data type from 'Date' to 'unknown' - Native error: 02092"},
    };
    for (const auto& c : cases) {
        // Each case converts its own copy, so the original in the table remains as the reference
        // for the check after the error.
        TETblDataValue value = c.from;
        EXPECT_EQ(test::ErrorOf([&] { ConvertDataValue(value, c.to); }), c.message);
        // The conversion may replace the value only once it has succeeded; a caller that catches
        // the error still holds the old type and content.
        EXPECT_EQ(Describe(value), Describe(c.from));
    }
}

} // namespace
