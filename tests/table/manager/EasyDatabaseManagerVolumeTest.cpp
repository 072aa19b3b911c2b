// Single-file databases: the database manager keeps its tables in a volume
// through the volume store, opened with the components' password, held on disk
// or in memory; files with a password of their own ask through the engine's
// prompt.
#include "tests/support/EasyDataManagerTestSupport.h"

#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/base/NativeErrors.h"
#include "tests/support/FaultDiskIO.h"
#include "engine/storage/stores/ESFSStore.h"
#include "engine/storage/volume/ESFSPartFiles.h"
#include "engine/storage/volume/ESingleFileSystem.h"
#include "engine/storage/stores/PFSManager.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <random>

using namespace zam;
using namespace zam::managertest;

namespace {

const TFieldDefinitions kFields = {{"id", ftAutoInc, 0, false}, {"n", ftInteger, 0, false}, {"s", ftString, 20, false}};

// Each test runs once per password of the instantiation below: the empty one makes a plain volume,
// the other an encrypted one. Members are destroyed in reverse order, so the engine's registries
// go before the folder that holds the volume; path is built from dir and has to stay declared
// after it.
class VolumeDatabase : public ::testing::TestWithParam<std::string> {
protected:
    const std::string& Password() const { return GetParam(); }

    void CreateVolume() { ASSERT_TRUE(FileStoreManager().CreatePhysESFS(path, Password(), false, dfmNormal)); }

    // A manager for the component, connected to it.
    TEasyDatabaseManager* Connect(TTestDatabase& component) {
        // The caller gets a bare pointer and must not delete it: disconnecting the last component
        // ends the manager, after which the pointer is dead.
        auto* m = new TEasyDatabaseManager(component);
        m->ConnectDatabase(component);
        return m;
    }
    // Null while no volume is open on path. The last argument asks for the volume on disk; one
    // held in memory is looked up with true.
    TAbstractPlainFileSystem* RegisteredVolume() { return FileStoreManager().FindPFS(path, fsmESFS, false); }

    // Opens table "records" of db for a dataset; the code must be otOpened.
    std::unique_ptr<TTestDataset> OpenRecords(TEasyDatabaseManager* db) {
        auto ds = std::make_unique<TTestDataset>();
        ds->tableName = "records";
        ds->databaseFileName = path;
        auto* m = new TEasyDataManager("records", db);
        const int code = ds->Attach(m);
        // Attaching is what ties the manager to the dataset. With another code that has not
        // happened, so the manager is freed here, before the expectation reports the code.
        if (code != otOpened)
            TEasyDataManager::Free(m);
        EXPECT_EQ(code, otOpened);
        return ds;
    }

    // A new component connected to the volume finds records 0 .. count-1 in table
    // "records", each intact.
    void ExpectRecordsIntact(int32_t count) {
        TTestDatabase reader;
        reader.databaseFileName = path;
        reader.password = Password();
        TEasyDatabaseManager* db = Connect(reader);
        ASSERT_EQ(db->DatabaseList.size(), 1u);
        {
            // The inner scope closes the dataset, and with it the table, before the component
            // disconnects and the manager goes.
            auto ds = OpenRecords(db);
            ASSERT_EQ(ds->manager->tableHeader.recordCount, count);
            for (int32_t k = 0; k < count; ++k)
                EXPECT_TRUE(RecordIntact(*ds->manager, k));
        }
        db->DisconnectDatabase(reader);
    }

