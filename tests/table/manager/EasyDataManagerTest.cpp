// The table manager: open codes, attaching datasets, flushing around the change
// counter, record encryption and checks, look-ups.
#include "tests/support/EasyDataManagerTestSupport.h"

#include "engine/storage/stores/PFSManager.h"
#include "tests/support/FaultDiskIO.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

using namespace zam;
using namespace zam::managertest;

namespace {

// Drives the table manager against real files in a temporary folder, with the fault-injecting disk
// layer under the file stores. A typical test writes a table with CreateTableFiles, attaches a
// dataset through OpenTable or OpenCode, works on the manager, and then checks the stored bytes or
// reopens the table. Attaching the first dataset opens the files and detaching the last one
// flushes, closes and frees the manager, so datasets sit in inner blocks wherever the files must
// be closed before the next step. A manager whose first attach was refused has no dataset to free
// it, so the helpers do that.
class TableManager : public ::testing::Test {
protected:
    void SetUp() override {
        // The disk layer goes in before the database manager is made, so that whatever the manager
        // asks of the disk from its constructor on can be counted or made to fail.
        FileStoreManager().SetDiskIO(io);
        db = new TEasyDatabaseManager(dir.str());
    }

    TEasyDataManager* NewManager(const std::string& name = "t") { return new TEasyDataManager(name, db); }

    // Opens a new dataset on a new manager of table t; the code must be 0.
    std::unique_ptr<TTestDataset> OpenTable(const std::string& password = "", bool readOnly = false) {
        // Password and read-only flag must be set before Attach, because the attach opens the
        // table with them.
        auto ds = std::make_unique<TTestDataset>();
        ds->password = password;
        ds->readOnly = readOnly;
        TEasyDataManager* m = NewManager();
        int code = ds->Attach(m);
        // A refused dataset does not keep the manager alive, so it would stay registered and
        // disturb the next open.
        if (code != 0)
            TEasyDataManager::Free(m);
        // Not an ASSERT, which cannot be used in a function returning a value; after a failed open
        // the caller still gets the dataset, so a test that depends on its manager checks that
        // itself.
        EXPECT_EQ(code, 0);
        return ds;
    }

    // Returns the code of one open attempt and leaves nothing behind: after a success the local
    // dataset goes out of scope and closes the table, after a refusal the manager is freed here.
    int OpenCode(const std::string& password = "", bool repair = false) {
        TTestDataset ds;
        ds.password = password;
        TEasyDataManager* m = NewManager();
        // Set before Attach, since the open itself decides whether an unreadable BLOB index is
        // refused or replaced.
        m->FRepairIsRunning = repair;
        int code = ds.Attach(m);
        if (code != 0) {
            EXPECT_EQ(m->GetDatasetCount(), 0) << "a refused dataset leaves the list";
            TEasyDataManager::Free(m);
        }
        return code;
    }

    // Counts the files the disk store still holds open for this folder; a store that is not found
    // counts as none.
    size_t OpenStoreFiles() {
        TAbstractPlainFileSystem* store = FileStoreManager().FindPFS(db->FDatabaseName, fsmDisk, false);
        return store ? store->OpenFileList().size() : 0;
    }

    // Both values are read from the file and not from the manager, so they show what a flush has
    // really written. The count takes bytes 264 to 267, just before the version at 268, and the
    // state takes the last four bytes of the 284-byte fixed header.
    int32_t StoredRecordCount() { return StoredInt32(dir / "t.dat", 264); }
    int32_t StoredState() { return StoredInt32(dir / "t.dat", 280); }

