/*
 * Presents a dataset's columns to an expression as the fields of an operator, and keeps a parsed
 * condition attached to the dataset as its filter while the filter object lives. The constructor
 * binds the condition to the columns, gives the dataset a plain pointer to it and refreshes an
 * open dataset. The destructor withdraws the pointer, so the dataset must outlive the filter.
 */
#include "engine/sql/SQLFilter.h"
#include "engine/dataset/DatasetAccess.h"

#include "platform/AsciiText.h"

namespace zam {

// ---- the dataset's fields ----

const TFieldDef& TDatasetFieldsAO::Def(int32_t FieldNo) const {
    return FDataSet.FieldDefs()[FieldNo];
}

// Returns the number of matches, not a flag. With columns ID and Name, "*" returns 2 and appends 0
// and 1, while "name" returns 1 and appends 1. An empty table name matches; one that is not the
// dataset's own returns 0.
int32_t TDatasetFieldsAO::FieldExists(const std::string& FieldName, const std::string& TableName, bool,
                                      TaaIntArray* FieldNumbers, bool) {
    if (!TableName.empty() && !SameTextAscii(TableName, FDataSet.TableName()))
        return 0;
    const TFieldDefs& defs = FDataSet.FieldDefs();
    int32_t count = 0;
    for (int32_t i = 0; i < defs.Count(); ++i)
        if (FieldName == "*" || SameTextAscii(defs[i].Name, FieldName)) {
            if (FieldNumbers)
                FieldNumbers->Append(i);
            ++count;
        }
    return count;
}

std::string TDatasetFieldsAO::GetFieldName(int32_t FieldNo, bool) {
    return Def(FieldNo).Name;
}

void TDatasetFieldsAO::GetFieldValue(TETblDataValue& Value, int32_t FieldNo, bool bCopy, bool) {
    TDatasetAccess(FDataSet).GetFieldValue(Value, FieldNo, bCopy);
}

TFieldType TDatasetFieldsAO::GetFieldType(int32_t FieldNo) {
    return Def(FieldNo).DataType;
}

int32_t TDatasetFieldsAO::GetFieldSize(int32_t FieldNo) {
    return Def(FieldNo).Size;
}

void TDatasetFieldsAO::GetDbInfo(std::string& SessionName, std::string& DatabaseName) {
    SessionName = FDataSet.SessionName();
    DatabaseName = FDataSet.DatabaseName();
}

// ---- the filter ----

TSQLFilter::TSQLFilter(TEasyDataset& DataSet, std::unique_ptr<TETblExpression> Condition)
    : FDataSet(DataSet), FFields(DataSet), FCondition(std::move(Condition)) {
    // Comes before AssignAO because the condition sees the columns through these definitions.
    FDataSet.UpdateFieldDefs();
    FCondition->AssignAO(&FFields);
    TDatasetAccess(FDataSet).SetSQLFilter(FCondition.get());
    if (!FDataSet.Active())
        return;
    // A constructor that throws gets no destructor call, so the pointer has to be withdrawn here.
    try {
        FDataSet.Refresh();
    } catch (...) {
        TDatasetAccess(FDataSet).SetSQLFilter(nullptr); // the condition goes with this object
        throw;
    }
}

TSQLFilter::~TSQLFilter() {
    TDatasetAccess(FDataSet).SetSQLFilter(nullptr);
}

} // namespace zam
