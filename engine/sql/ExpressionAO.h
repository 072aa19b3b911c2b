// What an expression needs of the relational operators it is bound to: the columns of an
// operator's current row, found by name, read by number. The operator tree implements it;
// a dataset's own SQL filter binds its expression to the dataset's fields through it.
#pragma once

#include "engine/dataset/values/DataValue.h"
#include "engine/table/containers/IntArrays.h"

#include <cstdint>
#include <string>

namespace zam {

class TETblExpression;

// One select-list item or one item of a field list.
struct TETblSelectListItem {
    std::string TableName; // table name or pseudonym; empty when unqualified
    bool AllFields = false; // the item is t.* (FieldName "*")
    std::string FieldName;
    bool IsExpression = false; // a computed value, not a plain column
    TETblExpression* ValueExpr = nullptr;
    std::string Pseudonym; // the alias; empty when none
};

class TEasyAO {
public:
    virtual ~TEasyAO() = default;

    // How many columns answer to the name (TableName empty: any table; "*": all); their
    // numbers are appended to FieldNumbers when given. Unhide makes them part of the
    // operator's output unless UnhideChildrenOnly.
    virtual int32_t FieldExists(const std::string& FieldName, const std::string& TableName, bool Unhide,
                                TaaIntArray* FieldNumbers, bool UnhideChildrenOnly) = 0;
    // The column's name here, or with bOriginal its name in its base table.
    virtual std::string GetFieldName(int32_t FieldNo, bool bOriginal) = 0;
    // The column of the current row; bCopy: the value owns its bytes, else it may point
    // into the operator's record buffer.
    virtual void GetFieldValue(TETblDataValue& Value, int32_t FieldNo, bool bCopy, bool AccessToHidden) = 0;
    virtual TFieldType GetFieldType(int32_t FieldNo) = 0;
    virtual int32_t GetFieldSize(int32_t FieldNo) = 0;
    // The session and database of the operator tree's first table.
    virtual void GetDbInfo(std::string& SessionName, std::string& DatabaseName) = 0;
};

} // namespace zam
