// The parser and evaluator of filter texts: conditions "field operator value" joined by
// "and", "or", "not" and parentheses, such as
//
//     ([Label Name] = 'Blue Note' or Year < 1960) and not Title like '%live%'
//
// PreParse reads a text once into a flat list of operations in text order, each value
// already in its field's storage form, and raises on a syntax error; the list is then
// evaluated as often as needed, over the whole table (each condition once, through an
// index where one fits, the results combined as record sets) or against one record.
// "not" binds tightest, then "and", then "or", each from left to right.
//
// Grammar (keywords and operators in any letter case; blanks inside them are ignored):
//   expression := sum
//   sum        := product { "or" product }
//   product    := factor { "and" factor }
//   factor     := "not" factor | "(" sum ")" | condition
//   condition  := name operator [value]          (no value after "is null", "is not null")
//   name       := "[" any text but "]" "]" | letters, digits and "_"
//   operator   := "=" | "<>" | "<=" | ">=" | "<" | ">" | "like" | "not like" | "is null" | "is not null"
//   value      := quoted text ('...' or "...", the quote doubled inside) | true | false
//                 | number (digits, the decimal separator, "+", "-")
// A quoted value is compared with the leading characters of a text field unless the
// options hold foNoPartialCompare; then one "*" at its end is dropped and an empty value
// with "=" or "<>" tests for NULL. After a value only a blank or ")" may follow.
#pragma once

#include "engine/dataset/KeySearch.h"
#include "engine/dataset/RecordMatches.h"
#include "engine/dataset/SearchCondition.h"
#include "engine/dataset/TableSearch.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

class TSearchParser {
public:
    explicit TSearchParser(TTableSearch& ds1) : ds(ds1) {}

    // Set by the owner before PreParse and passed to every condition test.
    TFilterOptions FilterOptions;

    // Parses the text into the operation list; raises on a syntax error, leaving no
    // operations. An empty or all-blank text gives no operations.
    void PreParse(const std::string& Filter);
    const std::string& ParsedStr() const { return parsedStr_; }
    int32_t OperationCount() const { return int32_t(opArr.size()); }
    const TSearchOperation& Operation(int32_t i) const { return opArr[size_t(i)]; }

    // The records of the whole table that satisfy the expression.
    TRecordMatches Matches();
    // The same as one flag per physical record, left in Result().
    void Parse();
    const TBitsArray& Result() const { return bitsArr; }
    // One record buffer against the expression; False without operations.
    bool IsRecordMatches(const uint8_t* recordBuf);

private:
    // ---- reading the text; `at` is the position in the text, moved on a match ----
    bool IsStartStr(size_t& at, std::string_view keyword) const;
    void PreParseBooleanSum(size_t& at);
    void PreParseBooleanMultiplication(size_t& at);
    void PreParseBooleanMultiplier(size_t& at);
    void PreParseFieldExpression(size_t& at);
    void PreParseFieldName(size_t& at, TSearchOperation& op);
    void PreParseFieldOperation(size_t& at, TSearchOperation& op);
    std::string PreParseFieldValue(size_t& at, TSearchOperation& op);
    std::string PreParseNumber(size_t& at);
    std::string PreParseText(size_t& at, TSearchOperation& op);
    std::string PreParseBoolean(size_t& at);
    void ExpectEndOfValue(size_t at) const;
    std::string Rest(size_t at) const;
    void SkipBlanks(size_t& at) const;

    // ---- evaluation; `i` is the index of the current operation ----
    bool IsBoolOpAt(size_t i, TBoolOperator op) const;
    TRecordMatches ParseBooleanSum(size_t& i);
    TRecordMatches ParseBooleanMultiplication(size_t& i);
    TRecordMatches ParseBooleanMultiplier(size_t& i);
    bool CheckBooleanSum(size_t& i, const uint8_t* recordBuf);
    bool CheckBooleanMultiplication(size_t& i, const uint8_t* recordBuf);
    bool CheckBooleanMultiplier(size_t& i, const uint8_t* recordBuf);

    TTableSearch& ds;
    std::string parsedStr_;
    std::vector<TSearchOperation> opArr; // complete lists only
    std::vector<TSearchOperation> building_;
    int nesting_ = 0; // brackets and NOTs open around the text being read
    TBitsArray bitsArr{0};
};

// The records a find operation found, in the order of the view, and the one it stands on.
class TFoundRecords {
public:
    // The view's records that are among the matches, in view order.
    void Build(const TRecordMatches& matches, const TRecordSequence& view);
    int32_t Count() const { return int32_t(records_.size()); }

    // A found physical record, -1 when none is left. Each takes the first entry, from
    // where the search stands, that `visible` still accepts, and stands there.
    template <class Visible>
    int32_t FindFirst(Visible&& visible) {
        return Take(0, 1, visible);
    }
    template <class Visible>
    int32_t FindLast(Visible&& visible) {
        return Take(Count() - 1, -1, visible);
    }
    template <class Visible>
    int32_t FindNext(Visible&& visible) {
        return Take(foundRecordNo_ + 1, 1, visible);
    }
    template <class Visible>
    int32_t FindPrior(Visible&& visible) {
        return Take(foundRecordNo_ - 1, -1, visible);
    }

private:
    template <class Visible>
    int32_t Take(int32_t from, int32_t step, Visible& visible) {
        for (int32_t k = from; k >= 0 && k < Count(); k += step)
            if (visible(records_[size_t(k)])) {
                foundRecordNo_ = k;
                return records_[size_t(k)];
            }
        return -1;
    }

    std::vector<int32_t> records_;
    int32_t foundRecordNo_ = -1;
};

// The options a find runs with: partial compares only when the text's last value ends
// in "*" (its second-to-last character, before the closing quote).
TFilterOptions FindFilterOptions(const std::string& Filter, TFilterOptions options);

} // namespace zam
