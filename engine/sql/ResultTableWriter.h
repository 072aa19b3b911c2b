// Writes the rows of a result table: a temporary table that nothing else sees until the
// statement hands it over. Its rows are appended in the order given, in runs, without the
// write-behind log, key checks or the view's upkeep per row; the view and the indexes are
// built once, at their next use. Any other table (a named SELECT ... INTO target) takes
// its rows one by one through the ordinary post. Either way the table ends up with the
// same rows in the same order.
#pragma once

#include "engine/dataset/DatasetAccess.h"
#include "engine/dataset/EasyTable.h"

#include <cstdint>
#include <span>

namespace zam {

class TETblDataValue;

class TResultTableWriter {
public:
    // Target is open; the rows written go after the ones it holds.
    explicit TResultTableWriter(TEasyTable& Target);
    // Rows not yet handed over by Finish are dropped with the statement that failed.
    ~TResultTableWriter() = default;
    TResultTableWriter(const TResultTableWriter&) = delete;
    TResultTableWriter& operator=(const TResultTableWriter&) = delete;

    // A new row: every field NULL.
    void BeginRow();
    // Field FieldNo of the table (its own numbering) of the row begun.
    void SetValue(const TETblDataValue& Value, int32_t FieldNo);
    // Or field SourceFieldNo of Source's current record as stored, where the two fields
    // store one type in one size; false (nothing written) otherwise.
    bool CopyFieldImage(TEasyDataset& Source, int32_t SourceFieldNo, int32_t FieldNo);
    void EndRow();
    // Or, in place of rows: every record Source shows, its field SourceFields[c] going into
    // field c as its image (where the table takes its rows in runs and every field can go
    // over so, as CanAppendStoredImages tells; nothing is written where it cannot).
    bool CanAppendStoredImages(TEasyDataset& Source, std::span<const int32_t> SourceFields);
    void AppendStoredImages(TEasyDataset& Source, std::span<const int32_t> SourceFields);
    // Every row written is in the table; call before anything reads it.
    void Finish();

private:
    TDatasetAccess target_;
    const bool bulk_;
};

} // namespace zam
