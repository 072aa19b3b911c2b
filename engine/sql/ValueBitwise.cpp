/*
 * Runs the bitwise and shift operators in place on the first operand. The two-operand ones share
 * one template: it guards the operands, brings them to a common type, hands their 64-bit patterns
 * to a lambda and stores the low bits in that type's width. NOT has a single operand, so it needs
 * only the guard and the store.
 */
#include "engine/sql/ValueOperands.h"
#include "engine/sql/ValueOperators.h"

namespace zam {

namespace {

template <class Op>
void CombineBits(TETblDataValue& Value1, const TETblDataValue& Value2, Op Combine) {
    if (!PassIntegerGuard(Value1, Value2))
        return;
    std::optional<TETblDataValue> holder;
    const TETblDataValue& b = ApplyCommonType(Value1, Value2, holder);
    const uint64_t result = Combine(uint64_t(GetWidenedIntegerValue(Value1)), uint64_t(GetWidenedIntegerValue(b)));
    // Value1 already has the common type here, so the result is cut to that width and bits above
    // it are dropped.
    StoreWrapped(Value1, Value1.DataType(), result);
}

bool Is64Bits(TFieldType Type) {
    return Type == ftLargeint;
}

// The bits a logical right shift sees: a Smallint widened with its sign to 32 bits, a
// Word with zeros, the 32- and 64-bit types as they are.
uint64_t ShiftedBits(TFieldType Type, int64_t Number) {
    return Is64Bits(Type) ? uint64_t(Number) : uint64_t(uint32_t(Number));
}

} // namespace

void BitwiseAndDataValues(TETblDataValue& Value1, const TETblDataValue& Value2) {
    CombineBits(Value1, Value2, [](uint64_t a, uint64_t b) { return a & b; });
}

void BitwiseOrDataValues(TETblDataValue& Value1, const TETblDataValue& Value2) {
    CombineBits(Value1, Value2, [](uint64_t a, uint64_t b) { return a | b; });
}

void XorDataValues(TETblDataValue& Value1, const TETblDataValue& Value2) {
    CombineBits(Value1, Value2, [](uint64_t a, uint64_t b) { return a ^ b; });
}

void BitwiseNotDataValue(TETblDataValue& Value) {
    // The value stands for both operands of the guard, so a NULL or non-integer input ends as
    // NULL.
    if (PassIntegerGuard(Value, Value))
        StoreWrapped(Value, Value.DataType(), ~uint64_t(GetWidenedIntegerValue(Value)));
}

void ShlDataValues(TETblDataValue& Value1, const TETblDataValue& Value2) {
    // Value1 is captured by reference because its type must be read after the conversion to the
    // common type, not before.
    CombineBits(Value1, Value2, [&Value1](uint64_t a, uint64_t count) {
        // The mask keeps the count below the width, since a larger shift is undefined in C++: 33
        // on a 32-bit value shifts by 1, and -1 shifts by 31.
        return Is64Bits(Value1.DataType()) ? a << (count & 63) : uint64_t(uint32_t(a) << (count & 31));
    });
}

void ShrDataValues(TETblDataValue& Value1, const TETblDataValue& Value2) {
    CombineBits(Value1, Value2, [&Value1](uint64_t a, uint64_t count) {
        const TFieldType type = Value1.DataType();
        // Zeros enter at bit 31 or 63: an ftInteger -1 shifted by 28 gives 15.
        return ShiftedBits(type, int64_t(a)) >> (count & (Is64Bits(type) ? 63 : 31));
    });
}

} // namespace zam
