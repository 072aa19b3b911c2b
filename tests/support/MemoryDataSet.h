// A small dataset over rows kept in memory, for the tests of the dataset framework:
// it implements every hook of the base the simple way and writes the name of each
// hook it runs, and of each event, into a log, so that tests can check their order.
//
// Record buffer: per field definition a NULL flag byte (1 = has a value) and the
// native value; then the record id (the bookmark, 4 bytes), the bookmark flag, and
// the calculated-field area (per calculated field a flag byte and its value).
// Posting an insert hands out the next id; a field of type ftAutoInc shows it.
#pragma once

#include "platform/AsciiText.h"
#include "platform/Streams.h"
#include "platform/db/DataLinks.h"
#include "platform/db/DataSet.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zam::test {

// FRows holds the stored rows in view order and FCursor the place in it. GetRecord copies a row
// into a record buffer, field access reads and writes that buffer, and InternalPost or
// InternalAddRecord copies its data part back. A bookmark is a row's id rather than its place, so
// it still finds the row after others were inserted or deleted before it.
class TMemoryDataSet : public TDataSet {
public:
    using TLog = std::vector<std::string>;

    // For ftString, Size is the longest text in bytes; the slot in the record has one more for the
    // closing zero.
    struct TColumn {
        std::string Name;
        TFieldType DataType;
        int32_t Size = 0;
        bool Required = false;
    };

    // The logging handlers sit in the ordinary event properties, so a test that assigns its own
    // handler to an event replaces the log entry for it.
    TMemoryDataSet(std::vector<TColumn> Columns, TComponent* AOwner = nullptr)
        : TDataSet(AOwner), FColumns(std::move(Columns)) {
        BeforeOpen = [this](TDataSet&) { Note("BeforeOpen"); };
        AfterOpen = [this](TDataSet&) { Note("AfterOpen"); };
        BeforeClose = [this](TDataSet&) { Note("BeforeClose"); };
        AfterClose = [this](TDataSet&) { Note("AfterClose"); };
        BeforeInsert = [this](TDataSet&) { Note("BeforeInsert"); };
        AfterInsert = [this](TDataSet&) { Note("AfterInsert"); };
        BeforeEdit = [this](TDataSet&) { Note("BeforeEdit"); };
        AfterEdit = [this](TDataSet&) { Note("AfterEdit"); };
        BeforePost = [this](TDataSet&) { Note("BeforePost"); };
        AfterPost = [this](TDataSet&) { Note("AfterPost"); };
        BeforeCancel = [this](TDataSet&) { Note("BeforeCancel"); };
        AfterCancel = [this](TDataSet&) { Note("AfterCancel"); };
        BeforeDelete = [this](TDataSet&) { Note("BeforeDelete"); };
        AfterDelete = [this](TDataSet&) { Note("AfterDelete"); };
        BeforeScroll = [this](TDataSet&) { Note("BeforeScroll"); };
        AfterScroll = [this](TDataSet&) { Note("AfterScroll"); };
    }
    ~TMemoryDataSet() override {
        // MasterChanged tests csDestroying before it moves the detail. Close has to run here,
        // while the overridden hooks and the rows still exist.
        Destroying();
        Close();
    }

    // ---- the rows ----
    // Adds a row directly (no dataset operation): one value per column, Null = NULL.
    void AddRow(const std::vector<TVariant>& Values) {
        // The data starts as zeros, which means NULL in each column, so columns without a value in
        // Values stay NULL. Surplus values are ignored.
        TRow row{++FLastId, std::vector<uint8_t>(size_t(DataSize()), 0)};
        for (size_t i = 0; i < Values.size() && i < FColumns.size(); ++i)
            StoreValue(row.Data.data(), i, Values[i]);
        // Comes after the values, so the row's id replaces whatever was given for an ftAutoInc
        // column.
        StoreAutoInc(row);
        FRows.push_back(std::move(row));
    }
    int32_t StoredCount() const { return int32_t(FRows.size()); }
    const std::vector<TColumn>& Columns() const { return FColumns; }
    // The stored text of a column of row Index ("<null>" for NULL).
    std::string StoredText(int32_t Index, const std::string& Column) const {
        // Reads the stored row, not a record buffer: Index counts all stored rows, filtered out or
        // not, and an edit shows only once it is posted.
        const size_t c = ColumnIndex(Column);
        const uint8_t* slot = FRows[size_t(Index)].Data.data() + Offset(c);
        if (!slot[0])
            return "<null>";
        switch (FColumns[c].DataType) {
        case ftString:
            return reinterpret_cast<const char*>(slot + 1);
        case ftInteger:
        case ftAutoInc: {
            int32_t v;
            std::memcpy(&v, slot + 1, 4);
            return std::to_string(v);
        }
        default:
            return "?";
        }
    }

