// A small fast generator for benchmark data: the data, not the generator, is measured.
#pragma once

#include <cstdint>

namespace zam::bench {

class TXorShift {
public:
    explicit TXorShift(uint64_t seed) : state_(seed) {}
    uint32_t Next(uint32_t range) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return uint32_t((state_ >> 32) % range);
    }

private:
    uint64_t state_;
};

} // namespace zam::bench
