// Repair of really damaged tables: a record, a record file cut short, a header, an
// index file, a BLOB value and a BLOB index are damaged in the table's own files, and
// the repair must keep every record that can still be read (values, memos, ids), log
// the others by number and keep the damaged copy when anything was lost. Whole
// databases are repaired in a folder and in a volume damaged through its own API.
#include "tests/support/ErrorText.h"
#include "tests/support/TempFolder.h"

#include "engine/dataset/EasyDatabase.h"
#include "engine/dataset/EasyTable.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/dataset/Session.h"
#include "engine/storage/volume/ESingleFileSystem.h"
#include "engine/table/manager/EasyDataManager.h"
#include "engine/table/manager/EngineCallbacks.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace zam {
namespace {

using test::ErrorOf;
using test::ReadWholeFile;

constexpr int kRecords = 12;
constexpr char kPassword[] = "pw";

std::string NoteOf(int i) { return "note " + std::to_string(i) + std::string(size_t(600 + i), char('a' + i)); }

// Answers the table password prompt with a fixed text, or declines.
class TPasswordAnswer : public TEngineUserInterface {
public:
    explicit TPasswordAnswer(std::string answer, bool give = true) : answer_(std::move(answer)), give_(give) {}
    void ShowMessage(const std::string&, TEngineMessageKind) override {}
    bool AskTablePassword(const std::string& TableName, std::string& Password) override {
        asked.push_back(TableName);
        Password = answer_;
        return give_;
    }
    std::vector<std::string> asked;

private:
    std::string answer_;
    bool give_;
};

void FlipByte(const std::string& file, int64_t offset) {
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekg(offset);
    const char c = char(f.get() ^ 0x5A);
    f.seekp(offset);
    f.put(c);
}

// Where a damage goes, found from the open table: the byte offsets of its files.
struct TTableGeometry {
    int64_t slotOffset3 = 0;  // record #4's slot in the record file
    int64_t titleOffset = 0;  // the Title field within a slot
    int64_t idOffset = 0;     // the record id within a slot
    int64_t slotSize = 0;
};

class TableRepair : public ::testing::Test {
protected:
    TableRepair() { EngineStartup(); }
    ~TableRepair() override {
        SetEngineUserInterface(nullptr);
        tables.clear();
        db.reset();
        EngineShutdown();
    }

    TEasyTable& Table(const std::string& name) {
        auto& t = *tables.emplace_back(std::make_unique<TEasyTable>());
        if (volume.empty())
            t.SetDatabaseName(dir.str());
        else
            t.SetDatabaseFileName(volume);
        t.SetTableName(name);
        return t;
    }
    // id, Title, Year (indexed), Note (memo): kRecords records, ids 1 .. kRecords.
    TEasyTable& Disc(const std::string& name, bool encrypted) {
        TEasyTable& t = Table(name);
        t.FieldDefs().Add("id", ftAutoInc);
        t.FieldDefs().Add("Title", ftString, 30);
        t.FieldDefs().Add("Year", ftInteger);
        t.FieldDefs().Add("Note", ftMemo);
        t.IndexDefs().Add("byYear", "Year", 0);
        t.SetEncrypted(encrypted);
        t.SetPassword(encrypted ? kPassword : "");
        t.CreateTable();
        t.Open();
        for (int i = 1; i <= kRecords; ++i) {
            t.Append();
            t.FieldByName("Title")->SetAsString("t" + std::to_string(i));
            t.FieldByName("Year")->SetAsInteger(1960 + (i * 7) % 5);
            t.FieldByName("Note")->SetAsString(NoteOf(i));
            t.Post();
        }
        const TRecordLayout& layout = t.DataManager()->layout;
        geometry.slotOffset3 = layout.SlotOffset(3);
        geometry.titleOffset = layout.fieldOffsets[0];
        geometry.idOffset = layout.recordSize;
        geometry.slotSize = layout.recInfoBufferSize;
        t.Close();
        return t;
    }
    // Per record in id order: "id:Title:Year:" and whether the note is the one written.
    static std::vector<std::string> Rows(TEasyTable& t) {
        t.Open();
        std::vector<std::string> rows;
        for (t.First(); !t.Eof(); t.Next()) {
            const int id = t.FieldByName("id")->AsInteger();
            const std::string title = t.FieldByName("Title")->AsString();
            const std::string note = t.FieldByName("Note")->AsString();
            const int written = std::atoi(title.c_str() + 1);
            rows.push_back(std::to_string(id) + ":" + title + ":" + t.FieldByName("Year")->AsString() + ":" +
                           (note == NoteOf(written) ? "note" : note.empty() ? "empty" : "wrong"));
        }
        t.Close();
        return rows;
    }
    // The rows of a table made by Disc, without those of the given ids.
    static std::vector<std::string> DiscRows(const std::vector<int>& lost = {}, const std::vector<int>& noNote = {}) {
        std::vector<std::string> rows;
        for (int i = 1; i <= kRecords; ++i)
            if (std::find(lost.begin(), lost.end(), i) == lost.end())
                rows.push_back(std::to_string(i) + ":t" + std::to_string(i) + ":" +
                               std::to_string(1960 + (i * 7) % 5) + ":" +
                               (std::find(noNote.begin(), noNote.end(), i) == noNote.end() ? "note" : "empty"));
        return rows;
    }
    // The years in the order of index byYear: sorted when the index is sound.
    static std::vector<int> YearsByIndex(TEasyTable& t) {
        t.SetIndexName("byYear");
        t.Open();
        std::vector<int> years;
        for (t.First(); !t.Eof(); t.Next())
            years.push_back(t.FieldByName("Year")->AsInteger());
        t.Close();
        t.SetIndexName("");
        return years;
    }

