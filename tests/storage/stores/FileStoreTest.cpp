// One set of behaviours run against every file store: what a table manager
// relies on, and where the stores differ by design (a table of traits).
#include "engine/storage/stores/ESFSStore.h"
#include "engine/storage/stores/PFSManager.h"
#include "engine/storage/stores/PlainFileSystem.h"
#include "platform/SysUtils.h"

#include "tests/support/ESFSTestSupport.h"
#include "tests/support/FaultDiskIO.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>

using namespace zam;
namespace fs = std::filesystem;

namespace {

// Adds a sorted listing to the base folder, so a test can compare the whole directory with one
// literal vector. The sort matters because directory_iterator yields entries in no specified
// order.
struct TempDirectory : test::TTempFolder {
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Path))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// One row of traits per store. Tests branch on these flags and not on the store's name, so a new
// store joins the suite by adding a row to Kinds. Rows are filled by position, so reordering the
// bools silently changes their meaning.
struct StoreKind {
    const char* Name;
    std::function<std::unique_ptr<TAbstractPlainFileSystem>(const std::string& directory)> Make;
    bool SecondOpenIsSameFile;   // else a second open of an open name raises
    bool CloseKeepsFileOpen;     // CloseFile leaves the file listed and its contents in place
    bool ReadOnlyRefusesWrites;  // a memory file's ReadOnly is only a flag
    bool FilesOutliveStore;      // a new store of the same name finds them
    bool RenameKeepsFile;        // renaming a temporary file discards it
    // Each stored file is a directory entry of its own, which lets a test check Dir.Entries() or
    // plant files from outside. It is false for the volumes too: their files live inside the
    // single tables.esfs.
    bool FilesOnDisk;
};

// A volume store over the volume file of the directory, created on first use.
std::unique_ptr<TAbstractPlainFileSystem> MakeVolumeStore(const std::string& directory, const std::string& password,
                                                          TDatabaseFileMode mode) {
    const std::string name = directory + "/tables.esfs";
    // The last argument asks for a new volume only when none is there yet. Making a store twice on
    // one directory, as FreeingTheStore does, therefore reopens the first volume instead of
    // replacing it.
    return std::make_unique<TESFSPlainFileSystem>(name, password, fsmESFS, mode, false, false, !fs::exists(name));
}

// GoogleTest finds this by argument-dependent lookup and prints the name when a parameterised test
// fails, instead of dumping the bytes of the struct.
void PrintTo(const StoreKind& kind, std::ostream* os) {
    *os << kind.Name;
}

// After the factory, the flags follow the field order of StoreKind. The Temporary row, for
// example, reads: a second open gives the same file, close keeps it open, read-only refuses
// writes, files go with the store, rename discards, files are on disk. The two volume rows share
// their traits and differ in password and file mode.
const StoreKind Kinds[] = {
    {"Disk", [](const std::string& d) { return std::make_unique<TDiskPlainFileSystem>(d); },
     false, false, true, true, true, true},
    {"Temporary", [](const std::string& d) { return std::make_unique<TTemporaryPlainFileSystem>(d); },
     true, true, true, false, false, true},
    {"Memory", [](const std::string& d) { return std::make_unique<TMemoryPlainFileSystem>(d); },
     true, true, false, false, true, false},
    {"Volume", [](const std::string& d) { return MakeVolumeStore(d, "", dfmCompact); },
     false, false, true, true, true, false},
    {"EncryptedVolume", [](const std::string& d) { return MakeVolumeStore(d, "vinyl", dfmNormal); },
     false, false, true, true, true, false},
};

// Byte i is (seed + 7 * i) mod 256, so seed 3 gives 3, 10, 17 and so on. As 7 is odd, the sequence
// runs through 256 different values before repeating, and a small shift in position shows up as a
// mismatch. A shorter pattern is a prefix of a longer one with the same seed, which the cutting
// test relies on.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; ++i)
        data[i] = static_cast<uint8_t>(seed + i * 7);
    return data;
}

class FileStore : public ::testing::TestWithParam<StoreKind> {
protected:
    // Runs before each test, so every test starts with an empty directory and a store of its own
    // kind.
    void SetUp() override { Store = GetParam().Make(Dir.Path.string()); }
    // Volume stores set the process-wide directory growth step; put it back.
    void TearDown() override { ESFSDefaultExtentPageCount = 8; }

    // The flags of OpenFile after the name are create, exclusive and read-only. Create empties a
    // file that already exists. The returned file is still open, belongs to the store and stands
    // at the end of the data.
    TAbstractFile* Create(const std::string& name, const std::vector<uint8_t>& data) {
        TAbstractFile* file = Store->OpenFile(name, true, false, false);
        file->WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
        return file;
    }
    // Creates a file with contents and closes it through the store.
    void Put(const std::string& name, const std::vector<uint8_t>& data) { Store->CloseFile(Create(name, data)); }

    // Reads the whole file through a read-only open. ReadBuffer raises when it can't deliver the
    // full count, so a truncated file fails the test rather than returning partial data.
    std::vector<uint8_t> Get(const std::string& name) {
        TAbstractFile* file = Store->OpenFile(name, false, false, true);
        std::vector<uint8_t> data(static_cast<size_t>(file->Size()));
        // The rewind keeps the helper independent of where an open leaves the position, which
        // matters for stores that hand back a file already open.
        file->SetPosition(0);
        file->ReadBuffer(data.data(), static_cast<int32_t>(data.size()));
        // Without this close, the next open of the name would be refused by the stores that don't
        // share an open file.
        Store->CloseFile(file);
        return data;
    }

