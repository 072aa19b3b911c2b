// The database manager: what kind of database it serves, table files through the
// stores (memory copies, save, copy), whole-database operations and its life.
#include "tests/support/EasyDataManagerTestSupport.h"

#include "engine/storage/stores/PFSManager.h"
#include "tests/support/FaultDiskIO.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

using namespace zam;
using namespace zam::managertest;

namespace {

// Checks how a database manager works out what it serves, who may attach to it, and how it moves
// table files between disk, memory and single-file volumes. Managers are made from a component, a
// dataset or a plain path and enter the registry as they are built. They live as long as something
// is attached: the last detach, or CheckToDestroy with nothing attached, frees them, and the
// pointer must not be used after that. The file tests go through MemoryTables, which adds a folder
// with one small file, and use the shared fault-injecting disk layer to make single steps fail.
class DatabaseManager : public ::testing::Test {
protected:
    // No manager is made here: building one is part of what the tests check, and it must find this
    // disk layer already in place.
    void SetUp() override { FileStoreManager().SetDiskIO(io); }

    // Compares addresses only and never looks into the object, so it may be asked about a manager
    // that has already been freed.
    bool Registered(const TEasyDatabaseManager* m) {
        auto& r = DatabaseManagerRegistry();
        return std::find(r.begin(), r.end(), m) != r.end();
    }