    // Members are destroyed in reverse order, so the folder outlives the engine scope declared
    // after it.
    TTempFolder dir;
    TRegistriesScope engine;
    std::shared_ptr<TFaultInjectingDiskIO> io = std::make_shared<TFaultInjectingDiskIO>();
    TEasyDatabaseManager* db = nullptr;
};

TEST_F(TableManager, OpenCodesForMissingAndDamagedFiles) {
    EXPECT_EQ(OpenCode(), otNoRecordFile);
    EXPECT_EQ(OpenStoreFiles(), 0u);

    // Ten bytes cannot hold the 284-byte fixed header, so the file is found but cannot be read as
    // a table.
    WriteFileBytes(dir / "t.dat", std::vector<uint8_t>(10, 'x'));
    EXPECT_EQ(OpenCode(), otFilesFailed);
    EXPECT_EQ(OpenStoreFiles(), 0u);

    // Writes a sound t.dat over the damaged one, so that the BLOB index spoiled next is the only
    // thing wrong.
    CreateTableFiles(dir.str(), "t", {Field("n", ftInteger, 4), Field("b", ftBlob, 0)});
    WriteFileBytes(dir / "t.bif", std::vector<uint8_t>(40, 0x77));
    EXPECT_EQ(OpenCode(), otBLOBIndexFailed);
    EXPECT_EQ(OpenStoreFiles(), 0u);
    EXPECT_EQ(OpenCode("", true), otOpened) << "repair replaces an unreadable BLOB index by an empty one";
    // Empty only if the three refused managers and the one that opened are all gone.
    EXPECT_TRUE(DataManagerRegistry().empty());
}

TEST_F(TableManager, EncryptedTablesNeedTheirPassword) {
    CreateTableFiles(dir.str(), "t", NumberAndText(), true);
    EXPECT_EQ(OpenCode(""), otWrongPassword) << "an empty password never opens an encrypted table";
    // The password is judged by the stored records, and there are none yet. The same kind of open
    // is refused further down, once two records exist.
    EXPECT_EQ(OpenCode("any"), otOpened) << "without records any password opens it";
    {
        // The block ends the dataset and so writes both records; without that the file searched
        // below would hold none.
        auto ds = OpenTable("secret");
        AppendNumbered(*ds->manager, 0);
        AppendNumbered(*ds->manager, 1);
    }
    std::vector<uint8_t> file = ReadWholeFile(dir / "t.dat");
    // The - 1 leaves out the literal's terminating zero, so the eight characters alone are
    // searched for; a result equal to end() means they were not found.
    EXPECT_EQ(std::search(file.begin(), file.end(), std::begin("record 1"), std::end("record 1") - 1), file.end())
        << "field data is stored enciphered";
    EXPECT_EQ(OpenCode("wrong"), otWrongPassword);
    EXPECT_EQ(OpenCode(""), otWrongPassword);
    auto ds = OpenTable("secret");
    EXPECT_TRUE(RecordIntact(*ds->manager, 0));
    EXPECT_TRUE(RecordIntact(*ds->manager, 1));
}

TEST_F(TableManager, DesignTimePromptRetriesUntilCancelled) {
    CreateTableFiles(dir.str(), "t", NumberAndText(), true);
    {
        // One record has to be stored first, because an empty encrypted table would accept "bad"
        // without a prompt.
        auto ds = OpenTable("secret");
        AppendNumbered(*ds->manager, 0);
    }
    auto ui = std::make_shared<TRecordingUI>();
    TUIScope scope(ui);
    TDesignModeScope designTime;
    ui->Answers = {"wrong", "also wrong"};
    EXPECT_EQ(OpenCode("bad"), otPasswordCancelled);
    // The dataset's own "bad" fails, the first two prompts return the two wrong answers, and the
    // third finds no answer left, which counts as cancelling.
    EXPECT_EQ(ui->Prompts, 3);
    ui->Prompts = 0;
    ui->Answers = {"wrong", "secret"};
    {
        TTestDataset ds;
        ds.password = "bad";
        ASSERT_EQ(ds.Attach(NewManager()), otOpened);
        EXPECT_EQ(ui->Prompts, 2);
        // The manager keeps the password that opened the table, not the one the dataset came with;
        // later reads are deciphered with it.
        EXPECT_EQ(ds.manager->FPassword.str(), "secret");
        EXPECT_EQ(ds.manager->tableFile, nullptr) << "design time keeps the files closed between reads";
        EXPECT_TRUE(RecordIntact(*ds.manager, 0));
    }
}

TEST_F(TableManager, FlushedRecordsSurviveAReopen) {
    CreateTableFiles(dir.str(), "t", NumberAndText());
    int32_t slot;
    {
        auto ds = OpenTable();
        for (int32_t k = 0; k < 50; ++k)
            AppendNumbered(*ds->manager, k);
        // Kept for the size check below, when this dataset and its manager are gone.
        slot = ds->manager->layout.recInfoBufferSize;
        EXPECT_EQ(StoredRecordCount(), 0) << "nothing reaches the file before a flush";
        ds->manager->FlushBuffers();
        EXPECT_EQ(StoredRecordCount(), 50);
        // The state counter moves by one for each appended record, so it equals the count here.
        EXPECT_EQ(StoredState(), 50);
    }
    // The file is the fixed header, one 267-byte header for each of the two fields, and the slots:
    // 284 + 534 = 818 bytes before the first record, then 50 slots with nothing between or after
    // them.
    EXPECT_EQ(ReadWholeFile(dir / "t.dat").size(), size_t(284 + 2 * 267 + 50 * slot));
    auto ds = OpenTable();
    ASSERT_EQ(ds->manager->tableHeader.recordCount, 50);
    for (int32_t k = 0; k < 50; ++k)
        EXPECT_TRUE(RecordIntact(*ds->manager, k));
}

TEST_F(TableManager, FlushingTwiceWithoutAChangeWritesNothing) {
    CreateTableFiles(dir.str(), "t", NumberAndText());
    auto ds = OpenTable();
    AppendNumbered(*ds->manager, 0);
    ds->manager->FlushBuffers();
    // The total already includes the writes of the first flush, so only a difference shows that
    // the second one wrote.
    const int writes = io->Calls(TDiskOp::Write);
    ds->manager->FlushBuffers();
    EXPECT_EQ(io->Calls(TDiskOp::Write), writes);
}

TEST_F(TableManager, FlushWritesALogThatDidNotMoveTheCounter) {
    CreateTableFiles(dir.str(), "t", {Field("n", ftInteger, 4), Field("b", ftBlob, 0)});
    auto ds = OpenTable();
    TEasyDataManager& m = *ds->manager;
    AppendNumbered(m, 0);
    m.FlushBuffers();
    // An unchanged counter alone must not make FlushBuffers return early: the log may still hold
    // blocks, and they would be left unwritten.
    const int32_t state = m.tableHeader.state;
    // A BLOB block write goes through the log and leaves the counter alone.
    auto block = std::make_unique<uint8_t[]>(512);
    std::memset(block.get(), 0xAB, 512);
    // Names the first block of t.bdf, so the file must end up exactly 512 bytes long.
    TaaBLOBPart part{0, 1};
    m.bufferLog->Append(std::move(block), 512, std::span<const TaaBLOBPart>(&part, 1), 1);
    m.FlushBuffers();
    EXPECT_EQ(m.tableHeader.state, state);
    // Written items must leave the log, or the next flush would write them again.
    EXPECT_TRUE(m.bufferLog->Items.empty());
    std::vector<uint8_t> data = ReadWholeFile(dir / "t.bdf");
    ASSERT_EQ(data.size(), 512u);
    EXPECT_EQ(data[0], 0xAB);
    EXPECT_EQ(data[511], 0xAB);
}

TEST_F(TableManager, TheLogReachesTheFilesBeforeTheHeader) {
    CreateTableFiles(dir.str(), "t", {Field("n", ftInteger, 4), Field("b", ftBlob, 0)});
    auto ds = OpenTable();
    TEasyDataManager& m = *ds->manager;
    for (int32_t k = 0; k < 3; ++k) {
        AppendNumbered(m, k);
        auto block = std::make_unique<uint8_t[]>(512);
        // Record k puts its block at position k, so the three blocks make a file of 3 * 512 = 1536
        // bytes.
        TaaBLOBPart part{k, 1};
        m.bufferLog->Append(std::move(block), 512, std::span<const TaaBLOBPart>(&part, 1), 1);
    }
    // Only the BLOB data file fails; t.dat could be written, so a count of 0 below comes from the
    // order of the flush and not from the fault.
    io->AddFault(TDiskFault{TDiskOp::Write, "t.bdf", 0, -1});
    EXPECT_THROW(m.FlushBuffers(), std::exception);
    io->ClearFaults();
    EXPECT_EQ(StoredRecordCount(), 0) << "a header must never count records whose data did not reach the files";
    m.FlushBuffers();
    EXPECT_EQ(StoredRecordCount(), 3) << "the log is kept and written by the next flush";
    EXPECT_EQ(ReadWholeFile(dir / "t.bdf").size(), 3u * 512u);
}

TEST_F(TableManager, AFailedFlushAtCloseIsReported) {
    CreateTableFiles(dir.str(), "t", NumberAndText());
    auto ui = std::make_shared<TRecordingUI>();
    TUIScope scope(ui);
    auto ds = OpenTable();
    AppendNumbered(*ds->manager, 0);
    // The record is still in the cache, so the first write to t.dat is the one the close makes.
    io->AddFault(TDiskFault{TDiskOp::Write, "t.dat", 0, -1});
    try {
        // Detach must do three things despite the failure: show the message once, throw, and still
        // finish closing.
        ds->Detach();
        ADD_FAILURE() << "the close reported success";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot flush changes"), std::string::npos) << e.what();
    }
    io->ClearFaults();
    ASSERT_EQ(ui->Messages.size(), 1u);
    EXPECT_EQ(ui->Messages[0],
              "TEasyDataManager.CloseTable - Cannot flush changes. Probably the table is opened by other application.");
    EXPECT_TRUE(DataManagerRegistry().empty()) << "the close completes and the manager is freed";
    EXPECT_EQ(OpenStoreFiles(), 0u);
}

TEST_F(TableManager, CheckTextIsComparedOverItsWholeLength) {
    CreateTableFiles(dir.str(), "t", NumberAndText(), true);
    auto ds = OpenTable("pw");
    TEasyDataManager& m = *ds->manager;
    std::vector<uint8_t> image = RecordImage(m, 7);
    // Points into image itself, so CountBufferCrc stores the text inside the record and the later
    // checks read it from there.
    uint8_t* crc = image.data() + m.layout.recCrcOffset;
    m.CountBufferCrc(image.data(), m.layout.recordSize, crc);
    // The first byte holds the length of the text and the characters follow it.
    EXPECT_EQ(crc[0], 8) << "eight characters of check text";
    EXPECT_TRUE(m.CheckBufferCrc(image.data(), m.layout.recordSize, crc));
    // The characters stay as they are and only the length shrinks. A comparison over the stored
    // length would accept each of these, and with length 0 it would accept any record.
    for (uint8_t shortened : {uint8_t(0), uint8_t(1), uint8_t(4), uint8_t(7)}) {
        std::vector<uint8_t> copy = image;
        copy[size_t(m.layout.recCrcOffset)] = shortened;
        EXPECT_FALSE(m.CheckBufferCrc(copy.data(), m.layout.recordSize, copy.data() + m.layout.recCrcOffset))
            << "a stored text of " << int(shortened) << " characters";
    }
    // One flipped data bit gives another check text while the stored one is unchanged.
    image[0] ^= 1;
    EXPECT_FALSE(m.CheckBufferCrc(image.data(), m.layout.recordSize, crc));
}

TEST_F(TableManager, RecordImagesAreEncipheredAndChecked) {
    CreateTableFiles(dir.str(), "t", NumberAndText(), true);
    auto ds = OpenTable("pw");
    TEasyDataManager& m = *ds->manager;
    const std::vector<uint8_t> plain = RecordImage(m, 3);
    std::vector<uint8_t> image = plain;
    m.ChangeBufferEncryption(image.data(), 1);
    // Only the first recordSize bytes are compared, the range the check text is computed over.
    EXPECT_NE(std::vector<uint8_t>(image.begin(), image.begin() + m.layout.recordSize),
              std::vector<uint8_t>(plain.begin(), plain.begin() + m.layout.recordSize));
    // Copied while still enciphered, because the next line turns image back into plain data.
    std::vector<uint8_t> tampered = image;
    m.ChangeBufferEncryption(image.data(), 0);
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + m.layout.recordSize, image.begin()));
    tampered[2] ^= 0x40;
    // The inner catch checks the message and throws again, so that EXPECT_THROW still sees the
    // exception.
    EXPECT_THROW(
        {
            try {
                m.ChangeBufferEncryption(tampered.data(), 0);
            } catch (const Exception& e) {
                EXPECT_STREQ(e.what(), "Error in TEasyDataManager.ChangeBufferEncryption - crc error, decoding");
                throw;
            }
        },
        Exception);
    EXPECT_THROW(m.ChangeBufferEncryption(nullptr, 1), Exception);
}

