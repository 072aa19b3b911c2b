#include "engine/table/index/TableIndex.h"

#include "engine/storage/base/ETblExcept.h"
#include "engine/table/index/TableIndexSearch.h"
#include "platform/Random.h"
#include "tests/support/ErrorText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

using namespace zam;
using zam::test::ErrorOf;

namespace {

struct TField {
    std::string name;
    TFieldType type;
    int32_t size;
};

class TFakeTicks : public TTickSource {
public:
    uint32_t now = 100000;
    uint32_t GetTickCount() const override { return now; }
};

class TRecordingProgress : public TIndexBuildProgress {
public:
    bool silent = false;
    struct TReport {
        bool start, finish;
        double percent;
    };
    std::vector<TReport> reports;
    bool SilentMode() const override { return silent; }
    void DoBuildIndexesProgress(bool bStart, bool bFinish, double PercentDone) override {
        reports.push_back({bStart, bFinish, PercentDone});
    }
};

// A table of slots in memory with its headers and index list: fields "name" (string 20),
// "n" (integer), plus any given.
class TTestTable {
public:
    explicit TTestTable(std::vector<TField> fields = {{"name", ftString, 21}, {"n", ftInteger, 4}}) {
        headers.tableHeader.sequenceName.assign("ID");
        for (const TField& f : fields) {
            FieldHeaderType fh;
            fh.name.assign(f.name);
            fh.fieldType = f.type;
            fh.size = f.size;
            headers.fieldHeaders.push_back(fh);
        }
        headers.UpdateLayout();
        slots = std::make_unique<TMemoryRecordSlots>(headers.layout.recInfoBufferSize);
        list = std::make_unique<TIndexList>(headers, *slots, ticks);
    }

    std::vector<uint8_t> Image(int32_t id, const char* name, int32_t n) const {
        std::vector<uint8_t> image(size_t(headers.layout.recInfoBufferSize), 0);
        TRecordSlot slot(headers.layout, image);
        slot.SetRecordId(id);
        if (name) {
            std::span<uint8_t> d = slot.FieldData(0);
            std::memcpy(d.data(), name, std::min(std::strlen(name) + 1, d.size()));
        } else {
            slot.SetNull(0, true);
        }
        std::memcpy(slot.FieldData(1).data(), &n, 4);
        return image;
    }

    // Appends a record (ids count up) and lets the indexes take it, as the record writer does.
    int32_t Add(const char* name, int32_t n, int32_t currentIndex = 0) {
        std::vector<uint8_t> image = Image(nextId++, name, n);
        list->PrepareIndexesForWrite();
        int32_t recNo = slots->RecordCount();
        slots->Append(image.data());
        bool recommended = list->IsUpdateIndexesNowRecommended();
        return list->AddRecordToIndexes(image.data(), recNo, currentIndex, recommended);
    }
    int32_t Update(int32_t recPos, const char* name, int32_t n, int32_t currentIndex = 0) {
        std::vector<uint8_t> image = Image(Id(recPos), name, n);
        list->PrepareIndexesForWrite();
        bool recommended = list->IsUpdateIndexesNowRecommended();
        int32_t result = list->UpdateRecordInIndexes(image.data(), recPos, currentIndex, recommended);
        std::memcpy(slots->Slot(recPos), image.data(), image.size());
        return result;
    }
    int32_t Delete(int32_t recPos, int32_t currentIndex = 0) {
        list->PrepareIndexesForWrite();
        bool recommended = list->IsUpdateIndexesNowRecommended();
        int32_t result = list->DeleteRecordFromIndexes(recPos, currentIndex, recommended);
        slots->Delete(recPos);
        return result;
    }
    // Adds records without index maintenance (a table as loaded).
    void Load(const std::vector<std::pair<const char*, int32_t>>& rows) {
        for (auto [name, n] : rows) {
            std::vector<uint8_t> image = Image(nextId++, name, n);
            slots->Append(image.data());
        }
        list->MarkAllStale();
    }

    int32_t Id(int32_t recNo) {
        int32_t id;
        std::memcpy(&id, slots->Slot(recNo) + headers.layout.recordSize, 4);
        return id;
    }
    std::vector<int32_t> Array(int32_t n) const { return list->EntryList(n); }

    TTableFileHeaders headers;
    TFakeTicks ticks;
    std::unique_ptr<TMemoryRecordSlots> slots;
    std::unique_ptr<TIndexList> list;
    int32_t nextId = 1;
};

std::vector<int32_t> Iota(int32_t n) {
    std::vector<int32_t> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), 0);
    return v;
}

} // namespace

// ---- the position search ----

TEST(TableIndexSearch, WalkFindsEqualEntriesAndInsertionPoints) {
    const std::vector<int> keys = {10, 20, 20, 30, 40, 50, 60};
    int32_t n = int32_t(keys.size());
    for (int key = 5; key <= 65; ++key) {
        int32_t p = FindKeyPosition(n, [&](int32_t k) { return key < keys[size_t(k)] ? -1 : (key > keys[size_t(k)]); });
        ASSERT_GE(p, 0);
        ASSERT_LE(p, n);
        if (key % 10 == 0) {
            EXPECT_EQ(keys[size_t(p)], key) << key;
        } else {
            EXPECT_TRUE(p == n || keys[size_t(p)] > key) << key;
            EXPECT_TRUE(p == 0 || keys[size_t(p - 1)] < key) << key;
        }
    }
    EXPECT_EQ(FindKeyPosition(0, [](int32_t) { return 1; }), 0);
}

// The position of a key among entries whose run of equal keys is known must be the one
// the walk over those entries finds, for runs anywhere, at the end (an add to the last
// key, answered without the walk) and of every length, at sizes around powers of two.
TEST(TableIndexSearch, KnownRunGivesTheWalksPosition) {
    auto walk = [](int32_t n, int32_t first, int32_t end) {
        return FindKeyPosition(n, [=](int32_t k) { return k < first ? 1 : (k < end ? 0 : -1); });
    };
    for (int32_t n = 1; n <= 130; ++n)
        for (int32_t first = 0; first < n; ++first)
            for (int32_t end = first + 1; end <= n; ++end)
                ASSERT_EQ(FindKeyPositionInRun(n, first, end), walk(n, first, end))
                    << "n " << n << ", run " << first << " .. " << end;
    for (int32_t n : {1023, 1024, 1025, 65535, 65536, 65537, 999999, 1 << 20})
        for (int32_t length : {1, 2, 3, 9, 100, 4096}) {
            const int32_t first = std::max(n - length, 0);
            ASSERT_EQ(FindKeyPositionInRun(n, first, n), walk(n, first, n)) << "n " << n << ", run of " << length;
        }
    // Runs at the end of large lists: every start near the end (where the walk's steps
    // are small and its positions dense), starts spread over the rest, and the starts
    // around a few positions the climb passes.
    for (int32_t n : {4095, 4096, 65537, 100000, 999999, (1 << 20) + 3}) {
        std::vector<int32_t> firsts;
        for (int32_t first = 0; first < n; first += first >= n - 3000 ? 1 : 997)
            firsts.push_back(first);
        for (int32_t near : {n / 2 + n / 4, n / 2 + n / 4 + n / 8, n - 1 - n / 16})
            for (int32_t at = near - 2; at <= near + 2; ++at)
                firsts.push_back(at);
        for (int32_t first : firsts)
            ASSERT_EQ(FindKeyPositionInRun(n, first, n), walk(n, first, n)) << "n " << n << ", run from " << first;
    }
}

TEST(TableIndexSearch, WalkEndsOnAnUnorderedList) {
    Randomize();
    RandSeed = 7;
    for (int32_t n : {1, 2, 3, 17, 500}) {
        std::vector<int> keys(static_cast<size_t>(n));
        for (int& k : keys)
            k = Random(5);
        int32_t p = FindKeyPosition(n, [&](int32_t k) { return 2 - keys[size_t(k)]; });
        EXPECT_GE(p, 0);
        EXPECT_LE(p, n);
    }
}

TEST(TableIndexSearch, OutwardScanLooksAtTheLowerSideFirst) {
    const std::vector<int32_t> entries = {7, 3, 9, 3, 5};
    EXPECT_EQ(ScanOutward(entries, 5, 2, 3), 1);
    EXPECT_EQ(ScanOutward(entries, 5, 5, 5), 4);
    EXPECT_EQ(ScanOutward(entries, 5, 0, 5), 4);
    EXPECT_EQ(ScanOutward(entries, 4, 0, 5), -1); // only the first n entries
    EXPECT_EQ(ScanOutward(entries, 0, 0, 7), -1);
}

TEST(TableIndexSearch, FindIndexValueForDeleteInBothDirections) {
    const std::vector<int32_t> up = {2, 4, 6, 8, 10, 12};
    const std::vector<int32_t> down = {12, 10, 8, 6, 4, 2};
    for (int32_t v : up) {
        EXPECT_EQ(FindIndexValueForDelete(up, v, -1, false, 6), v / 2 - 1);
        EXPECT_EQ(FindIndexValueForDelete(down, v, 6, false, 0), 6 - v / 2);
    }
    for (int32_t v : {1, 5, 13})
        EXPECT_EQ(FindIndexValueForDelete(up, v, 6, false, 0), -1);
    EXPECT_EQ(FindIndexValueForDelete(std::vector<int32_t>{4}, 4, 1, false, 0), 0);
    EXPECT_EQ(FindIndexValueForDelete(std::vector<int32_t>{4}, 5, 1, false, 0), -1);
    EXPECT_EQ(FindIndexValueForDelete(up, 2, 0, true, 0), -1);
    EXPECT_EQ(ErrorOf([&] { FindIndexValueForDelete(up, 7, 6, true, 0); }),
              "Error in TEasyDataManager.FindIndexValueForDelete - indexValue not found, number = , position = 7, "
              "recordCount = 6");
}

// ---- definitions ----

TEST(TableIndexDefinitions, AutoIndexesInFieldOrder) {
    TTestTable t({{"name", ftString, 21}, {"memo", ftMemo, 0}, {"n", ftInteger, 4}, {"w", ftWideString, 12}});
    t.list->CreateAutoIndexes(true);
    std::vector<std::string> names;
    for (const IndexHeaderType& d : t.list->indexHeaderList)
        names.push_back(d.indexName.str());
    EXPECT_EQ(names, (std::vector<std::string>{"@ID", "@@name", "@name", "@n", "@@w", "@w"}));
    EXPECT_EQ(t.list->indexFileHeader.indexCount, 6);
    EXPECT_EQ(t.list->indexHeaderList[0].indexFields, std::vector<int32_t>{-1});
    EXPECT_EQ(t.list->indexHeaderList[0].indexOptions, ixUnique);
    EXPECT_TRUE(t.list->indexHeaderList[1].ignoreCase);
    EXPECT_EQ(t.list->indexHeaderList[1].indexCaseIns[0], 1);

    TTestTable plain;
    plain.list->CreateAutoIndexes(false);
    EXPECT_EQ(plain.list->Count(), 1);
}

TEST(TableIndexDefinitions, AddIndexSetsBitsAndFlags) {
    TTestTable t;
    t.list->AddIndex("byName", "name; n , ID", ixDescending, "", "n;name");
    const IndexHeaderType& d = t.list->indexHeaderList[0];
    EXPECT_EQ(d.indexFields, (std::vector<int32_t>{0, 1, -1}));
    EXPECT_EQ(d.indexOrders[0], 0xFC); // the record id (and the unused bits) keep their bits as initialised
    EXPECT_EQ(d.indexCaseIns[0], 0x01); // a non-string field gets no case-insensitive bit
    EXPECT_TRUE(d.descending);
    EXPECT_FALSE(d.ignoreCase);
    EXPECT_EQ(d.indexOptions, ixDescending);

    t.list->AddIndex("mixed", "n,name", 0, "NAME", "");
    EXPECT_EQ(t.list->indexHeaderList[1].indexOrders[0], 0xFD);
}

