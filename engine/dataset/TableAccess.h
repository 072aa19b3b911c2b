// What the SQL engine reads and does of a dataset's open table beyond the dataset's own
// interface: the stored field list (names, types, sizes), the record id's name, the index
// list with each index's key order and key copies, the field and index look-ups, and the
// temporary indexes a sort makes. The SQL engine goes through this, never through the
// table manager's fields, so the manager's layout can change behind it.
//
// Made on a dataset whose table is open (Open() tells); the caller holds the dataset's
// session lock where the table may change meanwhile.
#pragma once

#include "engine/dataset/EasyDataset.h"
#include "engine/table/files/TableFilesIndex.h"
#include "engine/table/index/IndexKey.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

class TEasyDataManager;
class TIndexKeyMirror;

class TTableAccess {
public:
    explicit TTableAccess(const TEasyDataset& DataSet) : table_(DataSet.DataManager()) {}

    bool Open() const { return table_ != nullptr; }
    // The same table as another's: what was found by name in one holds for the other.
    bool SameTable(const TTableAccess& Other) const { return table_ == Other.table_; }
    // Identifies the table while it stays open (a key for what was found in it).
    const void* Identity() const { return table_; }

    // ---- fields (0 .. FieldCount-1; the record id is not one of them) ----
    int32_t FieldCount() const;
    std::string_view FieldName(int32_t FieldNo) const;
    TFieldType FieldType(int32_t FieldNo) const;
    // The bytes of the field's data in a record image.
    int32_t FieldSize(int32_t FieldNo) const;
    // The record id's field name (the sequence name).
    std::string_view SequenceName() const;
    // Whether the record id is a column of the table shown whole (its auto-increment field).
    bool RecordIdShown() const;
    // The field of that name (any case); -2 when none (raised when Raise).
    int32_t FieldNo(const std::string& Name, bool Raise) const;

    // ---- indexes (0: the record-id index) ----
    const std::vector<IndexHeaderType>& Indexes() const;
    int32_t IndexNo(const std::string& Name) const;
    TIndexKeyCompare KeyCompare(int32_t Index) const;
    // The index's copies of its key fields in entry order; nullptr when it keeps none.
    const TIndexKeyMirror* IndexKeyCopies(int32_t Index) const;
    // An index in memory only (never saved with the table) over the fields; its name.
    std::string CreateTemporaryIndex(const std::string& Fields, const std::string& DescFields,
                                     const std::string& CaseInsFields) const;
    void DeleteTemporaryIndex(const std::string& Name) const;

    // ---- reading ----
    // The table's BLOB values are read ahead while its rows are read, until the end.
    void BeginBLOBReadAhead() const;
    void EndBLOBReadAhead() const;

    // ---- a statement's changes, as one span of the table's journal ----
    void BeginStatement() const;
    void EndStatement(bool Commit) const;
    // A write of the table's files failed since the statement began.
    bool StatementWriteFailed() const;

private:
    TEasyDataManager& Table() const;
    TEasyDataManager* table_;
};

} // namespace zam