    std::vector<std::string> List(const std::string& ext) {
        // The list starts with a leftover entry, so a store that appends to the caller's list
        // instead of replacing it fails each comparison made through this helper.
        std::vector<std::string> list{"stale"};
        Store->GetFilesListByExt(ext, list);
        return list;
    }

    TempDirectory Dir;
    // Declared after Dir and so destroyed before it: the store lets go of its files while the
    // directory object still exists.
    std::unique_ptr<TAbstractPlainFileSystem> Store;
};

TEST_P(FileStore, WritesReadsSeeksAndSizes) {
    auto data = Pattern(1000, 3);
    TAbstractFile* file = Create("t.dat", data);
    EXPECT_EQ(file->Size(), 1000);
    EXPECT_EQ(file->Position(), 1000);
    // The second argument is the origin: 2 counts from the end, 0 from the start, 1 from the
    // current position. Here 1000 - 10 = 990, which leaves 10 bytes for the read of 100 that
    // follows.
    EXPECT_EQ(file->Seek(-10, 2), 990);
    uint8_t tail[100];
    EXPECT_EQ(file->Read(tail, 100), 10) << "a read near the end comes up short";
    EXPECT_EQ(file->Read(tail, 100), 0);
    EXPECT_EQ(file->Seek(5, 0), 5);
    EXPECT_EQ(file->Seek(5, 1), 10);
    file->SetPosition(0);
    std::vector<uint8_t> back(1000);
    file->ReadBuffer(back.data(), 1000);
    EXPECT_EQ(back, data);
    // The position is at the end, at 1000. Where Read returns a short count, ReadBuffer must
    // raise, even for a single missing byte.
    EXPECT_THROW(file->ReadBuffer(back.data(), 1), Exception);
}

TEST_P(FileStore, SizeKeepsPositionAndSetSizeCutsOrExtends) {
    TAbstractFile* file = Create("t.dat", Pattern(300, 1));
    file->SetPosition(120);
    // Asking for the size comes before checking the position, to catch a Size() that seeks to the
    // end and doesn't come back.
    EXPECT_EQ(file->Size(), 300);
    EXPECT_EQ(file->Position(), 120);
    // The size goes from 300 to 50, below the current position of 120, and then up to 4000. Only
    // the first 50 bytes are compared afterwards; the contents of the extended part are not
    // checked here.
    file->SetSize(50);
    EXPECT_EQ(file->Size(), 50);
    file->SetSize(4000);
    EXPECT_EQ(file->Size(), 4000);
    std::vector<uint8_t> head(50);
    file->SetPosition(0);
    file->ReadBuffer(head.data(), 50);
    EXPECT_EQ(head, Pattern(50, 1)) << "cutting keeps the bytes before the cut";
}

TEST_P(FileStore, ZeroByteWriteChangesNothing) {
    TAbstractFile* file = Create("t.dat", Pattern(100, 9));
    // The position must lie inside the file for this test to mean anything: at the end, a write
    // that cut the file at its position would change nothing visible.
    file->SetPosition(10);
    uint8_t byte = 0;
    EXPECT_EQ(file->Write(&byte, 0), 0);
    file->WriteBuffer(&byte, 0);
    EXPECT_EQ(file->Size(), 100) << "a write of no bytes must not cut the file";
    EXPECT_EQ(file->Position(), 10);
}

// Writes handed to a file at once land as the same writes made one by one: two in one
// stretch, one of no bytes, one out of order over bytes written before, one past the
// end after a gap (which reads as zeros); the position ends after the last. A file
// opened for reading only refuses them, and every file refuses them all when one
// would reach past 32-bit positions.
TEST_P(FileStore, WritesHandedOverAtOnceLandAsWrittenOneByOne) {
    // The vector mirrors what the file should hold; each run is applied to it by hand and the two
    // are compared at the end.
    std::vector<uint8_t> model = Pattern(20000, 5);
    TAbstractFile* file = Create("t.dat", model);
    const auto a = Pattern(300, 21), b = Pattern(5000, 22), c = Pattern(40, 23), d = Pattern(100, 24);
    // In order, the runs cover bytes 100 to 399, 600 to 5599, nothing at 9000, 50 to 89, and 23000
    // to 23099. The last starts 3000 bytes past the old end of 20000, so the file grows to 23100.
    const TWriteRun runs[] = {{100, a.data(), 300}, {600, b.data(), 5000}, {9000, c.data(), 0},
                              {50, c.data(), 40},   {23000, d.data(), 100}};
    for (const TWriteRun& run : runs) {
        // Only the last run reaches past the model, which then grows from 20000 to 23100 bytes;
        // resize fills the gap with the zeros expected of the file.
        if (model.size() < size_t(run.Position + run.Count))
            model.resize(size_t(run.Position + run.Count), 0);
        std::copy(run.Bytes, run.Bytes + run.Count, model.begin() + run.Position);
    }
    ASSERT_TRUE(file->WriteRuns(runs));
    EXPECT_EQ(file->Position(), 23100);
    Store->CloseFile(file);
    EXPECT_EQ(Get("t.dat"), model);

    file = Store->OpenFile("t.dat", false, false, false);
    // The second run starts 50 bytes below INT32_MAX and is 100 long, so it ends 50 past the
    // limit. The call must return false although the first run would fit on its own.
    const TWriteRun tooFar[] = {{0, model.data(), 100}, {int64_t(INT32_MAX) - 50, d.data(), 100}};
    EXPECT_FALSE(file->WriteRuns(tooFar));
    Store->CloseFile(file);
    EXPECT_EQ(Get("t.dat"), model);
    // Stores that keep a closed file open would hand the same object back instead of opening it
    // for reading, so this part runs for the disk store and the two volume stores.
    if (GetParam().ReadOnlyRefusesWrites && !GetParam().CloseKeepsFileOpen) {
        file = Store->OpenFile("t.dat", false, false, true);
        EXPECT_FALSE(file->WriteRuns(std::span<const TWriteRun>(runs, 1)));
        Store->CloseFile(file);
    }
}

