// The single-file volume API: a seeded random model test against an in-memory
// model, then the behaviours of the handle interface one by one.
#include "engine/storage/crypto/ETblCipher.h"
#include "engine/storage/volume/ESFSDirectoryUtils.h"
#include "engine/storage/volume/ESingleFileSystem.h"
#include "engine/storage/volume/PlainFileSystemTypes.h"

#include "tests/support/ESFSTestSupport.h"
#include "tests/support/FaultDiskIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <set>

using namespace zam;
using namespace zam::esfs_test;

namespace {

// Mode the tests pass when a volume or an existing file is to be changed. It does not create:
// FileOpen with it answers -1 for a missing name, as ReadsWritesAndSeeks checks, so new files need
// kModeCreate.
constexpr uint16_t kReadWrite = 0x12;
// The remaining 32 of the 1056 bytes are the page's own overhead. Pages this small make files of a
// few kilobytes span several pages, so page edges are crossed in nearly every test. Positions in
// the tests should be derived from PageDataSize(), which is 1024 here, not from this number.
constexpr int32_t kSmallPage = 1056; // 1024 data bytes, two directory elements per page

// An empty password also drops the control question and answer, so a plain volume is created with
// none of the three; PasswordsOfTheVolume relies on that when it expects an empty question. The
// part size of 1 GiB keeps these volumes in a single part file. RunsOfPagesCrossPartFiles calls
// the constructor itself to get small parts.
std::unique_ptr<TESingleFileSystem> NewVolume(const std::string& path, const std::string& password = "",
                                              int32_t pageSize = kSmallPage,
                                              std::shared_ptr<const TESFSPartFactory> factory = DefaultPartFactory()) {
    return std::make_unique<TESingleFileSystem>(path, kModeCreate, false, password, password.empty() ? "" : "Q?",
                                                password.empty() ? "" : "A", esfsNone, pageSize, 4, int64_t(1) << 30,
                                                factory);
}

// The page size 4096 and part size -1 passed here differ from what NewVolume used. A volume
// created with 1056-byte pages therefore reads back only if its layout is taken from the stored
// volume, which every test that reopens one checks in passing.
std::unique_ptr<TESingleFileSystem> OpenVolume(const std::string& path, const std::string& password = "",
                                               uint16_t mode = kReadWrite,
                                               std::shared_ptr<const TESFSPartFactory> factory = DefaultPartFactory()) {
    return std::make_unique<TESingleFileSystem>(path, mode, false, password, "", "", esfsNone, 4096, 8, -1, factory);
}

// The model keys its files by this form because the volume finds names whatever their case. The
// lambda takes unsigned char since std::tolower is undefined for negative values, which a plain
// char may hold for bytes above 127.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Opens, writes and closes in one go, so no handle stays behind to block a later delete or create.
// It returns void because ASSERT_GE needs that, and a failed open leaves only this function: the
// calling test carries on.
void WriteAt(TESingleFileSystem& v, const std::string& name, int64_t offset, const std::vector<uint8_t>& bytes,
             const std::string& password = "") {
    // A file that exists is opened rather than created, so its bytes outside the written range
    // stay; the tests that patch a file in several calls depend on this. Only a missing file gets
    // kModeCreate.
    const int32_t h = v.FileOpen(name, v.FileExists(name) ? 0x12 : kModeCreate, password);
    ASSERT_GE(h, 0) << name;
    v.FileSeek(h, offset, 0);
    EXPECT_EQ(v.FileWrite(h, bytes.data(), static_cast<int32_t>(bytes.size())), static_cast<int32_t>(bytes.size()));
    v.FileClose(h);
}

// Walks FindFirst and FindNext until one answers non-zero, and calls FindClose even when nothing
// matched. The names come without their folder. Sorting by byte value frees the callers from the
// directory's own order and puts capitals first, so T3.DAT comes before t1.dat in the expected
// lists.
std::vector<std::string> List(TESingleFileSystem& v, const std::string& pattern, int32_t attr) {
    std::vector<std::string> names;
    TSearchRec F;
    for (int32_t r = v.FindFirst(pattern, attr, F); r == 0; r = v.FindNext(F))
        names.push_back(F.Name);
    v.FindClose(F);
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------- the model test

struct ModelFile {
    std::string name; // as created or last renamed, with its folder
    std::vector<uint8_t> data;
};

// Runs the model test once for each password given at the instantiation; the parameter is the
// volume's password and an empty one means a plain volume.
class ESFSModel : public ::testing::TestWithParam<const char*> {
protected:
    const std::string password = GetParam();
    TTempFolder folder;
    // Must stay below folder: members are initialized in the order they are declared, and this
    // initializer reads folder.
    std::string path = folder / "model.esfs";
};

// Each round draws one operation, applies it to the volume and to a map of plain byte vectors, and
// compares results at once; contents and listings are compared in full at each reopen and at the
// end. Of 100 draws about 20 create, 35 write, 12 resize, 10 rename, 10 delete, 10 read and 3
// reopen.
TEST_P(ESFSModel, RandomOperationsMatchAnInMemoryModel) {
    // The constant seed makes a failure repeatable with the same standard library. Another library
    // may map the generator's numbers to ranges differently, since the distribution's algorithm is
    // not prescribed, and so may run another sequence of operations.
    std::mt19937 rng(20261212);
    auto pick = [&rng](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    const std::vector<std::string> folders = {"", "Music\\", "Music\\Jazz\\", "Covers\\"};
    auto volume = NewVolume(path, password);
    for (const char* f : {"Music", "Music\\Jazz", "Covers"})
        ASSERT_TRUE(volume->ForceDirectories(f));
    std::map<std::string, ModelFile> model; // by lower-case path
    // Mirrors the free entries of the volume's directory. It is kept across reopens on purpose:
    // the order of reuse must come out the same after the volume was loaded again.
    std::set<int32_t> freeSlots;            // ids of deleted elements

    // Four folders times 121 numbers give 484 possible paths. That is few enough for creates and
    // renames to hit existing files often, and enough for the model to grow past the 100 files
    // demanded at the end.
    auto randomName = [&]() {
        return folders[size_t(pick(0, int64_t(folders.size()) - 1))] + "f" + std::to_string(pick(0, 120)) + ".dat";
    };
    // Points into the map, which is valid until that entry is erased, since std::map does not move
    // its nodes. It is null while the model is empty, and the caller then skips the round.
    auto someFile = [&]() -> ModelFile* {
        if (model.empty())
            return nullptr;
        auto it = model.begin();
        std::advance(it, pick(0, int64_t(model.size()) - 1));
        return &it->second;
    };
    // Compares every file's bytes and then every folder's listing, so an entry that reads well but
    // sits in the wrong folder, or a stale one, is noticed too. An ASSERT that fails in here ends
    // only the lambda.
    auto checkAll = [&]() {
        for (const auto& [key, file] : model)
            ASSERT_EQ(ReadVolumeFile(*volume, file.name), file.data) << file.name;
        for (const std::string& f : folders) {
            std::vector<std::string> expected;
            // A file belongs to the folder if its last backslash is the one ending the folder's
            // name. For "Music\" that is index 5, so "Music\f7.dat" counts, while
            // "Music\Jazz\f7.dat" has its last backslash at 10 and is left to the deeper folder.
            // In the root there must be no backslash at all.
            for (const auto& [key, file] : model)
                if (file.name.rfind('\\') == (f.empty() ? std::string::npos : f.size() - 1) &&
                    Lower(file.name).compare(0, f.size(), Lower(f)) == 0)
                    expected.push_back(file.name.substr(f.size()));
            std::sort(expected.begin(), expected.end());
            ASSERT_EQ(List(*volume, "\\" + f + "*.dat", 0), expected) << "folder " << f;
        }
    };

    // Reading password[0] of an empty std::string is allowed and gives the null character, so the
    // plain volume gets 5000 rounds and the enciphered one 2000.
    const int operations = password[0] ? 2000 : 5000;
    size_t mostFiles = 0;
    for (int op = 0; op < operations; ++op) {
        const int64_t kind = pick(0, 99);
        if (kind < 20) { // create (replacing a file of that name)
            const std::string name = randomName();
            auto existing = model.find(Lower(name));
            // The replaced file's slot is looked up before FileCreate, because the name leads to
            // the new entry afterwards. It joins the free slots first, since the replacement may
            // take it again.
            if (existing != model.end())
                freeSlots.insert(volume->DirManager().FindByName(name));
            const int32_t id = volume->FileCreate(name);
            ASSERT_GE(id, 0) << name;
            // FileCreate answers a directory slot, not a handle. The set is ordered, so its first
            // element is the lowest free slot: with 4 and 9 free and the replaced file in 7, the
            // new file must get 4, leaving 7 and 9. With no free slot the id is only required not
            // to be negative.
            if (!freeSlots.empty()) {
                EXPECT_EQ(id, *freeSlots.begin()) << "deleted slots are reused first";
                freeSlots.erase(freeSlots.begin());
            }
            if (existing != model.end())
                model.erase(existing);
            model[Lower(name)] = ModelFile{name, {}};
        } else if (kind < 55) { // write at a random offset, sometimes past the end
            ModelFile* f = someFile();
            if (!f)
                continue;
            // Up to 3000 bytes past the end, so some writes leave a gap of several pages. The
            // model fills it with zeros through resize, which is what the volume must give back.
            const int64_t offset = pick(0, int64_t(f->data.size()) + 3000);
            // Seeding the bytes with the round's number gives successive writes different content,
            // so bytes left from an earlier write show up as a mismatch.
            const auto bytes = Pattern(size_t(pick(1, 5000)), uint32_t(op));
            // About one write in four names the file in lower case. The capitals in randomName's
            // paths are in the folder names only, so this tests that folders are found whatever
            // their case.
            WriteAt(*volume, pick(0, 3) == 0 ? Lower(f->name) : f->name, offset, bytes);
            if (f->data.size() < size_t(offset) + bytes.size())
                f->data.resize(size_t(offset) + bytes.size(), 0);
            std::copy(bytes.begin(), bytes.end(), f->data.begin() + offset);
        } else if (kind < 67) { // truncate or extend
            ModelFile* f = someFile();
            if (!f)
                continue;
            // Ranges from emptying the file to extending it by 2500 bytes. Bytes cut off here must
            // not return when a later write or resize makes the file longer; the model gives zeros
            // for them.
            const int64_t size = pick(0, int64_t(f->data.size()) + 2500);
            const int32_t h = volume->FileOpen(f->name, 2);
            ASSERT_GE(h, 0);
            ASSERT_EQ(volume->FileSetSize(h, size), size);
            volume->FileClose(h);
            f->data.resize(size_t(size), 0);
        } else if (kind < 77) { // rename, maybe into another folder
            ModelFile* f = someFile();
            if (!f)
                continue;
            const std::string to = randomName();
            // Another file holding the target name makes the rename fail, but a file may be
            // renamed to its own name. freeSlots is not touched in this branch, so a renamed file
            // is held to its old directory slot: had it moved, a later create would get an
            // unexpected id.
            const bool taken = model.count(Lower(to)) && Lower(to) != Lower(f->name);
            ASSERT_EQ(volume->RenameFile(f->name, to), !taken) << f->name << " -> " << to;
            if (!taken) {
                // The bytes are moved out before the erase because f points into the entry being
                // erased. Erasing before inserting also covers a rename to the file's own name,
                // where both keys are equal.
                ModelFile moved{to, std::move(f->data)};
                model.erase(Lower(f->name));
                model[Lower(to)] = std::move(moved);
            }
        } else if (kind < 87) { // delete
            ModelFile* f = someFile();
            if (!f)
                continue;
            // The slot has to be read while the name can still be found, that is before
            // DeleteFile.
            const int32_t id = volume->DirManager().FindByName(f->name);
            ASSERT_TRUE(volume->DeleteFile(f->name));
            freeSlots.insert(id);
            model.erase(Lower(f->name));
        } else if (kind < 97) { // read a random range
            ModelFile* f = someFile();
            if (!f)
                continue;
            const int64_t offset = pick(0, int64_t(f->data.size()) + 10);
            std::vector<uint8_t> got(size_t(pick(1, 3000)));
            // Now and then only a few runs of the range are wanted (as a read ahead
            // asks), which must arrive as a whole read gives them.
            std::vector<TByteRun> wanted;
            // Builds up to four ascending runs with at least one unwanted byte between them; a
            // draw of k = 0 leaves the list empty and the whole buffer is asked for. The last run
            // may reach past the buffer, since up to 1200 bytes are added from any start inside
            // it, so the check below cuts each run at the bytes read.
            for (int64_t at = pick(0, 200), k = pick(0, 4); k > 0 && at < int64_t(got.size()); --k) {
                wanted.push_back({at, pick(1, 1200)});
                at += wanted.back().Count + pick(1, 2500);
            }
            if (wanted.empty())
                wanted.push_back({0, int64_t(got.size())});
            const int32_t h = volume->FileOpen(f->name, 0x40);
            ASSERT_GE(h, 0);
            volume->FileSeek(h, offset, 0);
            const int32_t n = volume->FileReadWanted(h, got.data(), static_cast<int32_t>(got.size()), wanted);
            volume->FileClose(h);
            // The count returned covers the whole range up to the file's end, not the sum of the
            // wanted runs. With 5000 bytes in the file, offset 4000 and a buffer of 3000 it is
            // 1000; an offset past the end gives a negative difference, clamped to 0.
            const int64_t expected = std::clamp<int64_t>(int64_t(f->data.size()) - offset, 0, int64_t(got.size()));
            ASSERT_EQ(n, expected);
            for (const TByteRun& run : wanted)
                for (int64_t at = run.Offset; at < std::min<int64_t>(run.Offset + run.Count, n); ++at)
                    ASSERT_EQ(got[size_t(at)], f->data[size_t(offset + at)]) << "offset " << offset << " at " << at;
        } else { // reopen
            // The peak is sampled only at reopens, which is enough for the final check that the
            // run really held more than 100 files at some time.
            mostFiles = std::max(mostFiles, model.size());
            // The old volume has to go first: in the assignment alone the right side would be
            // built, and the file opened a second time, while the old object still had it open.
            volume.reset();
            volume = OpenVolume(path, password);
            checkAll();
        }
    }
    checkAll();
    volume.reset();
    volume = OpenVolume(path, password);
    checkAll();
    EXPECT_GT(mostFiles, 100u) << "more files than the page-map cache holds";
}

// The third argument names the two instances, because the parameter cannot: a test name must not
// be empty and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Volumes, ESFSModel, ::testing::Values("", "s3cret"),
                         [](const auto& info) { return std::string(info.param[0] ? "Encrypted" : "Plain"); });

// ---------------------------------------------------------------- one behaviour at a time

class ESFSVolume : public ::testing::Test {
protected:
    // Each test starts on an empty plain volume with small pages. Tests that need a password,
    // another disk or another path replace it, calling volume.reset() first when they reuse the
    // path.
    void SetUp() override { volume = NewVolume(path); }
    int32_t OpenRW(const std::string& name) { return volume->FileOpen(name, 0x12); }
    // Destroys the old volume before opening the file again, so what the new one sees has come
    // through the disk and not through caches. Handles of the old volume mean nothing afterwards.
    void Reopen(const std::string& password = "", uint16_t mode = kReadWrite) {
        volume.reset();
        volume = OpenVolume(path, password, mode);
    }

    TTempFolder folder;
    std::string path = folder / "v.esfs";
    // Declared last and so destroyed first: the volume is closed before folder is destroyed.
    std::unique_ptr<TESingleFileSystem> volume;
};

TEST_F(ESFSVolume, PasswordsOfTheVolume) {
    volume->FileCreate("a.dat");
    EXPECT_FALSE(volume->Encrypted());
    EXPECT_EQ(volume->ControlQuestion(), "");
    // A password given for a plain volume is neither refused nor kept.
    Reopen("any password");
    EXPECT_TRUE(volume->Password().empty()) << "a plain volume keeps no password";
    EXPECT_TRUE(volume->FileExists("a.dat"));
    volume.reset();
    EXPECT_FALSE(IsVolumeEncrypted(path));

    const std::string secret = folder / "secret.esfs";
    volume = NewVolume(secret, "right");
    EXPECT_TRUE(volume->Encrypted());
    EXPECT_EQ(volume->ControlQuestion(), "Q?");
    volume.reset();
    EXPECT_TRUE(IsVolumeEncrypted(secret));
    EXPECT_TRUE(IsVolumePasswordValid(secret, "right"));
    EXPECT_FALSE(IsVolumePasswordValid(secret, "wrong"));
    // A refused password must not touch the file, although OpenVolume asks for write access. The
    // bytes are taken before the attempt and compared after it.
    const auto before = ReadAll(secret);
    EXPECT_EQ(ErrorOf([&] { OpenVolume(secret, "wrong"); }),
              "TESingleFileSystem.Create - invalid password specified, file name = \"" + secret + "\"");
    EXPECT_EQ(ReadAll(secret), before);
    EXPECT_NO_THROW(OpenVolume(secret, "right"));
}

TEST_F(ESFSVolume, InMemoryCreateLoadsAnExistingFile) {
    WriteAt(*volume, "kept.dat", 0, Pattern(3000, 1));
    volume.reset();
    const auto onDisk = ReadAll(path);
    // The third argument asks for an in-memory volume. Although the mode is kModeCreate, the
    // existing file is loaded and not replaced, so kept.dat is readable; memory.dat then changes
    // only the copy in memory, and the file on disk stays equal byte for byte.
    volume = std::make_unique<TESingleFileSystem>(path, kModeCreate, true, "", "", "", esfsNone, 4096, 8, -1);
    EXPECT_TRUE(volume->InMemory());
    EXPECT_EQ(ReadVolumeFile(*volume, "kept.dat"), Pattern(3000, 1));
    WriteAt(*volume, "memory.dat", 0, Pattern(10, 2));
    volume.reset();
    EXPECT_EQ(ReadAll(path), onDisk) << "an in-memory volume leaves its file alone";
}

// Shows the two ways of creating over an open file. FileOpen with kModeCreate joins the open file
// and gives a second handle on its three bytes, while FileCreate, which would replace the file,
// refuses with esfsErrFileInUse, also when the name differs in case only.
TEST_F(ESFSVolume, HandlesCountUpAndCreateOverAnOpenFileKeepsIt) {
    const int32_t first = volume->FileOpen("t.dat", kModeCreate);
    EXPECT_EQ(first, 0);
    ASSERT_EQ(volume->FileWrite(first, "abc", 3), 3);
    const int32_t second = volume->FileOpen("t.dat", kModeCreate);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(volume->FileSize(second), 3) << "the open file was neither deleted nor emptied";
    EXPECT_EQ(volume->FileCreate("T.DAT"), esfsErrFileInUse);
    EXPECT_EQ(volume->LastError(), esfsErrFileInUse);
    EXPECT_FALSE(volume->DeleteFile("t.dat")) << "open";
    volume->FileClose(first);
    volume->FileClose(second);
    // Closing a handle twice has no effect. The next open then gets 2 although 0 and 1 are both
    // closed, so a stale number cannot come to mean another file.
    volume->FileClose(second);
    EXPECT_EQ(volume->FileOpen("t.dat", 2), 2) << "numbers are never reused";
    EXPECT_EQ(volume->FileOpen("missing.dat", 2), -1);
    volume->ForceDirectories("Folder");
    EXPECT_EQ(volume->FileCreate("folder"), esfsErrFileInUse) << "a folder is not replaced by a file";
}

// Inside a write span a directory page is written once, before the commit, however
// many file writes changed it: the disk the commit leaves holds every file whole.
TEST_F(ESFSVolume, DirectoryChangesOfASpanGoOutWithItsCommit) {
    for (const std::string password : {"", "s3cret"}) {
        const std::string name = folder / ("span" + password + ".esfs");
        const std::string copy = folder / ("copy" + password + ".esfs");
        auto v = NewVolume(name, password);
        v->BeginWrites();
        for (int k = 0; k < 5; ++k) {
            const int32_t h = v->FileOpen("f" + std::to_string(k) + ".dat", kModeCreate);
            ASSERT_GE(h, 0);
            const auto bytes = Pattern(3000 + k, uint8_t(k));
            // Pieces of 1000 bytes end inside pages, and with five files the directory changes
            // many times within the span. File k has 3000 + k bytes, so the last piece of file 4
            // is 4 bytes long.
            for (size_t at = 0; at < bytes.size(); at += 1000)
                ASSERT_GT(v->FileWrite(h, bytes.data() + at, int32_t(std::min<size_t>(1000, bytes.size() - at))), 0);
            v->FileClose(h);
        }
        v->CommitWrites();
        // The copy is taken between CommitWrites and EndWrites. It thus holds what the commit
        // alone put on disk, and a change written out only by EndWrites would be missing from it.
        std::filesystem::copy_file(name, copy);
        v->EndWrites();
        auto committed = OpenVolume(copy, password);
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(ReadVolumeFile(*committed, "f" + std::to_string(k) + ".dat"), Pattern(3000 + k, uint8_t(k)))
                << "file " << k << (password.empty() ? ", plain" : ", encrypted");
    }
}

TEST_F(ESFSVolume, ReadsWritesAndSeeks) {
    EXPECT_EQ(OpenRW("t.dat"), -1) << "not there yet";
    const int32_t w = volume->FileOpen("t.dat", kModeCreate);
    EXPECT_EQ(w, 0);
    const auto data = Pattern(5000, 7);
    ASSERT_EQ(volume->FileWrite(w, data.data(), 5000), 5000);
    // Seeks count from the start (0), the position (1) or the end (2): one before the end of 5000
    // is 4999, and four back from there is 4995. The reads then get what is left, 5 bytes from
    // 4995 and 3 from 4997, and 0 at or past the end.
    EXPECT_EQ(volume->FileSeek(w, -1, 2), 4999);
    EXPECT_EQ(volume->FileSeek(w, 123, 7), 4999) << "an unknown origin leaves the position";
    EXPECT_EQ(volume->FileSeek(w, -4, 1), 4995);
    uint8_t buffer[10];
    EXPECT_EQ(volume->FileRead(w, buffer, 10), 5);
    volume->FileSeek(w, 4997, 0);
    EXPECT_EQ(volume->FileRead(w, buffer, 10), 3);
    EXPECT_EQ(volume->FileRead(w, buffer, 10), 0);
    volume->FileSeek(w, 9000, 0);
    EXPECT_EQ(volume->FileRead(w, buffer, 10), 0);
    // An unknown handle gives 0 from read, write and seek rather than a negative code, so a caller
    // cannot tell it from the end of the file by the result alone.
    EXPECT_EQ(volume->FileRead(99, buffer, 10), 0);
    EXPECT_EQ(volume->FileWrite(99, buffer, 10), 0);
    EXPECT_EQ(volume->FileSeek(99, 10, 0), 0);

    // One byte in the middle of a page: the page is read first.
    volume->FileSeek(w, 1500, 0);
    ASSERT_EQ(volume->FileWrite(w, "Z", 1), 1);
    auto expected = data;
    expected[1500] = 'Z';
    EXPECT_EQ(ReadVolumeFile(*volume, "t.dat"), expected);
}

TEST_F(ESFSVolume, GapsAndExtensionsReadAsZeros) {
    const int32_t h = OpenRW("t.dat");
    ASSERT_LT(h, 0) << "not there yet";
    const int32_t w = volume->FileOpen("t.dat", kModeCreate);
    const auto data = Pattern(4000, 3);
    ASSERT_EQ(volume->FileWrite(w, data.data(), 4000), 4000);
    // Cuts 4000 bytes to 10 and moves the position from 4000 to 10 with them. The write at 3000
    // makes the file 3001 bytes long again, and bytes 10 to 2999 must be zeros although their
    // pages once held the pattern.
    ASSERT_EQ(volume->FileSetSize(w, 10), 10);
    EXPECT_EQ(volume->FileSeek(w, 0, 1), 10) << "the position follows the new size";
    volume->FileSeek(w, 3000, 0);
    ASSERT_EQ(volume->FileWrite(w, "X", 1), 1);
    std::vector<uint8_t> expected(3001, 0);
    std::copy(data.begin(), data.begin() + 10, expected.begin());
    expected[3000] = 'X';
    EXPECT_EQ(ReadVolumeFile(*volume, "t.dat"), expected) << "old bytes past the cut never come back";
    // The same rule when FileSetSize itself makes the file longer, from 2 to 9000 bytes: only the
    // first two bytes survive.
    ASSERT_EQ(volume->FileSetSize(w, 2), 2);
    ASSERT_EQ(volume->FileSetSize(w, 9000), 9000);
    expected.assign(9000, 0);
    std::copy(data.begin(), data.begin() + 2, expected.begin());
    EXPECT_EQ(ReadVolumeFile(*volume, "t.dat"), expected);
    // An unknown handle and a negative size share one error code.
    EXPECT_EQ(volume->FileSetSize(99, 1), esfsErrBadHandle);
    EXPECT_EQ(volume->FileSetSize(w, -1), esfsErrBadHandle);
}

TEST_F(ESFSVolume, PagesOfADeletedEncryptedFileServeAPlainOne) {
    const int32_t s = volume->FileOpen("secret.dat", kModeCreate, "pw");
    ASSERT_GE(s, 0);
    const auto secret = Pattern(20000, 5);
    ASSERT_EQ(volume->FileWrite(s, secret.data(), 20000), 20000);
    // Written while the secret file is still open, so its page is taken after the 20 pages the
    // secret file fills. The deleted pages then lie in the midst of the volume, free for plain.dat
    // to use.
    WriteAt(*volume, "keeps-the-volume-long.dat", 0, Pattern(100, 1));
    volume->FileClose(s);
    ASSERT_TRUE(volume->DeleteFile("secret.dat"));
    const int32_t p = volume->FileOpen("plain.dat", kModeCreate);
    const auto plain = Pattern(700, 6);
    // 20 pieces of 700 bytes make 14000, less than the 20000 set free. The second piece covers
    // bytes 700 to 1399 and so continues the first page; bytes or coding left over from the secret
    // file would spoil the comparison.
    for (int i = 0; i < 20; ++i) // partial pages, written into pages the secret file had
        ASSERT_EQ(volume->FileWrite(p, plain.data(), 700), 700) << i;
    volume->FileClose(p);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 20; ++i)
        expected.insert(expected.end(), plain.begin(), plain.end());
    EXPECT_EQ(ReadVolumeFile(*volume, "plain.dat"), expected);
}

TEST_F(ESFSVolume, FilePasswordsArePromptedThroughTheCallback) {
    const auto data = Pattern(3000, 9);
    const int32_t c = volume->FileOpen("Secret.dat", kModeCreate, "open sesame", "Word?", "sesame");
    ASSERT_GE(c, 0);
    ASSERT_EQ(volume->FileWrite(c, data.data(), 3000), 3000);
    volume->FileClose(c);
    EXPECT_TRUE(volume->IsFileEncrypted("secret.dat"));
    EXPECT_EQ(volume->GetControlQuestion("secret.dat"), "Word?");
    std::string recovered;
    EXPECT_TRUE(volume->RestorePasswordByControlAnswer("secret.dat", "sesame", recovered));
    EXPECT_EQ(recovered, "open sesame");

    EXPECT_EQ(volume->FileOpen("secret.dat", 0x40, "wrong"), esfsErrPasswordRefused) << "no handler: declined";

    std::vector<std::string> asked;
    // The handler gets the password that just failed and may replace it; leaving skip false asks
    // for another try, setting it true gives up. The size is tested after push_back, so calls one
    // and two answer "still wrong" and call three the right word, which makes exactly three
    // prompts.
    volume->OnPassword = [&](TESingleFileSystem& sender, const std::string& name, std::string& password, bool& skip) {
        EXPECT_EQ(&sender, volume.get());
        asked.push_back(name + ":" + password);
        password = asked.size() < 3 ? "still wrong" : "open sesame";
        skip = false;
    };
    const int32_t h = volume->FileOpen("secret.dat", 0x40, "wrong");
    ASSERT_GE(h, 0);
    EXPECT_EQ(asked, (std::vector<std::string>{"secret.dat:wrong", "secret.dat:still wrong",
                                               "secret.dat:still wrong"}));
    std::vector<uint8_t> back(3000);
    EXPECT_EQ(volume->FileRead(h, back.data(), 3000), 3000);
    EXPECT_EQ(back, data);
    volume->FileClose(h);

    volume->OnPassword = [](TESingleFileSystem&, const std::string&, std::string&, bool& skip) { skip = true; };
    EXPECT_EQ(volume->FileOpen("secret.dat", 0x40, "wrong"), esfsErrPasswordRefused);
    // The handle is 2 because the first two successful opens got 0 and 1; refused opens use up no
    // number.
    EXPECT_EQ(volume->FileOpen("secret.dat", 0x40, "open sesame"), 2) << "the right one needs no prompt";
    volume->FileClose(2);

    // The file's bytes are enciphered on disk, also in a plain volume.
    volume.reset();
    const auto bytes = ReadAll(path);
    // Searches the closed volume's raw bytes for the first 64 plain bytes of the file; finding the
    // end iterator means they occur nowhere.
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), data.begin(), data.begin() + 64), bytes.end());
    Reopen();
    EXPECT_EQ(ReadVolumeFile(*volume, "secret.dat", "open sesame"), data);
}

