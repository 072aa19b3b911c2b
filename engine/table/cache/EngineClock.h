// The two readings of the machine that the record cache and the write-behind log
// work by: a millisecond tick count and the available physical memory. They are
// reached through these small interfaces so that the age and memory rules can be
// driven by a clock and a memory figure of the caller's choice.
#pragma once

#include <cstdint>

namespace zam {

// A millisecond tick count that wraps at 2^32, like the platform's tick count.
class TTickSource {
public:
    virtual ~TTickSource() = default;
    virtual uint32_t GetTickCount() const = 0;
};

// The available physical memory in bytes.
class TMemoryStatusSource {
public:
    virtual ~TMemoryStatusSource() = default;
    virtual uint64_t AvailablePhysicalMemory() const = 0;
};

// The machine's own: milliseconds of the monotonic clock, and the memory the kernel
// reports as available (MemAvailable; free pages where that is missing).
const TTickSource& SystemTickSource();
const TMemoryStatusSource& SystemMemoryStatus();

} // namespace zam
