// The cursor over the view: building and following the view, fetching records into the
// framework's buffers, positions, record numbers and bookmarks.
#include "engine/dataset/DatasetAccess.h"
#include "engine/dataset/EasyDatasetInternals.h"

#include "engine/dataset/Session.h"
#include "engine/dataset/values/DataTypes.h"
#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/base/NativeErrors.h"
#include "platform/ScopeExit.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>

namespace zam {

// ---- the view ----

bool TEasyDataset::IsFilterActive() const {
    // A text of blanks, tabs and line ends alone counts as no filter, even while Filtered() is
    // true; Restrictions then passes no parser to the view.
    const std::string& text = Filter();
    return Filtered() && text.find_first_not_of(" \t\r\n") != std::string::npos;
}

// The flag alone is not enough: it stays raised after a failed parse, but a refused text matters
// only while the filter is switched on and not blank.
bool TEasyDataset::FilterTextRefused() const {
    return FFilterRefused && IsFilterActive();
}

// The flag is raised before the parse and lowered after it, so an exception from PreParse leaves
// it raised until a later parse succeeds.
void TEasyDataset::PreParseFilter() {
    FilterParser->FilterOptions = FilterOptions();
    FFilterRefused = true;
    FilterParser->PreParse(Filter());
    FFilterRefused = false;
}

// Filtered() alone is enough here, even with a blank text, since an OnFilterRecord handler may
// still reject records. A top row count of -1 means that no limit is set.
bool TEasyDataset::IsViewRestricted() const {
    return Filtered() || FSQLFilterExpr || FSQLTopRowCount != -1;
}

// Gathers what CreateVisibleRecordsList hands to the view's Build. This is more than a read: it
// may parse the filter text and, through DistinctIndex, create a temporary index, and an exception
// from either stops the rebuild.
TViewRestrictions TEasyDataset::Restrictions() {
    TViewRestrictions r;
    r.filtered = Filtered();
    if (IsFilterActive()) {
        // The parser keeps its last text, so rebuilding the view over an unchanged filter costs no
        // new parse.
        if (FilterParser->ParsedStr() != Filter())
            PreParseFilter();
        r.filter = FilterParser.get();
    }
    r.sqlFilter = FSQLFilterExpr ? &sqlFilterOnSlot_ : nullptr;
    r.sqlIndexRange = TDatasetAccess(*this).SQLIndexRange();
    r.distinctIndex = DistinctIndex();
    r.firstRowNo = FSQLFirstRowNo;
    r.topRowCount = FSQLTopRowCount;
    AddKeyRestrictions(r);
    return r;
}

// Prefers the current index when it leads with the bounded field. A bound the field's
// type cannot hold is open when it lies beyond every value; past the other end nothing
// would pass, and the index is not used.
std::optional<TSQLIndexRange> TDatasetAccess::SQLIndexRange() {
    TSQLKeyRange keys;
    if (!ds_.FSQLFilterExpr || !ds_.FSQLFilterExpr->KeyRange(ds_, keys))
        return std::nullopt;
    TEasyDataManager& t = ds_.Table();
    // The field number comes from the expression, so it is checked before it indexes the header
    // list.
    if (keys.FieldNo < 0 || keys.FieldNo >= int32_t(t.fieldHeaderList.size()))
        return std::nullopt;
    const TFieldType type = t.fieldHeaderList[size_t(keys.FieldNo)].fieldType;
    std::optional<std::vector<uint8_t>> textImage;
    if (keys.Text) {
        textImage = TextKeyImage(keys.FieldNo, *keys.Text);
        // Without a key image the text cannot be looked up in an index, and the condition is left
        // to the filter itself.
        if (!textImage)
            return std::nullopt;
    } else if (!IsIntegerFieldType(type)) {
        return std::nullopt;
    }
    // Only an ascending first field will do: the low bound becomes the start of the range and the
    // high bound its end, which a descending order would turn round.
    const auto leadsWithField = [&](int32_t i) {
        const IndexHeaderType& h = t.indexHeaderList[size_t(i)];
        return !h.indexFields.empty() && h.indexFields[0] == keys.FieldNo && !h.descending &&
               IndexHeaderType::FlagBit(h.indexOrders, 0);
    };
    int32_t found = -1;
    for (int32_t i = 0; i < int32_t(t.indexHeaderList.size()) && found < 0; ++i) {
        // Visits the current index first and then the others in order, none twice. With
        // currentIndex 2 and four indexes, i = 0, 1, 2, 3 gives 2, 0, 1, 3.
        const int32_t index = i == 0 ? ds_.currentIndex : (i <= ds_.currentIndex ? i - 1 : i);
        if (leadsWithField(index))
            found = index;
    }
    if (found < 0)
        return std::nullopt;
    TSQLIndexRange range;
    range.index = found;
    if (textImage) {
        // Texts equal as a condition compares them are equal in any index's order, and
        // the texts that begin with one text stand together in it.
        range.start = TRangeBound{*textImage, 1, false, keys.TextPrefix};
        // The image is moved only into this second bound; the start above has to take its copy
        // first. Both ends hold the same text, so the range covers the texts equal to it or, with
        // TextPrefix, those beginning with it.
        range.end = TRangeBound{std::move(*textImage), 1, false, keys.TextPrefix};
        return range;
    }
    // Every type's range holds 0: a value beyond it is below the least or above the greatest.
    const auto bound = [&](const std::optional<int64_t>& value, std::optional<TRangeBound>& out, bool isLow) {
        // A bound that was not given leaves that end of the range open.
        if (!value)
            return true;
        std::optional<std::vector<uint8_t>> image = IntegerKeyImage(keys.FieldNo, *value);
        // For a field holding 0 to 255, a low bound of -5 leaves the start open and a high bound
        // of 300 leaves the end open. A low bound of 300 or a high bound of -5 returns false, and
        // the index is given up.
        if (!image)
            return isLow ? *value < 0 : *value > 0;
        out = TRangeBound{std::move(*image), 1, false};
        return true;
    };
    if (!bound(keys.Low, range.start, true) || !bound(keys.High, range.end, false))
        return std::nullopt;
    if (keys.Keys) {
        // The list is created even if no key gets into it: an empty list means that no key can
        // match, while an absent one means no restriction by keys. Keys the field's type cannot
        // hold are left out, as no stored value equals them.
        range.keys.emplace();
        for (int64_t key : *keys.Keys)
            if (std::optional<std::vector<uint8_t>> image = IntegerKeyImage(keys.FieldNo, key))
                range.keys->push_back(TRangeBound{std::move(*image), 1, false});
    }
    return range;
}

// Evaluates the SQL filter on a record that is in no framework buffer. While FDirectFilter is set,
// GetActiveRecordBuffer returns the temporary buffer whatever the dataset's state, so field reads
// made by the expression land on this slot.
TETblDataValue TEasyDataset::TSQLFilterOnSlot::ValueFor(const uint8_t* recordSlot) {
    TEasyDataset& ds = owner_;
    // The previous values are saved rather than assumed to be off, so a call made while another
    // direct read is under way gives that one its buffer back, also when the expression throws.
    const bool savedFilter = ds.FDirectFilter;
    TRecordBuffer savedBuffer = ds.FTemporaryRecordBuffer;
    ds.FDirectFilter = true;
    ds.FTemporaryRecordBuffer = const_cast<uint8_t*>(recordSlot); // read only while the filter asks
    TScopeExit restore([&] {
        ds.FDirectFilter = savedFilter;
        ds.FTemporaryRecordBuffer = savedBuffer;
    });
    TETblDataValue value = ds.FSQLFilterExpr->GetDataValue(ds);
    if (value.IsDataLinked()) // the slot may be gone once the view reads the value
        value = TETblDataValue(value);
    return value;
}

void TDatasetAccess::SetDistinct(const std::string& DistinctFields) {
    ds_.FDistinctFields = DistinctFields;
    // The cached index number belongs to the old field list; -1 makes DistinctIndex look again.
    ds_.FDistinctIndexNo = -1;
    if (ds_.Active())
        ds_.Refresh();
}

// Finds an index that has exactly these fields in this order, each ascending and case-sensitive.
// Fields {2, 5} are not served by an index on {5, 2} or on {2, 5, 7}. Returns -1 if there is none.
int32_t TEasyDataset::FindDistinctIndex(const std::vector<int32_t>& FieldNos) const {
    const std::vector<IndexHeaderType>& indexes = DMHandle->indexHeaderList;
    for (int32_t i = 0; i < int32_t(indexes.size()); ++i) {
        const IndexHeaderType& index = indexes[size_t(i)];
        bool plain = index.indexFields == FieldNos && !index.ignoreCase && !index.descending;
        // The order and case settings are also kept per field, one bit each, so the flags of the
        // whole index do not settle the matter; the loop ends at the first field that does not
        // fit.
        for (int32_t k = 0; plain && k < index.indexCount; ++k)
            plain = IndexHeaderType::FlagBit(index.indexOrders, k) && !IndexHeaderType::FlagBit(index.indexCaseIns, k);
        if (plain)
            return i;
    }
    return -1;
}

// Returns -1 when no distinct fields are set. Otherwise it tries the cached number, then a fitting
// existing index, then a temporary index made for the purpose, and throws if even that one cannot
// be found.
int32_t TEasyDataset::DistinctIndex() {
    if (FDistinctFields.empty())
        return -1;
    // The range check drops a cached number that lies past the end of a list of indexes that has
    // since become shorter.
    if (FDistinctIndexNo >= 0 && FDistinctIndexNo < int32_t(DMHandle->indexHeaderList.size()))
        return FDistinctIndexNo;
    std::vector<int32_t> fieldNos;
    for (const std::string& name : SplitFieldNames(FDistinctFields))
        fieldNos.push_back(search_->FieldNoOf(name));
    FDistinctIndexNo = FindDistinctIndex(fieldNos);
    if (FDistinctIndexNo < 0)
        FDistinctIndexNo = DMHandle->InternalGetIndexNo(DMHandle->CreateTemporaryIndex(FDistinctFields, "", ""));
    if (FDistinctIndexNo < 0)
        throw ETblException(kNativeDistinctIndex, nullptr, {FTableName, FDistinctFields});
    return FDistinctIndexNo;
}

// Rebuilds the view and tries to keep the cursor on the same record. A frozen view, and a dataset
// with a statement handle, keep the list they have.
void TEasyDataset::CreateVisibleRecordsList() {
    if (!isTableOpened || VisibleRecordsFreezed() || FStatementHandle)
        return;
    TSessionLock lock(DBSession());
    TVisibleRecords& view = *visibleRecords;
    // The physical record number is noted before Build, because a position means nothing in the
    // new list. A record at position 3 may stand at position 0 once a filter applies.
    const int32_t current = tablePosition >= 0 && tablePosition < view.Count() ? view.RecordAt(tablePosition) : -1;
    // Cleared before Build, so that a build that throws leaves no position pointing into the old
    // list.
    tablePosition = -1;
    view.Build(Restrictions(), currentIndex);
    // Records may have been deleted meanwhile; a number at or past the count no longer names one,
    // and the cursor then stays at -1.
    if (current >= 0 && current < DMHandle->tableHeader.recordCount)
        tablePosition = view.PositionOf(current);
    // Records the find list names may have moved or gone, and others come, by any writer.
    foundRecordsNeedUpdate = true;
}

// Replaces the view by a list of physical record numbers made elsewhere. The cursor position is
// left as it was, and a closed table ignores the call.
void TDatasetAccess::AssignVisibleRecordsList(std::vector<int32_t> Records) {
    TSessionLock lock(ds_.DBSession());
    if (ds_.isTableOpened)
        ds_.visibleRecords->Assign(std::move(Records));
}

// Called ahead of code that reads counts or positions, so that they refer to the table as it is
// now. It may move tablePosition, so a position read before the call must not be used after it.
void TEasyDataset::RefreshIfTableChanged() {
    if (isTableOpened && !VisibleRecordsFreezed() && visibleRecords->Stale())
        CreateVisibleRecordsList();
}

void TEasyDataset::FreezeVisibleRecords() {
    // A frozen view keeps its records while the table changes under it.
    if (isTableOpened && visibleRecords) {
        // The list is made complete before the counter rises.
        TSessionLock lock(DBSession());
        visibleRecords->Materialise();
    }
    // Freezes nest, and the counter also rises while the table is closed, so that each freeze
    // still pairs with an unfreeze.
    ++FFreezeVisibleRecordCount;
}

void TEasyDataset::UnfreezeVisibleRecords(bool Force) {
    if (!VisibleRecordsFreezed())
        return;
    TSessionLock lock(DBSession());
    // After three freezes it takes three plain calls, or one with Force, to thaw the view. The
    // counter must reach zero before the rebuild below, which returns at once while the view is
    // frozen.
    FFreezeVisibleRecordCount = Force ? 0 : FFreezeVisibleRecordCount - 1;
    if (FFreezeVisibleRecordCount == 0)
        CreateVisibleRecordsList();
}

void TEasyDataset::SetFiltered(bool Value) {
    TSessionLock lock(DBSession());
    // The base class takes the value first, since Restrictions and IsFilterActive read it back
    // through Filtered(). On a closed dataset nothing more is done.
    TDataSet::SetFiltered(Value);
    if (!Active() || !isTableOpened)
        return;
    if (Value) {
        // Parsed before the view is touched: a text that is refused throws from here and leaves
        // the list of records as it was.
        PreParseFilter();
    }
    CreateVisibleRecordsList();
    First();
}

// Tells whether the record in Buffer belongs to the view. The view's own restrictions are asked
// first; the OnFilterRecord handler is run only if they let the record through and the caller
// wants it consulted.
bool TEasyDataset::IsRecordVisible(const uint8_t* Buffer, bool ConsultHandler) {
    TSessionLock lock(DBSession());
    if (!isTableOpened)
        throw Exception("Error in TEasyDataSet.IsRecordVisible - no table was opened.");
    RefreshIfTableChanged();
    if (!visibleRecords->IsRecordVisible(Buffer))
        return false;
    if (!ConsultHandler || !Filtered() || !OnFilterRecord)
        return true;
    // The handler reads the record as a fetch shows it: slot and calculated fields.
    const std::unique_ptr<uint8_t[]> shown(new uint8_t[size_t(FRecordSize)]());
    // A private zeroed copy is used because GetCalcFields writes into the buffer it is given, and
    // the caller's buffer is const and need only hold the slot part.
    std::memcpy(shown.get(), Buffer, size_t(Layout().recInfoBufferSize));
    GetCalcFields(shown.get());
    // GetActiveRecordBuffer returns FFilterBuffer in the dsFilter state. The old pointer is put
    // back on every way out, since the copy is freed with this call.
    TRecordBuffer saved = std::exchange(FFilterBuffer, shown.get());
    TScopeExit restore([&] { FFilterBuffer = saved; });
    return FilterRecordAccepted();
}

void TDatasetAccess::OpenViewOf(const TEasyDataset& Result, TSQLFilterExpression* Filter,
                                std::optional<std::pair<int32_t, int32_t>> Window) {
    // Only the database names and the in-memory flag are put back at the end, also when the open
    // fails; the table, index, distinct fields and projection taken from Result stay with this
    // dataset.
    const std::string databaseName = ds_.FDatabaseName, databaseFileName = ds_.FDatabaseFileName;
    const bool inMemory = ds_.FInMemory;
    TScopeExit restore([&] {
        ds_.FDatabaseName = databaseName;
        ds_.FDatabaseFileName = databaseFileName;
        ds_.FInMemory = inMemory;
    });
    ds_.FDatabaseName = Result.DatabaseName();
    ds_.FDatabaseFileName = Result.DatabaseFileName();
    ds_.FTableName = Result.TableName();
    ds_.FInMemory = Result.InMemory();
    ds_.FTemporaryTable = Result.IsTemporaryTable();
    // The filter and the window are set before the open below, so the open already finds them in
    // place.
    if (Filter)
        SetSQLFilter(Filter);
    if (Window)
        SetSQLTopRowCount(Window->first, Window->second);
    ds_.FIndexName = Result.IndexName();
    ds_.FDistinctFields = Result.DistinctFields();
    ds_.SetDatabaseUseFlag(TEasyDataset::kCursorUseBit, false);
    ds_.SetDatabaseUseFlag(TEasyDataset::kCursorUseBit, true);
    // The projection the plan stored on the result is part of this open, so the fields are
    // made once, for the columns shown.
    ds_.FProjectionFieldList = Result.ProjectionFieldList();
    ds_.FProjectionAliasList = Result.ProjectionAliasList();
    ds_.FProjection = !ds_.FProjectionFieldList.empty();
    // The qualified name calls this class's own InternalOpen and passes by any override in a
    // derived class.
    ds_.TEasyDataset::InternalOpen();
}

// The flag is cleared even if the table no longer exists, so a second call does nothing.
void TDatasetAccess::DropTemporaryView() {
    if (ds_.FTemporaryTable && ds_.Exists())
        ds_.DeleteTemporaryTable();
    ds_.FTemporaryTable = false;
}

// Looks a record up by its id and returns its position in the view or, with ReturnPhysRecNo, its
// physical number. IgnoreVisibleRecords on its own still yields a view position; it only chooses
// the way through the stored id. An id the table does not hold gives -1.
int32_t TEasyDataset::GetTablePositionByID(int32_t id, bool IgnoreVisibleRecords, bool ReturnPhysRecNo) {
    TSessionLock lock(DBSession());
    // During an edit or insert the view is not rebuilt, so the positions in use stay as they are.
    if (State() != dsEdit && State() != dsInsert)
        RefreshIfTableChanged();
    if (VisibleRecordsFreezed())
        throw ETblException(kNativeViewFrozen);
    TEasyDataManager& t = Table();
    // The search key is a blank record slot with only the id filled in, which sits right behind
    // the field data.
    std::vector<uint8_t> key(size_t(t.layout.recInfoBufferSize), 0);
    std::memcpy(key.data() + t.layout.recordSize, &id, 4);
    TKeySearch search(t);
    const IndexHeaderType& current = t.indexHeaderList[size_t(currentIndex)];
    // Field number -1 in an index stands for the record id. Only when the current index begins
    // with it can the view be searched by id directly; otherwise the stored id is looked up and
    // then turned into a position.
    if (!IgnoreVisibleRecords && !ReturnPhysRecNo && !current.indexFields.empty() && current.indexFields[0] == -1) {
        // Ids are unique, so the row under the cursor or the next one, when it holds the
        // id, is the one the search finds: rows changed one after another in view order
        // (an UPDATE's) are then found without a search reading records all over the table.
        for (const int32_t position : {tablePosition, tablePosition + 1})
            if (position >= 0 && position < visibleRecords->Count() && IdAtPosition(position) == id)
                return position;
        return search.FindKeyInView(key.data(), *visibleRecords, currentIndex, 1, false, true);
    }
    const int32_t recNo = search.FindStoredId(id);
    if (recNo < 0)
        return -1;
    return ReturnPhysRecNo ? recNo : visibleRecords->PositionOf(recNo);
}

// Tries the record under the cursor before searching, which saves the search when the current
// record is the one asked for. The fallback throws if the view is frozen.
int32_t TEasyDataset::PhysicalRecordNoOfID(int32_t id) {
    TSessionLock lock(DBSession());
    if (State() != dsEdit && State() != dsInsert)
        RefreshIfTableChanged();
    if (!VisibleRecordsFreezed() && tablePosition >= 0 && tablePosition < visibleRecords->Count()) {
        TEasyDataManager& t = Table();
        const int32_t recNo = visibleRecords->RecordAt(tablePosition);
        // Records are dense (a delete moves the last one into the gap), so a slot below the
        // count is a live record; ids are unique, so a match is the record the search would find.
        if (recNo >= 0 && recNo < t.tableHeader.recordCount) {
            // The pin holds the slot in place while its id is read.
            TRecordSlotPin slot(t.recordSlots_, recNo);
            if (RecordIdOf(slot.Image(), t.layout) == id)
                return recNo;
        }
    }
    return GetTablePositionByID(id, true, true);
}

// ---- buffers ----

TRecordBuffer TEasyDataset::AllocRecordBuffer() {
    // Zero-filled, and made with new[] to match the delete[] in ReleaseRecordBuffer. The size is
    // known only while a table is open, so GetRecordSize throws otherwise.
    return new uint8_t[size_t(GetRecordSize())]();
}

void TEasyDataset::ReleaseRecordBuffer(TRecordBuffer& Buffer) {
    delete[] Buffer;
    Buffer = nullptr;
}

int32_t TEasyDataset::GetRecordSize() {
    if (!isTableOpened)
        throw Exception("Error in TEasyDataSet.GetRecordSize - no table was opened.");
    return FRecordSize;
}

void TEasyDataset::ZeroCalcFields(TRecordBuffer Buffer) {
    if (CalcFieldsSize() > 0)
        std::memset(Buffer + Layout().calculatedOffset, 0, size_t(CalcFieldsSize()));
}

// Returns the buffer that field reads and writes work on in the present state. The direct modes
// come first because they run while State() still says something else. Null means there is no
// current record, and callers have to check for it.
TRecordBuffer TEasyDataset::GetActiveRecordBuffer() const {
    if (FDirectInsert || FDirectFilter)
        return FTemporaryRecordBuffer;
    switch (State()) {
    case dsBrowse:
        return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
        return ActiveBuffer();
    case dsCalcFields:
        return CalcBuffer();
    case dsFilter:
        return FFilterBuffer;
    case dsSetKey:
        return FKeyBuffer ? FKeyBuffer->Record.data() : nullptr;
    default:
        return nullptr;
    }
}

// ---- fetching ----

int32_t TEasyDataset::IdAtPosition(int32_t Position) {
    if (Position < 0 || Position >= visibleRecords->Count())
        return -1;
    // Reads the id from the stored record, not from a framework buffer, so it shows what the table
    // holds at this position now.
    TRecordSlotPin slot(Table().recordSlots_, visibleRecords->RecordAt(Position));
    return RecordIdOf(slot.Image(), Layout());
}

// Brings tablePosition back to the record the framework has in its current buffer before GetRecord
// moves on from there; the view may have been rebuilt or the cursor used for something else since
// that buffer was filled.
void TEasyDataset::FollowBufferRecord() {
    const int32_t current = CurrentRecord();
    // While ReloadActiveBuffer runs, the buffer is about to be overwritten, so its old id must not
    // pull the cursor back.
    if (FSetActiveBufferFlag || !Active() || current < 0 || current >= BufferCount() || !ActiveBuffer())
        return;
    int32_t id = RecordIdOf(Buffers(current), Layout());
    // An id left by InternalGoToBookmark takes precedence over the buffer's, and only once: the
    // exchange resets it to -1.
    if (FCurrentRecordID != -1)
        id = std::exchange(FCurrentRecordID, -1);
    if (IdAtPosition(tablePosition) == id)
        return; // still where it was: no search
    // With a last value of 40, id 40 is searched for, while 41 was never given out and puts the
    // cursor after the last row. The cast turns a negative id into a large number, so it goes the
    // same way.
    if (uint32_t(id) < LastAutoIncValue() + 1) {
        const int32_t position = GetTablePositionByID(id, false, false);
        if (position >= 0)
            tablePosition = position;
    } else {
        tablePosition = visibleRecords->Count();
    }
}

// Positions run from -1, before the first row, to the count, after the last. Stopping at either
// end parks the cursor there, so a move in the other direction returns the outermost row.
TGetResult TEasyDataset::MoveCursor(TGetMode GetMode) {
    const int32_t count = visibleRecords->Count();
    switch (GetMode) {
    case gmNext:
        if (tablePosition >= count - 1) {
            tablePosition = count;
            return grEOF;
        }
        ++tablePosition;
        return grOK;
    case gmPrior:
        if (tablePosition <= 0) {
            tablePosition = -1;
            return grBOF;
        }
        // The view may have shrunk under the cursor: from position 9 with 5 rows left, this steps
        // to 4, the last row.
        tablePosition = std::min(tablePosition, count) - 1;
        return grOK;
    default:
        return tablePosition >= 0 && tablePosition < count ? grOK : grError;
    }
}

void TEasyDataset::FillBuffer(TRecordBuffer Buffer) {
    TEasyDataManager& t = Table();
    const int32_t recNo = visibleRecords->RecordAt(tablePosition);
    // Given the position rather than the record number, since the records wanted next follow the
    // order of the view.
    visibleRecords->ReadAheadFor(tablePosition);
    // Copied at once, before anything else is fetched: no pin needed.
    std::memcpy(Buffer, t.recordSlots_.GetRecordDataPtr(recNo), size_t(t.layout.recInfoBufferSize));
    const int32_t id = RecordIdOf(Buffer, t.layout);
    // Behind the slot come four bytes with the id, which serve as the bookmark, and then one byte
    // for the bookmark flag. The bookmark methods below use the same offsets.
    std::memcpy(Buffer + t.layout.recInfoBufferSize, &id, 4);
    Buffer[t.layout.recInfoBufferSize + 4] = uint8_t(bfCurrent);
    // Buffers are reused, so values calculated for the previous record have to go before the new
    // ones are worked out.
    ZeroCalcFields(Buffer);
    GetCalcFields(Buffer);
}

// The view has already applied its own restrictions, so what is asked here is the verdict of the
// framework's filter hook, which reads the record through FFilterBuffer.
bool TEasyDataset::Accepted(TRecordBuffer Buffer) {
    if (!Filtered())
        return true;
    FFilterBuffer = Buffer;
    return FilterRecordAccepted();
}

TGetResult TEasyDataset::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
    TSessionLock lock(DBSession());
    if (!isTableOpened)
        throw Exception("Error in TEasyDataSet.GetRecord - no table was opened.");
    RefreshIfTableChanged();
    TGetResult result = grEOF;
    if (visibleRecords->Count() > 0) {
        // The cursor is aligned first, then the cached BLOB values are dropped, as they belong to
        // the record being left.
        FollowBufferRecord();
        FreeBlobStreams();
        // Rejected records are passed over in the direction of travel until one is accepted or an
        // end is reached.
        for (;;) {
            result = MoveCursor(GetMode);
            if (result != grOK)
                break;
            FillBuffer(Buffer);
            if (Accepted(Buffer))
                break;
            // gmCurrent does not move the cursor, so trying again would fetch the same rejected
            // record for ever.
            if (GetMode == gmCurrent) {
                result = grError;
                break;
            }
        }
    }
    // Only grError raises. An empty view yields grEOF in every mode, even with DoCheck.
    if (result == grError && DoCheck)
        throw Exception("TEasyDataSet.GetRecord - No records");
    return result;
}