TEST_F(ESFSVolume, MasksFoldersAndLongNames) {
    ASSERT_TRUE(volume->ForceDirectories("Music\\Jazz"));
    for (const char* name : {"t1.dat", "t2.idx", "T3.DAT", "t4.data", "Music\\m.dat"})
        ASSERT_GE(volume->FileCreate(name), 0) << name;
    // The mask ignores case, so T3.DAT matches, but is held to the whole extension, so t4.data
    // does not. Asking with faDirectory adds the folders to the ordinary files instead of listing
    // folders only, and "*.*" also matches Jazz, which has no dot.
    EXPECT_EQ(List(*volume, "\\*.dat", 0), (std::vector<std::string>{"T3.DAT", "t1.dat"}));
    EXPECT_EQ(List(*volume, "*", 0), (std::vector<std::string>{"T3.DAT", "t1.dat", "t2.idx", "t4.data"}));
    EXPECT_EQ(List(*volume, "*", faDirectory),
              (std::vector<std::string>{"Music", "T3.DAT", "t1.dat", "t2.idx", "t4.data"}));
    EXPECT_EQ(List(*volume, "music\\*.*", faDirectory), (std::vector<std::string>{"Jazz", "m.dat"}));
    EXPECT_TRUE(volume->DirectoryExists("music\\jazz"));
    EXPECT_FALSE(volume->DirectoryExists("t1.dat"));
    ASSERT_EQ(volume->FileSetAttr("t2.idx", faHidden), 0);
    EXPECT_EQ(List(*volume, "*.idx", 0), std::vector<std::string>{}) << "hidden entries need their bit";
    EXPECT_EQ(List(*volume, "*.idx", faHidden), std::vector<std::string>{"t2.idx"});

    // Names are cut to 259 characters. Both the full and the cut name must lead to the same file:
    // WriteAt uses all 300 characters after the create, and the read after the reopen uses 259.
    const std::string longName(300, 'n');
    ASSERT_GE(volume->FileCreate("Music\\" + longName), 0);
    EXPECT_EQ(List(*volume, "Music\\n*", 0), std::vector<std::string>{std::string(259, 'n')});
    WriteAt(*volume, "Music\\" + longName, 0, Pattern(10, 1));
    Reopen();
    EXPECT_EQ(ReadVolumeFile(*volume, "Music\\" + std::string(259, 'n')), Pattern(10, 1));
    TSearchRec F;
    ASSERT_EQ(volume->FindFirst("t1.dat", 0, F), 0);
    EXPECT_EQ(F.Size, 0);
    EXPECT_EQ(F.Time, volume->FileAge("t1.dat"));
    volume->FindClose(F);
}

