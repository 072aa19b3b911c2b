// The program's benchmarks that run its main window: an offscreen Qt application, and a data
// folder with the 20,000-record collection that the settings reopen at the start. Every
// question the program puts is declined and noted.
#pragma once

#include "app/core/DataFiles.h"
#include "app/core/DataFolder.h"
#include "app/core/DatabaseFile.h"
#include "app/core/Dialogs.h"
#include "app/core/SampleCollection.h"
#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"
#include "platform/db/Field.h"

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace zam::bench {

constexpr int kProgramRecords = 20000;
constexpr int kProgramTracksPerRecord = 12;
inline const char* const kCollection = "Collection";

// Every question is declined and remembered: the start must ask nothing.
class TSilentDialogs : public app::TDialogs {
public:
    std::string Asked;

    void ShowMessage(const std::string& Text, app::TMessageKind, const std::string& = {}) override { Note(Text); }
    bool AskYesNo(const std::string& Text, const std::string& = {}) override { return Note(Text), false; }
    app::TAnswer AskYesNoCancel(const std::string& Text, const std::string& = {}) override {
        Note(Text);
        return app::TAnswer::Cancel;
    }
    std::optional<std::string> AskText(const std::string&, const std::string& Prompt, const std::string& = {},
                                       bool = false) override {
        return Note(Prompt), std::nullopt;
    }
    std::optional<std::filesystem::path> AskOpenFile(const std::string& Caption, const std::string&, const std::filesystem::path& = {}) override {
        return Note(Caption), std::nullopt;
    }
    std::optional<std::filesystem::path> AskSaveFile(const std::string& Caption, const std::string&, const std::filesystem::path& = {}) override {
        return Note(Caption), std::nullopt;
    }
    std::optional<std::filesystem::path> AskFolder(const std::string& Caption, const std::filesystem::path& = {}) override {
        return Note(Caption), std::nullopt;
    }
    std::optional<int> AskChoice(const std::string& Caption, const std::string&, const std::vector<std::string>&,
                                 int = 0) override {
        return Note(Caption), std::nullopt;
    }

private:
    void Note(const std::string& Text) { Asked += Text + "\n"; }
};

inline QApplication& Application() {
    static int argc = 1;
    static char name[] = "zam-bench";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Made once and left to the end of the process: Qt's own globals are gone before the
    // destructor of a static would run.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

// The data folder with the collection, removed at the end.
struct TDataFolder {
    std::filesystem::path Folder;
    std::filesystem::path File;

    TDataFolder() {
        Application();
        EngineStartup();
        std::string pattern = (std::filesystem::temp_directory_path() / "zam-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder");
        Folder = pattern;
        ::setenv("ZAM_HOME", Folder.c_str(), 1);
        app::EnsureDataFolder(Folder);
        File = Folder / (std::string(kCollection) + ".edb");
        app::GenerateCollection(File, Folder / "pictures" / kCollection, kProgramRecords, kProgramTracksPerRecord, 1977);
        // The settings reopen the collection at the start.
        app::TDatabaseFile settings(app::SettingsFile(Folder), false);
        TEasyTable config;
        config.SetDatabaseName(settings.Name());
        config.SetTableName("config");
        config.Open();
        config.First();
        config.Edit();
        config.FieldByName("db_reopen")->SetAsString("1");
        config.FieldByName("db_reopen_path_1")->SetAsString(File.string());
        config.Post();
        config.Close();
    }
    ~TDataFolder() {
        EngineShutdown();
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
};

inline TDataFolder& Data() {
    static TDataFolder data;
    return data;
}

} // namespace zam::bench
