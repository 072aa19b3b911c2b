// The process-wide registry of file stores and the volume geometry it hands out.
#include "engine/storage/stores/PFSManager.h"
#include "tests/support/FaultDiskIO.h"
#include "platform/SysUtils.h"

#include "tests/support/ESFSTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace zam;
namespace fs = std::filesystem;

namespace {

using TempDirectory = test::TTempFolder;

// Every test gets a fresh folder and a manager of its own, so store and lock counts start at zero
// and nothing registered in one test can satisfy a search in another.
class FileStoreManager : public ::testing::Test {
protected:
    // The manager takes the read-only flag by a named variable; its value after the call is
    // dropped because these tests look only at which store comes back.
    TAbstractPlainFileSystem* Get(const std::string& name, TaaFileStoreMode mode) {
        bool readOnly = false;
        return Manager.GetPFSHandle(name, "", mode, readOnly, false, dfmNormal);
    }
    std::string In(const std::string& name) const { return (Dir.Path / name).string(); }

    // Declared before Manager and so destroyed after it: the stores are freed while their folder's
    // object still exists.
    TempDirectory Dir;
    TPFSManager Manager;
};

TEST_F(FileStoreManager, MakesOneStoreOfEachKindPerName) {
    struct Case {
        TaaFileStoreMode Mode;
        const char* ClassName;
    };
    // One folder name is used with all three modes, which shows that the mode is part of a store's
    // identity and not only the name.
    for (Case c : {Case{fsmDisk, "TDiskPlainFileSystem"}, Case{fsmTemporary, "TTemporaryPlainFileSystem"},
                   Case{fsmInMemory, "TMemoryPlainFileSystem"}}) {
        SCOPED_TRACE(c.ClassName);
        TAbstractPlainFileSystem* store = Get(Dir.Path.string(), c.Mode);
        ASSERT_NE(store, nullptr);
        EXPECT_STREQ(store->ClassName(), c.ClassName);
        EXPECT_EQ(store->FileStoreMode(), c.Mode);
        EXPECT_EQ(store->DatabaseName(), Dir.Path.string());
        EXPECT_EQ(Get(Dir.Path.string(), c.Mode), store);
        EXPECT_EQ(Manager.FindPFS(Dir.Path.string(), c.Mode, true), store) << "in-memory flag takes no part";
    }
    // Two GetPFSHandle calls and one FindPFS call per mode still leave one entry each, hence 3.
    EXPECT_EQ(Manager.StoreCount(), 3u);
    EXPECT_EQ(Manager.LockCount(), 0);
}

// Folding the plain letters makes "MÉMOIRE" and "mÉmoire" equal, while É and é stay different, so
// "mémoire" gets a store of its own.
TEST_F(FileStoreManager, MemoryStoreNamesFoldOnlyAToZ) {
    TAbstractPlainFileSystem* store = Get("Memory", fsmInMemory);
    EXPECT_EQ(Get("MEMORY", fsmInMemory), store);
    EXPECT_EQ(Get("memory", fsmInMemory), store);
    TAbstractPlainFileSystem* accented = Get("MÉMOIRE", fsmInMemory);
    EXPECT_NE(Get("mÉmoire", fsmInMemory), Get("mémoire", fsmInMemory)) << "only A to Z are folded";
    EXPECT_EQ(Get("mÉmoire", fsmInMemory), accented);
}

// Needs a case-sensitive file system. Elsewhere the second create_directory would find the first
// folder and both names would lead to one store.
TEST_F(FileStoreManager, DiskNamesAreOneStoreOnlyWhenTheyAreOneDirectory) {
    fs::create_directory(Dir.Path / "Coll");
    fs::create_directory(Dir.Path / "coll");
    TAbstractPlainFileSystem* upper = Get(In("Coll"), fsmDisk);
    TAbstractPlainFileSystem* lower = Get(In("coll"), fsmDisk);
    EXPECT_NE(upper, lower) << "two directories on a case-sensitive file system";
    // A trailing slash or a "." component changes the spelling of the path but not the directory
    // it leads to, so no second store may appear.
    EXPECT_EQ(Get(In("coll") + "/", fsmDisk), lower);
    EXPECT_EQ(Get((Dir.Path / "." / "Coll").string(), fsmDisk), upper);
    fs::create_directory_symlink(Dir.Path / "coll", Dir.Path / "link");
    EXPECT_EQ(Get(In("link"), fsmDisk), lower) << "a link to the directory is the same store";

    upper->CloseFile(upper->OpenFile("t.dat", true, false, false));
    EXPECT_FALSE(lower->FileExists("t.dat")) << "tables of one collection never land in the other";
}

// Disk stores stay registered for the process's life: a program that opened
// hundreds of folders must not ask the disk about each of them at every search.
TEST(FileStoreManagerSearch, ManyRegisteredFoldersCostASearchNoLooksAtTheirFiles) {
    TempDirectory dir;
    auto io = std::make_shared<TFaultInjectingDiskIO>();
    TPFSManager manager;
    // Installed before the first store is made, so that the identity lookups of every later search
    // pass through the counting layer.
    manager.SetDiskIO(io);
    auto get = [&](const fs::path& path) {
        bool readOnly = false;
        return manager.GetPFSHandle(path.string(), "", fsmDisk, readOnly, false, dfmNormal);
    };
    fs::create_directory(dir.Path / "first");
    TAbstractPlainFileSystem* first = get(dir.Path / "first");
    for (int i = 0; i < 100; ++i) {
        fs::create_directory(dir.Path / ("kept" + std::to_string(i)));
        get(dir.Path / ("kept" + std::to_string(i)));
        fs::create_directory(dir.Path / ("gone" + std::to_string(i)));
        get(dir.Path / ("gone" + std::to_string(i)));
        // Only the folder goes; its store stays registered, which leaves 100 entries whose names
        // lead nowhere.
        fs::remove(dir.Path / ("gone" + std::to_string(i)));
    }
    fs::create_directory(dir.Path / "other");
    TAbstractPlainFileSystem* other = get(dir.Path / "other"); // may take a gone folder's file number
    // first, other, 100 kept and 100 gone make 202.
    ASSERT_EQ(manager.StoreCount(), 202u);
    fs::create_directory_symlink(dir.Path / "first", dir.Path / "link");

    struct Case {
        const char* Name;
        TAbstractPlainFileSystem* Expected;
        // Upper bound on identity lookups for one search. A name spelled as it was registered may
        // cost one, another spelling or a link two.
        int MostLooks;
    };
    for (Case c : {Case{"first", first, 1}, Case{"link", first, 2}, Case{"other", other, 1},
                   Case{"first/", first, 2}}) {
        SCOPED_TRACE(c.Name);
        // The counter runs on from the set-up above, so only the difference belongs to this
        // search. Asking about each of the 202 stores would far exceed the bound.
        const int before = io->Calls(TDiskOp::Identity);
        EXPECT_EQ(get(dir.Path / c.Name), c.Expected);
        EXPECT_LE(io->Calls(TDiskOp::Identity) - before, c.MostLooks);
    }
    EXPECT_EQ(manager.StoreCount(), 202u);
}

TEST(FileStoreManagerSearch, AFolderMadeAfterItsStoreIsFoundThroughALinkAGoneOneIsNot) {
    TempDirectory dir;
    TPFSManager manager;
    auto get = [&](const fs::path& path) {
        bool readOnly = false;
        return manager.GetPFSHandle(path.string(), "", fsmDisk, readOnly, false, dfmNormal);
    };
    // Registered while the folder does not exist, so there is no directory identity to record yet;
    // the link below can match only if the store's name is looked at again.
    TAbstractPlainFileSystem* later = get(dir.Path / "later");
    fs::create_directory(dir.Path / "later");
    fs::create_directory_symlink(dir.Path / "later", dir.Path / "to-later");
    EXPECT_EQ(get(dir.Path / "to-later"), later) << "the store's name names the linked folder now";

    fs::create_directory(dir.Path / "old");
    TAbstractPlainFileSystem* old = get(dir.Path / "old");
    fs::remove(dir.Path / "old");
    // Matching on a remembered file number alone could hand the old store to this unrelated
    // folder.
    fs::create_directory(dir.Path / "new"); // often given the old folder's file number
    EXPECT_NE(get(dir.Path / "new"), old) << "a gone folder's store is not another folder's";
    fs::create_directory(dir.Path / "old");
    EXPECT_EQ(get(dir.Path / "old"), old) << "found by its own name once made again";
}

TEST_F(FileStoreManager, ModesWithoutAStoreGiveNil) {
    // The cast makes a mode value of 9 to show that an unsupported number gives nil, just as
    // fsmDefault does.
    for (TaaFileStoreMode mode : {fsmDefault, static_cast<TaaFileStoreMode>(9)}) {
        EXPECT_EQ(Get(Dir.Path.string(), mode), nullptr);
    }
    EXPECT_EQ(Manager.StoreCount(), 0u);
}

TEST_F(FileStoreManager, MissingVolumeGivesNilAndRegistersNothing) {
    bool readOnly = false;
    EXPECT_EQ(Manager.GetPFSHandle(In("none.edb"), "pw", fsmESFS, readOnly, false, dfmNormal), nullptr);
    // Now the file exists, so the second nil has a different cause from the first.
    std::ofstream(Dir.Path / "coll.edb") << "x";
    EXPECT_EQ(Manager.GetPFSHandle(In("coll.edb"), "", fsmESFS, readOnly, false, dfmNormal), nullptr)
        << "no volume layer installed";
    EXPECT_EQ(Manager.StoreCount(), 0u);
    EXPECT_EQ(Manager.LockCount(), 0);
}

TEST_F(FileStoreManager, WholeVolumeOperationsWithoutAVolume) {
    std::ofstream(Dir.Path / "coll.edb") << "x";
    EXPECT_TRUE(Manager.DeletePhysESFS(In("coll.edb"), true));
    EXPECT_TRUE(fs::exists(Dir.Path / "coll.edb")) << "an in-memory volume leaves the disk alone";
    // Caught by hand because the message is checked too. FAIL leaves the test at once if nothing
    // is raised.
    try {
        Manager.RenamePhysESFS(In("coll.edb"), true, In("new.edb"));
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "TPFSManager.RenamePhysESFS - Cannot rename in-memory database.");
    }
    EXPECT_EQ(Manager.LockCount(), 0) << "released also when it raises";
    EXPECT_FALSE(Manager.CopyPhysESFS(In("coll.edb"), false, In("copy.edb"))) << "not registered";
    EXPECT_FALSE(Manager.CreatePhysESFS(In("new.edb"), "", false, dfmNormal));
    EXPECT_EQ(Manager.StoreCount(), 0u);
}