TEST_F(ESFSVolume, AttributesAndDates) {
    const int32_t h = volume->FileOpen("d.dat", kModeCreate);
    EXPECT_EQ(volume->FileGetAttr("d.dat"), 0);
    EXPECT_EQ(volume->FileSetAttr("d.dat", faArchive), 0);
    EXPECT_EQ(volume->FileGetAttr("d.dat"), int32_t(faArchive));
    EXPECT_EQ(volume->FileSetAttr("missing", 1), -1);
    // A missing file gives the same 0 as a file without attributes, so FileGetAttr cannot tell
    // whether a file exists; FileSetAttr and FileAge answer -1 instead.
    EXPECT_EQ(volume->FileGetAttr("missing"), 0);
    EXPECT_EQ(volume->FileAge("missing"), -1);
    EXPECT_EQ(volume->FileGetDate(99), -1);
    // A date in the packed DOS form: year since 1980, month and day in the upper 16 bits, hour,
    // minute and seconds in steps of two in the lower. This one is 4 March 2001, 12:30:20. An even
    // number of seconds is needed for the value to come back exactly.
    const int32_t age = int32_t((uint32_t(2001 - 1980) << 9 | 3u << 5 | 4u) << 16 | (12u << 11 | 30u << 5 | 10u));
    EXPECT_EQ(volume->FileSetDate(h, age), 0);
    EXPECT_EQ(volume->FileGetDate(h), age);
    EXPECT_EQ(volume->FileAge("d.dat"), age);
    // Zero would mean month 0 and day 0, so it is refused, and the date set before must still be
    // there after the close and reopen.
    EXPECT_EQ(volume->FileSetDate(h, 0), -1) << "no valid date";
    volume->FileClose(h);
    Reopen();
    EXPECT_EQ(volume->FileAge("D.DAT"), age);
    EXPECT_EQ(volume->FileGetAttr("d.dat"), int32_t(faArchive));
}