void TEasyDataset::ReloadActiveBuffer() {
    if (!Active() || !ActiveBuffer() || IsEmpty())
        return;
    // Makes FollowBufferRecord leave the cursor alone, so the record at tablePosition is loaded
    // and not the one the buffer still holds. The flag is lowered even if the fetch throws.
    FSetActiveBufferFlag = true;
    TScopeExit reset([&] { FSetActiveBufferFlag = false; });
    FEditedRecordID = -1; // the buffer holds another record, under its own id
    GetRecord(ActiveBuffer(), gmCurrent, false);
}

void TEasyDataset::MoveAfterLast() {
    TSessionLock lock(DBSession());
    RefreshIfTableChanged();
    tablePosition = visibleRecords->Count();
    // A pending bookmark id would otherwise replace the buffer's id at a later fetch.
    FCurrentRecordID = -1;
}

void TEasyDataset::RefreshView() {
    TSessionLock lock(DBSession());
    if (!isTableOpened || !Active())
        return;
    DataEvent(deDataSetChange);
    CreateVisibleRecordsList();
}

// ---- counting and numbering ----

int32_t TEasyDataset::GetRecordCount() {
    TSessionLock lock(DBSession());
    if (!isTableOpened)
        throw Exception("Error in TEasyDataSet.GetRecordCount - no table was opened.");
    RefreshIfTableChanged();
    return visibleRecords->Count();
}