TEST_F(TableManager, FieldAndIndexLookUps) {
    CreateTableFiles(dir.str(), "t", NumberAndText());
    auto ds = OpenTable();
    TEasyDataManager& m = *ds->manager;
    // The result is -1 for the record id, which is no stored field, and -2 for an unknown name.
    // With true as second argument an unknown name raises instead.
    EXPECT_EQ(m.InternalGetFieldNo("ID", false), -1);
    EXPECT_EQ(m.InternalGetFieldNo("N", false), 0);
    EXPECT_EQ(m.InternalGetFieldNo("s", true), 1);
    EXPECT_EQ(m.InternalGetFieldNo("missing", false), -2);
    try {
        m.InternalGetFieldNo("missing", true);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Error in TEasyDataManager.InternalGetFieldNo - field \"missing\" not found!");
    }
    EXPECT_EQ(m.InternalGetFieldType(-1), ftAutoInc);
    // The table has fields 0 and 1, so 2 is one past the end; it answers like the id at -1.
    EXPECT_EQ(m.InternalGetFieldType(2), ftAutoInc);
    EXPECT_EQ(m.InternalGetFieldType(1), ftString);
    EXPECT_EQ(m.InternalGetIndexNo("none"), -1);

    AppendNumbered(m, 0);
    // Record 0 already took id 1 and the next would be 2; setting the value back makes record 1
    // take id 1 again.
    m.SetAutoIncValue(1);
    AppendRecord(m, RecordImage(m, 1));
    EXPECT_EQ(CachedId(m, 1), 1) << "SetAutoIncValue(1) makes the next id 1";
}