    TTempFolder dir;
    TRegistriesScope engine;
    std::shared_ptr<TFaultInjectingDiskIO> io = std::make_shared<TFaultInjectingDiskIO>();
};

TEST_F(DatabaseManager, KindOfDatabaseFromTheComponent) {
    struct Case {
        std::string databaseName, databaseFileName, directory;
        bool file;
        TaaFileStoreMode mode;
    };
    const std::string folder = dir.str();
    // The order of precedence: a database file name wins over everything, then the name "memory"
    // in any letter case wins over a folder, and only then is the folder used.
    const Case cases[] = {
        {"memory", "", "", false, fsmInMemory},
        {"MeMoRy", "", folder, false, fsmInMemory},
        {"memory", folder + "/db.esfs", "", true, fsmESFS},
        {"alias", "", folder, false, fsmDisk},
    };
    for (const Case& c : cases) {
        TTestDatabase component;
        component.databaseName = c.databaseName;
        component.databaseFileName = c.databaseFileName;
        component.directory = c.directory;
        auto* m = new TEasyDatabaseManager(component);
        EXPECT_EQ(m->bDatabaseFile, c.file) << c.databaseName;
        EXPECT_EQ(m->DefaultFileStoreMode, c.mode) << c.databaseName;
        if (c.mode == fsmInMemory) {
            // A memory database keeps the spelling it was given, so "MeMoRy" is not folded.
            EXPECT_EQ(m->FDatabaseName, c.databaseName);
        }
        EXPECT_TRUE(Registered(m));
        // True means the manager has deleted itself, so this has to be the last use of m in the
        // round.
        EXPECT_TRUE(m->CheckToDestroy()) << "nothing attached: the manager frees itself";
    }
}

TEST_F(DatabaseManager, KindOfDatabaseFromADatasetOrAName) {
    struct Case {
        std::string databaseName, databaseFileName;
        bool inMemory;
        bool file;
        TaaFileStoreMode mode;
    };
    const std::string folder = dir.str();
    // The dataset's file name wins over its folder. The volume path in the fourth row does not
    // exist, so a path is taken for a volume without a file being there, and an empty name leaves
    // the mode undecided.
    const Case cases[] = {
        {folder, folder + "/db.esfs", false, true, fsmESFS},
        {"MEMORY", "", true, false, fsmInMemory},
        {folder, "", false, false, fsmDisk},
        {folder + "/db.esfs", "", false, true, fsmESFS},
        {"", "", false, false, fsmDefault},
    };
    for (const Case& c : cases) {
        TTestDataset ds;
        ds.databaseName = c.databaseName;
        ds.databaseFileName = c.databaseFileName;
        ds.inMemory = c.inMemory;
        auto* m = new TEasyDatabaseManager(ds);
        EXPECT_EQ(m->bDatabaseFile, c.file) << c.databaseName;
        EXPECT_EQ(m->DefaultFileStoreMode, c.mode) << c.databaseName;
        EXPECT_EQ(m->FInMemory, c.inMemory);
        EXPECT_TRUE(m->CheckToDestroy());
    }
    auto* byFolder = new TEasyDatabaseManager(folder);
    EXPECT_EQ(byFolder->DefaultFileStoreMode, fsmDisk);
    auto* byFile = new TEasyDatabaseManager(folder + "/db.esfs");
    EXPECT_EQ(byFile->DefaultFileStoreMode, fsmESFS);
    // The tables of a volume held in memory live in the volume.
    byFile->FInMemory = true;
    EXPECT_EQ(byFile->MapFileStoreMode(fsmInMemory), fsmESFS);
    EXPECT_EQ(byFolder->MapFileStoreMode(fsmInMemory), fsmInMemory);
    // Only the default is replaced by the manager's own mode; a request for temporary files passes
    // through unchanged.
    EXPECT_EQ(byFolder->MapFileStoreMode(fsmDefault), fsmDisk);
    EXPECT_EQ(byFolder->MapFileStoreMode(fsmTemporary), fsmTemporary);
}

TEST_F(DatabaseManager, DirectoriesAreKnownByTheirCanonicalPath) {
    fs::create_directory(dir.Path / "data");
    fs::create_directory_symlink(dir.Path / "data", dir.Path / "link");
    const std::string canonical = CanonicalDatabasePath(dir / "data");
    // Trailing slash, parent step and symbolic link must all give one path, or two components
    // could get separate managers for the same folder.
    for (const std::string& spelling : {dir / "data", dir / "data/", dir / "data/../data", dir / "link"})
        EXPECT_EQ(CanonicalDatabasePath(spelling), canonical) << spelling;
    EXPECT_NE(CanonicalDatabasePath(dir / "Data"), canonical) << "Linux names keep their case";
    TTestDatabase a, b;
    a.directory = dir / "data/";
    b.directory = dir / "link";
    auto* m = new TEasyDatabaseManager(a);
    // Built from "data/" and asked about "link", the manager recognises its own folder.
    EXPECT_TRUE(m->HasDatabaseName(CanonicalDatabasePath(b.directory)));
    EXPECT_FALSE(m->HasDatabaseName(dir / "Data"));
}

TEST_F(DatabaseManager, AttachingDecidesReadOnlyAndTheDefaultStore) {
    TTestDatabase readOnly;
    readOnly.databaseName = "MEMORY";
    readOnly.readOnly = true;
    auto* m = new TEasyDatabaseManager(readOnly);
    // The first component makes the manager read-only, and the setting then spreads to whatever
    // attaches later.
    m->ConnectDatabase(readOnly);
    EXPECT_TRUE(m->FReadOnly);
    TTestDatabase writable;
    writable.databaseName = "memory";
    m->ConnectDatabase(writable);
    EXPECT_TRUE(writable.readOnly) << "a read-only database makes its components read-only";
    TTestDatabase otherMode;
    otherMode.databaseName = "memory";
    otherMode.inMemory = true;
    // Its in-memory flag differs from that of the manager, which was built without it. The refusal
    // comes before joining, so the list stays at two.
    EXPECT_THROW(m->ConnectDatabase(otherMode), Exception);
    EXPECT_EQ(m->DatabaseList.size(), 2u);

    TTestDataset onDisk;
    m->ConnectDataset(onDisk);
    // A dataset takes over the read-only setting just as a component does.
    EXPECT_TRUE(onDisk.readOnly);
    EXPECT_EQ(m->DefaultFileStoreMode, fsmInMemory) << "a dataset not in memory leaves the memory store as it is";
    EXPECT_THROW(m->CreateDatabase(), Exception);
    EXPECT_THROW(m->RenameDatabase("x"), Exception);
    EXPECT_THROW(m->DeleteDatabase(), Exception);
    // The dataset and the first component go, but the second component still holds the manager.
    m->DisconnectDataset(onDisk);
    m->DisconnectDatabase(readOnly);
    EXPECT_TRUE(Registered(m));
    // Frees the manager, so after this line m serves only as an address to look up.
    m->DisconnectDatabase(writable);
    EXPECT_FALSE(Registered(m)) << "the last detach frees the manager";
}

TEST_F(DatabaseManager, DisconnectingAComponentClosesItsActiveDatasets) {
    TTestDatabase component;
    component.directory = dir.str();
    auto* m = new TEasyDatabaseManager(component);
    m->ConnectDatabase(component);
    // Three cases: mine belongs to the component and is active, passive belongs to it but is not
    // active, and foreign is active without belonging to it.
    TTestDataset mine, passive, foreign;
    mine.database = &component;
    passive.database = &component;
    mine.active = true;
    foreign.active = true;
    for (TTestDataset* ds : {&mine, &passive, &foreign}) {
        m->ConnectDataset(*ds);
        ds->dbManager = m;
    }
    m->DisconnectDatabase(component);
    EXPECT_FALSE(mine.active);
    EXPECT_TRUE(foreign.active);
    // Closing took mine out of the list. The other two stay in the order they were attached,
    // passive included, because it was not open and had nothing to close.
    EXPECT_EQ(m->DataSetList, (std::vector<TAttachedDataset*>{&passive, &foreign}));
    EXPECT_TRUE(Registered(m)) << "datasets still hold it";
}

TEST_F(DatabaseManager, SingleFileDatabasesFailCleanlyWithoutTheVolumeLayer) {
    TTestDatabase component;
    component.databaseFileName = dir / "db.esfs";
    auto* m = new TEasyDatabaseManager(component);
    m->ConnectDatabase(component);
    // Attaching does not throw when the volume cannot be opened, so the caller learns of it by the
    // empty list; the explicit open below does throw.
    EXPECT_TRUE(m->DatabaseList.empty()) << "the component is left detached";
    try {
        m->OpenESFSFile();
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("single-file database"), std::string::npos) << e.what();
    }
    // Even with the create flag set this must not bring the volume into being, which the last
    // check confirms.
    EXPECT_THROW(m->OpenFile("t.dat", fsmDefault, true, false, false), Exception);
    // Questions about existence answer false where an open throws.
    EXPECT_FALSE(m->aaFileExists("t.dat", fsmDefault));
    EXPECT_FALSE(m->GetExists());
    EXPECT_FALSE(fs::exists(dir.Path / "db.esfs"));
}

