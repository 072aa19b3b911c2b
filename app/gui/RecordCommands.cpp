// The main window's record commands "Add ...", "Edit ..." and "Delete" of the menu "Records".
#include "app/core/Covers.h"
#include "app/core/DataModule.h"
#include "app/core/Dialogs.h"
#include "app/core/RecordCommands.h"
#include "app/core/RecordList.h"
#include "app/gui/CoverImages.h"
#include "app/gui/DetailsForm.h"
#include "app/gui/MainForm.h"
#include "platform/db/Field.h"

#include <QAbstractItemModel>
#include <QTableView>

#include <array>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace zam::app {

namespace {

const char* const kDeleteQuestion =
    "This will delete all entries and images related to this record.\r\n\r\nAre you sure you want to proceed ?";

// The tables a record command works on, open while it runs and closed afterwards, whatever
// happens in between; a row still being edited is cancelled first.
class TRecordTables {
public:
    // A table that is already open is left as it is here, but the destructor closes all four, so
    // callers must not count on one staying open after a command.
    explicit TRecordTables(TDataModule& DM) : FDM(DM) {
        for (TEasyTable* table : Tables())
            if (!table->Active())
                table->Open();
    }
    // The destructor may run while an exception is on its way out, and a second one leaving it
    // would end the program; hence the catch that swallows everything.
    ~TRecordTables() {
        try {
            if (FDM.RecordsTable().State() == dsEdit || FDM.RecordsTable().State() == dsInsert)
                FDM.RecordsTable().Cancel();
            for (TEasyTable* table : Tables())
                table->Close();
        } catch (...) {
        }
    }
    // A copy would cancel and close the same tables a second time.
    TRecordTables(const TRecordTables&) = delete;
    TRecordTables& operator=(const TRecordTables&) = delete;

private:
    std::array<TEasyTable*, 4> Tables() const {
        return {&FDM.RecordsTable(), &FDM.ImagesTable(), &FDM.TracksTable(), &FDM.TracksDisplay()};
    }
    TDataModule& FDM;
};

// What the list shows of the current record of RecordsTable, its front cover included; none
// when the layout in use cannot say.
std::optional<std::vector<std::string>> ShownOfRecord(TDataModule& DM, const std::filesystem::path& Covers) {
    const TListLayouts layouts = ReadLayouts(DM.GroupOrderTable());
    if (layouts.InUse < 0)
        return std::nullopt;
    std::optional<std::vector<std::string>> values =
        ListedValues(DM.RecordsTable(), layouts.Layouts[size_t(layouts.InUse)]);
    if (values) {
        const int id = DM.RecordsTable().FieldByName("id")->AsInteger();
        // The front cover's path goes in as one more value after the listed ones, so two snapshots
        // differ when only the cover has changed.
        values->push_back(FindCoverImages(DM.ImagesTable(), Covers, id).Front.string());
    }
    return values;
}

std::filesystem::path CollectionCovers(TDataModule& DM) {
    TEasyTable& config = DM.ConfigTable();
    const std::string pictures = config.Active() ? config.FieldByName("path_images")->AsString() : std::string();
    return CoverFolder(pictures, DM.CollectionName());
}

// Reads a row's id: "17" gives 17. An empty text (a header row), one that does not start with a
// number and a number too large for int give none instead of an exception.
std::optional<int> IdOf(const std::string& Text) {
    if (Text.empty())
        return std::nullopt;
    try {
        return std::stoi(Text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// The dialog is made on first use and then serves all later edits and additions.
TDetailsF& TMainF::Details() {
    if (!FDetails)
        FDetails = new TDetailsF(*this, this);
    return *FDetails;
}

// Edits one record and reloads the list only when needed: what the list shows of the record is
// taken before the dialog and compared with the same afterwards. listChanged starts as true, so an
// exception, a layout that cannot say or a record not found again all end in a reload.
void TMainF::EditRecordWithId(int Id) {
    // Files noted for deletion in an earlier run must not be deleted with this one.
    DeleteList.clear();
    TDetailsF& details = Details();
    bool listChanged = true;
    try {
        // Declared inside the try block, so the tables are closed again before the code after the
        // catch reloads the list and shows the record.
        TRecordTables tables(FDM);
        TEasyTable& records = FDM.RecordsTable();
        if (!records.Locate("id", TVariant(Id), {})) {
            FDialogs.ShowMessage("The record " + std::to_string(Id) + " is no longer in the collection.",
                                 TMessageKind::Warning);
            ReloadRecordList();
            return;
        }
        const std::filesystem::path covers = CollectionCovers(FDM);
        const std::optional<std::vector<std::string>> before = ShownOfRecord(FDM, covers);
        records.Edit();
        if (details.Execute() == TDetailsF::kSaved) {
            records.Post();
            // The files go only after Post has succeeded; if it throws, they are still there for
            // the record as stored.
            DeleteListedFiles(DeleteList);
            // The cursor may have moved since the edit began, so the record is located again
            // before the second snapshot is read from it.
            if (before && records.Locate("id", TVariant(Id), {}) && ShownOfRecord(FDM, covers) == before)
                listChanged = false;
        } else {
            records.Cancel();
            // The covers added stay with the record; their sources get their names back.
            RestoreMovedSources(details.Covers().MovedSources());
            // After a cancel the files noted for deletion are kept; only the list of them is
            // emptied.
            DeleteList.clear();
            // Even a cancelled edit is compared, because a cover that stays may have changed the
            // front cover the list shows.
            if (before && records.Locate("id", TVariant(Id), {}) && ShownOfRecord(FDM, covers) == before)
                listChanged = false;
        }
    } catch (const std::exception& e) {
        FDialogs.ShowMessage(e.what(), TMessageKind::Error);
    }
    // A column of the layout that changed may move the record and change its groups: the list
    // is read again then, at the record.
    if (listChanged)
        ReloadRecordList();
    // The row is looked up only now, since a reload may have moved the record; it is negative when
    // the list does not show it.
    const int row = RowOfId(Id);
    if (row >= 0)
        GoToRow(row);
    ShowRecord(Id);
}

// Appends a record and runs the details dialog on it, with TakeTitle starting from the current
// row's title. A cancel has to undo whatever was already stored under the new id: the row, its
// data and the moved cover sources.
void TMainF::AddRecord(bool TakeTitle) {
    DeleteList.clear();
    TDetailsF& details = Details();
    std::string newTitle;
    bool saved = false;
    try {
        TRecordTables tables(FDM);
        TEasyTable& records = FDM.RecordsTable();
        std::string title;
        if (TakeTitle && CurrentRow() >= 0) {
            const int row = CurrentRow();
            if (const std::optional<int> id = IdOf(RowId(row))) {
                if (records.Locate("id", TVariant(*id), {}))
                    title = records.FieldByName("title")->AsString();
            } else {
                const QAbstractItemModel* model = Liste->model();
                // A header row has no id, so the title is taken from its text by way of
                // GroupRowValue.
                title = GroupRowValue(model->index(row, 0).data().toString().toStdString());
            }
        }
        // The title had to be read before this, as Append leaves the located record for a new row.
        records.Append();
        // The new row's id, as the dialog shows it: what it stored is removed with it.
        const int newId = records.FieldByName("id")->AsInteger();
        if (!title.empty())
            records.FieldByName("title")->SetAsString(title);
        if (details.Execute() == TDetailsF::kSaved) {
            records.Post();
            newTitle = records.FieldByName("title")->AsString();
            DeleteListedFiles(DeleteList);
            saved = true;
        } else {
            // The dialog may have posted the record already (a track or cover needs its id).
            const int id = details.RecordId() > 0 ? details.RecordId() : newId;
            // A row never posted is still in dsInsert, and Cancel alone discards it; dsEdit means
            // it was posted and reopened, so it must be deleted too. The state has to be read
            // before Cancel changes it.
            const bool posted = records.State() == dsEdit;
            records.Cancel();
            if (posted && records.Locate("id", TVariant(id), {}))
                records.Delete();
            // Only a real id is cleaned up after; without one nothing can have been stored under
            // it.
            if (id > 0)
                RemoveRecordData(FDM, details.Covers().CoverFolder(), id);
            RestoreMovedSources(details.Covers().MovedSources());
            DeleteList.clear();
        }
    } catch (const std::exception& e) {
        FDialogs.ShowMessage(e.what(), TMessageKind::Error);
    }
    // After a cancel or an error the list is not reloaded and the selection stays where it was.
    if (!saved)
        return;
    ReloadRecordList();
    // The row selected is one past the one found: a result of 4 selects row 5, provided there are
    // at least 6 rows.
    if (const std::optional<int> row = SearchListRow(SearchList, newTitle); row && *row + 1 < RowCount())
        GoToRow(*row + 1);
}

void TMainF::DeleteCurrentRecord() {
    // A header row gives no id, so the command ends before any question is asked.
    const std::optional<int> id = IdOf(RowId(CurrentRow()));
    if (!id)
        return;
    if (!FDialogs.AskYesNo(kDeleteQuestion))
        return;
    try {
        TRecordTables tables(FDM);
        TEasyTable& config = FDM.ConfigTable();
        const std::string pictures = config.Active() ? config.FieldByName("path_images")->AsString() : std::string();
        DeleteRecordWithData(FDM, CoverFolder(pictures, FDM.CollectionName()), *id);
    } catch (const std::exception& e) {
        FDialogs.ShowMessage(e.what(), TMessageKind::Error);
    }
    // Done after an error as well, since part of the data may be gone by then.
    ReloadRecordList();
    // Display still holds the page of the record deleted; showing id 0 replaces it.
    ShowRecord(0);
}

} // namespace zam::app
