// Whole-database operations on a volume: compact after mass deletes (and cancelled),
// change of encryption with its refusals, copies and renames.
#include "tests/support/EasyDataManagerTestSupport.h"
#include "tests/support/ErrorText.h"
#include "tests/support/TempFolder.h"

#include "engine/dataset/EasyDatabase.h"
#include "engine/dataset/EasyDataset.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/dataset/Session.h"
#include "engine/storage/volume/ESingleFileSystem.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace zam {
namespace {

using managertest::CreateTableWith;
using test::ErrorOf;

// Runs compact, re-encryption, copy, rename and delete on real volume files, and checks both the
// component's state and the file on disk. MakeVolume fills a table through a component and closes
// it, and Contents reads the rows back as text, so that a list taken before an operation can be
// compared with one taken after it. Datasets reach their component by database name, and reading
// through one connects it, so tests close the component before work that needs it unconnected.
// Bytes reads a whole file in binary mode, for checks that a refused or cancelled operation
// changed nothing.
std::string Bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DatabaseFileOps : public ::testing::Test {
protected:
    DatabaseFileOps() { EngineStartup(); }
    ~DatabaseFileOps() override {
        // The order matters: datasets go before the components they work on, and both before the
        // engine stops.
        datasets.clear();
        components.clear();
        EngineShutdown();
    }

    TEasyDatabase& Component(const std::string& name, const std::string& file, const std::string& password = "") {
        // The component is held by pointer, so the reference stays good when later components make
        // the vector grow.
        auto& db = *components.emplace_back(std::make_unique<TEasyDatabase>());
        db.SetDatabaseName(name);
        db.SetDatabaseFileName(file);
        db.SetPassword(password);
        return db;
    }
    // The dataset is tied to its component by name only, so a component with that database name
    // should exist before the dataset is opened.
    TEasyDataset& Dataset(const std::string& database) {
        auto& ds = *datasets.emplace_back(std::make_unique<TEasyDataset>());
        ds.SetDatabaseName(database);
        ds.SetTableName("tracks");
        return ds;
    }
    // A volume with a table of n records "t0" ... whose Serial is i * 10^10.
    void MakeVolume(TEasyDatabase& db, int n) {
        // Opening creates the volume, under the component's password if one was set. The table is
        // made next, because the dataset below can only open one that exists.
        db.Open();
        CreateTableWith(db.Handle(), "tracks", {{"Title", ftString, 40, false}, {"Serial", ftLargeint, 0, false}});
        TEasyDataset& ds = Dataset(db.DatabaseName());
        ds.Open();
        for (int i = 0; i < n; ++i) {
            ds.Append();
            // The padding makes the records large enough to matter for the file size. Record 2999
            // gives "t2999" and 30 letters, 35 characters in a field of 40.
            ds.FieldByName("Title")->SetAsString("t" + std::to_string(i) + std::string(30, 'x'));
            // From record 1 on the value, 10000000000, no longer fits in 32 bits, so a number cut
            // short on the way would show in the rows.
            ds.FieldByName("Serial")->SetAsLargeInt(int64_t(i) * 10000000000LL);
            ds.Post();
        }
        ds.Close();
        db.Close();
    }
    std::vector<std::string> Contents(const std::string& database) {
        TEasyDataset& ds = Dataset(database);
        ds.Open();
        std::vector<std::string> rows;
        ds.ForEachRecord([&] {
            // Record 2 becomes "t2", its 30 letters, and "|20000000000".
            rows.push_back(ds.FieldByName("Title")->AsString() + "|" +
                           std::to_string(ds.FieldByName("Serial")->AsLargeInt()));
        });
        ds.Close();
        return rows;
    }

    test::TTempFolder dir;
    std::vector<std::unique_ptr<TEasyDatabase>> components;
    std::vector<std::unique_ptr<TEasyDataset>> datasets;
};

TEST_F(DatabaseFileOps, CompactAfterMassDeletesKeepsTheContentsInASmallerFile) {
    const std::string file = dir / "coll.edb";
    TEasyDatabase& db = Component("coll", file);
    MakeVolume(db, 3000);
    {
        // Each Delete removes the current record and leaves the dataset on a remaining one, so
        // 1500 calls in a row need no move and half of the 3000 records stay.
        db.Open();
        TEasyDataset& ds = Dataset("coll");
        ds.Open();
        for (int i = 0; i < 1500; ++i)
            ds.Delete();
        ds.Close();
        db.Close();
    }
    const std::vector<std::string> before = Contents("coll");
    ASSERT_EQ(before.size(), 1500u);
    // Contents connected the component. It is closed before the size is taken, because compacting
    // refuses a connected component.
    db.Close();
    const auto sizeBefore = std::filesystem::file_size(file);
    std::vector<double> reported;
    db.OnProgress = [&](TComponent&, double percent, TaaProgressProcess process, bool&) {
        EXPECT_EQ(process, aappCompactDB);
        reported.push_back(percent);
    };
    std::string log;
    ASSERT_TRUE(db.CompactDatabase(log)) << log;
    EXPECT_LT(std::filesystem::file_size(file), sizeBefore);
    EXPECT_EQ(Contents("coll"), before);
    // This is an ASSERT because front() and back() below need a list that is not empty.
    ASSERT_GE(reported.size(), 2u);
    EXPECT_EQ(reported.front(), 0);
    EXPECT_EQ(reported.back(), 100);

    db.Open();
    // The message is compared whole, its double space included. The refused call must also leave
    // the log empty, whatever the earlier run wrote there.
    EXPECT_EQ(ErrorOf([&] { db.CompactDatabase(log); }), "TEasyDatabase.CompactDatabase -  Database is connected.");
    EXPECT_EQ(log, "");
}

TEST_F(DatabaseFileOps, ACancelledCompactLeavesTheFileByteIdentical) {
    const std::string file = dir / "coll.edb";
    TEasyDatabase& db = Component("coll", file);
    MakeVolume(db, 500);
    // MakeVolume has closed the component, so these bytes are the finished file.
    const std::string original = Bytes(file);
    db.OnProgress = [](TComponent&, double percent, TaaProgressProcess, bool& cancel) {
        // Cancelling only between 0 and 100 stops the work midway, when there is something to
        // restore, and not at the first or the last report.
        if (percent > 0 && percent < 100)
            cancel = true;
    };
    std::string log;
    EXPECT_FALSE(db.CompactDatabase(log));
    // Only the end of the log is compared, since other text may come before it.
    EXPECT_TRUE(log.ends_with("\r\nCompactDatabase cancelled. Original database file restored.")) << log;
    EXPECT_EQ(Bytes(file), original);
    EXPECT_EQ(Contents("coll").size(), 500u);
}

TEST_F(DatabaseFileOps, ChangeOfEncryptionReencipheresAndRefusesWhatItCannotDo) {
    const std::string file = dir / "coll.edb";
    // The password is set before the volume exists, so MakeVolume creates the volume enciphered
    // under "old".
    TEasyDatabase& db = Component("coll", file, "old");
    MakeVolume(db, 50);
    const std::vector<std::string> before = Contents("coll");
    db.Close();

    // A wrong current password changes nothing, not even the component.
    TEasyDatabase& wrong = Component("wrong", file, "guess");
    const std::string original = Bytes(file);
    EXPECT_EQ(ErrorOf([&] { wrong.ChangeEncryption("new"); }), "TEasyDatabase.ChangeEncryption - Invalid password.");
    EXPECT_EQ(wrong.Password(), "guess");
    EXPECT_EQ(Bytes(file), original);

    // Refused while another component has the volume; the caller stays connected.
    TEasyDatabase& other = Component("other", file, "old");
    // Both components are connected to the same volume, so the refusal comes from the other
    // holder. Once it closes, the same call succeeds although the caller itself is still
    // connected.
    other.Open();
    db.Open();
    EXPECT_EQ(ErrorOf([&] { db.ChangeEncryption("new"); }), "TEasyDatabase.ChangeEncryption - Database is in use.");
    EXPECT_TRUE(db.Connected());
    EXPECT_EQ(db.Password(), "old");
    other.Close();

    ASSERT_TRUE(db.ChangeEncryption("new"));
    EXPECT_TRUE(db.Connected()) << "connected again as before";
    EXPECT_EQ(db.Password(), "new");
    db.Close();
    TEasyDatabase& stale = Component("stale", file, "old");
    EXPECT_EQ(ErrorOf([&] { stale.Open(); }), "TEasyDatabase.Open - Invalid password or corrupted database file.");
    // This reads through db, which took over the new password. The stale component above shows
    // that the old one no longer opens the volume.
    EXPECT_EQ(Contents("coll"), before);
    db.Close();

    // An empty new password takes the encryption off, and a component without a password can then
    // open the volume.
    ASSERT_TRUE(db.ChangeEncryption(""));
    EXPECT_FALSE(db.Encrypted());
    TEasyDatabase& open = Component("open", file, "");
    open.Open();
    EXPECT_FALSE(open.Encrypted());
    open.Close();
    EXPECT_EQ(Contents("coll"), before);
}

// A success means the volume is under the new password: a component whose Password does
// not match the volume's state (a plain volume and a password, or the reverse) changes the
// volume or fails, never answers True over a volume left as it was.
TEST_F(DatabaseFileOps, ChangeOfEncryptionToTheHeldPasswordEnciphersAPlainVolume) {
    const struct {
        const char* name;
        const char* made;   // the volume's password
        const char* held;   // the component's Password
        const char* wanted; // the new password
        bool connected;
    } cases[] = {
        {"plain, held and wanted x", "", "x", "x", false},
        {"plain, held and wanted x, connected", "", "x", "x", true},
        {"plain, held y, wanted x", "", "y", "x", false},
        {"plain, held and wanted none", "", "", "", false},
        {"under x, held and wanted x", "x", "x", "x", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter is raised between the two lines: the first case uses the file v0.edb with
        // components named v1made, v1 and v1read. The names must differ from case to case, since
        // the components live until the fixture ends.
        const std::string file = dir / ("v" + std::to_string(n++) + ".edb");
        const std::string name = "v" + std::to_string(n);
        TEasyDatabase& maker = Component(name + "made", file, c.made);
        MakeVolume(maker, 5);
        const std::vector<std::string> before = Contents(name + "made");
        // Without this, two empty lists would compare as equal at the end of the case.
        ASSERT_EQ(before.size(), 5u);
        maker.Close();
        TEasyDatabase& db = Component(name, file, c.held);
        // Opening a plain volume empties the component's Password, so the connected case does not
        // start from the held "x" that the table gives it.
        if (c.connected)
            db.Open();
        EXPECT_TRUE(db.ChangeEncryption(c.wanted));
        EXPECT_EQ(db.Password(), c.wanted);
        EXPECT_EQ(db.Connected(), c.connected);
        db.Close();
        // These two checks ask the file itself, not the component that made the change.
        EXPECT_EQ(IsVolumeEncrypted(file), std::string(c.wanted) != "");
        // A plain volume accepts any password, so a wrong one is valid exactly when the wanted
        // password is empty.
        EXPECT_EQ(IsVolumePasswordValid(file, "not it"), std::string(c.wanted) == "");
        TEasyDatabase& reader = Component(name + "read", file, c.wanted);
        EXPECT_EQ(Contents(name + "read"), before);
        reader.Close();
    }
}

TEST_F(DatabaseFileOps, CopiesTakeUnflushedChangesAndNeverOverwriteTheirOwnFiles) {
    const std::string file = dir / "coll.edb";
    TEasyDatabase& db = Component("coll", file);
    MakeVolume(db, 10);
    // The path is another spelling of the source file, so comparing the two strings alone would
    // not catch it.
    EXPECT_FALSE(ErrorOf([&] { db.CopyDatabase(dir.str() + "/./coll.edb"); }).empty());
    EXPECT_FALSE(ErrorOf([&] { db.CopyDatabase(file + "1"); }).empty()) << "a name of one of its part files";
    EXPECT_FALSE(db.Connected()) << "an unconnected source stays unconnected";

    db.Open();
    // The dataset stays open across the copy, so the new record may not have reached the file yet.
    // The copy must hold it all the same.
    TEasyDataset& ds = Dataset("coll");
    ds.Open();
    ds.Append();
    ds.FieldByName("Title")->SetAsString("posted");
    // The value lies below the 32-bit minimum of -2147483648, so both its sign and its size are
    // tested.
    ds.FieldByName("Serial")->SetAsLargeInt(-5000000000LL);
    ds.Post();
    const std::string copy = dir / "copy.edb";
    ASSERT_TRUE(db.CopyDatabase(copy));
    EXPECT_TRUE(ds.Active());
    EXPECT_TRUE(db.Connected());
    // The rows are read from the source after the copy, while it is still open, and compared with
    // the copy once the source is closed.
    const std::vector<std::string> rows = Contents("coll");
    ds.Close();
    db.Close();
    TEasyDatabase& copied = Component("copied", copy);
    (void)copied;
    EXPECT_EQ(Contents("copied"), rows);
    EXPECT_EQ(rows.back(), "posted|-5000000000");
    EXPECT_TRUE(TEasyDatabase::IsEasyTableDatabaseFile(copy));
    // A missing file is answered with False rather than an error.
    EXPECT_FALSE(TEasyDatabase::IsEasyTableDatabaseFile(dir / "nothing.edb"));
}

TEST_F(DatabaseFileOps, RenameKeepsTheFolderAndDeleteRemovesTheVolume) {
    const std::string file = dir / "coll.edb";
    TEasyDatabase& db = Component("coll", file);
    MakeVolume(db, 3);
    // The other folder really exists, so the file stays in its own folder because the rename takes
    // only the name from the given path.
    std::filesystem::create_directory(dir / "elsewhere");
    ASSERT_TRUE(db.RenameDatabase(dir / "elsewhere/renamed.edb"));
    EXPECT_EQ(db.DatabaseFileName(), dir / "renamed.edb");
    EXPECT_TRUE(std::filesystem::exists(dir / "renamed.edb"));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(Contents("coll").size(), 3u);
    db.Close();
    db.Open();
    // Deleting is refused while the component is connected, and works after Close.
    EXPECT_EQ(ErrorOf([&] { db.DeleteDatabase(); }), "DeleteDatabase error. Database is connected.");
    db.Close();
    db.DeleteDatabase();
    EXPECT_FALSE(std::filesystem::exists(dir / "renamed.edb"));
}

} // namespace
} // namespace zam
