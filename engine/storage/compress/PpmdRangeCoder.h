// The carry-less range coder of the PPMd blocks: 32-bit low and range, bytes leave the
// top of low whenever its top byte is settled, or when the range gets too small (then
// the range is cut so that no carry can reach bytes already written).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zam::ppmd {

constexpr uint32_t kRangeTop = 1u << 24;
constexpr uint32_t kRangeBottom = 1u << 15;

// Appends the coded bytes to a vector, which grows as needed.
class TPpmdRangeEncoder {
public:
    explicit TPpmdRangeEncoder(std::vector<uint8_t>& out) : out_(out), pos_(out.size()) {
        out_.resize(out_.capacity() > pos_ ? out_.capacity() : pos_ + 4096);
    }

    // Narrows to [lowCount, highCount) of total. A split that leaves no room (a total above
    // the range, an empty interval) cannot be coded; the encoder then reports failure.
    void Encode(uint32_t lowCount, uint32_t highCount, uint32_t total) {
        if (lowCount >= highCount || highCount > total) {
            failed_ = true;
            return;
        }
        range_ /= total;
        low_ += range_ * lowCount;
        range_ *= highCount - lowCount;
        failed_ |= (range_ == 0);
    }

    // Binary decisions split the range in 2^shift parts.
    void EncodeShift(uint32_t lowCount, uint32_t highCount, int shift) {
        range_ >>= shift;
        low_ += range_ * lowCount;
        range_ *= highCount - lowCount;
    }

    void Normalize() {
        if (failed_)
            return;
        while ((low_ ^ (low_ + range_)) < kRangeTop || (range_ < kRangeBottom && Cut())) {
            Put(uint8_t(low_ >> 24));
            range_ <<= 8;
            low_ <<= 8;
        }
    }

    // The four bytes that pin the final value inside the last interval.
    void Flush() {
        for (int i = 0; i < 4; ++i) {
            Put(uint8_t(low_ >> 24));
            low_ <<= 8;
        }
        out_.resize(pos_);
    }

    bool Failed() const { return failed_; }

private:
    bool Cut() {
        range_ = (0u - low_) & (kRangeBottom - 1);
        return true;
    }

    void Put(uint8_t b) {
        if (pos_ == out_.size())
            out_.resize(out_.size() * 2);
        out_[pos_++] = b;
    }

    std::vector<uint8_t>& out_;
    size_t pos_;
    uint32_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    bool failed_ = false;
};

// Reads a bounded byte range. Reading past its end never happens for a block the encoder
// wrote; it marks the input as damaged and yields zero bytes so decoding can stop safely.
class TPpmdRangeDecoder {
public:
    TPpmdRangeDecoder(const uint8_t* data, size_t size) : cur_(data), end_(data + size) {
        for (int i = 0; i < 4; ++i)
            code_ = (code_ << 8) | Next();
    }

    // The count of the next symbol out of total; total <= count means damaged input.
    uint32_t GetCount(uint32_t total) {
        if (total == 0)
            return 0;
        range_ /= total;
        if (range_ == 0)
            return total; // cannot come from the encoder: reported as out of range
        return (code_ - low_) / range_;
    }

    uint32_t GetShiftCount(int shift) {
        range_ >>= shift;
        if (range_ == 0)
            return 1u << shift;
        return (code_ - low_) / range_;
    }

    // Narrows exactly as the encoder did after GetCount/GetShiftCount.
    void Decode(uint32_t lowCount, uint32_t highCount) {
        low_ += range_ * lowCount;
        range_ *= highCount - lowCount;
    }

    void Normalize() {
        if (range_ == 0) { // only after a split the encoder cannot have made
            overrun_ = true;
            return;
        }
        while ((low_ ^ (low_ + range_)) < kRangeTop || (range_ < kRangeBottom && Cut())) {
            code_ = (code_ << 8) | Next();
            range_ <<= 8;
            low_ <<= 8;
        }
    }

    // True once the input proved damaged (read past its end, or an impossible split).
    bool Overrun() const { return overrun_; }
    size_t Remaining() const { return size_t(end_ - cur_); }

private:
    bool Cut() {
        range_ = (0u - low_) & (kRangeBottom - 1);
        return true;
    }

    uint8_t Next() {
        if (cur_ < end_)
            return *cur_++;
        overrun_ = true;
        return 0;
    }

    const uint8_t* cur_;
    const uint8_t* end_;
    uint32_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint32_t code_ = 0;
    bool overrun_ = false;
};

} // namespace zam::ppmd