// Returns a number counted from 1, or 0 if the view is empty or does not hold the record. As a
// side effect it moves tablePosition to the record in the active buffer.
int32_t TEasyDataset::GetRecNo() {
    TSessionLock lock(DBSession());
    if (!isTableOpened)
        throw Exception("Error in TEasyDataSet.GetRecNo - no table was opened.");
    CheckActive();
    RefreshIfTableChanged();
    if (visibleRecords->Count() == 0)
        return 0;
    const TRecordBuffer buffer = ActiveBuffer();
    if (!buffer)
        return 1;
    const int32_t position = GetTablePositionByID(RecordIdOf(buffer, Layout()), false, false);
    if (position >= 0) {
        tablePosition = position;
        return position + 1;
    }
    // A record being inserted is numbered after all records of the table: with 7 stored, it shows
    // as 8.
    return State() == dsInsert ? DMHandle->tableHeader.recordCount + 1 : 0;
}

void TEasyDataset::SetRecNo(int32_t Value) {
    TSessionLock lock(DBSession());
    if (!isTableOpened)
        throw Exception("Error in TEasyDataSet.SetRecNo - no table was opened.");
    // Numbers outside the view are ignored without an error, and so is the number of the current
    // record, which spares the scroll events.
    if (!Active() || Value < 1 || Value > GetRecordCount() || Value == GetRecNo())
        return;
    CheckBrowseMode();
    DoBeforeScroll();
    tablePosition = Value - 1;
    Resync(TResyncModes{rmExact, rmCenter});
    DoAfterScroll();
}

