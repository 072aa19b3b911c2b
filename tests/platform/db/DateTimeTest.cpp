/*
 * These tests turn calendar dates and times into serial day numbers, time stamps and text, and
 * back again. A serial is a double whose whole part counts days from 1899-12-30 and whose fraction
 * is the time of day, while a time stamp holds a day number, with 1 for 0001-01-01, and the
 * milliseconds since midnight. Most expectations compare doubles exactly, so rounding that shifts
 * a result fails a test. The tests share no state and can run in any order.
 */
#include "platform/db/DateTime.h"

#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <random>

using namespace zam;

// Each pair is checked in both directions. The table holds both ends of the range, leap days, and
// the days on either side of serial 0.
TEST(DateTime, DaysCountFrom18991230) {
    struct Case { int y, m, d; double serial; };
    const Case cases[] = {
        {1899, 12, 30, 0}, {1900, 1, 1, 2}, {2000, 2, 29, 36585}, {2024, 3, 1, 45352},
        {1, 1, 1, -693593}, {9999, 12, 31, 2958465}, {1600, 2, 29, -109512}, {1899, 12, 29, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial) << c.y << "-" << c.m << "-" << c.d;
        int y, m, d;
        DecodeDate(c.serial, y, m, d);
        // Packing the date into one number compares all three parts at once: 2024-03-01 becomes
        // 20240301. Month and day stay below 100, so two different dates cannot give the same
        // number.
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.serial;
    }
}

// Leap years repeat after 400 years, so this span meets every case of the rule, including 2000
// (leap) and 2100 (not leap).
TEST(DateTime, EveryDayOfFourHundredYearsRoundTrips) {
    TDateTime previous = EncodeDate(1999, 12, 31);
    for (int y = 2000; y < 2400; ++y)
        for (int m = 1; m <= 12; ++m)
            for (int d = 1; d <= DaysInMonth(y, m); ++d) {
                const TDateTime value = EncodeDate(y, m, d);
                // Comparing with the day before catches a gap or an overlap at a month or year
                // end, which a round trip alone could miss.
                ASSERT_EQ(value, previous + 1) << y << "-" << m << "-" << d;
                int yy, mm, dd;
                DecodeDate(value, yy, mm, dd);
                ASSERT_EQ(yy * 10000 + mm * 100 + dd, y * 10000 + m * 100 + d);
                previous = value;
            }
}

// The Try forms report a bad part by returning false, the plain forms by throwing EConvertError.
TEST(DateTime, InvalidDatesAndTimesAreRefused) {
    TDateTime value;
    // 1900 is divisible by 100 but not by 400, so its February ends on the 28th.
    EXPECT_FALSE(TryEncodeDate(1900, 2, 29, value));
    EXPECT_FALSE(TryEncodeDate(0, 1, 1, value));
    EXPECT_FALSE(TryEncodeDate(10000, 1, 1, value));
    EXPECT_FALSE(TryEncodeDate(2023, 13, 1, value));
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, value));
    EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, value));
    EXPECT_THROW(EncodeDate(2023, 4, 31), EConvertError);
    EXPECT_THROW(EncodeTime(1, 60, 0, 0), EConvertError);
}

// Below zero the fraction still counts forward in time, so the time is subtracted from the day:
// day -1 at 06:00 is -1 - 0.25 = -1.25. A plain sum would give -0.75, which means 18:00 on serial
// day 0.
TEST(DateTime, TimeBeforeTheEpochCountsForwardFromMidnight) {
    const TDateTime value = ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0));
    EXPECT_EQ(value, -1.25);
    const TTimeStamp stamp = DateTimeToTimeStamp(value);
    EXPECT_EQ(stamp.Date, DateDelta - 1);
    EXPECT_EQ(stamp.Time, 6 * 3600 * 1000);
    EXPECT_EQ(TimeStampToDateTime(stamp), -1.25);
    int h, n, s, z;
    DecodeTime(value, h, n, s, z);
    EXPECT_EQ(h, 6);
    EXPECT_EQ(DateTimeToCanonicalStr(value), "1899-12-29 06:00:00");
}

TEST(DateTime, TimeStampsRoundToTheMillisecond) {
    // The extra 0.4 of a millisecond must be rounded away, not carried into the next day.
    const TDateTime value = EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 59, 999) + 0.4 / MSecsPerDay;
    const TTimeStamp stamp = DateTimeToTimeStamp(value);
    // Serial 45351 plus the offset 693594 (DateDelta) gives day 738945.
    EXPECT_EQ(stamp.Date, 738945);
    EXPECT_EQ(stamp.Time, MSecsPerDay - 1);
    EXPECT_EQ(TimeStampToMSecs(stamp), 738945.0 * MSecsPerDay + MSecsPerDay - 1);
    const TTimeStamp back = MSecsToTimeStamp(TimeStampToMSecs(stamp));
    EXPECT_EQ(back.Date, stamp.Date);
    EXPECT_EQ(back.Time, stamp.Time);
    // Half a millisecond before midnight rounds into the next day.
    const TTimeStamp next = DateTimeToTimeStamp(EncodeDate(2024, 2, 29) + (MSecsPerDay - 0.5) / MSecsPerDay);
    // The carry moves to the date, because Time has to stay below MSecsPerDay.
    EXPECT_EQ(next.Date, 738946);
    EXPECT_EQ(next.Time, 0);
}

