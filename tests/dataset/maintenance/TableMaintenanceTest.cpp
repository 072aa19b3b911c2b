// Whole-table maintenance through the table component: create, empty, rename and
// copy with their refusals, adding records in the four modes, import and export,
// and restructuring through a backup.
#include "tests/support/ErrorText.h"
#include "tests/support/TempFolder.h"

#include "engine/dataset/EasyDatabase.h"
#include "engine/dataset/EasyTable.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/dataset/Session.h"
#include "platform/db/DataLinks.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace zam {
namespace {

using test::ErrorOf;

// Runs whole-table operations on real tables in a temporary folder and judges them by reading the
// records back as text. Tracks creates the usual four-field table, Add fills it, and Rows turns
// each record into a string such as 1:three:3:1972, so that ids, 64-bit values and record order
// are checked in one comparison. Refusals show either as an exception caught by ErrorOf or as a
// false result with a log. The engine has to be started before the database component is made, and
// the tables and the database have to go before it is shut down.
class TableMaintenance : public ::testing::Test {
protected:
    TableMaintenance() {
        EngineStartup();
        db = std::make_unique<TEasyDatabase>();
        // Tables find the folder through this name, which is the default database of Table and
        // Tracks.
        db->SetDatabaseName("coll");
        db->SetDirectory(dir.str());
    }
    ~TableMaintenance() override {
        // Order matters: first the tables, then the database they refer to, then the engine under
        // both.
        tables.clear();
        db.reset();
        EngineShutdown();
    }

    // The database may also be given as a folder path, as the copy into the backup folder does.
    TEasyTable& Table(const std::string& name, const std::string& database = "coll") {
        auto& t = *tables.emplace_back(std::make_unique<TEasyTable>());
        t.SetDatabaseName(database);
        t.SetTableName(name);
        return t;
    }
    // id (auto-increment), Title, Serial (64-bit), Year.
    TEasyTable& Tracks(const std::string& name, const std::string& database = "coll") {
        // Callers open the table themselves before adding records.
        TEasyTable& t = Table(name, database);
        t.FieldDefs().Add("id", ftAutoInc);
        t.FieldDefs().Add("Title", ftString, 30);
        t.FieldDefs().Add("Serial", ftLargeint);
        t.FieldDefs().Add("Year", ftInteger);
        t.CreateTable();
        return t;
    }
    // Imports source into target with an index on the year; the import's result.
    static bool ImportWithYearIndex(TEasyTable& source, TEasyTable& target, std::string& log) {
        // The source component is needed only during the import, so it can live on the stack here.
        TDataSource from;
        from.SetDataSet(&source);
        TIndexDefs indexes;
        indexes.Add("byYear", "Year");
        return target.ImportTable(&from, &indexes, log);
    }
    // Sets no id, so the table's sequence assigns it. The table must be open, and the cursor stays
    // on the new record, which lets tests call Delete right afterwards.
    static void Add(TEasyTable& t, const std::string& title, int64_t serial, int32_t year) {
        t.Append();
        t.FieldByName("Title")->SetAsString(title);
        t.FieldByName("Serial")->SetAsLargeInt(serial);
        t.FieldByName("Year")->SetAsInteger(year);
        t.Post();
    }
    // Per record in record-id order: the auto-increment field first, then the others
    // in their order, separated by ":".
    static std::vector<std::string> Rows(TEasyTable& t) {
        // A closed table is opened for the reading and closed again at the end. One that was open
        // stays open, but its cursor has moved to the end.
        const bool wasActive = t.Active();
        t.Open();
        std::vector<std::string> rows;
        for (t.First(); !t.Eof(); t.Next()) {
            std::string id, rest;
            bool first = true;
            for (int32_t i = 0; i < t.FieldCount(); ++i) {
                const TField& f = *t.Fields()[i];
                // The id goes to the front wherever the field stands, and without such a field the
                // row has no id part. An empty last field leaves a trailing colon: id 1, a, 1960
                // and an empty label give 1:a:1960: as the row.
                if (f.DataType() == ftAutoInc) {
                    id = f.AsString() + ":";
                    continue;
                }
                rest += (first ? "" : ":") + f.AsString();
                first = false;
            }
            rows.push_back(id + rest);
        }
        t.SetActive(wasActive);
        return rows;
    }