    // ---- the master link: only rows whose DetailField equals the master's MasterField ----
    void SetMaster(TDataSource* Source, const std::string& MasterField, const std::string& DetailField) {
        // Checked before anything is changed, so a refused source leaves the present link as it
        // was.
        if (Source && IsLinkedTo(Source))
            DatabaseError("Circular datalinks are not allowed");
        FMasterField = MasterField;
        FDetailField = DetailField;
        FMasterLink.SetDataSource(Source);
        FMasterLink.FieldNames = MasterField;
        // Looks up the master's fields under the name just set; the list would otherwise still
        // stem from the former FieldNames.
        FMasterLink.Refresh();
    }
    // Counts each notice from the master link, also those that arrive while this dataset is closed
    // and cannot move.
    int32_t MasterChanges = 0;

    // Whatever hook or event ran, in order; ClearLog starts afresh.
    TLog Log;
    // False silences GetRecord and MoveToBufferRecord only, whose number depends on how many
    // records are buffered; the other hooks are still logged.
    bool LogFetches = true;
    void ClearLog() { Log.clear(); }
    // A hook that fails when its name comes up (for failures half-way).
    std::string FailIn;
    // The field the records are taken to be ordered by (IsIndexField).
    std::string IndexField;

    // Opened for the protected services.
    using TDataSet::ActiveRecord;
    using TDataSet::BufferCount;
    using TDataSet::BufferRecordCount;

protected:
    // ==== the hooks ====
    void InternalOpen() override {
        Note("InternalOpen");
        // The definitions come first, as CreateFields and BindFields build on them. The cursor
        // then starts before the first row, so that the first gmNext reaches row 0.
        InternalInitFieldDefs();
        if (DefaultFields())
            CreateFields();
        BindFields(true);
        SetBookmarkSize(4);
        FCursor = -1;
        FOpen = true;
    }
    void ReleaseTable() override {
        Note("ReleaseTable");
        BindFields(false);
        if (DefaultFields())
            DestroyFields();
        FOpen = false;
    }
    bool TableIsOpen() const override { return FOpen; }
    void InternalInitFieldDefs() override {
        Note("InternalInitFieldDefs");
        FieldDefs().Clear();
        for (const TColumn& c : FColumns)
            FieldDefs().Add(c.Name, c.DataType, c.Size, c.Required);
    }
    TRecordBuffer AllocRecordBuffer() override {
        Note("AllocRecordBuffer");
        // The parentheses zero the memory, so a new buffer holds NULL in each field.
        return new uint8_t[size_t(GetRecordSize())]();
    }
    void ReleaseRecordBuffer(TRecordBuffer& Buffer) override {
        Note("ReleaseRecordBuffer");
        delete[] Buffer;
        Buffer = nullptr;
    }
    // The 5 is the id (4 bytes) and the bookmark flag (1). With an ftInteger and an ftString of
    // size 10, DataSize() is (1 + 4) + (1 + 11) = 17 and the record 22 bytes, plus the calculated
    // area.
    int32_t GetRecordSize() override { return DataSize() + 5 + CalcFieldsSize(); }

    TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override {
        if (LogFetches)
            Note(GetMode == gmNext ? "GetRecord:next" : GetMode == gmPrior ? "GetRecord:prior" : "GetRecord:current");
        const int32_t n = int32_t(FRows.size());
        // Rows that the view rejects are passed over in the direction asked for: the loop ends at
        // an accepted row or at an end of the list.
        for (;;) {
            if (GetMode == gmNext) {
                if (FCursor >= n - 1) {
                    // The cursor is parked behind the last row, so that a following gmPrior lands
                    // on that row. With 3 rows: 2, then 3 and grEOF, then gmPrior gives 2 again.
                    FCursor = n;
                    return grEOF;
                }
                ++FCursor;
            } else if (GetMode == gmPrior) {
                if (FCursor <= 0) {
                    FCursor = -1;
                    return grBOF;
                }
                --FCursor;
            } else if (FCursor < 0 || FCursor >= n) {
                if (DoCheck)
                    DatabaseError("No current record");
                return grError;
            }
            const TRow& row = FRows[size_t(FCursor)];
            std::memcpy(Buffer, row.Data.data(), row.Data.size());
            std::memcpy(Buffer + DataSize(), &row.Id, 4);
            Buffer[DataSize() + 4] = bfCurrent;
            // Runs before Accepted, so that a filter can read calculated fields, and after the
            // copy, so that calculations see this row's values.
            GetCalcFields(Buffer);
            if (Accepted(Buffer))
                return grOK;
            // gmCurrent does not move the cursor; another round would test the same row for ever.
            if (GetMode == gmCurrent)
                return grError;
        }
    }
    void MoveBeforeFirst() override {
        Note("MoveBeforeFirst");
        FCursor = -1;
    }
    void MoveAfterLast() override {
        Note("MoveAfterLast");
        FCursor = int32_t(FRows.size());
    }
    void InternalGoToBookmark(const void* Bookmark) override {
        int32_t id;
        std::memcpy(&id, Bookmark, 4);
        const int32_t at = RowOf(id);
        // With -2, GetRecord in gmCurrent mode finds no row and reports that, instead of showing
        // another row in place of the one that is gone.
        FCursor = at >= 0 ? at : -2; // -2: on no record
    }
    void MoveToBufferRecord(TRecordBuffer Buffer) override {
        if (LogFetches)
            Note("MoveToBufferRecord");
        // The id lies directly behind the data part, so its address in the buffer serves as the
        // bookmark.
        InternalGoToBookmark(Buffer + DataSize());
    }
    void GetBookmarkData(TRecordBuffer Buffer, void* Data) override { std::memcpy(Data, Buffer + DataSize(), 4); }
    void SetBookmarkData(TRecordBuffer Buffer, const void* Data) override {
        if (Data)
            std::memcpy(Buffer + DataSize(), Data, 4);
    }
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override { return TBookmarkFlag(Buffer[DataSize() + 4]); }
    void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override { Buffer[DataSize() + 4] = uint8_t(Value); }

