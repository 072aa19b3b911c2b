// Expression trees built by hand for the node tests: short makers, a column source standing
// in for an operator, and the outcome of an evaluation as one line.
#pragma once

#include "tests/support/SqlValues.h"

#include "engine/sql/Expression.h"
#include "engine/sql/ExpressionAO.h"
#include "engine/sql/ExpressionNodes.h"
#include "engine/sql/FunctionsArithmetic.h"
#include "engine/sql/FunctionsDate.h"
#include "engine/sql/FunctionsString.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/AsciiText.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zam::sqltest {

// Short functions build expression trees from constants, columns and operators, and Outcome turns
// an evaluation into one comparable string. Ownership goes upward: a maker returns a unique
// pointer and the parent takes it by move, so a subtree belongs to one tree. Trees with columns
// are bound to a TRowAO, which answers a name lookup with an index and then serves type, size and
// value by that index. TNeverNode marks operands that evaluation has to skip.
inline TETblExprNodePtr K(const TETblDataValue& v) {
    return std::make_unique<TETblExprNodeConst>(v);
}
// A literal 0 matches this overload exactly, so K(0) is a number and not a null text pointer.
inline TETblExprNodePtr K(int32_t n) {
    return K(I(n));
}
inline TETblExprNodePtr K(const char* s) {
    return K(S(s));
}
// The untyped NULL of a condition operand.
inline TETblExprNodePtr KNull() {
    return std::make_unique<TETblExprNodeConst>();
}
inline TETblExprNodePtr KTrue() {
    return K(B(true));
}
inline TETblExprNodePtr KFalse() {
    return K(B(false));
}
inline TETblExprNodePtr Cmp(TETblDataOperator op, TETblExprNodePtr a, TETblExprNodePtr b) {
    return std::make_unique<TETblExprNodeComparison>(op, std::move(a), std::move(b));
}
template <class... Nodes>
TETblExprNodePtr Bool(TETblDataOperator op, Nodes... operands) {
    auto node = std::make_unique<TETblExprNodeBoolean>(op);
    (node->Add(std::move(operands)), ...);
    return node;
}
// The comma fold adds the operands left to right, the order that calls such as SUBSTRING depend
// on. An empty pack is allowed: Dt(doSYSDATE) makes a node without operands.
template <class TNode, class... Nodes>
TETblExprNodePtr Fn(TETblDataOperator op, Nodes... operands) {
    auto node = std::make_unique<TNode>(op);
    (node->Add(std::move(operands)), ...);
    return node;
}
template <class... Nodes>
TETblExprNodePtr Ar(TETblDataOperator op, Nodes... operands) {
    return Fn<TETblExprNodeArithmetic>(op, std::move(operands)...);
}
template <class... Nodes>
TETblExprNodePtr Str(TETblDataOperator op, Nodes... operands) {
    return Fn<TETblExprNodeStringFunction>(op, std::move(operands)...);
}
template <class... Nodes>
TETblExprNodePtr Dt(TETblDataOperator op, Nodes... operands) {
    return Fn<TETblExprNodeDateFunction>(op, std::move(operands)...);
}
inline TETblExprNodePtr Field(const std::string& name, const std::string& table = "") {
    return std::make_unique<TETblExprNodeField>(name, table);
}

// "TRUE", "FALSE", "NULL" for a Boolean; another type's description; the native code of
// an ETblException ("native 2114"), or the message of another exception.
inline std::string Outcome(const std::function<TETblDataValue()>& evaluate) {
    try {
        const TETblDataValue v = evaluate();
        // The type is tested before NULL, so a bare "NULL" stands for a NULL of type Boolean; an
        // untyped one, as from NULL + 1, goes to Describe and reads "NULL Unknown".
        if (v.DataType() != ftBoolean)
            return Describe(v);
        return v.IsNull() ? "NULL" : GetBooleanValue(v) ? "TRUE" : "FALSE";
    } catch (const ETblException& e) {
        return "native " + std::to_string(e.NativeError);
    } catch (const std::exception& e) {
        return e.what();
    }
}
inline std::string Outcome(TETblExprNode& node, TEasyDataset* ds = nullptr) {
    return Outcome([&] { return TETblDataValue(node.GetDataValue(ds)); });
}

// A node that must not be evaluated: it raises.
class TNeverNode : public TETblExprNode {
public:
    // If evaluation reaches this node, the outcome becomes "evaluated", which no case expects.
    const TETblDataValue& GetDataValue(TEasyDataset*) override { throw Exception("evaluated"); }
    std::string ClassName() const override { return "TNeverNode"; }
};
inline TETblExprNodePtr Never() {
    return std::make_unique<TNeverNode>();
}

// Columns of one row, standing in for an operator: name, type, size and value.
class TRowAO : public TEasyAO {
public:
    struct TColumn {
        std::string name;
        TETblDataValue value;
        int32_t size = 0;
        // A type set here lets a column declare something other than what its value holds; left
        // alone, the declared type follows the value that Set stores.
        TFieldType type = ftUnknown; // ftUnknown: the value's type
    };
    TRowAO(std::string table, std::vector<TColumn> columns) : table_(std::move(table)), columns_(std::move(columns)) {}

    // The result is a count, so 0 means no such column and 2 or more an ambiguous name. Matching
    // ignores ASCII case, and an empty table name fits this row. Indexes are appended to
    // FieldNumbers without clearing it; it may be null when the count is enough.
    int32_t FieldExists(const std::string& FieldName, const std::string& TableName, bool, TaaIntArray* FieldNumbers,
                        bool) override {
        if (!TableName.empty() && !SameTextAscii(TableName, table_))
            return 0;
        int32_t count = 0;
        for (int32_t i = 0; i < int32_t(columns_.size()); ++i)
            if (SameTextAscii(columns_[size_t(i)].name, FieldName)) {
                if (FieldNumbers)
                    FieldNumbers->Append(i);
                ++count;
            }
        return count;
    }
    // Callers must pass a FieldNo that FieldExists handed out, a zero-based index into columns_.
    std::string GetFieldName(int32_t FieldNo, bool) override { return columns_[size_t(FieldNo)].name; }
    void GetFieldValue(TETblDataValue& Value, int32_t FieldNo, bool, bool) override {
        Value = columns_[size_t(FieldNo)].value;
        ++reads;
    }
    TFieldType GetFieldType(int32_t FieldNo) override {
        const TColumn& c = columns_[size_t(FieldNo)];
        return c.type == ftUnknown ? c.value.DataType() : c.type;
    }
    int32_t GetFieldSize(int32_t FieldNo) override { return columns_[size_t(FieldNo)].size; }
    void GetDbInfo(std::string& SessionName, std::string& DatabaseName) override {
        SessionName = session;
        DatabaseName = database;
    }

    // Names are compared exactly here, unlike in FieldExists, and an unknown name changes nothing.
    void Set(const std::string& name, const TETblDataValue& value) {
        for (TColumn& c : columns_)
            if (c.name == name)
                c.value = value;
    }

    int reads = 0;
    std::string session, database;

private:
    std::string table_;
    std::vector<TColumn> columns_;
};

} // namespace zam::sqltest