    TTempFolder dir;
    TRegistriesScope engine;
    // The volume's file name, not yet a file: CreateVolume makes it, so a test decides when the
    // volume starts to exist.
    std::string path = dir / "coll.esfs";
};

TEST_P(VolumeDatabase, RecordsFlushedIntoTheVolumeSurviveItsClosing) {
    CreateVolume();
    // Kept for the comparison after the close, which shows that the table's data really reached
    // the file.
    const auto emptyVolume = ReadWholeFile(path);
    TTestDatabase component;
    component.databaseFileName = path;
    component.password = Password();
    TEasyDatabaseManager* db = Connect(component);
    ASSERT_EQ(db->DatabaseList.size(), 1u);
    EXPECT_TRUE(db->bDatabaseFile);
    EXPECT_EQ(db->DefaultFileStoreMode, fsmESFS);
    EXPECT_NE(RegisteredVolume(), nullptr) << "connecting opens the volume";
    EXPECT_TRUE(db->GetExists());

    CreateTableWith(db, "records", kFields);
    // fsmDefault leads to the volume here because connecting set DefaultFileStoreMode to fsmESFS;
    // the next check makes sure that no loose file appeared in the folder instead.
    EXPECT_TRUE(db->aaFileExists("records.dat", fsmDefault));
    EXPECT_FALSE(fs::exists(dir.Path / "records.dat")) << "the table lives inside the volume";
    std::vector<std::string> tables;
    db->GetNonTempTablesList(tables);
    EXPECT_EQ(tables, (std::vector<std::string>{"records"}));
    {
        auto ds = OpenRecords(db);
        for (int32_t k = 0; k < 40; ++k)
            AppendNumbered(*ds->manager, k);
        ds->manager->FlushBuffers();
    }
    db->DisconnectDatabase(component); // the last one: the manager goes, and the volume closes
    EXPECT_EQ(RegisteredVolume(), nullptr);
    EXPECT_NE(ReadWholeFile(path), emptyVolume);
    EXPECT_EQ(IsVolumeEncrypted(path), !Password().empty());
    {
        // Opens the file directly, past the database manager, once the manager's own volume is
        // closed. The scope closes this one too before the records are read through a new
        // component.
        TESingleFileSystem volume(path, 0x40, Password(), "", "");
        EXPECT_TRUE(volume.FileExists("records.dat"));
    }
    ExpectRecordsIntact(40);
}

TEST_P(VolumeDatabase, AnInMemoryVolumeLeavesItsFileUntilItIsMovedToDisk) {
    CreateVolume();
    const auto onDisk = ReadWholeFile(path);
    TTestDatabase component;
    component.databaseFileName = path;
    component.password = Password();
    component.inMemory = true;
    TEasyDatabaseManager* db = Connect(component);
    ASSERT_EQ(db->DatabaseList.size(), 1u);
    CreateTableWith(db, "records", kFields);
    EXPECT_TRUE(db->aaFileExists("records.dat", fsmDefault));
    // One store in all: the volume itself is held in memory, and creating the table in it adds no
    // separate memory store.
    EXPECT_EQ(FileStoreManager().StoreCount(), 1u);
    {
        auto ds = OpenRecords(db);
        for (int32_t k = 0; k < 5; ++k)
            AppendNumbered(*ds->manager, k);
        // This flush ends in the volume's memory, not on disk; the file comparison further down
        // depends on it having run.
        ds->manager->FlushBuffers();
    }
    // Memory-store requests of a volume held in memory are served by the volume.
    TAbstractFile* file = db->OpenFile("records.dat", fsmInMemory, false, false, true);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->PFSHandle(), FileStoreManager().FindPFS(path, fsmESFS, true));
    db->CloseFile(file);
    EXPECT_EQ(ReadWholeFile(path), onDisk) << "nothing reaches the disk while the volume is in memory";

    // Up to here the file still equals onDisk and the records exist in memory alone. The switch
    // has to come before the disconnect, which ends the manager; the new component then finds
    // records 0 to 4 in the file.
    db->SetInMemory(false);
    EXPECT_FALSE(db->InMemory());
    db->DisconnectDatabase(component);
    EXPECT_EQ(RegisteredVolume(), nullptr);
    ExpectRecordsIntact(5);
}