TEST(TableIndexDefinitions, AddIndexErrorsChangeNothing) {
    TTestTable t({{"name", ftString, 21}, {"n", ftInteger, 4}, {"pic", ftBlob, 0}});
    t.list->AddIndex("byName", "name", 0, "", "");
    struct Case {
        std::function<void()> add;
        std::string message;
    };
    const Case cases[] = {
        {[&] { t.list->AddIndex("BYNAME", "n", 0, "", ""); },
         "Error in TEasyDataManager.InternalAddIndex - index \"BYNAME\" already exists!"},
        {[&] { t.list->AddIndex("", "n", 0, "", ""); }, "Error in TEasyDataManager.InternalAddIndex - name is empty."},
        {[&] { t.list->AddIndex("x", "", 0, "", ""); },
         "Error in TEasyDataManager.InternalAddIndex - empty field name list"},
        {[&] { t.list->AddIndex("x", "pic", 0, "", ""); },
         "Error in TEasyDataManager.InternalAddIndex - unsupported field type!"},
        {[&] { t.list->InternalAddIndex("x", {"n"}, {}, {}, 0, false, false); },
         "Error in TEasyDataManager.InternalAddIndex - empty sort orders list"},
        {[&] { t.list->AddIndex(std::string(256, 'x'), "n", 0, "", ""); }, ""}, // no error: cut to 255
    };
    for (const Case& c : cases) {
        int32_t before = t.list->Count();
        EXPECT_EQ(ErrorOf(c.add), c.message);
        if (!c.message.empty()) {
            EXPECT_EQ(t.list->Count(), before);
        }
    }
    EXPECT_EQ(t.list->indexHeaderList.back().indexName.str(), std::string(255, 'x'));

    try {
        t.list->AddIndex("y", "n;nosuch", 0, "", "");
        ADD_FAILURE() << "an unknown field was accepted";
    } catch (const ETblException& e) {
        EXPECT_EQ(e.NativeError, 1067);
        EXPECT_NE(std::string(e.what()).find("nosuch"), std::string::npos);
    }
    EXPECT_TRUE(t.list->IsIndexExists("BYNAME"));
    EXPECT_FALSE(t.list->IsIndexExists("y"));
}

TEST(TableIndexDefinitions, OldTablesKeepIndexNamesShort) {
    TTestTable t;
    t.headers.tableHeader.version = 4.4;
    EXPECT_EQ(ErrorOf([&] { t.list->AddIndex(std::string(21, 'a'), "n", 0, "", ""); }),
              "Error in TEasyDataManager.InternalAddIndex - name length > .253");
    t.list->AddIndex(std::string(20, 'a'), "n", 0, "", "");
    EXPECT_EQ(t.list->Count(), 1);
}

TEST(TableIndexDefinitions, DeleteIndexShiftsTheRestAndProtectsIndexZero) {
    TTestTable t;
    t.Load({{"b", 2}, {"a", 1}, {"c", 0}});
    t.list->CreateAutoIndexes(false);
    t.list->AddIndex("byName", "name", 0, "", "");
    t.list->AddIndex("byN", "n", 0, "", "");
    std::vector<int32_t> byN = t.Array(2);
    EXPECT_EQ(t.list->DeleteIndex("BYNAME"), 1);
    EXPECT_EQ(t.list->Count(), 2);
    EXPECT_EQ(t.list->indexFileHeader.indexCount, 2);
    EXPECT_EQ(t.list->indexHeaderList[1].indexName.str(), "byN");
    EXPECT_EQ(t.Array(1), byN);
    EXPECT_EQ(t.list->indexUpdated.size(), 2u);

    EXPECT_EQ(ErrorOf([&] { t.list->DeleteIndex("@ID"); }),
              "TEasyDataManager.DeleteIndex - the record-id index \"@ID\" cannot be deleted!");
    EXPECT_EQ(ErrorOf([&] { t.list->DeleteIndex(""); }), "Error in TEasyDataManager.DeleteIndex - name is empty.");
    EXPECT_EQ(ErrorOf([&] { t.list->DeleteIndex("gone"); }),
              "Error in TEasyDataManager.DeleteIndex - index \"gone\" doesn't exist!");
    t.list->DeleteAllIndexes();
    EXPECT_EQ(t.list->Count(), 1);
    EXPECT_EQ(ErrorOf([&] { t.list->DeleteIndex("@id"); }), "TEasyDataManager.DeleteIndex - last index deleted!");
    EXPECT_EQ(t.list->Count(), 1); // refused before anything changed
    EXPECT_EQ(t.Array(0), (std::vector<int32_t>{0, 1, 2}));
}

TEST(TableIndexDefinitions, TemporaryIndexesAreNotSaved) {
    TTestTable t;
    t.Load({{"b", 2}, {"a", 1}});
    t.list->CreateAutoIndexes(false);
    std::string name = t.list->CreateTemporaryIndex("name", "", "");
    EXPECT_EQ(name.rfind("$_IDX_", 0), 0u);
    EXPECT_TRUE(t.list->IsIndexExists(name));
    t.list->MarkAllStale();
    std::vector<TIndexToSave> saved = t.list->IndexesToSave();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].definition->indexName.str(), "@ID");
    std::vector<int32_t> array;
    saved[0].ForEachRun([&](const int32_t* values, int32_t count) { array.insert(array.end(), values, values + count); });
    EXPECT_EQ(array, (std::vector<int32_t>{0, 1}));
    EXPECT_TRUE(t.list->indexUpdated[0]);
}

TEST(TableIndexDefinitions, LoadTakesOnlyWholePermutations) {
    TTestTable t;
    t.Load({{"b", 2}, {"a", 1}, {"c", 3}});
    TTestTable source;
    source.Load({{"b", 2}, {"a", 1}, {"c", 3}});
    source.list->CreateAutoIndexes(false);
    source.list->AddIndex("byName", "name", 0, "", "");
    std::vector<IndexHeaderType> defs = source.list->indexHeaderList;

    t.list->Load(defs, {{0, 1, 2}, {1, 0, 2}});
    EXPECT_EQ(t.list->Count(), 2);
    EXPECT_TRUE(t.list->indexUpdated[1]);
    EXPECT_EQ(t.list->CheckIndex(1), -1);
    for (auto bad : std::vector<std::vector<int32_t>>{{1, 1, 2}, {0, 1}, {0, 1, 3}}) {
        EXPECT_THROW(t.list->Load(defs, {{0, 1, 2}, bad}), Exception);
        EXPECT_EQ(t.list->Count(), 2); // kept as it was
    }
    t.list->Load(defs, {});
    EXPECT_FALSE(t.list->indexUpdated[0]);
    EXPECT_EQ(t.list->CheckIndex(1), -1);
    EXPECT_EQ(t.Array(1), (std::vector<int32_t>{1, 0, 2}));
}

// ---- build ----

// Worked through the sort by hand: it is not stable, and the positions of equal keys
// are what index files hold.
TEST(TableIndexBuild, EqualKeysFallWhereTheSortLeavesThem) {
    struct Case {
        int32_t count;
        std::vector<int32_t> expected;
    };
    for (const Case& c : {Case{3, {2, 1, 0}}, Case{5, {3, 4, 2, 0, 1}}}) {
        TTestTable t;
        for (int32_t i = 0; i < c.count; ++i)
            t.Load({{"same", 7}});
        t.list->AddIndex("byName", "name", 0, "", "");
        EXPECT_EQ(t.Array(0), c.expected);
    }
}

// The sort as the recursion it is written as, next to the list's explicit stack.
void ReferenceSort(std::vector<int32_t>& a, int32_t L, int32_t R, int32_t last,
                   const std::function<int(int32_t, int32_t)>& cmp) {
    int32_t I = L, J = R;
    int32_t pivot = a[size_t((L + R) / 2)];
    do {
        while (cmp(a[size_t(I)], pivot) < 0 && I < last)
            ++I;
        while (cmp(pivot, a[size_t(J)]) < 0 && J > 0)
            --J;
        if (I <= J) {
            std::swap(a[size_t(I)], a[size_t(J)]);
            ++I;
            --J;
        }
    } while (I <= J);
    if (L < J)
        ReferenceSort(a, L, J, last, cmp);
    if (I < R)
        ReferenceSort(a, I, R, last, cmp);
}

// Both ways of building (compact key copies, keys read from the records) give the
// recursion's order exactly, with names drawn from a pool of a few (with case variants), a
// few hundred, or so many that nearly every one is its own: the sort's partitions meet long
// runs of equal keys, short ones, and none.
TEST(TableIndexBuild, MatchesTheRecursiveSortOnManyDuplicates) {
    const auto numbered = [](int count) {
        std::vector<std::string> names;
        for (int k = 0; k < count; ++k)
            names.push_back("name " + std::to_string(k * 7919 % count));
        return names;
    };
    const std::vector<std::string> pools[] = {{"Abba", "abba", "Beatles", "Can", "can", "Doors"}, numbered(300),
                                              numbered(20000)};
    for (int c = 0; c < 6; ++c) {
        const uint64_t budget = c % 2 == 0 ? uint64_t(1) << 30 : 0;
        const std::vector<std::string>& pool = pools[c / 2];
        SCOPED_TRACE(std::string(budget ? "compact keys" : "keys from the records") + ", pool of " +
                     std::to_string(pool.size()));
        TTestTable t;
        t.list->CompactSortBudget = budget;
        RandSeed = 12345;
        for (int i = 0; i < 3000; ++i) {
            const size_t k = size_t(Random(int32_t(pool.size()) + 1)); // the last: NULL
            t.Load({{k < pool.size() ? pool[k].c_str() : nullptr, Random(4)}});
        }
        t.list->AddIndex("byName", "name", 0, "", "");
        t.list->AddIndex("byNameN", "name;n", ixCaseInsensitive, "n", "");
        for (int32_t ix = 0; ix < 2; ++ix) {
            TIndexKeyCompare keys = t.list->KeyCompare(ix);
            std::vector<int32_t> expected = Iota(t.slots->RecordCount());
            ReferenceSort(expected, 0, int32_t(expected.size()) - 1, int32_t(expected.size()) - 1,
                          [&](int32_t a, int32_t b) { return keys.Compare(t.slots->Slot(a), t.slots->Slot(b)); });
            EXPECT_EQ(t.Array(ix), expected) << ix;
            EXPECT_EQ(t.list->CheckIndex(ix), -1);
        }
        EXPECT_EQ(t.slots->PinCount(), 0);
    }
}