TEST_F(FileStoreManager, OneStoreForManyThreadsAskingAtOnce) {
    // Each thread writes only its own slot and the slots are read after the joins, so the vector
    // needs no lock.
    std::vector<TAbstractPlainFileSystem*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            // Eight threads make 400 requests, with odd and even threads using different case, so
            // both creation and name folding are raced.
            for (int n = 0; n < 50; ++n)
                seen[i] = Get(i % 2 ? "MEMORY" : "memory", fsmInMemory);
        });
    for (auto& t : threads)
        t.join();
    for (auto* store : seen)
        EXPECT_EQ(store, seen[0]);
    EXPECT_EQ(Manager.StoreCount(), 1u);
}

TEST_F(FileStoreManager, LockIsReentrantAndCounted) {
    Manager.LockSection();
    Manager.LockSection();
    EXPECT_EQ(Manager.LockCount(), 2);
    EXPECT_NE(Get("m", fsmInMemory), nullptr) << "operations run while the caller holds the lock";
    // Atomic because the main thread reads it while the other thread may be writing it.
    std::atomic<bool> done{false};
    std::thread other([&] {
        Get("x", fsmInMemory);
        done = true;
    });
    // Gives the other thread time to reach the lock. A slow start cannot fail the check below,
    // since done stays false while the lock is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done) << "another thread waits for the lock";
    // Both levels must be released before the join; with one still held the other thread would
    // wait forever and so would join.
    Manager.UnlockSection();
    Manager.UnlockSection();
    other.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(Manager.LockCount(), 0);
}

