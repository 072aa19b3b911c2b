// Sub-queries inside an expression: a parenthesised SELECT as a scalar value, after IN and
// after EXISTS. The parser does not parse the inner SELECT; it keeps its text, and the node
// runs that text through a query component of its own in the database of the dataset it is
// evaluated with. The inner query never sees the outer row (uncorrelated), so every form runs
// once per node: the scalar and EXISTS forms keep their first value for the node's life; the
// IN form keeps the values of its result's first column, sorted, and looks each value up in
// them (a search per row, where a look-up in an open result would read through the dataset).
//
// A node evaluated without a dataset (a computed select-list item, a condition an operator
// evaluates on its own rows such as HAVING) has no database to run in and raises 55, 58 or
// 59. A WHERE condition that a table's view evaluates per record has one.
#pragma once

#include "engine/sql/ExpressionNode.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zam {

class TEasyQuery;

constexpr int kNativeSubQueryWithoutDataset = 55;       // "Query component supplied to Expression is nil"
constexpr int kNativeSubQueryNoRows = 56;               // "Sub-query returns no rows"
constexpr int kNativeSubQueryMultipleRows = 57;         // "Sub-query returns multiple rows"
constexpr int kNativeInSubQueryWithoutDataset = 58;     // the text of 55
constexpr int kNativeExistsSubQueryWithoutDataset = 59; // the text of 55
constexpr int kNativeInSubQueryWithoutSource = 65;      // "No column was passed to IN sub-query"

// The text of a captured sub-select and the wide texts it refers to as parameters: a wide
// text parameter of the outer statement would lose its characters if written into the text
// as a narrow literal, so it goes to the inner query as a parameter of its own.
struct TSubQueryText {
    std::string SQL;
    std::vector<std::pair<std::string, std::u16string>> WideTexts; // parameter name, value
};

// The scalar form: the one value of the one row of the inner query.
class TETblExprNodeSubQuery : public TETblExprNode {
public:
    // Source is the value IN tests (null for the other forms); it becomes the only child.
    TETblExprNodeSubQuery(TSubQueryText QueryText, TETblExprNodePtr Source, bool Not);
    ~TETblExprNodeSubQuery() override;

    const TETblDataValue& GetDataValue(TEasyDataset* DataSet) override;
    std::string ClassName() const override { return "TETblExprNodeSubQuery"; }

    const std::string& SQLText() const { return FText.SQL; }
    bool Negated() const { return FNot; }

protected:
    // Creates the inner query in DataSet's database and opens it (NativeWithoutDataset when
    // DataSet is null). On any failure the query is freed again, so that the next
    // evaluation starts afresh, and the error passes on.
    TEasyQuery& OpenQuery(TEasyDataset* DataSet, int NativeWithoutDataset);
    // Runs Body on the open query; a failure frees the query and passes on.
    template <typename Body>
    void WithQuery(TEasyDataset* DataSet, int NativeWithoutDataset, Body body);

    TSubQueryText FText;
    std::unique_ptr<TEasyQuery> FQuery; // null until the first evaluation
    bool FNot;
    TETblExprNode* FSourceNode; // the IN operand; owned as the child
};

// x [NOT] IN (SELECT ...): TRUE or FALSE, never NULL. A NULL never matches, on either side.
class TETblExprNodeSubQueryIN : public TETblExprNodeSubQuery {
public:
    using TETblExprNodeSubQuery::TETblExprNodeSubQuery;

    const TETblDataValue& GetDataValue(TEasyDataset* DataSet) override;
    std::string ClassName() const override { return "TETblExprNodeSubQueryIN"; }

    // The values a plain IN keeps, when every one is an integer: sorted, each once. Runs the
    // inner query in DataSet's database when it has not run yet. Null for NOT IN and for a
    // result with other values, where no set of index keys can stand for the condition.
    const std::vector<int64_t>* IntegerKeys(TEasyDataset& DataSet);

private:
    // Runs the inner query once and keeps its first column's values.
    void LoadValues(TEasyDataset* DataSet);
    bool Contains(const TETblDataValue& Value) const;

    std::vector<TETblDataValue> FValues;             // sorted, without NULLs
    std::optional<std::vector<int64_t>> FIntegerKeys; // the same, when all are integers
    bool FLoaded = false;
};

// [NOT] EXISTS (SELECT ...).
class TETblExprNodeSubQueryExists : public TETblExprNodeSubQuery {
public:
    using TETblExprNodeSubQuery::TETblExprNodeSubQuery;

    const TETblDataValue& GetDataValue(TEasyDataset* DataSet) override;
    std::string ClassName() const override { return "TETblExprNodeSubQueryExists"; }
};

} // namespace zam