TEST(TableIndexBuild, DescendingIndexesKeepRecordIdsAscending) {
    TTestTable t;
    t.Load({{"b", 0}, {"a", 0}, {"b", 0}, {nullptr, 0}, {"c", 0}});
    t.list->AddIndex("idDown", "ID", ixDescending, "", "");
    t.list->AddIndex("nameIdDown", "name;ID", ixDescending, "", "");
    t.list->AddIndex("nameUp", "name;ID", 0, "", "");
    EXPECT_EQ(t.Array(0), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(t.Array(1), (std::vector<int32_t>{4, 0, 2, 1, 3})); // NULL last when descending
    EXPECT_EQ(t.Array(2), (std::vector<int32_t>{3, 1, 0, 2, 4})); // NULL first when ascending
}

// A source whose fetches fail after a number of them, as a record cache can.
class TFailingSlots : public TMemoryRecordSlots {
public:
    using TMemoryRecordSlots::TMemoryRecordSlots;
    int32_t fetchesLeft = -1;
    const uint8_t* GetRecordDataPtr(int32_t recordNo) override {
        if (fetchesLeft == 0)
            throw Exception("TRecordsPage.GetRecordPtr - Cannot find record");
        if (fetchesLeft > 0)
            --fetchesLeft;
        return TMemoryRecordSlots::GetRecordDataPtr(recordNo);
    }
    // A run is fetched record by record, so that it fails as the fetches do.
    const uint8_t* RecordRun(int32_t first, int32_t count, std::vector<uint8_t>& buffer) override {
        return TRecordSlotSource::RecordRun(first, count, buffer);
    }
};

TEST(TableIndexBuild, AFailedBuildLeavesTheIndexStale) {
    for (uint64_t budget : {uint64_t(1) << 30, uint64_t(0)}) {
        TTestTable t;
        TFailingSlots slots(t.headers.layout.recInfoBufferSize);
        TIndexList list(t.headers, slots, t.ticks);
        list.CompactSortBudget = budget;
        for (int i = 0; i < 50; ++i)
            slots.Append(t.Image(i + 1, i % 2 ? "odd" : "even", 50 - i).data());
        list.AddIndex("byN", "n", 0, "", "");
        slots.fetchesLeft = 20;
        EXPECT_THROW(list.AddIndex("byName", "name", 0, "", ""), Exception);
        EXPECT_EQ(list.Count(), 1); // an index that could not be built is not added
        list.MarkAllStale();
        slots.fetchesLeft = 20;
        EXPECT_THROW(list.BuildIndex(0, 1), Exception);
        EXPECT_FALSE(list.indexUpdated[0]);
        EXPECT_EQ(slots.PinCount(), 0);
        slots.fetchesLeft = -1;
        EXPECT_EQ(list.CheckIndex(0), -1); // built again when next needed
        EXPECT_TRUE(list.indexUpdated[0]);
    }
}

TEST(TableIndexBuild, ProgressReports) {
    TTestTable t;
    TRecordingProgress progress;
    t.list->SetProgress(&progress);
    for (int i = 0; i < 40; ++i)
        t.Load({{"x", 40 - i}});
    t.list->AddIndex("byN", "n", 0, "", "");
    ASSERT_GE(progress.reports.size(), 3u);
    EXPECT_TRUE(progress.reports.front().start);
    EXPECT_EQ(progress.reports.front().percent, 0);
    EXPECT_TRUE(progress.reports.back().finish);
    EXPECT_EQ(progress.reports.back().percent, 100);
    for (size_t k = 1; k + 1 < progress.reports.size(); ++k) {
        EXPECT_FALSE(progress.reports[k].start || progress.reports[k].finish);
        EXPECT_GE(progress.reports[k].percent, 0);
        EXPECT_LE(progress.reports[k].percent, 100);
    }

    t.list->AddIndex("byName", "name", 0, "", "");
    progress.reports.clear();
    t.list->BuildAllIndexes();
    ASSERT_EQ(progress.reports.size(), 1u); // silent while building, one final report
    EXPECT_TRUE(progress.reports[0].finish);

    progress.silent = true;
    progress.reports.clear();
    t.list->MarkAllStale();
    t.list->UpdateAllIndexes();
    EXPECT_TRUE(progress.reports.empty());
}

// ---- check ----

TEST(TableIndexCheck, FindsTheFirstEntryOutOfOrderOrDamaged) {
    TTestTable t;
    t.Load({{"a", 3}, {"b", 2}, {"c", 1}, {"d", 0}});
    t.list->AddIndex("byName", "name", 0, "", "");
    t.list->AddIndex("byN", "n", 0, "", "");
    EXPECT_EQ(t.Array(1), (std::vector<int32_t>{3, 2, 1, 0}));
    t.list->CheckAllIndexes();

    struct Case {
        std::vector<int32_t> entries;
        int32_t expected;
    };
    const Case cases[] = {
        {{0, 1, 2, 3}, 1},   // sorted by another key: "b" (n 2) after "a" (n 3)
        {{3, 2, 0, 1}, 3},
        {{3, 2, 2, 0}, 2},   // a repeated record
        {{3, 2, 7, 0}, 2},   // no record of the table
        {{3, -1, 1, 0}, 1},
    };
    for (const Case& c : cases) {
        t.list->indexes[1]->Assign(c.entries);
        EXPECT_EQ(t.list->CheckIndex(1), c.expected);
        EXPECT_EQ(ErrorOf([&] { t.list->CheckAllIndexes(); }), "Invalid index, i = 1, name = \"byN\"");
    }
    t.list->indexes[1]->Assign({3, 2, 1});
    EXPECT_EQ(t.list->CheckIndex(1), 3); // the missing entry
    EXPECT_EQ(ErrorOf([&] { t.list->CheckIndex(2); }),
              "Error in TEasyDataManager.CheckIndex - index doesn't exist, n = 2");
    EXPECT_EQ(t.slots->PinCount(), 0);
}

// ---- search ----

TEST(TableIndexFind, FindsTheExactRecordAmongEqualKeys) {
    TTestTable t;
    for (int i = 0; i < 200; ++i)
        t.Load({{i % 3 ? "same" : "other", i}});
    t.list->AddIndex("byName", "name", 0, "", "");
    std::vector<int32_t> entries = t.Array(0);
    for (int32_t r = 0; r < 200; ++r) {
        int32_t p = t.list->aaFindIndexValue(0, r, -1);
        ASSERT_GE(p, 0);
        EXPECT_EQ(entries[size_t(p)], r);
    }
    EXPECT_EQ(t.list->aaFindIndexValue(0, 5, 0), -1);               // N = 0
    int32_t at = t.list->aaFindIndexValue(0, entries[150], -1);
    EXPECT_EQ(t.list->aaFindIndexValue(0, entries[150], 150), -1);  // not among the first 150
    EXPECT_EQ(at, 150);
    // A stale (here reversed) array: the scan still finds the entry.
    std::reverse(entries.begin(), entries.end());
    t.list->indexes[0]->Assign(entries);
    for (int32_t r : {0, 77, 199})
        EXPECT_EQ((*t.list->indexes[0])[t.list->aaFindIndexValue(0, r, -1)], r);
    EXPECT_EQ(t.slots->PinCount(), 0);
}

TEST(TableIndexFind, FindKeyInIndexGivesTheRunOrTheNearestEntry) {
    TTestTable t;
    t.Load({{"b", 1}, {"d", 1}, {"b", 2}, {"f", 1}, {"b", 3}});
    t.list->AddIndex("byName", "name", 0, "", "");
    std::vector<int32_t> entries = t.Array(0); // b b b d f
    auto key = [&](const char* name) { return t.Image(0, name, 0); };
    EXPECT_EQ(t.list->FindKeyInIndex(key("b").data(), 0, 1, false, true), 0);
    EXPECT_EQ(t.list->FindKeyInIndex(key("b").data(), 0, 1, true, true), 2);
    EXPECT_EQ(t.list->FindKeyInIndex(key("d").data(), 0, 1, true, true), 3);
    EXPECT_EQ(t.list->FindKeyInIndex(key("c").data(), 0, 1, false, true), -1);
    EXPECT_EQ(t.list->FindKeyInIndex(key("c").data(), 0, 1, false, false), 3);
    EXPECT_EQ(t.list->FindKeyInIndex(key("a").data(), 0, 1, false, false), 0);
    EXPECT_EQ(t.list->FindKeyInIndex(key("z").data(), 0, 1, false, false), 4);
    EXPECT_EQ(t.list->FindKeyInIndex(key("z").data(), 0, 1, false, true), -1);
    std::vector<uint8_t> nullKey = t.Image(0, nullptr, 0);
    EXPECT_EQ(t.list->FindKeyInIndex(nullKey.data(), 0, 1, false, false), 0);
}

// ---- maintenance ----

TEST(TableIndexMaintenance, PolicyKeepsBurstsOnSmallTablesBounded) {
    TTestTable t;
    t.Load({{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}, {"e", 0}, {"f", 0}, {"g", 0}, {"h", 0}, {"i", 0}, {"j", 0}});
    std::vector<bool> results;
    for (int write = 1; write <= 103; ++write) {
        t.ticks.now += write == 1 ? 1000 : 999;
        results.push_back(t.list->IsUpdateIndexesNowRecommended());
    }
    EXPECT_EQ(std::count(results.begin(), results.begin() + 101, true), 101);
    EXPECT_FALSE(results[101]);
    EXPECT_FALSE(results[102]);
    t.ticks.now += 1000; // a pause of a second
    EXPECT_TRUE(t.list->IsUpdateIndexesNowRecommended());

    t.Load({{"k", 0}}); // 11 records: always, and nothing else changes
    int32_t burst = t.list->ThresholdDelayNo;
    for (int i = 0; i < 300; ++i)
        EXPECT_TRUE(t.list->IsUpdateIndexesNowRecommended());
    EXPECT_EQ(t.list->ThresholdDelayNo, burst);
}

TEST(TableIndexMaintenance, WritesAtTheEdges) {
    TTestTable t;
    t.list->CreateAutoIndexes(false);
    t.list->AddIndex("byName", "name", 0, "", "");
    EXPECT_EQ(t.Add("m", 0, 1), 0); // an empty table: position 0
    for (int i = 0; i < 4; ++i)
        t.Add("m", 0, 1);
    // Equal keys go where the walk first probes an equal entry (worked by hand).
    EXPECT_EQ(t.Array(1), (std::vector<int32_t>{1, 3, 4, 2, 0}));
    EXPECT_EQ(t.Add("m", 0, 1), 2); // five equal keys: the walk lands in the middle
    t.Delete(5, 1);

    // Keys a b c d e at positions 0..4; moving "b" to the end returns 4.
    TTestTable u;
    u.list->CreateAutoIndexes(false);
    u.list->AddIndex("byName", "name", 0, "", "");
    for (const char* n : {"a", "b", "c", "d", "e"})
        u.Add(n, 0, 1);
    EXPECT_EQ(u.Update(1, "z", 0, 1), 4);
    EXPECT_EQ(u.Array(1), (std::vector<int32_t>{0, 2, 3, 4, 1}));
    std::vector<int32_t> before = u.Array(1);
    EXPECT_EQ(u.Update(3, "d", 5, 1), 2); // key unchanged: its position, nothing moves
    EXPECT_EQ(u.Array(1), before);
    EXPECT_EQ(u.Update(1, "0", 0, 1), 0);  // to the front
    EXPECT_EQ(u.Array(1), (std::vector<int32_t>{1, 0, 2, 3, 4}));

    EXPECT_EQ(u.Delete(4, 1), 0); // the last record: no one moves
    EXPECT_EQ(u.Array(1), (std::vector<int32_t>{1, 0, 2, 3}));
    // Deleting record 0 moves record 3 ("d") into slot 0; its entry is repointed.
    EXPECT_EQ(u.Delete(0, 1), 3);
    EXPECT_EQ(u.Array(1), (std::vector<int32_t>{1, 2, 0}));
    EXPECT_EQ(u.Array(0), (std::vector<int32_t>{1, 2, 0})); // by id: 2 3 4
    EXPECT_EQ(u.slots->PinCount(), 0);
}

// Where the walk over the records puts image among entries (index i's records in order):
// the model the index maintenance is checked against.
static int32_t WalkPosition(TTestTable& t, int32_t i, const std::vector<int32_t>& entries, const std::vector<uint8_t>& image) {
    TIndexKeyCompare keys = t.list->KeyCompare(i);
    return std::max(0, FindKeyPosition(int32_t(entries.size()), [&](int32_t k) {
                        return keys.Compare(image.data(), t.slots->Slot(entries[size_t(k)]));
                    }));
}

// The walk tests' indexes: the primary key, then n ascending and descending; key copies
// up to keyCopyLimit bytes (0: none, every compare reads the record).
static void AddWalkIndexes(TTestTable& t, int32_t keyCopyLimit) {
    t.list->KeyCopyLimit = keyCopyLimit;
    t.list->CreateAutoIndexes(false);
    t.list->AddIndex("byN", "n", 0, "", "");
    t.list->AddIndex("byNDesc", "n", ixDescending, "", "");
}

// A bulk load adds records mostly in key order: keys after the last entry, equal to
// it, and now and then below it. Every record must land exactly where the walk over the
// records puts it (the order of equal keys is stored in index files), whether the
// search walks the records or copies of the keys.
TEST(TableIndexMaintenance, AddedRecordsLandWhereTheWalkPutsThemAmongEqualKeys) {
    for (int32_t keyCopyLimit : {0, TIndexKeyMirror::defaultKeySizeLimit}) {
        SCOPED_TRACE(keyCopyLimit);
        RandSeed = 20261213;
        TTestTable t;
        AddWalkIndexes(t, keyCopyLimit);
        std::vector<std::vector<int32_t>> model(3);
        int32_t key = 0;
        for (int32_t r = 0; r < 3000; ++r) {
            const int32_t step = Random(10);
            key = step < 5 ? key : (step < 9 ? key + 1 : key - Random(20));
            std::vector<uint8_t> image = t.Image(t.nextId, "x", key);
            for (int32_t i = 0; i < 3; ++i) {
                std::vector<int32_t>& entries = model[size_t(i)];
                entries.insert(entries.begin() + WalkPosition(t, i, entries, image), r);
            }
            ASSERT_EQ(t.Add("x", key, 1), int32_t(std::find(model[1].begin(), model[1].end(), r) - model[1].begin()));
            if (r % 97 == 0 || r == 2999) {
                for (int32_t i = 0; i < 3; ++i) {
                    ASSERT_EQ(t.Array(i), model[size_t(i)]) << "index " << i << " after record " << r;
                }
            }
        }
    }
}

// The adds keep the bounds of the run of equal keys at the end of each index, and an add
// into that run answers the walk from them. Smaller keys move the run up; deletes and key
// changes between the adds shift, shorten, end or move it. Every added record must still
// land exactly where the walk over the records puts it.
TEST(TableIndexMaintenance, KeptRunAtTheEndGivesTheWalksPositions) {
    struct TCase {
        const char* what;
        std::function<int32_t(int32_t r, int32_t previous)> nextKey;
        int32_t changePercent; // of the writes: a delete or an update instead of an add
    };
    const TCase cases[] = {
        {"rising runs of nine", [](int32_t r, int32_t) { return r / 9; }, 0},
        {"rising runs of nine, with changes", [](int32_t r, int32_t) { return r / 9; }, 15},
        {"three keys at random", [](int32_t, int32_t) { return Random(3); }, 0},
        {"three keys at random, with changes", [](int32_t, int32_t) { return Random(3); }, 20},
        {"runs of one key at random", [](int32_t, int32_t k) { return Random(4) ? k : Random(6); }, 10},
        {"one key", [](int32_t, int32_t) { return 7; }, 10},
        {"steps back now and then", [](int32_t, int32_t k) { return Random(6) ? k + Random(2) : k - Random(5); }, 10},
    };
    for (int32_t keyCopyLimit : {0, TIndexKeyMirror::defaultKeySizeLimit})
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (keyCopyLimit ? ", key copies" : ""));
            RandSeed = 20261214;
            TTestTable t;
            AddWalkIndexes(t, keyCopyLimit);
            std::vector<std::vector<int32_t>> model(3);
            auto walk = [&](int32_t i, const std::vector<uint8_t>& image) {
                return WalkPosition(t, i, model[size_t(i)], image);
            };
            auto at = [](const std::vector<int32_t>& entries, int32_t recNo) {
                return std::find(entries.begin(), entries.end(), recNo) - entries.begin();
            };
            int32_t key = 0;
            for (int32_t r = 0; r < 1500; ++r) {
                const int32_t count = t.slots->RecordCount();
                const bool change = count > 20 && Random(100) < c.changePercent;
                if (change && Random(2)) {
                    const int32_t recPos = Random(count);
                    for (std::vector<int32_t>& entries : model) {
                        const auto item = at(entries, recPos);
                        if (recPos < count - 1)
                            entries[size_t(at(entries, count - 1))] = recPos;
                        entries.erase(entries.begin() + item);
                    }
                    t.Delete(recPos, 1);
                } else if (change) {
                    const int32_t recPos = Random(count);
                    const int32_t n = Random(2) ? key : key - 1 - Random(3);
                    std::vector<uint8_t> image = t.Image(t.Id(recPos), "x", n);
                    for (int32_t i = 0; i < 3; ++i) {
                        std::vector<int32_t>& entries = model[size_t(i)];
                        const auto item = at(entries, recPos);
                        const auto to = walk(i, image);
                        if (t.list->KeyCompare(i).Compare(image.data(), t.slots->Slot(recPos)) == 0 || to == item ||
                            to == item + 1)
                            continue;
                        entries.erase(entries.begin() + item);
                        entries.insert(entries.begin() + (to < item ? to : to - 1), recPos);
                    }
                    t.Update(recPos, "x", n, 1);
                } else {
                    key = c.nextKey(r, key);
                    std::vector<uint8_t> image = t.Image(t.nextId, "x", key);
                    for (int32_t i = 0; i < 3; ++i)
                        model[size_t(i)].insert(model[size_t(i)].begin() + walk(i, image), count);
                    ASSERT_EQ(t.Add("x", key, 1), at(model[1], count)) << "write " << r;
                }
                if (r % 50 == 0 || r == 1499) {
                    for (int32_t i = 0; i < 3; ++i)
                        ASSERT_EQ(t.Array(i), model[size_t(i)]) << "index " << i << " after write " << r;
                }
            }
        }
}

