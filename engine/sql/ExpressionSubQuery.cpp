/*
 * Runs the SELECT text held by a sub-query node in a query component of its own and turns the
 * result into the node's value. OpenQuery builds and opens the component, WithQuery runs a
 * caller's body on it, and each drops it when something throws. For the scalar and EXISTS forms a
 * non-null FQuery means that Data already holds the answer, so the closed component is kept. The
 * IN form goes by FLoaded instead and searches the values it copied out.
 */
#include "engine/sql/ExpressionSubQuery.h"

#include "engine/dataset/DatasetAccess.h"
#include "engine/dataset/values/DataConversion.h"
#include "engine/dataset/values/DataTypes.h"
#include "engine/sql/EasyQuery.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/db/Field.h"

#include <algorithm>

namespace zam {

// FSourceNode is taken before Source is moved into the child list, since the move leaves Source
// null.
TETblExprNodeSubQuery::TETblExprNodeSubQuery(TSubQueryText QueryText, TETblExprNodePtr Source, bool Not)
    : FText(std::move(QueryText)), FNot(Not), FSourceNode(Source.get()) {
    if (Source)
        Add(std::move(Source));
}

// Defined here, where TEasyQuery is a complete type, because the unique_ptr must be able to delete
// it.
TETblExprNodeSubQuery::~TETblExprNodeSubQuery() = default;

TEasyQuery& TETblExprNodeSubQuery::OpenQuery(TEasyDataset* DataSet, int NativeWithoutDataset) {
    FQuery = std::make_unique<TEasyQuery>();
    try {
        FQuery->SetSQL(FText.SQL);
        for (const auto& [name, text] : FText.WideTexts)
            FQuery->ParamByName(name).SetAsWideString(text);
        if (!DataSet)
            throw ETblException(NativeWithoutDataset);
        FQuery->SetDatabaseName(DataSet->DatabaseName());
        FQuery->SetSessionName(DataSet->SessionName());
        FQuery->SetDatabaseFileName(DataSet->DatabaseFileName());
        FQuery->SetInMemory(DataSet->InMemory()); // the tables open where the outer query's do
        if (auto* outer = dynamic_cast<TEasyQuery*>(DataSet))
            FQuery->ShareKeptTables(*outer);
        FQuery->Open();
    } catch (...) {
        // A component left behind would make the next scalar or EXISTS evaluation return Data
        // although nothing was computed.
        FQuery.reset();
        throw;
    }
    return *FQuery;
}

template <typename Body>
void TETblExprNodeSubQuery::WithQuery(TEasyDataset* DataSet, int NativeWithoutDataset, Body body) {
    TEasyQuery& query = OpenQuery(DataSet, NativeWithoutDataset);
    try {
        body(query);
    } catch (...) {
        FQuery.reset();
        throw;
    }
}

// Run once: while the (closed) query exists, its first value stands.
const TETblDataValue& TETblExprNodeSubQuery::GetDataValue(TEasyDataset* DataSet) {
    if (FQuery)
        return Data;
    WithQuery(DataSet, kNativeSubQueryWithoutDataset, [&](TEasyQuery& query) {
        const int32_t rows = query.RecordCount();
        if (rows <= 0)
            throw ETblException(kNativeSubQueryNoRows);
        if (rows > 1)
            throw ETblException(kNativeSubQueryMultipleRows);
        query.First();
        Data.Clear();
        TDatasetAccess(query).GetFieldValueWithProjection(Data, 0, true);
        query.Close();
    });
    return Data;
}

namespace {

bool LessThan(const TETblDataValue& a, const TETblDataValue& b) {
    return CompareDataValues(a, b, false, false) == ecrLower;
}

} // namespace

// The first column of every row, however the inner select list names it.
void TETblExprNodeSubQueryIN::LoadValues(TEasyDataset* DataSet) {
    WithQuery(DataSet, kNativeInSubQueryWithoutDataset, [&](TEasyQuery& query) {
        // Collected in locals and moved to the members last, so a failure while reading leaves
        // FLoaded false and the next call loads again.
        std::vector<TETblDataValue> values;
        for (query.First(); !query.Eof(); query.Next()) {
            TETblDataValue value;
            TDatasetAccess(query).GetFieldValueWithProjection(value, 0, true);
            if (!value.IsNull())
                values.push_back(std::move(value));
        }
        std::sort(values.begin(), values.end(), LessThan);
        std::vector<int64_t> keys;
        bool integers = true;
        // One non-integer value turns integers off for good, and the keys gathered so far are
        // dropped. An empty result leaves it on and gives an empty key list, not a missing one.
        for (const TETblDataValue& value : values)
            if ((integers = integers && IsIntegerFieldType(value.DataType())))
                keys.push_back(GetWidenedIntegerValue(value));
        // unique removes only neighbours, so it relies on the sort above: 7, 3, 7 becomes 3, 7, 7
        // and then 3, 7.
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        query.Close();
        FValues = std::move(values);
        if (integers)
            FIntegerKeys = std::move(keys);
        FLoaded = true;
    });
}

bool TETblExprNodeSubQueryIN::Contains(const TETblDataValue& Value) const {
    if (Value.IsNull())
        return false;
    if (FIntegerKeys && IsIntegerFieldType(Value.DataType()))
        return std::binary_search(FIntegerKeys->begin(), FIntegerKeys->end(), GetWidenedIntegerValue(Value));
    // The search stops at the first value not below Value, which may be a greater one: among 3 and
    // 7, looking for 5 stops at 7, and the equality test rejects it.
    const auto at = std::lower_bound(FValues.begin(), FValues.end(), Value, LessThan);
    return at != FValues.end() && CompareDataValues(*at, Value, false, false) == ecrEqual;
}

// The query runs once; each evaluation is one search in the values it gave.
const TETblDataValue& TETblExprNodeSubQueryIN::GetDataValue(TEasyDataset* DataSet) {
    if (!FLoaded)
        LoadValues(DataSet);
    if (!FSourceNode)
        throw ETblException(kNativeInSubQueryWithoutSource);
    const bool found = Contains(FSourceNode->GetDataValue(DataSet));
    // A NULL operand is never found, so IN gives FALSE for it and NOT IN gives TRUE.
    SetBooleanValue(Data, found != FNot);
    return Data;
}

// The pointer refers to the node's own list, so it must not outlive the node. An empty list means
// that no value can match, whereas null means that the keys cannot be used.
const std::vector<int64_t>* TETblExprNodeSubQueryIN::IntegerKeys(TEasyDataset& DataSet) {
    if (FNot || !FSourceNode)
        return nullptr;
    if (!FLoaded)
        LoadValues(&DataSet);
    return FIntegerKeys ? &*FIntegerKeys : nullptr;
}

const TETblDataValue& TETblExprNodeSubQueryExists::GetDataValue(TEasyDataset* DataSet) {
    if (FQuery)
        return Data;
    WithQuery(DataSet, kNativeExistsSubQueryWithoutDataset, [&](TEasyQuery& query) {
        // Only the presence of a row counts, not what its columns hold.
        const bool any = !query.IsEmpty();
        SetBooleanValue(Data, any != FNot);
        query.Close();
    });
    return Data;
}

} // namespace zam
