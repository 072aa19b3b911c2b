// The engine unit's start-up and shut-down, datasets sharing one table manager,
// and the unit's small helpers.
#include "tests/support/EasyDataManagerTestSupport.h"
#include "tests/support/MemoryDataSet.h"

#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/dataset/Session.h"
#include "engine/storage/startup/EngineStartup.h"
#include "engine/storage/stores/PFSManager.h"

#include <gtest/gtest.h>


using namespace zam;
using namespace zam::managertest;

namespace {

// Covers the engine's counted start-up and shut-down, the life of a table manager shared by
// several datasets, and small helpers for field lists, streams and dates. The SharedTable fixture
// starts the engine, writes the table's files and connects a database; its Open then connects a
// dataset to that database before attaching it to the table manager. That manager goes away when
// its last dataset leaves or when the engine shuts down, so tests read the table file to see what
// was flushed.
TEST(EngineUnit, StartupMakesTheUnitsValuesOnce) {
    // This holds only if no earlier test in the process has left the engine running.
    EXPECT_THROW(SessionList(), Exception);
    EngineStartup();
    EngineStartup();
    EXPECT_TRUE(FoundationStarted()) << "the foundation starts first";
    EXPECT_TRUE(ManagerRegistriesReady());
    EXPECT_FALSE(IsDesignMode());
    ASSERT_NE(GetDefaultSession(), nullptr);
    EXPECT_EQ(GetDefaultSession()->SessionName(), "Default");
    EXPECT_TRUE(GetDefaultSession()->IsDefault());
    EXPECT_EQ(SessionList().Count(), 1);
    EXPECT_EQ(FileStoreManager().StoreCount(), 0u);
    // Two start-ups were made, so this call just lowers the count; the next one really stops the
    // engine.
    EngineShutdown();
    EXPECT_TRUE(EngineStarted()) << "as many shut-downs as start-ups";
    EngineShutdown();
    EXPECT_FALSE(EngineStarted());
    EXPECT_FALSE(ManagerRegistriesReady());
    EXPECT_THROW(SessionList(), Exception);
    EXPECT_FALSE(FoundationStarted());
}

// Datasets on one table through the registries, as the dataset layer opens them.
class SharedTable : public ::testing::Test {
protected:
    SharedTable() {
        EngineStartup();
        // The files must exist before a dataset attaches, since attaching opens the table.
        CreateTableFiles(dir.str(), "Records", NumberAndText());
        component.directory = dir.str();
        database = aaGetDatabaseManager(component);
        database->ConnectDatabase(component);
    }
    ~SharedTable() override {
        // A test that shuts the engine down itself sets database to null, because the manager is
        // already freed by then.
        if (database)
            database->DisconnectDatabase(component);
        EngineShutdown();
    }

    int Open(TTestDataset& ds, const std::string& tableName) {
        ds.tableName = tableName;
        database->ConnectDataset(ds);
        ds.dbManager = database;
        // The registry returns the manager already in use for this table or makes a new one.
        // Attach gives 0 on success; a failure is reported here, and the code is returned so the
        // caller can stop the test with ASSERT_EQ.
        int code = ds.Attach(aaGetDataManager(tableName, database));
        EXPECT_EQ(code, 0);
        return code;
    }

