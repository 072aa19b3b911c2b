// The SQL engine's settings on a dataset and what it reads of the dataset's properties;
// the record work of TDatasetAccess lies with the dataset's sources of each job (typed
// values EasyDatasetFields.cpp, reading in place EasyDatasetInPlace.cpp, image copies
// EasyDatasetAppend.cpp, direct writes EasyDatasetEdit.cpp, the view EasyDatasetCursor.cpp).
#include "engine/dataset/DatasetAccess.h"

namespace zam {

void TDatasetAccess::SetSQLFilter(TSQLFilterExpression* FilterExpr) {
    ds_.FSQLFilterExpr = FilterExpr;
}

void TDatasetAccess::SetSQLTopRowCount(int32_t SQLFirstRowNo, int32_t SQLTopRowCount) {
    ds_.FSQLFirstRowNo = SQLFirstRowNo;
    ds_.FSQLTopRowCount = SQLTopRowCount;
}

const std::shared_ptr<const void>& TDatasetAccess::OpenMark() const {
    return ds_.FOpenMark;
}

void TDatasetAccess::ForgetTemporaryView() {
    ds_.FTemporaryTable = false;
}

bool TDatasetAccess::SettingProjection() const {
    return ds_.FSettingProjection;
}

void TDatasetAccess::SetReadOnlyState(bool Value) {
    ds_.FReadOnly = Value;
}

const std::string& TDatasetAccess::StoredDatabaseName() const {
    return ds_.FDatabaseName;
}

const std::string& TDatasetAccess::StoredDatabaseFileName() const {
    return ds_.FDatabaseFileName;
}

const std::string& TDatasetAccess::StoredSessionName() const {
    return ds_.FSessionName;
}

} // namespace zam