TEST_F(TableManager, DatasetsShareTheManagerUnderTheFirstOnesRules) {
    CreateTableFiles(dir.str(), "t", NumberAndText(), true);
    auto first = OpenTable("pw");
    TEasyDataManager* m = first->manager;
    TTestDataset same;
    same.password = "pw";
    EXPECT_EQ(same.Attach(m), otOpened);
    TTestDataset other;
    other.password = "other";
    try {
        other.Attach(m);
        ADD_FAILURE() << "another password was accepted on an enciphered table";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "TEasyDataManager.ConnectDataset - Inavlid password for table \"t\"");
    }
    // The password is compared after the dataset has joined the list, so unlike a refused first
    // dataset this one stays until it is disconnected.
    EXPECT_EQ(m->GetDatasetCount(), 3) << "the refused dataset has joined and must be detached";
    m->DisconnectDataset(&other);
    TTestDataset memory;
    memory.inMemory = true;
    memory.password = "pw";
    EXPECT_THROW(memory.Attach(m), Exception) << "memory and store modes never mix";
    // The two with the right password remain. The memory dataset was turned away before it joined,
    // so it needs no disconnect.
    EXPECT_EQ(m->GetDatasetCount(), 2);
    const std::string info = m->GetDatasetsInfo();
    // rfind with position 0 looks only at the start of the text, so this is a prefix check.
    EXPECT_EQ(info.rfind("Count = 2\r\n\r\nds = ", 0), 0u) << info;
    EXPECT_NE(info.find("ds.classname = TTestDataset\r\n"), std::string::npos);
    EXPECT_NE(info.find("ds.Fdatabase = nil\r\n"), std::string::npos);
}

