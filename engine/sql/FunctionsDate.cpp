/*
 * Evaluates the clock, format-model and date-part functions, and reads a table's last
 * auto-increment value. GetDataValue picks a helper by Operator; the helper fills the node's own
 * Data, and the reference handed out holds that result until the node is evaluated again.
 * GetDataType and GetDataSize choose by the same operators and have to agree with what the helpers
 * store. The current time comes from one process-wide, replaceable clock behind a mutex, or from
 * the system clock in local time when no replacement is set.
 */
#include "engine/sql/FunctionsDate.h"

#include "engine/dataset/EasyDatasetInternals.h"
#include "engine/dataset/values/DataConversion.h"
#include "engine/sql/DateCalendar.h"
#include "engine/sql/ExpressionAO.h"
#include "engine/sql/ExpressionNatives.h"
#include "engine/storage/base/ETblExcept.h"

#include <chrono>
#include <ctime>
#include <algorithm>
#include <mutex>

namespace zam {

namespace {

TDateTime ComputerNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    // The reentrant form fills the caller's struct, so threads evaluating at once do not share the
    // static buffer of localtime.
    localtime_r(&seconds, &local);
    // The broken-down time has no fraction, so the milliseconds come from the same reading; a
    // second reading could fall in the next second.
    const int msec = int(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    // tm_year counts from 1900 and tm_mon from 0: 124 and 0 are January 2024. tm_sec can be 60 in
    // a leap second, which is held at 59.
    return ComposeDateTime(EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                           EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), msec));
}

std::mutex clockLock;
// Built at first use, so an override made during static initialization finds it ready. Callers
// hold clockLock while they use the reference.
TSQLClock& Clock() {
    static TSQLClock clock;
    return clock;
}

// Installs Next and returns the clock it replaced, which the override keeps for its destructor.
TSQLClock SwapClock(TSQLClock Next) {
    std::lock_guard<std::mutex> lock(clockLock);
    std::swap(Clock(), Next);
    return Next;
}

constexpr const char* kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};

// Relies on the part operators being declared in one unbroken run from doYEAR to doMSECOND.
bool IsPart(TETblDataOperator Op) {
    return Op >= doYEAR && Op <= doMSECOND;
}

} // namespace

TDateTime SQLClockNow() {
    TSQLClock clock;
    {
        // Only the copy is made under the lock. The clock runs after it is released, so a clock
        // that itself reads or swaps the clock does not deadlock on this non-recursive mutex.
        std::lock_guard<std::mutex> lock(clockLock);
        clock = Clock();
    }
    return clock ? clock() : ComputerNow();
}

TSQLClockOverride::TSQLClockOverride(TSQLClock Clock) : FPrevious(SwapClock(std::move(Clock))) {}

TSQLClockOverride::~TSQLClockOverride() {
    // Nested overrides have to end in reverse order of their creation, as scoped objects do;
    // otherwise an older clock is put back too early.
    SwapClock(std::move(FPrevious));
}

// ---- date functions ----

TETblExprNodeDateFunction::TETblExprNodeDateFunction(TETblDataOperator Op, const std::string& FormatStr,
                                                     TETblExprNodePtr Node)
    : TETblExprNode(Op, std::move(Node)), DateFormater(std::make_unique<TDateFormater>(FormatStr)) {}

void TETblExprNodeDateFunction::ToDate(TEasyDataset* DataSet) {
    // A converted copy, kept in a local because the text view below points into it. DateFormater
    // must have been set by the constructor that takes a format.
    const TETblDataValue text = ConvertedDataValue(ValueOf(0, DataSet), ftString);
    SetDateTimeValue(Data, DateFormater->ToDate(GetTextView(text)));
}

void TETblExprNodeDateFunction::ToText(TEasyDataset* DataSet) {
    const TETblDataValue& value = ValueOf(0, DataSet);
    if (value.IsNull() || !value.pData()) {
        Data.Clear();
        return;
    }
    SetStringValue(Data, DateFormater->ToString(GetDateTimeValue(value)));
}

