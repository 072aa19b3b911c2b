// The arithmetic, concatenation, bitwise and numeric functions of the SQL dialect on
// typed values. Each works in place on its first operand, which receives the result; a
// second operand is never changed (a conversion works on a private copy).
//
// NULLs: arithmetic with a NULL on either side is NULL; in a concatenation (and in "+"
// with a text operand) NULL stands for the empty text, since the engine stores an empty
// text as NULL. Integers wrap in the width of the result type. Division by zero raises
// EDivByZero (integers) or EZeroDivide; a float result out of range raises EOverflow;
// a float that does not fit the integer result raises EInvalidOp.
#pragma once

#include "engine/dataset/values/DataValue.h"

namespace zam {

// "+": NullStart is the aggregates' form: a NULL Value1 becomes a copy of Value2.
// Numbers and dates joined to a text are written in the settings' formats.
void AddDataValues(TETblDataValue& Value1, const TETblDataValue& Value2, bool NullStart,
                   const TFormatSettings& Settings = DefaultFormatSettings());
// "||": NULL on either side stands for the empty text.
void ConcatDataValues(TETblDataValue& Value1, const TETblDataValue& Value2,
                      const TFormatSettings& Settings = DefaultFormatSettings());
// A running SUM or AVG: Value (skipped when NULL) converted to SumType, then added with a
// NULL start, so the sum has SumType and wraps only in its width.
void AccumulateDataValue(TETblDataValue& Sum, const TETblDataValue& Value, TFieldType SumType);

// Unary minus; an ftWord becomes a signed ftInteger.
void NegateDataValue(TETblDataValue& Value);
void MultiplyDataValues(TETblDataValue& Value1, const TETblDataValue& Value2);
// Two ftInteger or ftAutoInc operands: the quotient truncated toward zero; otherwise the
// quotient of the doubles as ftFloat.
void DivideDataValues(TETblDataValue& Value1, const TETblDataValue& Value2);
// The ftLargeint remainder with the sign of Value1.
void ModDataValues(TETblDataValue& Value1, const TETblDataValue& Value2);
// Two integers: the ftLargeint power, rounded; otherwise the ftFloat power.
void PowerDataValues(TETblDataValue& Value1, const TETblDataValue& Value2);

void AbsDataValue(TETblDataValue& Value);
// A float becomes the ftInteger above or below it; an integer stays.
void CeilingDataValue(TETblDataValue& Value);
void FloorDataValue(TETblDataValue& Value);
// -1, 0 or 1 as ftInteger.
void SignDataValue(TETblDataValue& Value);
// Without an argument an ftFloat in [0, 1); with one an ftLargeint in 0 .. n - 1 (n the
// argument's low 32 bits; 0 when n is not positive). Draws from the platform's generator.
void RandomDataValue(TETblDataValue& Value, bool HasArgument);
// Halves away from zero, to Value2 decimals (ftFloat) or to a whole ftLargeint. The
// decimals apply to the number's shortest decimal text, so ROUND(2.675, 2) is 2.68.
// Without a precision the caller passes Value1 as Value2.
void RoundDataValue(TETblDataValue& Value1, const TETblDataValue& Value2, bool HasPrecision);
void TruncateDataValue(TETblDataValue& Value1, const TETblDataValue& Value2, bool HasPrecision);

void BitwiseAndDataValues(TETblDataValue& Value1, const TETblDataValue& Value2);
void BitwiseOrDataValues(TETblDataValue& Value1, const TETblDataValue& Value2);
void XorDataValues(TETblDataValue& Value1, const TETblDataValue& Value2);
void BitwiseNotDataValue(TETblDataValue& Value);
// Counts modulo 32 (16- and 32-bit values) or 64; right shifts fill with zeros.
void ShlDataValues(TETblDataValue& Value1, const TETblDataValue& Value2);
void ShrDataValues(TETblDataValue& Value1, const TETblDataValue& Value2);

// Upper-case hexadecimal text of an integer or of a text's bytes; HasPrefix with Value2
// 1 gives "$", 2 gives "0x" (and lower case). Without a prefix the caller passes Value1
// as Value2.
void HexDataValue(TETblDataValue& Value1, const TETblDataValue& Value2, bool HasPrefix);

} // namespace zam