// A write keeps each index's key order between records; an index whose definition
// changed under the same number (an index before it deleted) must be searched by its
// own key, not by the one kept for that number.
TEST(TableIndexMaintenance, KeptKeyOrdersFollowChangedDefinitions) {
    TTestTable t;
    t.list->CreateAutoIndexes(false);
    t.list->AddIndex("byName", "name", 0, "", "");
    t.list->AddIndex("byN", "n", ixDescending, "", "");
    const char* const names[] = {"d", "a", "c", "b", "e"};
    for (int32_t r = 0; r < 40; ++r)
        t.Add(names[r % 5], r % 7, 0);
    t.list->DeleteIndex("byName"); // "byN" is index 1 now
    for (int32_t r = 0; r < 40; ++r)
        t.Add(names[(r * 3) % 5], (r * 5) % 11, 1);
    EXPECT_EQ(t.list->CheckIndex(1), -1);
    t.list->indexHeaderList[1].descending = false; // changed in place, as a restructure does
    t.list->MarkStale(1);
    t.list->UpdateAllIndexes();
    for (int32_t r = 0; r < 40; ++r)
        t.Add(names[r % 5], (r * 7) % 13, 1);
    EXPECT_EQ(t.list->CheckIndex(1), -1);
    EXPECT_EQ(t.list->CheckIndex(0), -1);
}

// Adds keep the key orders of the indexes they maintain, and find nothing to prepare,
// from one add to the next: a change between two runs of adds (an index added, removed,
// gone stale, another current one, adds that maintain only the current index) must reach
// the next add, which keeps every maintained index in order and the others stale.
TEST(TableIndexMaintenance, AddsFollowEveryChangeOfIndexesBetweenThem) {
    struct TCase {
        const char* name;
        std::function<void(TTestTable&)> change;
        int32_t currentIndex;
        bool recommended;
    };
    const TCase cases[] = {
        {"an index added", [](TTestTable& t) { t.list->AddIndex("byN", "n", 0, "", ""); }, 0, true},
        {"an index removed", [](TTestTable& t) { t.list->DeleteIndex("byName"); }, 0, true},
        {"an index gone stale", [](TTestTable& t) { t.list->MarkStale(1); }, 0, true},
        {"another current index", [](TTestTable&) {}, 1, true},
        {"only the current index maintained", [](TTestTable&) {}, 1, false},
    };
    const char* const names[] = {"d", "a", "c", "b", "e"};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTestTable t;
        t.list->CreateAutoIndexes(false);
        t.list->AddIndex("byName", "name", 0, "", "");
        for (int32_t r = 0; r < 30; ++r)
            t.Add(names[r % 5], r % 7);
        c.change(t);
        for (int32_t r = 0; r < 30; ++r) {
            std::vector<uint8_t> image = t.Image(t.nextId++, names[(r * 3) % 5], (r * 5) % 11);
            t.list->PrepareIndexesForWrite();
            const int32_t recNo = t.slots->RecordCount();
            t.slots->Append(image.data());
            t.list->AddRecordToIndexes(image.data(), recNo, c.currentIndex, c.recommended);
        }
        for (int32_t i = 0; i < t.list->Count(); ++i) {
            SCOPED_TRACE(i);
            const bool maintained = c.recommended || i == c.currentIndex;
            ASSERT_EQ(bool(t.list->indexUpdated[size_t(i)]), maintained);
            if (!maintained)
                continue;
            EXPECT_EQ(t.Array(i).size(), size_t(t.slots->RecordCount()));
            EXPECT_EQ(t.list->CheckIndex(i), -1);
        }
    }
}

TEST(TableIndexMaintenance, IndexesNotMaintainedGoStaleAndAreRebuilt) {
    TTestTable t;
    t.list->CreateAutoIndexes(false);
    t.list->AddIndex("byName", "name", 0, "", "");
    for (int i = 0; i < 5; ++i)
        t.Add("x", i, 0);
    std::vector<uint8_t> image = t.Image(t.nextId++, "a", 0);
    t.slots->Append(image.data());
    EXPECT_EQ(t.list->AddRecordToIndexes(image.data(), 5, 1, false), 0); // current: maintained
    EXPECT_TRUE(t.list->indexUpdated[1]);
    EXPECT_FALSE(t.list->indexUpdated[0]);
    EXPECT_EQ(t.Array(1)[0], 5);
    t.list->UpdateAllIndexes();
    EXPECT_EQ(t.Array(0), Iota(6));
}

TEST(TableIndexMaintenance, AFailedDeleteOrUpdateChangesNoIndex) {
    TTestTable t;
    t.list->CreateAutoIndexes(false);
    t.list->AddIndex("byName", "name", 0, "", "");
    t.list->AddIndex("byN", "n", 0, "", "");
    for (int i = 0; i < 6; ++i)
        t.Add(i % 2 ? "p" : "q", i, 0);
    // Damage the last index: the entry of record 2 names record 3 instead.
    TIndexEntries& byN = *t.list->indexes[2];
    auto entryOf = [&](int32_t r) {
        std::vector<int32_t> all = byN.ToVector();
        return int32_t(std::find(all.begin(), all.end(), r) - all.begin());
    };
    int32_t at2 = entryOf(2);
    byN.Set(at2, 3);
    std::vector<std::vector<int32_t>> before = {t.Array(0), t.Array(1), t.Array(2)};
    EXPECT_EQ(ErrorOf([&] { t.list->DeleteRecordFromIndexes(2, 0, true); }),
              "TEasyDataManager.aaDeleteRecord - invalid record Number, recPos = 2");
    std::vector<uint8_t> image = t.Image(t.Id(2), "a", 100);
    EXPECT_EQ(ErrorOf([&] { t.list->UpdateRecordInIndexes(image.data(), 2, 0, true); }),
              "TEasyDataManager.aaUpdateRecord - invalid record Number, recPos = 2");
    EXPECT_EQ((std::vector<std::vector<int32_t>>{t.Array(0), t.Array(1), t.Array(2)}), before);
    EXPECT_TRUE(t.list->indexUpdated[0] && t.list->indexUpdated[1] && t.list->indexUpdated[2]);
    // Now the last record's entry is the one missing.
    byN.Set(at2, 2);
    byN.Set(entryOf(5), 3);
    before = {t.Array(0), t.Array(1), t.Array(2)};
    EXPECT_EQ(ErrorOf([&] { t.list->DeleteRecordFromIndexes(0, 0, true); }),
              "TEasyDataManager.aaDeleteRecord - invalid record Number, last = 5");
    EXPECT_EQ((std::vector<std::vector<int32_t>>{t.Array(0), t.Array(1), t.Array(2)}), before);
    EXPECT_EQ(t.slots->PinCount(), 0);
}

