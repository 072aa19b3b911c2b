// The password of an encrypted table, in a folder and in a volume: a wrong one is
// refused whether or not the table holds records, also after the table was emptied or
// given a new password, so that nothing is ever written under it; and a table written
// before headers carried the password check opens as it always did.
#include "tests/support/ErrorText.h"
#include "tests/support/TempFolder.h"

#include "engine/dataset/EasyDatabase.h"
#include "engine/dataset/EasyTable.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/storage/volume/ESingleFileSystem.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <vector>

namespace zam {
namespace {

using test::ErrorOf;

constexpr char kRefused[] = "TEasyDataset.OpenTable - invalid password.";
// Where the record file's header keeps the password check: the tail of the sequence
// name's bytes (mark and check, 20 bytes before the field count at 260).
constexpr int64_t kCheckOffset = 240;
constexpr int kCheckSize = 20;

class TablePassword : public ::testing::TestWithParam<bool> {
protected:
    TablePassword() {
        EngineStartup();
        if (GetParam()) {
            volume = dir / "coll.edb";
            TEasyDatabase maker;
            maker.SetDatabaseName("coll");
            maker.SetDatabaseFileName(volume);
            maker.Open(); // makes the volume
        }
    }
    ~TablePassword() override {
        tables.clear();
        EngineShutdown();
    }

    TEasyTable& Table(const std::string& password) {
        auto& t = *tables.emplace_back(std::make_unique<TEasyTable>());
        if (volume.empty())
            t.SetDatabaseName(dir.str());
        else
            t.SetDatabaseFileName(volume);
        t.SetTableName("disc");
        t.SetPassword(password);
        return t;
    }
    void Create(const std::string& password) {
        TEasyTable& t = Table(password);
        t.FieldDefs().Add("id", ftAutoInc);
        t.FieldDefs().Add("Title", ftString, 20);
        t.SetEncrypted(true);
        t.CreateTable();
    }
    void Add(const std::string& password, int count) {
        TEasyTable& t = Table(password);
        t.Open();
        for (int i = 0; i < count; ++i) {
            t.Append();
            t.FieldByName("Title")->SetAsString("t" + std::to_string(i));
            t.Post();
        }
        t.Close();
    }
    void DeleteAll(const std::string& password) {
        TEasyTable& t = Table(password);
        t.Open();
        while (t.RecordCount() > 0) {
            t.First();
            t.Delete();
        }
        t.Close();
    }
    void Empty(const std::string& password) { Table(password).EmptyTable(); }
    void ChangePassword(const std::string& from, const std::string& to) {
        TEasyTable& t = Table(from);
        t.Open();
        t.Close();
        t.RestructureTable(true, to, t.BLOBBlockSize(), t.BLOBCompression());
    }
    // What an open under the password raises; empty when it opens.
    std::string OpenError(const std::string& password) {
        TEasyTable& t = Table(password);
        const std::string error = ErrorOf([&] { t.Open(); });
        t.Close();
        return error;
    }
    std::vector<std::string> Titles(const std::string& password) {
        TEasyTable& t = Table(password);
        t.Open();
        std::vector<std::string> titles;
        for (t.First(); !t.Eof(); t.Next())
            titles.push_back(t.FieldByName("Title")->AsString());
        t.Close();
        return titles;
    }
    // The header as a writer that knows no password check leaves it: its bytes zeroed.
    // The engine lets go of the files meanwhile.
    void ZeroCheck() {
        tables.clear();
        EngineShutdown();
        const std::vector<char> zeros(kCheckSize, 0);
        if (volume.empty()) {
            std::fstream f(dir / "disc.dat", std::ios::binary | std::ios::in | std::ios::out);
            f.seekp(kCheckOffset);
            f.write(zeros.data(), kCheckSize);
        } else {
            TESingleFileSystem v(volume, 0x12, "", "", "");
            const int32_t h = v.FileOpen("disc.dat", 0x12);
            ASSERT_GE(h, 0);
            v.FileSeek(h, kCheckOffset, 0);
            ASSERT_EQ(v.FileWrite(h, zeros.data(), kCheckSize), kCheckSize);
            v.FileClose(h);
        }
        EngineStartup();
    }

    test::TTempFolder dir;
    std::string volume; // set: the table lives in this volume file
    std::vector<std::unique_ptr<TEasyTable>> tables;
};

// Each history leaves the table under "right"; every other password is refused and the
// right one reads what the table holds.
TEST_P(TablePassword, OnlyTheRightPasswordOpensTheTable) {
    const struct {
        const char* name;
        std::function<void()> make;
        std::vector<std::string> titles;
        std::vector<std::string> refused; // beyond "wrong" and ""
    } cases[] = {
        {"created empty", [this] { Create("right"); }, {}, {}},
        {"emptied",
         [this] {
             Create("right");
             Add("right", 3);
             Empty("right");
         },
         {},
         {}},
        {"every record deleted",
         [this] {
             Create("right");
             Add("right", 2);
             DeleteAll("right");
         },
         {},
         {}},
        {"password changed while empty",
         [this] {
             Create("old");
             ChangePassword("old", "right");
         },
         {},
         {"old"}},
        {"password changed, then emptied",
         [this] {
             Create("old");
             Add("old", 2);
             ChangePassword("old", "right");
             Empty("right");
         },
         {},
         {"old"}},
        {"with records", [this] { Create("right"); Add("right", 2); }, {"t0", "t1"}, {}},
        {"written before the check, then changed and emptied",
         [this] {
             Create("right");
             Add("right", 1);
             ZeroCheck();
             Add("right", 1); // the record proves the password: the header takes a check
             Empty("right");
         },
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        std::vector<std::string> refused = c.refused;
        refused.insert(refused.end(), {"wrong", "Right", ""});
        for (const std::string& password : refused)
            EXPECT_EQ(OpenError(password), kRefused) << "under \"" << password << "\"";
        EXPECT_EQ(Titles("right"), c.titles);
        Table("right").DeleteTable();
    }
}

// A refused open leaves the dataset closed: nothing can be posted under the wrong
// password, and the owner's password still opens the table.
TEST_P(TablePassword, ARefusedOpenLetsNoRecordIn) {
    Create("right");
    TEasyTable& intruder = Table("wrong");
    EXPECT_EQ(ErrorOf([&] { intruder.Open(); }), kRefused);
    EXPECT_FALSE(intruder.Active());
    EXPECT_NE(ErrorOf([&] { intruder.Append(); }), "");
    EXPECT_NE(ErrorOf([&] { intruder.EmptyTable(); }), "") << "nor is it emptied under the wrong password";
    Add("right", 1);
    EXPECT_EQ(Titles("right"), std::vector<std::string>{"t0"});
}

// A table whose header has no check (written before headers carried one) opens under
// its password as it always did, with and without records.
TEST_P(TablePassword, AHeaderWithoutACheckOpensAsBefore) {
    for (const int records : {0, 2}) {
        SCOPED_TRACE(records);
        Create("right");
        Add("right", records);
        ZeroCheck();
        EXPECT_EQ(OpenError("right"), "");
        if (records > 0) {
            EXPECT_EQ(OpenError("wrong"), kRefused) << "a record still proves the password";
        }
        EXPECT_EQ(Titles("right").size(), size_t(records));
        Table("right").DeleteTable();
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, TablePassword, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Volume" : "Folder"); });

} // namespace
} // namespace zam
