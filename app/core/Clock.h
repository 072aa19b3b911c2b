// Where the program takes the date and time from: the system's clock, or in tests a clock
// that shows the time it was set to.
#pragma once

#include "platform/db/DateTime.h"

namespace zam::app {

class TClock {
public:
    virtual ~TClock() = default;
    // The local date and time.
    virtual TDateTime Now() const = 0;
    TDateTime Today() const;
};

class TSystemClock : public TClock {
public:
    TDateTime Now() const override;
};

class TFixedClock : public TClock {
public:
    explicit TFixedClock(TDateTime Value) : FValue(Value) {}
    TDateTime Now() const override { return FValue; }
    void Set(TDateTime Value) { FValue = Value; }

private:
    TDateTime FValue;
};

} // namespace zam::app