TEST_F(DatabaseManager, CreateDatabaseNeedsAnExistingFolder) {
    TTestDatabase component;
    component.databaseFileName = dir / "missing/db.esfs";
    auto* m = new TEasyDatabaseManager(component);
    try {
        m->CreateDatabase();
        ADD_FAILURE();
    } catch (const Exception& e) {
        // Built from the manager's own name, because that may be spelled differently from the path
        // the component was given.
        const std::string expected = "TEasyDatabaseManager.CreateDatabase - Cannot create database file \"" +
                                     m->FDatabaseName + "\" as the directory \"" + dir.str() +
                                     "/missing/\" does not exist";
        EXPECT_EQ(e.what(), expected);
    }
    // The missing folder must not be made on the way to the error.
    EXPECT_FALSE(fs::exists(dir.Path / "missing"));
}

// The manager asks its file-system questions through the file stores' disk
// layer, so a failing one is heard: the folder reads as missing, the volume as
// absent, and a name that cannot be resolved is kept as given.
TEST_F(DatabaseManager, FolderExistenceAndNameQuestionsGoThroughTheDiskLayer) {
    TTestDatabase component;
    component.databaseFileName = dir / "db.esfs";
    // Added before the manager is built, because the constructor is what resolves the name.
    io->AddFault({TDiskOp::Canonical, "db.esfs", 0, 1});
    auto* m = new TEasyDatabaseManager(component);
    EXPECT_EQ(m->FDatabaseName, dir / "db.esfs");
    io->AddFault({TDiskOp::DirectoryExists, "", 0, 1});
    try {
        m->CreateDatabase();
        ADD_FAILURE() << "the create went on without its folder";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("\" does not exist"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir.Path / "db.esfs"));
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the next question.
    std::ofstream(dir.Path / "db.esfs") << "x";
    EXPECT_TRUE(m->GetExists());
    // The file is still there; the failed question alone makes it read as absent. The fault works
    // once, so later questions are not affected.
    io->AddFault({TDiskOp::Exists, "db.esfs", 0, 1});
    EXPECT_FALSE(m->GetExists());

    TTestDatabase folder;
    folder.directory = dir.str();
    auto* d = new TEasyDatabaseManager(folder);
    // Asked once without a fault, to show that the false below comes from the fault and not from
    // the folder.
    EXPECT_TRUE(d->GetExists());
    io->AddFault({TDiskOp::DirectoryExists, "", 0, 1});
    EXPECT_FALSE(d->GetExists());
}

