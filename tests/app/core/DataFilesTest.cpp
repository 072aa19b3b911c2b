// The data folder at the program's start: a first start makes everything, a second changes
// nothing, a settings database that is missing or damaged is made anew and reported.
#include "tests/support/EngineRun.h"
#include "tests/support/TempFolder.h"

#include "app/core/DataFiles.h"
#include "app/core/DataFolder.h"
#include "app/core/DataModule.h"
#include "app/core/DatabaseFile.h"
#include "app/core/Schema.h"
#include "app/core/TemplateFiles.h"
#include "engine/api/Engine.h"
#include "engine/api/Errors.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace zam::app {
namespace {

namespace fs = std::filesystem;

using test::TEngineRun;

// Binary mode with truncation leaves the file holding exactly these bytes, so NULs survive and a
// shorter content has no old tail. The stream closes on return, before a caller reads the file or
// starts the engine on it.
void WriteBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The settings row and the layouts of a settings database.
struct TSettings {
    int Rows = 0;
    // Values by column name, each read as a string, so number columns compare as "1" or "100".
    std::map<std::string, std::string> Row;
    std::vector<std::string> ActiveLayouts;
    // How many layouts group by two or more of their columns.
    int TwoLevelLayouts = 0;
};

// Reads the database in two passes: the config table through a TDataModule, then the table
// "grouporder" through a TDatabaseFile of its own. Nothing stays open on return, so a test can
// damage, remove or reopen the file afterwards. It also checks the column names of the layouts as
// it goes.
TSettings ReadSettings(const fs::path& zamDat) {
    TSettings settings;
    TDataModule dm;
    dm.OpenSettings(zamDat);
    TEasyTable& config = dm.ConfigTable();
    settings.Rows = config.RecordCount();
    config.First();
    for (const TFieldDesign& field : ConfigTableDesign().Fields)
        settings.Row[field.Name] = config.FieldByName(field.Name)->AsString();
    // The module gives up the settings before the same file is opened directly below.
    dm.CloseSettings();

    TDatabaseFile file(zamDat, false);
    // Declared after the database file, so it is destroyed first.
    TEasyTable layouts;
    layouts.SetDatabaseName(file.Name());
    layouts.SetTableName("grouporder");
    layouts.Open();
    for (layouts.First(); !layouts.Eof(); layouts.Next()) {
        if (layouts.FieldByName("active")->AsInteger() == 1)
            settings.ActiveLayouts.push_back(layouts.FieldByName("description")->AsString());
        int groups = 0;
        // The columns Field1, Field2 and so on are filled from the front, and the first empty one
        // ends the layout. With "1" in Field1node and Field2node and something else in Field3node,
        // groups ends at 2 and the layout counts as two-level.
        for (int k = 1; k <= kLayoutColumns; ++k) {
            const std::string column = layouts.FieldByName("Field" + std::to_string(k))->AsString();
            if (column.empty())
                break;
            // A non-fatal check, so a wrong column is reported and the reading goes on.
            EXPECT_TRUE(IsRecordField(column)) << column;
            // The comparison adds 1 when the column is a group node, otherwise 0.
            groups += layouts.FieldByName("Field" + std::to_string(k) + "node")->AsString() == "1";
        }
        settings.TwoLevelLayouts += groups >= 2;
    }
    return settings;
}

// Each test gets a fresh fixture with its own temporary folder. The tests call EnsureDataFolder
// once to get a healthy data folder, change something in it and, in most cases, call it again to
// look at the report and the files.
class DataFilesTest : public ::testing::Test {
protected:
    // Must stay the first member: the paths below are built from it, and members are initialized
    // in the order of declaration.
    test::TTempFolder dir;
    TEngineRun engine;
    // Only a path: the fixture does not create the folder, so the first EnsureDataFolder of a test
    // has to make it.
    const fs::path folder = dir.Path / "zam";
    const fs::path zamDat = folder / "ZAM.DAT";
    const fs::path sample = folder / "Sample.edb";

    // The defaults the settings row is expected to hold in this folder.
    std::map<std::string, std::string> DefaultRow() const {
        // Folder values end in "/", while the reopen path names a file. Columns not listed here
        // are not compared.
        return {{"db_reopen", "1"},
                {"db_reopen_path_1", sample.generic_string()},
                {"view_template", kDefaultTemplateName},
                {"path_db", folder.generic_string() + "/"},
                {"path_images", folder.generic_string() + "/pictures/"},
                {"path_templates", folder.generic_string() + "/templates/"},
                {"form_style", "1"},
                {"form_spacer", "0"},
                {"form_thumb", "100"}};
    }