TEST_F(ESFSVolume, ReadOnlyVolumesAndHandlesRefuseWrites) {
    WriteAt(*volume, "r.dat", 0, Pattern(100, 2));
    const int32_t reader = volume->FileOpen("r.dat", 0x40);
    // The ways of refusal differ: a write answers 0 and leaves the reason in LastError,
    // FileSetSize, FileOpen and FileCreate answer the code itself, and delete and rename answer
    // false.
    EXPECT_EQ(volume->FileWrite(reader, "x", 1), 0);
    EXPECT_EQ(volume->LastError(), esfsErrReadOnly);
    EXPECT_EQ(volume->FileSetSize(reader, 1), esfsErrReadOnly);
    volume->FileClose(reader);
    Reopen("", 0x40);
    EXPECT_TRUE(volume->ReadOnly());
    EXPECT_EQ(volume->FileOpen("r.dat", 0x42), esfsErrReadOnly);
    EXPECT_EQ(volume->FileCreate("new.dat"), esfsErrReadOnly);
    EXPECT_FALSE(volume->DeleteFile("r.dat"));
    EXPECT_FALSE(volume->RenameFile("r.dat", "s.dat"));
    EXPECT_EQ(ReadVolumeFile(*volume, "r.dat"), Pattern(100, 2));
}

// Files written in pieces side by side, each piece ending inside a page: the next piece
// of each takes that page from the copy kept of it, not from the disk, and so does a
// read of that page alone; a write of the page by other means drops the copy, so what
// is read back is always what was written, enciphered or not.
TEST_F(ESFSVolume, PagesWrittenInPiecesAreTakenFromTheirKeptCopies) {
    for (const std::string password : {"", "s3cret"}) {
        SCOPED_TRACE(password.empty() ? "plain" : "encrypted");
        volume.reset();
        auto io = std::make_shared<TFaultInjectingDiskIO>();
        auto factory = std::make_shared<TESFSPartFactory>(io);
        const std::string at = folder / ("kept" + std::to_string(password.size()) + ".esfs");
        volume = NewVolume(at, password, kSmallPage, factory);
        const char* names[] = {"a.dat", "b.dat", "c.dat"};
        std::map<std::string, std::vector<uint8_t>> expected;
        int32_t handles[3];
        for (int f = 0; f < 3; ++f)
            handles[f] = volume->FileOpen(names[f], kModeCreate);
        WriteAt(*volume, "first.dat", 0, Pattern(5000, 1)); // the bitmaps are read at the first allocation
        volume->BeginWrites();
        // Counted only after first.dat has caused the reads of the first allocation. From here on
        // the number must stand still, which shows that no piece fetched its unfinished page from
        // the disk.
        const int reads = io->Calls(TDiskOp::Read);
        for (int round = 0; round < 8; ++round)
            for (int f = 0; f < 3; ++f) {
                // The pieces are 700, 800 and 900 bytes, so after eight rounds the files hold
                // 5600, 6400 and 7200 bytes and not one of the 24 pieces ends on a multiple of
                // 1024.
                const auto piece = Pattern(700 + 100 * size_t(f), uint32_t(10 * round + f)); // ends inside pages
                ASSERT_EQ(volume->FileWrite(handles[f], piece.data(), int32_t(piece.size())), int32_t(piece.size()));
                expected[names[f]].insert(expected[names[f]].end(), piece.begin(), piece.end());
            }
        EXPECT_EQ(io->Calls(TDiskOp::Read), reads) << "no page a piece ended in is read back";
        std::vector<uint8_t> head(10);
        // The last ten bytes, 5590 to 5599, lie in the sixth page, which begins at 5120. The read
        // thus needs only the page whose copy was kept.
        volume->FileSeek(handles[0], int64_t(expected["a.dat"].size()) - 10, 0);
        ASSERT_EQ(volume->FileRead(handles[0], head.data(), 10), 10);
        EXPECT_EQ(io->Calls(TDiskOp::Read), reads) << "a read of a kept page alone";
        EXPECT_TRUE(std::equal(head.begin(), head.end(), expected["a.dat"].end() - 10));
        // A whole-page write over the page b's last piece ended in: a read of it alone
        // must not take the copy kept of it before.
        const int64_t pageStart = int64_t(expected["b.dat"].size()) / 1024 * 1024;
        const auto over = Pattern(1024, 99);
        volume->FileSeek(handles[1], pageStart, 0);
        ASSERT_EQ(volume->FileWrite(handles[1], over.data(), 1024), 1024);
        expected["b.dat"].resize(size_t(pageStart) + 1024);
        std::copy(over.begin(), over.end(), expected["b.dat"].begin() + pageStart);
        volume->FileSeek(handles[1], pageStart, 0);
        ASSERT_EQ(volume->FileRead(handles[1], head.data(), 10), 10);
        EXPECT_TRUE(std::equal(head.begin(), head.end(), over.begin())) << "the page as written last";
        const auto tail = Pattern(300, 98);
        volume->FileSeek(handles[1], 0, 2);
        ASSERT_EQ(volume->FileWrite(handles[1], tail.data(), 300), 300);
        expected["b.dat"].insert(expected["b.dat"].end(), tail.begin(), tail.end());
        volume->CommitWrites();
        volume->EndWrites();
        for (int f = 0; f < 3; ++f)
            volume->FileClose(handles[f]);
        for (const auto& [name, bytes] : expected)
            EXPECT_TRUE(ReadVolumeFile(*volume, name) == bytes) << name;
        volume.reset();
        volume = OpenVolume(at, password, kReadWrite, factory);
        for (const auto& [name, bytes] : expected)
            EXPECT_TRUE(ReadVolumeFile(*volume, name) == bytes) << name << " reopened";
    }
}