TEST(DateTime, BadTimeStampsRaise) {
    // Day 0 comes before 0001-01-01, the first day a stamp can name.
    EXPECT_THROW(TimeStampToDateTime(TTimeStamp{0, 0}), EConvertError);
    // Time is the first member of the stamp. MSecsPerDay is one past the last millisecond of a
    // day, so it is refused although day 5 is fine.
    EXPECT_THROW(TimeStampToDateTime(TTimeStamp{MSecsPerDay, 5}), EConvertError);
    EXPECT_THROW(MSecsToTimeStamp(-1), EConvertError);
    EXPECT_THROW(DateTimeToTimeStamp(1e300), EConvertError);
    EXPECT_THROW(DateTimeToTimeStamp(std::nan("")), EConvertError);
}

TEST(DateTime, FormatPatterns) {
    const TDateTime value = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45);
    struct Case { const char* format; const char* text; };
    // An "m" after the hour means minutes, so "h:mm" prints 07 although the month is 3. The am/pm
    // mark switches to the 12-hour clock and its letter case is kept in the output. A "/" prints
    // the date separator, here "-", and quoted text is copied unchanged.
    const Case cases[] = {
        {"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-05 14:07:09.045"},
        {"d/m/yy", "5-3-24"},
        {"ddd, d mmm yyyy", "Tue, 5 Mar 2024"},
        {"dddd mmmm", "Tuesday March"},
        {"h:mm am/pm", "2:07 pm"},
        {"hh:mm AMPM", "02:07 PM"},
        {"c", "2024-03-05 14:07:09"},
        {"ddddd", "2024-03-05"},
        {"tt", "14:07:09"},
        {"'at' hh \"o'clock\"", "at 14 o'clock"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatDateTime(c.format, value), c.text) << c.format;
    // A time of exactly midnight is left out of the text.
    EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5)), "2024-03-05");
    EXPECT_EQ(TimeToStr(value), "14:07:09");
}

TEST(DateTime, ReadsDatesAndTimesOfTheSettings) {
    TFormatSettings german;
    german.ShortDateFormat = "dd.mm.yyyy";
    german.DateSeparator = '.';
    struct Case { const char* text; double value; };
    // A two-digit year is placed in a century: 24 becomes 2024 and 99 becomes 1999. 12:00 AM is
    // midnight, so it equals the bare date. The ".5" is a fraction of a second, that is 500
    // milliseconds and not 5.
    const Case cases[] = {
        {"2024-03-05", EncodeDate(2024, 3, 5)},
        {" 2024/3/5 ", EncodeDate(2024, 3, 5)},
        {"2024-03-05 14:07", EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 0, 0)},
        {"2024-03-05 2:07:09 pm", EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0)},
        {"2024-03-05 12:00 AM", EncodeDate(2024, 3, 5)},
        {"2024-03-05 14:07:09.5", EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 500)},
        {"24-03-05", EncodeDate(2024, 3, 5)},
        {"99-03-05", EncodeDate(1999, 3, 5)},
        {"14:07:09", EncodeTime(14, 7, 9, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StrToDateTime(c.text), c.value) << c.text;
    EXPECT_EQ(StrToDate("05.03.2024", german), EncodeDate(2024, 3, 5));
    EXPECT_EQ(StrToTime("23:59:59.999"), EncodeTime(23, 59, 59, 999));
    // A text must be complete and used up to its end: a missing day, a trailing colon and a stray
    // "x" all fail, as does hour 13 together with "pm".
    for (const char* bad : {"", "2024-02-30", "2024-03", "14:07:", "25:00", "2024-03-05 x", "13:00 pm", "yesterday"})
        EXPECT_THROW(StrToDateTime(bad), EConvertError) << bad;
    EXPECT_THROW(StrToDate("14:07"), EConvertError);
    EXPECT_THROW(StrToTime("2024-03-05"), EConvertError);
}

TEST(DateTime, CanonicalTextsReadBackToTheMillisecond) {
    // The fixed seed repeats the same sequence, so a failure can be reproduced.
    std::mt19937_64 random(7);
    // The upper bound is 2958465 + 693594 = 3652059, the day number of 9999-12-31.
    std::uniform_int_distribution<int64_t> days(1, 2958465 + DateDelta);
    std::uniform_int_distribution<int32_t> msecs(0, MSecsPerDay - 1);
    for (int i = 0; i < 2000; ++i) {
        const TTimeStamp stamp{msecs(random), int32_t(days(random))};
        const TDateTime value = TimeStampToDateTime(stamp);
        const TTimeStamp back = DateTimeToTimeStamp(StrToDateTime(DateTimeToCanonicalStr(value)));
        ASSERT_EQ(back.Date, stamp.Date) << DateTimeToCanonicalStr(value);
        ASSERT_EQ(back.Time, stamp.Time) << DateTimeToCanonicalStr(value);
    }
    EXPECT_EQ(TimeToCanonicalStr(EncodeTime(1, 2, 3, 4)), "01:02:03.004");
    EXPECT_EQ(DateToCanonicalStr(EncodeDate(7, 8, 9)), "0007-08-09");
}

TEST(DateTime, DayOfWeekStartsOnSunday) {
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 3)), 1);
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 9)), 7);
    // The serial here is -693593, and C++ gives -5 for its remainder by 7. The weekday has to be
    // wrapped into 1 to 7 to come out as 2, Monday.
    EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);
}
