// Date format models: parsing into tokens, writing and reading dates, the number and
// Roman-numeral readers, the calendar helpers.
#include "tests/support/ErrorText.h"

#include "engine/sql/DateCalendar.h"
#include "engine/sql/DateFormater.h"
#include "engine/storage/base/ETblExcept.h"

#include <gtest/gtest.h>

using namespace zam;

namespace {

// A Monday whose parts expose formatting differences: day, month, minute, second and millisecond
// are single digits, so padding shows, and hour 13 separates 24-hour fields from 12-hour ones. It
// is day 185 of the year: 181 days through June plus 4.
const TDateTime kJuly4th = ComposeDateTime(EncodeDate(2011, 7, 4), EncodeTime(13, 5, 9, 7));

std::string Tokens(const std::string& model) {
    return TDateFormater(model).DebugGetTokenList();
}

std::string Written(const std::string& model, TDateTime value = kJuly4th) {
    return TDateFormater(model).ToString(value);
}

// The date read, as "yyyy-mm-dd hh:nn:ss.zzz", or the message of the error.
std::string Read(const std::string& model, const std::string& text) {
    // Parsing the model, reading the text and formatting the result all sit inside the try, so one
    // expected column in a table can hold either a date or an error message. The time is always
    // appended, which makes defaulted parts visible too.
    try {
        const TDateTime value = TDateFormater(model).ToDate(text);
        return DateToCanonicalStr(value) + " " + FormatDateTime("hh:nn:ss.zzz", value);
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST(DateFormater, ModelsParseIntoTokens) {
    // Tokens are numbered from 1, and separators between fields become dfText tokens. Field names
    // match in either case, but the token keeps the spelling used in the model, as 'hh24' shows
    // below.
    EXPECT_EQ(Tokens("YYYY-MM-DD"), "1 <dfYYYY> = 'YYYY'\r\n2 <dfText> = '-'\r\n3 <dfMM> = 'MM'\r\n"
                                    "4 <dfText> = '-'\r\n5 <dfDD> = 'DD'\r\n");
    // The longest field name has to win: MONTH must not split into MON or M followed by literal
    // letters.
    EXPECT_EQ(Tokens("MONTH"), "1 <dfMONTH> = 'MONTH'\r\n");
    EXPECT_EQ(Tokens("hh24:nn"), "1 <dfHH24> = 'hh24'\r\n2 <dfText> = ':'\r\n3 <dfNN> = 'nn'\r\n");
    // Quotes turn a field name into literal text; the same word unquoted on the next line is the
    // dfDAY field.
    EXPECT_EQ(Tokens("'Day' DD"), "1 <dfText> = 'Day'\r\n2 <dfText> = ' '\r\n3 <dfDD> = 'DD'\r\n");
    EXPECT_EQ(Tokens("Day DD"), "1 <dfDAY> = 'Day'\r\n2 <dfText> = ' '\r\n3 <dfDD> = 'DD'\r\n");
    // Double quotes may enclose a single quote. The '' that follows is an empty literal and still
    // yields a token of its own.
    EXPECT_EQ(Tokens("\"it's\"''"), "1 <dfText> = 'it's'\r\n2 <dfText> = ''\r\n");
    // A quote that is never closed runs to the end of the model and raises no error.
    EXPECT_EQ(Tokens("'open"), "1 <dfText> = 'open'\r\n");
    EXPECT_EQ(Tokens("ddd dy dw rm q ampm"),
              "1 <dfDDD> = 'ddd'\r\n2 <dfText> = ' '\r\n3 <dfDY> = 'dy'\r\n4 <dfText> = ' '\r\n5 <dfDW> = 'dw'\r\n"
              "6 <dfText> = ' '\r\n7 <dfRM> = 'rm'\r\n8 <dfText> = ' '\r\n9 <dfQ> = 'q'\r\n10 <dfText> = ' '\r\n"
              "11 <dfAMPM> = 'ampm'\r\n");
    EXPECT_EQ(Tokens(""), "");
}

TEST(DateFormater, WritesEachToken) {
    // Doubled letters pad and single letters do not: minute 5 is "05" for NN and "5" for N. HH
    // without a suffix is a 12-hour field, so hour 13 gives "01", while H24 gives "13".
    const std::pair<const char*, const char*> cases[] = {
        {"DD.MM.YYYY HH24:NN:SS.ZZZ", "04.07.2011 13:05:09.007"},
        {"HH12 AMPM", "01 PM"},
        {"H12:N:S.Z", "1:5:9.7"},
        {"RM", "VII"},
        {"Q", "3"},
        {"DDD", "185"},
        {"DW", "1"},
        {"YY YEAR", "11 2011"},
        {"MONTH MON M D", "July Jul 7 4"},
        {"DAY, DY", "Monday, Mon"},
        {"H24 HH H", "13 01 1"},
        {"'Date:' DD", "Date: 04"},
    };
    for (const auto& [model, text] : cases)
        EXPECT_EQ(Written(model), text) << model;
    // Twelve-hour fields write the hour modulo 12, so noon comes out as "00 PM" and not "12 PM".
    // The reader has to accept that form for a round trip to work.
    EXPECT_EQ(Written("HH12 AMPM", EncodeTime(12, 0, 0, 0)), "00 PM");
    EXPECT_EQ(Written("HH12 AMPM", EncodeTime(0, 30, 0, 0)), "00 AM");
    EXPECT_EQ(Written("RM DDD DW", EncodeDate(2012, 12, 31)), "XII 366 1");
    EXPECT_EQ(Written("YYYY-MM-DD DW", EncodeDate(1, 1, 1)), "0001-01-01 1");
    // 1 January 0001 is the earliest date that can be written. It has serial -693593, so one day
    // less is refused with the raw number in the message.
    EXPECT_EQ(test::ErrorOf([] { Written("MONTH", EncodeDate(1, 1, 1) - 1); }), "'-693594' is not a valid date");
}

TEST(DateFormater, WritesTheSettingsNames) {
    TFormatSettings settings;
    // The name arrays count from 0, so index 6 is July. Day names start with Sunday, which puts
    // Monday at 1.
    settings.LongMonthNames[6] = "Juli";
    settings.ShortDayNames[1] = "Mo";
    EXPECT_EQ(TDateFormater("MONTH DY").ToString(kJuly4th, settings), "Juli Mo");
}

TEST(DateFormater, ReadsWhatItWrites) {
    const char* models[] = {"DD.MM.YYYY HH24:NN:SS.ZZZ", "YYYY-MM-DD H12:N:S.Z AMPM", "RM/D/YYYY HH:NN",
                            "DAY, MONTH D, YYYY HH24:NN", "DY MON DD YY HH12 AMPM"};
    // The other two values cover midnight on the last day of a year and the hour after noon on a
    // leap day, where 12-hour conversion is most easily wrong.
    for (const char* model : models)
        for (TDateTime value : {kJuly4th, EncodeDate(1999, 12, 31) + EncodeTime(0, 0, 0, 0),
                                EncodeDate(2020, 2, 29) + EncodeTime(12, 59, 0, 0)}) {
            const TDateFormater formater(model);
            const TDateTime back = formater.ToDate(formater.ToString(value));
            // Texts are compared, not values, because a model may drop information. "HH:NN"
            // without AMPM writes 13:05 as "01:05", which reads back as 1:05 but produces the same
            // text again.
            EXPECT_EQ(formater.ToString(back), formater.ToString(value)) << model;
        }
}

TEST(DateFormater, ReadsDates) {
    // Once a date field is present, missing parts default to year 1899, month 1 and day 1; a
    // time-only model gives 1899-12-30. Two-digit years up to 29 fall in 20xx and from 30 in 19xx.
    // A quarter gives its first month, so 2 becomes April. "29.02" without a year fails because
    // 1899 is not a leap year.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"DD.MM.YYYY", "04.07.2011", "2011-07-04 00:00:00.000"},
        {"DD.MM.YYYY HH24:NN:SS.ZZZ", "04.07.2011 13:05:09.007", "2011-07-04 13:05:09.007"},
        {"M/D/YYYY", "7/4/2001", "2001-07-04 00:00:00.000"},
        {"M/D/YYYY", "12/31/2001", "2001-12-31 00:00:00.000"},
        {"yyyy-mm-dd", "2011-07-04", "2011-07-04 00:00:00.000"},
        {"YY", "29", "2029-01-01 00:00:00.000"},
        {"YY", "30", "1930-01-01 00:00:00.000"},
        {"YY", "00", "2000-01-01 00:00:00.000"},
        {"YY", "99", "1999-01-01 00:00:00.000"},
        {"DD.MM.YY", "04.07.11", "2011-07-04 00:00:00.000"},
        {"Q YYYY", "2 2011", "2011-04-01 00:00:00.000"},
        {"Q", "2", "1899-04-01 00:00:00.000"},
        {"RM", "IX", "1899-09-01 00:00:00.000"},
        {"DD RM YYYY", "04 vii 2011", "2011-07-04 00:00:00.000"},
        {"MONTH YYYY", "July 2011", "2011-07-01 00:00:00.000"},
        {"MON DD, YYYY", "SEP 05, 2011", "2011-09-05 00:00:00.000"},
        {"DAY, DD.MM.YYYY", "Monday, 04.07.2011", "2011-07-04 00:00:00.000"},
        {"DW DD.MM.YYYY", "1 04.07.2011", "2011-07-04 00:00:00.000"},
        {"DDD YYYY", "185 2011", "2011-07-04 00:00:00.000"},
        {"DDD YYYY", "366 2012", "2012-12-31 00:00:00.000"},
        {"HH24:NN", "13:05", "1899-12-30 13:05:00.000"},
        {"MM.YYYY", "02.2011", "2011-02-01 00:00:00.000"},
        {"DD.MM", "29.02", "Invalid argument to date encode"},
        {"DD.MM.YYYY", "31.02.2011", "Invalid argument to date encode"},
        {"DD.MM.YYYY", "00.07.2011", "Invalid argument to date encode"},
        {"DDD YYYY", "366 2011", "Invalid argument to date encode"},
    };
    for (const auto& [model, text, expected] : cases)
        EXPECT_EQ(Read(model, text), expected) << model << " " << text;
}

TEST(DateFormater, ReadsTwelveHourTimes) {
    // With a marker, 12 counts as 0 before PM adds 12: "12 AM" is 0:00, and both "12 PM" and "00
    // PM" are 12:00. The marker may precede the hour, so the two must be combined independently of
    // their order.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"HH12 AMPM", "01 PM", "1899-12-30 13:00:00.000"},
        {"HH12 AMPM", "12 AM", "1899-12-30 00:00:00.000"},
        {"HH12 AMPM", "12 PM", "1899-12-30 12:00:00.000"},
        {"HH12 AMPM", "00 PM", "1899-12-30 12:00:00.000"},
        {"HH12 AMPM", "00 AM", "1899-12-30 00:00:00.000"},
        {"HH12 AMPM", "11 pm", "1899-12-30 23:00:00.000"},
        {"AMPM H12:NN", "PM 1:30", "1899-12-30 13:30:00.000"},
        {"HH12 AMPM", "13 PM", "Invalid argument to time encode"},
        {"HH24:NN", "24:00", "Invalid argument to time encode"},
        {"HH12 AMPM", "01 XM", "AM/PM word expected, but 'XM' found - Native error: 02146"},
        {"HH12 AMPM", "01 P", "AM/PM word expected, but 'P' found - Native error: 02146"},
        {"HH12 AMPM", "01 ", "AM/PM word expected, but '' found - Native error: 02146"},
    };
    for (const auto& [model, text, expected] : cases)
        EXPECT_EQ(Read(model, text), expected) << model << " " << text;
}

TEST(DateFormater, TextsThatDoNotMatchTheModelRaise) {
    // Positions in messages count from 1, so "04.07" lacks its dot at 6, just past the end. MON
    // takes only "Sep" from "Sept", and the error then comes from the following literal. "XIII" is
    // rejected whole instead of being read as XII with a leftover I.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"DD.MM.YYYY", "04.07.11", "'11' is not a valid integer value"},
        {"DD.MM.YYYY", "04.07.201x", "'201x' is not a valid integer value"},
        {"DD.MM.YYYY", "04.07", "'.' expected at position 6"},
        {"DD.MM.YYYY", "04/07/2011", "'04/07/2011' is not a valid date: '.' expected at position 3"},
        {"DD.MM.YYYY", "04.07.2011 13:00", "'04.07.2011 13:00' is not a valid date: ' 13:00' is left over"},
        {"DD.MM.YYYY", "ab.07.2011", "'a' is not a valid integer value"},
        {"DD.MM.YYYY", "", "'' is not a valid integer value"},
        {"Q", "x", "'x' is not a valid integer value"},
        {"MONTH", "Juli", "Month name expected, but 'Juli' found"},
        {"MON YYYY", "Sept 2011", "'Sept 2011' is not a valid date: ' ' expected at position 4"},
        {"MON YYYY", "Spt 2011", "Month name expected, but 'Spt 2011' found"},
        {"DAY DD.MM.YYYY", "Mond 04.07.2011", "Day name expected, but 'Mond 04.07.2011' found"},
        {"DY", "Xyz", "Day name expected, but 'Xyz' found"},
        {"DW", "8", "Day of the week expected, but '8' found"},
        {"RM", "Q", "'Q' is not a valid Roman numeral month"},
        {"RM", "IIII", "'IIII' is not a valid Roman numeral month"},
        {"RM", "XIII", "'XIII' is not a valid Roman numeral month"},
        {"DD RM", "04 ", "'' is not a valid Roman numeral month"},
    };
    // Expected texts are fragments searched for within the message, so a case can name just the
    // part that matters.
    for (const auto& [model, text, expected] : cases)
        EXPECT_NE(Read(model, text).find(expected), std::string::npos)
            << model << " " << text << ": " << Read(model, text);
}

