// Editing a dataset: edit, insert, append, post, cancel, delete.
#include "platform/db/DataSet.h"

#include "platform/ScopeExit.h"

namespace zam {

// ---- editing ----

void TDataSet::CheckCanModify() {
    if (!GetCanModify())
        Error("Cannot modify a read-only dataset");
}

// Runs Operation on the active record until it succeeds. Without a handler the action stays daFail
// and the error goes on to the caller; an action other than daFail or daAbort loops round and
// tries again, with the cursor positioned anew.
void TDataSet::CheckOperation(void (TDataSet::*Operation)(), const TDataSetErrorEvent& ErrorEvent) {
    for (;;) {
        try {
            UpdateCursorPos();
            (this->*Operation)();
            return;
        } catch (EDatabaseError& e) {
            TDataAction action = daFail;
            if (ErrorEvent)
                ErrorEvent(*this, e, action);
            if (action == daFail)
                throw;
            if (action == daAbort)
                Abort();
        }
    }
}

void TDataSet::CheckBrowseMode() {
    CheckActive();
    DataEvent(deCheckBrowseMode);
    if (IsEditState(FState)) {
        // Has to come before the FModified test, since the links may hand over pending input here.
        UpdateRecord();
        if (FModified)
            Post();
        else
            Cancel();
    } else if (FState == dsSetKey) {
        Post();
    }
}

void TDataSet::UpdateRecord() {
    if (!IsWriteState(FState))
        Error("Dataset not in edit or insert mode");
    DataEvent(deUpdateRecord);
}

void TDataSet::Edit() {
    if (IsEditState(FState))
        return;
    // There is no record to edit, so editing an empty dataset starts an insert.
    if (FRecordCount == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    Fire(BeforeEdit);
    CheckOperation(&TDataSet::InternalEdit, OnEditError);
    GetCalcFields(ActiveBuffer());
    SetState(dsEdit);
    DataEvent(deRecordChange);
    Fire(AfterEdit);
}

void TDataSet::InitRecord(TRecordBuffer Buffer) {
    InitRecordBuffer(Buffer);
    ZeroCalcFields(Buffer);
    SetBookmarkFlag(Buffer, bfInserted);
}

void TDataSet::BeginInsertAppend() {
    CheckBrowseMode();
    CheckCanModify();
    Fire(BeforeInsert);
}

void TDataSet::EndInsertAppend() {
    SetState(dsInsert);
    try {
        DoOnNewRecord();
    } catch (...) {
        // A failing OnNewRecord handler undoes the insert: the record is dropped and the window
        // reloaded before the error goes on.
        UpdateCursorPos();
        CancelRecord();
        SetState(dsBrowse);
        Resync({});
        throw;
    }
    // Values set by OnNewRecord do not count as changes, so CheckBrowseMode cancels a new record
    // that nobody touched afterwards.
    FModified = false;
    DataEvent(deDataSetChange);
    Fire(AfterInsert);
}

void TDataSet::DoOnNewRecord() { Fire(OnNewRecord); }

void TDataSet::Insert() {
    BeginInsertAppend();
    // Must be read before the buffers move, because the active place then holds the new record.
    const TBookmark current = Bookmark();
    // With A B C, a spare S and FActiveRecord 1, the order becomes A S B C. If the window was
    // full, C ends up in the spare place and leaves the window.
    MoveBuffer(FRecordCount, FActiveRecord);
    const TRecordBuffer buffer = ActiveBuffer();
    InitRecord(buffer);
    if (FRecordCount == 0)
        SetBookmarkFlag(buffer, bfBOF);
    else
        SetBookmarkData(buffer, current.empty() ? nullptr : current.data());
    if (FRecordCount < FBufferCount)
        ++FRecordCount;
    BeginInsertRecord();
    EndInsertAppend();
}

void TDataSet::Append() {
    BeginInsertAppend();
    ClearBuffers();
    const TRecordBuffer buffer = FBuffers[0];
    InitRecord(buffer);
    // Replaces the flag set by InitRecord. GetPriorRecords then starts from behind the last record
    // and fills the window with the end of the data, the new record staying active below it.
    SetBookmarkFlag(buffer, bfEOF);
    FRecordCount = 1;
    FBOF = false;
    GetPriorRecords();
    BeginInsertRecord();
    EndInsertAppend();
}

void TDataSet::InternalPost() { Fields().CheckRequired(); }

void TDataSet::Post() {
    UpdateRecord();
    if (!IsEditState(FState))
        return;
    DataEvent(deCheckBrowseMode);
    Fire(BeforePost);
    // If this throws, the state is still edit or insert, so the user's input can be corrected and
    // posted again.
    CheckOperation(&TDataSet::InternalPost, OnPostError);
    SetState(dsBrowse);
    Resync({});
    Fire(AfterPost);
}

void TDataSet::Cancel() {
    if (!IsEditState(FState))
        return;
    DataEvent(deCheckBrowseMode);
    Fire(BeforeCancel);
    // Remembered now because SetState overwrites FState. Dropping an inserted record makes another
    // one active, hence the scroll events.
    const bool scrolls = FState == dsInsert;
    if (scrolls)
        DoBeforeScroll();
    UpdateCursorPos();
    CancelRecord();
    SetState(dsBrowse);
    Resync({});
    Fire(AfterCancel);
    if (scrolls)
        DoAfterScroll();
}

void TDataSet::Delete() {
    CheckActive();
    // An unposted new record is merely cancelled, with no delete events.
    if (FState == dsInsert || FState == dsSetKey) {
        Cancel();
        return;
    }
    if (FRecordCount == 0)
        Error("Cannot perform this operation on an empty dataset");
    DataEvent(deCheckBrowseMode);
    Fire(BeforeDelete);
    DoBeforeScroll();
    CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
    SetState(dsBrowse);
    Resync({});
    Fire(AfterDelete);
    DoAfterScroll();
}

// Adds a complete record in one call. InternalAddRecord is not run through CheckOperation, so an
// error goes to the caller without asking a handler.
void TDataSet::AddRecord(const std::vector<TVariant>& Values, bool Append) {
    BeginInsertAppend();
    if (!Append)
        UpdateCursorPos();
    DisableControls();
    TScopeExit enable([this] { EnableControls(); });
    // The new record takes the spare buffer at the active place; the buffers after it are
    // re-read below.
    MoveBuffer(FRecordCount, FActiveRecord);
    try {
        const TRecordBuffer buffer = ActiveBuffer();
        InitRecord(buffer);
        FState = dsInsert;
        // Ends with the try block, so the state is back to browse before Resync, and also when a
        // handler throws.
        TScopeExit browse([this] {
            FState = dsBrowse;
            FModified = false;
        });
        DoOnNewRecord();
        Fire(AfterInsert);
        SetFields(Values);
        Fire(BeforePost);
        InternalAddRecord(buffer, Append);
    } catch (...) {
        // Exactly reverses the move above, returning the buffer to the spare place; FRecordCount
        // was never raised.
        MoveBuffer(FActiveRecord, FRecordCount);
        throw;
    }
    Resync({});
    Fire(AfterPost);
}

} // namespace zam
