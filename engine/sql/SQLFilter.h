// A search condition that a dataset applies to its own records: the condition's field
// references are bound to the dataset's fields by name, and the dataset evaluates it once
// per record while it builds its view, keeping the records for which it is TRUE.
#pragma once

#include "engine/sql/Expression.h"
#include "engine/sql/ExpressionAO.h"

#include <memory>

namespace zam {

// The columns of a dataset's table as an operator's: column i is field i of the table.
// A qualified name must name the dataset's table.
class TDatasetFieldsAO final : public TEasyAO {
public:
    explicit TDatasetFieldsAO(TEasyDataset& DataSet) : FDataSet(DataSet) {}

    int32_t FieldExists(const std::string& FieldName, const std::string& TableName, bool Unhide,
                        TaaIntArray* FieldNumbers, bool UnhideChildrenOnly) override;
    std::string GetFieldName(int32_t FieldNo, bool bOriginal) override;
    void GetFieldValue(TETblDataValue& Value, int32_t FieldNo, bool bCopy, bool AccessToHidden) override;
    TFieldType GetFieldType(int32_t FieldNo) override;
    int32_t GetFieldSize(int32_t FieldNo) override;
    void GetDbInfo(std::string& SessionName, std::string& DatabaseName) override;

private:
    const TFieldDef& Def(int32_t FieldNo) const;

    TEasyDataset& FDataSet;
};

class TSQLFilter {
public:
    // Binds Condition to the dataset's fields (native 2108 for a name the table does not
    // have) and makes it the dataset's SQL filter; an open dataset is refreshed.
    TSQLFilter(TEasyDataset& DataSet, std::unique_ptr<TETblExpression> Condition);
    // The dataset no longer refers to the condition; its view is rebuilt on its next refresh.
    ~TSQLFilter();
    TSQLFilter(const TSQLFilter&) = delete;
    TSQLFilter& operator=(const TSQLFilter&) = delete;

    TETblExpression& Condition() const { return *FCondition; }

private:
    TEasyDataset& FDataSet;
    TDatasetFieldsAO FFields;
    std::unique_ptr<TETblExpression> FCondition;
};

} // namespace zam