// ---- a seeded random model of writes ----

namespace {

// A table of several key types whose records are written at random; after each phase
// every index must check and hold the same keys, position by position, as an index
// freshly built from the records (the very same array where keys are unique).
class TRandomWrites {
public:
    // More indexes than an edit keeps its work on the stack for, with `many`.
    explicit TRandomWrites(bool many = false)
        : t({{"name", ftString, 13}, {"n", ftInteger, 4}, {"w", ftWord, 2}, {"d", ftDateTime, 8},
             {"b", ftBoolean, 2}, {"wide", ftWideString, 18}}) {
        t.list->CreateAutoIndexes(false);
        t.list->AddIndex("byName", "name", 0, "", "");
        t.list->AddIndex("byNameCI", "name;n", ixCaseInsensitive, "n", "");
        t.list->AddIndex("byWordDate", "w;d;ID", 0, "", "");
        t.list->AddIndex("byBoolDesc", "b;name", ixDescending, "", "");
        t.list->AddIndex("byWide", "wide;ID", 0, "", "wide");
        if (!many)
            return;
        t.list->AddIndex("byN", "n", 0, "", "");
        t.list->AddIndex("byNDesc", "n;name", ixDescending, "", "");
        t.list->AddIndex("byDate", "d", 0, "", "");
        t.list->AddIndex("byWordName", "w;name", ixCaseInsensitive, "", "");
    }

    std::vector<uint8_t> RandomImage(int32_t id) {
        static const char* const names[] = {"Abba", "abba", "ABBA", "Beatles", "Can", "can", "\u00C9clat",
                                            "eclat", "Zappa", ""};
        static const char16_t* const wides[] = {u"alpha", u"Alpha", u"beta", u"\u00e9t\u00e9", u"gamma", u""};
        std::vector<uint8_t> image(size_t(t.headers.layout.recInfoBufferSize), 0);
        TRecordSlot slot(t.headers.layout, image);
        slot.SetRecordId(id);
        auto put = [&](int32_t f, const void* p, size_t n) {
            if (Random(8) == 0) {
                slot.SetNull(f, true);
                return;
            }
            std::memcpy(slot.FieldData(f).data(), p, n);
        };
        const char* name = names[Random(int32_t(std::size(names)))];
        put(0, name, std::strlen(name) + 1);
        int32_t n = Random(5) - 2;
        put(1, &n, 4);
        static const uint16_t words[] = {0, 1, 2, 32767, 32768, 65535};
        uint16_t w = words[Random(6)];
        put(2, &w, 2);
        double d = (740000.0 + Random(3)) * 86400000.0 + double(Random(3)); // milliseconds apart
        if (Random(4) == 0)
            d = (693594.0 - 3) * 86400000.0 + 3600000.0 * Random(24); // before 1899-12-30
        put(3, &d, 8);
        uint16_t b = uint16_t(Random(3) == 0 ? 0 : (Random(2) ? 1 : 0xFFFF));
        put(4, &b, 2);
        std::u16string ws = wides[Random(int32_t(std::size(wides)))];
        std::vector<uint8_t> wb;
        for (char16_t c : ws) {
            wb.push_back(uint8_t(c & 0xFF));
            wb.push_back(uint8_t(c >> 8));
        }
        wb.push_back(0);
        wb.push_back(0);
        put(5, wb.data(), wb.size());
        return image;
    }

    int32_t CurrentIndex() { return Random(t.list->Count() + 1) - 1; }

    // Recommended: as the policy says, or forced off to let indexes go stale.
    bool Recommended(bool forceOff) {
        bool policy = t.list->IsUpdateIndexesNowRecommended();
        return policy && !forceOff;
    }

    void AddOne(bool forceOff) {
        std::vector<uint8_t> image = RandomImage(t.nextId++);
        int32_t current = CurrentIndex();
        t.list->PrepareIndexesForWrite();
        int32_t recNo = t.slots->RecordCount();
        t.slots->Append(image.data());
        bool maintainedCurrent = current >= 0 && t.list->indexUpdated[size_t(current)];
        int32_t p = t.list->AddRecordToIndexes(image.data(), recNo, current, Recommended(forceOff));
        if (maintainedCurrent) {
            ASSERT_EQ((*t.list->indexes[size_t(current)])[p], recNo);
        }
    }

    void UpdateOne(bool forceOff) {
        int32_t recPos = Random(t.slots->RecordCount());
        std::vector<uint8_t> image = RandomImage(t.Id(recPos));
        int32_t current = CurrentIndex();
        t.list->PrepareIndexesForWrite();
        bool maintainedCurrent = current >= 0 && t.list->indexUpdated[size_t(current)];
        int32_t p = t.list->UpdateRecordInIndexes(image.data(), recPos, current, Recommended(forceOff));
        std::memcpy(t.slots->Slot(recPos), image.data(), image.size());
        if (maintainedCurrent) {
            ASSERT_EQ((*t.list->indexes[size_t(current)])[p], recPos);
        }
    }

    void DeleteOne(bool forceOff) {
        int32_t recPos = Random(t.slots->RecordCount());
        int32_t last = t.slots->RecordCount() - 1;
        int32_t current = CurrentIndex();
        t.list->PrepareIndexesForWrite();
        bool maintainedCurrent = current >= 0 && t.list->indexUpdated[size_t(current)];
        int32_t p = t.list->DeleteRecordFromIndexes(recPos, current, Recommended(forceOff));
        t.slots->Delete(recPos);
        if (maintainedCurrent && recPos < last) {
            // Counted before the removal: the entry is at p, or at p - 1 when the removed
            // entry stood before it.
            const TIndexEntries& a = *t.list->indexes[size_t(current)];
            bool here = p < a.Count() && a[p] == recPos;
            bool before = p >= 1 && a[p - 1] == recPos;
            ASSERT_TRUE(here || before) << "position " << p;
        }
    }

    void Phase(int32_t adds, int32_t updates, int32_t deletes, int32_t forceOffPercent) {
        int32_t total = adds + updates + deletes;
        for (int32_t k = 0; k < total; ++k) {
            bool forceOff = Random(100) < forceOffPercent;
            int32_t r = Random(total);
            if (r < adds || t.slots->RecordCount() == 0)
                AddOne(forceOff);
            else if (r < adds + updates)
                UpdateOne(forceOff);
            else
                DeleteOne(forceOff);
            if (testing::Test::HasFatalFailure())
                return;
        }
    }

    void CheckAgainstFreshBuild() {
        TIndexList fresh(t.headers, *t.slots, t.ticks);
        fresh.Load(t.list->indexHeaderList, {});
        for (int32_t i = 0; i < t.list->Count(); ++i) {
            SCOPED_TRACE(t.list->indexHeaderList[size_t(i)].indexName.str());
            ASSERT_EQ(t.list->CheckIndex(i), -1);
            ASSERT_EQ(fresh.CheckIndex(i), -1);
            std::vector<int32_t> kept = t.Array(i);
            std::vector<int32_t> built = fresh.EntryList(i);
            ASSERT_EQ(kept.size(), size_t(t.slots->RecordCount()));
            const IndexHeaderType& d = t.list->indexHeaderList[size_t(i)];
            if (d.indexFields.back() == -1) {
                EXPECT_EQ(kept, built); // unique keys: one order only
                continue;
            }
            TIndexKeyCompare keys = t.list->KeyCompare(i);
            for (size_t k = 0; k < kept.size(); ++k)
                ASSERT_EQ(keys.Compare(t.slots->Slot(kept[k]), t.slots->Slot(built[k])), 0) << "position " << k;
        }
        CheckSearches();
        EXPECT_EQ(t.slots->PinCount(), 0);
    }

    // Key searches land exactly where the walk over the records lands (the list may walk
    // copies of the keys instead; every compare must come out the same).
    void CheckSearches() {
        int32_t n = t.slots->RecordCount();
        for (int32_t i = 0; i < t.list->Count(); ++i) {
            TIndexKeyCompare keys = t.list->KeyCompare(i, {false, false, true});
            std::vector<int32_t> entries = t.Array(i);
            for (int probe = 0; probe < 50 && n > 0; ++probe) {
                std::vector<uint8_t> key = RandomImage(0);
                if (probe % 2)
                    std::memcpy(key.data(), t.slots->Slot(Random(n)), key.size());
                int32_t fields = 1 + Random(keys.KeyFieldCount());
                int32_t walk = FindKeyPosition(n, [&](int32_t k) {
                    return keys.Compare(key.data(), t.slots->Slot(entries[size_t(k)]), fields);
                });
                int32_t p = t.list->FindKeyInIndex(key.data(), i, fields, false, false);
                int32_t expected = walk >= n ? n - 1 : walk;
                if (walk < n && keys.Compare(key.data(), t.slots->Slot(entries[size_t(walk)]), fields) == 0)
                    while (expected > 0 &&
                           keys.Compare(key.data(), t.slots->Slot(entries[size_t(expected - 1)]), fields) == 0)
                        --expected;
                ASSERT_EQ(p, expected) << "index " << i;
            }
        }
    }

    TTestTable t;
};

} // namespace

// Searches and maintenance walk either the records or copies of the keys.
void RunRandomWrites(int32_t keyCopyLimit) {
    RandSeed = 20261212;
    TRandomWrites m;
    m.t.list->KeyCopyLimit = keyCopyLimit;
    struct TPhase {
        const char* what;
        int32_t adds, updates, deletes, forceOffPercent;
    };
    const TPhase phases[] = {
        {"a small table written in a burst", 120, 60, 40, 0},
        {"growth", 2500, 300, 200, 0},
        {"updates moving keys", 200, 2500, 200, 0},
        {"indexes left stale and rebuilt", 100, 100, 100, 10},
        {"deletes", 100, 300, 2000, 0},
        {"everything again", 1500, 1500, 1500, 0},
    };
    for (const TPhase& p : phases) {
        SCOPED_TRACE(p.what);
        m.Phase(p.adds, p.updates, p.deletes, p.forceOffPercent);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        m.CheckAgainstFreshBuild();
        ASSERT_FALSE(testing::Test::HasFatalFailure());
    }
}

TEST(TableIndexModel, RandomWritesKeepEveryIndexAsABuildWouldOrderIt) {
    RunRandomWrites(0);
}

TEST(TableIndexModel, RandomWritesWithKeyCopiesKeepEveryIndexAsABuildWouldOrderIt) {
    RunRandomWrites(TIndexKeyMirror::defaultKeySizeLimit);
}

// Ten indexes: an update's and a delete's work on each index no longer fits the room they
// keep on the stack, and goes to the heap.
TEST(TableIndexModel, RandomWritesToTenIndexesKeepEveryIndexAsABuildWouldOrderIt) {
    RandSeed = 20261214;
    TRandomWrites m(true);
    ASSERT_EQ(m.t.list->Count(), 10);
    m.t.list->KeyCopyLimit = TIndexKeyMirror::defaultKeySizeLimit;
    m.Phase(300, 0, 0, 0);
    m.Phase(300, 300, 300, 0);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    m.CheckAgainstFreshBuild();
}

