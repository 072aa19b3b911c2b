// The platform's arithmetic exceptions: integer division by zero and range faults,
// floating-point division by zero, overflow and invalid operations. Callers raise them
// where the platform's processor would trap.
#pragma once

#include "platform/SysUtils.h"

#include <cmath>
#include <cstdint>

namespace zam {

class EIntError : public Exception {
public:
    using Exception::Exception;
};

class EDivByZero : public EIntError {
public:
    EDivByZero() : EIntError("Division by zero") {}
};

class EMathError : public Exception {
public:
    using Exception::Exception;
};

class EInvalidOp : public EMathError {
public:
    EInvalidOp() : EMathError("Invalid floating point operation") {}
};

class EZeroDivide : public EMathError {
public:
    EZeroDivide() : EMathError("Floating point division by zero") {}
};

class EOverflow : public EMathError {
public:
    EOverflow() : EMathError("Floating point overflow") {}
};

// The platform's Round (halves to even) and Trunc of a float into 64 bits; a value
// outside the range, infinite or not a number is an invalid operation.
inline int64_t RoundToInt64Checked(double Value) {
    const double rounded = std::nearbyint(Value);
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
        throw EInvalidOp();
    return int64_t(rounded);
}

inline int64_t TruncToInt64Checked(double Value) {
    const double cut = std::trunc(Value);
    if (!(cut >= -9223372036854775808.0 && cut < 9223372036854775808.0))
        throw EInvalidOp();
    return int64_t(cut);
}

} // namespace zam