TEST_P(FileStore, ReopenWithoutCreateKeepsContentsAndCreateEmpties) {
    Put("t.dat", Pattern(500, 4));
    EXPECT_EQ(Get("t.dat"), Pattern(500, 4));
    // For stores that keep files open after CloseFile, this create meets an object that is still
    // listed, and it must be emptied and rewound just like a file opened afresh.
    TAbstractFile* file = Store->OpenFile("t.dat", true, false, false);
    EXPECT_EQ(file->Size(), 0);
    EXPECT_EQ(file->Position(), 0);
}

TEST_P(FileStore, OpenOfMissingFileWithoutCreateRaisesAndListsNothing) {
    EXPECT_THROW(Store->OpenFile("missing.dat", false, false, false), Exception);
    // A failed open must not leave a half-made entry behind in the list of open files.
    EXPECT_TRUE(Store->OpenFileList().empty());
    EXPECT_FALSE(Store->FileExists("missing.dat"));
}

TEST_P(FileStore, SecondOpenOfOneNameInAnyCase) {
    TAbstractFile* first = Create("Records.dat", Pattern(64, 2));
    // Moves off the start so that the check for position 0 below proves that the second open
    // rewinds the shared file.
    first->SetPosition(30);
    if (GetParam().SecondOpenIsSameFile) {
        TAbstractFile* second = Store->OpenFile("RECORDS.DAT", false, false, false);
        EXPECT_EQ(second, first);
        EXPECT_EQ(second->Size(), 64) << "reused with its contents";
        EXPECT_EQ(second->Position(), 0);
    } else {
        try {
            // If this open succeeds, FAIL() returns from the test without throwing, so the catch
            // below sees only what the store raised.
            Store->OpenFile("RECORDS.DAT", false, false, false);
            FAIL() << "a second open must be refused";
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find("is already open."), std::string::npos) << e.what();
        }
    }
    // Holds on both paths: a shared open adds no second entry, and a refused one leaves the first
    // in place.
    EXPECT_EQ(Store->OpenFileList().size(), 1u);
}

TEST_P(FileStore, NamesAreCaseInsensitive) {
    Put("Records.dat", Pattern(10, 5));
    EXPECT_TRUE(Store->FileExists("RECORDS.DAT"));
    EXPECT_TRUE(Store->FileExists("records.dat"));
    EXPECT_EQ(Get("rEcOrDs.DaT"), Pattern(10, 5));
    Store->CloseFile(Store->OpenFile("records.DAT", true, false, false));
    EXPECT_EQ(List(".dat").size(), 1u) << "creating in another case reuses the one file";
}

// In UTF-8 the two cases of the accented letter differ in a byte outside ASCII, so folding only A
// to Z would treat these names as different files.
TEST_P(FileStore, NamesFoldBeyondAscii) {
    Put("Éclair.dat", Pattern(10, 5));
    EXPECT_TRUE(Store->FileExists("éCLAIR.DAT"));
    EXPECT_EQ(Get("ÉCLAIR.dat"), Pattern(10, 5));
    EXPECT_FALSE(Store->FileExists("Eclair.dat")) << "an accent is not a case";
}

TEST_P(FileStore, CloseFile) {
    TAbstractFile* file = Create("t.dat", Pattern(10, 1));
    Store->CloseFile(file);
    EXPECT_EQ(Store->OpenFileList().size(), GetParam().CloseKeepsFileOpen ? 1u : 0u);
    // Closing null must be accepted quietly; an exception here would fail the test.
    Store->CloseFile(nullptr);
}

// A file may be closed only through the store that opened it. The refusal must also leave it open
// in its owner, which the count at the end confirms.
TEST_P(FileStore, CloseFileOfAnotherStoreRaises) {
    TMemoryPlainFileSystem other("other");
    TAbstractFile* foreign = other.OpenFile("x.dat", true, false, false);
    EXPECT_THROW(Store->CloseFile(foreign), Exception);
    EXPECT_EQ(other.OpenFileList().size(), 1u);
}

TEST_P(FileStore, RenameMovesTheFile) {
    Put("a.dat", Pattern(40, 6));
    // The result is kept and checked after the branch, because for the temporary store a failed
    // rename still has an effect: the source is gone and no file appears under the new name.
    bool renamed = Store->RenameFile("a.dat", "b.dat");
    EXPECT_FALSE(Store->FileExists("a.dat"));
    if (GetParam().RenameKeepsFile) {
        EXPECT_TRUE(renamed);
        EXPECT_EQ(Get("B.DAT"), Pattern(40, 6));
    } else {
        EXPECT_FALSE(renamed) << "the temporary file was discarded, the rename found nothing";
        EXPECT_FALSE(Store->FileExists("b.dat"));
    }
    EXPECT_FALSE(Store->RenameFile("missing.dat", "c.dat"));
}

