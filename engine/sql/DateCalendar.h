// Calendar parts of a TDateTime for date format models and the SQL date functions.
#pragma once

#include "platform/db/DateTime.h"

namespace zam {

int GetYear(TDateTime Value);
int GetMonth(TDateTime Value);
int GetHour(TDateTime Value);
// January 1 of the value's year.
TDateTime GetFirstDayOfYear(TDateTime Value);
// 1 for January 1.
int GetDayOfYear(TDateTime Value);
// 1 = Monday .. 7 = Sunday.
int GetDayOfWeekFromMonday(TDateTime Value);
// 1 = Sunday .. 7 = Saturday.
int GetDayOfWeekFromSunday(TDateTime Value);

} // namespace zam