// ---- bookmarks ----

void TEasyDataset::GetBookmarkData(TRecordBuffer Buffer, void* Data) {
    if (!Data)
        throw Exception("Error in TEasyDataSet.GetBookmarkData - 0 pointer Data");
    if (!Buffer)
        throw Exception("Error in TEasyDataSet.GetBookmarkData - 0 pointer Buffer");
    std::memcpy(Data, Buffer + Layout().recInfoBufferSize, 4);
}

void TEasyDataset::SetBookmarkData(TRecordBuffer Buffer, const void* Data) {
    if (!Data)
        return;
    if (!Buffer)
        throw Exception("Error in TEasyDataSet.SetBookmarkData - 0 pointer to Buffer.");
    std::memcpy(Buffer + Layout().recInfoBufferSize, Data, 4);
}

TBookmarkFlag TEasyDataset::GetBookmarkFlag(TRecordBuffer Buffer) {
    if (!Buffer)
        throw Exception("Error in TEasyDataSet.GetBookmarkFlag - 0 pointer Buffer");
    return TBookmarkFlag(Buffer[Layout().recInfoBufferSize + 4]);
}

void TEasyDataset::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
    if (!Buffer)
        throw Exception("Error in TEasyDataSet.SetBookmarkFlag - 0 pointer Buffer");
    Buffer[Layout().recInfoBufferSize + 4] = uint8_t(Value);
}