TEST_F(TableManager, AnotherPasswordIsHarmlessOnAPlainTable) {
    CreateTableFiles(dir.str(), "t", NumberAndText());
    auto first = OpenTable("one");
    TTestDataset second;
    second.password = "two";
    // Nothing is enciphered, so there is nothing a different password could spoil and it is not
    // refused.
    EXPECT_EQ(second.Attach(first->manager), otOpened);
}

TEST_F(TableManager, OldTablesAreUpgradedWhenOpened) {
    TTableFileHeaders old;
    old.tableHeader.version = 2.1;
    old.tableHeader.sequenceName.assign("id");
    old.tableHeader.recordCount = 3;
    old.tableHeader.sequenceValue = 3;
    old.tableHeader.state = 3;
    old.fieldHeaders = NumberAndText();
    // Must follow the header and field values and precede Encode and the slot offsets, which use
    // the sizes worked out here.
    old.UpdateLayout();
    std::vector<uint8_t> file = old.Encode();
    for (int32_t k = 0; k < 3; ++k) {
        std::vector<uint8_t> slot(size_t(old.layout.recInfoBufferSize), 0);
        std::memcpy(slot.data() + old.layout.fieldOffsets[0], &k, 4);
        const std::string text = "record " + std::to_string(k);
        std::memcpy(slot.data() + old.layout.fieldOffsets[1], text.data(), text.size());
        // Ids run one ahead of the record number, as appending would have given them: 1, 2 and 3,
        // matching the sequence value 3.
        TRecordSlot(old.layout, slot).SetRecordId(k + 1);
        file.insert(file.end(), slot.begin(), slot.end());
    }
    WriteFileBytes(dir / "t.dat", file);
    {
        auto ds = OpenTable();
        TEasyDataManager& m = *ds->manager;
        EXPECT_DOUBLE_EQ(m.tableHeader.version, 4.5);
        // The upgrade also rebuilds the layout for the new header size, 818 bytes, and the records
        // must still be found behind it.
        EXPECT_EQ(m.layout.tableHeaderSize, 284 + 2 * 267);
        for (int32_t k = 0; k < 3; ++k)
            EXPECT_TRUE(RecordIntact(m, k));
        AppendNumbered(m, 3);
    }
    std::vector<uint8_t> stored = ReadWholeFile(dir / "t.dat");
    double version;
    // Copied out because byte 268 is not aligned for a double.
    std::memcpy(&version, stored.data() + 268, 8);
    EXPECT_DOUBLE_EQ(version, 4.5);
    auto ds = OpenTable();
    ASSERT_EQ(ds->manager->tableHeader.recordCount, 4);
    // Three records from the old file and the one appended after the upgrade.
    for (int32_t k = 0; k < 4; ++k)
        EXPECT_TRUE(RecordIntact(*ds->manager, k));
}

