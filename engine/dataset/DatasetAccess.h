// What the SQL engine does with a dataset's records beyond the dataset's own interface:
// its WHERE condition and row window on the view, typed values by field number, records
// read by position or visited as stored, records written without the framework's buffers
// (one at a time, kept back for one write, or copied image by image from another dataset),
// the handle a statement keeps open to add records through, and the view a query opens on
// its result's table. TTableAccess is its counterpart for the table's stored lists.
//
// A handle on one dataset, made where it is used; it holds nothing of its own. The dataset
// takes the same steps through it where it needs them itself.
#pragma once

#include "engine/dataset/EasyDataset.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zam {

// Inclusive bounds on one integer field (a table field number) within which every record
// a condition keeps lies; an absent bound is open. Keys, when present, narrows that to
// the records holding one of its values (sorted, each once; empty: none).
struct TSQLKeyRange {
    int32_t FieldNo = -1;
    std::optional<int64_t> Low, High;
    std::optional<std::vector<int64_t>> Keys;
    // Instead of the integer bounds: equality with this text, on a text field; with
    // TextPrefix, every value that begins with it.
    std::optional<std::string> Text;
    bool TextPrefix = false;
};

// The SQL engine's WHERE condition as a dataset applies it: its value for the record the
// dataset shows while it asks (its fields read through TDatasetAccess::GetFieldValue).
class TSQLFilterExpression {
public:
    virtual ~TSQLFilterExpression() = default;
    virtual TETblDataValue GetDataValue(TEasyDataset& DataSet) = 0;
    // Bounds the condition puts on one integer field, if it puts any: the view then reads
    // only the records an index over that field holds between them. DataSet is the one
    // the condition filters (what it needs to work out its bounds runs there).
    virtual bool KeyRange(TEasyDataset& DataSet, TSQLKeyRange& Range) { return (void)DataSet, (void)Range, false; }
};

class TDatasetAccess {
public:
    explicit TDatasetAccess(TEasyDataset& DataSet) : ds_(DataSet) {}

    // ---- the view's condition and window ----
    // The SQL engine's WHERE condition (not owned) and TOP window; the next rebuild applies them.
    void SetSQLFilter(TSQLFilterExpression* FilterExpr);
    void SetSQLTopRowCount(int32_t SQLFirstRowNo, int32_t SQLTopRowCount);
    // The view keeps one record of each run of records equal in these fields (names
    // separated by ";"); empty: all. An active dataset is refreshed.
    void SetDistinct(const std::string& DistinctFields);
    // A view the SQL engine computed: physical record numbers in the current index's
    // order. The next change of the table by another writer rebuilds the dataset's own.
    void AssignVisibleRecordsList(std::vector<int32_t> Records);
    // An index over the field the SQL filter bounds, with key images of the bounds.
    std::optional<TSQLIndexRange> SQLIndexRange();
    // Whether this open dataset shows every record of its table, may delete them and is the
    // only dataset on the table (statement handles are closed for it): deleting what it shows
    // is then emptying the table, and nothing can tell one step from a record at a time.
    bool ShowsWholeIdleTable();

    // ---- typed values (field number -1: the record id) ----
    void GetFieldValue(TETblDataValue& value, int32_t FieldNo, bool bCopy);
    void SetFieldValue(const TETblDataValue& value, int32_t FieldNo);
    // GetFieldValue by the position of a shown field.
    void GetFieldValueWithProjection(TETblDataValue& value, int32_t FieldNo, bool bCopy);

    // ---- reading the view's records in place ----
    // Whether the view's records can be read by position: open, with no filter of the
    // framework's (which the cursor alone applies).
    bool CanReadInPlace() const;
    // Field reads (GetFieldValue, another dataset's CopyFieldImage) take the record at
    // view position Position, copied into Image, until EndReadInPlace; the cursor stays.
    void ReadInPlace(int32_t Position, std::vector<uint8_t>& Image);
    void EndReadInPlace();
    // Calls Visit with the stored image of the record at each position of the view, in
    // order (the view brought up to date first); an image is valid for its call only.
    void VisitStoredRecords(const std::function<void(const uint8_t* Image)>& Visit);
    // The same in runs: Visit takes the record numbers of each run of the view in order,
    // their records read ahead; a record's image is fetched from the table's cache.
    void VisitStoredRecordRuns(const std::function<void(std::span<const int32_t> Records)>& Visit);

    // ---- writing without the framework's buffers ----
    void DirectInsert();
    void DirectPost();
    // Appending to a table nothing else sees yet (a query's result being made): after
    // DirectInsert and the field writes, DirectAppend keeps the record with the others
    // appended so far, and FlushAppended hands them to the table as its new last records
    // in one write, with no key checks, write-behind log or per-record view upkeep (the
    // view is built anew at its next use). A record with BLOB values goes at once, after
    // its values. Whoever reads the table calls FlushAppended first; closing drops what is left.
    void DirectAppend();
    void FlushAppended();
    // In a record begun by DirectInsert: field FieldNo takes field SourceFieldNo of Source's
    // current record as stored (a BLOB value whole), with no value object between, when both
    // fields have one type and one size. False, and nothing written, otherwise: the caller
    // then goes through the typed value. SourceShown: SourceFieldNo is the position of a
    // shown field, as for GetFieldValueWithProjection.
    bool CopyFieldImage(TEasyDataset& Source, int32_t SourceFieldNo, int32_t FieldNo, bool SourceShown = false);
    // Posts every row Source shows, in its order, as a new record (DirectInsert, DirectPost),
    // shown column c going into field Fields[c] as its image. False, and nothing written, when
    // a column cannot go over that way (or Source filters rows as they are read).
    bool PostRowsAsImages(TEasyDataset& Source, const std::vector<int32_t>& Fields);
    // Appending Source's records as they are, to a table being filled by DirectAppend: each
    // record Source shows becomes a new record whose field c takes Source's field
    // SourceFields[c] as its image, as DirectInsert, CopyFieldImage and DirectAppend would
    // make it, without the framework's steps per row. Whether every field can go over so
    // (and the new records need no BLOB value written first); when not, the caller writes
    // row by row.
    bool CanAppendStoredImages(TEasyDataset& Source, std::span<const int32_t> SourceFields);
    void AppendStoredImages(TEasyDataset& Source, std::span<const int32_t> SourceFields);