// A directory database whose tables are opened in memory.
class MemoryTables : public DatabaseManager {
protected:
    // The base set-up comes first so that the manager is built on the fault-injecting disk layer.
    void SetUp() override {
        DatabaseManager::SetUp();
        WriteFileBytes(dir / "t.dat", {1, 2, 3, 4});
        m = new TEasyDatabaseManager(dir.str());
    }
    TEasyDatabaseManager* m = nullptr;
};

TEST_F(MemoryTables, AFileIsCopiedIntoMemoryOnceOnly) {
    TAbstractFile* first = m->OpenFile("t.dat", fsmInMemory, false, false, false);
    // The first open loads the four bytes from disk and rewinds, so the write below replaces the
    // first byte and does not append.
    ASSERT_EQ(first->Size(), 4);
    EXPECT_EQ(first->Position(), 0);
    const uint8_t changed = 9;
    first->WriteBuffer(&changed, 1);
    // Closing ends the use of the handle, not the life of the memory copy.
    m->CloseFile(first);
    TAbstractFile* second = m->OpenFile("t.dat", fsmInMemory, false, false, false);
    uint8_t byte = 0;
    second->ReadBuffer(&byte, 1);
    // The disk file still begins with 1, so a second load would have given 1 here.
    EXPECT_EQ(byte, 9) << "the memory copy is used, not the disk file again";
    m->CloseFile(second);
    TAbstractFile* created = m->OpenFile("u.dat", fsmInMemory, true, false, false);
    EXPECT_EQ(created->Size(), 0);
    EXPECT_FALSE(m->aaFileExists("u.dat", fsmDefault)) << "creating never touches the disk";
    EXPECT_TRUE(m->aaFileExists("u.dat", fsmInMemory));
    // Not in memory and not on disk, and creation was not asked for, so the load itself must fail.
    EXPECT_THROW(m->OpenFile("absent.dat", fsmInMemory, false, false, false), Exception);
    EXPECT_FALSE(m->aaFileExists("absent.dat", fsmInMemory)) << "a failed load leaves no empty copy";
}

TEST_F(MemoryTables, SaveFileReplacesTheDiskFileWhole) {
    TAbstractFile* file = m->OpenFile("t.dat", fsmInMemory, false, false, false);
    // Drops the four loaded bytes, so that the saved file can hold nothing but the new contents.
    file->SetSize(0);
    std::vector<uint8_t> contents(100000, 0x5C);
    file->WriteBuffer(contents.data(), int32_t(contents.size()));
    m->CloseFile(file);
    m->SaveFile("t.dat");
    EXPECT_EQ(ReadWholeFile(dir / "t.dat"), contents);
    // Counts the entries in the folder: t.dat alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path), fs::directory_iterator()), 1)
        << "no temporary file is left";
}