    void InitRecordBuffer(TRecordBuffer Buffer) override {
        Note("InitRecordBuffer");
        // Covers the data and the id, but not the bookmark flag behind them nor the calculated
        // area; those have hooks of their own.
        std::memset(Buffer, 0, size_t(DataSize() + 4));
    }
    void BeginInsertRecord() override { Note("BeginInsertRecord"); }
    void InternalEdit() override { Fail("InternalEdit"); }
    void InternalPost() override {
        Note("InternalPost");
        // Fails before a row is touched, so a test can check that a failed post left the stored
        // rows unchanged.
        Fail("InternalPost");
        TDataSet::InternalPost();
        const TRecordBuffer buffer = ActiveBuffer();
        // An edited row is found again by the id in the buffer and only its data is overwritten;
        // its id, and so its bookmarks, remain.
        if (State() == dsEdit) {
            int32_t id;
            std::memcpy(&id, buffer + DataSize(), 4);
            const int32_t at = RowOf(id);
            std::memcpy(FRows[size_t(at)].Data.data(), buffer, size_t(DataSize()));
            FCursor = at;
            return;
        }
        TRow row{++FLastId, std::vector<uint8_t>(buffer, buffer + DataSize())};
        StoreAutoInc(row);
        // Place 0 holds unless the flag says otherwise: bfEOF appends, bfInserted puts the row
        // before the one whose id the buffer carries. With ids 1, 2, 3 and bookmark 2, at is 1 and
        // the order becomes 1, 4, 2, 3. If that row is gone, RowOf gives -1 and max makes it 0.
        int32_t at = 0;
        if (GetBookmarkFlag(buffer) == bfEOF) {
            at = int32_t(FRows.size());
        } else if (GetBookmarkFlag(buffer) == bfInserted) {
            int32_t before;
            std::memcpy(&before, buffer + DataSize(), 4);
            at = std::max(RowOf(before), 0);
        }
        FRows.insert(FRows.begin() + at, std::move(row));
        FCursor = at; // the record just posted is the current one
    }
    void CancelRecord() override { Note("CancelRecord"); }
    void InternalDelete() override {
        Note("InternalDelete");
        Fail("InternalDelete");
        // FCursor must be on a row here; neither end position is checked for.
        FRows.erase(FRows.begin() + FCursor);
        // The cursor stays and so shows the following row. After the last of 3 rows went, min(2,
        // 1) moves it to the new last one; in an emptied list it becomes -1.
        FCursor = std::min(FCursor, int32_t(FRows.size()) - 1);
    }
    void InternalAddRecord(TRecordBuffer Buffer, bool Append) override {
        Note("InternalAddRecord");
        Fail("InternalAddRecord");
        TRow row{++FLastId, std::vector<uint8_t>(Buffer, Buffer + DataSize())};
        StoreAutoInc(row);
        // Without Append the row goes in at the cursor. The clamp turns the positions before the
        // first row into 0; the place behind the last row is kept and appends.
        const int32_t at = Append ? int32_t(FRows.size()) : std::clamp(FCursor, 0, int32_t(FRows.size()));
        FRows.insert(FRows.begin() + at, std::move(row));
        FCursor = at; // the record just added is the current one
    }
    void RefreshView() override { Note("RefreshView"); }
    bool IsCurrentIndexField(TField* Field) override { return SameTextAscii(Field->FieldName(), IndexField); }
    void RefreshIndexDefs() override { Note("RefreshIndexDefs"); }
    int32_t GetRecordCount() override {
        int32_t count = 0;
        // A buffer of its own, so that counting disturbs neither the cursor nor the active record.
        std::vector<uint8_t> buffer(static_cast<size_t>(GetRecordSize()));
        for (const TRow& row : FRows) {
            std::memcpy(buffer.data(), row.Data.data(), row.Data.size());
            count += Accepted(buffer.data()) ? 1 : 0;
        }
        return count;
    }
    int32_t GetRecNo() override {
        if (IsEmpty() || State() == dsInsert)
            return 0;
        int32_t id;
        GetBookmarkData(ActiveBuffer(), &id);
        // One-based place among all stored rows, including those the view hides, whereas
        // GetRecordCount counts only the accepted ones.
        return RowOf(id) + 1;
    }
    TDataSource* GetDataSource() override { return FMasterLink.DataSource(); }
    void ZeroCalcFields(TRecordBuffer Buffer) override {
        if (CalcFieldsSize() > 0)
            std::memset(Buffer + DataSize() + 5, 0, size_t(CalcFieldsSize()));
    }
    void DoOnNewRecord() override {
        Note("DoOnNewRecord");
        TDataSet::DoOnNewRecord();
    }
    void AttachAndOpenCursor() override {
        Note("AttachAndOpenCursor");
        Fail("AttachAndOpenCursor");
        TDataSet::AttachAndOpenCursor();
        // A second point of failure, reached when the base has already opened the cursor, for
        // testing that such an opening is undone. It writes nothing to the log.
        Fail("AfterOpenCursor");
    }
    void CloseCursorAndDetach() override {
        Note("CloseCursorAndDetach");
        TDataSet::CloseCursorAndDetach();
    }

public:
    bool BookmarkValid(const void* Bookmark) override {
        if (!Bookmark)
            return false;
        int32_t id;
        std::memcpy(&id, Bookmark, 4);
        return RowOf(id) >= 0;
    }
    int32_t CompareBookmarks(const void* Bookmark1, const void* Bookmark2) override {
        // A null bookmark sorts behind a given one, and two nulls are equal.
        if (!Bookmark1 || !Bookmark2)
            return Bookmark1 ? -1 : Bookmark2 ? 1 : 0;
        int32_t a, b;
        std::memcpy(&a, Bookmark1, 4);
        std::memcpy(&b, Bookmark2, 4);
        // Compares places, not ids, as a row inserted later may stand earlier. A bookmark whose
        // row is gone has place -1 and sorts before the existing rows.
        const int32_t pa = RowOf(a), pb = RowOf(b);
        return pa == pb ? 0 : pa < pb ? -1 : 1;
    }