TEST_P(FileStore, RenameOntoAnExistingNameIsRefused) {
    Put("a.dat", Pattern(40, 6));
    Put("b.dat", Pattern(20, 8));
    // The target differs from b.dat only in case, so a check for the exact name would miss the
    // clash.
    EXPECT_FALSE(Store->RenameFile("a.dat", "B.DAT"));
    EXPECT_EQ(Get("b.dat"), Pattern(20, 8));
    // The temporary store loses a.dat in the attempt, leaving one file; the other stores still
    // hold both.
    EXPECT_EQ(List(".dat").size(), GetParam().RenameKeepsFile ? 2u : 1u) << "never two files of one name";
    if (GetParam().RenameKeepsFile) {
        EXPECT_EQ(Get("a.dat"), Pattern(40, 6));
    }
}

TEST_P(FileStore, RenameChangingOnlyTheCase) {
    if (!GetParam().RenameKeepsFile)
        GTEST_SKIP() << "renaming discards a temporary file";
    Put("a.dat", Pattern(12, 1));
    // The new name matches the file's own name when case is ignored, so the check against existing
    // names must not take the file for its own rival. The listing then has to show the new
    // spelling.
    EXPECT_TRUE(Store->RenameFile("a.dat", "A.dat"));
    EXPECT_EQ(List(".dat"), std::vector<std::string>{"A"});
    EXPECT_EQ(Get("a.dat"), Pattern(12, 1));
}

TEST_P(FileStore, DeleteReportsItsRealResult) {
    Put("t.dat", Pattern(10, 1));
    // Put leaves the file open in the temporary and memory stores, so there this deletes a file
    // that is still listed. The empty open list at the end shows that its entry went too.
    EXPECT_TRUE(Store->DeleteFile("T.DAT"));
    EXPECT_FALSE(Store->FileExists("t.dat"));
    EXPECT_FALSE(Store->DeleteFile("t.dat"));
    if (GetParam().FilesOnDisk) {
        EXPECT_TRUE(Dir.Entries().empty());
    }
    EXPECT_TRUE(Store->OpenFileList().empty());
}

TEST_P(FileStore, ListsBaseNamesByExtension) {
    for (const char* name : {"t1.dat", "t2.idx", "T3.DAT", "t4.data", "t5"})
        Put(name, Pattern(3, 1));
    // A folder whose name ends in the wanted extension must not be reported as a file.
    if (GetParam().FilesOnDisk)
        fs::create_directory(Dir.Path / "folder.dat");
    // The extension has to match as a whole, so t4.data stays out, while its case is ignored.
    // Plain byte order would put T3 before t1, so the expected order is not that of a bytewise
    // sort.
    EXPECT_EQ(List(".dat"), (std::vector<std::string>{"t1", "T3"}));
    EXPECT_EQ(List(".IDX"), std::vector<std::string>{"t2"});
    EXPECT_TRUE(List(".bdf").empty());
}

TEST_P(FileStore, ReadOnlyFiles) {
    // A scratch file that is open is reused as it is, so give the disk stores a file they have not opened.
    if (GetParam().FilesOnDisk)
        std::ofstream(Dir.Path / "t.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(Pattern(30, 2).data()), 30);
    else
        Put("t.dat", Pattern(30, 2));
    TAbstractFile* file = Store->OpenFile("t.dat", false, false, true);
    EXPECT_TRUE(file->ReadOnly());
    uint8_t byte = 1;
    file->SetPosition(0);
    // Refusal takes two forms: Write returns -1 and WriteBuffer raises. The memory store accepts
    // the byte instead, which overwrites the first one in place, so the read of 30 below still
    // succeeds.
    if (GetParam().ReadOnlyRefusesWrites) {
        EXPECT_EQ(file->Write(&byte, 1), -1);
        EXPECT_THROW(file->WriteBuffer(&byte, 1), Exception);
    } else {
        EXPECT_EQ(file->Write(&byte, 1), 1);
    }
    uint8_t back[30];
    file->SetPosition(0);
    EXPECT_EQ(file->Read(back, 30), 30);
}

TEST_P(FileStore, FreeingTheStore) {
    Put("t.dat", Pattern(30, 2));
    // The first store has to be gone before the next is made on the same directory, so that the
    // second finds only what the first left behind.
    Store.reset();
    if (GetParam().FilesOnDisk) {
        EXPECT_EQ(Dir.Entries().size(), GetParam().FilesOutliveStore ? 1u : 0u)
            << "temporary files vanish when their store is freed";
    }
    Store = GetParam().Make(Dir.Path.string());
    EXPECT_EQ(Store->FileExists("t.dat"), GetParam().FilesOutliveStore);
}

TEST_P(FileStore, NamesMustBePlain) {
    // The cases are the empty name, the dot names, both kinds of separator, an absolute path, an
    // embedded null and a double dot inside a name. The null case needs the explicit length of 6,
    // since a plain literal would end after the t.
    const std::string refused[] = {"", ".", "..", "../escape.dat", "sub/t.dat", "sub\\t.dat", "/etc/passwd",
                                   std::string("t\0.dat", 6), "a..b"};
    // The source has to exist, so that renaming it to a refused name fails because of the target
    // and not because the source is missing.
    Put("t.dat", Pattern(3, 1));
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        // An open raises on a bad name, while the existence check, delete and rename just return
        // false.
        EXPECT_THROW(Store->OpenFile(name, true, false, false), Exception);
        EXPECT_FALSE(Store->FileExists(name));
        EXPECT_FALSE(Store->DeleteFile(name));
        EXPECT_FALSE(Store->RenameFile("t.dat", name));
        EXPECT_FALSE(Store->RenameFile(name, "u.dat"));
    }
    EXPECT_TRUE(Store->FileExists("t.dat"));
    EXPECT_FALSE(fs::exists(Dir.Path.parent_path() / "escape.dat"));
}