TEST_F(ESFSVolume, DiskFullIsReportedThroughTheEvent) {
    volume.reset();
    auto io = std::make_shared<TFaultInjectingDiskIO>();
    auto factory = std::make_shared<TESFSPartFactory>(io);
    volume = NewVolume(path, "", kSmallPage, factory);
    int fullEvents = 0;
    volume->OnDiskFull = [&](TESingleFileSystem&) { ++fullEvents; };
    const int32_t h = volume->FileOpen("big.dat", kModeCreate);
    ASSERT_EQ(volume->FileWrite(h, Pattern(1000, 1).data(), 1000), 1000);
    // From here the disk takes no more bytes. The refused write must report 0 and not a part of
    // the 100000, raise the event once and leave the size at 1000; the failing FileSetSize raises
    // it a second time.
    io->SetSpaceBudget(0);
    const auto big = Pattern(100000, 2);
    EXPECT_EQ(volume->FileWrite(h, big.data(), 100000), 0);
    EXPECT_EQ(volume->LastError(), esfsErrNoSpace);
    EXPECT_EQ(fullEvents, 1);
    EXPECT_EQ(volume->FileSetSize(h, 500000), esfsErrNoSpace);
    EXPECT_EQ(fullEvents, 2);
    EXPECT_EQ(volume->FileSize(h), 1000);
    // Eight nested folders need eight directory elements, and a page holds two, so the directory
    // would have to grow, which the full disk refuses.
    EXPECT_FALSE(volume->ForceDirectories("A\\B\\C\\D\\E\\F\\G\\H"));
    volume->FileClose(h);
    io->SetSpaceBudget(-1);
    // Resetting here also drops the OnDiskFull handler, which holds a reference to the local
    // fullEvents, before that variable ends.
    volume.reset();
    volume = OpenVolume(path, "", kReadWrite, factory);
    EXPECT_EQ(ReadVolumeFile(*volume, "big.dat"), Pattern(1000, 1)) << "a refused write changes nothing";
}

// A write outside a flush is a step of its own: a power loss at any change
// (unsynced folder entries lost too) leaves the file as before the write or as
// written, never torn, and a write that returned stays.
TEST_F(ESFSVolume, AWriteOutsideAFlushIsWholeOrUndoneAfterAPowerLoss) {
    std::vector<uint8_t> durable = Pattern(20000, 1);
    WriteAt(*volume, "t.dat", 0, durable);
    volume.reset();
    auto io = std::make_shared<TFaultInjectingDiskIO>();
    auto factory = std::make_shared<TESFSPartFactory>(io);
    std::mt19937 random(17);
    bool cut = true;
    // Repeats the write with the power failing after 0, 1, 2 and more changes, until one write
    // gets through without a cut. This visits each point of the write without knowing how many
    // changes it makes.
    for (int n = 0; cut; ++n) {
        SCOPED_TRACE("the power cut after " + std::to_string(n) + " changes");
        const auto patch = Pattern(9000, uint32_t(n) + 2);
        std::vector<uint8_t> written = durable;
        std::copy(patch.begin(), patch.end(), written.begin() + 5000);
        int32_t wrote = 0;
        io->RecordForPowerLoss();
        {
            auto v = OpenVolume(path, "", kReadWrite, factory);
            const int32_t h = v->FileOpen("t.dat", kReadWrite);
            // Armed after the volume and the file are open, so n counts changes made from the
            // write on and none made by opening.
            io->CutPowerAfter(n);
            v->FileSeek(h, 5000, 0);
            try {
                // The write may throw or return when the power goes; both are accepted, because
                // the outcome is judged from what is on disk after the restart.
                wrote = v->FileWrite(h, patch.data(), int32_t(patch.size()));
            } catch (const Exception&) {
            }
            // Whether the cut struck during the write has to be noted first. The power is then cut
            // in any case, so that neither FileClose nor the volume's destructor can complete on
            // disk what the write itself left undone.
            cut = io->PowerIsCut();
            io->CutPower();
            v->FileClose(h);
        }
        io->Restart(RandomPowerLoss(random, false));
        const auto found = ReadVolumeFile(*OpenVolume(path), "t.dat");
        EXPECT_TRUE(found == durable || found == written) << "a torn write";
        if (!cut) {
            EXPECT_EQ(wrote, int32_t(patch.size()));
            EXPECT_TRUE(found == written) << "a write that returned is durable";
        }
        // A cut write may have survived whole, so the next round starts from what was found and
        // not from what was there before.
        durable = found;
    }
}

// A write that begins inside the page the last write ended in takes that page from
// the copy the page store kept, not from the file. Written in pieces, plain and
// enciphered, a file's pages are stored byte for byte as written at once; a page
// changed by another write between two pieces (the copy must go) and a volume
// reopened read back what was last written.
TEST_F(ESFSVolume, PiecesEndingInsidePagesStoreThePagesOfOneWrite) {
    struct TCase {
        const char* name;
        const char* password;
        bool changeBetween; // another write changes the piece's first page in between
    };
    const TCase cases[] = {
        {"plain", "", false},
        {"enciphered", "kept pages", false},
        {"plain, page changed in between", "", true},
        {"enciphered, page changed in between", "kept pages", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        volume.reset();
        std::filesystem::remove(path);
        volume = NewVolume(path, c.password);
        const int32_t pds = volume->PageFileManager().PageDataSize();
        const int64_t size = int64_t(pds) * 7 + 100;
        auto whole = Pattern(size_t(size), 21);
        WriteAt(*volume, "once.dat", 0, whole);
        const int32_t h = volume->FileOpen("pieces.dat", kModeCreate);
        ASSERT_GE(h, 0);
        // With 1024 data bytes per page the cuts are 0, 300, 1041, 3071, 5720 and 7268. Later
        // pieces thus begin 300, 17, 1023 and 600 bytes into a page, the third of these with one
        // byte left in it.
        const int64_t cuts[] = {0, 300, int64_t(pds) + 17, int64_t(pds) * 3 - 1, int64_t(pds) * 5 + 600, size};
        for (size_t k = 0; k + 1 < std::size(cuts); ++k) {
            const int32_t n = static_cast<int32_t>(cuts[k + 1] - cuts[k]);
            // The first piece begins at 0, where no earlier write left a page to continue, so the
            // change starts with the second.
            if (c.changeBetween && k > 0) {
                // The page the next piece begins in, rewritten whole around the page store's copy.
                TDirectoryElement item;
                volume->DirManager().ReadItem(volume->DirManager().FindByName("pieces.dat"), item);
                TIntegerArray pages;
                ASSERT_TRUE(volume->PageMaps().GetPages(item, 0, item.FileSize, false, pages));
                const int32_t index = static_cast<int32_t>(cuts[k] / pds);
                TFFPageBuffer page = volume->PageFileManager().AllocPageBuffer();
                // With false as its last argument ReadPage gives the bytes deciphered, with true
                // as they are stored. The change is made on deciphered bytes and WritePage codes
                // the page again.
                ASSERT_TRUE(volume->PageFileManager().ReadPage(page, pages[index], -1, "", false));
                const int32_t from = static_cast<int32_t>(cuts[k] % pds);
                for (int32_t b = 0; b < from; ++b)
                    page.pData[b] = uint8_t(page.pData[b] ^ 0x5A);
                // Makes the same change in the expected bytes. Only bytes before the cut are
                // touched, all of them written already, so the pieces still to come are unchanged.
                for (int64_t b = int64_t(index) * pds; b < cuts[k]; ++b)
                    whole[size_t(b)] = uint8_t(whole[size_t(b)] ^ 0x5A);
                ASSERT_TRUE(volume->PageFileManager().WritePage(page, pages[index], -1, ""));
            }
            volume->FileSeek(h, cuts[k], 0);
            ASSERT_EQ(volume->FileWrite(h, whole.data() + cuts[k], n), n) << k;
        }
        volume->FileClose(h);
        // once.dat was written before the changes, so it is written again with the changed bytes;
        // otherwise the two files' pages could not be equal.
        if (c.changeBetween)
            WriteAt(*volume, "once.dat", 0, whole);
        // Collects the pages as stored, without deciphering. The two files lie on different pages
        // of the volume, so they compare equal only because a page's coding depends on the key and
        // the bytes and not on where the page lies.
        auto storedPages = [&](const std::string& name) {
            TDirectoryElement item;
            volume->DirManager().ReadItem(volume->DirManager().FindByName(name), item);
            TIntegerArray pages;
            EXPECT_TRUE(volume->PageMaps().GetPages(item, 0, item.FileSize, false, pages));
            std::vector<std::vector<uint8_t>> stored;
            TFFPageBuffer page = volume->PageFileManager().AllocPageBuffer();
            for (int32_t k = 0; k < pages.ItemCount(); ++k) {
                EXPECT_TRUE(volume->PageFileManager().ReadPage(page, pages[k], -1, "", true));
                stored.emplace_back(page.pData, page.pData + pds);
            }
            return stored;
        };
        EXPECT_EQ(storedPages("pieces.dat"), storedPages("once.dat"));
        Reopen(c.password);
        EXPECT_EQ(ReadVolumeFile(*volume, "pieces.dat"), whole);
    }
}

// A read that wants only some runs of its bytes gives each of them as a whole read
// does and leaves every other byte of the buffer alone, however the runs lie on the
// pages and on the cipher blocks; the read begins on a page's edge and inside a page.
TEST_F(ESFSVolume, WantedRunsArriveAsAWholeReadGivesThemAndNothingElse) {
    constexpr int64_t kPds = 1024; // data bytes per page of kSmallPage
    constexpr int64_t kSize = 10 * kPds + 300;
    // Gives count runs of equal length, their starts step bytes apart. every(40, 600, 1, 17) asks
    // for single bytes at 40, 57, 74 and so on up to 10223; with 16-byte cipher blocks the step of
    // 17 moves the wanted byte one place further in each block.
    auto every = [](int64_t from, int64_t count, int64_t length, int64_t step) {
        std::vector<TByteRun> runs;
        for (int64_t k = 0; k < count; ++k)
            runs.push_back({from + k * step, length});
        return runs;
    };
    struct TCase {
        const char* name;
        std::vector<TByteRun> wanted; // counted from the file's start
    };
    // Offsets count from the file's start, and a later loop subtracts the read's start of up to
    // 37. A new case must therefore begin at 37 or later, or its run would get a negative offset.
    // The last-page case ends at 10540, exactly the file's size.
    const TCase cases[] = {
        {"a run crossing a page's edge", {{kPds - 10, 30}}},
        {"a run over several pages", {{500, 3 * kPds + 7}}},
        {"runs side by side", {{100, 5}, {105, 7}, {112, 16}, {128, 1}}},
        {"runs sharing a cipher block", {{133, 2}, {136, 3}, {140, 1}, {147, 1}}},
        {"runs meeting at a page's edge", {{kPds - 8, 8}, {kPds, 8}, {2 * kPds - 1, 2}}},
        {"many runs in one page", every(3 * kPds + 1, 200, 3, 5)},
        {"runs in the last page", {{10 * kPds + 5, 50}, {10 * kPds + 290, 10}}},
        {"pages between runs wanted nothing", {{45, 5}, {6 * kPds + 3, 4}, {9 * kPds + 1000, 100}}},
        {"more runs than the cipher takes at once", every(40, 600, 1, 17)},
    };
    for (const std::string password : {"", "parts"}) {
        volume.reset();
        std::filesystem::remove(path);
        volume = NewVolume(path, password);
        ASSERT_EQ(volume->PageFileManager().PageDataSize(), kPds);
        const auto content = Pattern(size_t(kSize), 9);
        WriteAt(*volume, "runs.dat", 0, content);
        for (const int64_t start : {int64_t(0), int64_t(37)})
            for (const TCase& c : cases) {
                SCOPED_TRACE(std::string(password.empty() ? "plain, " : "enciphered, ") + c.name + ", from " +
                             std::to_string(start));
                std::vector<TByteRun> wanted;
                for (const TByteRun& run : c.wanted)
                    wanted.push_back({run.Offset - start, run.Count});
                // The filler marks bytes nobody asked for: expected starts with the same 0xEE and
                // takes content only inside the runs, so a stray byte anywhere else in the buffer
                // fails the comparison.
                std::vector<uint8_t> got(size_t(kSize - start), 0xEE);
                const int32_t h = volume->FileOpen("runs.dat", 0x40);
                ASSERT_GE(h, 0);
                volume->FileSeek(h, start, 0);
                // The full length is returned although only the runs are filled in, so the count
                // does not say which bytes of the buffer are valid.
                ASSERT_EQ(volume->FileReadWanted(h, got.data(), int32_t(got.size()), wanted), int32_t(got.size()));
                volume->FileClose(h);
                std::vector<uint8_t> expected(got.size(), 0xEE);
                for (const TByteRun& run : wanted)
                    std::copy_n(content.begin() + (run.Offset + start), run.Count, expected.begin() + run.Offset);
                ASSERT_EQ(got, expected);
            }
    }
}

namespace {

// Each of the pageCount pages of a file is stored as coding its bytes alone gives it
// (the last page ending in zeros), enciphered under the volume key or plain.
void ExpectPagesCodedAlone(TESingleFileSystem& v, const std::string& name, const std::vector<uint8_t>& bytes,
                           bool enciphered, int32_t pageCount) {
    const int32_t pds = v.PageFileManager().PageDataSize();
    const int64_t size = int64_t(bytes.size());
    TDirectoryElement item;
    v.DirManager().ReadItem(v.DirManager().FindByName(name), item);
    TIntegerArray pages;
    ASSERT_TRUE(v.PageMaps().GetPages(item, 0, item.FileSize, false, pages));
    // This stops the function before the loop when the count is off, which also keeps the loop
    // inside bytes: pageCount must be the size divided by the page's data bytes, rounded up.
    ASSERT_EQ(pages.ItemCount(), pageCount);
    TFFPageBuffer page = v.PageFileManager().AllocPageBuffer();
    for (int32_t k = 0; k < pages.ItemCount(); ++k) {
        std::vector<uint8_t> expected(size_t(pds), 0);
        const int64_t at = int64_t(k) * pds;
        // Copies the page's share of the file, shorter on the last page. For 42084 bytes page 41
        // starts at 41984 and gets 100 bytes, the other 924 staying zero. The zeros are enciphered
        // along with the data, as the whole page is coded.
        std::copy(bytes.begin() + at, bytes.begin() + std::min(at + pds, size), expected.begin());
        if (enciphered)
            EncipherBuffer(v.PageFileManager().Key(), expected.data(), pds);
        ASSERT_TRUE(v.PageFileManager().ReadPage(page, pages[k], -1, "", true));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), page.pData)) << "page " << k;
    }
}

} // namespace

