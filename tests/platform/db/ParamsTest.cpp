/*
 * Exercises the parameter list of an SQL statement and the single parameters in it. A list is
 * filled by scanning SQL text, which swaps :name markers outside quotes and comments for question
 * marks, or by hand with CreateParam. Values then enter through typed setters, a field, raw bytes
 * or another list matched by name without regard to case. A typed setter decides the type as well
 * as the value. Several tests send many values through one parameter, so what an earlier step left
 * behind is part of what they check.
 */
#include "platform/db/Params.h"

#include "platform/db/FieldClasses.h"
#include "tests/support/FieldRecordStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>

using namespace zam;

TEST(Params, ScanFindsEachNameOnceInOrderAndLeavesQuotedTextAlone) {
    TParams params;
    // The colons here cover string literals, both comment styles, a bracketed name and a
    // double-quoted one. Three markers count: :id, :Side and :ID. A name stops at the plus sign,
    // so :ID+1 becomes ?+1.
    const std::string text = params.ParseSQL(
        "SELECT * FROM tracks WHERE id = :id AND title <> ':not' -- :comment\n"
        "AND side=:Side AND [odd:name] = \"x:y\" /* :skip */ OR id=:ID+1 OR t < '12:30'",
        true);
    EXPECT_EQ(text, "SELECT * FROM tracks WHERE id = ? AND title <> ':not' -- :comment\n"
                    "AND side=? AND [odd:name] = \"x:y\" /* :skip */ OR id=?+1 OR t < '12:30'");
    // Three question marks but two parameters: :ID finds the entry made by :id, and the first
    // spelling is kept.
    ASSERT_EQ(params.Count(), 2);
    EXPECT_EQ(params[0].Name, "id");
    EXPECT_EQ(params[1].Name, "Side");
    EXPECT_EQ(params[0].ParamType, ptInput);
    EXPECT_EQ(params[0].DataType, ftUnknown);
}

TEST(Params, ScanWithoutCreatingKeepsTheList) {
    TParams params;
    params.CreateParam(ftInteger, "a").SetAsInteger(7);
    // With false the text is still rewritten, but :b gets no entry in the list.
    EXPECT_EQ(params.ParseSQL("a=:a and b=:b", false), "a=? and b=?");
    EXPECT_EQ(params.Count(), 1);
    // A colon with no name after it is no marker and stays in the text, even when creating is
    // allowed.
    EXPECT_EQ(params.ParseSQL("x = ':' and y = :", true), "x = ':' and y = :");
    EXPECT_EQ(params.Count(), 1);
}

TEST(Params, NewListTakesTheValuesOfTheOldByName) {
    TParams old;
    old.CreateParam(ftUnknown, "a").SetAsString("kept");
    old.CreateParam(ftUnknown, "gone").SetAsInteger(1);
    TParams fresh;
    fresh.ParseSQL("select :A, :b, :a", true);
    // Values go only to names the new list already has: A takes the value of a, b has no source
    // and stays NULL, and gone is not added.
    fresh.AssignValues(old);
    ASSERT_EQ(fresh.Count(), 2);
    EXPECT_EQ(fresh[0].Name, "A"); // the name as the new text writes it
    EXPECT_EQ(fresh[0].AsString(), "kept");
    // The type travels with the value; the scan alone leaves it ftUnknown.
    EXPECT_EQ(fresh[0].DataType, ftString);
    EXPECT_TRUE(fresh[1].IsNull());
    EXPECT_EQ(fresh.FindParam("gone"), nullptr);
    EXPECT_EQ(&fresh.ParamByName("B"), &fresh[1]);
    // FindParam answers nullptr for an unknown name, while ParamByName raises.
    try {
        fresh.ParamByName("c");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Parameter 'c' not found");
    }
}

