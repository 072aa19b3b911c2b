// Two programs on one database: the first to open a table's files holds them, a
// second program is refused at its open before it reads or writes anything, and a
// program that only read a table writes nothing back when it closes it.
#include "tests/support/EasyDataManagerTestSupport.h"
#include "tests/support/TempFolder.h"

#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/base/NativeErrors.h"
#include "engine/storage/stores/PFSManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

using namespace zam;
using namespace zam::managertest;

namespace {

const TFieldDefinitions kFields = {{"id", ftAutoInc, 0, false}, {"n", ftInteger, 0, false}, {"s", ftString, 20, false}};

// A folder database of table "records" through components of its own.
class FolderTable : public ::testing::Test {
protected:
    TEasyDatabaseManager* Connect() {
        component.directory = dir.str();
        auto* m = new TEasyDatabaseManager(component);
        m->ConnectDatabase(component);
        return m;
    }
    std::unique_ptr<TTestDataset> OpenRecords(TEasyDatabaseManager* db) {
        auto ds = std::make_unique<TTestDataset>();
        ds->tableName = "records";
        auto* m = new TEasyDataManager("records", db);
        const int code = ds->Attach(m);
        if (code != otOpened)
            TEasyDataManager::Free(m);
        EXPECT_EQ(code, otOpened);
        return ds;
    }
    // Adds records from .. to-1 to the table and closes it.
    void AddRecords(TEasyDatabaseManager* db, int32_t from, int32_t to) {
        auto ds = OpenRecords(db);
        for (int32_t k = from; k < to; ++k)
            AppendNumbered(*ds->manager, k);
    }