// Thousands of records share two keys: deletes and updates find a record's entry through
// the locator once the walk over the equal run grew long, or deletes from the first
// one on. The arrays must come out entry for entry as when every entry is found by the
// walk.
TEST(TableIndexMaintenance, LocatedEntriesAmongThousandsOfEqualKeys) {
    auto run = [](int32_t locatorWalkLimit, bool locatorForDeletes) {
        RandSeed = 4242;
        TTestTable t;
        t.list->CreateAutoIndexes(false);
        t.list->AddIndex("byN", "n", 0, "", "");
        t.list->AddIndex("byNameN", "name;n", ixDescending, "", "");
        t.list->LocatorWalkLimit = locatorWalkLimit;
        t.list->LocatorForDeletes = locatorForDeletes;
        const char* const names[] = {"Abba", "abba"};
        for (int32_t k = 0; k < 6000; ++k)
            t.Add(names[Random(2)], Random(2));
        for (int32_t k = 0; k < 3000; ++k) {
            const int32_t recPos = Random(t.slots->RecordCount());
            const int32_t current = Random(4) - 1;
            if (k % 3 == 0) {
                const int32_t p = t.Update(recPos, names[Random(2)], Random(3), current);
                if (current >= 0) {
                    EXPECT_EQ((*t.list->indexes[size_t(current)])[p], recPos);
                }
            } else {
                t.Delete(recPos, current);
            }
        }
        std::vector<std::vector<int32_t>> arrays;
        for (int32_t i = 0; i < t.list->Count(); ++i) {
            EXPECT_EQ(t.list->CheckIndex(i), -1);
            arrays.push_back(t.Array(i));
        }
        const bool located = t.list->indexes[1]->HasLocator() && t.list->indexes[2]->HasLocator();
        EXPECT_EQ(located, locatorWalkLimit < 1000 || locatorForDeletes) << "runs of about 1000 equal keys";
        EXPECT_EQ(t.list->indexes[0]->HasLocator(), locatorForDeletes) << "record ids are unique";
        return arrays;
    };
    const auto walked = run(std::numeric_limits<int32_t>::max(), false);
    EXPECT_EQ(run(16, false), walked);
    EXPECT_EQ(run(std::numeric_limits<int32_t>::max(), true), walked);
}

// Updates alone (no delete gives the indexes locators first) move keys within a chunk,
// across chunks and groups of them, into and out of a run of thousands of equal keys, in
// an ascending and a descending index: every entry must stand where the walk over the
// entries puts it (a sorted model moved as the engine moves entries), whether the
// record's own entry is found by a locator or by the walk, on the records or on key
// copies. Locators are kept only for the indexes an update searches.
TEST(TableIndexMaintenance, UpdatesFindTheirEntriesAndMoveThemWhereTheWalkPutsThem) {
    struct TCase {
        const char* what;
        int32_t keyCopyLimit;
        bool locators;
    };
    const TCase cases[] = {
        {"walked, on records", 0, false},
        {"walked, on key copies", TIndexKeyMirror::defaultKeySizeLimit, false},
        {"located, on records", 0, true},
        {"located, on key copies", TIndexKeyMirror::defaultKeySizeLimit, true},
    };
    const char* const names[] = {"ash", "Birch", "cedar", "elm", "fir", "hazel", "oak", "Pine", "yew"};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        RandSeed = 20261214;
        TTestTable t;
        t.list->CreateAutoIndexes(false);
        t.list->AddIndex("byN", "n", 0, "", "");
        t.list->AddIndex("byNDesc", "n", ixDescending, "", "");
        t.list->AddIndex("byName", "name", 0, "", "");
        t.list->KeyCopyLimit = c.keyCopyLimit;
        t.list->LocatorWalkLimit = std::numeric_limits<int32_t>::max();
        t.list->LocatorForDeletes = c.locators;
        // Runs of seven, one run of 5000 keys (across chunks and groups of them), distinct keys.
        constexpr int32_t count = 16000;
        std::vector<std::pair<const char*, int32_t>> rows;
        for (int32_t r = 0; r < count; ++r)
            rows.push_back({names[Random(9)], r < 5000 ? r / 7 : (r < 10000 ? 4000 : r)});
        t.Load(rows);
        t.list->PrepareIndexesForWrite();
        std::vector<std::vector<int32_t>> model;
        for (int32_t i = 0; i < t.list->Count(); ++i)
            model.push_back(t.Array(i));
        for (int32_t u = 0; u < 1200; ++u) {
            const int32_t recPos = Random(count);
            int32_t old;
            std::memcpy(&old, t.slots->Slot(recPos) + t.headers.layout.fieldOffsets[1], 4);
            int32_t key;
            switch (Random(5)) {
            case 0: key = old + Random(3) - 1; break; // within its chunk, or not moving
            case 1: key = Random(count + 10); break;   // anywhere
            case 2: key = 4000; break;                 // into the long run
            case 3: key = Random(800); break;          // among the runs of seven
            default: key = count + 10 + u; break;      // after every key
            }
            const char* name = Random(4) ? names[Random(9)] : nullptr;
            const std::vector<uint8_t> image = t.Image(t.Id(recPos), name, key);
            for (int32_t i = 1; i < t.list->Count(); ++i) {
                const TIndexKeyCompare keys = t.list->KeyCompare(i);
                if (keys.Compare(image.data(), t.slots->Slot(recPos)) == 0)
                    continue; // the entry stays
                std::vector<int32_t>& entries = model[size_t(i)];
                const int32_t item = int32_t(std::find(entries.begin(), entries.end(), recPos) - entries.begin());
                const int32_t to = FindKeyPosition(int32_t(entries.size()), [&](int32_t k) {
                    return keys.Compare(image.data(), t.slots->Slot(entries[size_t(k)]));
                });
                if (to == item || to == item + 1)
                    continue;
                entries.erase(entries.begin() + item);
                entries.insert(entries.begin() + (to < item ? to : to - 1), recPos);
            }
            const int32_t p = t.Update(recPos, name, key, 1);
            ASSERT_EQ(model[1][size_t(p)], recPos) << "update " << u;
            if (u % 97 == 0 || u == 1199) {
                for (int32_t i = 0; i < t.list->Count(); ++i) {
                    ASSERT_EQ(t.Array(i), model[size_t(i)]) << "index " << i << " after update " << u;
                }
            }
        }
        for (int32_t i = 1; i < t.list->Count(); ++i)
            EXPECT_EQ(t.list->indexes[size_t(i)]->HasLocator(), c.locators) << "index " << i;
        EXPECT_FALSE(t.list->indexes[0]->HasLocator()) << "record ids do not change: never searched";
        EXPECT_EQ(t.slots->PinCount(), 0);
    }
}

// Records whose entries the locators noted long ago: updates that move keys from one
// run of equal keys into the middle of the other shift the entries of the chunks they
// land in, so the notes of the entries after them are stale by then. Every record is
// then deleted in random order: each erase must find the record's own entry (never an
// equal key's), down to the last record, entry for entry as the walk over the run finds
// it, with the key copies and without.
TEST(TableIndexMaintenance, ErasesAmongEqualKeysFindTheirEntriesAfterTheNotesWentStale) {
    struct TCase {
        const char* what;
        int32_t keyCopyLimit;
        int32_t locatorWalkLimit;
        bool locatorForDeletes;
    };
    const TCase walked = {"walked", 0, std::numeric_limits<int32_t>::max(), false};
    const TCase cases[] = {
        {"located from the first delete", 0, std::numeric_limits<int32_t>::max(), true},
        {"located from the first delete, on key copies", TIndexKeyMirror::defaultKeySizeLimit,
         std::numeric_limits<int32_t>::max(), true},
        {"located once a walk grew long", 0, 16, false},
        {"located once a walk grew long, on key copies", TIndexKeyMirror::defaultKeySizeLimit, 16, false},
    };
    // The arrays after the updates, after half of the deletes and after all of them.
    auto run = [](const TCase& c) {
        RandSeed = 777;
        TTestTable t;
        t.list->CreateAutoIndexes(false);
        t.list->AddIndex("byN", "n", 0, "", "");
        t.list->AddIndex("byNameN", "name;n", ixDescending, "", "");
        t.list->KeyCopyLimit = c.keyCopyLimit;
        t.list->LocatorWalkLimit = c.locatorWalkLimit;
        t.list->LocatorForDeletes = c.locatorForDeletes;
        constexpr int32_t count = 2000;
        for (int32_t k = 0; k < count; ++k)
            t.Add("same", Random(2));
        t.Delete(Random(count)); // the locators note every entry (when they are kept for deletes)
        for (int32_t k = 0; k < 1000; ++k) {
            const int32_t recPos = Random(t.slots->RecordCount());
            int32_t n;
            std::memcpy(&n, t.slots->Slot(recPos) + t.headers.layout.fieldOffsets[1], 4);
            const int32_t p = t.Update(recPos, "same", 1 - n, 1);
            EXPECT_EQ((*t.list->indexes[1])[p], recPos);
        }
        std::vector<std::vector<std::vector<int32_t>>> stages;
        auto keep = [&] {
            stages.emplace_back();
            for (int32_t i = 0; i < t.list->Count(); ++i) {
                EXPECT_EQ(t.list->CheckIndex(i), -1) << "index " << i;
                stages.back().push_back(t.Array(i));
            }
        };
        keep();
        while (t.slots->RecordCount() > 0) {
            const int32_t recPos = Random(t.slots->RecordCount());
            const int32_t last = t.slots->RecordCount() - 1;
            const int32_t p = t.Delete(recPos, 2);
            if (recPos < last) {
                const TIndexEntries& a = *t.list->indexes[2];
                EXPECT_TRUE((p < a.Count() && a[p] == recPos) || (p >= 1 && a[p - 1] == recPos)) << "position " << p;
            }
            if (t.slots->RecordCount() == count / 2)
                keep();
        }
        keep();
        return stages;
    };
    const auto expected = run(walked);
    for (const auto& stage : expected.back())
        EXPECT_TRUE(stage.empty());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c), expected);
    }
}

