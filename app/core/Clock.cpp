/*
 * Reads the system's local time as a TDateTime and cuts it to the day, through Now(), for
 * whichever clock is in use.
 */
#include "app/core/Clock.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace zam::app {

TDateTime TClock::Today() const {
    return std::floor(Now());
}

TDateTime TSystemClock::Now() const {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto sinceSecond = now - std::chrono::system_clock::from_time_t(seconds);
    int msec = int(std::chrono::duration_cast<std::chrono::milliseconds>(sinceSecond).count());
    // to_time_t may round up, which would make the difference negative; such a value counts as 0.
    if (msec < 0 || msec > 999)
        msec = 0;
    const int second = local.tm_sec > 59 ? 59 : local.tm_sec; // a leap second
    // tm counts years from 1900 and months from 0.
    return ComposeDateTime(EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                           EncodeTime(local.tm_hour, local.tm_min, second, msec));
}

} // namespace zam::app