TEST(DateFormater, NumberReaders) {
    struct Case {
        int maxSigns;
        const char* text;
        int start;
        // Positions are 1-based, and the end is the first character not consumed. Reading stops at
        // maxSigns or at a non-digit: three signs of "12345" from position 2 give 234 and end at
        // 5. A leading space is skipped and moves the position as well.
        int value, end;
    } cases[] = {
        {2, "7/4/2001", 1, 7, 2}, {2, "7/4/2001", 3, 4, 4}, {2, "12345", 1, 12, 3},
        {3, "12345", 2, 234, 5},  {2, " 7", 1, 7, 3},       {1, "9x", 1, 9, 2},
    };
    for (const Case& c : cases) {
        uint16_t w = 0;
        int start = c.start;
        TDateFormater::ConvertStrToWord(c.maxSigns, c.text, w, start);
        EXPECT_EQ(w, c.value) << c.text;
        EXPECT_EQ(start, c.end) << c.text;
    }
    uint16_t w = 0;
    int start = 3;
    EXPECT_EQ(test::ErrorOf([&] { TDateFormater::ConvertStrToWord(2, "12", w, start); }),
              "'' is not a valid integer value");

    // The numeral ends at the first non-Roman character or after four letters, the length of VIII,
    // so "VIIIX" reads as 8 and leaves the X at position 5.
    const std::tuple<const char*, int, int, int> romans[] = {
        {"I", 1, 1, 2},   {"VIII", 1, 8, 5}, {"xii/2011", 1, 12, 4},
        {"IX.", 1, 9, 3}, {"x-IV", 3, 4, 5}, {"VIIIX", 1, 8, 5},
    };
    for (const auto& [text, from, month, end] : romans) {
        int at = from;
        TDateFormater::ConvertRMToWord(text, at, w);
        EXPECT_EQ(w, month) << text;
        EXPECT_EQ(at, end) << text;
    }
    // Position 3 is just past the end of "IV" and the others lie further out; each must give the
    // empty-text error without indexing outside the string.
    for (int at : {3, 4, 100}) {
        int past = at;
        EXPECT_EQ(test::ErrorOf([&] { TDateFormater::ConvertRMToWord("IV", past, w); }),
                  "'' is not a valid Roman numeral month");
    }
}

