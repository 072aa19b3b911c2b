// The volume directory and the file page maps: containers, masks and path
// splitting, name resolution and enumeration, directory pages on disk, and page
// maps growing and shrinking.
#include "engine/storage/volume/ESFSContainers.h"
#include "engine/storage/volume/ESFSDirectory.h"
#include "engine/storage/volume/ESFSDirectoryUtils.h"
#include "engine/storage/volume/ESFSPageMap.h"
#include "engine/storage/volume/ESFSPassword.h"
#include "engine/storage/text/ETblStrFunc.h"
#include "engine/storage/volume/PlainFileSystemTypes.h"

#include "tests/support/ESFSTestSupport.h"
#include "tests/support/FaultDiskIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

using namespace zam;
using namespace zam::esfs_test;

namespace {

// Copies the items into a vector, which gtest can compare and print. The copy also stays as it was
// when the array changes later, and the page map tests below rely on that.
std::vector<int32_t> Items(const TIntegerArray& a) {
    return std::vector<int32_t>(a.Data(), a.Data() + a.ItemCount());
}

TIntegerArray Make(std::initializer_list<int32_t> values) {
    TIntegerArray a;
    for (int32_t v : values)
        a.Append(v);
    return a;
}

// ---------------------------------------------------------------- containers

TEST(ESFSIntegerArray, GrowsByDoublingStepsAndNewItemsAreZero) {
    // The array starts with no items, a growth step of 2 and a cap of 8 on the step. The step is
    // doubled before it is used, so the allocation goes 0, 4, 12.
    TIntegerArray a(0, 2, 8);
    a.SetSize(1);
    EXPECT_EQ(a.AllocItemCount(), 4) << "the first step doubles 2 to 4";
    a.SetSize(5);
    EXPECT_EQ(a.AllocItemCount(), 12) << "4 + 8 (the step doubled, at most 8)";
    // The 7 marks slot 4. The shrink to 2 cuts it off and the growth back to 5 brings the slot
    // into use again, so a stale 7 would show there.
    a[4] = 7;
    a.SetSize(2);
    a.SetSize(5);
    EXPECT_EQ(a[4], 0) << "items that come back are new, hence 0";
    a.SetSize(0);
    EXPECT_EQ(a.AllocItemCount(), 0);
}

// Append within the allocation and past it must grow as SetSize does, and an item
// appended after a shrink must not bring back the items cut off behind it.
TEST(ESFSIntegerArray, AppendGrowsAsSetSizeDoes) {
    // Both arrays get the same growth settings, so their allocations can be compared after each of
    // the 40 items, within an allocation as well as at the moment it has to grow.
    TIntegerArray appended(0, 2, 8), sized(0, 2, 8);
    for (int32_t k = 1; k <= 40; ++k) {
        appended.Append(k);
        sized.SetSize(k);
        sized[k - 1] = k;
        ASSERT_EQ(appended.AllocItemCount(), sized.AllocItemCount()) << k;
        ASSERT_EQ(Items(appended), Items(sized)) << k;
    }
    // Slots 3 and 4 held 4 and 5 before this shrink. Append puts 99 in slot 2, and the growth to 5
    // must then show zeros behind it and not the old values.
    appended.SetSize(2);
    appended.Append(99);
    appended.SetSize(5);
    EXPECT_EQ(Items(appended), (std::vector<int32_t>{1, 2, 99, 0, 0}));
}

TEST(ESFSIntegerArray, InsertDeleteAndMoveTo) {
    TIntegerArray a = Make({10, 20, 30, 40, 50});
    // Both ends of the valid range are used: position 0, then position 6, which equals the item
    // count after the first insert and therefore appends.
    a.Insert(0, 5);
    a.Insert(6, 60);
    EXPECT_EQ(Items(a), (std::vector<int32_t>{5, 10, 20, 30, 40, 50, 60}));
    a.Delete(3);
    EXPECT_EQ(Items(a), (std::vector<int32_t>{5, 10, 20, 40, 50, 60}));
    // Six items are left, so Delete accepts positions 0 to 5, while Insert also accepts 6, the
    // place behind the last item. Position 8 lies beyond both.
    EXPECT_THROW(a.Delete(6), Exception);
    EXPECT_THROW(a.Insert(8, 1), Exception);

    // The target counts positions before the move. Going from 0 to 3, the item lands in front of
    // the old position 3, which is index 2 once its own slot has closed up. Two rules stand apart:
    // a move to the next position swaps the neighbours, and a target equal to the item count means
    // the end.
    struct Move {
        int32_t from, to;
        std::vector<int32_t> expected;
    };
    const Move moves[] = {
        {1, 2, {0, 2, 1, 3, 4}},   // neighbours swap
        {2, 1, {0, 2, 1, 3, 4}},
        {0, 3, {1, 2, 0, 3, 4}},   // upward: lands before position 3
        {4, 1, {0, 4, 1, 2, 3}},   // downward: lands at position 1
        {1, 5, {0, 2, 3, 4, 1}},   // to the end
        {2, 2, {0, 1, 2, 3, 4}},
    };
    for (const Move& m : moves) {
        // Each value equals its starting index, so an expected list shows directly which item went
        // where. A new array for each move keeps the cases independent.
        TIntegerArray b = Make({0, 1, 2, 3, 4});
        b.MoveTo(m.from, m.to);
        EXPECT_EQ(Items(b), m.expected) << m.from << " -> " << m.to;
    }
}

TEST(ESFSIntegerArray, SortsBothWays) {
    // The negative value and the zero show that the comparison is signed, and the pair of fives
    // shows that duplicates are kept.
    TIntegerArray a = Make({5, -3, 9, 0, 5, 2});
    a.Sort(true);
    EXPECT_EQ(Items(a), (std::vector<int32_t>{-3, 0, 2, 5, 5, 9}));
    a.Sort(false);
    EXPECT_EQ(Items(a), (std::vector<int32_t>{9, 5, 5, 2, 0, -3}));
}

TEST(ESFSSortedPtrArray, KeepsKeysSortedAndHandsOutFreshKeys) {
    TSortedPtrArray<std::string> a;
    // The keys are inserted out of order on purpose. KeyAt must then give 10, 20, 30, 40 by
    // position, whatever the order of insertion.
    for (int32_t k : {40, 10, 30, 20})
        a.Insert(k, std::make_unique<std::string>("v" + std::to_string(k)));
    ASSERT_EQ(a.ItemCount(), 4);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(a.KeyAt(i), 10 * (i + 1));
    EXPECT_EQ(*a.Find(30), "v30");
    EXPECT_EQ(a.Find(35), nullptr);
    a.Delete(20);
    EXPECT_EQ(a.Find(20), nullptr);
    EXPECT_THROW(a.Delete(99), Exception);
    // The counter starts at 0 although keys up to 40 have been inserted: it counts its own calls
    // and is not derived from the keys present.
    EXPECT_EQ(a.GetNextKeyValue(), 0);
    EXPECT_EQ(a.GetNextKeyValue(), 1);

    TSortedPtrArray<std::string> empty;
    // The text of the exception is checked as well as its type, hence try and catch in place of
    // EXPECT_THROW. FAIL returns from the test when nothing is thrown, so it cannot land in the
    // handler.
    try {
        empty.Delete(1);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "TSortedPtrArray.Delete - no elements in array!");
    }
}