    // Members are destroyed after the destructor's body, so the engine has closed its files before
    // the folder goes.
    TTempFolder dir;
    TTestDatabase component;
    TEasyDatabaseManager* database = nullptr;
};

TEST_F(SharedTable, TwoDatasetsShareOneManagerUntilTheLastLeaves) {
    TTestDataset writer, reader;
    ASSERT_EQ(Open(writer, "Records"), 0);
    ASSERT_EQ(Open(reader, "records"), 0);
    ASSERT_EQ(writer.manager, reader.manager);
    EXPECT_EQ(writer.manager->GetDatasetCount(), 2);
    EXPECT_EQ(DataManagerRegistry().size(), 1u);

    // The reader keeps the change counter it built its view on.
    const int32_t seen = reader.manager->tableHeader.state;
    // Written through the writer but read through the reader: both point to the same manager, so
    // its header changes for both. The old value had to be copied before this append.
    AppendNumbered(*writer.manager, 0);
    EXPECT_NE(reader.manager->tableHeader.state, seen) << "the reader learns that the table changed";
    EXPECT_TRUE(RecordIntact(*reader.manager, 0));

    writer.Detach();
    EXPECT_EQ(DataManagerRegistry().size(), 1u) << "the reader still holds the manager";
    EXPECT_EQ(reader.manager->GetDatasetCount(), 1);
    reader.Detach();
    EXPECT_TRUE(DataManagerRegistry().empty()) << "freed when the last dataset detaches";
    // The manager no longer exists, so the file is the one place left to look; the value matches
    // the single record appended.
    EXPECT_EQ(StoredInt32(dir / "Records.dat", 264), 1) << "the last detach flushed the table";
}

TEST_F(SharedTable, ClosingAllDatasetsFreesTheManagerOnce) {
    TTestDataset first, second;
    ASSERT_EQ(Open(first, "Records"), 0);
    ASSERT_EQ(Open(second, "Records"), 0);
    AppendNumbered(*first.manager, 0);
    // The manager is freed during this call, so nothing below may use first.manager or
    // second.manager.
    first.manager->CloseAllDatasets();
    EXPECT_FALSE(first.active);
    EXPECT_FALSE(second.active);
    EXPECT_TRUE(DataManagerRegistry().empty());
    EXPECT_EQ(StoredInt32(dir / "Records.dat", 264), 1);
}

TEST_F(SharedTable, ShutdownFlushesAndClosesTablesStillOpen) {
    TTestDataset writer;
    ASSERT_EQ(Open(writer, "Records"), 0);
    for (int32_t k = 0; k < 5; ++k)
        AppendNumbered(*writer.manager, k);
    // Undoes the fixture's own start-up with the dataset still attached and five records appended.
    EngineShutdown();
    // The engine freed the managers under the dataset.
    writer.manager = nullptr;
    writer.dbManager = nullptr;
    // Makes the fixture's destructor skip its disconnect from a manager that is gone.
    database = nullptr;
    EXPECT_EQ(StoredInt32(dir / "Records.dat", 264), 5);
    // Started again so that the shut-down in the fixture's destructor has a start-up to match.
    EngineStartup();
}

// The shape of the engine's dataset: a framework dataset (so a component) that its
// table manager sees through the attached-dataset interface. Its cursor is open
// exactly while it is attached to the table manager.
class TAttachedMemoryDataSet : public test::TMemoryDataSet, public TAttachedDataset {
public:
    TAttachedMemoryDataSet(TEasyDatabaseManager& Database, TComponent* AOwner)
        : TMemoryDataSet({{"n", ftInteger}}, AOwner), FDatabase(Database) {}
    // Closing has to happen here: once the base destructor runs, virtual calls no longer reach
    // this class's ReleaseTable, and the table manager would keep a pointer to a dead dataset.
    ~TAttachedMemoryDataSet() override {
        Destroying();
        Close();
    }
    TEasyDataManager* Manager() const { return FManager; }

    bool InMemory() const override { return false; }
    bool Temporary() const override { return false; }
    bool ReadOnly() const override { return false; }
    void SetReadOnly(bool) override {}
    bool FastOpen() const override { return false; }
    std::string Password() const override { return ""; }
    bool Encrypted() const override { return false; }
    // The qualified name reaches the framework's version; a plain Active() would call this
    // override again without end.
    bool Active() const override { return TDataSet::Active(); }
    // A close asked for through the interface goes through the framework's SetActive, so its
    // events run as for a direct close.
    void SetActive(bool Value) override { TDataSet::SetActive(Value); }
    void FlushTable() override {}
    std::string ClassName() const override { return TComponent::ClassName(); }
    std::string TableName() const override { return "Records"; }
    std::string DatabaseName() const override { return ""; }
    std::string DatabaseFileName() const override { return ""; }
    std::string SessionName() const override { return ""; }
    TAttachedDatabase* Database() const override { return nullptr; }

protected:
    // Attaches to the table manager before opening the memory cursor. FManager is set after a
    // successful connect, so a refused connect leaves nothing for ReleaseTable to undo.
    void InternalOpen() override {
        TEasyDataManager* manager = aaGetDataManager("Records", &FDatabase);
        if (manager->ConnectDataset(this) != 0)
            throw Exception("the table does not open");
        FManager = manager;
        TMemoryDataSet::InternalOpen();
    }
    void ReleaseTable() override {
        TMemoryDataSet::ReleaseTable();
        // The pointer is cleared before disconnecting, because the manager may be freed when its
        // last dataset leaves; a repeated call then finds null and does nothing.
        if (TEasyDataManager* manager = std::exchange(FManager, nullptr))
            manager->DisconnectDataset(this);
    }

private:
    TEasyDatabaseManager& FDatabase;
    TEasyDataManager* FManager = nullptr;
};

TEST_F(SharedTable, ADataSetComponentIsClosedAndFreedThroughItsTableManager) {
    TComponent form;
    // The form owns this one and frees it, while mine has no owner and ends with the test's scope.
    auto* owned = new TAttachedMemoryDataSet(*database, &form);
    owned->Name = "Records";
    TAttachedMemoryDataSet mine(*database, nullptr);
    owned->Open();
    mine.Open();
    ASSERT_NE(owned->Manager(), nullptr);
    ASSERT_EQ(owned->Manager(), mine.Manager());
    EXPECT_EQ(owned->Manager()->GetDatasetCount(), 2);
    EXPECT_NE(owned->Manager()->GetDatasetsInfo().find("ds.classname = TAttachedMemoryDataSet"), std::string::npos);

    // The table manager closes the datasets through the interface: the framework's close runs.
    mine.Manager()->CloseAllDatasets();
    EXPECT_FALSE(owned->TDataSet::Active());
    EXPECT_FALSE(mine.TDataSet::Active());
    EXPECT_EQ(mine.Log.back(), "AfterClose");
    EXPECT_TRUE(DataManagerRegistry().empty());

    // Freed with its owner while open: it leaves the table manager on the way.
    owned->Open();
    // Component names are found whatever their case: the dataset is called Records.
    EXPECT_EQ(form.FindComponent("records"), owned);
    EXPECT_EQ(DataManagerRegistry().size(), 1u);
    // Deletes owned, whose destructor closes it, so the pointer must not be used after this line.
    form.DestroyComponents();
    EXPECT_TRUE(DataManagerRegistry().empty());
}

TEST(EngineUnitHelpers, SplitFieldList) {
    struct Case {
        const char* text;
        std::vector<std::string> parts;
    };
    // Commas and semicolons both separate, and spaces around a part are dropped. Empty parts are
    // not treated alike: a leading separator gives one, while a doubled or trailing one does not.
    const Case cases[] = {
        {"", {}},
        {"Artist", {"Artist"}},
        {"a, b;c", {"a", "b", "c"}},
        {"a;;b", {"a", "b"}},
        {"a;", {"a"}},
        {";a", {"", "a"}},
        {"   ", {""}},
    };
    for (const Case& c : cases) {
        // The list starts with an entry to show that parts are appended. The result counts just
        // the new ones: for "a, b;c" it is 3, while the list holds 4.
        std::vector<std::string> list{"kept"};
        EXPECT_EQ(SplitFieldList(c.text, list), int(c.parts.size())) << c.text;
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.parts.begin(), c.parts.end());
        EXPECT_EQ(list, expected) << c.text;
    }
}