    // ==== field values ====
    bool GetFieldData(TField* Field, void* Buffer) override {
        const uint8_t* slot = FieldSlot(Field);
        // False stands for NULL as well as for no record to read from. A null Buffer just asks
        // whether there is a value.
        if (!slot || !slot[0])
            return false;
        if (Buffer)
            std::memcpy(Buffer, slot + 1, size_t(Field->DataSize()));
        return true;
    }
    void SetFieldData(TField* Field, const void* Buffer) override {
        if (!IsWriteState(State()))
            DatabaseError("Dataset not in edit or insert mode");
        uint8_t* slot = FieldSlot(Field);
        if (!slot)
            return;
        // Comes before the slot is written, so if it raises, the former value is still in place.
        Field->Validate(Buffer);
        slot[0] = Buffer ? 1 : 0;
        // Wipes the former value first, so NULL leaves only zeros behind its flag.
        std::memset(slot + 1, 0, size_t(Field->DataSize()));
        if (Buffer)
            std::memcpy(slot + 1, Buffer, size_t(Field->DataSize()));
        // Values set while calculating or filtering belong to a passing buffer and are not user
        // edits, so they announce no change.
        if (State() != dsCalcFields && State() != dsFilter)
            DataEvent(deFieldChange, Field);
    }
    std::unique_ptr<TStream> CreateBlobStream(TField*, TBlobStreamMode) override {
        DatabaseError("No BLOB fields here");
    }

private:
    struct TRow {
        int32_t Id;
        std::vector<uint8_t> Data;
    };

    // Keeps the master's current value in the detail's view.
    class TMasterLink : public TDataLink {
    public:
        explicit TMasterLink(TMemoryDataSet& Detail) : FDetail(Detail) {}
        std::string FieldNames;
        std::vector<TField*> Fields;
        void Refresh() { LinkActiveChanged(); }

    protected:
        void LinkActiveChanged() override {
            // The pointers belong to the master, so they are dropped before anything else. With a
            // closed master the list stays empty, and Accepted then sets no condition on the
            // detail.
            Fields.clear();
            if (Active())
                Fields = DataSet()->GetFieldList(FieldNames);
            FDetail.MasterChanged();
        }
        void LinkRecordChanged(TField* Field) override {
            // A null Field means that the record as a whole changed. A change to a single field
            // matters only if it is a linking field, and search keys typed in dsSetKey are not a
            // move of the master.
            if (DataSource()->State() != dsSetKey &&
                (!Field || std::find(Fields.begin(), Fields.end(), Field) != Fields.end()))
                FDetail.MasterChanged();
        }
        void LinkCheckBrowseMode() override {
            if (FDetail.Active())
                FDetail.CheckBrowseMode();
        }

    private:
        TMemoryDataSet& FDetail;
    };

    void Note(const std::string& What) { Log.push_back(What); }
    void Fail(const std::string& Where) {
        // FailIn stays set after the failure, so the same hook fails each time until the test
        // clears it.
        if (FailIn == Where)
            DatabaseError("failed in " + Where);
    }

    void MasterChanged() {
        ++MasterChanges;
        // Starts again from the top, since the rows shown under the former master value may no
        // longer belong to the view.
        if (Active() && !ComponentState().Contains(csDestroying))
            First();
    }

    // The filter of the view: the master's value, then OnFilterRecord.
    bool Accepted(TRecordBuffer Buffer) {
        // Only the first linking field is compared, as a 4-byte integer. With master value 7, a
        // detail of 7 passes while 8 and NULL do not; a NULL master accepts only NULL details.
        if (!FMasterLink.Fields.empty()) {
            const TField& master = *FMasterLink.Fields[0];
            const uint8_t* slot = Buffer + Offset(ColumnIndex(FDetailField));
            int32_t value = 0;
            std::memcpy(&value, slot + 1, 4);
            if (master.IsNull() ? slot[0] != 0 : (slot[0] == 0 || value != master.AsInteger()))
                return false;
        }
        if (!Filtered())
            return true;
        // Must be set before the filter runs: in state dsFilter, RecordBuffer gives out this
        // buffer, not the active one.
        FFilterBuffer = Buffer;
        return FilterRecordAccepted();
    }