    test::TTempFolder dir;
    std::unique_ptr<TEasyDatabase> db;
    std::vector<std::unique_ptr<TEasyTable>> tables;
};

TEST_F(TableMaintenance, CreateEmptyRenameAndCopyWithTheirRefusals) {
    TEasyTable& a = Table("x");
    a.FieldDefs().Add("Title", ftString, 10);
    // The name passed here replaces x, and its extension is cut off. Only the last one goes, so
    // a.b.c below becomes a.b.
    a.CreateTable("tracks.dat");
    EXPECT_EQ(a.TableName(), "tracks");
    a.CreateTable("a.b.c");
    EXPECT_EQ(a.TableName(), "a.b");
    EXPECT_TRUE(a.Exists());

    // Takes the name of the one-field table created above, which gives way to the new structure.
    TEasyTable& t = Tracks("tracks");
    t.Open();
    Add(t, "one", 1, 1970);
    Add(t, "two", 2, 1971);
    t.EmptyTable();
    EXPECT_TRUE(t.Active()) << "an open table is open again after emptying";
    EXPECT_EQ(t.RecordCount(), 0);
    // Gets id 1 and not 3, as the rows below show: emptying also restarts the sequence.
    Add(t, "three", 3, 1972);
    t.Close();

    // Another open dataset on the table blocks the rename until it closes.
    TEasyTable& other = Table("tracks");
    other.Open();
    EXPECT_EQ(ErrorOf([&] { t.RenameTable("renamed"); }),
              "TEasyDataSet.InternalRenameTable - Table is busy, table tracks");
    other.Close();
    EXPECT_FALSE(ErrorOf([&] { t.RenameTable("a.b"); }).empty()) << "onto an existing table";
    EXPECT_EQ(t.TableName(), "tracks");
    // Both refused renames left the name and the one record as they were.
    EXPECT_EQ(Rows(t).size(), 1u);
    t.RenameTable("renamed");
    EXPECT_EQ(t.TableName(), "renamed");
    EXPECT_EQ(Rows(t), std::vector<std::string>{"1:three:3:1972"});

    // Onto itself, the database spelled another way: nothing happens.
    t.CopyTable("renamed.dat", dir.str() + "/.");
    EXPECT_EQ(Rows(t), std::vector<std::string>{"1:three:3:1972"});
    std::filesystem::create_directory(dir / "backup");
    t.CopyTable("saved", dir / "backup");
    // Read through a new component bound to the backup folder, so the rows come from the copy and
    // not from the table it was made of.
    EXPECT_EQ(Rows(Table("saved", dir / "backup")), std::vector<std::string>{"1:three:3:1972"});
}

TEST_F(TableMaintenance, AddingRecordsInTheFourModes) {
    TEasyTable& source = Tracks("source");
    source.Open();
    // The serials of a and b do not fit in 32 bits, one positive and one negative, so a narrowed
    // copy would show in the rows.
    Add(source, "a", 5000000000LL, 1960);
    Add(source, "b", -7000000000LL, 1961);
    Add(source, "c", 3, 1962);
    TEasyTable& target = Tracks("target");
    target.Open();
    Add(target, "old1", 1, 1);
    Add(target, "old2", 2, 2);
    Add(target, "old3", 3, 3);
    Add(target, "old4", 4, 4);
    target.Delete(); // the sequence stands at 4 with three records left

    std::string log;
    std::vector<double> progress;
    target.OnProgress = [&](TEasyDataset&, double percent, TaaProgressProcess process) {
        EXPECT_EQ(process, aappAddingRecords);
        progress.push_back(percent);
    };
    // Append ignores the source's ids 1 to 3 and numbers on from the target's sequence. That
    // stands at 4 although record 4 is deleted, so the new ids are 5, 6 and 7.
    ASSERT_TRUE(target.AddRecords(source, arAppend, log)) << log;
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(Rows(target), (std::vector<std::string>{"1:old1:1:1", "2:old2:2:2", "3:old3:3:3", "5:a:5000000000:1960",
                                                      "6:b:-7000000000:1961", "7:c:3:1962"}));

    source.First();
    // The cursor is now on b, id 2. Its changed title tells an update of the target from a record
    // left alone.
    source.Next();
    source.Edit();
    source.FieldByName("Title")->SetAsString("B");
    source.Post();
    source.Last();
    source.Delete(); // c (id 3) goes from the source
    // Source ids 1 and 2 overwrite old1 and old2. Nothing is added, and target records without a
    // partner in the source, such as old3, remain, so the count stays at 6.
    ASSERT_TRUE(target.AddRecords(source, arUpdate, log)) << log;
    EXPECT_EQ(Rows(target)[0], "1:a:5000000000:1960") << "updated by id";
    EXPECT_EQ(Rows(target)[1], "2:B:-7000000000:1961");
    EXPECT_EQ(Rows(target).size(), 6u);

    // Append-update: a source id the target lacks comes in under that id, and the
    // sequence stays where it was.
    target.First();
    target.Delete(); // id 1
    ASSERT_TRUE(target.AddRecords(source, arAppendUpdate, log)) << log;
    EXPECT_EQ(Rows(target).front(), "1:a:5000000000:1960");
    EXPECT_EQ(Rows(target).size(), 6u);
    // Id 8 follows the 7 reached by the append; the record brought in under id 1 did not move the
    // sequence.
    Add(target, "next", 0, 0);
    EXPECT_EQ(Rows(target).back(), "8:next:0:0");

    TEasyTable& fresh = Tracks("fresh");
    fresh.Open();
    // x and y are there to be removed: replace leaves only what the source holds.
    Add(fresh, "x", 9, 9);
    Add(fresh, "y", 9, 9);
    ASSERT_TRUE(fresh.AddRecords(source, arReplace, log)) << log;
    EXPECT_EQ(Rows(fresh), (std::vector<std::string>{"1:a:5000000000:1960", "2:B:-7000000000:1961"}))
        << "ids taken from the source";

    // With no auto-increment field in the source there is nothing to match records by, so an
    // update is refused with an exception and not through the log.
    TEasyTable& noId = Table("noid");
    noId.FieldDefs().Add("Title", ftString, 30);
    noId.CreateTable();
    noId.Open();
    EXPECT_EQ(ErrorOf([&] { fresh.AddRecords(noId, arUpdate, log); }),
              "TEasyDataset.InternalAddRecords - AutoInc field in source dataset not found. Use arReplace or "
              "arAppend mode");
}

TEST_F(TableMaintenance, AFailedRecordIsCancelledAndTheSourceMovesOn) {
    TEasyTable& source = Tracks("source");
    source.Open();
    Add(source, "same", 1, 1);
    // Repeats the title of the first record, which the unique index on the target will not take.
    Add(source, "same", 2, 2);
    Add(source, "other", 3, 3);
    TEasyTable& target = Tracks("target");
    target.AddIndex("byTitle", "Title", ixUnique);
    target.Open();
    std::string log;
    // One failed record makes the result false, yet the records after it are still added.
    EXPECT_FALSE(target.AddRecords(source, arAppend, log));
    // The number counts source records from 1, so the second same is record 2.
    EXPECT_TRUE(log.starts_with("Adding records error, record number = 2 ")) << log;
    EXPECT_TRUE(log.ends_with("\r\n"));
    EXPECT_EQ(target.State(), dsBrowse);
    // The record after the failure gets id 2, so the cancelled one used up no number.
    EXPECT_EQ(Rows(target), (std::vector<std::string>{"1:same:1:1", "2:other:3:3"}));
}

TEST_F(TableMaintenance, ImportAndExportKeepEveryValue) {
    TEasyTable& source = Tracks("source");
    source.Open();
    Add(source, "a", 5000000000LL, 1960);
    Add(source, "b", -1, 1961);
    // Deletes b, where the cursor still stands. This leaves a gap in the ids, 1 and 3, so that
    // kept ids and renumbered ones can be told apart below.
    source.Delete();
    // The lowest 64-bit value, the extreme case for a copy that has to keep every value.
    Add(source, "c", INT64_MIN, 1962);

    // Only the name is set: the import takes the fields from the source and creates the table.
    TEasyTable& imported = Table("imported");
    std::string log;
    ASSERT_TRUE(ImportWithYearIndex(source, imported, log)) << log;
    EXPECT_TRUE(imported.Active());
    EXPECT_EQ(Rows(imported),
              (std::vector<std::string>{"1:a:5000000000:1960", "3:c:" + std::to_string(INT64_MIN) + ":1962"}))
        << "ids and 64-bit values kept";
    // Refreshes the definitions from the table before looking for the index the import was asked
    // to build.
    imported.UpdateIndexDefs();
    EXPECT_GE(imported.IndexDefs().IndexOf("byYear"), 0);

    TEasyTable& exported = Table("exported");
    TDataSource to;
    to.SetDataSet(&exported);
    TIndexDefs targetIndexes;
    // The export calls back to have the target created. The test gives the exported table no
    // fields of its own; it only hands over the index list, and this has to happen before
    // CreateTable.
    ASSERT_TRUE(imported.ExportTable(
        &to, &targetIndexes,
        [&] {
            exported.IndexDefs() = targetIndexes;
            exported.CreateTable();
        },
        log, false))
        << log;
    EXPECT_EQ(log, "");
    EXPECT_EQ(Rows(exported),
              (std::vector<std::string>{"1:a:5000000000:1960", "2:c:" + std::to_string(INT64_MIN) + ":1962"}))
        << "the target numbers its own records";
}

// A scan went back to the record it started on through a bookmark, whose pending
// re-positioning outlived the next First or Last: the walk stopped after one record.
// An import that leaves its table open after writing is where it showed first.
TEST_F(TableMaintenance, AfterAnImportWithAnIndexAScanLeavesTheCursorWhole) {
    TEasyTable& source = Tracks("source");
    source.Open();
    // Years fall from 1970 to 1966 while the titles rise from t0 to t4, so the walk by year is the
    // exact reverse of the walk in record order.
    for (int i = 0; i < 5; ++i)
        Add(source, "t" + std::to_string(i), i, 1970 - i);

    TEasyTable& imported = Table("imported");
    std::string log;
    ASSERT_TRUE(ImportWithYearIndex(source, imported, log)) << log;
    int visited = 0;
    // The scan returns to its starting record when done. The full walks after it show that this
    // return does not disturb the next First.
    imported.ForEachRecord([&] { ++visited; });
    EXPECT_EQ(visited, 5);
    std::vector<std::string> titles;
    for (imported.First(); !imported.Eof(); imported.Next())
        titles.push_back(imported.FieldByName("Title")->AsString());
    EXPECT_EQ(titles, (std::vector<std::string>{"t0", "t1", "t2", "t3", "t4"}));
    imported.SetIndexName("byYear");
    titles.clear();
    for (imported.First(); !imported.Eof(); imported.Next())
        titles.push_back(imported.FieldByName("Title")->AsString());
    EXPECT_EQ(titles, (std::vector<std::string>{"t4", "t3", "t2", "t1", "t0"}));

    // From a record in the middle, a scan and then the walk backwards from the end.
    imported.First();
    // byYear is still the current index, so First stands on t4 and Next on t3.
    imported.Next();
    imported.ForEachRecord([] {});
    EXPECT_EQ(imported.FieldByName("Title")->AsString(), "t3") << "the scan leaves the cursor where it was";
    titles.clear();
    // Starts at the highest year, t0 with 1970, and goes down to t4 with 1966.
    for (imported.Last(); !imported.Bof(); imported.Prior())
        titles.push_back(imported.FieldByName("Title")->AsString());
    EXPECT_EQ(titles, (std::vector<std::string>{"t0", "t1", "t2", "t3", "t4"}));
}

TEST_F(TableMaintenance, ImportMarksAFieldWhoseFirstValueIsAPictureAsGraphic) {
    TEasyTable& source = Table("source");
    source.FieldDefs().Add("Title", ftString, 10);
    source.FieldDefs().Add("Cover", ftBlob);
    source.FieldDefs().Add("Scan", ftBlob);
    source.CreateTable();
    source.Open();
    // The explicit length of 8 keeps the zero bytes; without it the string would end at the first
    // of them.
    const std::string picture = std::string("\x01\x00\x00\x01\x10\x00\x00\x00", 8) + "BM picture bytes";
    // Begins with BM like the picture text, so what sets the two apart is the header and not the
    // content after it.
    const std::string bytes = "BM bytes without the graphic header";
    source.Append();
    source.FieldByName("Title")->SetAsString("a");
    // Written between Append and Post, while the new record is still being edited.
    source.CreateBlobStream(source.FieldByName("Cover"), bmWrite)->Write(picture.data(), int64_t(picture.size()));
    source.CreateBlobStream(source.FieldByName("Scan"), bmWrite)->Write(bytes.data(), int64_t(bytes.size()));
    source.Post();
    TDataSource from;
    from.SetDataSet(&source);

    TEasyTable& imported = Table("imported");
    std::string log;
    // No index list: the import creates the table without any indexes asked for.
    ASSERT_TRUE(imported.ImportTable(&from, nullptr, log)) << log;
    // Both fields are plain blobs in the source, so the difference in type comes from the import
    // looking at the values.
    EXPECT_EQ(imported.FieldByName("Cover")->DataType(), ftGraphic);
    EXPECT_EQ(imported.FieldByName("Scan")->DataType(), ftBlob);
    EXPECT_EQ(imported.FieldByName("Cover")->AsString(), "BM picture bytes") << "stored without the graphic header";
    EXPECT_EQ(imported.FieldByName("Scan")->AsString(), bytes);
    imported.Close();
    imported.Open();
    EXPECT_EQ(imported.FieldByName("Cover")->DataType(), ftGraphic) << "the field header was saved";
}

TEST_F(TableMaintenance, RestructureKeepsValuesAndIdsThroughAFreeBackupName) {
    TEasyTable& t = Tracks("t");
    t.Open();
    Add(t, "a", 5000000000LL, 1960);
    Add(t, "b", 2, 1961);
    Add(t, "c", 3, 1962);
    t.Delete(); // ids 1 and 2 stay; the next would be 4
    t.Close();
    // Occupies the first backup name, so the restructuring has to move on to t_backup0.
    TEasyTable& taken = Table("t_backup");
    taken.FieldDefs().Add("Note", ftString, 10);
    taken.CreateTable();

    t.Open();
    t.RestructureFieldDefs.Clear();
    t.RestructureFieldDefs.Add("id", ftAutoInc);
    // Stands where Title stood, second in the list, and the rows below show Title's values under
    // the new name.
    t.RestructureFieldDefs.Add("Name", ftString, 30);  // Title renamed in place
    t.RestructureFieldDefs.Add("Year", ftInteger);     // Serial dropped
    t.RestructureFieldDefs.Add("Label", ftString, 20); // added
    t.Close();
    std::vector<std::string> names;
    t.GetTableNameList(names);
    t.RestructureTable();
    // Serial is gone, and the new Label is empty, hence the trailing colon.
    EXPECT_EQ(Rows(t), (std::vector<std::string>{"1:a:1960:", "2:b:1961:"}));
    EXPECT_TRUE(taken.Exists()) << "the backup name in use was left alone";
    EXPECT_FALSE(Table("t_backup0").Exists()) << "the backup went after the copy";
    t.Open();
    t.Append();
    t.FieldByName("Name")->SetAsString("d");
    t.Post();
    // The sequence survives the restructuring: id 3 was used by the deleted c and is not given out
    // again.
    EXPECT_EQ(t.FieldByName("id")->AsInteger(), 4);
    t.Close();

    // A structure the table cannot have leaves the original as it was.
    t.Open();
    t.RestructureFieldDefs.Add("bad.name", ftString, 5);
    t.Close();
    // The refusal must leave no trace: the table keeps its name and all three records, and no
    // backup remains.
    EXPECT_FALSE(ErrorOf([&] { t.RestructureTable(); }).empty());
    EXPECT_EQ(t.TableName(), "t");
    // The record d has only a title, so its year and label are both empty.
    EXPECT_EQ(Rows(t), (std::vector<std::string>{"1:a:1960:", "2:b:1961:", "4:d::"}));
    EXPECT_FALSE(Table("t_backup0").Exists());
}

} // namespace
} // namespace zam