TEST_F(MemoryTables, AFailedSaveLeavesTheOldFileAndPassesTheErrorOn) {
    TAbstractFile* file = m->OpenFile("t.dat", fsmInMemory, false, false, false);
    std::vector<uint8_t> contents(200000, 0x11);
    file->WriteBuffer(contents.data(), int32_t(contents.size()));
    m->CloseFile(file);
    // The fault names the temporary file, so the save breaks off while the new contents are being
    // written and before t.dat is touched.
    io->AddFault(TDiskFault{TDiskOp::Write, ".zam-tmp", 1, -1});
    EXPECT_THROW(m->SaveFile("t.dat"), std::exception);
    io->ClearFaults();
    EXPECT_EQ(ReadWholeFile(dir / "t.dat"), (std::vector<uint8_t>{1, 2, 3, 4}));
    // The failed save must also remove its half-written temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path), fs::directory_iterator()), 1);
}

TEST_F(MemoryTables, ASaveThatCannotTakeTheNameLeavesTheOldFileAndASavedOneOutlivesAPowerLoss) {
    TAbstractFile* file = m->OpenFile("t.dat", fsmInMemory, false, false, false);
    std::vector<uint8_t> contents(70000, 0x22);
    file->WriteBuffer(contents.data(), int32_t(contents.size()));
    m->CloseFile(file);
    // Here the temporary file is written in full and only the step that gives it the name t.dat
    // fails, once.
    io->AddFault(TDiskFault{TDiskOp::Replace, "t.dat", 0, 1});
    try {
        m->SaveFile("t.dat");
        ADD_FAILURE() << "a save that did not take the name passed";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("TEasyDatabaseManager.SaveFile - Cannot replace file \"", 0), 0u)
            << e.what();
    }
    EXPECT_EQ(ReadWholeFile(dir / "t.dat"), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path), fs::directory_iterator()), 1);

    // Recording starts after the failed attempt, so the power cut tests the second save alone.
    io->RecordForPowerLoss();
    m->SaveFile("t.dat");
    io->CutPower();
    io->Restart(); // whatever was not made durable is lost
    // Holds only if both the contents and the new name were made durable before SaveFile returned;
    // a save still waiting in the system's buffers would be lost.
    EXPECT_EQ(ReadWholeFile(dir / "t.dat"), contents);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path), fs::directory_iterator()), 1);
}

