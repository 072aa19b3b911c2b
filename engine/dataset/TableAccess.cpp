/*
 * Passes the SQL engine's look-ups and requests on to the table manager of a dataset, holding
 * nothing but the manager pointer taken when the object was made. Every method here goes through
 * the one accessor that raises when there is no table. The object owns neither the table nor what
 * it returns: names and header lists point into the manager's own data and last only as long as
 * that data does.
 */
#include "engine/dataset/TableAccess.h"

#include "engine/table/manager/EasyDataManager.h"

#include <algorithm>

namespace zam {

bool TTableAccess::RecordIdShown() const {
    return Table().tableHeader.ShowAutoInc == autoIncShown;
}

void TTableAccess::BeginStatement() const {
    Table().BeginStatement();
}

void TTableAccess::EndStatement(bool Commit) const {
    Table().EndStatement(Commit);
}

bool TTableAccess::StatementWriteFailed() const {
    return Table().StatementWriteFailed();
}

TEasyDataManager& TTableAccess::Table() const {
    // The pointer is the one read at construction, so this tells whether the table was open then;
    // a later close goes unnoticed here.
    if (!table_)
        throw Exception("Error in TTableAccess - table is not open.");
    return *table_;
}

int32_t TTableAccess::FieldCount() const {
    return int32_t(Table().fieldHeaderList.size());
}

std::string_view TTableAccess::FieldName(int32_t FieldNo) const {
    // The checked at() makes an exception of a number outside the list, such as the -2 of a failed
    // look-up.
    const auto& name = Table().fieldHeaderList.at(size_t(FieldNo)).name;
    // The length is capped at 255, so a larger stored value cannot stretch the view; a length of
    // 12 gives 12 characters.
    return {name.data, std::min<size_t>(name.length, 255)};
}

TFieldType TTableAccess::FieldType(int32_t FieldNo) const {
    return Table().InternalGetFieldType(FieldNo);
}

int32_t TTableAccess::FieldSize(int32_t FieldNo) const {
    return Table().layout.fieldSizes.at(size_t(FieldNo));
}

std::string_view TTableAccess::SequenceName() const {
    const auto& name = Table().tableHeader.sequenceName;
    return {name.data, std::min<size_t>(name.length, 255)};
}

int32_t TTableAccess::FieldNo(const std::string& Name, bool Raise) const {
    return Table().InternalGetFieldNo(Name, Raise);
}

const std::vector<IndexHeaderType>& TTableAccess::Indexes() const {
    return Table().indexHeaderList;
}

int32_t TTableAccess::IndexNo(const std::string& Name) const {
    return Table().InternalGetIndexNo(Name);
}

TIndexKeyCompare TTableAccess::KeyCompare(int32_t Index) const {
    return Table().indexList.KeyCompare(Index);
}

const TIndexKeyMirror* TTableAccess::IndexKeyCopies(int32_t Index) const {
    return Table().IndexKeyCopies(Index);
}

std::string TTableAccess::CreateTemporaryIndex(const std::string& Fields, const std::string& DescFields,
                                               const std::string& CaseInsFields) const {
    return Table().CreateTemporaryIndex(Fields, DescFields, CaseInsFields);
}

void TTableAccess::DeleteTemporaryIndex(const std::string& Name) const {
    Table().DeleteIndex(Name, true);
}

void TTableAccess::BeginBLOBReadAhead() const {
    Table().BeginBLOBReadAhead();
}

void TTableAccess::EndBLOBReadAhead() const {
    Table().EndBLOBReadAhead();
}

} // namespace zam