// A bookmark is the four bytes of a record id, so it outlives re-sorting and rebuilding of the
// view, which a position would not.
void TEasyDataset::InternalGoToBookmark(const void* Bookmark) {
    TSessionLock lock(DBSession());
    RefreshIfTableChanged();
    if (!Bookmark)
        throw Exception("Error in TEasyDataSet.InternalGoToBookmark - 0 pointer Bookmark");
    if (Bof() && Eof())
        return;
    int32_t id;
    std::memcpy(&id, Bookmark, 4);
    FCurrentRecordID = id;
    // An id that is not in the view gives -1, and the minimum keeps it: the cursor then stands
    // before the first row.
    tablePosition = std::min(GetTablePositionByID(id, false, false), visibleRecords->Count() - 1);
}

void TEasyDataset::MoveToBufferRecord(TRecordBuffer Buffer) {
    // Takes the id stored in the slot itself, not the bookmark bytes behind it.
    int32_t id = RecordIdOf(Buffer, Layout());
    InternalGoToBookmark(&id);
}

bool TEasyDataset::BookmarkValid(const void* Bookmark) {
    if (!Bookmark || !isTableOpened)
        return false;
    TSessionLock lock(DBSession());
    RefreshIfTableChanged();
    int32_t id;
    std::memcpy(&id, Bookmark, 4);
    const int32_t position = GetTablePositionByID(id, false, false);
    // A record that exists but is filtered out has no position, so its bookmark is not valid in
    // the present view.
    return position >= 0 && position < visibleRecords->Count();
}