void TETblExprNodeDateFunction::Part(TEasyDataset* DataSet) {
    if (Children.empty())
        throw ETblException(kNativeArgumentExpected, nullptr, {DataOperatorToString(Operator)});
    const TETblDataValue& value = ValueOf(0, DataSet);
    if (value.IsNull() || !value.pData()) {
        SetNullValue(Data, GetDataType());
        return;
    }
    const TDateTime moment = GetDateTimeValue(value);
    int year, month, day, hour, minute, second, msec;
    DecodeDate(moment, year, month, day);
    DecodeTime(moment, hour, minute, second, msec);
    int part = 0;
    switch (Operator) {
    case doYEAR:
        part = year;
        break;
    case doQUARTER:
        // Integer division groups the months by three: May gives (5 - 1) / 3 + 1 = 2.
        part = (month - 1) / 3 + 1;
        break;
    case doMONTH:
        part = month;
        break;
    case doDAY:
        part = day;
        break;
    case doWEEKDAY:
        part = GetDayOfWeekFromSunday(moment);
        break;
    case doDAYOFWEEK:
        part = GetDayOfWeekFromMonday(moment);
        break;
    case doDAYNAME:
        // The weekday number runs from 1 for Sunday to 7, hence the - 1 to index the table.
        SetStringValue(Data, kDayNames[GetDayOfWeekFromSunday(moment) - 1]);
        return;
    case doMONTHNAME:
        SetStringValue(Data, kMonthNames[month - 1]);
        return;
    case doHOUR:
        part = hour;
        break;
    case doMINUTE:
        part = minute;
        break;
    case doSECOND:
        part = second;
        break;
    default:
        // Reached for doMSECOND, since GetDataValue lets in only operators of the part range.
        part = msec;
        break;
    }
    SetWordValue(Data, uint16_t(part));
}

const TETblDataValue& TETblExprNodeDateFunction::GetDataValue(TEasyDataset* DataSet) {
    switch (Operator) {
    case doSYSDATE:
        SetDateTimeValue(Data, SQLClockNow());
        break;
    case doCURRENT_DATE:
        SetDateValue(Data, SQLClockNow());
        break;
    case doCURRENT_TIME:
        SetTimeValue(Data, SQLClockNow());
        break;
    case doTODATE:
        ToDate(DataSet);
        break;
    case doTOSTRING:
        ToText(DataSet);
        break;
    default:
        if (!IsPart(Operator))
            RaiseUnknownOperator();
        Part(DataSet);
        break;
    }
    return Data;
}

TFieldType TETblExprNodeDateFunction::GetDataType() {
    switch (Operator) {
    case doSYSDATE:
    case doTODATE:
        return ftDateTime;
    case doCURRENT_DATE:
        return ftDate;
    case doCURRENT_TIME:
        return ftTime;
    case doTOSTRING:
    case doDAYNAME:
    case doMONTHNAME:
        return ftString;
    default:
        if (!IsPart(Operator))
            RaiseUnknownOperator();
        return ftWord;
    }
}

int32_t TETblExprNodeDateFunction::GetDataSize() {
    if (Operator == doTOSTRING && DateFormater)
        return DateFormater->GetStringMaxSize();
    // The longest names, Wednesday and September, have 9 letters. Adding a longer name to the
    // tables means raising this.
    return Operator == doDAYNAME || Operator == doMONTHNAME ? 9 : 0;
}

// ---- LASTAUTOINC ----

TETblExprNodeSystem::TETblExprNodeSystem(const std::string& TableName1, bool InMemory1, const std::string& Password1)
    : TableName(TableName1), Password(Password1), InMemory(InMemory1) {}

const TETblDataValue& TETblExprNodeSystem::GetDataValue(TEasyDataset* DataSet) {
    std::string sessionName, databaseName;
    // The operator tree's session and database win over the dataset's; with neither, both names
    // stay empty.
    if (FAO) {
        FAO->GetDbInfo(sessionName, databaseName);
    } else if (DataSet) {
        sessionName = DataSet->SessionName();
        databaseName = DataSet->DatabaseName();
    }
    TEasyDataset table;
    table.SetSessionName(sessionName);
    table.SetDatabaseName(databaseName);
    table.SetTableName(TableName);
    table.SetPassword(Password);
    table.SetFastOpen(true);
    table.SetInMemory(InMemory);
    table.Open(); // opened anew each time: nothing is cached; the table closes with the object
    SetIntegerValue(Data, int32_t(table.LastAutoIncValue()));
    table.Close();
    return Data;
}

} // namespace zam