// A write codes its whole pages straight from the caller's bytes and the page it
// continues from that page's kept copy, all side by side: each page must be stored as
// coding it alone gives it. Pieces begin inside pages on and off cipher block edges and
// span more pages than one set of lanes codes; the last page ends in zeros.
TEST_F(ESFSVolume, PagesOfAPieceAreStoredAsEachCodedAlone) {
    for (const std::string password : {"", "side by side"}) {
        SCOPED_TRACE(password.empty() ? "plain" : "enciphered");
        volume.reset();
        std::filesystem::remove(path);
        volume = NewVolume(path, password);
        const int32_t pds = volume->PageFileManager().PageDataSize();
        const int64_t size = int64_t(pds) * 41 + 100;
        const auto whole = Pattern(size_t(size), 33);
        // The cuts are 0, 300, 19493, 40976 and 42084. The later pieces begin 300, 37 and 16 bytes
        // into their pages, and only the last of these is on a 16-byte block edge. There is no
        // seek in the loop: each write goes on where the one before ended.
        const int64_t cuts[] = {0, 300, int64_t(pds) * 19 + 37, int64_t(pds) * 40 + 16, size};
        const int32_t h = volume->FileOpen("pieces.dat", kModeCreate);
        ASSERT_GE(h, 0);
        for (size_t k = 0; k + 1 < std::size(cuts); ++k) {
            const int32_t n = static_cast<int32_t>(cuts[k + 1] - cuts[k]);
            ASSERT_EQ(volume->FileWrite(h, whole.data() + cuts[k], n), n) << k;
        }
        volume->FileClose(h);
        // 41 full pages and 100 bytes more make 42 pages.
        ExpectPagesCodedAlone(*volume, "pieces.dat", whole, !password.empty(), 42);
        Reopen(password);
        EXPECT_EQ(ReadVolumeFile(*volume, "pieces.dat"), whole);
    }
}

// A change inside an enciphered page deciphers only the bytes around it, on and off
// cipher block edges, within one block, up to the page's end and across into the next
// page: every page must then be stored as coding its new bytes alone gives it, and the
// file read back as written. The changes come one after another on the same pages, so
// some take the page from the disk and some from the copy the last write kept.
TEST_F(ESFSVolume, ChangesInsideEncipheredPagesKeepTheBytesAroundThem) {
    volume.reset();
    std::filesystem::remove(path);
    volume = NewVolume(path, "around");
    const int32_t pds = volume->PageFileManager().PageDataSize();
    const int64_t size = int64_t(pds) * 3 + 100;
    auto model = Pattern(size_t(size), 51);
    WriteAt(*volume, "f.dat", 0, model);
    struct TCase {
        const char* name;
        int64_t from; // in the file: page 1 begins at pds
        int32_t size;
    };
    const TCase cases[] = {
        {"a block at the page's start", pds, 16},
        {"inside one block", pds + 5, 3},
        {"across a block edge", pds + 15, 2},
        {"a record on a block edge", pds + 16, 600},
        {"a record off the block edges", pds + 37, 600},
        {"up to the page's end", 2 * int64_t(pds) - 7, 7},
        {"across into the next page", 2 * int64_t(pds) - 20, 40},
        {"all but the page's first and last byte", pds + 1, pds - 2},
        {"the page's first byte", pds, 1},
    };
    uint8_t seed = 90;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto change = Pattern(size_t(c.size), ++seed);
        std::copy(change.begin(), change.end(), model.begin() + c.from);
        // model already holds the change, and each case builds on those before it, so it always is
        // the whole file as it should be now. The file starts as 3 pages and 100 bytes and no case
        // passes its end, hence 4 pages in the check.
        WriteAt(*volume, "f.dat", c.from, change);
        ExpectPagesCodedAlone(*volume, "f.dat", model, true, 4);
        EXPECT_EQ(ReadVolumeFile(*volume, "f.dat"), model);
    }
    Reopen("around");
    EXPECT_EQ(ReadVolumeFile(*volume, "f.dat"), model);
}