    std::string File(const std::string& name) const { return dir / name; }

    test::TTempFolder dir;
    std::string volume; // set: the tables live in this volume file
    std::unique_ptr<TEasyDatabase> db;
    std::vector<std::unique_ptr<TEasyTable>> tables;
    TTableGeometry geometry;
};

struct TDamageCase {
    const char* name;
    bool encrypted;
    // Damages the table "disc" of the folder.
    std::function<void(const test::TTempFolder&, const TTableGeometry&)> damage;
    bool repaired;                   // the result
    std::vector<int> lost;           // ids of records not recovered
    std::vector<int> noNote;         // ids whose memo is lost
    std::vector<std::string> logged; // texts the log holds
    int32_t nextId = kRecords + 1;   // the id a record appended afterwards gets
};

class TableRepairDamage : public TableRepair, public ::testing::WithParamInterface<TDamageCase> {};

TEST_P(TableRepairDamage, KeepsWhatCanBeReadAndLogsTheRest) {
    const TDamageCase& c = GetParam();
    TEasyTable& t = Disc("disc", c.encrypted);
    c.damage(dir, geometry);
    const std::string damagedRecords = ReadWholeFile(File("disc.dat"));
    const std::string damagedBlobs = ReadWholeFile(File("disc.bdf"));

    std::string log;
    std::vector<double> progress;
    t.OnProgress = [&](TEasyDataset&, double percent, TaaProgressProcess process) {
        EXPECT_EQ(process, aappRepair);
        progress.push_back(percent);
    };
    EXPECT_EQ(t.RepairTable(log), c.repaired) << log;
    for (const std::string& text : c.logged)
        EXPECT_NE(log.find(text), std::string::npos) << "missing \"" << text << "\" in\n" << log;
    ASSERT_EQ(t.TableName(), "disc");
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(Rows(t), DiscRows(c.lost, c.noNote));
    std::vector<int> years = YearsByIndex(t);
    EXPECT_EQ(years.size(), kRecords - c.lost.size());
    EXPECT_TRUE(std::is_sorted(years.begin(), years.end())) << "the index of the rebuilt table is in order";
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);

    TEasyTable& backup = Table("disc_backup");
    EXPECT_EQ(backup.Exists(), !c.repaired) << "the damaged copy stays exactly when something was lost";
    if (!c.repaired) {
        EXPECT_TRUE(log.ends_with("Original table is copied as \"disc_backup\"")) << log;
        EXPECT_EQ(ReadWholeFile(File("disc_backup.dat")), damagedRecords) << "the damaged copy is not written";
        EXPECT_EQ(ReadWholeFile(File("disc_backup.bdf")), damagedBlobs);
    }

    // The sequence goes on after the highest id, also when the last records were lost.
    t.Open();
    t.Append();
    t.FieldByName("Title")->SetAsString("new");
    t.Post();
    EXPECT_EQ(t.FieldByName("id")->AsInteger(), c.nextId);
    t.Close();
}

