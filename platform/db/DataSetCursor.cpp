// The dataset's record buffers around the cursor, navigation and bookmarks.
#include "platform/db/DataSet.h"

#include "platform/db/DataLinks.h"
#include "platform/ScopeExit.h"

#include <algorithm>

namespace zam {

// ---- the buffer ring ----

TRecordBuffer TDataSet::ActiveBuffer() const {
    // An empty buffer list gives null, and a negative index becomes a huge size_t that fails the
    // same bounds test.
    return size_t(FActiveRecord) < FBuffers.size() ? FBuffers[size_t(FActiveRecord)] : nullptr;
}

void TDataSet::SetBufListSize(int32_t Value) {
    // Value buffers plus the spare one; none at all for 0.
    const size_t wanted = Value > 0 ? size_t(Value) + 1 : 0;
    while (FBuffers.size() > wanted) {
        ReleaseRecordBuffer(FBuffers.back());
        FBuffers.pop_back();
    }
    while (FBuffers.size() < wanted)
        FBuffers.push_back(AllocRecordBuffer());
}

// FFirstRecord is an index into the buffers, so when SetBufferCount shifts the records, the active
// links have to shift by the same amount.
void TDataSet::AdjustFirstRecords(int32_t Delta) {
    if (Delta == 0)
        return;
    for (TDataLink* link : FLinks)
        if (link->Active())
            link->FFirstRecord += Delta;
}

void TDataSet::SetBufferCount(int32_t Value) {
    if (FBufferCount == Value)
        return;
    if (FBufferCount > Value && FRecordCount > 0) {
        // Keep the records the links look at: drop from the front first.
        int32_t delta = FActiveRecord;
        for (TDataLink* link : FLinks)
            if (link->Active() && link->FFirstRecord < delta)
                delta = link->FFirstRecord;
        // With 5 records, FActiveRecord 3, a link starting at 2 and Value 3, delta is 2: buffers
        // 2, 3 and 4 move to 0, 1 and 2, and the active index becomes 1.
        for (int32_t i = 0; i < Value; ++i)
            MoveBuffer(i + delta, i);
        FActiveRecord -= delta;
        if (FCurrentRecord != -1)
            FCurrentRecord -= delta;
        FRecordCount = std::min(FRecordCount, Value);
        AdjustFirstRecords(-delta);
    }
    // The spare buffer keeps its place behind the used ones.
    SetBufListSize(Value);
    FBufferCount = Value;
    // Free places are filled forward first, then backward. Records loaded in front push the others
    // up, so the links move by the count GetPriorRecords returns; GetPriorRecord has already moved
    // FActiveRecord itself.
    GetNextRecords();
    AdjustFirstRecords(GetPriorRecords());
}

// Rebuilds the flat link list from the data sources and sizes the window for the most demanding
// link, with 1 as the minimum. Until the open is complete only the list is rebuilt.
void TDataSet::UpdateBufferCount() {
    int32_t wanted = 1;
    FLinks.clear();
    for (TDataSource* source : FDataSources)
        for (TDataLink* link : source->FDataLinks) {
            FLinks.push_back(link);
            wanted = std::max(wanted, link->FBufferCount);
        }
    if (FInternalOpenComplete)
        SetBufferCount(wanted);
}

// Forgets the loaded records but keeps the buffers allocated. FCurrentRecord at -1 matches no
// index, so the next SetCurrentRecord has to reposition the cursor.
void TDataSet::ClearBuffers() {
    FRecordCount = 0;
    FActiveRecord = 0;
    FCurrentRecord = -1;
    FBOF = true;
    FEOF = true;
}

void TDataSet::ActivateBuffers() {
    FRecordCount = 1;
    FActiveRecord = 0;
    FCurrentRecord = 0;
    FBOF = false;
    FEOF = false;
}

// Takes one entry out of the buffer list and puts it back at NewIndex, sliding those between by
// one place. With A B C D, moving 3 to 0 gives D A B C, and moving 0 to 3 gives B C D A.
void TDataSet::MoveBuffer(int32_t CurIndex, int32_t NewIndex) {
    if (CurIndex == NewIndex)
        return;
    const TRecordBuffer buffer = FBuffers[size_t(CurIndex)];
    if (CurIndex < NewIndex)
        std::copy(FBuffers.begin() + CurIndex + 1, FBuffers.begin() + NewIndex + 1, FBuffers.begin() + CurIndex);
    else
        std::copy_backward(FBuffers.begin() + NewIndex, FBuffers.begin() + CurIndex, FBuffers.begin() + CurIndex + 1);
    FBuffers[size_t(NewIndex)] = buffer;
}

// Puts the underlying cursor on the record held in buffer Index, which must exist. FCurrentRecord
// remembers the last place, so repeated calls cost nothing. The bookmark flag picks the way: a
// buffer flagged bfBOF or bfEOF stands for a place outside the records.
void TDataSet::SetCurrentRecord(int32_t Index) {
    if (FCurrentRecord == Index)
        return;
    const TRecordBuffer buffer = FBuffers[size_t(Index)];
    switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
        MoveToBufferRecord(buffer);
        break;
    case bfBOF:
        MoveBeforeFirst();
        break;
    case bfEOF:
        MoveAfterLast();
        break;
    }
    FCurrentRecord = Index;
}