TEST_F(TableManager, AWritableDatasetReopensAReadOnlyTableForWriting) {
    CreateTableFiles(dir.str(), "t", NumberAndText());
    OpenTable(); // makes the index file, which a read-only open cannot
    auto reader = OpenTable("", true);
    ASSERT_NE(reader->manager, nullptr);
    TEasyDataManager* m = reader->manager;
    EXPECT_TRUE(m->FReadOnly);
    EXPECT_TRUE(m->tableFile->ReadOnly());
    TTestDataset writer;
    // Attaching a dataset that wants to write must change both the manager's flag and the file
    // handle; with the flag alone the flush below would fail.
    ASSERT_EQ(writer.Attach(m), otOpened);
    EXPECT_FALSE(m->FReadOnly);
    EXPECT_FALSE(m->tableFile->ReadOnly());
    AppendNumbered(*m, 0);
    m->FlushBuffers();
    EXPECT_EQ(StoredRecordCount(), 1);
}

TEST_F(TableManager, FileStoreModeFollowsTheDatasets) {
    // In the rows that raise, the mode is not looked at.
    struct Case {
        std::vector<std::pair<bool, bool>> datasets; // (InMemory, Temporary)
        TaaFileStoreMode mode;
        bool raises;
    };
    // Datasets that agree give their common mode. A mixture raises whichever kind comes first, and
    // so does an empty list, which has nothing to decide by.
    const Case cases[] = {
        {{{false, false}}, fsmDefault, false},
        {{{true, false}, {true, false}}, fsmInMemory, false},
        {{{false, true}}, fsmTemporary, false},
        {{{false, true}, {false, false}}, fsmTemporary, true},
        {{{true, false}, {false, false}}, fsmDefault, true},
        {{}, fsmDefault, true},
    };
    for (const Case& c : cases) {
        TEasyDataManager* m = NewManager();
        std::vector<std::unique_ptr<TTestDataset>> datasets;
        for (auto [inMemory, temporary] : c.datasets) {
            datasets.push_back(std::make_unique<TTestDataset>());
            datasets.back()->inMemory = inMemory;
            datasets.back()->temporary = temporary;
            // Put straight into the list, because Attach would try to open files that do not
            // exist.
            m->DatasetList.push_back(datasets.back().get());
        }
        if (c.raises)
            EXPECT_THROW(m->DetectFileStoreMode(), Exception);
        else
            EXPECT_EQ(m->DetectFileStoreMode(), c.mode);
        // The datasets were never attached, so they are taken out by hand before the manager is
        // freed.
        m->DatasetList.clear();
        TEasyDataManager::Free(m);
    }
}