TEST_P(FileStore, CopiesAFileAndRefusesACopyOntoItself) {
    Put("a.dat", Pattern(70000, 3));
    TAbstractPlainFileSystem::CopyFile(*Store, "a.dat", *Store, "b.dat");
    EXPECT_EQ(Get("b.dat"), Pattern(70000, 3));
    // Opening the target for creation would empty it, and here the target is the source in another
    // case, so the refusal has to come before that open.
    EXPECT_THROW(TAbstractPlainFileSystem::CopyFile(*Store, "a.dat", *Store, "A.DAT"), Exception);
    EXPECT_EQ(Get("a.dat"), Pattern(70000, 3)) << "a refused copy leaves the source whole";

    TAbstractFile* file = Store->OpenFile("a.dat", false, false, false);
    // The same rule one level down: a file must refuse itself as the source, and keep its size.
    EXPECT_THROW(file->CopyFrom(*file, 0), Exception);
    EXPECT_EQ(file->Size(), 70000);
}

TEST_P(FileStore, CopiesBetweenStores) {
    Put("a.dat", Pattern(5000, 3));
    TMemoryPlainFileSystem memory("MEMORY");
    TAbstractPlainFileSystem::CopyFile(*Store, "a.dat", memory, "a.dat");
    // The memory store keeps a closed file listed, so the copy can be looked up among the open
    // files without opening it again.
    TAbstractFile* copy = memory.GetOpenFile("A.DAT");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Size(), 5000);
}

// The lambda names each instance after its row. GoogleTest requires these names to be unique and
// free of spaces, so the Name field has to keep to that.
INSTANTIATE_TEST_SUITE_P(AllStores, FileStore, ::testing::ValuesIn(Kinds),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- what only the disk stores do ----

class DiskStore : public ::testing::Test {
protected:
    // Writes around the store, so a test controls the exact spelling on disk. The temporary stream
    // closes at the end of the statement, and the text is on file before a store looks.
    void Write(const std::string& name, const std::string& text) { std::ofstream(Dir.Path / name) << text; }
    TempDirectory Dir;
};

TEST_F(DiskStore, FindsFilesWhateverTheirCaseOnDisk) {
    Write("Records.DAT", "abc");
    TDiskPlainFileSystem store(Dir.Path.string());
    EXPECT_TRUE(store.FileExists("records.dat"));
    TAbstractFile* file = store.OpenFile("RECORDS.dat", false, false, false);
    EXPECT_EQ(file->Size(), 3);
    store.CloseFile(file);
    store.CloseFile(store.OpenFile("records.dat", true, false, false));
    EXPECT_EQ(Dir.Entries(), std::vector<std::string>{"Records.DAT"}) << "emptied, not created beside it";
    EXPECT_EQ(fs::file_size(Dir.Path / "Records.DAT"), 0u);
}

TEST_F(DiskStore, ExactCaseWinsOverOtherCases) {
    // The two files differ in length, 5 and 2 bytes, so the size alone tells which one was opened.
    // Both can exist only on a file system that tells case apart.
    Write("t.dat", "lower");
    Write("T.dat", "UP");
    TDiskPlainFileSystem store(Dir.Path.string());
    TAbstractFile* file = store.OpenFile("T.dat", false, false, true);
    EXPECT_EQ(file->Size(), 2);
    std::vector<std::string> list;
    store.GetFilesListByExt(".dat", list);
    EXPECT_EQ(list.size(), 1u) << "one table name, listed once";
}

TEST_F(DiskStore, DeleteAndRenameRefuseOpenFiles) {
    TDiskPlainFileSystem store(Dir.Path.string());
    // The file is left open on purpose; its being open is what makes the delete and the rename
    // fail.
    store.OpenFile("t.dat", true, false, false);
    EXPECT_FALSE(store.DeleteFile("t.dat"));
    EXPECT_FALSE(store.RenameFile("t.dat", "u.dat"));
    EXPECT_TRUE(fs::exists(Dir.Path / "t.dat"));
}

TEST_F(DiskStore, DirectoryIsTheNameWithOneSlash) {
    EXPECT_EQ(TDiskPlainFileSystem("/a/b").Directory(), "/a/b/");
    EXPECT_EQ(TDiskPlainFileSystem("/a/b/").Directory(), "/a/b/");
    // An empty name must stay empty: adding the slash would turn it into the root directory.
    EXPECT_EQ(TDiskPlainFileSystem("").Directory(), "");
}

TEST_F(DiskStore, AlreadyOpenMessageNamesThePath) {
    TDiskPlainFileSystem store(Dir.Path.string());
    store.OpenFile("t.dat", true, false, false);
    try {
        store.OpenFile("t.dat", false, false, false);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "TDiskPlainFileSystem.OpenFile - File \"" + (Dir.Path / "t.dat").string() +
                                             "\" is already open.");
    }
}