// Reads the record after the last loaded one into the first unused buffer. FActiveRecord is left
// alone, so in a full window the same index then denotes the following record; MoveBy relies on
// this.
bool TDataSet::GetNextRecord() {
    TGetMode mode = gmNext;
    if (FRecordCount > 0) {
        SetCurrentRecord(FRecordCount - 1);
        // The new record of an insert is where the cursor already is.
        if (FState == dsInsert && FCurrentRecord == FActiveRecord && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
            mode = gmCurrent;
    }
    if (GetRecord(FBuffers[size_t(FRecordCount)], mode, true) != grOK) {
        CursorPosChanged();
        return false;
    }
    // In a full window the first buffer goes to the back and becomes the spare: A B C plus the
    // newly read D turns into B C D A, with the count still 3.
    if (FRecordCount == 0)
        ActivateBuffers();
    else if (FRecordCount < FBufferCount)
        ++FRecordCount;
    else
        MoveBuffer(0, FRecordCount);
    FCurrentRecord = FRecordCount - 1;
    return true;
}

bool TDataSet::GetPriorRecord() {
    if (FRecordCount > 0)
        SetCurrentRecord(0);
    if (GetRecord(FBuffers[size_t(FRecordCount)], gmPrior, true) != grOK) {
        CursorPosChanged();
        return false;
    }
    if (FRecordCount == 0) {
        ActivateBuffers();
    } else {
        // The record was read behind the used buffers and now goes to the front. In a full window
        // this pushes the last record into the spare place.
        MoveBuffer(FRecordCount, 0);
        if (FRecordCount < FBufferCount) {
            ++FRecordCount;
            // The active record has moved up one place, so its index follows. In a full window the
            // index stays and denotes the preceding record instead.
            ++FActiveRecord;
        }
    }
    FCurrentRecord = 0;
    return true;
}

int32_t TDataSet::GetNextRecords() {
    int32_t n = 0;
    while (FRecordCount < FBufferCount && GetNextRecord())
        ++n;
    return n;
}

int32_t TDataSet::GetPriorRecords() {
    int32_t n = 0;
    while (FRecordCount < FBufferCount && GetPriorRecord())
        ++n;
    return n;
}

void TDataSet::UpdateCursorPos() {
    if (FRecordCount > 0)
        SetCurrentRecord(FActiveRecord);
}

// Reloads the window around the record the underlying cursor is on, so callers position the cursor
// first. With rmExact that record must still be there; otherwise the next and then the prior one
// will do, and if none can be read the dataset counts as empty.
void TDataSet::Resync(TResyncModes Mode) {
    CheckActive();
    const TRecordBuffer spare = FBuffers[size_t(FRecordCount)];
    if (Mode.Contains(rmExact)) {
        CursorPosChanged();
        if (GetRecord(spare, gmCurrent, true) != grOK)
            Error("Record not found");
    } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
               GetRecord(spare, gmPrior, false) != grOK) {
        ClearBuffers();
        DataEvent(deDataSetChange);
        return;
    }
    // This is how many records should precede the active one: 2 of 5 buffers when centering,
    // otherwise as many as before. It must be read before ActivateBuffers resets FActiveRecord.
    int32_t before = Mode.Contains(rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
    MoveBuffer(FRecordCount, 0);
    ActivateBuffers();
    TScopeExit changed([&] { DataEvent(deDataSetChange); });
    while (before > 0 && GetPriorRecord())
        --before;
    GetNextRecords();
    // Near the end of the data the forward fill can leave free places, which are filled from the
    // front.
    GetPriorRecords();
}

// ---- navigation ----

void TDataSet::First() {
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    TScopeExit after([&] {
        // ActivateBuffers clears both flags once a record loads, so FBOF is set again here. With
        // no record, FEOF also stays true from ClearBuffers.
        FBOF = true;
        DataEvent(deDataSetChange);
        DoAfterScroll();
    });
    MoveBeforeFirst();
    GetNextRecord();
    GetNextRecords();
}

void TDataSet::Last() {
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    TScopeExit after([&] {
        FEOF = true;
        DataEvent(deDataSetChange);
        DoAfterScroll();
    });
    MoveAfterLast();
    GetPriorRecord();
    // Each record loaded in front raises FActiveRecord, so the last record stays the active one.
    GetPriorRecords();
}

// Returns the signed number of records actually moved, which is smaller than asked when an end is
// reached. The active index moves inside the window first; records are fetched only at its edge.
int32_t TDataSet::MoveBy(int32_t Distance) {
    CheckBrowseMode();
    int32_t moved = 0;
    DoBeforeScroll();
    if (!((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF)))
        return 0;
    FBOF = false;
    FEOF = false;
    const int32_t oldRecordCount = FRecordCount;
    int32_t scrolled = 0;
    TScopeExit after([&] {
        // A changed record count needs a full update, otherwise the links only hear how far the
        // window scrolled. With 3 full buffers, FActiveRecord 1 and Distance 3, one step stays
        // inside and two fetch, so scrolled is -2.
        if (FRecordCount != oldRecordCount)
            DataEvent(deDataSetChange);
        else
            DataEvent(deDataSetScroll, nullptr, scrolled);
        DoAfterScroll();
    });
    for (; Distance > 0; --Distance, ++moved) {
        if (FActiveRecord < FRecordCount - 1) {
            ++FActiveRecord;
            continue;
        }
        // Must be taken before the fetch, which can fill the last free place. Only a fetch into a
        // full window scrolls it.
        const int32_t shift = FRecordCount < FBufferCount ? 0 : 1;
        if (!GetNextRecord()) {
            FEOF = true;
            break;
        }
        scrolled -= shift;
        if (FActiveRecord < FRecordCount - 1)
            ++FActiveRecord;
    }
    for (; Distance < 0; ++Distance, --moved) {
        if (FActiveRecord > 0) {
            --FActiveRecord;
            continue;
        }
        const int32_t shift = FRecordCount < FBufferCount ? 0 : 1;
        if (!GetPriorRecord()) {
            FBOF = true;
            break;
        }
        scrolled += shift;
        if (FActiveRecord > 0)
            --FActiveRecord;
    }
    return moved;
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    Fire(BeforeRefresh);
    // The cursor may be on another buffered record, and Resync reads from wherever it stands.
    UpdateCursorPos();
    RefreshView();
    Resync({});
    Fire(AfterRefresh);
}

// ---- bookmarks ----

TBookmark TDataSet::Bookmark() {
    const TRecordBuffer buffer = ActiveBuffer();
    // A record still being inserted is not flagged bfCurrent and therefore has no bookmark.
    if (!Active() || IsEmpty() || !buffer || GetBookmarkFlag(buffer) != bfCurrent)
        return {};
    TBookmark bookmark(static_cast<size_t>(FBookmarkSize));
    GetBookmarkData(buffer, bookmark.data());
    return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
    if (Bookmark.empty())
        return;
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGoToBookmark(Bookmark.data());
    // A bookmark whose record is gone raises an error here rather than landing on a neighbour.
    Resync({rmExact, rmCenter});
    DoAfterScroll();
}

bool TDataSet::BookmarkValid(const void*) { return false; }

int32_t TDataSet::CompareBookmarks(const void*, const void*) { return 0; }

} // namespace zam