TEST(EngineUnitHelpers, GraphicHeaderAndFieldTypes) {
    // Nine bytes end one short of a full BM mark after the first eight. The length is given
    // because the text holds zero bytes, which would otherwise end it early.
    TMemoryStream shortStream(std::string("\x01\x00\x00\x01xxxxB", 9));
    EXPECT_FALSE(IsStreamGraphic(shortStream));
    // The literal is split because a hex escape takes in all hex digits that follow, so abcd would
    // become part of it.
    TMemoryStream bitmap(std::string("\x01\x00\x00\x01" "abcdBMrest", 14));
    // Starts away from the beginning to show that the check reads from the start and leaves the
    // position at 0.
    bitmap.SetPosition(5);
    EXPECT_TRUE(IsStreamGraphic(bitmap));
    EXPECT_EQ(bitmap.Position(), 0);
    // Differs from the accepted stream in the fourth byte alone.
    TMemoryStream other(std::string("\x01\x00\x00\x02" "abcdBMrest", 14));
    EXPECT_FALSE(IsStreamGraphic(other));

    EXPECT_FALSE(IsIndexableFieldType(ftAutoInc));
    EXPECT_FALSE(IsIndexableFieldType(ftBytes));
    EXPECT_TRUE(IsIndexableFieldType(ftLargeint));
    EXPECT_TRUE(IsIndexableFieldType(ftDateTime));
    EXPECT_TRUE(IsBlobFieldType(ftFmtMemo));
    EXPECT_FALSE(IsBlobFieldType(ftWideString));
    EXPECT_TRUE(FieldDefsContain({"Artist", "Title"}, "TITLE"));
    EXPECT_FALSE(FieldDefsContain({}, "Title"));
}

TEST(EngineUnitHelpers, DateTimeToStorage) {
    int32_t day = 0;
    // Days are stored with 0001-01-01 as day 1, which means adding 693594: -693593 + 693594 = 1.
    DateTimeToStorage(ftDate, &day, -693593.0); // 0001-01-01
    EXPECT_EQ(day, 1);
    int32_t msecs = 0;
    // Half a day is 43200000 milliseconds.
    DateTimeToStorage(ftTime, &msecs, 0.5);
    EXPECT_EQ(msecs, 12 * 3600 * 1000);
    double total = 0;
    // The field type decides what is written, so the variable must fit it: a double here, a 32-bit
    // integer for the two above. The value 1.25 gives day 693594 + 1 = 693595 in milliseconds,
    // plus a quarter of a day, 21600000.
    DateTimeToStorage(ftDateTime, &total, 1.25); // 1899-12-31 06:00
    EXPECT_DOUBLE_EQ(total, 693595.0 * 86400000.0 + 6 * 3600 * 1000);
}

} // namespace