    // Used after a first start and after each repair, so a rebuilt database is held to the same
    // defaults as a new one.
    void ExpectDefaultSettings() {
        const TSettings settings = ReadSettings(zamDat);
        EXPECT_EQ(settings.Rows, 1);
        for (const auto& [field, value] : DefaultRow())
            EXPECT_EQ(settings.Row.at(field), value) << field;
        // Exactly one layout may be active, and at least one must group on two levels.
        EXPECT_EQ(settings.ActiveLayouts.size(), 1u);
        EXPECT_GE(settings.TwoLevelLayouts, 1);
    }
};

// The first start makes the settings, the template, the pictures and the sample collection,
// which opens through the data module and lists its records with their covers on disk.
TEST_F(DataFilesTest, FirstStartMakesEverythingAndTheSampleLists) {
    const TDataFolderReport report = EnsureDataFolder(folder);
    EXPECT_TRUE(report.FirstStart);
    EXPECT_FALSE(report.SettingsRebuilt);
    EXPECT_EQ(report.SettingsProblem, "");
    ExpectDefaultSettings();

    const fs::path templateFolder = folder / "templates" / kDefaultTemplateName;
    // The size check covers presence too, since file_size throws for a file that is not there.
    for (const std::string& name :
         {std::string(kDefaultTemplateName) + ".html", std::string("Sample.jpg"), std::string("EmptyRecord.png"),
          std::string("Checked.jpg"), std::string("Unchecked.jpg")})
        EXPECT_GT(fs::file_size(templateFolder / name), 0u) << name;

    // The settings have to be opened first, because both the picture folder and the path of the
    // collection are read from their row.
    TDataModule dm;
    dm.OpenSettings(zamDat);
    const std::string pathImages = dm.ConfigTable().FieldByName("path_images")->AsString();
    dm.OpenCollection(dm.ConfigTable().FieldByName("db_reopen_path_1")->AsString());
    EXPECT_EQ(dm.CollectionName(), "Sample");
    TEasyQuery& query = dm.EasyQuery();
    query.SetSQL("SELECT artist, title, released, gradecover, gradevinyl, id FROM Records ORDER BY artist, title");
    query.Open();
    std::vector<int> ids;
    for (query.First(); !query.Eof(); query.Next()) {
        EXPECT_FALSE(query.FieldByName("artist")->AsString().empty());
        EXPECT_FALSE(query.FieldByName("title")->AsString().empty());
        EXPECT_FALSE(query.FieldByName("gradevinyl")->AsString().empty());
        // The ids are kept for the cover check below, which runs after the query is closed.
        ids.push_back(query.FieldByName("id")->AsInteger());
    }
    query.Close();
    EXPECT_EQ(ids.size(), size_t(kSampleRecords));

    // Every record has its front cover in the collection's picture folder.
    TEasyTable& images = dm.ImagesTable();
    images.Open();
    for (const int id : ids) {
        // The filter is set anew for each record, and First then goes to the first row that passes
        // it. For id 3 it reads: id = '3' AND tag='front'.
        images.SetFilter("id = '" + std::to_string(id) + "' AND tag='front'");
        images.SetFiltered(true);
        images.First();
        ASSERT_FALSE(images.Eof()) << "no front cover for record " << id;
        // Pictures lie in a subfolder named after the collection, here "pictures/Sample/" in the
        // data folder.
        const fs::path cover = fs::path(pathImages) / dm.CollectionName() / images.FieldByName("image")->AsString();
        const std::string bytes = test::ReadWholeFile(cover.string());
        ASSERT_GE(bytes.size(), 2u) << cover;
        // A JPEG stream starts with the two bytes FF D8.
        EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8") << cover << " is no JPEG";
    }
    images.SetFiltered(false);
}

// A second start finds everything there: it makes nothing, reports nothing and keeps what
// the user changed.
TEST_F(DataFilesTest, SecondStartChangesNothing) {
    EnsureDataFolder(folder);
    const fs::path html = folder / "templates" / kDefaultTemplateName / (std::string(kDefaultTemplateName) + ".html");
    // Content unlike the default page, so a second start that wrote the template again would show.
    WriteBytes(html, "<html><body>my own page</body></html>\n");
    {
        // The block ends the module's life, and with it its hold on the settings, before the
        // second start opens them.
        TDataModule dm;
        dm.OpenSettings(zamDat);
        dm.ConfigTable().Edit();
        // The default is 1, so a row reset by the second start would be noticed.
        dm.ConfigTable().FieldByName("form_style")->SetAsInteger(2);
        dm.ConfigTable().Post();
    }
    const auto sampleTime = fs::last_write_time(sample);

    const TDataFolderReport again = EnsureDataFolder(folder);
    EXPECT_FALSE(again.FirstStart);
    EXPECT_FALSE(again.SettingsRebuilt);
    EXPECT_EQ(again.SettingsProblem, "");
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(again.Created.empty()) << again.Created.front();
    EXPECT_EQ(test::ReadWholeFile(html.string()), "<html><body>my own page</body></html>\n");
    EXPECT_EQ(fs::last_write_time(sample), sampleTime);
    const TSettings settings = ReadSettings(zamDat);
    EXPECT_EQ(settings.Rows, 1);
    EXPECT_EQ(settings.Row.at("form_style"), "2");
}

// A settings database that cannot be used is put aside whole and made anew with the
// defaults, and the report says so; the sample collection stays as it was.
TEST_F(DataFilesTest, DamagedSettingsAreKeptAsideAndRebuilt) {
    EnsureDataFolder(folder);
    const std::string good = test::ReadWholeFile(zamDat.string());
    // The header case keeps everything from byte 4096 on, and the cut must really shorten the
    // file. A smaller database would make these cases meaningless, and substr would throw for one
    // below 4096 bytes.
    ASSERT_GT(good.size(), 4096u);
    const auto sampleTime = fs::last_write_time(sample);

    const struct {
        const char* what;
        // Run inside the loop, not when the table is built, so each damage hits a freshly restored
        // file.
        std::function<void()> damage;
    } cases[] = {
        {"garbage", [&] { WriteBytes(zamDat, std::string(good.size(), '\x5A')); }},
        {"empty file", [&] { WriteBytes(zamDat, ""); }},
        {"header overwritten", [&] { WriteBytes(zamDat, std::string(4096, '\0') + good.substr(4096)); }},
        {"cut short", [&] { WriteBytes(zamDat, good.substr(0, 700)); }},
        {"no table config",
         [&] {
             // This damage leaves a database the engine can still open but which lacks a table.
             // The file object closes at the end of the lambda, before the damaged bytes are read.
             TDatabaseFile file(zamDat, false);
             file.Database().DeleteTable("config");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the database rebuilt in the previous case with the healthy one.
        WriteBytes(zamDat, good);
        c.damage();
        // Read back rather than computed, since the engine itself writes the change in the last
        // case.
        const std::string damaged = test::ReadWholeFile(zamDat.string());

        const TDataFolderReport report = EnsureDataFolder(folder);
        EXPECT_TRUE(report.SettingsRebuilt);
        EXPECT_NE(report.SettingsProblem.find("could not be used"), std::string::npos) << report.SettingsProblem;
        EXPECT_NE(report.SettingsProblem.find(zamDat.string()), std::string::npos) << report.SettingsProblem;
        ASSERT_FALSE(report.DamagedSettingsCopy.empty());
        // The copy must match the damaged file byte for byte, so nothing of it is lost.
        EXPECT_EQ(test::ReadWholeFile(report.DamagedSettingsCopy.string()), damaged);
        ExpectDefaultSettings();
        EXPECT_EQ(fs::last_write_time(sample), sampleTime);
        // The next case starts without a copy left over from this one.
        fs::remove(report.DamagedSettingsCopy);
    }
}

// A settings database removed after the first start is made anew and reported; one whose
// settings row is gone gets the default row.
TEST_F(DataFilesTest, MissingSettingsOrRowAreMadeAndReported) {
    EnsureDataFolder(folder);
    fs::remove(zamDat);
    TDataFolderReport report = EnsureDataFolder(folder);
    // With the rest of the folder in place, a missing settings database counts as a rebuild and
    // not as a first start.
    EXPECT_FALSE(report.FirstStart);
    EXPECT_TRUE(report.SettingsRebuilt);
    EXPECT_NE(report.SettingsProblem.find("was missing"), std::string::npos) << report.SettingsProblem;
    ExpectDefaultSettings();

    {
        TDataModule dm;
        dm.OpenSettings(zamDat);
        dm.ConfigTable().First();
        dm.ConfigTable().Delete();
    }
    report = EnsureDataFolder(folder);
    // Here the database is kept and only the row is put back, so SettingsProblem is filled
    // although SettingsRebuilt is false. A caller that looks at the flag alone would miss the
    // message.
    EXPECT_FALSE(report.SettingsRebuilt);
    EXPECT_NE(report.SettingsProblem.find("held no settings"), std::string::npos) << report.SettingsProblem;
    ExpectDefaultSettings();
}

// Missing files of the default template come back; the others stay as they are.
TEST_F(DataFilesTest, MissingTemplateFilesAreMadeAgain) {
    EnsureDataFolder(folder);
    const fs::path templateFolder = folder / "templates" / kDefaultTemplateName;
    fs::remove(templateFolder / "Checked.jpg");
    // These bytes are no picture, yet they must survive: a template file that exists is kept
    // whatever it holds.
    WriteBytes(templateFolder / "Unchecked.jpg", "mine");
    const TDataFolderReport report = EnsureDataFolder(folder);
    // Created lists paths relative to the data folder. Comparing the whole list also proves that
    // nothing else was made.
    EXPECT_EQ(report.Created,
              std::vector<std::string>{"templates/" + std::string(kDefaultTemplateName) + "/Checked.jpg"});
    EXPECT_GT(fs::file_size(templateFolder / "Checked.jpg"), 0u);
    EXPECT_EQ(test::ReadWholeFile((templateFolder / "Unchecked.jpg").string()), "mine");
}

// The start's repair of the settings row: empty or vanished folders become the data folder's,
// an empty reopen path the sample collection when it is there; other values stay.
TEST_F(DataFilesTest, StartFillsEmptyOrVanishedSettings) {
    EnsureDataFolder(folder);
    // This folder exists, so settings that point to it must be kept.
    const fs::path elsewhere = dir.Path / "elsewhere";
    fs::create_directories(elsewhere);
    const std::string base = folder.generic_string() + "/";
    const struct {
        const char* what;
        // The sample is removed for a false value and not brought back, so such a case has to stay
        // last.
        bool sampleThere;
        // "before" is written into the row and "after" is expected once it is completed. An empty
        // or vanished path_images becomes the data folder itself, not its "pictures/" as in a new
        // row. The reopen path is replaced only when empty: "x.edb" stays.
        std::map<std::string, std::string> before, after;
        bool changed;
    } cases[] = {
        {"empty row",
         true,
         {{"path_db", ""}, {"path_images", ""}, {"path_templates", ""}, {"db_reopen_path_1", ""}},
         {{"path_db", base},
          {"path_images", base},
          {"path_templates", base + "templates/"},
          {"db_reopen_path_1", sample.generic_string()}},
         true},
        {"folders that are there stay, vanished ones are replaced",
         true,
         {{"path_db", elsewhere.string() + "/"},
          {"path_images", "/no/such/folder/"},
          {"path_templates", elsewhere.string()},
          {"db_reopen_path_1", "/music/Other.edb"}},
         {{"path_db", elsewhere.string() + "/"},
          {"path_images", base},
          {"path_templates", elsewhere.string()},
          {"db_reopen_path_1", "/music/Other.edb"}},
         true},
        {"nothing to do",
         true,
         {{"path_db", base}, {"path_images", base}, {"path_templates", base}, {"db_reopen_path_1", "x.edb"}},
         {{"path_db", base}, {"path_images", base}, {"path_templates", base}, {"db_reopen_path_1", "x.edb"}},
         false},
        {"no sample collection",
         false,
         {{"path_db", base}, {"path_images", base}, {"path_templates", base}, {"db_reopen_path_1", ""}},
         {{"path_db", base}, {"path_images", base}, {"path_templates", base}, {"db_reopen_path_1", ""}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.sampleThere)
            fs::remove(sample);
        TDataModule dm;
        dm.OpenSettings(zamDat);
        TEasyTable& config = dm.ConfigTable();
        config.Edit();
        for (const auto& [field, value] : c.before)
            config.FieldByName(field)->SetAsString(value);
        config.Post();
        // The return value tells whether the row was changed.
        EXPECT_EQ(CompleteSettingsRow(config, folder), c.changed);
        // Closing and reopening makes the check read what was stored, not what the open table
        // still holds.
        dm.CloseSettings();
        dm.OpenSettings(zamDat);
        for (const auto& [field, value] : c.after)
            EXPECT_EQ(dm.ConfigTable().FieldByName(field)->AsString(), value) << field;
    }
}

// A settings database that another running copy of the program holds is not damaged: the
// start is refused with that reason and the file stays where and as it is.
TEST_F(DataFilesTest, SettingsHeldByAnotherProgramAreLeftAlone) {
    EnsureDataFolder(folder);
    {
        // A setting of the user's own, which a rebuild would lose.
        TDataModule dm;
        dm.OpenSettings(zamDat);
        dm.ConfigTable().First();
        dm.ConfigTable().Edit();
        // The default is 100.
        dm.ConfigTable().FieldByName("form_thumb")->SetAsString("150");
        dm.ConfigTable().Post();
    }
    // Compared by content: opening a file of the database stamps its access time in the
    // database's directory, so the other program's open may change bytes of the file.
    const TSettings before = ReadSettings(zamDat);
    // Makes sure the user's value was stored, since otherwise an unchanged row would prove little.
    ASSERT_EQ(before.Row.at("form_thumb"), "150");
    // Two pipes keep the processes in step: on toParent the child says that it holds the settings,
    // and closing toChild tells it to finish.
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = ::fork();
    // The child leaves through _exit on every path, so it runs neither the remaining tests nor the
    // fixture's destructors, which belong to the parent.
    if (child == 0) {
        ::close(toParent[0]);
        ::close(toChild[1]);
        // Exit codes: 0 for a normal run, 1 for an exception, 2 for a failed pipe.
        int code = 0;
        try {
            TDataModule dm;
            dm.OpenSettings(zamDat);
            char c = 1;
            // The byte is sent only after the settings are open. The read then blocks, with dm
            // still alive, until the parent closes its end and read returns 0. The child closed
            // its own copy of that write end above, as otherwise the end of the pipe would never
            // come.
            code = ::write(toParent[1], &c, 1) == 1 && ::read(toChild[0], &c, 1) >= 0 ? 0 : 2;
        } catch (...) {
            code = 1;
        }
        ::_exit(code);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    char c = 0;
    // The parent has closed its copy of the write end, so a child that ends without writing gives
    // 0 here instead of a hang.
    ASSERT_EQ(::read(toParent[0], &c, 1), 1) << "the other program did not open the settings";

    // Stays 0 when the start is not refused, which fails the comparison below.
    int native = 0;
    try {
        EnsureDataFolder(folder);
    } catch (const ETblException& e) {
        native = e.NativeError;
    }
    ::close(toChild[1]); // the other program ends
    // The child must have ended before the settings are read again, since it holds them until
    // then.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(toParent[0]);
    EXPECT_EQ(native, kNativeOpenInAnotherProgram);
    // No copy was put aside, so the database was not treated as damaged.
    EXPECT_FALSE(fs::exists(zamDat.string() + ".damaged"));
    const TSettings after = ReadSettings(zamDat);
    EXPECT_EQ(after.Rows, before.Rows);
    EXPECT_EQ(after.Row, before.Row) << "the settings changed";
    EXPECT_EQ(after.ActiveLayouts, before.ActiveLayouts);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The data folder comes from $ZAM_HOME, else $XDG_DATA_HOME, else the home folder.
TEST(DataFolderTest, FollowsTheEnvironment) {
    struct TVariable {
        const char* name;
        // Empty optional means the variable was not set, which differs from set to an empty
        // string.
        std::optional<std::string> saved;
    } variables[] = {{"ZAM_HOME", {}}, {"XDG_DATA_HOME", {}}, {"HOME", {}}};
    for (TVariable& v : variables)
        if (const char* value = std::getenv(v.name))
            v.saved = value;
    const struct {
        // In these columns nullptr unsets the variable and "" sets it empty. Both make the lookup
        // go on to the next variable.
        const char* zamHome;
        const char* dataHome;
        const char* home;
        // ZAM_HOME is taken as it is, XDG_DATA_HOME gets "/zam" added and HOME gets
        // "/.local/share/zam".
        const char* expected;
    } cases[] = {
        {"/srv/zam", "/data", "/home/ann", "/srv/zam"},
        {"", "/data", "/home/ann", "/data/zam"},
        {nullptr, nullptr, "/home/ann", "/home/ann/.local/share/zam"},
        {nullptr, "", "/home/ann", "/home/ann/.local/share/zam"},
    };
    for (const auto& c : cases) {
        // Same order as in variables, as the loop pairs them by index.
        const char* values[] = {c.zamHome, c.dataHome, c.home};
        for (size_t i = 0; i < 3; ++i)
            values[i] ? ::setenv(variables[i].name, values[i], 1) : ::unsetenv(variables[i].name);
        EXPECT_EQ(DataFolder(), fs::path(c.expected));
    }
    // The environment belongs to the whole process, so later tests must find it as it was. The
    // checks above are non-fatal, so a failed one does not skip this.
    for (const TVariable& v : variables)
        v.saved ? ::setenv(v.name, v.saved->c_str(), 1) : ::unsetenv(v.name);
}

} // namespace
} // namespace zam::app