// A copy writes its target whole: one that fails leaves the target as it was.
TEST_F(MemoryTables, ACopyThatFailsLeavesItsTargetAsItWas) {
    WriteFileBytes(dir / "u.dat", {7});
    // Works once, so the same copy goes through when it is repeated below.
    io->AddFault(TDiskFault{TDiskOp::Write, "u.dat", 0, 1});
    EXPECT_THROW(m->aaCopyFile("t.dat", "u.dat", fsmDefault, ""), Exception);
    EXPECT_EQ(ReadWholeFile(dir / "u.dat"), (std::vector<uint8_t>{7}));
    // The two files are t.dat and u.dat; a third entry would be a leftover of the failed copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path), fs::directory_iterator()), 2) << "nothing left over";
    EXPECT_TRUE(m->aaCopyFile("t.dat", "u.dat", fsmDefault, ""));
    EXPECT_EQ(ReadWholeFile(dir / "u.dat"), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(MemoryTables, CopiesRefuseTheirSourceAndReachOtherDatabases) {
    try {
        // Names inside a database are compared without regard to case, so this is the source
        // itself, although Linux would treat T.DAT as another file.
        m->aaCopyFile("t.dat", "T.DAT", fsmDefault, "");
        ADD_FAILURE() << "a copy onto itself was accepted";
    } catch (const Exception&) {
    }
    EXPECT_EQ(ReadWholeFile(dir / "t.dat"), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(m->aaCopyFile("t.dat", "u.dat", fsmDefault, ""));
    EXPECT_EQ(ReadWholeFile(dir / "u.dat"), (std::vector<uint8_t>{1, 2, 3, 4}));
    fs::create_directory(dir.Path / "other");
    // Taken before the copy, so that a manager left over from serving the target would show as a
    // larger registry.
    const size_t managers = DatabaseManagerRegistry().size();
    EXPECT_TRUE(m->aaCopyFile("t.dat", "t.dat", fsmDefault, dir / "other"));
    EXPECT_EQ(ReadWholeFile(dir / "other/t.dat"), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(DatabaseManagerRegistry().size(), managers) << "the target's manager lived only for the copy";
    // A volume no manager holds: opened for the copy and let go once it is done.
    const std::string volume = CanonicalDatabasePath(dir / "other.edb");
    ASSERT_TRUE(FileStoreManager().CreatePhysESFS(volume, "", false, dfmNormal));
    EXPECT_TRUE(m->aaCopyFile("t.dat", "t.dat", fsmDefault, volume));
    EXPECT_EQ(DatabaseManagerRegistry().size(), managers);
    // Looks the volume up without opening it; a null result shows that the copy closed what it had
    // opened.
    EXPECT_EQ(FileStoreManager().FindPFS(volume, fsmESFS, false), nullptr);
    bool readOnly = true;
    // Opened directly through the file stores, so no database manager is there to close it and the
    // test does so itself.
    TAbstractPlainFileSystem* copied = FileStoreManager().GetPFSHandle(volume, "", fsmESFS, readOnly, false, dfmNormal);
    ASSERT_NE(copied, nullptr);
    TAbstractFile* inVolume = copied->OpenFile("t.dat", false, false, true);
    ASSERT_NE(inVolume, nullptr);
    EXPECT_EQ(inVolume->Size(), 4) << "a copy into the volume";
    copied->CloseFile(inVolume);
    FileStoreManager().ClosePhysESFS(volume, false);
    EXPECT_TRUE(m->aaCopyFile("t.dat", "t.dat", fsmDefault, "Memory"));
    // The copy was addressed to "Memory" and is found under "MEMORY", so the store's name ignores
    // case as well.
    TAbstractPlainFileSystem* memory = FileStoreManager().FindPFS("MEMORY", fsmInMemory, false);
    ASSERT_NE(memory, nullptr);
    TAbstractFile* copy = memory->OpenFile("t.dat", false, false, true);
    EXPECT_EQ(copy->Size(), 4) << "a copy into the memory database";
    EXPECT_TRUE(m->aaRenameFile("u.dat", "v.dat", fsmDefault));
    EXPECT_TRUE(m->aaDeleteFile("v.dat", fsmDefault));
    std::vector<std::string> tables;
    m->GetNonTempTablesList(tables);
    // The name comes without its extension. The folder "other" and the volume beside it are not
    // tables, and u.dat went with the rename and delete above.
    EXPECT_EQ(tables, (std::vector<std::string>{"t"}));
}

TEST_F(MemoryTables, WholeDatabaseOperationsOnAFolder) {
    EXPECT_TRUE(m->GetExists());
    EXPECT_TRUE(m->CopyDatabase(dir / "copy"));
    EXPECT_FALSE(fs::exists(dir.Path / "copy")) << "a folder database is not copied";
    EXPECT_TRUE(m->RenameDatabase(dir / "renamed"));
    // Renaming a folder database changes only the name the manager holds; the folder stays where
    // it was, as t.dat at the old path shows.
    EXPECT_EQ(m->FDatabaseName, dir / "renamed");
    EXPECT_TRUE(fs::exists(dir.Path / "t.dat"));
}

} // namespace
