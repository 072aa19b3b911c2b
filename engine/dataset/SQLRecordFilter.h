// The SQL engine's condition on the records of a view, as the view asks it.
#pragma once

#include "engine/dataset/values/DataValue.h"

#include <cstdint>

namespace zam {

// The SQL engine's WHERE condition as a view applies it, once per record.
class TSQLRecordFilter {
public:
    virtual ~TSQLRecordFilter() = default;
    // The condition's value for a record slot; only a Boolean TRUE keeps the record.
    virtual TETblDataValue ValueFor(const uint8_t* recordSlot) = 0;
};

} // namespace zam