TEST_P(VolumeDatabase, WholeVolumesAreCopiedRenamedAndDeleted) {
    CreateVolume();
    TTestDatabase component;
    component.databaseFileName = path;
    component.password = Password();
    TEasyDatabaseManager* db = Connect(component);
    ASSERT_EQ(db->DatabaseList.size(), 1u);
    CreateTableWith(db, "records", kFields);
    {
        // Closing the dataset at the end of this scope, without an explicit flush, comes before
        // the copy, so no table is open while the volume is copied. The component stays connected.
        auto ds = OpenRecords(db);
        AppendNumbered(*ds->manager, 0);
    }
    const std::string copy = dir / "copy.esfs";
    EXPECT_TRUE(db->CopyDatabase(copy));
    EXPECT_FALSE(db->CopyDatabase(path)) << "never onto itself";
    {
        // Scoped so that the copy is closed again before it is renamed and deleted below.
        TESingleFileSystem volume(copy, 0x40, Password(), "", "");
        EXPECT_TRUE(volume.FileExists("records.dat"));
    }
    db->DisconnectDatabase(component);

    // Built from a path, with no component and so no password: renaming and deleting work on the
    // file as a whole, also when it is encrypted.
    auto* named = new TEasyDatabaseManager(copy);
    EXPECT_TRUE(named->bDatabaseFile);
    const std::string moved = dir / "moved.esfs";
    EXPECT_TRUE(named->RenameDatabase(moved));
    EXPECT_EQ(named->FDatabaseName, CanonicalDatabasePath(moved));
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(IsVolumeFile(moved));
    named->DeleteDatabase();
    EXPECT_FALSE(fs::exists(moved));
    // No component was ever connected, so no disconnect can end this manager; CheckToDestroy does,
    // and named is not used after it. The last check shows that deleting the copy left the
    // original alone.
    EXPECT_TRUE(named->CheckToDestroy());
    EXPECT_TRUE(fs::exists(path));
}

// The suffix has to be spelled out, as an empty password would give no valid test name.
INSTANTIATE_TEST_SUITE_P(Volumes, VolumeDatabase, ::testing::Values("", "secret"),
                         [](const auto& info) { return info.param.empty() ? "Plain" : "Encrypted"; });

// Unlike VolumeDatabase it takes no parameter and creates no volume: each test prepares the file
// with the passwords it needs.
class VolumeDatabasePasswords : public ::testing::Test {
protected:
    TTempFolder dir;
    TRegistriesScope engine;
    std::string path = dir / "coll.esfs";
};

TEST_F(VolumeDatabasePasswords, AWrongPasswordLeavesTheComponentDetached) {
    ASSERT_TRUE(FileStoreManager().CreatePhysESFS(path, "right", false, dfmNormal));
    const auto before = ReadWholeFile(path);
    TTestDatabase component;
    component.databaseFileName = path;
    component.password = "wrong";
    auto* db = new TEasyDatabaseManager(component);
    db->ConnectDatabase(component);
    EXPECT_TRUE(db->DatabaseList.empty()) << "left detached and silent";
    EXPECT_EQ(db->GetFileStore(fsmESFS), nullptr) << "the component's open then reports the refusal";
    EXPECT_EQ(FileStoreManager().FindPFS(path, fsmESFS, false), nullptr);
    // With the volume refused there is no store behind fsmDefault, so opening a file throws rather
    // than falling back to the folder. The byte comparison then shows that the failed attempts
    // wrote nothing.
    EXPECT_THROW(db->OpenFile("records.dat", fsmDefault, true, false, false), Exception);
    EXPECT_EQ(ReadWholeFile(path), before);
    EXPECT_TRUE(db->CheckToDestroy());

    // The same component tries again with a new manager: the refusal must leave nothing behind
    // that blocks the right password.
    component.password = "right";
    db = new TEasyDatabaseManager(component);
    db->ConnectDatabase(component);
    EXPECT_EQ(db->DatabaseList.size(), 1u);
    EXPECT_NE(FileStoreManager().FindPFS(path, fsmESFS, false), nullptr);
    db->DisconnectDatabase(component);
}