int32_t TEasyDataset::CompareBookmarks(const void* Bookmark1, const void* Bookmark2) {
    // A null bookmark sorts after a real one, and two nulls are equal.
    if (!Bookmark1 || !Bookmark2)
        return !Bookmark1 && !Bookmark2 ? 0 : !Bookmark1 ? 1 : -1;
    if (!DMHandle)
        return 0;
    TSessionLock lock(DBSession());
    int32_t id1, id2;
    std::memcpy(&id1, Bookmark1, 4);
    std::memcpy(&id2, Bookmark2, 4);
    if (id1 == id2)
        return 0;
    // Order is that of the view, not of the ids: id 9 at position 0 comes before id 2 at position
    // 5.
    const int32_t p1 = GetTablePositionByID(id1, true, false), p2 = GetTablePositionByID(id2, true, false);
    return p1 == p2 ? 0 : p1 > p2 ? 1 : -1;
}

} // namespace zam

namespace zam {

// ---- finding by the filter text ----

bool TEasyDataset::FindByNavigation(bool Restart, bool GoForward) {
    // Steps with the ordinary navigation; a move that runs into the end in its direction counts as
    // nothing found.
    if (Restart)
        GoForward ? First() : Last();
    else
        GoForward ? Next() : Prior();
    return GoForward ? !Eof() : !Bof();
}

// Returns a physical record number, or a negative one if there is no further match. It either
// builds the list of matches afresh, steps on in the present list, or rebuilds the list and
// resumes from the cursor.
int32_t TEasyDataset::NextFoundRecord(bool Restart, bool GoForward) {
    TVisibleRecords& view = *visibleRecords;
    const auto visible = [&](int32_t r) { return view.PositionOf(r) >= 0; };
    if (Restart) {
        // Lowered here because the list is built anew just below; CreateVisibleRecordsList raises
        // it again whenever the view is rebuilt.
        foundRecordsNeedUpdate = false;
        FindParser->FilterOptions = FindFilterOptions(Filter(), FilterOptions());
        FindParser->PreParse(Filter());
        foundRecords.Build(FindParser->Matches(), view);
        return GoForward ? foundRecords.FindFirst(visible) : foundRecords.FindLast(visible);
    }
    if (!foundRecordsNeedUpdate)
        return GoForward ? foundRecords.FindNext(visible) : foundRecords.FindPrior(visible);
    // The records moved since the list was made: go on from the cursor.
    foundRecordsNeedUpdate = false;
    foundRecords.Build(FindParser->Matches(), view);
    // The list's own place is lost with the rebuild, so the cursor stands in for it. From position
    // 3, a forward search accepts positions from 4 up and a backward one 0 to 2.
    const int32_t from = tablePosition;
    if (GoForward)
        return foundRecords.FindFirst([&](int32_t r) { return view.PositionOf(r) > from; });
    return foundRecords.FindLast([&](int32_t r) {
        const int32_t p = view.PositionOf(r);
        return p >= 0 && p < from;
    });
}

bool TEasyDataset::FindFilteredRecord(bool Restart, bool GoForward) {
    TSessionLock lock(DBSession());
    CheckBrowseMode();
    // With no text to search for, or in the BDE-like mode while the filter is off, finding falls
    // back to plain navigation.
    if (Filter().empty() || (BDELikeFilter && !Filtered())) {
        const bool found = FindByNavigation(Restart, GoForward);
        SetFound(found);
        return found;
    }
    DoBeforeScroll();
    // Set at the start, so the early return below already reports failure and only a completed
    // move sets it to true.
    SetFound(false);
    UpdateCursorPos();
    CursorPosChanged();
    // Has to come before NextFoundRecord: a rebuild here marks the list of matches as outdated,
    // and the search then resumes from the cursor.
    RefreshIfTableChanged();
    // The parsed matches belong to the earlier text, so a changed filter text starts the search
    // over even if the caller asked to continue.
    if (!Restart && FindParser->ParsedStr() != Filter())
        Restart = true;
    const int32_t record = NextFoundRecord(Restart, GoForward);
    if (record < 0)
        return false;
    tablePosition = visibleRecords->PositionOf(record);
    Resync(TResyncModes{rmExact, rmCenter});
    SetFound(true);
    DoAfterScroll();
    return true;
}

} // namespace zam
