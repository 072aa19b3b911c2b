// One search condition: a field, an operator and a value in the field's storage form.
// Filter texts, master-detail conditions, find operations and Locate are made of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zam {

enum TSearchOperator : uint8_t {
    soEQ,
    soNEQ,
    soLTE,
    soGTE,
    soLT,
    soGT,
    soLike,
    soNotLike,
    soIsNull,
    soIsNotNull
};

enum TBoolOperator : uint8_t { boNone, boNot, boAnd, boOr, boOpenParenthesis, boCloseParenthesis };

// What GetMatchedRecordsArray returns: every match, only their count (the array sized
// but not filled) or at most one match.
enum TaaGMRMode : uint8_t { aagmrReturnArray, aagmrReturnCountOnly, aagmrReturnOneRecordOnly };

// A condition's value: a record image of the table with the value at the field's place
// and the NULL flags set for a NULL test. A LIKE pattern is kept whole beside it: a
// memo's text has no room in the record, and a string field's room may be too short.
struct TValueBuffer {
    std::vector<uint8_t> Record; // empty until the value is converted
    std::string Pattern;

    bool Assigned() const { return !Record.empty(); }
    const uint8_t* Data() const { return Record.data(); }
};

struct TSearchOperation {
    TBoolOperator BoolOp = boNone;
    int32_t FieldNo = 0; // -1: the record id
    std::string FieldName;
    TSearchOperator SearchOp = soEQ;
    // A text value is compared with the leading characters of the field only.
    bool bPartialCompare = false;
    TValueBuffer ValueBuffer;
};

} // namespace zam