// Key searches walk an index's key copies in chunks, each chunk looked for from one met
// just before, in its group of chunks or another. Tens of thousands of records (several
// groups of chunks) with runs of equal keys that span chunk edges, in an ascending, a
// descending and a case-insensitive index: every search must give what a plain search
// of the entries' keys gives, between rounds of deletes, adds and updates that split,
// thin and join chunks, with the locators kept for deletes and without.
TEST(TableIndexFind, SearchesOnKeyCopiesFollowASortedModelAcrossChunks) {
    // A model key: the lowered name and n as the index orders them (negated when descending).
    using TKey = std::pair<std::string, int32_t>;
    struct TIndexCase {
        const char* name;
        int32_t index;
        int32_t fields; // key fields searched
        std::function<TKey(const std::string& name, int32_t n)> key;
    };
    auto lowered = [](std::string s) {
        for (char& c : s)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const std::vector<TIndexCase> indexes = {
        {"n ascending", 1, 1, [](const std::string&, int32_t n) { return TKey{"", n}; }},
        {"n descending", 2, 1, [](const std::string&, int32_t n) { return TKey{"", -n}; }},
        {"name any case", 3, 1, [&](const std::string& name, int32_t) { return TKey{lowered(name), 0}; }},
        {"name any case, n descending", 3, 2,
         [&](const std::string& name, int32_t n) { return TKey{lowered(name), -n}; }},
    };
    constexpr int32_t records = 30000;
    constexpr int32_t values = 120; // runs of about 250 equal keys: one or two chunks each
    auto nameOf = [](int32_t v, bool upper) {
        char name[16];
        std::snprintf(name, sizeof name, upper ? "REC%04d" : "rec%04d", int(v));
        return std::string(name);
    };
    for (const bool locatorForDeletes : {false, true}) {
        SCOPED_TRACE(locatorForDeletes ? "located deletes" : "walked deletes");
        RandSeed = 31337;
        TTestTable t;
        std::vector<std::string> names;
        for (int32_t k = 0; k < records; ++k)
            names.push_back(nameOf(Random(values), Random(2) == 0));
        for (int32_t k = 0; k < records; ++k)
            t.Load({{names[size_t(k)].c_str(), Random(values)}});
        t.list->CreateAutoIndexes(false);
        t.list->AddIndex("byN", "n", 0, "", "");
        t.list->AddIndex("byNDown", "n", 0, "n", "");
        t.list->AddIndex("byNameNDown", "name;n", 0, "n", "name");
        t.list->LocatorForDeletes = locatorForDeletes;
        for (int32_t i = 0; i < t.list->Count(); ++i)
            ASSERT_NE(t.list->KeyCopies(i), nullptr) << "index " << i;
        auto fieldsOf = [&](int32_t recPos, std::string& name, int32_t& n) {
            const uint8_t* slot = t.slots->Slot(recPos);
            name = reinterpret_cast<const char*>(slot + t.headers.layout.fieldOffsets[0]);
            std::memcpy(&n, slot + t.headers.layout.fieldOffsets[1], 4);
        };
        auto searchAll = [&](const char* when) {
            for (const TIndexCase& c : indexes) {
                SCOPED_TRACE(std::string(when) + ", " + c.name);
                std::vector<TKey> keys;
                for (int32_t recPos : t.Array(c.index)) {
                    std::string name;
                    int32_t n = 0;
                    fieldsOf(recPos, name, n);
                    keys.push_back(c.key(name, n));
                }
                ASSERT_TRUE(std::is_sorted(keys.begin(), keys.end()));
                const int32_t count = int32_t(keys.size());
                // Every value, one before and one after them all, in either case.
                for (int32_t v = -1; v <= values; ++v) {
                    const std::string name = nameOf(v < 0 ? 0 : v, v % 2 == 0);
                    const int32_t n = v % 7 == 0 ? v / 2 : v;
                    const std::vector<uint8_t> image = t.Image(0, name.c_str(), n);
                    const TKey key = c.key(name, n);
                    const auto lo = std::lower_bound(keys.begin(), keys.end(), key);
                    const auto hi = std::upper_bound(keys.begin(), keys.end(), key);
                    const int32_t first = int32_t(lo - keys.begin()), end = int32_t(hi - keys.begin());
                    for (const bool last : {false, true})
                        for (const bool exact : {false, true}) {
                            const int32_t expected =
                                first < end ? (last ? end - 1 : first) : (exact ? -1 : std::min(first, count - 1));
                            ASSERT_EQ(t.list->FindKeyInIndex(image.data(), c.index, c.fields, last, exact), expected)
                                << "value " << v << (last ? ", last" : ", first") << (exact ? ", exact" : "");
                        }
                }
            }
        };
        searchAll("as built");
        for (int32_t round = 0; round < 4; ++round) {
            const std::string when = "round " + std::to_string(round);
            // Deletes thin the chunks of a stretch of keys until they join; adds and
            // updates fill others until they split.
            for (int32_t k = 0; k < 1500; ++k) {
                const int32_t count = t.slots->RecordCount();
                const int32_t what = Random(4);
                if (what < 2 && count > 1000)
                    t.Delete(Random(count), Random(4));
                else if (what == 2)
                    t.Add(nameOf(Random(values / 4) + round * values / 4, Random(2) == 0).c_str(),
                          Random(values / 4) + round * values / 4, Random(4));
                else
                    t.Update(Random(count), nameOf(Random(values), Random(2) == 0).c_str(), Random(values), Random(4));
            }
            for (int32_t i = 0; i < t.list->Count(); ++i)
                ASSERT_EQ(t.list->CheckIndex(i), -1) << when << ", index " << i;
            searchAll(when.c_str());
        }
    }
}

// ---- the index file ----

TEST(TableIndexFile, SavedIndexesComeBackOrAreMadeAnew) {
    TTestTable t;
    RandSeed = 99;
    for (int i = 0; i < 40; ++i)
        t.Load({{i % 3 ? "x" : "y", Random(5)}});
    t.list->CreateAutoIndexes(true);
    t.list->AddIndex("byNDown", "n;name", 0, "n", "");
    t.list->CreateTemporaryIndex("n", "", "");
    int32_t state = 7;
    auto save = [&] {
        return EncodeIndexFile(t.list->indexFileHeader, t.list->IndexesToSave(), t.headers.tableHeader.version,
                               t.slots->RecordCount(), state);
    };
    std::vector<uint8_t> file = save();

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        int32_t tableState;
        bool anew;
        bool sameArrays;
        int32_t anewCount;
    };
    // One saved definition of one key field: name, count, field, the two flag bytes,
    // ignoreCase, descending, options.
    constexpr size_t definitionSize = 256 + 4 + 4 + 1 + 1 + 3;
    auto keyCountOf = [](size_t definition) { return 16 + definition * definitionSize + 256; };
    const Case cases[] = {
        {"as saved", [](std::vector<uint8_t>&) {}, 7, false, true, 0},
        {"another state: arrays rebuilt", [](std::vector<uint8_t>&) {}, 8, false, false, 0},
        // Several "@" names read before the bad one: the automatic indexes, per field too.
        {"a key count of 0 in the fourth",
         [&](std::vector<uint8_t>& f) { std::memset(f.data() + keyCountOf(3), 0, 4); }, 7, true, false, 4},
        {"a key count of 0 in the first",
         [&](std::vector<uint8_t>& f) { std::memset(f.data() + keyCountOf(0), 0, 4); }, 7, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = file;
        c.damage(bytes);
        TTestTable u;
        u.Load({});
        for (int32_t r = 0; r < t.slots->RecordCount(); ++r)
            u.slots->Append(t.slots->Slot(r));
        TIndexFileContents contents = DecodeIndexFile(bytes, u.headers.tableHeader.version,
                                                      u.headers.tableHeader.fieldCount, u.slots->RecordCount(),
                                                      c.tableState);
        EXPECT_EQ(u.list->LoadFromFile(contents), c.anew);
        EXPECT_EQ(u.list->indexFileHeader.indexCount, u.list->Count());
        u.list->CheckAllIndexes();
        if (c.anew) {
            EXPECT_EQ(u.list->Count(), c.anewCount);
            continue;
        }
        ASSERT_EQ(u.list->Count(), t.list->Count() - 1); // the temporary index is not saved
        for (int32_t i = 0; i < u.list->Count(); ++i) {
            EXPECT_EQ(u.list->indexHeaderList[size_t(i)].indexName.str(),
                      t.list->indexHeaderList[size_t(i)].indexName.str());
            EXPECT_TRUE(u.list->indexUpdated[size_t(i)]);
            if (c.sameArrays) {
                EXPECT_EQ(u.Array(i), t.Array(i));
            }
        }
    }
}

namespace {

// Memory slots that note every record fetched.
class TNotingSlots : public TMemoryRecordSlots {
public:
    using TMemoryRecordSlots::TMemoryRecordSlots;
    const uint8_t* GetRecordDataPtr(int32_t recordNo) override {
        fetched.push_back(recordNo);
        return TMemoryRecordSlots::GetRecordDataPtr(recordNo);
    }
    std::vector<int32_t> fetched;
};

} // namespace

// A delete finds the entries of its record and of the last record (which takes its
// number) without reading either, in indexes of unique keys, of long runs of equal keys
// and of strings alike: exactly the record's own entry goes, and every other entry
// keeps its place, so equal keys keep their order.
TEST(TableIndex, ADeleteRemovesTheRecordsOwnEntriesWithoutReadingRecords) {
    for (int32_t keyCopyLimit : {0, int32_t(TIndexKeyMirror::defaultKeySizeLimit)}) {
        SCOPED_TRACE(keyCopyLimit);
        TTestTable t;
        auto noting = std::make_unique<TNotingSlots>(t.headers.layout.recInfoBufferSize);
        TNotingSlots& slots = *noting;
        t.slots = std::move(noting);
        t.list = std::make_unique<TIndexList>(t.headers, *t.slots, t.ticks);
        t.list->KeyCopyLimit = keyCopyLimit;
        t.list->CreateAutoIndexes(false);
        t.list->AddIndex("byN", "n", 0, "", "");
        t.list->AddIndex("byName", "name", ixCaseInsensitive, "", "");
        static const char* const names[] = {"delta", "Alpha", "alpha", "charlie"};
        for (int32_t k = 0; k < 600; ++k)
            t.Add(names[k % 4], k % 3);
        for (int32_t recPos : {17, 0, 300, 596, 250}) {
            const int32_t last = t.slots->RecordCount() - 1;
            std::vector<std::vector<int32_t>> expected;
            for (int32_t i = 0; i < t.list->Count(); ++i) {
                std::vector<int32_t> a = t.Array(i);
                a.erase(std::find(a.begin(), a.end(), recPos));
                std::replace(a.begin(), a.end(), last, recPos);
                expected.push_back(a);
            }
            slots.fetched.clear();
            t.list->PrepareIndexesForWrite();
            t.list->DeleteRecordFromIndexes(recPos, 1, true);
            EXPECT_EQ(std::count(slots.fetched.begin(), slots.fetched.end(), recPos), 0) << recPos;
            EXPECT_EQ(std::count(slots.fetched.begin(), slots.fetched.end(), last), 0) << recPos;
            t.slots->Delete(recPos);
            for (int32_t i = 0; i < t.list->Count(); ++i)
                EXPECT_EQ(t.Array(i), expected[size_t(i)]) << "index " << i << ", record " << recPos;
        }
        t.list->CheckAllIndexes();
    }
}

// ---- records added in bulk ----

// An add compares at the end of an index on its key copies before it walks; every record
// must still land where the walk over the records puts it, entry for entry, whatever the
// keys: equal, rising, falling, at random, over two fields, equal but for letter case
// (copies that differ in their bytes), many keys over more chunks than a group holds,
// added to entries loaded as saved in key order. Over entries that are not in key order
// (an array loaded as it was saved) the adds' shortcuts at the end differ from a whole
// walk, so there the adds on key copies must leave what the adds on the records leave.
TEST(TableIndexMaintenance, AddsInBulkLandWhereTheWalkPutsThem) {
    struct TIndex {
        const char* fields;
        TIndexOptions options;
        const char* descFields;
    };
    struct TCase {
        const char* what;
        std::vector<TIndex> indexes;
        std::function<std::pair<std::string, int32_t>(int32_t r)> key;
        bool unordered;        // the indexes start out of key order
        int32_t records = 1200; // added
        bool loaded = false;    // the indexes start as loaded from a file, in key order
    };
    static const char* const letters[] = {"abc", "ABC", "Abc", "abd", "ABD"};
    const TCase cases[] = {
        {"few keys", {{"n", 0, ""}, {"n", ixDescending, ""}}, [](int32_t) { return std::pair{std::string("x"), Random(3)}; }, false},
        {"one key", {{"n", 0, ""}, {"name", 0, ""}}, [](int32_t) { return std::pair{std::string("same"), 7}; }, false},
        {"rising", {{"n", 0, ""}, {"n", ixDescending, ""}}, [](int32_t r) { return std::pair{std::string("x"), r / 4}; }, false},
        {"falling", {{"n", 0, ""}, {"n", ixDescending, ""}}, [](int32_t r) { return std::pair{std::string("x"), 5000 - r / 3}; }, false},
        {"at random", {{"n", 0, ""}, {"name", 0, ""}},
         [](int32_t) { return std::pair{"k" + std::to_string(Random(400)), Random(1000)}; }, false},
        {"two fields", {{"name;n", 0, ""}, {"name;n", 0, "n"}},
         [](int32_t r) { return std::pair{std::string(letters[Random(2) * 3]), r / 7 - Random(2)}; }, false},
        {"letter case", {{"name", ixCaseInsensitive, ""}, {"name;n", ixCaseInsensitive, ""}},
         [](int32_t r) { return std::pair{std::string(letters[Random(5)]), r / 50}; }, false},
        {"out of key order", {{"n", 0, ""}, {"name", 0, ""}},
         [](int32_t r) { return std::pair{"k" + std::to_string(r / 5), r / 5}; }, true},
        {"many keys, loaded in key order", {{"n", 0, ""}, {"name;n", 0, ""}},
         [](int32_t) { return std::pair{"k" + std::to_string(Random(5000)), Random(1 << 20)}; }, false, 30000, true},
    };
    for (const TCase& c : cases) {
        std::vector<std::vector<int32_t>> onRecords;
        for (int32_t keyCopyLimit : {0, TIndexKeyMirror::defaultKeySizeLimit}) {
            SCOPED_TRACE(std::string(c.what) + (keyCopyLimit ? ", key copies" : ""));
            RandSeed = 20261213;
            TTestTable t;
            t.list->KeyCopyLimit = keyCopyLimit;
            std::vector<std::pair<std::string, int32_t>> loaded;
            for (int32_t r = 0; (c.unordered || c.loaded) && r < 40; ++r)
                loaded.push_back({"k" + std::to_string(Random(9)), Random(9)});
            std::vector<std::pair<const char*, int32_t>> rows;
            for (const auto& [name, n] : loaded)
                rows.push_back({name.c_str(), n});
            t.Load(rows);
            t.list->CreateAutoIndexes(false);
            for (size_t i = 0; i < c.indexes.size(); ++i)
                t.list->AddIndex("ix" + std::to_string(i), c.indexes[i].fields, c.indexes[i].options,
                                 c.indexes[i].descFields, "");
            const int32_t count = t.list->Count();
            std::vector<std::vector<int32_t>> model;
            for (int32_t i = 0; i < count; ++i)
                model.push_back(t.Array(i));
            if (c.unordered) {
                // Still a permutation of the records, so taken as it is; the end of each
                // index holds a run of equal keys when the adds begin.
                for (std::vector<int32_t>& entries : model)
                    std::reverse(entries.begin(), entries.end());
                t.list->Load(t.list->indexHeaderList, model);
                ASSERT_NE(t.list->CheckIndex(1), -1);
            } else if (c.loaded) {
                t.list->Load(t.list->indexHeaderList, model);
            }
            for (int32_t r = 0; r < c.records; ++r) {
                const auto [name, n] = c.key(r);
                if (c.unordered) {
                    t.Add(name.c_str(), n, 1);
                    continue;
                }
                std::vector<uint8_t> image = t.Image(t.nextId, name.c_str(), n);
                const int32_t recNo = t.slots->RecordCount();
                for (int32_t i = 0; i < count; ++i) {
                    std::vector<int32_t>& entries = model[size_t(i)];
                    entries.insert(entries.begin() + WalkPosition(t, i, entries, image), recNo);
                }
                const auto at = std::find(model[1].begin(), model[1].end(), recNo) - model[1].begin();
                ASSERT_EQ(t.Add(name.c_str(), n, 1), at) << "record " << r;
                if (r % (c.records / 12) == 0 || r == c.records - 1) {
                    for (int32_t i = 0; i < count; ++i)
                        ASSERT_EQ(t.Array(i), model[size_t(i)]) << "index " << i << " after record " << r;
                }
            }
            for (int32_t i = 0; i < count; ++i) {
                if (keyCopyLimit == 0)
                    onRecords.push_back(t.Array(i));
                else
                    EXPECT_EQ(t.Array(i), onRecords[size_t(i)]) << "index " << i;
            }
        }
    }
}

// An add that raises (a record that cannot be read while positions are looked for, or
// while the key copies are taken) leaves every index as it was, and the adds after it go
// on as if it had never been tried: entry for entry what a table given the same adds
// without the failure holds.
TEST(TableIndexMaintenance, AFailedAddInBulkChangesNoIndex) {
    struct TCase {
        const char* what;
        int32_t keyCopyLimit; // 0: the walk reads records; else the add first takes the copies
    };
    const TCase cases[] = {
        {"walk on the records", 0},
        {"copies taken by the add", TIndexKeyMirror::defaultKeySizeLimit},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto fill = [&](bool fail) {
            RandSeed = 20261215;
            auto t = std::make_unique<TTestTable>();
            auto failing = std::make_unique<TFailingSlots>(t->headers.layout.recInfoBufferSize);
            TFailingSlots& slots = *failing;
            t->slots = std::move(failing);
            t->list = std::make_unique<TIndexList>(t->headers, *t->slots, t->ticks);
            t->list->KeyCopyLimit = c.keyCopyLimit;
            t->list->CreateAutoIndexes(false);
            t->list->AddIndex("byN", "n", 0, "", "");
            t->list->AddIndex("byName", "name", 0, "", "");
            auto add = [&](int32_t r) {
                const std::string name = "k" + std::to_string(Random(50));
                t->Add(name.c_str(), r % 3 ? r / 3 : Random(100), 1);
            };
            for (int32_t r = 0; r < 300; ++r)
                add(r);
            if (fail) {
                // Loaded as saved: the copies are taken again by the next add.
                t->list->Load(t->list->indexHeaderList, {t->Array(0), t->Array(1), t->Array(2)});
                std::vector<std::vector<int32_t>> before;
                for (int32_t i = 0; i < t->list->Count(); ++i)
                    before.push_back(t->Array(i));
                std::vector<uint8_t> image = t->Image(t->nextId, "k1", -5); // below every key: a walk
                const int32_t recNo = t->slots->RecordCount();
                t->slots->Append(image.data());
                slots.fetchesLeft = 3;
                EXPECT_THROW(t->list->AddRecordToIndexes(image.data(), recNo, 1, true), Exception);
                slots.fetchesLeft = -1;
                t->slots->Delete(recNo); // as the record writer takes the slot back
                for (int32_t i = 0; i < t->list->Count(); ++i) {
                    EXPECT_TRUE(t->list->indexUpdated[size_t(i)]);
                    EXPECT_EQ(t->Array(i), before[size_t(i)]) << "index " << i;
                }
            }
            for (int32_t r = 300; r < 600; ++r)
                add(r);
            EXPECT_EQ(slots.PinCount(), 0);
            return t;
        };
        std::unique_ptr<TTestTable> failed = fill(true);
        std::unique_ptr<TTestTable> plain = fill(false);
        for (int32_t i = 0; i < failed->list->Count(); ++i)
            EXPECT_EQ(failed->Array(i), plain->Array(i)) << "index " << i;
        failed->list->CheckAllIndexes();
    }
}

// A key search keeps its key order between look-ups: one asked with other options, or
// after the definition changed in place, must not be answered by the order kept before.
TEST(TableIndexFind, KeptSearchOrdersFollowOptionsAndDefinitions) {
    TTestTable t;
    t.Load({{"b", 1}, {"B", 2}, {"a", 3}, {"c", 4}});
    t.list->AddIndex("byName", "name", 0, "", ""); // a b B c
    auto key = [&](const char* name) { return t.Image(0, name, 0); };
    const std::vector<uint8_t> b = key("b");
    const TKeyCompareOptions caseLess{true, false, true};
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(t.list->FindKeyInIndex(b.data(), 0, 1, false, true), 1) << round;
        // Case-insensitive, "b" and "B" are one run.
        EXPECT_EQ(t.list->FindKeyInIndex(b.data(), 0, 1, false, true, caseLess), 1) << round;
        EXPECT_EQ(t.list->FindKeyInIndex(b.data(), 0, 1, true, true, caseLess), 2) << round;
    }
    t.list->indexHeaderList[0].descending = true; // changed in place, as a restructure does
    t.list->MarkStale(0);
    t.list->UpdateAllIndexes(); // c B b a
    EXPECT_EQ(t.list->FindKeyInIndex(b.data(), 0, 1, false, true), 2);
    EXPECT_EQ(t.list->FindKeyInIndex(key("a").data(), 0, 1, false, true), 3);
    EXPECT_EQ(t.list->FindKeyInIndex(b.data(), 0, 1, false, true, caseLess), 1);
}