namespace {

// Writes handed to a volume at once, as (position, size) in the file; their bytes come
// from a pattern of their own.
struct TRunsCase {
    const char* name;
    std::vector<std::pair<int64_t, int32_t>> runs;
};

// Each page of a file as stored: its coding, then its data as coded.
std::vector<std::vector<uint8_t>> StoredPages(TESingleFileSystem& v, const std::string& name) {
    TDirectoryElement item;
    v.DirManager().ReadItem(v.DirManager().FindByName(name), item);
    TIntegerArray pages;
    EXPECT_TRUE(v.PageMaps().GetPages(item, 0, item.FileSize, false, pages));
    TFFPageBuffer page = v.PageFileManager().AllocPageBuffer();
    const int32_t pds = v.PageFileManager().PageDataSize();
    std::vector<std::vector<uint8_t>> stored;
    for (int32_t k = 0; k < pages.ItemCount(); ++k) {
        EXPECT_TRUE(v.PageFileManager().ReadPage(page, pages[k], -1, "", true)) << "page " << k;
        // The page's EncType goes in front of its data, so two pages with equal bytes but a
        // different coding mark do not compare equal.
        stored.emplace_back(1, page.PageHeader.EncType);
        stored.back().insert(stored.back().end(), page.pData, page.pData + pds);
    }
    return stored;
}

// Runs given as {page, offset in it, size} triples, the page counted in pages of pds bytes.
std::vector<std::pair<int64_t, int32_t>> Runs(int32_t pds, std::initializer_list<std::array<int64_t, 3>> triples) {
    // With 1024 data bytes per page {1, 100, 50} becomes 50 bytes at position 1124. The size may
    // exceed a page, which is how the cases describe runs over several pages.
    std::vector<std::pair<int64_t, int32_t>> runs;
    for (const auto& [page, offset, size] : triples)
        runs.push_back({page * pds + offset, int32_t(size)});
    return runs;
}

} // namespace

// Many writes handed to the volume at once must leave the file and every stored page
// as the same writes made one by one leave them (each page coded as its bytes alone
// code it), also after a reopen: changes inside one page, two in one page, on page
// edges, across two pages, over more pages than one set of cipher lanes and than one
// batch holds, past the file's end with and without a gap, and out of order.
TEST_F(ESFSVolume, WritesHandedOverAtOnceStoreWhatTheyStoreOneByOne) {
    for (const std::string password : {"", "many lanes"}) {
        SCOPED_TRACE(password.empty() ? "plain" : "enciphered");
        const std::string at = folder / ("runs" + std::to_string(password.size()) + ".esfs");
        volume.reset();
        volume = NewVolume(at, password);
        const int32_t pds = volume->PageFileManager().PageDataSize();
        const int64_t baseSize = int64_t(pds) * 80 + 100;
        std::vector<std::pair<int64_t, int32_t>> spread, beyondBatch;
        // One 60-byte change on each of 20 pages, its offset moving on by 37 so that it falls on
        // and off cipher block edges. The modulo keeps offset plus 60 within the page, so no
        // change spills into the next.
        for (int64_t k = 0; k < 20; ++k)
            spread.push_back({k * pds + (k * 37) % (pds - 60), 60});
        for (int64_t k = 0; k < 75; ++k)
            beyondBatch.push_back({k * pds + 500, 8});
        // The file begins with 80 full pages and 100 bytes. A run at page 80, offset 90, therefore
        // starts inside the file and ends 40 bytes past it, and one at page 84 leaves pages 81 to
        // 83 to be read as zeros. In the last case bytes 120 to 129 of page 3 are written twice,
        // and the later run must win.
        const TRunsCase cases[] = {
            {"one change inside a page", Runs(pds, {{1, 100, 50}})},
            {"two changes in one page", Runs(pds, {{1, 100, 50}, {1, 400, 80}})},
            {"changes in one page that adjoin", Runs(pds, {{2, 16, 16}, {2, 32, 5}})},
            {"changes on page edges", Runs(pds, {{0, pds - 30, 30}, {1, 0, 40}, {2, pds - 16, 16}, {3, 0, pds}})},
            {"a change across two pages", Runs(pds, {{1, pds - 100, 300}})},
            {"whole pages between changes in part", Runs(pds, {{4, 10, 20}, {5, 0, 3 * pds}, {8, 0, 7}})},
            {"changes on more pages than one set of lanes", spread},
            {"changes on more pages than a batch", beyondBatch},
            {"into pages new to the file", Runs(pds, {{80, 90, 50}, {80, 300, 2 * pds}, {83, 0, 10}})},
            {"past the file's end after a gap", Runs(pds, {{79, 5, 10}, {80, 500, 10}, {84, 20, 30}})},
            {"out of order, over bytes written before", Runs(pds, {{3, 100, 50}, {1, 0, 20}, {3, 120, 10}})},
        };
        std::vector<std::vector<uint8_t>> models;
        uint32_t seed = 100;
        for (size_t c = 0; c < std::size(cases); ++c) {
            SCOPED_TRACE(cases[c].name);
            std::vector<uint8_t> model = Pattern(size_t(baseSize), uint32_t(c));
            const std::string one = "one" + std::to_string(c) + ".dat", many = "many" + std::to_string(c) + ".dat";
            WriteVolumeFile(*volume, one, model);
            WriteVolumeFile(*volume, many, model);
            std::vector<std::vector<uint8_t>> bytes;
            std::vector<TWriteRun> runs;
            // All byte vectors are made before their addresses are taken below. A run holds only a
            // pointer, so bytes has to live until FileWriteRuns has returned.
            for (const auto& [position, size] : cases[c].runs)
                bytes.push_back(Pattern(size_t(size), ++seed));
            for (size_t r = 0; r < bytes.size(); ++r) {
                const int64_t position = cases[c].runs[r].first;
                runs.push_back({position, bytes[r].data(), int32_t(bytes[r].size())});
                WriteAt(*volume, one, position, bytes[r]);
                if (model.size() < bytes[r].size() + size_t(position))
                    model.resize(bytes[r].size() + size_t(position), 0);
                std::copy(bytes[r].begin(), bytes[r].end(), model.begin() + position);
            }
            const int32_t h = volume->FileOpen(many, kReadWrite);
            ASSERT_TRUE(volume->FileWriteRuns(h, runs));
            // The position ends after the run given last, not after the one furthest on: in the
            // case out of order that is 3 * 1024 + 130 = 3202.
            EXPECT_EQ(volume->FileSeek(h, 0, 1), runs.back().Position + runs.back().Count);
            volume->FileClose(h);
            EXPECT_TRUE(ReadVolumeFile(*volume, one) == model);
            EXPECT_TRUE(ReadVolumeFile(*volume, many) == model);
            const auto stored = StoredPages(*volume, many);
            EXPECT_EQ(stored.size(), size_t((int64_t(model.size()) + pds - 1) / pds));
            EXPECT_TRUE(stored == StoredPages(*volume, one));
            models.push_back(std::move(model));
        }
        volume.reset();
        volume = OpenVolume(at, password);
        for (size_t c = 0; c < std::size(cases); ++c)
            EXPECT_TRUE(ReadVolumeFile(*volume, "many" + std::to_string(c) + ".dat") == models[c])
                << cases[c].name << " reopened";
    }
}

// A write that fails anywhere among many handed over at once is reported, and the same
// writes handed over again store them all.
TEST_F(ESFSVolume, AFailedWriteAmongManyIsReportedAndARetryStoresThemAll) {
    for (const std::string password : {"", "many lanes"}) {
        SCOPED_TRACE(password.empty() ? "plain" : "enciphered");
        auto io = std::make_shared<TFaultInjectingDiskIO>();
        auto factory = std::make_shared<TESFSPartFactory>(io);
        const std::string at = folder / ("fail" + std::to_string(password.size()) + ".esfs");
        volume.reset();
        volume = NewVolume(at, password, kSmallPage, factory);
        const int32_t pds = volume->PageFileManager().PageDataSize();
        std::vector<uint8_t> model = Pattern(size_t(pds) * 90, 7);
        WriteVolumeFile(*volume, "f.dat", model);
        std::vector<std::vector<uint8_t>> bytes;
        std::vector<TWriteRun> runs;
        for (int64_t k = 0; k < 80; ++k) {
            bytes.push_back(Pattern(40, uint32_t(k + 50)));
            // The pointer stays valid while bytes grows: reallocating the outer vector moves the
            // inner ones, and a moved vector keeps its buffer.
            runs.push_back({k * pds + 200, bytes.back().data(), 40});
            std::copy(bytes.back().begin(), bytes.back().end(), model.begin() + k * pds + 200);
        }
        bool fired = true;
        // Lets the writes fail later and later, in steps of three, until a round makes too few
        // disk writes to reach the fault. fired is then false and the loop ends with a round that
        // must succeed.
        for (int skip = 0; fired; skip += 3) {
            SCOPED_TRACE("the write failing after " + std::to_string(skip) + " writes");
            const int32_t h = volume->FileOpen("f.dat", kReadWrite);
            const int before = io->FaultsFired();
            io->AddFault({TDiskOp::Write, ".esfs", skip, 1, -1, EIO});
            bool written = false, threw = false;
            try {
                written = volume->FileWriteRuns(h, runs);
            } catch (const Exception&) { // a commit that failed
                threw = true;
            }
            // Read before ClearFaults, as the difference in the count is what tells whether this
            // round met its fault.
            fired = io->FaultsFired() > before;
            io->ClearFaults();
            // Success must be reported exactly when no fault struck. A failure may come back as
            // false, with LastError set, or as an exception; written stays false in both cases.
            EXPECT_EQ(written, !fired);
            if (fired && !threw) {
                EXPECT_NE(volume->LastError(), 0);
            }
            // The retry uses the same handle, so a failed call must leave it, and the volume's own
            // state, usable without a reopen.
            ASSERT_TRUE(volume->FileWriteRuns(h, runs)) << "the retry";
            volume->FileClose(h);
            EXPECT_TRUE(ReadVolumeFile(*volume, "f.dat") == model);
        }
        volume.reset();
        volume = OpenVolume(at, password, kReadWrite, factory);
        EXPECT_TRUE(ReadVolumeFile(*volume, "f.dat") == model) << "reopened";
    }
}

TEST_F(ESFSVolume, DeleteFreesThePagesForTheNextFile) {
    WriteAt(*volume, "a.dat", 0, Pattern(50000, 1));
    volume->FileCreate("small.dat");
    // Taken while a.dat still holds its 49 pages and after small.dat got its entry. b.dat is
    // equally long and fits into the pages set free, so the volume must not grow past this size.
    const int64_t grown = volume->DiskSize();
    ASSERT_TRUE(volume->DeleteFile("a.dat"));
    EXPECT_FALSE(volume->FileExists("a.dat"));
    EXPECT_FALSE(volume->DeleteFile("a.dat"));
    WriteAt(*volume, "b.dat", 0, Pattern(50000, 2));
    EXPECT_LE(volume->DiskSize(), grown) << "the freed pages were used again";
    Reopen();
    EXPECT_EQ(ReadVolumeFile(*volume, "b.dat"), Pattern(50000, 2));
    EXPECT_FALSE(volume->DeleteFile("\\")) << "the root";
}

