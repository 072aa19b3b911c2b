// Collections as files: the names a collection may take, a new collection made from the
// settings database's template tables, and deleting one with its pictures.
#include "tests/support/EngineRun.h"
#include "tests/support/TempFolder.h"

#include "app/core/Collections.h"
#include "app/core/DataFiles.h"
#include "app/core/DataFolder.h"
#include "app/core/DataModule.h"
#include "app/core/DatabaseFile.h"
#include "engine/api/EasyQuery.h"
#include "engine/api/EasyTable.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace zam::app {
namespace {

namespace fs = std::filesystem;
using test::TEngineRun;

// tolower is undefined for a negative char, so each byte goes through unsigned char first.
std::string Lower(std::string Text) {
    for (char& c : Text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return Text;
}

// The names of the tables of a database file, in lower case and sorted.
std::vector<std::string> Tables(const fs::path& File) {
    TDatabaseFile file(File, false);
    std::vector<std::string> names;
    file.Database().GetTablesList(names);
    for (std::string& name : names)
        name = Lower(name);
    // Sorting after lowering gives one fixed order, whatever order and case the engine lists the
    // tables in, so a test can compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}

// The rows of a SELECT on a database file, each row's values joined by "|".
std::vector<std::string> Select(const fs::path& File, const std::string& Sql) {
    TDatabaseFile file(File, false);
    // The query reaches the file through its database name, so `file` is declared first and, being
    // destroyed last, outlives the query.
    TEasyQuery q;
    q.SetDatabaseName(file.Name());
    q.SetSQL(Sql);
    q.Open();
    std::vector<std::string> rows;
    for (q.First(); !q.Eof(); q.Next()) {
        std::string row;
        for (int i = 0; i < q.FieldCount(); ++i)
            row += (i ? "|" : "") + q.Fields()[i]->AsString();
        rows.push_back(row);
    }
    q.Close();
    return rows;
}

// Runs the statements in order; if one throws, the later ones are not run.
void Exec(const fs::path& File, const std::vector<std::string>& Statements) {
    TDatabaseFile file(File, false);
    TEasyQuery q;
    q.SetDatabaseName(file.Name());
    for (const std::string& sql : Statements) {
        q.SetSQL(sql);
        q.ExecSQL();
    }
}

void WriteFile(const fs::path& File, const std::string& Text) {
    // The stream is a temporary that closes at the end of the statement, so a test can read or
    // list the file right after the call.
    std::ofstream(File, std::ios::binary) << Text;
}

// Joins the sorted entry names of one folder, for instance "Jazz.edb;blocked;", so that two states
// compare as strings. It does not go into subfolders or look at contents.
std::string Listing(const fs::path& Folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(Folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names)
        text += name + ";";
    return text;
}

// Names that go into a file and a folder path: only a plain name is taken.
TEST(CollectionNameTest, RefusesNamesThatAreNoPlainFileName) {
    // Blanks around a name do not count, so "  Jazz  " passes and " .. " is refused like "..",
    // while "..." is an ordinary name. A name of 251 characters plus the four of ".edb" makes 255;
    // 252 is one too many. The name with a zero byte is built with its length, 5, because a plain
    // literal would end at "Ja".
    const struct {
        std::string name;
        bool taken;
    } cases[] = {
        {"Jazz", true},
        {"Jazz & Blues (1957)", true},
        {"Schallplatten für Ömer", true},
        {"  Jazz  ", true},
        {"...", true},
        {std::string(251, 'x'), true},
        {"", false},
        {"   ", false},
        {".", false},
        {"..", false},
        {" .. ", false},
        {"/", false},
        {"../Jazz", false},
        {"Jazz/Blues", false},
        {"Jazz\\Blues", false},
        {"Jazz\nBlues", false},
        {std::string("Ja\0zz", 5), false},
        {std::string(252, 'x'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.name + "\"");
        EXPECT_EQ(CollectionNameProblem(c.name).empty(), c.taken) << CollectionNameProblem(c.name);
    }
    EXPECT_EQ(CollectionNameProblem(""), kMissingCollectionNameText);
    EXPECT_EQ(CollectionNameProblem(" \t "), kMissingCollectionNameText);
    EXPECT_NE(CollectionNameProblem("../Jazz").find("\"/\""), std::string::npos);
}

class CollectionsTest : public ::testing::Test {
protected:
    // The members are ready before this body runs; EnsureDataFolder then puts in place the
    // settings database that the tests open through SettingsFile.
    CollectionsTest() {
        EnsureDataFolder(home.Path);
        fs::create_directories(pictures);
    }

    // The data module ends with this call, so a test that needs the settings open afterwards calls
    // CreateCollection itself.
    TCreateCollectionOutcome Create(const std::string& Name) {
        TDataModule dm;
        dm.OpenSettings(SettingsFile(home.Path));
        return CreateCollection(dm.ZamDB(), Name, home.Path, pictures);
    }

    // The order matters: `pictures` is built from `home`, and since members are destroyed in
    // reverse, the engine ends before the temporary folder goes.
    test::TTempFolder home;
    TEngineRun engine;
    fs::path pictures = home.Path / "pictures";
};

// "Jazz" is a copy of the settings database without "config": the four tables, the layouts of
// "grouporder" as the settings database holds them, and the picture folder; the settings stay
// usable meanwhile.
TEST_F(CollectionsTest, CreateCopiesTheTemplateTablesWithoutConfig) {
    const fs::path zamDat = SettingsFile(home.Path);
    // The added layout, "By shelf|0|label|cat" in the Select below, shows that the rows themselves
    // are copied, inactive ones included.
    Exec(zamDat, {"INSERT INTO grouporder (description, active, Field1, Field1node, Field2) "
                  "VALUES ('By shelf', 0, 'label', '1', 'cat')"});
    const std::vector<std::string> layouts =
        Select(zamDat, "SELECT description, active, Field1, Field2 FROM grouporder");
    // Two empty lists would compare equal later on and prove nothing.
    ASSERT_FALSE(layouts.empty());

    // This module stays open across the creation, because the end of the test edits the settings
    // through it.
    TDataModule dm;
    dm.OpenSettings(zamDat);
    const TCreateCollectionOutcome outcome = CreateCollection(dm.ZamDB(), "Jazz", home.Path, pictures);
    ASSERT_EQ(outcome.Result, TCreateCollectionResult::Created) << outcome.Message;
    EXPECT_EQ(outcome.Message, kCollectionCreatedText);
    EXPECT_EQ(outcome.File, home.Path / "Jazz.edb");
    EXPECT_EQ(Tables(outcome.File), (std::vector<std::string>{"grouporder", "images", "records", "tracks"}));
    EXPECT_EQ(Select(outcome.File, "SELECT description, active, Field1, Field2 FROM grouporder"), layouts);
    EXPECT_EQ(Select(outcome.File, "SELECT COUNT(*) FROM records"), std::vector<std::string>{"0"});
    EXPECT_TRUE(fs::is_directory(pictures / "Jazz"));
    EXPECT_FALSE(fs::exists(home.Path / ".Jazz.edb.new"));

    // The settings database keeps its settings row and goes on working.
    TEasyTable& config = dm.ConfigTable();
    // The table is not reopened here, so it has to have stayed active through CreateCollection.
    ASSERT_TRUE(config.Active());
    config.Edit();
    config.FieldByName("reg_email")->SetAsString("me@example.org");
    config.Post();
    EXPECT_EQ(config.FieldByName("reg_email")->AsString(), "me@example.org");
}

// A settings database without a template table or without layouts still gives a collection
// that the record list can show.
TEST_F(CollectionsTest, CreateMakesMissingTemplateTablesAndLayouts) {
    const fs::path zamDat = SettingsFile(home.Path);
    // With tracks dropped and grouporder emptied, a plain copy would lack a table and have no
    // layout; the result must have all four tables and exactly one active layout.
    Exec(zamDat, {"DROP TABLE tracks", "DELETE FROM grouporder"});
    const TCreateCollectionOutcome outcome = Create("Soul");
    ASSERT_EQ(outcome.Result, TCreateCollectionResult::Created) << outcome.Message;
    EXPECT_EQ(Tables(outcome.File), (std::vector<std::string>{"grouporder", "images", "records", "tracks"}));
    EXPECT_EQ(Select(outcome.File, "SELECT COUNT(*) FROM grouporder WHERE active = 1"), std::vector<std::string>{"1"});
}

// An existing name, a refused name or a failure leaves every file as it was and nothing new.
TEST_F(CollectionsTest, CreateLeavesNothingBehindWhenItDoesNotCreate) {
    // The file is text, not a database: its presence alone has to make the name count as existing.
    WriteFile(home.Path / "Jazz.edb", "my own notes");
    const fs::path blockedRoot = home.Path / "blocked";
    // No folder can be made below a regular file, which is what makes the "no picture folder" case
    // fail.
    WriteFile(blockedRoot, "a file where the picture folder would go");
    const struct {
        const char* what;
        std::string name;
        fs::path collectionFolder;
        fs::path pictureRoot;
        TCreateCollectionResult result;
        std::string message;
    } cases[] = {
        {"existing", "Jazz", home.Path, pictures, TCreateCollectionResult::Exists, "exists already"},
        {"existing, typed with blanks", " Jazz ", home.Path, pictures, TCreateCollectionResult::Exists,
         "exists already"},
        {"empty", "", home.Path, pictures, TCreateCollectionResult::BadName, kMissingCollectionNameText},
        {"up a folder", "../Jazz", home.Path / "sub", pictures, TCreateCollectionResult::BadName, "cannot be"},
        {"no collection folder", "Blues", home.Path / "missing", pictures, TCreateCollectionResult::Failed,
         kCollectionNotCreatedText},
        {"no picture folder", "Blues", home.Path, blockedRoot, TCreateCollectionResult::Failed,
         kCollectionNotCreatedText},
    };
    // `sub` is made before the listings are taken, so it belongs to the expected state. From there
    // "../Jazz" would lead back to the existing Jazz.edb.
    fs::create_directories(home.Path / "sub");
    const std::string before = Listing(home.Path);
    const std::string picturesBefore = Listing(pictures);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TDataModule dm;
        dm.OpenSettings(SettingsFile(home.Path));
        const TCreateCollectionOutcome outcome =
            CreateCollection(dm.ZamDB(), c.name, c.collectionFolder, c.pictureRoot);
        EXPECT_EQ(outcome.Result, c.result);
        EXPECT_NE(outcome.Message.find(c.message), std::string::npos) << outcome.Message;
        // A leftover file or folder, even a temporary one, would change the listing; the folder
        // "missing" must not have been created either.
        EXPECT_EQ(Listing(home.Path), before);
        EXPECT_EQ(Listing(pictures), picturesBefore);
    }
    // Listing sees names only, so the content of the existing file is checked on its own.
    std::ifstream in(home.Path / "Jazz.edb");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "my own notes");
}

// Delete removes the file and the pictures "images" names; a picture already gone is counted,
// not reported as deleted; a file of the user's own keeps the folder.
TEST_F(CollectionsTest, DeleteRemovesTheFileAndItsPictures) {
    const struct {
        const char* what;
        bool ownFile;
        bool oneMissing;
        int deleted;
        int missing;
        bool folderRemoved;
    } cases[] = {
        {"all pictures there", false, false, 2, 0, true},
        {"one picture already gone", false, true, 1, 1, true},
        {"a file of the user's own", true, false, 2, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round creates "Jazz" afresh, which works only if the round before deleted the file;
        // otherwise the result would be Exists.
        const TCreateCollectionOutcome outcome = Create("Jazz");
        ASSERT_EQ(outcome.Result, TCreateCollectionResult::Created) << outcome.Message;
        // The third image row names a path that leads from pictures/Jazz two folders up, to
        // ZAM.DAT in the data folder. It must not be followed: the summary leaves it out, and it
        // adds to neither the deleted nor the missing count.
        Exec(outcome.File, {"INSERT INTO records (title) VALUES ('Kind of Blue')",
                            "INSERT INTO images (id, image, tag) VALUES (1, 'kind_front.jpg', 'front')",
                            "INSERT INTO images (id, image, tag) VALUES (1, 'kind_back.jpg', 'back')",
                            "INSERT INTO images (id, image, tag) VALUES (1, '../../ZAM.DAT', 'back')"});
        const fs::path folder = pictures / "Jazz";
        WriteFile(folder / "kind_front.jpg", "front");
        // The row for the back cover stays in "images" without its file, so the report says 1
        // deleted and 1 missing instead of 2 and 0.
        if (!c.oneMissing)
            WriteFile(folder / "kind_back.jpg", "back");
        if (c.ownFile)
            WriteFile(folder / "notes.txt", "mine");

        // Taken before the delete, which removes the file it reads. The names come from the table,
        // so both are listed even when one picture is not on disk.
        const TCollectionSummary summary = SummariseCollection(outcome.File);
        EXPECT_EQ(summary.Records, 1);
        EXPECT_EQ(summary.Pictures, (std::vector<std::string>{"kind_front.jpg", "kind_back.jpg"}));

        const TDeleteCollectionReport report = DeleteCollection(outcome.File, pictures);
        EXPECT_FALSE(fs::exists(outcome.File));
        EXPECT_EQ(report.PicturesDeleted, c.deleted);
        EXPECT_EQ(report.PicturesMissing, c.missing);
        EXPECT_EQ(report.PictureFolderRemoved, c.folderRemoved);
        EXPECT_EQ(fs::exists(folder), !c.folderRemoved);
        EXPECT_FALSE(fs::exists(folder / "kind_front.jpg"));
        if (c.ownFile) {
            EXPECT_EQ(report.Left, std::vector<std::string>{"notes.txt"});
            // The folder was kept for notes.txt, so the test clears it itself.
            fs::remove_all(folder);
        }
        EXPECT_TRUE(fs::exists(SettingsFile(home.Path)));
    }
}

// A file that is no collection is refused and stays.
TEST_F(CollectionsTest, DeleteRefusesAFileThatIsNoCollection) {
    const fs::path notes = home.Path / "Notes.edb";
    // The text mentions "records" and the file ends in ".edb", so neither wording nor name may
    // pass it as a collection.
    WriteFile(notes, "shopping list: records, more records");
    fs::create_directories(pictures / "Notes");
    // A picture folder of the matching name shows that the refusal leaves the pictures alone too.
    WriteFile(pictures / "Notes" / "cover.jpg", "picture");
    EXPECT_ANY_THROW(DeleteCollection(notes, pictures));
    EXPECT_TRUE(fs::exists(notes));
    EXPECT_TRUE(fs::exists(pictures / "Notes" / "cover.jpg"));
}

} // namespace
} // namespace zam::app
