// Native codes the expression tree and its functions raise as ETblException.
#pragma once

namespace zam {

constexpr int kNativeIsNullTypesMismatch = 68;  // "Types mismatches in SQL function %s: %d, %d"
constexpr int kNativeArgumentExpected = 70;     // "Argument expected in SQL function %s"
constexpr int kNativeFilterFieldNotFound = 1052; // "Field '%s' not found", while a filter text is written
constexpr int kNativeAmbiguousJoinField1 = 1054; // "Ambiguous field reference to '%s'", left of an equality
constexpr int kNativeAmbiguousJoinField2 = 1055; // the same, right of it
constexpr int kNativeNodeIsNotField = 1062;     // "Node is not field"
constexpr int kNativeConditionNotApplicable = 1069; // "Search condition '%s' is not applicable"
constexpr int kNativeNoExpressionValue = 1070;  // "Cannot get expression value"
constexpr int kNativeUpperNotString = 2098;     // "Not string argument in function '%s'", and so on to
constexpr int kNativeLowerNotString = 2099;
constexpr int kNativeTrimNotString = 2100;
constexpr int kNativeLTrimNotString = 2101;
constexpr int kNativeRTrimNotString = 2102;
constexpr int kNativeFieldNotBound = 2108;      // "Field '%s' not found", binding to an operator
constexpr int kNativeLikeNotString = 2114;
constexpr int kNativeLengthNotString = 2121;
constexpr int kNativePosNotStringInString = 2122;
constexpr int kNativePosNotStringInWide = 2123;
constexpr int kNativePosNotStringSearched = 2124;
constexpr int kNativeSubstringNotString = 2125;

} // namespace zam
