/*
 * These tests write values into fields as text, numbers, dates or variants and read them back
 * through the same accessors, or as the raw bytes kept in a record store. The store supplies the
 * dataset state that permits or blocks a write, and it records null flags and change notices. A
 * write is converted, range-checked and shown to the validation handler before it replaces the old
 * value, and the change handler runs afterwards. A refused write therefore leaves the field as it
 * was. Each test makes its own store.
 */
#include "platform/db/FieldClasses.h"

#include "tests/support/FieldRecordStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace zam;
using zam::test::TFieldRecordStore;

namespace {

// Reads a field's raw slot as a T. memcpy avoids alignment and aliasing trouble, but nothing
// checks the size, so T must be a plain type no larger than the stored slot.
template <class T>
T StoredAs(TFieldRecordStore& store, const TField& field) {
    T value;
    std::memcpy(&value, store.Stored(field).data(), sizeof value);
    return value;
}

} // namespace

TEST(Field, EveryTypeReadsBackWhatWasWrittenAsText) {
    TFieldRecordStore store;
    struct Case { TFieldType type; int32_t size; const char* written; const char* read; };
    // The text read back is normalised. A leading blank is dropped, "tr" is enough for True, and
    // BCD loses trailing zeros. A date field discards the time, and a date-time field prints
    // midnight in full. Milliseconds appear only when they are not zero, and then with three
    // digits: "20:17:40.5" reads back as "20:17:40.500".
    const Case cases[] = {
        {ftString, 10, "Abbey Road", "Abbey Road"},
        {ftWideString, 20, "Ελλάδα 🎵", "Ελλάδα 🎵"},
        {ftSmallint, 0, "-32768", "-32768"},
        {ftInteger, 0, " 2147483647", "2147483647"},
        {ftWord, 0, "65535", "65535"},
        {ftAutoInc, 0, "17", "17"},
        {ftLargeint, 0, "-9223372036854775808", "-9223372036854775808"},
        {ftBoolean, 0, "tr", "True"},
        {ftBoolean, 0, "FALSE", "False"},
        {ftFloat, 0, "0.1", "0.1"},
        {ftFloat, 0, "-1.5e-7", "-1.5E-7"},
        {ftCurrency, 0, "12.34", "12.34"},
        {ftBCD, 0, "12.3400", "12.34"},
        {ftBCD, 0, "-0.0001", "-0.0001"},
        {ftBCD, 0, "922337203685477.5807", "922337203685477.5807"},
        {ftBCD, 0, "-922337203685477.5808", "-922337203685477.5808"},
        {ftBCD, 0, "1.5e3", "1500"},
        {ftDate, 0, "1969-07-20", "1969-07-20"},
        {ftDate, 0, "1969-07-20 20:17", "1969-07-20"},
        {ftTime, 0, "20:17:40.5", "20:17:40.500"},
        {ftDateTime, 0, "1969-07-20 20:17:40", "1969-07-20 20:17:40"},
        {ftDateTime, 0, "1969-07-20", "1969-07-20 00:00:00"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The counter keeps the names distinct, because the store refuses a second field of the
        // same name.
        TField* field = store.AddField(c.type, "F" + std::to_string(n++), c.size);
        field->SetAsString(c.written);
        EXPECT_EQ(field->AsString(), c.read) << c.written;
        EXPECT_FALSE(field->IsNull()) << c.written;
    }
}

// The raw layout is pinned here because accessors that write and read with the same mistake would
// still agree with each other.
TEST(Field, ValuesTravelInTheRecordSlotForms) {
    TFieldRecordStore store;
    TField* date = store.AddField(ftDate, "Bought");
    TField* time = store.AddField(ftTime, "Length");
    TField* stamp = store.AddField(ftDateTime, "Added");
    TField* flag = store.AddField(ftBoolean, "Sealed");
    TField* text = store.AddField(ftString, "Title", 5);
    TField* wide = store.AddField(ftWideString, "Artist", 6);

    date->SetAsDateTime(EncodeDate(2024, 3, 5) + 0.75);
    // Serial 45356 plus the offset 693594 gives 738950.
    EXPECT_EQ(StoredAs<int32_t>(store, *date), 738950); // day 1 = 0001-01-01; the time is dropped
    time->SetAsDateTime(EncodeDate(2024, 3, 5) + EncodeTime(0, 3, 25, 250));
    // Only the time of day is kept, in milliseconds: 3 * 60000 + 25 * 1000 + 250 = 205250. The
    // date is dropped.
    EXPECT_EQ(StoredAs<int32_t>(store, *time), 205250);
    stamp->SetAsDateTime(EncodeDate(2024, 3, 5) + EncodeTime(12, 0, 0, 1));
    // A date-time is one count of milliseconds held in a double: the day number times MSecsPerDay,
    // plus 43200000 for noon and 1 more.
    EXPECT_EQ(StoredAs<double>(store, *stamp), 738950.0 * MSecsPerDay + 43200001);
    EXPECT_EQ(stamp->AsDateTime(), EncodeDate(2024, 3, 5) + EncodeTime(12, 0, 0, 1));
    flag->SetAsBoolean(true);
    // Only "not zero" is checked, so the test does not fix which bit pattern stands for true.
    EXPECT_NE(StoredAs<uint16_t>(store, *flag), 0);
    text->SetAsString("ab");
    // Size 5 takes six bytes: the text, then zeros up to and including the terminator. The zero
    // filling leaves no remains of a longer earlier value.
    EXPECT_EQ(store.Stored(*text), (std::vector<uint8_t>{'a', 'b', 0, 0, 0, 0}));
    wide->SetAsString("xy");
    // For a wide string the size counts bytes, so 6 means three UTF-16 units. A two-byte
    // terminator brings the slot to eight bytes, low byte first.
    EXPECT_EQ(store.Stored(*wide), (std::vector<uint8_t>{'x', 0, 'y', 0, 0, 0, 0, 0}));
}

// The slot holds a 64-bit integer equal to the value times 10000, so 0.1 is stored as 1000 and 7
// as 70000.
TEST(Field, BCDValuesAreTenThousandthsInTheirCurrencyForm) {
    TFieldRecordStore store;
    TField* price = store.AddField(ftBCD, "Price");
    EXPECT_EQ(price->DataSize(), 8);
    price->SetAsFloat(0.1);
    EXPECT_EQ(StoredAs<int64_t>(store, *price), 1000);
    price->SetValue(TVariant(TCurrency{-123456789012345}));
    EXPECT_EQ(StoredAs<int64_t>(store, *price), -123456789012345) << "a currency value arrives exactly";
    EXPECT_EQ(price->AsString(), "-12345678901.2345");
    EXPECT_EQ(price->Value(), TVariant(TCurrency{-123456789012345}));
    EXPECT_EQ(price->Value().VarType(), varCurrency);
    price->SetAsInteger(7);
    EXPECT_EQ(price->AsCurrency().Scaled, 70000);
    EXPECT_EQ(price->AsLargeInt(), 7);
    // 2.00005 is 20000.5 ten-thousandths, which lies between two storable values and ends up as
    // 20000.
    price->SetAsFloat(2.00005);
    EXPECT_EQ(price->AsString(), "2") << "rounded to four decimals";
    // 1e300 is far beyond what a 64-bit integer can hold, and converting it unchecked would be
    // undefined behaviour in C++.
    EXPECT_THROW(price->SetAsFloat(1e300), EDatabaseError);
    EXPECT_EQ(price->AsString(), "2") << "an overflow leaves the value";
    price->Clear();
    EXPECT_TRUE(price->IsNull());
    EXPECT_TRUE(price->Value().IsNull());
    EXPECT_EQ(price->AsString(), "");
}

// Text that is too long is shortened without an error. The cut falls between whole characters, so
// the stored text remains valid UTF-8 or UTF-16.
TEST(Field, LongTextIsCutAtACharacterBoundary) {
    TFieldRecordStore store;
    TField* text = store.AddField(ftString, "Title", 6);
    text->SetAsString("résumé");   // 8 bytes: the last "é" does not fit whole
    // Counted in bytes, "résum" is 1 + 2 + 1 + 1 + 1 = 6 and fills the field exactly.
    EXPECT_EQ(text->AsString(), "résum");
    TField* wide = store.AddField(ftWideString, "Artist", 6);
    wide->SetAsString("ab🎵");      // 4 units: the pair does not fit in 3
    // Cutting at three units would keep half of a surrogate pair, so only two units are stored.
    EXPECT_EQ(wide->AsString(), "ab");
    wide->SetAsString("abcdefgh");
    // With no pair at the boundary, all three units are used.
    EXPECT_EQ(wide->AsString(), "abc");
}

TEST(Field, NullReadsAsEmptyZeroAndNull) {
    TFieldRecordStore store;
    const TFieldType types[] = {ftString, ftWideString, ftSmallint, ftInteger, ftWord, ftLargeint,
                                ftBoolean, ftFloat, ftCurrency, ftDate, ftTime, ftDateTime};
    int n = 0;
    for (TFieldType type : types) {
        TField* field = store.AddField(type, "N" + std::to_string(n++), 8);
        EXPECT_TRUE(field->IsNull());
        EXPECT_EQ(field->AsString(), "");
        EXPECT_TRUE(field->Value().IsNull());
        if (type != ftBoolean && type != ftDate && type != ftTime && type != ftDateTime) {
            // The string types are included: a null string reads as 0, whereas text that is not a
            // number raises an error.
            EXPECT_EQ(field->AsFloat(), 0) << int(type);
        }
        // A value is written before each way of clearing, so every check sees a real change to
        // null and not the state the field started in.
        field->SetValue(TVariant(1));
        EXPECT_FALSE(field->IsNull()) << int(type);
        field->SetValue(TVariant::Null());
        EXPECT_TRUE(field->IsNull()) << int(type);
        field->SetValue(TVariant(1));
        // Empty text means null for every type in the list, strings included. A string field
        // therefore cannot tell an empty value from a missing one.
        field->SetAsString("");
        EXPECT_TRUE(field->IsNull()) << int(type);
        field->SetValue(TVariant(1));
        field->Clear();
        // This asks the store itself, so the null flag is proved to be in the record and not only
        // reported by the field.
        EXPECT_TRUE(store.StoredNull(*field)) << int(type);
    }
}

TEST(Field, NumbersOutsideTheRangeAreRefusedAndLeaveTheValue) {
    TFieldRecordStore store;
    // AddField returns the base class, while the limits belong to the derived ones. static_cast
    // does no check at run time, so the class has to match the field type passed in.
    auto* smallint = static_cast<TIntegerField*>(store.AddField(ftSmallint, "Discs"));
    auto* word = store.AddField(ftWord, "Speed");
    auto* integer = static_cast<TIntegerField*>(store.AddField(ftInteger, "Year"));
    auto* large = static_cast<TLargeintField*>(store.AddField(ftLargeint, "Big"));
    auto* price = static_cast<TFloatField*>(store.AddField(ftFloat, "Price"));
    smallint->SetAsInteger(3);
    word->SetAsInteger(33);
    integer->SetMinValue(1900);
    integer->SetMaxValue(2100);
    // A valid value goes into each field first, so the checks at the end can show that the refused
    // writes changed nothing.
    integer->SetAsInteger(1969);
    large->SetMinValue(-5);
    large->SetMaxValue(5);
    large->SetAsLargeInt(5);
    price->SetMinValue(0);
    price->SetMaxValue(1000);
    price->SetAsFloat(9.99);

    EXPECT_THROW(smallint->SetAsInteger(32768), EDatabaseError);
    EXPECT_THROW(smallint->SetAsString("-40000"), EDatabaseError);
    EXPECT_THROW(word->SetAsInteger(-1), EDatabaseError);
    EXPECT_THROW(integer->SetAsInteger(1899), EDatabaseError);
    // 2100.6 rounds to 2101, past the maximum, and is refused rather than cut down to 2100.
    EXPECT_THROW(integer->SetAsFloat(2100.6), EDatabaseError);
    // The low 32 bits of this number are all zero, so the check has to see the full 64-bit value
    // before it is narrowed.
    EXPECT_THROW(integer->SetAsLargeInt(int64_t(1) << 33), EDatabaseError);
    EXPECT_THROW(large->SetAsLargeInt(6), EDatabaseError);
    EXPECT_THROW(price->SetAsFloat(1000.01), EDatabaseError);
    // NaN compares false with both limits, so a plain "below minimum or above maximum" test would
    // let it through.
    EXPECT_THROW(price->SetAsFloat(std::nan("")), EDatabaseError);
    // The whole text must be a number. The digits before the "x" are not taken on their own.
    EXPECT_THROW(integer->SetAsString("12x"), EDatabaseError);
    EXPECT_THROW(price->SetAsString("1,5"), EDatabaseError);
    try {
        word->SetAsInteger(70000);
        FAIL();
    } catch (const EDatabaseError& e) {
        // No limits were set on this field, so the message shows those of its type.
        EXPECT_STREQ(e.what(), "70000 is not a valid value for field 'Speed'. The allowed range is 0 to 65535");
    }
    EXPECT_EQ(smallint->AsInteger(), 3);
    EXPECT_EQ(word->AsInteger(), 33);
    EXPECT_EQ(integer->AsInteger(), 1969);
    EXPECT_EQ(large->AsLargeInt(), 5);
    EXPECT_EQ(price->AsFloat(), 9.99);
    integer->SetAsFloat(2000.5); // half to even
    EXPECT_EQ(integer->AsInteger(), 2000);
}

// Random bit patterns reach very small, very large and negative numbers that hand-picked values
// would miss. The text must carry enough digits to give back the identical double.
TEST(Field, FloatTextIsExactForEveryDouble) {
    TFieldRecordStore store;
    TField* value = store.AddField(ftFloat, "Value");
    std::mt19937_64 random(3);
    for (int i = 0; i < 2000; ++i) {
        uint64_t bits = random();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        // Infinities and NaN are skipped. NaN is not even equal to itself, so the comparison below
        // could not succeed for it.
        if (!std::isfinite(x))
            continue;
        value->SetAsFloat(x);
        const std::string text = value->AsString();
        // Clearing first makes sure the value compared below comes from the text and not from the
        // earlier write.
        value->Clear();
        value->SetAsString(text);
        ASSERT_EQ(value->AsFloat(), x) << text;
    }
}

TEST(Field, DateTimeTextIsExactToTheMillisecond) {
    TFieldRecordStore store;
    TField* stamp = store.AddField(ftDateTime, "Added");
    std::mt19937 random(5);
    // Day 3652059 is 9999-12-31, so the whole supported calendar can be drawn.
    std::uniform_int_distribution<int32_t> days(1, 3652059);
    std::uniform_int_distribution<int32_t> msecs(0, MSecsPerDay - 1);
    for (int i = 0; i < 2000; ++i) {
        // Starting from a stamp gives a whole number of milliseconds. The text can hold that
        // completely, which is why exact equality is a fair demand below.
        const TDateTime x = TimeStampToDateTime(TTimeStamp{msecs(random), days(random)});
        stamp->SetAsDateTime(x);
        const std::string text = stamp->AsString();
        stamp->SetAsString(text);
        ASSERT_EQ(stamp->AsDateTime(), x) << text;
    }
}

TEST(Field, DatesTheRecordCannotHoldAreRefused) {
    TFieldRecordStore store;
    TField* date = store.AddField(ftDate, "Bought");
    // The first day has serial -693593, so -700000 lies before it.
    EXPECT_THROW(date->SetAsDateTime(-700000), EDatabaseError); // before 0001-01-01
    EXPECT_THROW(date->SetAsDateTime(1e300), EDatabaseError);
    EXPECT_THROW(date->SetAsString("2024-02-30"), EDatabaseError);
    // The field never had a value, and three refused writes must not leave it looking filled.
    EXPECT_TRUE(date->IsNull());
    date->SetAsDateTime(EncodeDate(1, 1, 1));
    EXPECT_EQ(date->AsString(), "0001-01-01");
}

// Two kinds of failure are covered. Some types lack a conversion altogether, such as Boolean to
// integer, while a string has it but fails when its text does not fit.
TEST(Field, ConversionsATypeDoesNotHaveRaise) {
    TFieldRecordStore store;
    TField* flag = store.AddField(ftBoolean, "Sealed");
    TField* year = store.AddField(ftInteger, "Year");
    TField* title = store.AddField(ftString, "Title", 10);
    EXPECT_THROW(flag->AsInteger(), EDatabaseError);
    EXPECT_THROW(year->SetAsBoolean(true), EDatabaseError);
    EXPECT_THROW(year->AsDateTime(), EDatabaseError);
    try {
        // The message names both the field and the requested type, so the faulty access can be
        // found from the text alone.
        flag->SetAsDateTime(1);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Cannot access field 'Sealed' as type DateTime");
    }
    title->SetAsString("abc");
    EXPECT_THROW(title->AsInteger(), EDatabaseError);
    EXPECT_THROW(title->AsBoolean(), EDatabaseError);
    // "perhaps" is neither True nor False nor the beginning of either.
    EXPECT_THROW(flag->SetAsString("perhaps"), EDatabaseError);
}

// A string field stores the text form of what it is given and parses that text again on each typed
// read.
TEST(Field, StringFieldsConvertTheirText) {
    TFieldRecordStore store;
    TField* text = store.AddField(ftString, "Note", 30);
    text->SetAsInteger(-12);
    EXPECT_EQ(text->AsInteger(), -12);
    text->SetAsFloat(0.1);
    EXPECT_EQ(text->AsString(), "0.1");
    EXPECT_EQ(text->AsFloat(), 0.1);
    text->SetAsBoolean(true);
    // A Boolean is stored as the single letter "T", which AsBoolean accepts as the start of True.
    EXPECT_EQ(text->AsString(), "T");
    EXPECT_TRUE(text->AsBoolean());
    text->SetAsDateTime(EncodeDate(2024, 3, 5) + 0.5);
    // Half a day is noon, hence 12:00:00.
    EXPECT_EQ(text->AsString(), "2024-03-05 12:00:00");
    EXPECT_EQ(text->AsDateTime(), EncodeDate(2024, 3, 5) + 0.5);
    EXPECT_EQ(text->Value(), TVariant("2024-03-05 12:00:00"));
}

// The variant's kind follows the field's type and not the kind that was written, as every field
// here receives the integer 1.
TEST(Field, VariantsCarryTheFieldsKind) {
    TFieldRecordStore store;
    struct Case { TFieldType type; TVarType kind; };
    // ftWord maps to varInteger because its maximum, 65535, does not fit a signed 16-bit variant.
    const Case cases[] = {{ftString, varString}, {ftWideString, varOleStr}, {ftSmallint, varSmallint},
                          {ftInteger, varInteger}, {ftWord, varInteger}, {ftLargeint, varInt64},
                          {ftBoolean, varBoolean}, {ftFloat, varDouble}, {ftCurrency, varCurrency},
                          {ftDate, varDate}, {ftTime, varDate}, {ftDateTime, varDate}};
    int n = 0;
    for (const Case& c : cases) {
        TField* field = store.AddField(c.type, "V" + std::to_string(n++), 10);
        // The write is needed because a null field returns a null variant, which would hide the
        // kind.
        field->SetValue(TVariant(1));
        EXPECT_EQ(field->Value().VarType(), c.kind) << int(c.type);
    }
}

TEST(Field, WritesFollowTheDatasetAndTheFieldsReadOnlyFlag) {
    TFieldRecordStore store;
    TField* title = store.AddField(ftString, "Title", 10);
    // Browsing blocks writes even though the field itself is not read-only.
    store.state = dsBrowse;
    EXPECT_FALSE(title->CanModify());
    EXPECT_THROW(title->SetAsString("x"), EDatabaseError);
    store.state = dsEdit;
    EXPECT_TRUE(title->CanModify());
    // In edit state the field's own flag is enough to block the write, so both conditions have to
    // hold.
    title->SetReadOnly(true);
    EXPECT_FALSE(title->CanModify());
    try {
        title->SetAsString("x");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Field 'Title' cannot be modified");
    }
    store.state = dsSetKey; // key values go into read-only fields too
    title->SetAsString("key");
    EXPECT_EQ(title->AsString(), "key");
}

TEST(Field, ValidationSeesTheNewValueAndMayRefuseIt) {
    TFieldRecordStore store;
    TField* year = store.AddField(ftInteger, "Year");
    TField* title = store.AddField(ftWideString, "Title", 20);
    TField* bought = store.AddField(ftDate, "Bought");
    // This write comes before the handler is attached, so 1969 does not appear in the list checked
    // at the end.
    year->SetAsInteger(1969);
    std::vector<std::string> seen;
    // The handler captures the list by reference. That is sound because the list is declared after
    // the store but both live until the test ends, and no write happens later.
    auto check = [&](TField& sender) {
        seen.push_back(sender.AsString());
        if (sender.AsString() == "bad")
            DatabaseError("refused");
    };
    year->OnValidate = [&](TField& sender) {
        seen.push_back(sender.AsString());
        // Null has to be let through explicitly: it reads as 0, which is below 1900, so Clear
        // would otherwise be refused.
        if (!sender.IsNull() && sender.AsInteger() < 1900)
            DatabaseError("Year before records");
    };
    title->OnValidate = check;
    bought->OnValidate = check;
    year->SetAsInteger(1970);
    EXPECT_THROW(year->SetAsInteger(1800), EDatabaseError);
    // During validation the sender showed 1800, yet after the refusal it reads 1970 again.
    EXPECT_EQ(year->AsInteger(), 1970);
    title->SetAsString("Ελλάδα");
    EXPECT_THROW(title->SetAsString("bad"), EDatabaseError);
    EXPECT_EQ(title->AsString(), "Ελλάδα");
    bought->SetAsString("2024-03-05");
    year->Clear();
    // The refused values "1800" and "bad" are in the list, so the handler saw them before they
    // were dropped. The last entry is empty because Clear is validated too.
    EXPECT_EQ(seen, (std::vector<std::string>{"1970", "1800", "Ελλάδα", "bad", "2024-03-05", ""}));
}

TEST(Field, ChangesReachTheHandlerAfterTheValueIsStored) {
    TFieldRecordStore store;
    TField* title = store.AddField(ftString, "Title", 10);
    std::string seen;
    title->OnChange = [&](TField& sender) { seen = sender.AsString(); };
    title->SetAsString("Help!");
    EXPECT_EQ(seen, "Help!");
    // One write gives one notice to the store, in addition to the field's own handler.
    EXPECT_EQ(store.fieldChanges, 1);
}

TEST(Field, RequiredFieldsMustHaveAValue) {
    TFieldRecordStore store;
    TField* title = store.AddField(ftString, "Title", 10);
    TField* year = store.AddField(ftInteger, "Year");
    TField* id = store.AddField(ftAutoInc, "Id");
    title->SetRequired(true);
    title->SetDisplayLabel("Album title");
    year->SetRequired(true);
    id->SetRequired(true);
    // A read-only field is exempt from the check. Id never receives a value here, yet
    // CheckRequired passes once the title is filled.
    id->SetReadOnly(true); // filled by the engine
    year->SetAsInteger(1969);
    try {
        store.Fields().CheckRequired();
        FAIL();
    } catch (const EDatabaseError& e) {
        // The message uses the display label rather than the field name "Title".
        EXPECT_STREQ(e.what(), "Field 'Album title' must have a value");
    }
    title->SetAsString("Abbey Road");
    EXPECT_NO_THROW(store.Fields().CheckRequired());
    // The check looks at the present state, so a field that was filled and then cleared fails
    // again.
    year->Clear();
    EXPECT_THROW(store.Fields().CheckRequired(), EDatabaseError);
}

TEST(Field, TheFieldListFindsNamesIgnoringCase) {
    TFieldRecordStore store;
    TField* title = store.AddField(ftString, "Title", 10);
    TField* year = store.AddField(ftInteger, "Year");
    EXPECT_EQ(store.Fields().FieldByName("TITLE"), title);
    EXPECT_EQ(store.Fields().FindField("yEaR"), year);
    // FindField answers null for an unknown name, where FieldByName throws.
    EXPECT_EQ(store.Fields().FindField("Label"), nullptr);
    // Field numbers start at 1, so 2 is the second field.
    EXPECT_EQ(store.Fields().FieldByNumber(2), year);
    try {
        store.Fields().FieldByName("Label");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Field 'Label' not found");
    }
    // The clash is found although the case differs, and the refused field does not stay in the
    // list, as the count below shows.
    EXPECT_THROW(store.AddField(ftInteger, "YEAR"), EDatabaseError);
    EXPECT_THROW(title->SetFieldName("year"), EDatabaseError);
    title->SetFieldName("TITLE"); // its own name in another case
    EXPECT_EQ(store.Fields().Count(), 2);
    delete title; // a destroyed field leaves the list
    EXPECT_EQ(store.Fields().Count(), 1);
    // The remaining field moves down to index 0, and index 1 is now out of range.
    EXPECT_EQ(store.Fields()[0], year);
    EXPECT_THROW(store.Fields()[1], EDatabaseError);
}

TEST(Field, FieldsWithoutDatasetRaise) {
    // Without an owner or a dataset the field has a name but no record to read or write, so both
    // accesses raise.
    TStringField loose(nullptr, 10);
    loose.SetFieldName("Loose");
    EXPECT_THROW(loose.AsString(), EDatabaseError);
    EXPECT_THROW(loose.SetAsString("x"), EDatabaseError);
    // A string field needs a size of at least one, and the constructor enforces this.
    EXPECT_THROW(TStringField(nullptr, 0), EDatabaseError);
    // A type that has no field class raises here instead of giving back a null pointer.
    EXPECT_THROW(CreateFieldOfType(ftParadoxOle, nullptr), EDatabaseError);
}

TEST(Field, AssignCopiesValueAndNull) {
    TFieldRecordStore store;
    TField* source = store.AddField(ftDateTime, "Source");
    TField* target = store.AddField(ftString, "Target", 30);
    TField* wide = store.AddField(ftWideString, "Wide", 60);
    source->SetAsString("2024-03-05 01:02:03.004");
    target->Assign(*source);
    // The text carries the milliseconds, so nothing is lost when a date-time is assigned to a
    // string field that is long enough.
    EXPECT_EQ(target->AsString(), "2024-03-05 01:02:03.004");
    wide->Assign(*target);
    EXPECT_EQ(wide->AsWideString(), u"2024-03-05 01:02:03.004");
    source->Clear();
    target->Assign(*source);
    // Null is passed on as null and replaces the text the target held before.
    EXPECT_TRUE(target->IsNull());
}