TEST(Params, TypedValuesSetTheirTypeAndConvert) {
    TParams params;
    TParam& p = params.CreateParam(ftUnknown, "p");
    struct Case { std::function<void()> set; TFieldType type; const char* text; };
    // The cases run in order on the same parameter, so each setter must replace the type left by
    // the one before. Currency counts ten-thousandths, so 123456 reads 12.3456. A date without a
    // time prints no time, while a bare time prints day zero, 1899-12-30.
    const Case cases[] = {
        {[&] { p.SetAsString("abc"); }, ftString, "abc"},
        {[&] { p.SetAsWideString(u"Ελλάδα"); }, ftWideString, "Ελλάδα"},
        {[&] { p.SetAsInteger(-5); }, ftInteger, "-5"},
        {[&] { p.SetAsSmallInt(7); }, ftSmallint, "7"},
        {[&] { p.SetAsWord(65535); }, ftWord, "65535"},
        {[&] { p.SetAsLargeInt(int64_t(1) << 40); }, ftLargeint, "1099511627776"},
        {[&] { p.SetAsFloat(0.1); }, ftFloat, "0.1"},
        {[&] { p.SetAsCurrency(TCurrency{123456}); }, ftCurrency, "12.3456"},
        {[&] { p.SetAsBoolean(true); }, ftBoolean, "True"},
        {[&] { p.SetAsDate(EncodeDate(2024, 3, 5)); }, ftDate, "2024-03-05"},
        {[&] { p.SetAsTime(EncodeTime(1, 2, 3, 0)); }, ftTime, "1899-12-30 01:02:03"},
        {[&] { p.SetAsDateTime(EncodeDate(2024, 3, 5) + 0.5); }, ftDateTime, "2024-03-05 12:00:00"},
        {[&] { p.SetAsBlob(std::string("\0\1", 2)); }, ftBlob, "\0\1"},
        {[&] { p.SetAsMemo("memo"); }, ftMemo, "memo"},
    };
    for (const Case& c : cases) {
        c.set();
        EXPECT_EQ(p.DataType, c.type) << c.text;
        EXPECT_TRUE(p.Bound);
        // The BLOB text begins with a zero byte, where strlen would stop at 0, so its length 2 is
        // given by hand.
        EXPECT_EQ(p.AsString(), std::string(c.text, c.type == ftBlob ? 2 : std::strlen(c.text)));
        std::string spare;
        EXPECT_EQ(p.StringView(spare), p.AsString());
    }
    p.Clear();
    EXPECT_TRUE(p.IsNull());
    EXPECT_EQ(p.AsInteger(), 0);
    EXPECT_EQ(p.AsString(), "");
    EXPECT_EQ(p.GetDataSize(), 0);
    // The buffer starts filled because a NULL parameter must give an empty view, not whatever the
    // caller's buffer held.
    std::string spare = "left over";
    EXPECT_EQ(p.StringView(spare), "");
    TParam untyped;
    // SetValue picks a type only while none is known: the 64-bit number gives ftLargeint. The text
    // after it changes the value but not the type, so reading it as a number raises.
    untyped.SetValue(TVariant(int64_t(3)));
    EXPECT_EQ(untyped.DataType, ftLargeint);
    untyped.SetValue(TVariant("x")); // the type stays once known
    EXPECT_EQ(untyped.DataType, ftLargeint);
    EXPECT_THROW(untyped.AsInteger(), EVariantTypeCastError);
    untyped.SetValue(untyped.Value()); // its own value, read while it is replaced
    EXPECT_EQ(untyped.AsString(), "x");
    untyped.SetValue(TVariant()); // nothing given reads as NULL
    EXPECT_TRUE(untyped.IsNull());
    EXPECT_TRUE(untyped.Bound);
}

// A text is written into the room of the text the parameter held: whatever it held before
// (a longer or a shorter text, another kind, no value, its own text), it reads as set, with
// the type of its setter.
TEST(Params, ATextSetAgainReadsAsSetWhateverTheParameterHeld) {
    TParams params;
    TParam& p = params.CreateParam(ftUnknown, "p");
    // The length is given because a string built from the bare literal would end at the first zero
    // byte and be empty.
    const std::string zeros("\0\1\0", 3);
    struct Case {
        std::function<void()> set;
        TFieldType type;
        std::string text;
    };
    // The order matters: 100 characters shrink to 2, grow to 3 bytes and then become empty, so
    // leftovers of a longer text would show. The last case hands the parameter its own text, which
    // is the one set by the case before it.
    const Case cases[] = {
        {[&] { p.SetAsMemo(std::string(100, 'm')); }, ftMemo, std::string(100, 'm')},
        {[&] { p.SetAsString("ab"); }, ftString, "ab"},
        {[&] { p.SetAsBlob(zeros); }, ftBlob, zeros},
        {[&] { p.SetAsString(""); }, ftString, ""},
        {[&] {
             p.SetAsInteger(5);
             p.SetAsMemo("over a number");
         },
         ftMemo, "over a number"},
        {[&] {
             p.Clear();
             p.SetAsString("over no value");
         },
         ftString, "over no value"},
        {[&] { p.SetAsBlob(*p.Value().HeldText()); }, ftBlob, "over no value"},
    };
    for (const Case& c : cases) {
        c.set();
        SCOPED_TRACE(c.text);
        EXPECT_EQ(p.DataType, c.type);
        EXPECT_TRUE(p.Bound);
        // This holds for the empty text too: an empty string is a value, not NULL.
        EXPECT_FALSE(p.IsNull());
        // Memo and BLOB contents are held as strings as well; DataType is what tells the kinds
        // apart.
        EXPECT_EQ(p.Value().VarType(), varString);
        EXPECT_EQ(p.AsString(), c.text);
    }
}

