// The main window's commands "Create ..." and "Delete ..." of the menu "Collection".
#include "app/core/Collections.h"
#include "app/core/DataModule.h"
#include "app/core/Dialogs.h"
#include "app/gui/MainForm.h"
#include "platform/db/Field.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace zam::app {

namespace {

namespace fs = std::filesystem;

// A folder of the settings row; Fallback when the row has none.
fs::path FolderSetting(TDataModule& DM, const char* Field, const fs::path& Fallback) {
    // Fallback is used when the settings table is not open as well as when the field's text is
    // empty.
    TEasyTable& config = DM.ConfigTable();
    if (config.Active()) {
        const std::string value = config.FieldByName(Field)->AsString();
        if (!value.empty())
            return value;
    }
    return Fallback;
}

bool SameFile(const fs::path& A, const fs::path& B) {
    // equivalent compares the files themselves and not their names, so a link or another spelling
    // of the path still matches. If it fails, for example because neither file exists, the answer
    // is false.
    std::error_code error;
    const bool same = fs::equivalent(A, B, error);
    return !error && same;
}

std::string Plural(size_t Count, const std::string& One, const std::string& Many) {
    // Only 1 takes the singular: "1 record", but "0 records" and "2 records".
    return std::to_string(Count) + " " + (Count == 1 ? One : Many);
}

} // namespace

void TMainF::OnCreateCollection() {
    const fs::path collections = FolderSetting(FDM, "path_db", FDataFolder);
    const fs::path pictures = FolderSetting(FDM, "path_images", FDataFolder);
    std::string name = kNewCollectionName;
    TCreateCollectionOutcome outcome;
    // Ends in three ways: the user cancels, the creation fails for a reason another name would not
    // cure, or the collection is created. Every other result shows its message and asks again.
    for (;;) {
        const std::optional<std::string> typed =
            FDialogs.AskText("New collection", "Name of the new collection:", name);
        if (!typed)
            return;
        // Kept outside the loop's scope, so that the next question offers the typed name for
        // correction instead of the default.
        name = *typed;
        outcome = app::CreateCollection(FDM.ZamDB(), name, collections, pictures);
        if (outcome.Result == TCreateCollectionResult::Created)
            break;
        if (outcome.Result == TCreateCollectionResult::Failed) {
            // The collection shown before stays open: nothing of it was touched.
            FDialogs.ShowMessage(outcome.Message, TMessageKind::Error);
            return;
        }
        // A name that cannot be taken: the question comes again with what was typed.
        FDialogs.ShowMessage(outcome.Message, outcome.Result == TCreateCollectionResult::Exists ? TMessageKind::Warning
                                                                                                : TMessageKind::Error);
    }
    // The new collection is the one shown and the one the commands work on.
    if (FDM.CollectionOpen())
        CloseCollectionFile();
    // The old collection is closed only after the new file exists, so cancelling or failing above
    // leaves it open. The success message depends on the opening: when that returns false, it is
    // not shown.
    if (OpenCollectionFile(outcome.File, "loading"))
        FDialogs.ShowMessage(kCollectionCreatedText, TMessageKind::Information);
}

void TMainF::OnDeleteCollection() {
    const fs::path collections = FolderSetting(FDM, "path_db", FDataFolder);
    const std::optional<fs::path> file = FDialogs.AskOpenFile("Delete collection", "ZAM-Database (*.edb)", collections);
    if (!file)
        return;
    const std::string name = CollectionNameOf(*file);
    // Compared by file identity, so the open collection is recognised even when it was picked
    // through a link or another path.
    if (FDM.CollectionOpen() && SameFile(*file, FDM.CollectionFile())) {
        FDialogs.ShowMessage("The collection \"" + name + "\" is open. Close it before deleting it.",
                             TMessageKind::Warning);
        return;
    }
    TCollectionSummary summary;
    try {
        // Does two jobs before anything is deleted: a file that is no collection raises here and
        // is left alone, and the counts go into the question below.
        summary = SummariseCollection(*file);
    } catch (const std::exception& e) {
        FDialogs.ShowMessage("\"" + file->string() + "\" is no collection of ZAM; it is left as it is.\n\n" + e.what(),
                             TMessageKind::Error);
        return;
    }
    if (!FDialogs.AskYesNo("Delete the collection \"" + name + "\" with its " +
                               Plural(size_t(summary.Records), "record", "records") + " and " +
                               Plural(summary.Pictures.size(), "cover picture", "cover pictures") +
                               "?\n\nThis cannot be undone.",
                           "Delete collection"))
        return;
    const fs::path pictures = FolderSetting(FDM, "path_images", FDataFolder);
    TDeleteCollectionReport report;
    try {
        // If this raises, the method ends before the settings are touched, so the path to reopen
        // stays as it was.
        report = app::DeleteCollection(*file, pictures);
    } catch (const std::exception& e) {
        FDialogs.ShowMessage(e.what(), TMessageKind::Error);
        return;
    }
    // The start does not look for it any more.
    try {
        TEasyTable& config = FDM.ConfigTable();
        // The paths are compared as text, because the file has just been deleted and SameFile
        // needs existing files. lexically_normal evens out spellings without touching the disk:
        // "/data/./a.edb" equals "/data/a.edb".
        if (config.Active() && fs::path(config.FieldByName("db_reopen_path_1")->AsString()).lexically_normal() ==
                                   file->lexically_normal()) {
            config.Edit();
            config.FieldByName("db_reopen_path_1")->Clear();
            config.Post();
        }
    } catch (const std::exception& e) {
        // Drops a half-made edit, so that the settings row is not left in edit mode. There is no
        // return here: the collection is already gone, and the user is still told so below.
        FDM.ConfigTable().Cancel();
        FDialogs.ShowMessage(e.what(), TMessageKind::Error);
    }
    std::string told = "The collection \"" + name + "\" was deleted.";
    // Left lists the files that stayed in the picture folder; they are named one per line, so that
    // the user can decide about them.
    if (!report.Left.empty()) {
        told += "\n\nIts picture folder \"" + CollectionPictureFolder(pictures, name).string() + "\" keeps " +
                Plural(report.Left.size(), "file", "files") + " that the collection did not name:";
        for (const std::string& left : report.Left)
            told += "\n" + left;
    }
    FDialogs.ShowMessage(told, TMessageKind::Information);
}

} // namespace zam::app
