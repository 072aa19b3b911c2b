/*
 * Reads a filter text into a flat list of operations and evaluates that list for the whole table
 * or for one record. The reader and both evaluators descend through the same three levels, or,
 * and, then not with brackets, which gives "and" precedence over "or". The list keeps the order of
 * the text, and the evaluators pass one index through it by reference, each level leaving it
 * behind what it consumed. PreParse has to succeed first: with an empty list Matches raises and
 * IsRecordMatches returns false. The find helpers at the end keep matches in view order and choose
 * the compare mode.
 */
#include "engine/dataset/SearchParser.h"

#include "platform/AsciiText.h"
#include "platform/ScopeExit.h"
#include "platform/SysUtils.h"

#include <array>
#include <utility>

namespace zam {

namespace {

// In the order of TSearchOperator: the first that matches wins, so "<=" and "<>" come
// before "<", and "like" and "is null" do not match "not like" and "is not null".
constexpr std::array<std::string_view, 10> kOperators = {"=",    "<>",       "<=",      ">=",         "<",
                                                         ">",    "like",     "not like", "is null", "is not null"};

// Anything else, such as a blank or an accented letter, ends a name written without square
// brackets.
bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Brackets and NOTs inside each other, at most: each level is a call of the reader and of
// the evaluation, so a deeper text is refused before it can exhaust the stack.
constexpr int kMaxFilterNesting = 200;

} // namespace

// ---- reading the text ----

std::string TSearchParser::Rest(size_t at) const {
    return at < parsedStr_.size() ? parsedStr_.substr(at) : std::string();
}

void TSearchParser::SkipBlanks(size_t& at) const {
    while (at < parsedStr_.size() && parsedStr_[at] == ' ')
        ++at;
}

// Compares without case and skips blanks in both the text and the keyword, so "NOT   LIKE" matches
// "not like". The position at moves only on a full match, which lets callers try one keyword after
// another from the same place.
bool TSearchParser::IsStartStr(size_t& at, std::string_view keyword) const {
    const std::string& text = parsedStr_;
    size_t t = at;
    size_t k = 0;
    for (;;) {
        while (t < text.size() && text[t] == ' ')
            ++t;
        while (k < keyword.size() && keyword[k] == ' ')
            ++k;
        if (k == keyword.size())
            break;
        if (t == text.size() || LowerAsciiChar(text[t]) != LowerAsciiChar(keyword[k]))
            return false;
        ++t;
        ++k;
        // Leaving here, before blanks are skipped again, puts at directly behind the last matched
        // character.
        if (k == keyword.size())
            break;
    }
    at = t;
    return true;
}

// The operations gather in building_ and reach opArr only when the whole text has been read, so a
// text that raises leaves opArr empty, not half filled. A blank text also leaves it empty, without
// an exception.
void TSearchParser::PreParse(const std::string& Filter) {
    opArr.clear();
    building_.clear();
    parsedStr_ = Filter;
    if (Trim(Filter).empty())
        return;
    size_t at = 0;
    PreParseBooleanSum(at);
    // One character may stay unread (a stray closing bracket), not more.
    if (at + 1 < parsedStr_.size())
        throw Exception("End of line expected, but " + Quoted(Rest(at)) + " found");
    opArr = std::move(building_);
    building_.clear();
}

void TSearchParser::PreParseBooleanSum(size_t& at) {
    PreParseBooleanMultiplication(at);
    while (IsStartStr(at, "or")) {
        // The operator is stored between its operands: "[a] = 1 or [b] = 2 and [c] = 3" becomes a,
        // or, b, and, c, and is evaluated as a or (b and c).
        building_.emplace_back().BoolOp = boOr;
        PreParseBooleanMultiplication(at);
    }
}

void TSearchParser::PreParseBooleanMultiplication(size_t& at) {
    PreParseBooleanMultiplier(at);
    while (IsStartStr(at, "and")) {
        building_.emplace_back().BoolOp = boAnd;
        PreParseBooleanMultiplier(at);
    }
}

void TSearchParser::PreParseBooleanMultiplier(size_t& at) {
    // The condition itself takes a level, so 199 brackets around one are accepted and 200 raise.
    if (nesting_ >= kMaxFilterNesting)
        throw Exception("Expression nested too deeply at " + Quoted(Rest(at)));
    ++nesting_;
    // The level is given back on an exception too; PreParse does not reset nesting_, so a failed
    // text would otherwise shorten the depth left for the next one.
    TScopeExit leave([&] { --nesting_; });
    if (IsStartStr(at, "not")) {
        building_.emplace_back().BoolOp = boNot;
        // "not" takes just the next multiplier: "not [a] = 1 and [b] = 2" means (not a) and b.
        PreParseBooleanMultiplier(at);
        return;
    }
    if (!IsStartStr(at, "(")) {
        PreParseFieldExpression(at);
        return;
    }
    const size_t open = building_.size();
    building_.emplace_back().BoolOp = boOpenParenthesis;
    PreParseBooleanSum(at);
    if (!IsStartStr(at, ")"))
        throw Exception("Closing bracket \")\" expected, but " + Quoted(Rest(at)) + " found");
    // Exactly one operation after the opening bracket means a single condition. "(([id] = 1))"
    // shrinks from the inside out to one operation, while "(not [id] = 1)" holds two and keeps its
    // brackets.
    if (building_.size() == open + 2) {
        // A parenthesis around one condition is the condition itself.
        building_[open] = std::move(building_.back());
        building_.pop_back();
    } else {
        building_.emplace_back().BoolOp = boCloseParenthesis;
    }
}

void TSearchParser::PreParseFieldExpression(size_t& at) {
    TSearchOperation op;
    PreParseFieldName(at, op);
    PreParseFieldOperation(at, op);
    std::string value;
    // NULL tests have no value to read. Reading a value can itself turn the operator into a NULL
    // test, so the buffer is prepared only afterwards, with the final operator.
    if (op.SearchOp != soIsNull && op.SearchOp != soIsNotNull) {
        value = PreParseFieldValue(at, op);
        ExpectEndOfValue(at);
    }
    ds.PrepareValueBuffer(op.FieldNo, op.SearchOp, value, op.ValueBuffer);
    building_.push_back(std::move(op));
}

// A value must be followed by a blank, a closing bracket or the end of the text, so "5abc" raises
// instead of being read as 5.
void TSearchParser::ExpectEndOfValue(size_t at) const {
    if (at < parsedStr_.size() && parsedStr_[at] != ' ' && parsedStr_[at] != ')')
        throw Exception("End of line expected, but " + Quoted(Rest(at)) + " found");
}

void TSearchParser::PreParseFieldName(size_t& at, TSearchOperation& op) {
    std::string name;
    if (IsStartStr(at, "[")) {
        // The first "]" ends the name; there is no way to write one inside it. Blanks within the
        // name are kept, those around it trimmed.
        const size_t close = parsedStr_.find(']', at);
        if (close == std::string::npos)
            throw Exception("Closing square bracket \"]\" expected, but not found in " + Quoted(Rest(at)));
        const std::string written = parsedStr_.substr(at, close - at);
        name = Trim(written);
        if (name.empty())
            throw Exception("Invalid field name " + Quoted(written));
        at = close + 1;
    } else {
        SkipBlanks(at);
        const size_t start = at;
        while (at < parsedStr_.size() && IsNameChar(parsedStr_[at]))
            ++at;
        name = parsedStr_.substr(start, at - start);
    }
    op.FieldName = name;
    op.FieldNo = ds.FieldNoOf(name);
}

void TSearchParser::PreParseFieldOperation(size_t& at, TSearchOperation& op) {
    for (size_t k = 0; k < kOperators.size(); ++k)
        if (IsStartStr(at, kOperators[k])) {
            // The place in kOperators becomes the enum value, for instance 2 for "<=" is soLTE, so
            // a new operator has to be added at the same place in both.
            op.SearchOp = TSearchOperator(k);
            return;
        }
    throw Exception("Operator expected, but " + Quoted(Rest(at)) + "  found");
}

std::string TSearchParser::PreParseFieldValue(size_t& at, TSearchOperation& op) {
    SkipBlanks(at);
    // The first character decides how the value is read, not the field's type. At the end of the
    // text it is '\0', which leads to the number reader and its "Number expected" message.
    const char first = at < parsedStr_.size() ? parsedStr_[at] : '\0';
    if (first == '\'' || first == '"')
        return PreParseText(at, op);
    if (first == 't' || first == 'T' || first == 'f' || first == 'F')
        return PreParseBoolean(at);
    return PreParseNumber(at);
}

std::string TSearchParser::PreParseNumber(size_t& at) {
    const char separator = ds.Settings().DecimalSeparator;
    const size_t start = at;
    // Takes the run of digits, signs and separators without checking its form. An "e" ends the
    // run, so "1e5" raises in ExpectEndOfValue.
    while (at < parsedStr_.size()) {
        const char c = parsedStr_[at];
        if (!((c >= '0' && c <= '9') || c == separator || c == '+' || c == '-'))
            break;
        ++at;
    }
    if (at == start)
        throw Exception("Number expected, but " + Quoted(Rest(at)) + "  found");
    return parsedStr_.substr(start, at - start);
}

std::string TSearchParser::PreParseBoolean(size_t& at) {
    for (std::string_view word : {std::string_view("true"), std::string_view("false")})
        if (SameTextAscii(std::string_view(parsedStr_).substr(at, word.size()), word)) {
            at += word.size();
            // Returns the lower-case word however it was written, so "TRUE" is passed on as
            // "true".
            return std::string(word);
        }
    throw Exception("Unexpected meet of " + Quoted(Rest(at)) + "  found");
}

std::string TSearchParser::PreParseText(size_t& at, TSearchOperation& op) {
    const size_t open = at;
    const char quote = parsedStr_[at++];
    std::string value;
    for (;;) {
        if (at >= parsedStr_.size())
            throw Exception("Unterminated string " + value + parsedStr_.substr(open));
        const char c = parsedStr_[at++];
        // The opening quote decides which character ends the text; the other kind is ordinary.
        // Written twice, the quote stands for itself: 'O''Neil' gives O'Neil.
        if (c != quote) {
            value += c;
        } else if (at < parsedStr_.size() && parsedStr_[at] == quote) {
            value += quote;
            ++at;
        } else {
            break;
        }
    }
    op.bPartialCompare = !FilterOptions.Contains(foNoPartialCompare);
    // For whole compares the text is returned as written: a trailing "*" stays part of it and an
    // empty text does not become a NULL test.
    if (!op.bPartialCompare)
        return value;
    if (value.empty()) {
        // = '' becomes IS NULL and <> '' becomes IS NOT NULL; other operators keep the empty text.
        if (op.SearchOp == soEQ)
            op.SearchOp = soIsNull;
        else if (op.SearchOp == soNEQ)
            op.SearchOp = soIsNotNull;
    } else if (value.back() == '*') {
        // Only one star is removed, so 'ab*' leaves ab.
        value.pop_back();
    }
    return value;
}

// ---- evaluation ----

bool TSearchParser::IsBoolOpAt(size_t i, TBoolOperator op) const {
    // An operator that ends the list joins nothing.
    return i + 1 < opArr.size() && opArr[i].BoolOp == op;
}

TRecordMatches TSearchParser::Matches() {
    if (opArr.empty())
        throw Exception("TSearchParser.Parse - Expression is blank.");
    size_t i = 0;
    return ParseBooleanSum(i);
}

void TSearchParser::Parse() {
    Matches().CopyTo(bitsArr);
}

TRecordMatches TSearchParser::ParseBooleanSum(size_t& i) {
    TRecordMatches result = ParseBooleanMultiplication(i);
    while (IsBoolOpAt(i, boOr)) {
        ++i;
        // The right side is evaluated whatever the left side gave, because that call also moves i
        // past the operand.
        result.Or(ParseBooleanMultiplication(i));
    }
    return result;
}

TRecordMatches TSearchParser::ParseBooleanMultiplication(size_t& i) {
    TRecordMatches result = ParseBooleanMultiplier(i);
    while (IsBoolOpAt(i, boAnd)) {
        ++i;
        result.And(ParseBooleanMultiplier(i));
    }
    return result;
}

TRecordMatches TSearchParser::ParseBooleanMultiplier(size_t& i) {
    // An operand missing at the end of the list counts as matching no record.
    if (i >= opArr.size())
        return TRecordMatches(ds.RecordCount());
    const TSearchOperation& op = opArr[i++];
    if (op.BoolOp == boNot) {
        TRecordMatches result = ParseBooleanMultiplier(i);
        // The complement is over the whole table, so records outside the current view can be among
        // the matches.
        result.Not();
        return result;
    }
    if (op.BoolOp == boOpenParenthesis) {
        TRecordMatches result = ParseBooleanSum(i);
        // Needed so that the caller finds the next operator at i and not the bracket.
        ++i; // the closing parenthesis
        return result;
    }
    return ds.MatchedRecords(op, FilterOptions);
}

bool TSearchParser::IsRecordMatches(const uint8_t* recordBuf) {
    if (opArr.empty())
        return false;
    // Follows the same steps as Matches, but asks each condition about this one record image, so
    // no set is built for the table.
    size_t i = 0;
    return CheckBooleanSum(i, recordBuf);
}

bool TSearchParser::CheckBooleanSum(size_t& i, const uint8_t* recordBuf) {
    bool result = CheckBooleanMultiplication(i, recordBuf);
    while (IsBoolOpAt(i, boOr)) {
        ++i;
        const bool next = CheckBooleanMultiplication(i, recordBuf); // always: it moves i past the operand
        result = result || next;
    }
    return result;
}

bool TSearchParser::CheckBooleanMultiplication(size_t& i, const uint8_t* recordBuf) {
    bool result = CheckBooleanMultiplier(i, recordBuf);
    while (IsBoolOpAt(i, boAnd)) {
        ++i;
        const bool next = CheckBooleanMultiplier(i, recordBuf);
        result = result && next;
    }
    return result;
}

bool TSearchParser::CheckBooleanMultiplier(size_t& i, const uint8_t* recordBuf) {
    if (i >= opArr.size())
        return false;
    const TSearchOperation& op = opArr[i++];
    if (op.BoolOp == boNot)
        return !CheckBooleanMultiplier(i, recordBuf);
    if (op.BoolOp == boOpenParenthesis) {
        const bool result = CheckBooleanSum(i, recordBuf);
        ++i;
        return result;
    }
    return ds.IsRecordMatches(op, FilterOptions, recordBuf);
}

// ---- find ----

void TFoundRecords::Build(const TRecordMatches& matches, const TRecordSequence& view) {
    // The former list and its position are dropped together, since the position would mean nothing
    // in the new list.
    records_.clear();
    foundRecordNo_ = -1;
    // Walking the view gives the records in its order and leaves out matches it does not show:
    // matches 2, 5, 9 in a view of 9, 4, 2 give 9, 2.
    for (int32_t k = 0; k < view.Count(); ++k)
        if (matches.Contains(view.RecordAt(k)))
            records_.push_back(view.RecordAt(k));
}

TFilterOptions FindFilterOptions(const std::string& Filter, TFilterOptions options) {
    // Looks at the last character but one, which is where a star stands in front of a closing
    // quote: "[name] = 'ab*'" leaves the options as they are, "[name] = 'ab'" adds the whole
    // compare. Only the end of the text counts, so "([name] = 'ab*')" adds it as well. The length
    // test keeps the index from wrapping below zero on shorter texts.
    if (Filter.size() < 2 || Filter[Filter.size() - 2] != '*')
        options.Include(foNoPartialCompare);
    return options;
}

} // namespace zam