TEST_F(DiskStore, TemporaryStoreDeletesAnOpenFileAndSaysSo) {
    TTemporaryPlainFileSystem store(Dir.Path.string());
    // Still open when it is deleted below. The disk store refuses that, but the temporary store
    // must remove both the directory entry and its own listing.
    store.OpenFile("w.dat", true, false, false);
    EXPECT_EQ(Dir.Entries(), std::vector<std::string>{"w.dat"}) << "a scratch file has a name while open";
    EXPECT_TRUE(store.DeleteFile("w.dat"));
    EXPECT_TRUE(Dir.Entries().empty());
    EXPECT_TRUE(store.OpenFileList().empty());
}

TEST_F(DiskStore, TemporaryAndDiskStoreOnOneDirectoryShareFiles) {
    TDiskPlainFileSystem disk(Dir.Path.string());
    TTemporaryPlainFileSystem temporary(Dir.Path.string());
    disk.CloseFile(disk.OpenFile("t.dat", true, false, false));
    EXPECT_TRUE(temporary.IsSameFile("t.dat", disk, "T.DAT"));
    // Two store objects can reach one file, so the check for copying onto itself must compare the
    // files behind the names and not the stores. Otherwise creating the target would empty the
    // source.
    EXPECT_THROW(TAbstractPlainFileSystem::CopyFile(disk, "t.dat", temporary, "t.dat"), Exception);
    EXPECT_TRUE(fs::exists(Dir.Path / "t.dat"));
}

TEST_F(DiskStore, ExclusiveOpenShutsOtherOpenersOut) {
    // Two stores on one directory act as independent openers, so the exclusion has to work between
    // stores and not just within one list of open files.
    TDiskPlainFileSystem first(Dir.Path.string());
    TDiskPlainFileSystem second(Dir.Path.string());
    TAbstractFile* file = first.OpenFile("t.dat", true, true, false);
    EXPECT_THROW(second.OpenFile("t.dat", false, false, false), Exception);
    EXPECT_THROW(second.OpenFile("t.dat", true, false, false), Exception);
    first.CloseFile(file);
    // Reopened without the exclusive flag and left open, so the next line tests two shared openers
    // at once.
    first.OpenFile("t.dat", false, false, false);
    EXPECT_NO_THROW(second.OpenFile("t.dat", false, false, true)) << "shared openers admit one another";
    EXPECT_THROW(second.OpenFile("u.dat", false, true, false), Exception) << "missing file";
}

TEST_F(DiskStore, ExclusiveRefusalDoesNotEmptyTheFile) {
    TDiskPlainFileSystem first(Dir.Path.string());
    TDiskPlainFileSystem second(Dir.Path.string());
    TAbstractFile* file = first.OpenFile("t.dat", true, true, false);
    file->WriteBuffer("abcdef", 6);
    // This open asks for creation, which empties an existing file. The exclusive hold must be
    // noticed before the truncation, or the 6 bytes would be lost along with the refusal.
    EXPECT_THROW(second.OpenFile("t.dat", true, false, false), Exception);
    EXPECT_EQ(file->Size(), 6);
}

// A table's flush ends with FlushBuffers of its files inside the write span. Bytes
// appended past a file's old end go straight to it (nothing durable is overwritten),
// and once an overflow has spilled what the file held, only its sync is left. Mode
// Off leaves that to the system, as the commit does; the other modes sync, and a
// failing sync is an error.
TEST_F(DiskStore, AFileFlushSyncsAsTheSyncModeSays) {
    struct TCase {
        TSyncMode Mode;
        int SyncsAtFlush;
    };
    for (const TCase& c : {TCase{TSyncMode::Off, 0}, TCase{TSyncMode::Normal, 1}, TCase{TSyncMode::Full, 1}}) {
        SCOPED_TRACE(static_cast<int>(c.Mode));
        // Each mode gets its own directory, which hides the outer fixture's one, so no case finds
        // the file of the case before.
        TempDirectory dir;
        auto io = std::make_shared<TFaultInjectingDiskIO>();
        const std::vector<uint8_t> head = Pattern(300, 1), tail = Pattern(5000, 9);
        {
            TDiskPlainFileSystem store(dir.Path.string(), fsmDisk, io);
            store.SetSyncMode(c.Mode);
            TAbstractFile* file = store.OpenFile("t.dat", true, false, false);
            file->WriteBuffer(head.data(), int32_t(head.size()));
            // Commits the first 300 bytes, which makes 300 the old end of the file; the tail
            // written next is then a pure append.
            store.CommitWrites("t.dat");

            store.BeginWrites("t.dat");
            file->SetPosition(int32_t(head.size()));
            file->WriteBuffer(tail.data(), int32_t(tail.size()));
            store.SpillWrites("t.dat");
            // Counted after the spill, so the difference below covers the syncs made by
            // FlushBuffers alone.
            const int before = io->Calls(TDiskOp::Flush);
            file->FlushBuffers();
            EXPECT_EQ(io->Calls(TDiskOp::Flush) - before, c.SyncsAtFlush);

            // Adds one byte at 5300 and spills it, so the flush under the injected fault again has
            // something new to sync.
            file->WriteBuffer(tail.data(), 1);
            store.SpillWrites("t.dat");
            io->AddFault({TDiskOp::Flush, "t.dat", 0, -1, -1, EIO});
            if (c.SyncsAtFlush > 0)
                EXPECT_THROW(file->FlushBuffers(), Exception) << "a failed sync is not a success";
            else
                EXPECT_NO_THROW(file->FlushBuffers());
            // The fault has to be lifted before the commit, which would otherwise meet it as well.
            io->ClearFaults();
            store.CommitWrites("t.dat");
            store.EndWrites("t.dat");
            store.CloseFile(file);
        }
        // The file should hold 300 + 5000 + 1 = 5301 bytes. It is read with a plain stream after
        // the store is gone, so this checks what reached the disk.
        std::vector<uint8_t> expected = head;
        expected.insert(expected.end(), tail.begin(), tail.end());
        expected.push_back(tail[0]);
        std::ifstream in(dir.Path / "t.dat", std::ios::binary);
        EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), expected);
    }
}