    TTempFolder dir;
    TRegistriesScope engine;
    TTestDatabase component;
};

// Another program adds records while this one holds the table open and only reads
// it (here its files are written behind the reader's back, as that program's
// commits would leave them): the reader's close leaves them as they are.
TEST_F(FolderTable, AReaderClosesWithoutWritingBackWhatItOnlyRead) {
    TEasyDatabaseManager* db = Connect();
    CreateTableWith(db, "records", kFields);
    AddRecords(db, 0, 10);
    const auto dat10 = ReadWholeFile(dir / "records.dat"), idx10 = ReadWholeFile(dir / "records.idx");
    AddRecords(db, 10, 110);
    const auto dat110 = ReadWholeFile(dir / "records.dat"), idx110 = ReadWholeFile(dir / "records.idx");
    WriteFileBytes(dir / "records.dat", dat10);
    WriteFileBytes(dir / "records.idx", idx10);
    {
        auto reader = OpenRecords(db);
        ASSERT_EQ(reader->manager->tableHeader.recordCount, 10);
        EXPECT_TRUE(RecordIntact(*reader->manager, 9));
        WriteFileBytes(dir / "records.dat", dat110);
        WriteFileBytes(dir / "records.idx", idx110);
        reader->FlushTable(); // a flush asked for, with nothing changed, writes nothing either
    }
    EXPECT_EQ(ReadWholeFile(dir / "records.dat"), dat110);
    EXPECT_EQ(ReadWholeFile(dir / "records.idx"), idx110);
    auto after = OpenRecords(db);
    ASSERT_EQ(after->manager->tableHeader.recordCount, 110);
    for (int32_t k = 0; k < 110; ++k)
        EXPECT_TRUE(RecordIntact(*after->manager, k));
    after.reset();
    db->DisconnectDatabase(component);
}

enum class TStore { Folder, Volume, EncryptedVolume };

// Two programs, this one and a child made by fork before either opens anything, on
// one database of each store.
class TwoPrograms : public ::testing::TestWithParam<TStore> {
protected:
    bool InVolume() const { return GetParam() != TStore::Folder; }
    void Configure(TTestDatabase& c) const {
        if (InVolume()) {
            c.databaseFileName = path;
            c.password = GetParam() == TStore::EncryptedVolume ? "secret" : "";
        } else {
            c.directory = dir.str();
        }
    }
    TEasyDatabaseManager* Connect(TTestDatabase& c) {
        Configure(c);
        auto* m = new TEasyDatabaseManager(c);
        try {
            m->ConnectDatabase(c);
        } catch (...) {
            m->CheckToDestroy();
            throw;
        }
        return m;
    }
    std::unique_ptr<TTestDataset> OpenRecords(TEasyDatabaseManager* db) {
        auto ds = std::make_unique<TTestDataset>();
        ds->tableName = "records";
        if (InVolume())
            ds->databaseFileName = path;
        auto* m = new TEasyDataManager("records", db);
        int code = -100;
        try {
            code = ds->Attach(m);
        } catch (...) {
            TEasyDataManager::Free(m);
            throw;
        }
        if (code != otOpened) {
            TEasyDataManager::Free(m);
            throw std::runtime_error("open code " + std::to_string(code));
        }
        return ds;
    }
    void CreateRecords() {
        if (InVolume()) {
            ASSERT_TRUE(FileStoreManager().CreatePhysESFS(
                path, GetParam() == TStore::EncryptedVolume ? "secret" : "", false, dfmNormal));
        }
        TTestDatabase c;
        TEasyDatabaseManager* db = Connect(c);
        CreateTableWith(db, "records", kFields);
        db->DisconnectDatabase(c);
    }
    // The native code of the refusal when a program opens the database and its
    // table "records" now (0: it opened; -1: another failure), the database let go.
    int OpenAttempt(std::string* text = nullptr) {
        TTestDatabase c;
        TEasyDatabaseManager* db = nullptr;
        int result = 0;
        try {
            db = Connect(c);
            if (InVolume() && db->DatabaseList.empty())
                return -2; // the volume's open failed without saying why
            OpenRecords(db).reset();
        } catch (const ETblException& e) {
            result = e.NativeError;
            if (text)
                *text = e.what();
        } catch (const std::exception& e) {
            result = -1;
            if (text)
                *text = e.what();
        }
        if (db)
            db->DisconnectDatabase(c);
        return result;
    }
    // Every record 0 .. count-1 present and intact, opened after both programs ended.
    void ExpectRecords(int32_t count) {
        TTestDatabase c;
        TEasyDatabaseManager* db = Connect(c);
        {
            auto ds = OpenRecords(db);
            ASSERT_EQ(ds->manager->tableHeader.recordCount, count);
            for (int32_t k = 0; k < count; ++k)
                EXPECT_TRUE(RecordIntact(*ds->manager, k)) << k;
        }
        db->DisconnectDatabase(c);
    }
    // The file a refusal names: the volume, or the table's record file.
    std::string HeldFile() const { return InVolume() ? path : dir / "records.dat"; }

