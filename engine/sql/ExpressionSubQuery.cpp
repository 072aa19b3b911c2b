#include "engine/sql/ExpressionSubQuery.h"

#include "engine/sql/EasyQuery.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/db/Field.h"

namespace zam {

TETblExprNodeSubQuery::TETblExprNodeSubQuery(TSubQueryText QueryText, TETblExprNodePtr Source, bool Not)
    : FText(std::move(QueryText)), FNot(Not), FSourceNode(Source.get()) {
    if (Source)
        Add(std::move(Source));
}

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
        FQuery->Open();
    } catch (...) {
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
        query.GetFieldValueWithProjection(Data, 0, true);
        query.Close();
    });
    return Data;
}

// The query stays open: each evaluation is one look-up in its result.
const TETblDataValue& TETblExprNodeSubQueryIN::GetDataValue(TEasyDataset* DataSet) {
    if (!FQuery)
        OpenQuery(DataSet, kNativeInSubQueryWithoutDataset);
    const std::string keyField = FQuery->Fields()[0]->FieldName();
    if (!FSourceNode)
        throw ETblException(kNativeInSubQueryWithoutSource);
    const TVariant key = DataValueToVariant(FSourceNode->GetDataValue(DataSet));
    const bool found = FQuery->Locate(keyField, key, TLocateOptions());
    SetBooleanValue(Data, found != FNot);
    return Data;
}

const TETblDataValue& TETblExprNodeSubQueryExists::GetDataValue(TEasyDataset* DataSet) {
    if (FQuery)
        return Data;
    WithQuery(DataSet, kNativeExistsSubQueryWithoutDataset, [&](TEasyQuery& query) {
        const bool any = !query.IsEmpty();
        SetBooleanValue(Data, any != FNot);
        query.Close();
    });
    return Data;
}

} // namespace zam