TEST_F(TableManager, BLOBIndexFollowsTheRecordCountAtOpen) {
    for (bool designTime : {false, true}) {
        SCOPED_TRACE(designTime ? "design time" : "run time");
        CreateTableFiles(dir.str(), "t", {Field("n", ftInteger, 4), Field("b", ftBlob, 0)});
        {
            auto ds = OpenTable();
            AppendNumbered(*ds->manager, 0);
            AppendNumbered(*ds->manager, 1);
        }
        // Read after the close, so it already includes both appends.
        const int32_t state = StoredState();
        // An index that lost its groups (as after a crash between the two writes).
        CreateTableFiles(dir.str(), "blobonly", {Field("n", ftInteger, 4), Field("b", ftBlob, 0)});
        // Renaming replaces the target. t.dat still counts two records while the BLOB index now
        // comes from an empty table and counts none.
        fs::rename(dir.Path / "blobonly.bif", dir.Path / "t.bif");
        fs::rename(dir.Path / "blobonly.bdf", dir.Path / "t.bdf");
        // Switched on only now, so that both passes prepare their files in the same way.
        TDesignModeScope designMode(designTime);
        {
            auto ds = OpenTable();
            ASSERT_NE(ds->manager, nullptr);
            EXPECT_EQ(ds->manager->blobFileHeader.recordCount, 2);
            EXPECT_EQ(ds->manager->blobMap.ItemCount, 2);
            // Read while the table is still open: adding the two missing groups counts as one
            // change, and the open does not leave it for a later flush.
            EXPECT_EQ(StoredState(), state + 1) << "the repair is counted and flushed at once";
        }
    }
}

} // namespace
