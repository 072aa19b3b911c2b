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

class FileStoreManager : public ::testing::Test {
protected:
    TAbstractPlainFileSystem* Get(const std::string& name, TaaFileStoreMode mode) {
        bool readOnly = false;
        return Manager.GetPFSHandle(name, "", mode, readOnly, false, dfmNormal);
    }
    std::string In(const std::string& name) const { return (Dir.Path / name).string(); }

    TempDirectory Dir;
    TPFSManager Manager;
};

TEST_F(FileStoreManager, MakesOneStoreOfEachKindPerName) {
    struct Case {
        TaaFileStoreMode Mode;
        const char* ClassName;
    };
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
    EXPECT_EQ(Manager.StoreCount(), 3u);
    EXPECT_EQ(Manager.LockCount(), 0);
}

TEST_F(FileStoreManager, MemoryStoreNamesFoldOnlyAToZ) {
    TAbstractPlainFileSystem* store = Get("Memory", fsmInMemory);
    EXPECT_EQ(Get("MEMORY", fsmInMemory), store);
    EXPECT_EQ(Get("memory", fsmInMemory), store);
    TAbstractPlainFileSystem* accented = Get("MÉMOIRE", fsmInMemory);
    EXPECT_NE(Get("mÉmoire", fsmInMemory), Get("mémoire", fsmInMemory)) << "only A to Z are folded";
    EXPECT_EQ(Get("mÉmoire", fsmInMemory), accented);
}

TEST_F(FileStoreManager, DiskNamesAreOneStoreOnlyWhenTheyAreOneDirectory) {
    fs::create_directory(Dir.Path / "Coll");
    fs::create_directory(Dir.Path / "coll");
    TAbstractPlainFileSystem* upper = Get(In("Coll"), fsmDisk);
    TAbstractPlainFileSystem* lower = Get(In("coll"), fsmDisk);
    EXPECT_NE(upper, lower) << "two directories on a case-sensitive file system";
    EXPECT_EQ(Get(In("coll") + "/", fsmDisk), lower);
    EXPECT_EQ(Get((Dir.Path / "." / "Coll").string(), fsmDisk), upper);
    fs::create_directory_symlink(Dir.Path / "coll", Dir.Path / "link");
    EXPECT_EQ(Get(In("link"), fsmDisk), lower) << "a link to the directory is the same store";

    upper->CloseFile(upper->OpenFile("t.dat", true, false, false));
    EXPECT_FALSE(lower->FileExists("t.dat")) << "tables of one collection never land in the other";
}

TEST_F(FileStoreManager, ModesWithoutAStoreGiveNil) {
    for (TaaFileStoreMode mode : {fsmDefault, static_cast<TaaFileStoreMode>(9)}) {
        EXPECT_EQ(Get(Dir.Path.string(), mode), nullptr);
    }
    EXPECT_EQ(Manager.StoreCount(), 0u);
}

TEST_F(FileStoreManager, MissingVolumeGivesNilAndRegistersNothing) {
    bool readOnly = false;
    EXPECT_EQ(Manager.GetPFSHandle(In("none.edb"), "pw", fsmESFS, readOnly, false, dfmNormal), nullptr);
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
    std::vector<TAbstractPlainFileSystem*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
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
    std::atomic<bool> done{false};
    std::thread other([&] {
        Get("x", fsmInMemory);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done) << "another thread waits for the lock";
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
        scratch->OpenFile("w.dat", true, false, false);
        EXPECT_TRUE(fs::exists(dir.Path / "w.dat"));
    }
    EXPECT_FALSE(fs::exists(dir.Path / "w.dat")) << "temporary files vanish with their store";
}

TEST(FileStoreManagerLifetime, StoresUseTheInstalledDiskLayer) {
    TempDirectory dir;
    auto io = std::make_shared<TFaultInjectingDiskIO>();
    TPFSManager manager;
    manager.SetDiskIO(io);
    bool readOnly = false;
    TAbstractPlainFileSystem* store = manager.GetPFSHandle(dir.Path.string(), "", fsmDisk, readOnly, false, dfmNormal);
    io->AddFault({TDiskOp::Write, "t.dat", 0, -1});
    TAbstractFile* file = store->OpenFile("t.dat", true, false, false);
    EXPECT_EQ(file->Write("abc", 3), -1);
    EXPECT_GE(io->FaultsFired(), 1);
}

// ---- volume geometry ----

TEST(VolumeGeometry, FollowsTheDatabaseFileMode) {
    struct Case {
        TDatabaseFileMode Mode;
        int32_t PageSize, ExtentPageCount;
    };
    for (Case c : {Case{dfmNormal, 4096, 8}, Case{dfmLarge, 8192, 16}, Case{static_cast<TDatabaseFileMode>(3), 0, 0}}) {
        TVolumeGeometry g = VolumeGeometry(c.Mode);
        EXPECT_EQ(g.PageSize, c.PageSize);
        EXPECT_EQ(g.ExtentPageCount, c.ExtentPageCount);
    }
    EXPECT_EQ(ESFSMinimalPageSize.load(), 544);
    TVolumeGeometry compact = VolumeGeometry(dfmCompact);
    EXPECT_EQ(compact.PageSize, 544);
    EXPECT_EQ(compact.ExtentPageCount, 2);
    ESFSMinimalPageSize = 512; // as a volume rebuild lowers it for its duration
    EXPECT_EQ(VolumeGeometry(dfmCompact).PageSize, 512);
    ESFSMinimalPageSize = 544;
}

} // namespace
