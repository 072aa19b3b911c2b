// Flags over physical record numbers, one byte per flag (0 or 1) so that every flag
// operation is a single byte access. Carries filter results and view visibility.
#pragma once

#include <cstdint>
#include <vector>

namespace zam {

class TBitsArray {
public:
    std::vector<uint8_t> bits; // bitCount flags
    int32_t bitCount = 0;
    int32_t FBitNo = 0;       // the last hit of FindFirst / FindNext
    uint8_t FBitValue = 0;    // what FindFirst / FindNext look for

    explicit TBitsArray(int32_t length);

    // Existing flags are kept, new flags clear.
    void SetSize(int32_t length);
    int32_t FindFirst(bool bitValue);
    int32_t FindNext();
    void SetBit(int32_t bitNo, bool bitValue);
    bool GetBit(int32_t bitNo) const;
    void SetBits(bool bitValue);
    void NotBits();
    // Flag-wise combination over this array's length; bits1 must be at least as long.
    void AndBits(const TBitsArray& bits1);
    void OrBits(const TBitsArray& bits1);
    void AndBit(int32_t bitNo, bool bitValue);
    void OrBit(int32_t bitNo, bool bitValue);

private:
    int32_t Scan(int32_t from);
    void Check(int32_t bitNo) const;
    void CheckOther(const TBitsArray& other) const;
};

} // namespace zam