TEST(FileStoreManagerLifetime, FreeingTheManagerFreesItsStores) {
    TempDirectory dir;
    {
        TPFSManager manager;
        bool readOnly = false;
        TAbstractPlainFileSystem* scratch =
            manager.GetPFSHandle(dir.Path.string(), "", fsmTemporary, readOnly, false, dfmNormal);
        // Left open on purpose: the end of the inner scope must deal with the file and the store
        // together.
        scratch->OpenFile("w.dat", true, false, false);
        EXPECT_TRUE(fs::exists(dir.Path / "w.dat"));
    }
    // The folder outlives the manager here, so the file's absence is the store's doing and not
    // that of the folder's clean-up.
    EXPECT_FALSE(fs::exists(dir.Path / "w.dat")) << "temporary files vanish with their store";
}

TEST(FileStoreManagerLifetime, StoresUseTheInstalledDiskLayer) {
    TempDirectory dir;
    auto io = std::make_shared<TFaultInjectingDiskIO>();
    TPFSManager manager;
    // Set before the store is requested, so that the store is made with this layer.
    manager.SetDiskIO(io);
    bool readOnly = false;
    TAbstractPlainFileSystem* store = manager.GetPFSHandle(dir.Path.string(), "", fsmDisk, readOnly, false, dfmNormal);
    io->AddFault({TDiskOp::Write, "t.dat", 0, -1});
    TAbstractFile* file = store->OpenFile("t.dat", true, false, false);
    // The injected fault reaches the caller as a result of -1, not as an exception.
    EXPECT_EQ(file->Write("abc", 3), -1);
    EXPECT_GE(io->FaultsFired(), 1);
}