TEST_F(ESFSVolume, MoreFilesThanTheMapCacheHolds) {
    // The page-map cache is emptied past 100 files; a file being written must
    // keep its fresh pages through that.
    for (int i = 0; i < 230; ++i) {
        const std::string name = "f" + std::to_string(i) + ".dat";
        // File i has 1500 + 7 * i bytes, so sizes and contents differ from file to file and a page
        // map taken for the wrong file shows in the comparison.
        WriteAt(*volume, name, 0, Pattern(size_t(1500 + i * 7), uint32_t(i)));
        if (i % 3 == 0)
            WriteAt(*volume, name, 700, Pattern(900, uint32_t(i + 1000)));
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 230; ++i) {
            auto expected = Pattern(size_t(1500 + i * 7), uint32_t(i));
            if (i % 3 == 0) {
                const auto patch = Pattern(900, uint32_t(i + 1000));
                // The patch ends at 1600, past the end of the patched files up to number 12: file
                // 0 grows from 1500 to 1600 bytes, while file 15 with its 1605 keeps its length.
                expected.resize(std::max<size_t>(expected.size(), 1600));
                std::copy(patch.begin(), patch.end(), expected.begin() + 700);
            }
            ASSERT_EQ(ReadVolumeFile(*volume, "f" + std::to_string(i) + ".dat"), expected) << i;
        }
        // The first pass reads from the volume that wrote the files, the second from a reopened
        // one, whose page maps have to come from the disk.
        Reopen();
    }
}

TEST_F(ESFSVolume, PagesCodedInRunsMatchPagesCodedOneByOne) {
    volume.reset();
    volume = NewVolume(path, "key words");
    const int32_t pds = volume->PageFileManager().PageDataSize();
    const auto data = Pattern(size_t(pds) * 5, 11);
    WriteAt(*volume, "run.dat", 0, data);
    TDirectoryElement item;
    volume->DirManager().ReadItem(volume->DirManager().FindByName("run.dat"), item);
    TIntegerArray pages;
    ASSERT_TRUE(volume->PageMaps().GetPages(item, 0, int64_t(data.size()), false, pages));
    ASSERT_EQ(pages.ItemCount(), 5);
    TFFPageBuffer page = volume->PageFileManager().AllocPageBuffer();
    for (int32_t i = 0; i < 5; ++i) {
        // The five pages were written by one call and are read here one at a time and deciphered,
        // so both ways of coding must agree on each page.
        ASSERT_TRUE(volume->PageFileManager().ReadPage(page, pages[i], -1, "", false)) << i;
        EXPECT_EQ(page.PageHeader.EncType, 1);
        EXPECT_TRUE(std::equal(page.pData, page.pData + pds, data.begin() + int64_t(i) * pds)) << "page " << i;
    }
    // And the other way: a page written on its own reads back within a run.
    auto changed = Pattern(size_t(pds), 12);
    // The buffer still carries what ReadPage left for the fifth page, so data and coding mark are
    // both set before it is written as the third. ReadVolumeFile then reads that page along with
    // its neighbours.
    std::copy(changed.begin(), changed.end(), page.pData);
    page.PageHeader.EncType = 1;
    ASSERT_TRUE(volume->PageFileManager().WritePage(page, pages[2], -1, ""));
    auto expected = data;
    std::copy(changed.begin(), changed.end(), expected.begin() + 2 * pds);
    EXPECT_EQ(ReadVolumeFile(*volume, "run.dat"), expected);
}

// Writes that fill fresh pages only in part, plain and enciphered, on pages a deleted
// file left its bytes in: the rest of each page reads as zeros, the written bytes as
// written, across page edges and the reach of a map page, also after reopening.
TEST_F(ESFSVolume, PartWritesIntoFreshPagesReadBackAfterReopening) {
    for (const std::string password : {"", "key words"}) {
        const std::string at = folder / ("fresh" + std::to_string(password.size()) + ".esfs");
        volume.reset();
        volume = NewVolume(at, password);
        const int64_t pds = volume->PageFileManager().PageDataSize();
        // 600 pages of pattern, deleted again, leave old bytes on the pages fresh.dat will get.
        // Its furthest write is on page 260, well within them, so a page not cleared properly
        // shows the pattern where zeros belong.
        WriteVolumeFile(*volume, "stale.dat", Pattern(size_t(pds) * 600, 5));
        ASSERT_TRUE(volume->DeleteFile("stale.dat"));
        // The order matters: each write finds the state the earlier ones left. The last one runs
        // from three bytes before page 259 to three bytes into page 260, stopping two bytes short
        // of the write made there at offset 5, and those two bytes must still be zeros.
        const struct {
            int64_t at, size;
        } writes[] = {
            {100, 50},                 // inside the first page, zeros on both sides
            {pds - 10, 30},            // across a page edge
            {3 * pds + 7, 2 * pds},    // after a gap, across two edges
            {pds * 260 + 5, 40},       // past what the first map page reaches
            {20, 60},                  // back into a page written before
            {pds * 259 - 3, pds + 6},  // across the gap's end into the page written above
        };
        std::vector<uint8_t> expected;
        uint32_t seed = 20;
        for (const auto& w : writes) {
            const auto bytes = Pattern(size_t(w.size), seed++);
            WriteAt(*volume, "fresh.dat", w.at, bytes);
            if (expected.size() < size_t(w.at + w.size))
                expected.resize(size_t(w.at + w.size), 0);
            std::copy(bytes.begin(), bytes.end(), expected.begin() + w.at);
            ASSERT_EQ(ReadVolumeFile(*volume, "fresh.dat"), expected) << "'" << password << "', write at " << w.at;
            // What the last page holds past the file's end is stored as zeros.
            TDirectoryElement item;
            volume->DirManager().ReadItem(volume->DirManager().FindByName("fresh.dat"), item);
            TIntegerArray pages;
            ASSERT_TRUE(volume->PageMaps().GetPages(item, 0, int64_t(expected.size()), false, pages));
            TFFPageBuffer page = volume->PageFileManager().AllocPageBuffer();
            ASSERT_TRUE(volume->PageFileManager().ReadPage(page, pages.Last(), -1, "", false));
            // The number of file bytes in the last page. After the first write the file has 150
            // bytes on one page, so bytes 150 to 1023 are checked; after the second it has 1044 on
            // two pages, which gives 20.
            const int64_t end = int64_t(expected.size()) - (pages.ItemCount() - 1) * pds;
            EXPECT_TRUE(std::all_of(page.pData + end, page.pData + pds, [](uint8_t b) { return b == 0; }))
                << "'" << password << "', write at " << w.at;
        }
        volume.reset();
        volume = OpenVolume(at, password);
        EXPECT_EQ(ReadVolumeFile(*volume, "fresh.dat"), expected) << "'" << password << "' reopened";
    }
}

TEST_F(ESFSVolume, PositionsBeyondWhatAVolumeHoldsAreRefused) {
    const int32_t h = volume->FileOpen("t.dat", kModeCreate);
    const int64_t top = std::numeric_limits<int64_t>::max();
    // Seeking alone is not limited: the largest 64-bit position is accepted, and only a write
    // there is refused. Adding 1 to it would overflow, so that seek leaves the position as it is.
    EXPECT_EQ(volume->FileSeek(h, top, 0), top);
    EXPECT_EQ(volume->FileSeek(h, 1, 1), top) << "a sum past 64 bits leaves the position";
    EXPECT_EQ(volume->FileWrite(h, "x", 1), 0);
    EXPECT_EQ(volume->LastError(), esfsErrNoSpace);
    // 2^50 bytes at 1024 per page are 2^40 pages, past the 2^32 that a 32-bit number can count.
    volume->FileSeek(h, int64_t(1) << 50, 0);
    EXPECT_EQ(volume->FileWrite(h, "x", 1), 0) << "more pages than 32-bit page numbers reach";
    EXPECT_EQ(volume->FileSetSize(h, int64_t(1) << 50), esfsErrNoSpace);
    EXPECT_EQ(volume->FileSize(h), 0);
    // After all the refusals the same handle, with the file still empty, must take an ordinary
    // write.
    volume->FileSeek(h, 0, 0);
    EXPECT_EQ(volume->FileWrite(h, "x", 1), 1);
}

TEST_F(ESFSVolume, RunsOfPagesCrossPartFiles) {
    volume.reset();
    // Parts of 10,000 bytes: runs of pages span several of them.
    volume = std::make_unique<TESingleFileSystem>(path, kModeCreate, false, "pw", "", "", esfsNone, kSmallPage, 4,
                                                  10000);
    // 300000 bytes fill 293 pages, about 309 KB on disk, which needs many parts of 10,000 bytes.
    // The second write of 50000 bytes from 12345 then changes bytes across several parts again,
    // starting and ending inside pages.
    const auto data = Pattern(300000, 21);
    WriteAt(*volume, "wide.dat", 0, data);
    WriteAt(*volume, "wide.dat", 12345, Pattern(50000, 22));
    auto expected = data;
    const auto patch = Pattern(50000, 22);
    std::copy(patch.begin(), patch.end(), expected.begin() + 12345);
    volume.reset();
    // The second part's file name is the volume's path with "2" added. OpenVolume is given the
    // path alone and -1 as part size, so it has to find the further parts by itself.
    EXPECT_TRUE(Exists(path + "2")) << "the volume spans part files";
    volume = OpenVolume(path, "pw");
    EXPECT_EQ(ReadVolumeFile(*volume, "wide.dat"), expected);
}

} // namespace