    // A child running body, which answers its exit code; its steps meet this
    // program's over two pipes (Signal, Await).
    pid_t Fork(const std::function<int()>& body) {
        if (pipe(toParent) != 0 || pipe(toChild) != 0)
            throw std::runtime_error("no pipes");
        const pid_t child = fork();
        // Each keeps its own ends only, so that a side that ended is seen at once.
        if (child != 0) {
            close(std::exchange(toParent[1], -1));
            close(std::exchange(toChild[0], -1));
        } else {
            close(std::exchange(toParent[0], -1));
            close(std::exchange(toChild[1], -1));
        }
        if (child == 0) {
            int code = 99;
            try {
                code = body();
            } catch (...) {
                code = 98;
            }
            _exit(code);
        }
        return child;
    }
    static void Signal(int fd) {
        const char c = 1;
        if (write(fd, &c, 1) != 1)
            _exit(97);
    }
    static bool Await(int fd) {
        char c = 0;
        return read(fd, &c, 1) == 1;
    }
    static int ExitCode(pid_t child) {
        int status = 0;
        if (waitpid(child, &status, 0) != child)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // A child left waiting by a failed check sees its pipes close and ends.
    ~TwoPrograms() override {
        for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
            if (fd >= 0)
                close(fd);
    }

    TTempFolder dir;
    TRegistriesScope engine;
    std::string path = dir / "coll.edb";
    int toParent[2] = {-1, -1};
    int toChild[2] = {-1, -1};
};

// The writer opens first and posts its records in small flushes; the second program
// is refused at every open while the writer works, and the writer never notices.
TEST_P(TwoPrograms, AWriterHoldsTheDatabaseAndASecondProgramIsRefused) {
    CreateRecords();
    constexpr int32_t kCount = 300;
    const pid_t writer = Fork([&] {
        TTestDatabase c;
        TEasyDatabaseManager* db = Connect(c);
        {
            auto ds = OpenRecords(db);
            Signal(toParent[1]);
            for (int32_t k = 0; k < kCount; ++k) {
                AppendNumbered(*ds->manager, k);
                if (k % 10 == 9)
                    ds->FlushTable();
            }
            Signal(toParent[1]);
            if (!Await(toChild[0]))
                return 3;
        }
        db->DisconnectDatabase(c);
        return 0;
    });
    ASSERT_TRUE(Await(toParent[0])) << "the writer opened";
    std::string text;
    for (int attempt = 0; attempt < 20; ++attempt) {
        ASSERT_EQ(OpenAttempt(&text), kNativeOpenInAnotherProgram) << text;
        usleep(2000);
    }
    EXPECT_NE(text.find(HeldFile()), std::string::npos) << text;
    EXPECT_NE(text.find("is open in another program"), std::string::npos) << text;
    ASSERT_TRUE(Await(toParent[0])) << "the writer wrote";
    EXPECT_EQ(OpenAttempt(), kNativeOpenInAnotherProgram) << "held until it closes";
    Signal(toChild[1]);
    ASSERT_EQ(ExitCode(writer), 0);
    ExpectRecords(kCount);
}

// A program that only reads holds the database as well: a writer started second is
// refused at its open, and gets it once the reader closed (which wrote nothing).
TEST_P(TwoPrograms, AReaderHoldsTheDatabaseAndAWriterWaitsForItsClose) {
    CreateRecords();
    {
        TTestDatabase c;
        TEasyDatabaseManager* db = Connect(c);
        {
            auto ds = OpenRecords(db);
            for (int32_t k = 0; k < 10; ++k)
                AppendNumbered(*ds->manager, k);
        }
        db->DisconnectDatabase(c);
    }
    const pid_t writer = Fork([&] {
        if (!Await(toChild[0]))
            return 3;
        if (OpenAttempt() != kNativeOpenInAnotherProgram)
            return 4;
        Signal(toParent[1]);
        if (!Await(toChild[0]))
            return 5;
        TTestDatabase c;
        TEasyDatabaseManager* db = Connect(c);
        {
            auto ds = OpenRecords(db);
            for (int32_t k = 10; k < 110; ++k)
                AppendNumbered(*ds->manager, k);
        }
        db->DisconnectDatabase(c);
        return 0;
    });
    {
        TTestDatabase c;
        TEasyDatabaseManager* db = Connect(c);
        {
            auto reader = OpenRecords(db);
            Signal(toChild[1]);
            ASSERT_TRUE(Await(toParent[0])) << "the writer was refused";
            EXPECT_EQ(reader->manager->tableHeader.recordCount, 10);
            EXPECT_TRUE(RecordIntact(*reader->manager, 9));
        }
        db->DisconnectDatabase(c);
    }
    Signal(toChild[1]);
    ASSERT_EQ(ExitCode(writer), 0);
    ExpectRecords(110);
}

INSTANTIATE_TEST_SUITE_P(Stores, TwoPrograms,
                         ::testing::Values(TStore::Folder, TStore::Volume, TStore::EncryptedVolume),
                         [](const auto& info) {
                             switch (info.param) {
                             case TStore::Folder:
                                 return "Folder";
                             case TStore::Volume:
                                 return "Volume";
                             default:
                                 return "EncryptedVolume";
                             }
                         });

} // namespace