TEST_F(VolumeDatabasePasswords, AFileWithItsOwnPasswordAsksThroughTheEnginePrompt) {
    {
        // The volume has no password, only locked.dat inside it has one. The scope closes the
        // volume so that the component can open it afterwards.
        TESingleFileSystem volume(path, kModeCreate, "", "", "");
        const int32_t h = volume.FileOpen("locked.dat", kModeCreate, "own", "Q", "A");
        ASSERT_GE(h, 0);
        ASSERT_EQ(volume.FileWrite(h, "abc", 3), 3);
        volume.FileClose(h);
    }
    auto ui = std::make_shared<TRecordingUI>();
    TUIScope scope(ui);
    TTestDatabase component;
    component.databaseFileName = path;
    TEasyDatabaseManager* db = new TEasyDatabaseManager(component);
    db->ConnectDatabase(component);
    ASSERT_EQ(db->DatabaseList.size(), 1u);

    // No answers are queued yet, so the prompt counts as cancelled. The count of 1 also shows that
    // connecting to the volume asked nothing.
    EXPECT_THROW(db->OpenFile("locked.dat", fsmDefault, false, false, true), Exception);
    EXPECT_EQ(ui->Prompts, 1) << "a cancelled prompt gives up";

    // The count runs on from the cancelled prompt: 1, then "guess" refused and "own" accepted,
    // makes 3.
    ui->Answers = {"guess", "own"};
    TAbstractFile* file = db->OpenFile("locked.dat", fsmDefault, false, false, true);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ui->Prompts, 3) << "asked again after a wrong answer";
    char text[3] = {};
    EXPECT_EQ(file->Read(text, 3), 3);
    EXPECT_EQ(std::string(text, 3), "abc");
    db->CloseFile(file);
    db->DisconnectDatabase(component);
}

// The component's create attaches it (which cannot open the missing volume and
// leaves it detached), creates the volume and releases it again.
TEST_F(VolumeDatabasePasswords, ACreatedVolumeIsEncipheredUnderTheComponentsPassword) {
    struct Case {
        std::string password;
        bool encrypted;
    };
    for (const Case& c : {Case{"secret", true}, Case{"", false}}) {
        SCOPED_TRACE("password \"" + c.password + "\"");
        // Both cases use the same path, so the second must not find the first one's encrypted
        // volume. Removing a file that does not exist is no error.
        fs::remove(path);
        TTestDatabase component;
        component.databaseFileName = path;
        component.password = c.password;
        auto* db = new TEasyDatabaseManager(component);
        db->ConnectDatabase(component);
        ASSERT_TRUE(db->DatabaseList.empty()) << "no volume to open yet";
        db->CreateDatabase();
        db->DisconnectDatabase(component);
        // The component was never listed, so the disconnect above does not end the manager and it
        // has to be released here.
        EXPECT_TRUE(db->CheckToDestroy());
        ASSERT_TRUE(IsVolumeFile(path));
        EXPECT_EQ(IsVolumeEncrypted(path), c.encrypted);
        // A plain volume accepts any password as valid, hence the negation: false is expected for
        // "secret", true for the empty password.
        EXPECT_EQ(IsVolumePasswordValid(path, "wrong"), !c.encrypted);

        // Opened again, the volume refuses a wrong password and takes the right one.
        TTestDatabase wrong;
        wrong.databaseFileName = path;
        wrong.password = "wrong";
        db = new TEasyDatabaseManager(wrong);
        db->ConnectDatabase(wrong);
        // The release follows the outcome: a refused component leaves a manager for
        // CheckToDestroy, an attached one takes it along when it disconnects.
        if (c.encrypted) {
            EXPECT_TRUE(db->DatabaseList.empty()) << "a wrong password is refused";
            EXPECT_TRUE(db->CheckToDestroy());
        } else {
            EXPECT_EQ(db->DatabaseList.size(), 1u) << "a plain volume takes any password";
            db->DisconnectDatabase(wrong);
        }
        db = new TEasyDatabaseManager(component);
        db->ConnectDatabase(component);
        EXPECT_EQ(db->DatabaseList.size(), 1u);
        db->DisconnectDatabase(component);
    }
}

// The volume's part files are deleted through a disk layer that fails on request.
class VolumeDatabaseDeletion : public VolumeDatabasePasswords {
protected:
    void SetUp() override {
        // Installed before the volume is created, so that its part files already go through io.
        // The member initialiser has filled io by then, since SetUp runs after construction.
        FileStoreManager().SetVolumeStoreProvider(MakeVolumeStoreProvider(std::make_shared<TESFSPartFactory>(io)));
        ASSERT_TRUE(FileStoreManager().CreatePhysESFS(path, "", false, dfmNormal));
    }

    std::shared_ptr<TFaultInjectingDiskIO> io = std::make_shared<TFaultInjectingDiskIO>();
};