// ---------------------------------------------------------------- unit functions

TEST(ESFSMatchFileMask, Cases) {
    struct Case {
        const char* name;
        const char* mask;
        bool ignoreCase, expected;
    };
    // A mask must cover the whole name, so *.dat does not match t4.data. The mask *.* is a special
    // case that also matches names without a dot and the empty name, but a*.* still needs a dot.
    // The characters [ and { are 0x5B and 0x7B, which differ only in the bit that separates upper
    // from lower case, and ignoring case treats them as equal.
    const Case cases[] = {
        {"x.dat", "*.DAT", true, true},   {"x.dat", "*.DAT", false, false}, {"a", "a*", true, true},
        {"ab", "a*.*", true, false},      {"noext", "*.*", true, true},     {"", "*.*", true, true},
        {"abc", "a?c", false, true},      {"ac", "a?c", false, false},      {"[", "{", true, true},
        {"t4.data", "*.dat", true, false}, {"a.b.dat", "*.dat", true, true}, {"abc", "*c", false, true},
        {"abc", "abc*", false, true},     {"", "*", false, true},           {"", "", false, true},
        {"x", "", false, false},          {"aXbXc", "*X*X*", false, true},  {"aXb", "*X*X*", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchFileMask(c.name, c.mask, c.ignoreCase), c.expected) << c.name << " ~ " << c.mask;
    // Many stars over a long name must not take exponential time.
    EXPECT_FALSE(MatchFileMask(std::string(250, 'a'), "*a*a*a*a*a*a*a*a*a*a*a*a*b", false));
}

TEST(ESFSSplitFilePath, Cases) {
    struct Case {
        const char* path;
        bool splits;
        const char* dir;
        const char* name;
    };
    const Case cases[] = {
        {"a\\b", true, "a", "b"},       {"\\b", true, "\\", "b"},     {"a/b/c", true, "a/b", "c"},
        {"a\\b\\", true, "a", "b"},     {"abc", false, "", ""},       {"abc\\", false, "", ""},
        {"", false, "", ""},            {"\\", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string dir, name;
        ASSERT_EQ(SplitFilePath(c.path, dir, name), c.splits) << c.path;
        // The two outputs are compared only after a successful split. For a path that does not
        // split, the test sets no rule for what they hold.
        if (c.splits) {
            EXPECT_EQ(dir, c.dir) << c.path;
            EXPECT_EQ(name, c.name) << c.path;
        }
    }
}

TEST(ESFSDirectoryUtils, ElementNamesAreCutWithoutSplittingCharacters) {
    TDirectoryElement e;
    InitDirectoryElement(e);
    SetElementFileName(std::string(300, 'n'), e);
    EXPECT_EQ(ElementName(e), std::string(259, 'n'));
    // 129 two-byte characters are 258 bytes; one more would cross 259.
    std::string accented;
    // 140 characters of two bytes make 280 bytes, well over the limit of 259, so the name has to
    // be cut.
    for (int i = 0; i < 140; ++i)
        accented += "\xC3\xA9";
    SetElementFileName(accented, e);
    EXPECT_EQ(ElementName(e).size(), 258u);
    // The element still held 259 bytes of n from the earlier name, so this byte was not zero
    // before. The shorter name must be terminated right behind its last whole character.
    EXPECT_EQ(e.FileName[258], 0);
}

TEST(ESFSDirectoryUtils, DosDateTimeRoundTripsAndRejectsBadDates) {
    // DOS times count in steps of two seconds, so a round trip gives back the same value only when
    // the time already lies on such a step.
    const int64_t now = GetCurrentFileTime();
    int32_t dos = 0;
    ASSERT_TRUE(FileTimeToLocalDosDateTime(now, dos));
    int64_t back = 0;
    ASSERT_TRUE(LocalDosDateTimeToFileTime(dos, back));
    EXPECT_EQ(back, now) << "the current time is already on a two-second step";
    // The DOS date sits in the upper 16 bits: years since 1980 from bit 9, the month from bit 5
    // and the day below. Here 40, 2 and 31 give 0x505F, with a time of zero in the lower half.
    // Each field fits its bits, so only a check against the calendar can reject the date.
    const int32_t feb31 = int32_t((uint32_t(2020 - 1980) << 9 | 2u << 5 | 31u) << 16);
    EXPECT_FALSE(LocalDosDateTimeToFileTime(feb31, back));
    EXPECT_FALSE(FileTimeToLocalDosDateTime(0, dos)) << "1601 has no DOS form";
}

TEST(ESFSDirectoryUtils, Bits) {
    uint8_t bits[2] = {0, 0};
    SetBit(bits, 9, true);
    SetBit(bits, 0, true);
    // Bit 9 is bit 1 of byte 1, since 9 / 8 = 1 with remainder 1, so that byte holds 2.
    EXPECT_EQ(bits[1], 2);
    EXPECT_TRUE(GetBit(bits, 9));
    // Clearing one bit must leave the others alone, which the check of bit 0 below confirms.
    SetBit(bits, 9, false);
    EXPECT_FALSE(GetBit(bits, 9));
    EXPECT_TRUE(GetBit(bits, 0));
}

// ---------------------------------------------------------------- the in-memory directory

TDirectoryElement Element(const std::string& name, int32_t parent, bool folder = false) {
    // Builds an element in memory. A parent of -1 is the root, any other parent is the id of a
    // folder, and a first map page of -1 means that the element has no pages.
    TDirectoryElement e;
    InitDirectoryElement(e);
    SetElementFileName(name, e);
    e.ParentID = parent;
    e.IsFolder = folder ? 1 : 0;
    e.Attributes = folder ? faDirectory : 0;
    e.FirstMapPageNo = -1;
    return e;
}

class ESFSDirArray : public ::testing::Test {
protected:
    // An id is the position at which an element was appended, and the parents refer to those ids,
    // so the order of these lines matters. Changing it would alter the tree and the numbers
    // expected in the tests.
    void SetUp() override {
        dir.AppendItem(Element("Music", -1, true));     // 0
        dir.AppendItem(Element("Jazz", 0, true));       // 1
        dir.AppendItem(Element("take5.dat", 1));        // 2
        dir.AppendItem(Element("readme.txt", -1));      // 3
        dir.AppendItem(Element("Readme.txt", 0));       // 4: same name, other folder
    }
    TDIRArray dir;
};

TEST_F(ESFSDirArray, ResolvesPaths) {
    struct Case {
        const char* path;
        int32_t start, expected;
    };
    // A result of 0 or more is an id and -1 is the root. Jazz sought from the root gives -3,
    // because an element of that name exists but lies under Music, while a name that no element
    // has gives -2. A leading separator ignores the start folder, ".." at the root stays there,
    // and an empty path part or a start outside ids 0 to 4 gives -2.
    const Case cases[] = {
        {"Music\\Jazz\\take5.dat", -1, 2}, {"\\MUSIC\\jazz", 1, 1},   {"music/jazz/", -1, 1},
        {"Music\\\\Jazz", -1, -2},         {"Music\\nothing", -1, -2}, {"Jazz", -1, -3},
        {"readme.txt", -1, 3},             {"README.TXT", 0, 4},       {"..\\readme.txt", 0, 3},
        {"..", -1, -1},                    {"\\", 0, -1},              {"/", 0, -1},
        {"", -1, -2},                      {"x", -2, -2},              {"x", 5, -2},
        {"take5.dat", 1, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dir.FindFileByName(c.path, c.start), c.expected) << c.path << " from " << c.start;
    // The path is put together along the parent ids, 2 to 1 to 0 to the root, and uses the stored
    // spelling of each name.
    EXPECT_EQ(dir.GetFullFilePath(2), "\\Music\\Jazz\\take5.dat");
    EXPECT_EQ(dir.GetFullFilePath(-1), "\\");
}

TEST_F(ESFSDirArray, IndexesFollowRenamesAndDeletes) {
    // This is a copy. Changes to it reach the directory and its indexes only through UpdateItem.
    TDirectoryElement e = dir.ReadItem(2);
    SetElementFileName("Blue.dat", e);
    // The name and the parent change in one update, so the lookup by name and the lookup by folder
    // both have to follow.
    e.ParentID = -1;
    dir.UpdateItem(e, 2);
    EXPECT_EQ(dir.FindFileByName("blue.DAT", -1), 2);
    EXPECT_EQ(dir.FindFileByName("Music\\Jazz\\take5.dat", -1), -2);
    // Deletion is a flag on the element and the slot stays in the array. The indexes drop from
    // five ids to four, FirstDeleted offers slot 2, and clearing the flag brings the element back
    // under the same id.
    e.IsDeleted = 1;
    dir.UpdateItem(e, 2);
    EXPECT_EQ(dir.FindFileByName("blue.dat", -1), -2);
    EXPECT_EQ(dir.IndexElementsCount(), 4);
    EXPECT_EQ(dir.FirstDeleted(), 2);
    e.IsDeleted = 0;
    dir.UpdateItem(e, 2);
    EXPECT_EQ(dir.FindFileByName("blue.dat", -1), 2);
    EXPECT_EQ(dir.FirstDeleted(), -1);
    EXPECT_THROW(dir.UpdateItem(e, 5), Exception);
    EXPECT_THROW(dir.ReadItem(-1), Exception);
    // The indexes hold exactly the live ids, in order.
    for (int32_t i = 1; i < dir.NameIdx().ItemCount(); ++i)
        EXPECT_LE(CompareAnsiStrNoCase(ElementName(dir.Item(dir.NameIdx()[i - 1])),
                                       ElementName(dir.Item(dir.NameIdx()[i]))),
                  0);
}

TEST_F(ESFSDirArray, EnumeratesWithMasksAndAttributes) {
    TSearchRec F;
    std::vector<std::string> names;
    // FindFirst and FindNext return 0 while they deliver an element. The loop leaves F open at the
    // end, so the next checks can ask again, both before and after the close.
    for (int32_t r = dir.FindFirst("\\*.*", 0, F, -1); r == 0; r = dir.FindNext(F))
        names.push_back(F.Name);
    EXPECT_EQ(names, std::vector<std::string>{"readme.txt"}) << "attribute 0 skips folders";
    EXPECT_EQ(dir.FindNext(F), kFindNoMore);
    dir.FindClose(F);
    EXPECT_EQ(dir.FindNext(F), kFindNoMore);

    names.clear();
    // The folder attribute adds folders to the result and does not filter for them, so the plain
    // file is still listed.
    for (int32_t r = dir.FindFirst("*", faDirectory, F, -1); r == 0; r = dir.FindNext(F))
        names.push_back(F.Name);
    dir.FindClose(F);
    EXPECT_EQ(names, (std::vector<std::string>{"Music", "readme.txt"}));

    // F stays open while G starts, so the two must hold different handles. G has one although its
    // path does not exist, and it is closed like any other enumeration.
    EXPECT_EQ(dir.FindFirst("Music\\Jazz\\*.DAT", 0, F, -1), 0);
    EXPECT_EQ(F.Name, "take5.dat");
    TSearchRec G;
    EXPECT_EQ(dir.FindFirst("nowhere\\*.*", 0, G, -1), kFindBadPath);
    EXPECT_NE(G.FindHandle, F.FindHandle) << "two enumerations at once";
    dir.FindClose(G);
    dir.FindClose(F);
    // An enumeration that finds nothing still holds a slot, which is why it is closed below before
    // the slot is used again.
    EXPECT_EQ(dir.FindFirst("Music\\*.zzz", 0, F, -1), kFindNoMore);
    const int32_t slot = F.FindHandle;
    // FindClose takes the record itself, and asking that record again gives kFindNoMore, as seen
    // above. A copy made before the close still names the old slot and is told kFindClosed.
    TSearchRec stale = F;
    dir.FindClose(F);
    EXPECT_EQ(dir.FindNext(stale), kFindClosed);
    EXPECT_EQ(dir.FindFirst("*", 0, F, -1), 0);
    EXPECT_EQ(F.FindHandle, slot) << "a closed slot is reused";
    dir.FindClose(F);
}

// ---------------------------------------------------------------- directory and maps on a volume

constexpr int32_t kPageSize = 1056; // 1024 data bytes: 2 elements per directory page, 256 map entries

// Builds the storage layers on a volume file in a temporary folder: disk access with injectable
// faults, the page file, free space, and on top the directory and the file page maps. Tests call
// the layers directly, and Reopen shows what really reached the disk.
class ESFSVolumeParts : public ::testing::Test {
protected:
    void SetUp() override {
        io = std::make_shared<TFaultInjectingDiskIO>();
        factory = std::make_shared<TESFSPartFactory>(io);
        pfm = std::make_unique<TPageFileManager>(path, kModeCreate, "", "", "", false, kPageSize, 4, int64_t(1) << 30,
                                                 factory);
        Attach();
    }
    void Attach(bool load = true) {
        // The free space manager comes first because the directory and the map manager are both
        // built on a reference to it. With load set to false the directory is not read until Load
        // is called.
        fsm = std::make_unique<TFreeSpaceManager>(*pfm);
        dm = std::make_unique<TDIRManager>(*pfm, *fsm, load);
        ufm = std::make_unique<TUserFilePageMapManager>(*pfm, *fsm);
    }
    void Reopen(bool load = true) {
        // Users go before what they use: the directory and the maps refer to free space, and all
        // three refer to the page file. The volume is closed before it is opened again. The
        // factory is kept, so the same fault-injecting disk serves the new managers.
        ufm.reset();
        dm.reset();
        fsm.reset();
        pfm.reset();
        pfm = std::make_unique<TPageFileManager>(path, 0x12, "", "", "", false, kPageSize, 4, -1, factory);
        Attach(load);
    }
    int32_t Create(const std::string& name) { return dm->FileCreate(name, "", "", ""); }
    TDirectoryElement Item(int32_t id) {
        TDirectoryElement e;
        dm->ReadItem(id, e);
        return e;
    }
    // A stored page's header, read straight from the host file.
    TPageHeader StoredHeader(int32_t pageNo) {
        // Reading the host file goes around the managers, so a link that exists only in memory
        // would not pass. Page n starts n * 1056 bytes behind the part header, for example 3168
        // bytes for page 3, and the product is taken in 64 bits so that it cannot overflow.
        auto bytes = ReadAll(path);
        TPageHeader h;
        std::memcpy(&h, bytes.data() + kPartHeaderSize + int64_t(pageNo) * kPageSize, sizeof h);
        return h;
    }

    // Declared first because path is built from it, and therefore destroyed last, after the
    // managers have let go of the volume file. The order of the managers below matters in the same
    // way.
    TTempFolder folder;
    std::string path = folder / "v.esfs";
    std::shared_ptr<TFaultInjectingDiskIO> io;
    std::shared_ptr<TESFSPartFactory> factory;
    std::unique_ptr<TPageFileManager> pfm;
    std::unique_ptr<TFreeSpaceManager> fsm;
    std::unique_ptr<TDIRManager> dm;
    std::unique_ptr<TUserFilePageMapManager> ufm;
};

TEST_F(ESFSVolumeParts, ElementsSurviveReopenAcrossDirectoryPages) {
    ASSERT_TRUE(dm->CreateDir("Music"));
    // Music exists already, so this adds Jazz and Cool. With the three files below that makes 6
    // elements, and at 2 for each directory page they fill 3 pages.
    ASSERT_TRUE(dm->ForceDirectories("Music\\Jazz\\Cool"));
    const std::string longName(300, 'L');
    for (const std::string& name : {std::string("a.dat"), std::string("Music\\b.dat"), "Music\\Jazz\\" + longName})
        ASSERT_GE(Create(name), 0) << name;
    EXPECT_EQ(dm->ItemCount(), 6);
    EXPECT_EQ(pfm->Header().DIRPageCount, 3);
    Reopen();
    EXPECT_EQ(dm->ItemCount(), 6);
    EXPECT_EQ(dm->DIRPageMap().ItemCount(), 3);
    const int32_t id = dm->FindByName("\\music\\JAZZ\\" + longName);
    ASSERT_GE(id, 0) << "a long name finds the element cut to 259 bytes";
    EXPECT_EQ(std::string(ElementName(Item(id))), std::string(259, 'L'));
    EXPECT_EQ(dm->GetFullFilePath(id), "\\Music\\Jazz\\" + std::string(259, 'L'));
    EXPECT_TRUE(dm->DirectoryExists("Music\\Jazz\\Cool"));
    EXPECT_TRUE(dm->DirectoryExists("\\Music\\"));
    EXPECT_FALSE(dm->DirectoryExists("a.dat")) << "a file is no folder";
    EXPECT_FALSE(dm->CreateDir("music")) << "exists already";
}

TEST_F(ESFSVolumeParts, BadNamesAndParentsAreRefused) {
    ASSERT_GE(Create("file.dat"), 0);
    // The refusals have different grounds: no name at all, the root alone, a parent folder that
    // does not exist, a parent that is a file, a step upwards in place of a name, and an empty
    // path part.
    for (const char* name : {"", "\\", "/", "nowhere\\x.dat", "file.dat\\x.dat", "..", "a\\\\b"})
        EXPECT_EQ(Create(name), -1) << name;
    EXPECT_FALSE(dm->CreateDir("file.dat")) << "a folder beside a file of its name";
    EXPECT_FALSE(dm->CreateDir("file.dat\\sub"));
    // The count is still 1, so none of the refused calls left an element behind.
    EXPECT_EQ(dm->ItemCount(), 1);
}

TEST_F(ESFSVolumeParts, CurrentFolderAndRemoveDir) {
    ASSERT_TRUE(dm->CreateDir("Covers"));
    // The lookup ignores case, but GetCurrentDir reports the name as it is stored, with a capital
    // C.
    ASSERT_TRUE(dm->SetCurrentDir("covers"));
    EXPECT_EQ(dm->GetCurrentDir(), "\\Covers");
    const int32_t id = Create("front.jpg");
    EXPECT_EQ(Item(id).ParentID, dm->FindByName("\\Covers"));
    EXPECT_EQ(dm->FindByName("front.jpg"), id);
    EXPECT_FALSE(dm->SetCurrentDir("missing"));
    EXPECT_FALSE(dm->SetCurrentDir(""));
    // Back to the root first, because the names below are resolved from the current folder. From
    // inside Covers, the removal would fail for not finding the name and would not test the rule
    // about folders that are not empty.
    ASSERT_TRUE(dm->SetCurrentDir("\\"));
    EXPECT_EQ(dm->GetCurrentDir(), "\\");
    EXPECT_FALSE(dm->RemoveDir("Covers")) << "not empty";
    EXPECT_FALSE(dm->RemoveDir("\\")) << "the root stays";
    EXPECT_FALSE(dm->RemoveDir("Covers\\front.jpg")) << "not a folder";
    ASSERT_TRUE(dm->CreateDir("Empty"));
    const int32_t emptyId = dm->FindByName("Empty");
    EXPECT_TRUE(dm->RemoveDir("Empty\\"));
    EXPECT_FALSE(dm->DirectoryExists("Empty"));
    // The new file takes over the id of the removed folder, and the check after the reopen shows
    // that ids are slot positions which survive on disk.
    EXPECT_EQ(Create("reuses.dat"), emptyId) << "a deleted slot is used first";
    Reopen();
    EXPECT_EQ(dm->FindByName("reuses.dat"), emptyId);
}

TEST_F(ESFSVolumeParts, RenameWritesTheElementOnce) {
    // On a new volume the first two files get ids 0 and 1. The checks further down use 1 for b.dat
    // directly.
    const int32_t a = Create("a.dat");
    Create("b.dat");
    ASSERT_GE(a, 0);
    const int64_t before = io->Calls(TDiskOp::Write);
    // A lookup of the new name ignores case and so finds the very element being renamed. That must
    // not count as a clash, unlike b.dat below.
    ASSERT_TRUE(dm->RenameFile("a.dat", "A.DAT")) << "only the case changes";
    EXPECT_EQ(io->Calls(TDiskOp::Write) - before, 1) << "one page";
    EXPECT_EQ(std::string(ElementName(Item(a))), "A.DAT");
    EXPECT_FALSE(dm->RenameFile("a.dat", "b.dat")) << "the name of another element";
    EXPECT_FALSE(dm->RenameFile("missing.dat", "c.dat"));
    // A rename can move the file to another folder. The id stays the same, so the element is
    // updated in place and not created again.
    ASSERT_TRUE(dm->RenameFile("a.dat", "New\\Folder\\c.dat")) << "missing folders are made";
    EXPECT_EQ(dm->FindByName("New\\Folder\\C.dat"), a);
    EXPECT_TRUE(dm->DirectoryExists("New\\Folder"));
    // Such a move would make the folder its own ancestor, and its chain of parents would no longer
    // reach the root.
    EXPECT_FALSE(dm->RenameFile("New", "New\\Folder\\Inside")) << "a folder never moves into itself";
    std::string key;
    ASSERT_EQ(dm->FileOpen("b.dat", "", key), 1);
    EXPECT_FALSE(dm->RenameFile("b.dat", "d.dat")) << "open";
    dm->FileClose(1);
    EXPECT_TRUE(dm->RenameFile("b.dat", "d.dat"));
    Reopen();
    EXPECT_EQ(dm->FindByName("New\\Folder\\c.dat"), a);
    EXPECT_EQ(dm->FindByName("a.dat"), -2);
    EXPECT_EQ(dm->FindByName("d.dat"), 1);
}

TEST_F(ESFSVolumeParts, FailedLoadKeepsThePagesRead) {
    // Five elements at 2 for each page give pages with f0 and f1, f2 and f3, and f4 alone. Damage
    // to the third page can therefore cost f4 only.
    for (int i = 0; i < 5; ++i)
        ASSERT_GE(Create("f" + std::to_string(i) + ".dat"), 0);
    const int32_t third = dm->DIRPageMap()[2];
    // The managers are closed first, so the bytes read below are the finished volume and nothing
    // writes over the damage afterwards.
    ufm.reset();
    dm.reset();
    fsm.reset();
    pfm.reset();
    auto bytes = ReadAll(path);
    // The byte lies 40 bytes into the data of the third directory page. XOR with a value other
    // than zero changes it whatever it held.
    bytes[size_t(kPartHeaderSize + int64_t(third) * kPageSize + kPageHeaderSize + 40)] ^= 0x5A;
    WriteAll(path, bytes);
    pfm = std::make_unique<TPageFileManager>(path, 0x12, "", "", "", false, kPageSize, 4, -1, factory);
    fsm = std::make_unique<TFreeSpaceManager>(*pfm);
    EXPECT_THROW(TDIRManager(*pfm, *fsm), ECorruptVolume) << "opening the directory reports the damage";
    // The volume is opened afresh, so the counts checked below come from the explicit Load and not
    // from the constructor that has just thrown.
    fsm.reset();
    pfm.reset();
    pfm = std::make_unique<TPageFileManager>(path, 0x12, "", "", "", false, kPageSize, 4, -1, factory);
    fsm = std::make_unique<TFreeSpaceManager>(*pfm);
    dm = std::make_unique<TDIRManager>(*pfm, *fsm, false);
    try {
        dm->Load();
        FAIL() << "a damaged page must be reported";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "TDIRManager.Load - can not load page, pageNo = " + std::to_string(third));
    }
    EXPECT_EQ(pfm->Header().DIRPageCount, 2) << "the two pages read before the bad one";
    EXPECT_EQ(pfm->Header().DIRElementsCount, 4);
    EXPECT_EQ(dm->ItemCount(), 4);
    EXPECT_EQ(dm->FindByName("f3.dat"), 3);
    EXPECT_EQ(dm->FindByName("f4.dat"), -2);
}

TEST_F(ESFSVolumeParts, FilePasswords) {
    // The arguments after the name are the password, the control question and its answer. Given
    // the right answer, the password itself can be recovered.
    const int32_t id = dm->FileCreate("secret.dat", "pw1", "Colour?", "blue");
    ASSERT_GE(id, 0);
    Create("plain.dat");
    EXPECT_TRUE(dm->IsFileEncrypted("secret.dat"));
    EXPECT_FALSE(dm->IsFileEncrypted("plain.dat"));
    EXPECT_TRUE(dm->IsPasswordValid("secret.dat", "pw1"));
    EXPECT_FALSE(dm->IsPasswordValid("secret.dat", "pw2"));
    // A file without a password accepts any, while a missing file accepts none, not even the empty
    // one.
    EXPECT_TRUE(dm->IsPasswordValid("plain.dat", "anything"));
    EXPECT_FALSE(dm->IsPasswordValid("missing.dat", ""));
    EXPECT_EQ(dm->GetControlQuestion("secret.dat"), "Colour?");
    EXPECT_EQ(dm->GetControlQuestion("plain.dat"), "");
    std::string password;
    EXPECT_FALSE(dm->RestorePasswordByControlAnswer("secret.dat", "red", password));
    EXPECT_TRUE(dm->RestorePasswordByControlAnswer("secret.dat", "blue", password));
    EXPECT_EQ(password, "pw1");
    std::string key;
    ASSERT_EQ(dm->FileOpen("secret.dat", "pw1", key), id);
    EXPECT_EQ(key.size(), size_t(kKeyStringLength));
    // Starts with a value, so that the empty string below proves that FileOpen cleared it.
    std::string plainKey = "x";
    dm->FileOpen("plain.dat", "", plainKey);
    EXPECT_TRUE(plainKey.empty());
    EXPECT_EQ(dm->GetOpenFiles(id), 1);
    // An id outside the directory gives -1, which keeps it apart from a file that is merely not
    // open.
    EXPECT_EQ(dm->GetOpenFiles(99), -1);
    EXPECT_EQ(dm->FileOpen("missing.dat", "", key), -1);
    dm->CreateDir("Folder");
    EXPECT_EQ(dm->FileOpen("Folder", "", key), -1) << "a folder is not opened as a file";

    // A header set on a file is stored as it is; whether the file counts as
    // encrypted stays with its own flag.
    TPasswordHeader header;
    ASSERT_TRUE(dm->GetPasswordHeader("secret.dat", header));
    ASSERT_TRUE(dm->SetPasswordHeader("plain.dat", header));
    EXPECT_FALSE(dm->SetPasswordHeader("missing.dat", header));
    Reopen();
    // Read after the reopen, so the comparison byte by byte covers what was stored on disk and not
    // a copy left in memory.
    TPasswordHeader back;
    ASSERT_TRUE(dm->GetPasswordHeader("PLAIN.DAT", back));
    EXPECT_EQ(std::memcmp(&back, &header, sizeof header), 0);
    EXPECT_FALSE(dm->IsFileEncrypted("plain.dat"));
}

TEST_F(ESFSVolumeParts, DirectoryGrowthFailureReportsNoSpace) {
    // Two elements fill the first directory page, so the third needs a new page, and with no space
    // left that page cannot be had.
    Create("first.dat");
    Create("second.dat");
    io->SetSpaceBudget(0);
    EXPECT_EQ(Create("third.dat"), -1);
    EXPECT_EQ(dm->LastError(), esfsErrNoSpace);
    EXPECT_EQ(dm->ItemCount(), 2);
    io->SetSpaceBudget(-1);
    // The reopen shows that the failed growth left a directory on disk that still loads with both
    // elements, and the create that follows shows that it can still grow.
    Reopen();
    EXPECT_EQ(dm->ItemCount(), 2);
    EXPECT_GE(Create("third.dat"), 0);
}

// The map tests work on bare records that are not in the directory. The map manager updates
// FirstMapPageNo in the record, while the caller keeps FileSize up to date.
TDirectoryElement NewFileRec() {
    TDirectoryElement e;
    InitDirectoryElement(e);
    e.FirstMapPageNo = -1;
    return e;
}

TEST_F(ESFSVolumeParts, AppendingPastAFullMapPageAddsAndLinksAMapPage) {
    TDirectoryElement rec = NewFileRec();
    // A map entry is a page number of 4 bytes, so 1024 data bytes hold 256 entries. Appending
    // exactly that many fills the first map page without needing a second.
    const int32_t perMap = ufm->PagesPerMapPage();
    ASSERT_EQ(perMap, 256);
    ASSERT_TRUE(ufm->AppendPages(rec, perMap, false));
    TIntegerArray *maps, *data;
    ufm->GetMaps(rec, maps, data);
    EXPECT_EQ(maps->ItemCount(), 1);
    EXPECT_EQ(StoredHeader((*maps)[0]).NextPageNo, -1);
    // Data page 257 has no entry left in the first map page. A second one must be added and its
    // number written to the stored header of the first, which held -1 as the end of the chain.
    ASSERT_TRUE(ufm->AppendPages(rec, 1, true));
    ufm->GetMaps(rec, maps, data);
    ASSERT_EQ(maps->ItemCount(), 2);
    EXPECT_EQ(StoredHeader((*maps)[0]).NextPageNo, (*maps)[1]) << "the first map page links the new one";
    EXPECT_EQ(StoredHeader((*maps)[0]).PageType, ptFileMap);
    const std::vector<int32_t> dataPages = Items(*data);
    // A set drops duplicates, so equal sizes mean that no data page appears twice.
    EXPECT_EQ(std::set<int32_t>(dataPages.begin(), dataPages.end()).size(), dataPages.size());

    // AppendPages leaves the size to the caller. It is set to 257 * 1024 = 263168 bytes before a
    // new manager loads the chain, so that the record describes every page appended.
    rec.FileSize = int64_t(perMap + 1) * pfm->PageDataSize();
    TUserFilePageMapManager fresh(*pfm, *fsm); // loads the chain from disk
    fresh.GetMaps(rec, maps, data);
    EXPECT_EQ(Items(*data), dataPages);
    EXPECT_EQ(maps->ItemCount(), 2);
    TIntegerArray pages;
    // Two bytes from offset 1023 are the last byte of page 0 and the first of page 1, so both
    // pages are returned.
    ASSERT_TRUE(fresh.GetPages(rec, 1023, 2, false, pages));
    EXPECT_EQ(Items(pages), (std::vector<int32_t>{dataPages[0], dataPages[1]}));
    // The last byte is 2047 and 2047 / 1024 = 1, so page 1 alone is touched. Dividing the end
    // offset 2048 instead would wrongly bring in page 2.
    ASSERT_TRUE(fresh.GetPages(rec, 1024, 1024, false, pages));
    EXPECT_EQ(Items(pages), std::vector<int32_t>{dataPages[1]}) << "a range ending on a page boundary";
}

TEST_F(ESFSVolumeParts, ShrinkingToZeroFreesEveryPage) {
    TDirectoryElement rec = NewFileRec();
    // 307201 bytes need 301 data pages, the last for a single byte, and 301 entries need two map
    // pages.
    ASSERT_TRUE(ufm->SetSize(rec, 300 * 1024 + 1, false));
    rec.FileSize = 300 * 1024 + 1;
    EXPECT_EQ(ufm->GetFilePageCount(rec), 301);
    TIntegerArray *all, *allData;
    ufm->GetMaps(rec, all, allData);
    // Copies are taken because the shrinking below changes the lists in the manager, and the final
    // check needs the original 303 page numbers.
    std::vector<int32_t> held = Items(*all);
    for (int32_t p : Items(*allData))
        held.push_back(p);
    EXPECT_EQ(held.size(), 303u) << "two map pages and 301 data pages";
    ASSERT_TRUE(ufm->SetSize(rec, 2000, false));
    rec.FileSize = 2000;
    TIntegerArray *maps, *data;
    ufm->GetMaps(rec, maps, data);
    EXPECT_EQ(maps->ItemCount(), 1);
    EXPECT_EQ(data->ItemCount(), 2);
    EXPECT_EQ(StoredHeader((*maps)[0]).NextPageNo, -1) << "the chain ends at the last map page kept";
    // At size zero the last map page goes as well, so the record returns to -1, the state of a
    // file that has had no pages.
    ASSERT_TRUE(ufm->SetSize(rec, 0, false));
    EXPECT_EQ(rec.FirstMapPageNo, -1);
    for (int32_t p : held)
        EXPECT_TRUE(fsm->IsPageFree(p)) << p;
}

TEST_F(ESFSVolumeParts, MissingPagesAreCountedFromThePageList) {
    TDirectoryElement rec = NewFileRec();
    ASSERT_TRUE(ufm->SetSize(rec, 3000, false));
    // The caller has not stored the new size yet: asking again adds nothing.
    ASSERT_TRUE(ufm->SetSize(rec, 3000, false));
    TIntegerArray pages;
    // Asked with the flag set to true, unlike the other calls in these tests, GetPages must still
    // find all three pages present and leave the count at 3.
    ASSERT_TRUE(ufm->GetPages(rec, 0, 3000, true, pages));
    EXPECT_EQ(ufm->GetFilePageCount(rec), 3);
    EXPECT_EQ(pages.ItemCount(), 3);
    // A second file takes its pages from the same free space, so a page still counted as free
    // although the first file holds it would turn up in both lists.
    TDirectoryElement other = NewFileRec();
    ASSERT_TRUE(ufm->SetSize(other, 3000, false));
    TIntegerArray otherPages;
    ufm->GetPages(other, 0, 3000, false, otherPages);
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j)
            EXPECT_NE(pages[i], otherPages[j]) << "no page handed out twice";
}

// Pages a file gains by its size are stored as zero data pages, whatever the free pages
// held before and however they lie: runs broken by another file's pages and runs longer
// than one transfer. A write that fails names the first page it did not store.
TEST_F(ESFSVolumeParts, PagesAddedBySizeAreStoredAsZeroPages) {
    const int32_t pds = kPageSize - kPageHeaderSize;
    TDirectoryElement junk = NewFileRec(), grown = NewFileRec(), other = NewFileRec();
    ASSERT_TRUE(ufm->SetSize(junk, 40 * pds, false));
    TIntegerArray junkPages;
    ASSERT_TRUE(ufm->GetPages(junk, 0, 40 * pds, false, junkPages));
    // Any value but zero will do here, since it has to be told apart from the zeros expected
    // later.
    std::vector<uint8_t> fill(size_t(pds), 0x5A);
    for (int32_t i = 0; i < junkPages.ItemCount(); ++i) {
        TFFPage page;
        page.PageHeader.NextPageNo = -1;
        page.PageHeader.PageType = ptFileData;
        page.pData = fill.data();
        ASSERT_TRUE(pfm->WritePage(page, junkPages[i], pds, ""));
    }
    // These two files take their pages while junk still holds its own. Once junk is freed, its 40
    // data pages and one map page are too few for the 100 pages asked for next, so the new pages
    // must come from more than one place.
    ASSERT_TRUE(ufm->SetSize(grown, 3 * pds, false));
    ASSERT_TRUE(ufm->SetSize(other, 2 * pds, false));
    ASSERT_TRUE(ufm->SetSize(junk, 0, false)); // its pages are free again, holding 0x5A
    ASSERT_TRUE(ufm->AppendPages(grown, 100, true));
    TIntegerArray pages;
    // The offset skips the three pages the file had before, so the list holds just the 100 new
    // ones.
    ASSERT_TRUE(ufm->GetPages(grown, 3 * int64_t(pds), 100 * int64_t(pds), false, pages));
    ASSERT_EQ(pages.ItemCount(), 100);
    int breaks = 0;
    const auto bytes = ReadAll(path);
    for (int32_t i = 0; i < pages.ItemCount(); ++i) {
        // Adds 1 wherever a page does not directly follow the one before it. The test on i keeps
        // the first page from looking at index -1.
        breaks += i > 0 && pages[i] != pages[i - 1] + 1;
        const uint8_t* stored = bytes.data() + kPartHeaderSize + int64_t(pages[i]) * kPageSize;
        // The header is zeroed before two fields are set, so the comparison also requires every
        // other byte of the stored header to be zero.
        TPageHeader expected{};
        expected.NextPageNo = -1;
        expected.PageType = ptFileData;
        EXPECT_EQ(std::memcmp(stored, &expected, sizeof expected), 0) << "header of page " << pages[i];
        EXPECT_TRUE(std::all_of(stored + kPageHeaderSize, stored + kPageSize, [](uint8_t b) { return b == 0; }))
            << "data of page " << pages[i];
    }
    EXPECT_GT(breaks, 0) << "the new pages lie in more than one run";

    // 70 pages are written in transfers of 32, 32 and 6, and each round makes a different one of
    // the three fail.
    for (int skip = 0; skip < 3; ++skip) {
        SCOPED_TRACE("write " + std::to_string(skip) + " fails");
        TDirectoryElement more = NewFileRec();
        ASSERT_TRUE(ufm->SetSize(more, pds, false));
        // The zero runs are the only writes of more than one page here.
        int runs = 0;
        io->SetHook([&runs, skip](const TDiskCall& call) -> std::optional<TDiskVerdict> {
            // The counter moves only for writes larger than one page, because the conditions
            // before it are tested first. It is 0 at the first such write, so the write whose
            // number equals skip fails and later ones pass.
            if (call.Op == TDiskOp::Write && call.Count > kPageSize && runs++ == skip)
                return Failure(ENOSPC);
            return std::nullopt;
        });
        try {
            ufm->AppendPages(more, 70, true);
            ADD_FAILURE() << "the failed write went unnoticed";
        } catch (const Exception& e) {
            TIntegerArray added;
            // The new pages already belong to the file when the zero write fails, so the list can
            // still be read to find the page the message should name: entry 0, 32 or 64.
            ASSERT_TRUE(ufm->GetPages(more, pds, 70 * int64_t(pds), false, added));
            ASSERT_EQ(added.ItemCount(), 70);
            // Whole transfers of 32 pages: the first page of the failed one is named.
            EXPECT_TRUE(std::string(e.what()).ends_with("pageNo = " + std::to_string(added[32 * skip])))
                << e.what();
        }
        // The hook refers to the local counter, so it is removed before that counter goes out of
        // scope at the end of the round.
        io->SetHook(nullptr);
    }
}

TEST_F(ESFSVolumeParts, FailedAppendLeavesTheFileAndFreeSpaceAsTheyWere) {
    TDirectoryElement rec = NewFileRec();
    ASSERT_TRUE(ufm->SetSize(rec, 1024, false));
    // The state is recorded before the failure: the first map page, the free pages and the total
    // pages. Each of them is compared again afterwards.
    const int32_t firstMap = rec.FirstMapPageNo;
    const int64_t freeBefore = fsm->GetFreePageCount();
    const int32_t totalBefore = pfm->Header().TOTALPageCount;
    io->SetSpaceBudget(0);
    // 2000 pages need several more map pages as well as the data pages, so whatever was taken
    // before the space ran out has to be given back.
    EXPECT_FALSE(ufm->AppendPages(rec, 2000, true));
    EXPECT_EQ(ufm->LastError(), esfsErrNoSpace);
    EXPECT_EQ(rec.FirstMapPageNo, firstMap);
    EXPECT_EQ(ufm->GetFilePageCount(rec), 1);
    EXPECT_EQ(fsm->GetFreePageCount(), freeBefore);
    EXPECT_EQ(pfm->Header().TOTALPageCount, totalBefore);

    TDirectoryElement fresh = NewFileRec();
    EXPECT_FALSE(ufm->SetSize(fresh, 2000 * 1024, false));
    EXPECT_EQ(fresh.FirstMapPageNo, -1) << "a new file gets no map when its pages cannot be had";
    EXPECT_EQ(fsm->GetFreePageCount(), freeBefore);
    // A request for no pages throws an exception, whereas a lack of space is reported by returning
    // false and setting LastError.
    EXPECT_THROW(ufm->AppendPages(rec, 0, false), Exception);
}

} // namespace