// ---- what only the volume store does ----

class VolumeStore : public ::testing::Test {
protected:
    static TAbstractFile* Create(TAbstractPlainFileSystem& store, const std::string& name,
                                 const std::vector<uint8_t>& data) {
        TAbstractFile* file = store.OpenFile(name, true, false, false);
        file->WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
        return file;
    }
    std::string VolumeName() const { return (Dir.Path / "db.esfs").string(); }
    // The first call on a directory passes create as true, later ones false to reopen the same
    // volume. The factory parameter lets a test put its own disk layer underneath.
    std::unique_ptr<TESFSPlainFileSystem> Make(bool create, bool readOnly = false,
                                               std::shared_ptr<const TESFSPartFactory> factory = DefaultPartFactory()) {
        return std::make_unique<TESFSPlainFileSystem>(VolumeName(), "", fsmESFS, dfmNormal, readOnly, false, create,
                                                      factory);
    }
    void TearDown() override { ESFSDefaultExtentPageCount = 8; }
    TempDirectory Dir;
};

TEST_F(VolumeStore, SetSizeRaisesWhenTheVolumeIsFull) {
    auto io = std::make_shared<TFaultInjectingDiskIO>();
    auto store = Make(true, false, std::make_shared<TESFSPartFactory>(io));
    TAbstractFile* file = store->OpenFile("t.dat", true, false, false);
    file->WriteBuffer(Pattern(100, 1).data(), 100);
    // Set after the volume and its first 100 bytes are written, so the shortage hits only the
    // growth that follows.
    io->SetSpaceBudget(0);
    try {
        file->SetSize(10'000'000);
        FAIL() << "a size that was not set must not pass for one that was";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("TESFSFile.SetSize"), std::string::npos) << e.what();
    }
    // A failed resize must leave the old size in force, not one part of the way to the new.
    EXPECT_EQ(file->Size(), 100);
    EXPECT_THROW(file->WriteBuffer(Pattern(100000, 2).data(), 100000), Exception);
    EXPECT_THROW(file->SetSize(-1), Exception);
    // Lifts the limit again; the resize after it shows that the file is still usable after the
    // failures.
    io->SetSpaceBudget(-1);
    file->SetSize(5000);
    EXPECT_EQ(file->Size(), 5000);
    EXPECT_EQ(file->Position(), 5000) << "set size leaves the position at the new size";
}

TEST_F(VolumeStore, SkipsFoldersAndFilesBelowTheRootWhenListing) {
    auto store = Make(true);
    store->CloseFile(store->OpenFile("t1.dat", true, false, false));
    // The folder carries the wanted extension and will hold a file that matches too. Neither may
    // appear: a listing covers files in the root only.
    ASSERT_TRUE(store->Volume().ForceDirectories("archive.dat\\old"));
    ASSERT_GE(store->Volume().FileCreate("archive.dat\\t2.dat"), 0);
    std::vector<std::string> list{"stale"};
    store->GetFilesListByExt(".dat", list);
    EXPECT_EQ(list, std::vector<std::string>{"t1"});
}

TEST_F(VolumeStore, AReadOnlyStoreOpensFilesForReadingOnly) {
    {
        auto store = Make(true);
        TAbstractFile* file = store->OpenFile("t.dat", true, false, false);
        file->WriteBuffer(Pattern(10, 3).data(), 10);
    }
    auto store = Make(false, true);
    EXPECT_TRUE(store->ReadOnly());
    EXPECT_THROW(store->OpenFile("u.dat", true, false, false), Exception) << "nothing is created";
    // Asks for write access, with the read-only flag false, yet must succeed and report itself
    // read-only.
    TAbstractFile* file = store->OpenFile("t.dat", false, false, false);
    EXPECT_TRUE(file->ReadOnly()) << "opening for writing fell back to reading";
    std::vector<uint8_t> back(10);
    file->ReadBuffer(back.data(), 10);
    EXPECT_EQ(back, Pattern(10, 3));
    EXPECT_EQ(file->Write(back.data(), 1), -1);
    EXPECT_FALSE(store->DeleteFile("t.dat"));
}

TEST_F(VolumeStore, ExclusiveAndReadOnlyChangesReopenAtTheSamePosition) {
    auto store = Make(true);
    TAbstractFile* file = store->OpenFile("t.dat", true, false, false);
    file->WriteBuffer(Pattern(300, 4).data(), 300);
    file->SetPosition(120);
    // Changing the flag reopens the file underneath, which would start again at 0 unless the
    // position is restored.
    file->SetReadOnly(true);
    EXPECT_EQ(file->Position(), 120);
    EXPECT_EQ(file->Write("x", 1), -1);
    file->SetReadOnly(false);
    file->SetExclusive(true);
    EXPECT_EQ(file->Position(), 120);
    EXPECT_EQ(file->Write("x", 1), 1);
    // Both bad seeks return -1 instead of raising: first a target before the start, then an origin
    // that is none of 0, 1 and 2.
    EXPECT_EQ(file->Seek(-1, 0), -1);
    EXPECT_EQ(file->Seek(0, 9), -1);
}

