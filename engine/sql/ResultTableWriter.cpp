/*
 * Forwards each row to the table through one accessor and chooses, by whether the target is a
 * temporary table, between appending rows and posting them one at a time. A row is BeginRow, then
 * values or field images, then EndRow. Finish comes last and flushes the appended rows.
 */
#include "engine/sql/ResultTableWriter.h"

#include "engine/dataset/values/DataValue.h"

namespace zam {

TResultTableWriter::TResultTableWriter(TEasyTable& Target)
    : target_(Target), bulk_(Target.IsTemporaryTable()) {}

void TResultTableWriter::BeginRow() {
    target_.DirectInsert();
}

void TResultTableWriter::SetValue(const TETblDataValue& Value, int32_t FieldNo) {
    target_.SetFieldValue(Value, FieldNo);
}

bool TResultTableWriter::CopyFieldImage(TEasyDataset& Source, int32_t SourceFieldNo, int32_t FieldNo) {
    return target_.CopyFieldImage(Source, SourceFieldNo, FieldNo);
}

void TResultTableWriter::EndRow() {
    if (bulk_)
        target_.DirectAppend();
    else
        target_.DirectPost();
}

// A table that takes posted rows is refused here before the source's fields are looked at.
bool TResultTableWriter::CanAppendStoredImages(TEasyDataset& Source, std::span<const int32_t> SourceFields) {
    return bulk_ && target_.CanAppendStoredImages(Source, SourceFields);
}

void TResultTableWriter::AppendStoredImages(TEasyDataset& Source, std::span<const int32_t> SourceFields) {
    target_.AppendStoredImages(Source, SourceFields);
}

void TResultTableWriter::Finish() {
    if (bulk_)
        target_.FlushAppended();
}

} // namespace zam