// Key searches and record look-ups against a model: the entries as listed, searched
// for the first or last of a run of equal keys or the nearest entry by a plain scan,
// while adds, updates and deletes change the indexes between the searches. The keys
// repeat in runs far longer than a chunk of entries (and of key copies), so every walk
// ends among equal keys across chunk edges; the indexes are ascending, descending and
// case-insensitive, searched on key copies and on the records, with and without
// locators.
TEST(TableIndexFind, SearchesBetweenWritesAgreeWithAScanOfTheEntries) {
    struct TConfig {
        int32_t keyCopyLimit;
        bool locatorForDeletes;
    };
    const char* const names[] = {"abba", "ABBA", "Abc", "abd", "b"};
    for (const TConfig& config : {TConfig{128, true}, TConfig{128, false}, TConfig{0, true}}) {
        const std::string what =
            "copies " + std::to_string(config.keyCopyLimit) + ", locators " + std::to_string(config.locatorForDeletes);
        RandSeed = 777;
        TTestTable t;
        t.list->CreateAutoIndexes(false);
        t.list->AddIndex("byN", "n", 0, "", "");
        t.list->AddIndex("byNDesc", "n", ixDescending, "", "");
        t.list->AddIndex("byNameCi", "name", 0, "", "name");
        t.list->KeyCopyLimit = config.keyCopyLimit;
        t.list->LocatorForDeletes = config.locatorForDeletes;
        t.list->LocatorWalkLimit = config.locatorForDeletes ? 256 : std::numeric_limits<int32_t>::max();
        for (int32_t k = 0; k < 3000; ++k)
            t.Add(names[Random(5)], Random(4));
        const TKeyCompareOptions searchOptions{false, false, true};
        auto check = [&](int32_t step) {
            const int32_t n = t.slots->RecordCount();
            for (int32_t i = 0; i < t.list->Count(); ++i) {
                const std::vector<int32_t> entries = t.Array(i);
                const TIndexKeyCompare keys = t.list->KeyCompare(i, searchOptions);
                for (int32_t probe = 0; probe < 4; ++probe) {
                    const std::vector<uint8_t> key =
                        t.Image(Random(t.nextId + 2), probe == 0 ? names[Random(5)] : "abb", Random(6) - 1);
                    int32_t first = 0, end = 0;
                    while (first < n && keys.Compare(key.data(), t.slots->Slot(entries[size_t(first)]), 1) > 0)
                        ++first;
                    for (end = first; end < n && keys.Compare(key.data(), t.slots->Slot(entries[size_t(end)]), 1) == 0;)
                        ++end;
                    for (const bool last : {false, true})
                        for (const bool exact : {false, true}) {
                            const int32_t expected = first < end ? (last ? end - 1 : first)
                                                     : exact     ? -1
                                                                 : std::min(first, n - 1);
                            ASSERT_EQ(t.list->FindKeyInIndex(key.data(), i, 1, last, exact), expected)
                                << what << ", step " << step << ", index " << i << ", last " << last << ", exact "
                                << exact;
                        }
                }
                for (int32_t probe = 0; probe < 4; ++probe) {
                    const int32_t r = Random(n);
                    const int32_t at = t.list->aaFindIndexValue(i, r, -1);
                    ASSERT_TRUE(at >= 0 && entries[size_t(at)] == r) << what << ", step " << step << ", index " << i;
                }
            }
        };
        for (int32_t step = 0; step < 400; ++step) {
            const int32_t n = t.slots->RecordCount();
            const int32_t current = Random(5) - 1;
            if (step % 3 == 0)
                t.Add(names[Random(5)], Random(4), current);
            else if (step % 3 == 1)
                t.Update(Random(n), names[Random(5)], Random(4), current);
            else
                t.Delete(Random(n), current);
            if (step % 20 == 0)
                check(step);
        }
        for (int32_t i = 0; i < t.list->Count(); ++i)
            EXPECT_EQ(t.list->CheckIndex(i), -1) << what;
    }
}