TEST_F(VolumeStore, TheManagerMakesAndRunsVolumesThroughTheProvider) {
    TPFSManager manager;
    bool readOnly = false;
    EXPECT_FALSE(manager.CreatePhysESFS(VolumeName(), "", false, dfmLarge)) << "no provider yet";
    manager.SetVolumeStoreProvider(MakeVolumeStoreProvider());
    ASSERT_TRUE(manager.CreatePhysESFS(VolumeName(), "", false, dfmLarge));
    EXPECT_EQ(manager.StoreCount(), 0u) << "a new volume on disk is complete; nothing stays registered";
    // The growth step follows the mode last asked for: 16 after creating with dfmLarge, 8 once the
    // volume is opened with dfmNormal. The page size, by contrast, is read from the volume and
    // stays 8192.
    EXPECT_EQ(ESFSDefaultExtentPageCount.load(), 16);
    TAbstractPlainFileSystem* store = manager.GetPFSHandle(VolumeName(), "", fsmESFS, readOnly, false, dfmNormal);
    ASSERT_NE(store, nullptr);
    EXPECT_FALSE(readOnly);
    EXPECT_EQ(ESFSDefaultExtentPageCount.load(), 8);
    EXPECT_EQ(dynamic_cast<TESFSPlainFileSystem&>(*store).Volume().PageFileManager().Header().PageSize, 8192)
        << "an existing volume keeps its own geometry";
    TAbstractFile* file = store->OpenFile("t.dat", true, false, false);
    file->WriteBuffer(Pattern(9000, 5).data(), 9000);
    EXPECT_EQ(manager.GetPFSHandle(VolumeName(), "", fsmESFS, readOnly, false, dfmNormal), store);

    const std::string copy = (Dir.Path / "copy.esfs").string();
    // Source and target are the same volume, which must be refused before anything is written.
    EXPECT_FALSE(manager.CopyPhysESFS(VolumeName(), false, VolumeName()));
    ASSERT_TRUE(manager.CopyPhysESFS(VolumeName(), false, copy));
    {
        TESFSPlainFileSystem copied(copy, "", fsmESFS, dfmNormal, false, false, false);
        TAbstractFile* back = copied.OpenFile("T.DAT", false, false, true);
        EXPECT_EQ(back->Size(), 9000);
    }
    const std::string renamed = (Dir.Path / "renamed.esfs").string();
    ASSERT_TRUE(manager.RenamePhysESFS(VolumeName(), false, renamed));
    EXPECT_EQ(manager.StoreCount(), 0u);
    EXPECT_FALSE(fs::exists(VolumeName()));
    // The rename dropped the registered store, so the pointer obtained earlier must not be used
    // any more and a new one is fetched.
    store = manager.GetPFSHandle(renamed, "", fsmESFS, readOnly, false, dfmNormal);
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(store->FileExists("t.dat"));
    // The password is not checked again for a store that is already registered; the name alone
    // finds it.
    EXPECT_EQ(manager.GetPFSHandle(renamed, "wrong", fsmESFS, readOnly, false, dfmNormal), store)
        << "a registered store is shared";
    ASSERT_TRUE(manager.DeletePhysESFS(renamed, false));
    EXPECT_FALSE(fs::exists(renamed));
    EXPECT_EQ(manager.GetPFSHandle(renamed, "", fsmESFS, readOnly, false, dfmNormal), nullptr);
}

TEST_F(VolumeStore, AWrongPasswordGivesNoStore) {
    TPFSManager manager;
    manager.SetVolumeStoreProvider(MakeVolumeStoreProvider());
    ASSERT_TRUE(manager.CreatePhysESFS(VolumeName(), "right", false, dfmCompact));
    bool readOnly = false;
    EXPECT_EQ(manager.GetPFSHandle(VolumeName(), "wrong", fsmESFS, readOnly, false, dfmCompact), nullptr);
    // A failed open must leave nothing registered: since registered stores are shared by name, the
    // next caller with the right password would otherwise be handed the failed one.
    EXPECT_EQ(manager.StoreCount(), 0u);
    EXPECT_NE(manager.GetPFSHandle(VolumeName(), "right", fsmESFS, readOnly, false, dfmCompact), nullptr);
}

TEST_F(VolumeStore, InMemoryMovesTheVolumeBetweenDiskAndMemory) {
    auto store = Make(true);
    store->CloseFile(Create(*store, "a.dat", Pattern(5000, 1)));
    // Noted before the move, so that the later comparison shows whether 90000 new bytes leaked to
    // the disk.
    const std::uintmax_t onDisk = fs::file_size(VolumeName());
    store->SetInMemory(true);
    EXPECT_TRUE(store->InMemory());
    store->CloseFile(Create(*store, "b.dat", Pattern(90000, 2)));
    EXPECT_EQ(fs::file_size(VolumeName()), onDisk) << "writes stay in memory";
    store->SetInMemory(false);
    // The store is freed and the volume opened anew, so b.dat can only come from what was written
    // back to the disk.
    store.reset();
    store = Make(false);
    TAbstractFile* file = store->OpenFile("b.dat", false, false, true);
    EXPECT_EQ(file->Size(), 90000) << "written back when the volume left memory";
}

} // namespace