TEST(DateFormater, MaximumSizes) {
    // Each field counts at its widest: MONTH as 9 for "September", RM as 4 for "VIII". Even a
    // single Z reserves 3, so the five fields and four spaces of "MON DY DDD ZZZ Z" make 19.
    const std::pair<const char*, int> cases[] = {
        {"DD.MM.YYYY", 10}, {"RM", 4},           {"MONTH", 9},     {"DAY", 12}, {"MON DY DDD ZZZ Z", 19},
        {"Q YEAR", 6},      {"HH24:NN AMPM", 8}, {"'literal'", 7}, {"", 0},
    };
    for (const auto& [model, size] : cases)
        EXPECT_EQ(TDateFormater(model).GetStringMaxSize(), size) << model;
}

TEST(DateCalendar, PartsOfADate) {
    EXPECT_EQ(GetYear(kJuly4th), 2011);
    EXPECT_EQ(GetMonth(kJuly4th), 7);
    EXPECT_EQ(GetHour(kJuly4th), 13);
    EXPECT_EQ(GetFirstDayOfYear(kJuly4th), EncodeDate(2011, 1, 1));
    EXPECT_EQ(GetDayOfYear(kJuly4th), 185);
    // 1600 is divisible by 400 and therefore a leap year. It also lies before day zero, so the
    // serial is negative here.
    EXPECT_EQ(GetDayOfYear(EncodeDate(1600, 12, 31)), 366);
    EXPECT_EQ(GetDayOfWeekFromMonday(kJuly4th), 1);
    EXPECT_EQ(GetDayOfWeekFromSunday(kJuly4th), 2);
    EXPECT_EQ(GetDayOfWeekFromMonday(EncodeDate(2011, 7, 10)), 7);
    EXPECT_EQ(GetDayOfWeekFromSunday(EncodeDate(2011, 7, 10)), 1);
    // Serial -693593 leaves remainder -5 in C++, where % keeps the sign of the dividend. Day zero
    // is a Saturday, number 6, and 6 - 5 gives Monday; an uncorrected remainder could fall outside
    // 1 to 7.
    EXPECT_EQ(GetDayOfWeekFromMonday(EncodeDate(1, 1, 1)), 1);
    EXPECT_EQ(GetDayOfWeekFromMonday(EncodeDate(1850, 6, 3)), 1); // before 1899-12-30
}

} // namespace