std::vector<TDamageCase> DamageCases() {
    std::vector<TDamageCase> cases;
    // An enciphered record whose check fails: only that record is lost.
    cases.push_back({"EncipheredRecord", true,
                     [](const test::TTempFolder& d, const TTableGeometry& g) {
                         FlipByte((d / "disc.dat"), g.slotOffset3 + g.titleOffset);
                     },
                     false, {4}, {}, {"Error in TEasyTable.RepairTable - error while saving data. Invalid record #4\r\n"}});
    // The record file cut in the middle of record #11: #11 and #12 are lost.
    cases.push_back({"RecordFileCutShort", false,
                     [](const test::TTempFolder& d, const TTableGeometry& g) {
                         std::filesystem::resize_file((d / "disc.dat"),
                                                      uint64_t(g.slotOffset3 + 7 * g.slotSize + g.slotSize / 2));
                     },
                     false, {11, 12}, {}, {"Invalid record #11\r\n", "Invalid record #12\r\n"}});
    // The sequence in the header damaged upwards: every record is read, and new ids go
    // on above the sequence rather than below it (ids of lost records are never reused).
    cases.push_back({"HeaderSequence", false,
                     [](const test::TTempFolder& d, const TTableGeometry&) { FlipByte((d / "disc.dat"), 1); }, true,
                     {}, {}, {}, (kRecords | 0x5A00) + 1});
    // The index arrays overwritten: every record survives and the index is built anew.
    cases.push_back({"IndexArrays", false,
                     [](const test::TTempFolder& d, const TTableGeometry&) {
                         const std::string idx = (d / "disc.idx");
                         const auto size = int64_t(std::filesystem::file_size(idx));
                         for (int64_t at = size - 4 * kRecords; at < size; ++at)
                             FlipByte(idx, at);
                     },
                     true, {}, {}, {}});
    // A block of one memo damaged: the record stays with an empty memo, and the log says so.
    cases.push_back({"BlobBlock", false,
                     [](const test::TTempFolder& d, const TTableGeometry&) {
                         FlipByte((d / "disc.bdf"), 40);
                     },
                     false, {}, {1}, {"BLOB value of field \"Note\" is damaged and left empty. Record #1\r\n"}});
    // The BLOB index unreadable: the records come back without their memos.
    cases.push_back({"BlobIndexHeader", false,
                     [](const test::TTempFolder& d, const TTableGeometry&) {
                         std::filesystem::resize_file((d / "disc.bif"), 3);
                     },
                     false, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                     {"the BLOB index of table \"disc\" is damaged: its BLOB values are lost."}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Damages, TableRepairDamage, ::testing::ValuesIn(DamageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TableRepair, ADamagedHeaderLeavesTheTableAsItWas) {
    TEasyTable& t = Disc("disc", false);
    FlipByte(File("disc.dat"), 268 + 7); // the version
    const std::string damaged = ReadWholeFile(File("disc.dat"));
    std::string log;
    EXPECT_FALSE(t.RepairTable(log));
    EXPECT_EQ(log, "Error in TEasyDataset.RepairTable - can not open table:disc");
    EXPECT_EQ(t.TableName(), "disc");
    EXPECT_EQ(ReadWholeFile(File("disc.dat")), damaged);
    EXPECT_FALSE(Table("disc_backup").Exists());
}

TEST_F(TableRepair, DuplicateAndMissingIdsGetTheNextFreeOnes) {
    TEasyTable& t = Table("ids");
    t.FieldDefs().Add("id", ftAutoInc);
    t.FieldDefs().Add("Title", ftString, 10);
    t.CreateTable();
    t.Open();
    for (const char* title : {"a", "b", "c"}) {
        t.Append();
        t.FieldByName("Title")->SetAsString(title);
        t.Post();
    }
    const TRecordLayout& layout = t.DataManager()->layout;
    const int64_t slot0 = layout.SlotOffset(0), slotSize = layout.recInfoBufferSize, id = layout.recordSize;
    t.Close();
    // The stored ids become 5, 5 and 0.
    std::fstream f(File("ids.dat"), std::ios::binary | std::ios::in | std::ios::out);
    for (const auto& [record, value] : {std::pair{0, 5}, {1, 5}, {2, 0}}) {
        f.seekp(slot0 + record * slotSize + id);
        f.write(reinterpret_cast<const char*>(&value), 4);
    }
    f.close();

    std::string log;
    EXPECT_TRUE(t.RepairTable(log)) << log;
    t.Open();
    std::vector<std::string> rows;
    for (t.First(); !t.Eof(); t.Next())
        rows.push_back(t.FieldByName("id")->AsString() + ":" + t.FieldByName("Title")->AsString());
    EXPECT_EQ(rows, (std::vector<std::string>{"5:a", "6:b", "7:c"}));
    EXPECT_EQ(t.LastAutoIncValue(), 7u);
    t.Close();
}

TEST_F(TableRepair, Refusals) {
    TEasyTable& t = Disc("disc", false);
    std::string log;
    t.Open();
    EXPECT_EQ(ErrorOf([&] { t.RepairTable(log); }), "Error in TEasyDataset.InternalRepairTable - table is opened.");
    TEasyTable& other = Table("disc");
    t.Close();
    other.Open();
    EXPECT_EQ(ErrorOf([&] { t.RepairTable(log); }), "TEasyDataSet.InternalRepairTable - Table is busy, table disc");
    other.Close();
    TEasyTable& missing = Table("missing");
    EXPECT_EQ(ErrorOf([&] { missing.RepairTable(log); }),
              "Error in TEasyDataset.InternalRepairTable - table \"missing\" does not exist.");
    EXPECT_EQ(Rows(t), DiscRows()) << "refused repairs change nothing";
}

// ---- whole databases ----

class DatabaseRepair : public TableRepair {
protected:
    TEasyDatabase& Component() {
        db = std::make_unique<TEasyDatabase>();
        db->SetDatabaseName("coll");
        if (volume.empty())
            db->SetDirectory(dir.str());
        else
            db->SetDatabaseFileName(volume);
        return *db;
    }
    // Flips a byte of a file of the volume through the volume's own file API.
    void FlipInVolume(const std::string& file, int64_t offset) {
        TESingleFileSystem v(volume, 0x12, "", "", "");
        const int32_t h = v.FileOpen(file, 0x12);
        ASSERT_GE(h, 0);
        char c = 0;
        v.FileSeek(h, offset, 0);
        ASSERT_EQ(v.FileRead(h, &c, 1), 1);
        c = char(c ^ 0x5A);
        v.FileSeek(h, offset, 0);
        ASSERT_EQ(v.FileWrite(h, &c, 1), 1);
        v.FileClose(h);
    }
};

TEST_F(DatabaseRepair, AVolumeWithADamagedRecordKeepsTheRebuiltTable) {
    auto ui = std::make_shared<TPasswordAnswer>(kPassword);
    for (const bool deleteCorrupted : {false, true}) {
        SCOPED_TRACE(deleteCorrupted);
        volume = dir / (deleteCorrupted ? "deleting.edb" : "keeping.edb");
        Component().Open(); // makes the volume
        db.reset();
        Disc("disc", true);
        Disc("other", false);
        const TTableGeometry g = geometry;
        // The engine lets go of the volume, which is damaged on its own and taken up again.
        tables.clear();
        EngineShutdown();
        FlipInVolume("disc.dat", g.slotOffset3 + g.titleOffset);
        EngineStartup();
        SetEngineUserInterface(ui);

        TEasyDatabase& repairing = Component();
        std::vector<double> progress;
        repairing.OnProgress = [&](TComponent&, double percent, TaaProgressProcess process, bool&) {
            EXPECT_EQ(process, aappRepairDB);
            progress.push_back(percent);
        };
        std::string log;
        EXPECT_FALSE(repairing.RepairDatabase(log, deleteCorrupted)) << "a table had errors";
        EXPECT_NE(log.find("Table \"disc\" repaired with errors. Error log:\r\n"), std::string::npos) << log;
        EXPECT_NE(log.find("Invalid record #4\r\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("Table \"other\""), std::string::npos) << log;
        EXPECT_FALSE(repairing.Connected());
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.front(), 0);
        EXPECT_EQ(progress.back(), 100);
        EXPECT_NE(std::find(progress.begin(), progress.end(), 50.0), progress.end());
        db.reset();
        TEasyTable& disc = Table("disc");
        disc.SetPassword(kPassword);
        EXPECT_EQ(Rows(disc), DiscRows({4})) << "the rebuilt table keeps every readable record";
        EXPECT_EQ(Rows(Table("other")), DiscRows()) << "the sound table is as it was";
        EXPECT_EQ(Table("disc_backup").Exists(), !deleteCorrupted);
        EXPECT_EQ(log.find("Damaged copy \"disc_backup\" deleted.\r\n") != std::string::npos, deleteCorrupted)
            << log;
        tables.clear();
    }
    EXPECT_EQ(ui->asked.front(), "\"disc\"");
}

TEST_F(DatabaseRepair, AFolderDatabaseFindsItsTablesAndACancelledPromptStops) {
    Disc("a", true);
    Disc("b", false);
    FlipByte(File("b.bdf"), 40);
    auto ui = std::make_shared<TPasswordAnswer>("", false);
    SetEngineUserInterface(ui);
    std::string log;
    EXPECT_FALSE(Component().RepairDatabase(log, false));
    EXPECT_TRUE(log.ends_with("\r\nRepairDatabase cancelled. Original database file restored.")) << log;
    EXPECT_EQ(ui->asked, std::vector<std::string>{"\"a\""});
    EXPECT_EQ(ReadWholeFile(File("b.bdf")).size(), std::filesystem::file_size(File("b.bdf")));
    EXPECT_FALSE(Table("b_backup").Exists()) << "no table after the cancelled one was touched";

    SetEngineUserInterface(std::make_shared<TPasswordAnswer>(kPassword));
    EXPECT_FALSE(Component().RepairDatabase(log, false));
    EXPECT_EQ(log.find("Table \"a\""), std::string::npos) << log;
    EXPECT_NE(log.find("Table \"b\" repaired with errors. Error log:\r\n"), std::string::npos) << log;
    EXPECT_EQ(Rows(Table("b")), DiscRows({}, {1}));
    TEasyTable& a = Table("a");
    a.SetPassword(kPassword);
    EXPECT_EQ(Rows(a), DiscRows());
}

} // namespace
} // namespace zam
