/*
 * Keeps an array of flags at one byte each, so a search for the next set or clear flag is a plain
 * memchr. FindFirst picks the value and starts the search, and FindNext goes on from the last hit,
 * so the two share state in the object. Writers store just 0 or 1, which the search and the
 * flipping depend on.
 */
#include "engine/table/containers/BitsArray.h"

#include "platform/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zam {

TBitsArray::TBitsArray(int32_t length) {
    SetSize(length);
}

void TBitsArray::SetSize(int32_t length) {
    if (length < 0)
        throw Exception("TBitsArray.SetSize - negative length " + std::to_string(length));
    // Flags below the new length keep their values, and added ones start at 0.
    bits.resize(size_t(length), 0);
    bitCount = length;
}

// A miss leaves FBitNo as it was. With 8 flags and a hit at 7, FindNext scans from 8 and gets -1.
int32_t TBitsArray::Scan(int32_t from) {
    if (from < 0 || from >= bitCount)
        return -1;
    const uint8_t* start = bits.data() + from;
    const void* hit = std::memchr(start, FBitValue, size_t(bitCount - from));
    if (!hit)
        return -1;
    FBitNo = int32_t(static_cast<const uint8_t*>(hit) - bits.data());
    return FBitNo;
}

int32_t TBitsArray::FindFirst(bool bitValue) {
    FBitValue = bitValue ? 1 : 0;
    return Scan(0);
}

int32_t TBitsArray::FindNext() {
    return Scan(FBitNo + 1);
}

void TBitsArray::Check(int32_t bitNo) const {
    if (bitNo < 0 || bitNo >= bitCount)
        throw Exception("TBitsArray - flag " + std::to_string(bitNo) + " out of range, bitCount = " +
                        std::to_string(bitCount));
}

// A longer second array passes; its flags past bitCount are ignored.
void TBitsArray::CheckOther(const TBitsArray& other) const {
    if (other.bitCount < bitCount)
        throw Exception("TBitsArray - second array is shorter (" + std::to_string(other.bitCount) + " < " +
                        std::to_string(bitCount) + ")");
}

void TBitsArray::SetBit(int32_t bitNo, bool bitValue) {
    Check(bitNo);
    bits[size_t(bitNo)] = bitValue ? 1 : 0;
}

bool TBitsArray::GetBit(int32_t bitNo) const {
    Check(bitNo);
    return bits[size_t(bitNo)] != 0;
}

void TBitsArray::SetBits(bool bitValue) {
    std::fill(bits.begin(), bits.end(), bitValue ? 1 : 0);
}

void TBitsArray::NotBits() {
    for (auto& b : bits)
        b ^= 1;
}

void TBitsArray::AndBits(const TBitsArray& bits1) {
    CheckOther(bits1);
    for (size_t i = 0; i < size_t(bitCount); ++i)
        bits[i] &= bits1.bits[i];
}

void TBitsArray::OrBits(const TBitsArray& bits1) {
    CheckOther(bits1);
    for (size_t i = 0; i < size_t(bitCount); ++i)
        bits[i] |= bits1.bits[i];
}

void TBitsArray::AndBit(int32_t bitNo, bool bitValue) {
    Check(bitNo);
    // True leaves the flag unchanged, false clears it.
    bits[size_t(bitNo)] &= bitValue ? 1 : 0;
}

void TBitsArray::OrBit(int32_t bitNo, bool bitValue) {
    Check(bitNo);
    bits[size_t(bitNo)] |= bitValue ? 1 : 0;
}

} // namespace zam
