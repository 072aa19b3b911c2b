/*
 * Computes the text functions over string and wide string operands. GetDataValue sends each
 * operator to a method that reads its operands through ValueOf, works on views or copies of their
 * text and leaves the result in Data, which is returned by reference and overwritten by the next
 * evaluation. GetDataType and GetDataSize describe that result from the operands' types and sizes.
 * Case mapping goes through UTF-16, one unit at a time, with a lower-case table that is built once
 * and shared by all nodes.
 */
#include "engine/sql/FunctionsString.h"

#include "engine/dataset/values/DataConversion.h"
#include "engine/dataset/values/DataTypes.h"
#include "engine/sql/ExpressionNatives.h"
#include "engine/sql/ValueOperators.h"
#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/text/Collation.h"
#include "platform/WideText.h"

#include <array>
#include <memory>

namespace zam {

namespace {

// The types a text can be made of.
bool HasText(TFieldType Type) {
    switch (Type) {
    case ftString:
    case ftWideString:
    case ftMemo:
    case ftFmtMemo:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
        return true;
    default:
        return IsIntegerFieldType(Type);
    }
}

bool IsTextType(TFieldType Type) {
    return Type == ftString || Type == ftWideString;
}

// Maps unit by unit, so the number of UTF-16 units is kept and a character outside the basic
// plane, held as two surrogates, is left unchanged.
std::u16string MapUnits(std::string_view Text, char16_t (*Map)(char16_t)) {
    std::u16string units = Utf8ToUtf16(Text);
    for (char16_t& unit : units)
        if (unit < 0xD800 || unit > 0xDFFF) // a surrogate half stays as it is
            unit = Map(unit);
    return units;
}

char16_t UpperUnit(char16_t Unit) {
    const uint32_t upper = CollationUpper(Unit);
    // An upper case beyond the basic plane would not fit in one unit, so such a character keeps
    // its own form.
    return upper < 0x10000 ? char16_t(upper) : Unit;
}

// The inverse of the upper-case mapping, over the basic plane; the first character that
// maps to an upper-case one is its lower case.
char16_t LowerUnit(char16_t Unit) {
    // Built at the first call, which the language guarantees happens once even with several
    // threads. The table takes 128 KB, hence the heap.
    static const std::unique_ptr<std::array<char16_t, 0x10000>> lower = [] {
        auto table = std::make_unique<std::array<char16_t, 0x10000>>();
        // Every unit starts as its own lower case, which is also how the loop below recognizes an
        // entry not yet filled.
        for (uint32_t c = 0; c < 0x10000; ++c)
            (*table)[c] = char16_t(c);
        for (uint32_t c = 0; c < 0x10000; ++c) {
            const uint32_t upper = CollationUpper(c);
            // With a (0x61) mapping to A (0x41), entry 0x41 becomes 0x61. A later character with
            // the same upper case finds the entry changed and leaves it.
            if (upper != c && upper < 0x10000 && (*table)[upper] == upper)
                (*table)[upper] = char16_t(c);
        }
        return table;
    }();
    return (*lower)[Unit];
}

bool IsBlank(char C) {
    // Space and all control characters count as blank. Without the cast, the bytes of non-ASCII
    // UTF-8 characters would be negative where char is signed, and would be trimmed too.
    return static_cast<unsigned char>(C) <= 32;
}

// Returns a view into Text, valid as long as Text is. For two blanks, "ab" and one blank, first is
// 2 and last 4, which leaves "ab"; a text of blanks alone ends with first equal to last and gives
// an empty view.
std::string_view TrimmedText(std::string_view Text, bool Leading, bool Trailing) {
    size_t first = 0, last = Text.size();
    while (Leading && first < last && IsBlank(Text[first]))
        ++first;
    while (Trailing && last > first && IsBlank(Text[last - 1]))
        --last;
    return Text.substr(first, last - first);
}

// The default stands for doRTRIM, so only the operators handled by Transform may be passed.
int NativeOfTransform(TETblDataOperator Op) {
    switch (Op) {
    case doUPPER:
        return kNativeUpperNotString;
    case doLOWER:
        return kNativeLowerNotString;
    case doTRIM:
        return kNativeTrimNotString;
    case doLTRIM:
        return kNativeLTrimNotString;
    default:
        return kNativeRTrimNotString;
    }
}

// LENGTH's count: bytes of a string or memo, units of a wide string.
int32_t LengthOf(const TETblDataValue& Value) {
    switch (Value.DataType()) {
    case ftString:
    case ftMemo:
        return int32_t(GetTextView(Value).size());
    case ftWideString:
        return int32_t(GetWideStringValue(Value).size());
    default:
        throw ETblException(kNativeLengthNotString, nullptr, {"LENGTH"});
    }
}

// The platform's substring copy: 1-based, a start below 1 counts as 1, a start past the
// end or a negative count gives the empty text, the count is clipped at the end.
template <class TText>
TText CopyOf(const TText& Text, int32_t Start, int32_t Count) {
    // Moving the start does not shorten the count: start 0 and count 2 over "hello" give "he".
    if (Start < 1)
        Start = 1;
    // substr throws for a position past the end, and a negative count cast to size_t would take
    // the whole rest, so both are settled first. Start 4 and count 10 over "hello" give "lo".
    if (Count < 0 || size_t(Start) > Text.size())
        return TText();
    return Text.substr(size_t(Start) - 1, size_t(Count));
}

// The wide text of a string or wide string.
std::u16string WideTextOf(const TETblDataValue& Value) {
    return Value.DataType() == ftWideString ? GetWideStringValue(Value) : Utf8ToUtf16(GetTextView(Value));
}

template <class TText>
int32_t PositionIn(const TText& Sought, const TText& Searched) {
    // find reports an empty sought text at index 0, which would come out as position 1; here it
    // counts as not found.
    if (Sought.empty() || Searched.empty())
        return 0;
    const size_t at = Searched.find(Sought);
    return at == TText::npos ? 0 : int32_t(at) + 1;
}

} // namespace

std::string UpperCaseText(std::string_view Text) {
    return Utf16ToUtf8(MapUnits(Text, UpperUnit));
}

std::string LowerCaseText(std::string_view Text) {
    return Utf16ToUtf8(MapUnits(Text, LowerUnit));
}

void TETblExprNodeStringFunction::Concatenate(TEasyDataset* DataSet) {
    // Data starts as a copy of the first operand and the others are added to it from left to
    // right, so the operand's own value stays untouched.
    AssignDataValue(ValueOf(0, DataSet), Data);
    for (size_t i = 1; i < Children.size(); ++i)
        AddDataValues(Data, ValueOf(i, DataSet), false);
}

void TETblExprNodeStringFunction::Transform(TEasyDataset* DataSet) {
    AssignDataValue(ValueOf(0, DataSet), Data);
    // The type is tested before the conversion, while it is still the operand's. A NULL of any
    // type passes.
    if (!Data.IsNull() && !HasText(Data.DataType()))
        throw ETblException(NativeOfTransform(Operator), nullptr, {DataOperatorToString(Operator)});
    ConvertDataValue(Data, ftString);
    const std::string_view text = GetTextView(Data);
    switch (Operator) {
    case doUPPER:
        SetStringValue(Data, UpperCaseText(text));
        break;
    case doLOWER:
        SetStringValue(Data, LowerCaseText(text));
        break;
    default:
        // The view points into Data, so the trimmed part is copied out before Data is overwritten.
        // The two flags make TRIM cut both ends, LTRIM the front and RTRIM the back.
        SetStringValue(Data, std::string(TrimmedText(text, Operator != doRTRIM, Operator != doLTRIM)));
        break;
    }
}

void TETblExprNodeStringFunction::Length(TEasyDataset* DataSet) {
    SetIntegerValue(Data, LengthOf(ValueOf(0, DataSet)));
}

void TETblExprNodeStringFunction::Position(TEasyDataset* DataSet) {
    const TETblDataValue& searched = ValueOf(1, DataSet);
    const TETblDataValue& sought = ValueOf(0, DataSet);
    if (!IsTextType(searched.DataType()))
        throw ETblException(kNativePosNotStringSearched, nullptr, {"POS"});
    if (!IsTextType(sought.DataType()))
        throw ETblException(searched.DataType() == ftString ? kNativePosNotStringInString : kNativePosNotStringInWide,
                            nullptr, {"POS"});
    int32_t position;
    // Two strings are compared as bytes; when either is wide, both are compared as UTF-16 and the
    // position counts units. With "éb" searched for "b", that is 3 in bytes but 2 in units, as é
    // takes two bytes in UTF-8.
    if (searched.DataType() == ftString && sought.DataType() == ftString)
        position = PositionIn(GetTextView(sought), GetTextView(searched));
    else
        position = PositionIn(WideTextOf(sought), WideTextOf(searched));
    SetIntegerValue(Data, position);
}

void TETblExprNodeStringFunction::Substring(TEasyDataset* DataSet) {
    const int32_t start = GetIntegerValue(ValueOf(1, DataSet));
    const TETblDataValue& text = ValueOf(0, DataSet);
    // Without a length the whole text's length serves as the count, and CopyOf clips it: "hello"
    // from 3 asks for 5 and gets "llo".
    const int32_t count = Children.size() > 2 ? GetIntegerValue(ValueOf(2, DataSet)) : LengthOf(text);
    if (text.DataType() == ftString)
        SetStringValue(Data, std::string(CopyOf(GetTextView(text), start, count)));
    else if (text.DataType() == ftWideString)
        SetWideStringValue(Data, CopyOf(GetWideStringValue(text), start, count));
    else
        throw ETblException(kNativeSubstringNotString, nullptr, {"SUBSTRING"});
}

const TETblDataValue& TETblExprNodeStringFunction::GetDataValue(TEasyDataset* DataSet) {
    switch (Operator) {
    case doCONCAT:
        Concatenate(DataSet);
        break;
    case doUPPER:
    case doLOWER:
    case doTRIM:
    case doLTRIM:
    case doRTRIM:
        Transform(DataSet);
        break;
    case doLENGTH:
        Length(DataSet);
        break;
    case doPOS:
        Position(DataSet);
        break;
    case doSUBSTRING:
        Substring(DataSet);
        break;
    default:
        RaiseUnknownOperator();
    }
    return Data;
}

TFieldType TETblExprNodeStringFunction::GetDataType() {
    if (Operator == doCONCAT)
        return JoinedTextType(TETblExprNode::GetDataType());
    // A part of a memo has no column type; the value would be refused the same way.
    if (Operator == doSUBSTRING && !Children.empty() && Children[0] &&
        (Children[0]->GetDataType() == ftMemo || Children[0]->GetDataType() == ftFmtMemo))
        throw ETblException(kNativeSubstringNotString, nullptr, {"SUBSTRING"});
    return Operator == doLENGTH || Operator == doPOS ? ftInteger : TETblExprNode::GetDataType();
}

int32_t TETblExprNodeStringFunction::GetDataSize() {
    if (Operator == doLENGTH || Operator == doPOS)
        return 0;
    if (Operator == doCONCAT)
        return TETblExprNode::GetDataSize();
    // A trimmed or cut text is no longer than its source, so the first operand's size is enough
    // for it.
    return !Children.empty() && Children[0] ? Children[0]->GetDataSize() : 0;
}

std::string TETblExprNodeStringFunction::TestTree(int Indent) {
    return Indentation(Indent) + "(" + DataOperatorToString(Operator) + ") " + "  <string function>\r\n" +
           ChildTrees(Indent);
}

} // namespace zam