TEST_F(VolumeDatabaseDeletion, AVolumeThatCannotBeDeletedIsReported) {
    auto* db = new TEasyDatabaseManager(path);
    // Hits the first deletion of this file and no later one, which is why the second
    // DeleteDatabase below succeeds.
    io->AddFault({TDiskOp::Delete, "coll.esfs", 0, 1});
    try {
        db->DeleteDatabase();
        ADD_FAILURE() << "a failed deletion must not pass as done";
    } catch (const ETblException& e) {
        EXPECT_EQ(e.NativeError, kNativeDatabaseOpen);
        EXPECT_EQ(e.ErrorCode, 101);
        // A result of 0 from rfind with start 0 means the message begins with this text; what
        // follows it is left open.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot perform this operation on an open database", 0), 0u) << e.what();
    }
    EXPECT_EQ(io->FaultsFired(), 1);
    EXPECT_TRUE(IsVolumeFile(path)) << "still there, whole";
    db->DeleteDatabase();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_THROW(db->DeleteDatabase(), ETblException) << "nothing is left to delete";
    EXPECT_TRUE(db->CheckToDestroy());
}

// A file's memory copy saved into the volume replaces the file there in one
// commit: a power loss at any write leaves the old content or the new, never a
// missing file or a temporary one left over.
class VolumeSave : public VolumeDatabaseDeletion {
protected:
    static void Put(TEasyDatabaseManager& db, TaaFileStoreMode mode, const std::vector<uint8_t>& bytes) {
        TAbstractFile* file = db.OpenFile("t.dat", mode, mode != fsmInMemory, false, false);
        // Emptied first because the file may be longer than the new content: after a round that
        // kept the 70000 saved bytes, writing the 4 old ones would otherwise leave a tail.
        file->SetSize(0);
        file->WriteBuffer(bytes.data(), int32_t(bytes.size()));
        db.CloseFile(file);
    }
    static std::vector<uint8_t> Get(TEasyDatabaseManager& db) {
        // Reads through the default store, thus the volume's file and not the memory copy, and
        // opens the volume again after CloseESFSFile.
        TAbstractFile* file = db.OpenFile("t.dat", fsmDefault, false, false, true);
        std::vector<uint8_t> bytes(size_t(file->Size()));
        file->ReadBuffer(bytes.data(), int32_t(bytes.size()));
        db.CloseFile(file);
        return bytes;
    }
};

TEST_F(VolumeSave, SavingAFileIntoTheVolumeIsAllOrNothing) {
    // The two contents differ in length and in their bytes, so a mixture of them equals neither.
    // The fixed seed below makes the power losses repeatable.
    const std::vector<uint8_t> old{1, 2, 3, 4}, saved(70000, 0x22);
    std::mt19937 random(5);
    auto* db = new TEasyDatabaseManager(path);
    bool cut = true;
    // Each round allows the save one more disk change than the last. The loop ends with the first
    // round in which the save finishes before the cut.
    for (int n = 0; cut; ++n) {
        SCOPED_TRACE("the power cut after " + std::to_string(n) + " changes");
        Put(*db, fsmDefault, old);
        Put(*db, fsmInMemory, saved);
        // Starts after both files are in place, so that n counts the changes of the save and not
        // those of the preparation.
        io->RecordForPowerLoss();
        io->CutPowerAfter(n);
        try {
            db->SaveFile("t.dat");
        } catch (const Exception&) {
        }
        // Has to be read before CutPower, which cuts the power in any case and would hide whether
        // the save got through. With the power off, closing the volume cannot add writes; only
        // then does the disk restart with a random part of the unsynced changes.
        cut = io->PowerIsCut();
        io->CutPower();
        db->CloseESFSFile();
        io->Restart(RandomPowerLoss(random, true));
        const std::vector<uint8_t> found = Get(*db);
        EXPECT_TRUE(found == old || found == saved) << found.size() << " bytes";
        if (!cut) {
            EXPECT_EQ(found, saved) << "a save that returned is durable";
        }
        std::vector<std::string> temporary;
        db->GetFileStore(fsmDefault)->GetFilesListByExt(".tmp", temporary);
        // The message is evaluated only when the check fails, so front() is never called on an
        // empty list.
        EXPECT_TRUE(temporary.empty()) << temporary.front();
    }
}

} // namespace