    // ---- a statement's write handle ----
    // A handle an SQL statement keeps open between its runs only to add records through:
    // it builds no view (a post writes the record and shows nothing), and whoever needs the
    // table idle (deleting, renaming, restructuring it, an index removed) closes such
    // handles first instead of finding the table busy. Set on a closed dataset only.
    void SetStatementHandle(bool Value);
    bool StatementHandle() const;
    // Made when the table opens, dropped when it closes (TEasyDataset::OpenMark): what a
    // statement found in the table's definitions holds while the mark is still this one.
    const std::shared_ptr<const void>& OpenMark() const;

    // ---- a query's view of its result's table ----
    // Opens on Result's table as Result shows it (index, DISTINCT fields, projection), with
    // Filter (when given) as its SQL condition and Window (first row, row count; when given)
    // as its row window; the cursor holds the database anew. The dataset's own database
    // names and memory mode are as before afterwards.
    void OpenViewOf(const TEasyDataset& Result, TSQLFilterExpression* Filter,
                    std::optional<std::pair<int32_t, int32_t>> Window);
    // Drops the table a view was opened on when it is a temporary one; Forget only forgets it.
    void DropTemporaryView();
    void ForgetTemporaryView();
    // The projection's fields are being made (the dataset reopens for it).
    bool SettingProjection() const;
    // ReadOnly without the close its writer does (a result opened read only).
    void SetReadOnlyState(bool Value);
    // The stored properties without a copy (asked at every run of a statement).
    const std::string& StoredDatabaseName() const;
    const std::string& StoredDatabaseFileName() const;
    const std::string& StoredSessionName() const;

    // ---- statements a provider hands a dataset (TEasyDataset::ProviderExecute) ----
    // The SQL layer's runner of such a statement, installed when its query component's unit
    // loads; it gives the statement's RowsAffected.
    using TProviderExecuteHook =
        std::function<int32_t(TEasyDataset& Dataset, const std::string& CommandText, const TParams& Params)>;
    static void SetProviderExecuteHook(TProviderExecuteHook Hook);

private:
    // Where a field image copy takes a field's NULL flag and data from and puts them,
    // worked out once for the records of a run.
    struct TImageCopy {
        int32_t fromFlags = 0, toFlags = 0; // the NULL flag's byte in each record
        uint8_t fromBit = 0, toBit = 0;
        int32_t from = 0, to = 0, size = 0; // the data's offsets and size
        TFieldType type = ftUnknown;
    };
    // The field of Source whose image goes into field FieldNo as it is; -1 when none does.
    int32_t ImageSourceField(TEasyDataset& Source, int32_t SourceFieldNo, int32_t FieldNo, bool SourceShown);
    TImageCopy ImageCopyOf(TEasyDataset& Source, int32_t SourceFieldNo, int32_t FieldNo) const;
    // Field SourceFieldNo of Source's record image (physical number SourceRecNo) into field
    // FieldNo of the record begun; ImageSourceField chose the field.
    // Record: the record to write, when not the one begun.
    void CopyImage(TEasyDataset& Source, const uint8_t* SourceImage, int32_t SourceRecNo, int32_t SourceFieldNo,
                   int32_t FieldNo, uint8_t* Record = nullptr);
    // CopyImage of a field that is not a BLOB field, or of a NULL value.
    static void CopyFieldData(const TImageCopy& Copy, const uint8_t* SourceImage, uint8_t* Record);
    // After a post of PostRowsAsImages: the highest id known before it, raised by the posted
    // record's, while the table's change counter was StateBefore before it.
    void NotePostedId(int32_t StateBefore);
    // Keeps a record image with the appended ones until FlushAppended; whether the run kept
    // is long enough to go to the table.
    bool KeepAppended(const uint8_t* Image);
    // Copies the record at view position Position, as stored, into Image (the record's
    // buffer size), reading ahead as a walk does; gives its record number.
    int32_t CopyStoredRecord(int32_t Position, uint8_t* Image);
    // A key image with FieldNo holding Value (of the field's integer type); none when the
    // field's type cannot hold it.
    std::optional<std::vector<uint8_t>> IntegerKeyImage(int32_t FieldNo, int64_t Value);
    // A key image with the text field FieldNo holding Text; none when the field cannot
    // hold it whole.
    std::optional<std::vector<uint8_t>> TextKeyImage(int32_t FieldNo, std::string_view Text);
    // A key image with FieldNo holding Value, already of the field's type.
    std::vector<uint8_t> KeyImage(int32_t FieldNo, const TETblDataValue& Value);

    TEasyDataset& ds_;
};

} // namespace zam