    static int32_t NativeSize(const TColumn& c) {
        switch (c.DataType) {
        case ftString:
            return c.Size + 1;
        case ftSmallint:
        case ftWord:
        case ftBoolean:
            return 2;
        case ftInteger:
        case ftAutoInc:
        case ftDate:
        case ftTime:
            return 4;
        default:
            return 8;
        }
    }
    // Each column takes a flag byte and its value. After an ftInteger and an ftString of size 10,
    // the third column starts at 5 + 12 = 17. With Column equal to the number of columns this is
    // the size of the whole data part.
    int32_t Offset(size_t Column) const {
        int32_t at = 0;
        for (size_t i = 0; i < Column; ++i)
            at += 1 + NativeSize(FColumns[i]);
        return at;
    }
    int32_t DataSize() const { return Offset(FColumns.size()); }
    size_t ColumnIndex(const std::string& Name) const {
        // Names are compared exactly, case included, and an unknown one raises an error.
        for (size_t i = 0; i < FColumns.size(); ++i)
            if (FColumns[i].Name == Name)
                return i;
        DatabaseError("no column " + Name);
    }
    int32_t RowOf(int32_t Id) const {
        for (size_t i = 0; i < FRows.size(); ++i)
            if (FRows[i].Id == Id)
                return int32_t(i);
        return -1;
    }

    // The record buffer that field access works on, by state.
    TRecordBuffer RecordBuffer() const {
        switch (State()) {
        case dsCalcFields:
            return CalcBuffer();
        case dsFilter:
            return FFilterBuffer;
        case dsBrowse:
            // An empty dataset has no record to show, so its fields read as NULL and not as
            // leftovers in the active buffer.
            return IsEmpty() ? nullptr : ActiveBuffer();
        case dsEdit:
        case dsInsert:
            return ActiveBuffer();
        default:
            return nullptr;
        }
    }
    uint8_t* FieldSlot(TField* Field) const {
        TRecordBuffer buffer = RecordBuffer();
        if (!buffer)
            return nullptr;
        // These fields have no column in FColumns; Field->Offset() counts from the start of the
        // calculated area, behind the id and the flag.
        if (Field->Calculated() || Field->Lookup())
            return buffer + DataSize() + 5 + Field->Offset();
        // FieldNo counts from 1, columns from 0.
        return buffer + Offset(size_t(Field->FieldNo() - 1));
    }

    void StoreValue(uint8_t* Data, size_t Column, const TVariant& Value) const {
        uint8_t* slot = Data + Offset(Column);
        // Leaves the slot as it is, which means NULL only because AddRow starts from zeros.
        if (Value.IsClear())
            return;
        slot[0] = 1;
        switch (FColumns[Column].DataType) {
        case ftString: {
            const std::string text = Value.AsString();
            // Longer text is cut to Size bytes. The slot is one byte longer, so in a zeroed row
            // the closing zero remains.
            std::memcpy(slot + 1, text.data(), std::min(text.size(), size_t(FColumns[Column].Size)));
            break;
        }
        case ftInteger:
        case ftAutoInc: {
            const int32_t v = Value.AsInteger();
            std::memcpy(slot + 1, &v, 4);
            break;
        }
        case ftFloat: {
            const double v = Value.AsDouble();
            std::memcpy(slot + 1, &v, 8);
            break;
        }
        default:
            DatabaseError("column type not kept by the test dataset");
        }
    }
    void StoreAutoInc(TRow& Row) const {
        for (size_t i = 0; i < FColumns.size(); ++i)
            if (FColumns[i].DataType == ftAutoInc)
                StoreValue(Row.Data.data(), i, TVariant(Row.Id));
    }

    std::vector<TColumn> FColumns;
    std::vector<TRow> FRows;
    // Only ever goes up: the id of a deleted row is not given out again, so an old bookmark cannot
    // hit a new row.
    int32_t FLastId = 0;
    // A row index from 0, -1 before the first row, the number of rows behind the last, or -2 when
    // a bookmark's row was not found.
    int32_t FCursor = -1;
    bool FOpen = false;
    TRecordBuffer FFilterBuffer = nullptr;
    std::string FMasterField, FDetailField;
    TMasterLink FMasterLink{*this};
};

} // namespace zam::test