// ---- volume geometry ----

TEST(VolumeGeometry, FollowsTheDatabaseFileMode) {
    struct Case {
        TDatabaseFileMode Mode;
        int32_t PageSize, ExtentPageCount;
    };
    // The value 3 stands for an unknown mode and yields zeros rather than a default. Compact mode
    // is checked apart, as its page size comes from a variable.
    for (Case c : {Case{dfmNormal, 4096, 8}, Case{dfmLarge, 8192, 16}, Case{static_cast<TDatabaseFileMode>(3), 0, 0}}) {
        TVolumeGeometry g = VolumeGeometry(c.Mode);
        EXPECT_EQ(g.PageSize, c.PageSize);
        EXPECT_EQ(g.ExtentPageCount, c.ExtentPageCount);
    }
    EXPECT_EQ(ESFSMinimalPageSize.load(), 544);
    TVolumeGeometry compact = VolumeGeometry(dfmCompact);
    EXPECT_EQ(compact.PageSize, 544);
    EXPECT_EQ(compact.ExtentPageCount, 2);
    // The geometry is computed at each call, so the new value shows at once: 544 becomes 512.
    ESFSMinimalPageSize = 512; // as a volume rebuild lowers it for its duration
    EXPECT_EQ(VolumeGeometry(dfmCompact).PageSize, 512);
    // The variable is shared by the whole process; left at 512 it would change compact geometry
    // for later tests. The EXPECT checks above do not leave the test, so a failed one still gets
    // here.
    ESFSMinimalPageSize = 544;
}

} // namespace