// A position found by name holds while the list's version is unchanged: every change of the
// list's members changes it, a value set (also one taken from another list) does not.
TEST(Params, TheListVersionChangesWithTheMembersNotTheValues) {
    TParams params;
    params.CreateParam(ftString, "a");
    TParams other;
    other.CreateParam(ftString, "b");
    // Each change works on what the one before left: a and c, then c, then b copied from the other
    // list, then nothing. So each one really alters the members.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"create", [&] { params.CreateParam(ftInteger, "c"); }},
        {"delete", [&] { params.Delete(0); }},
        {"assign", [&] { params.Assign(other); }},
        {"clear", [&] { params.Clear(); }},
    };
    for (const auto& [name, change] : changes) {
        // Read afresh for each change, so the version has to differ from its direct predecessor
        // and not just from the first one.
        const uint64_t before = params.ListVersion();
        change();
        EXPECT_NE(params.ListVersion(), before) << name;
    }
    params.CreateParam(ftString, "a");
    const uint64_t set = params.ListVersion();
    params.ParamByName("a").SetAsString("x");
    params[0].Clear();
    // The other list now holds b and a. Only a has a partner here, so AssignValues sets one value
    // and adds no member, and b is still not found below.
    other.CreateParam(ftString, "a").SetAsString("y");
    params.AssignValues(other);
    EXPECT_EQ(params.ListVersion(), set);
    EXPECT_EQ(params.IndexOfParam("A"), 0);
    EXPECT_EQ(params.IndexOfParam("b"), -1);
}

TEST(Params, NativeDataIsTheRecordSlotForm) {
    TParam p;
    p.SetAsDate(EncodeDate(2024, 3, 5));
    ASSERT_EQ(p.GetDataSize(), 4);
    int32_t day = 0;
    // A date slot is a 32-bit day number in which 0001-01-01 is day 1. That is 693594 more than
    // the date value itself: 45356 becomes 738950.
    p.GetData(&day);
    EXPECT_EQ(day, 738950);
    p.SetAsDateTime(EncodeDate(2024, 3, 5) + EncodeTime(12, 0, 0, 1));
    double ms = 0;
    // A date-time slot is a double holding milliseconds on the same day count; one millisecond
    // past noon adds 43200001.
    p.GetData(&ms);
    EXPECT_EQ(ms, 738950.0 * MSecsPerDay + 43200001);
    p.SetData(&ms);
    EXPECT_EQ(p.AsDateTime(), EncodeDate(2024, 3, 5) + EncodeTime(12, 0, 0, 1));
    p.SetAsString("abc");
    // Text counts its terminator: three characters take 4 bytes, and the two UTF-16 units below
    // take 6. A BLOB has no terminator, so its size is the bare byte count.
    ASSERT_EQ(p.GetDataSize(), 4);
    char text[4];
    p.GetData(text);
    EXPECT_STREQ(text, "abc");
    p.SetAsWideString(u"ab");
    ASSERT_EQ(p.GetDataSize(), 6);
    p.SetAsBlob(std::string("\0x\0", 3));
    ASSERT_EQ(p.GetDataSize(), 3);
    char bytes[3];
    p.GetData(bytes);
    EXPECT_EQ(std::string(bytes, 3), std::string("\0x\0", 3));
    p.SetData("\1\2", 2);
    EXPECT_EQ(p.AsBlob(), "\1\2");
    EXPECT_THROW(p.SetData("\1\2"), EDatabaseError); // BLOB data needs its size
    // SetData reads the bytes by the current DataType, so the type has to be set first. A boolean
    // slot is 16 bits wide.
    p.DataType = ftBoolean;
    const uint16_t yes = 1;
    p.SetData(&yes);
    EXPECT_TRUE(p.AsBoolean());
}

TEST(Params, TakeNameTypeAndValueOfAField) {
    zam::test::TFieldRecordStore store;
    TField* id = store.AddField(ftInteger, "id");
    TField* bought = store.AddField(ftDate, "Bought");
    id->SetAsInteger(42);
    TParams params;
    TParam& p = params.CreateParam(ftUnknown, "");
    p.AssignField(*id);
    EXPECT_EQ(p.Name, "id");
    EXPECT_EQ(p.DataType, ftInteger);
    EXPECT_EQ(p.AsInteger(), 42);
    EXPECT_TRUE(p.Bound);
    // A NULL field still passes on its type.
    p.AssignField(*bought); // NULL
    EXPECT_EQ(p.DataType, ftDate);
    EXPECT_TRUE(p.IsNull());
    bought->SetValue(TVariant::FromDateTime(EncodeDate(2024, 3, 5)));
    p.AssignFieldValue(*bought, bought->Value());
    EXPECT_EQ(p.AsString(), "2024-03-05");
    // The date goes in as its day count from 1899-12-30, so the integer field reads 45356.
    id->SetValue(p.Value()); // and back into a field of another kind
    EXPECT_EQ(id->AsInteger(), 45356);
}
