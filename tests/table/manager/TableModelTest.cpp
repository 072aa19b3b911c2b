// A seeded random run of the record writer against a model in memory: tens of
// thousands of adds, updates that move keys and deletes, with reopens at random
// points. After each phase every index is a permutation in key order, the model's
// records stand at the engine's physical numbers, and the change counter and the
// sequence agree.
#include "tests/support/EasyDataManagerTestSupport.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <unordered_map>

using namespace zam;
using namespace zam::managertest;

namespace {

struct TModelRow {
    std::string name;
    int32_t year = 0;
    bool yearNull = false;
};

class TableModel : public ::testing::Test {
protected:
    // The index number of byYearDesc: 0 is the record id, 1 byName, 3 byNameNoCase.
    static constexpr int32_t byYearDesc = 2;

    void SetUp() override {
        db = new TEasyDatabaseManager(dir.str());
        CreateTableWith(db, "t",
                        {{"id", ftAutoInc, 0, false}, {"name", ftString, 12, false}, {"year", ftInteger, 0, false}},
                        {{"byName", "name", 0, "", ""},
                         {"byYearDesc", "year;name", 0, "year", ""},
                         {"byNameNoCase", "name", 0, "", "name"}});
        Open();
    }

    void Open() {
        ds = std::make_unique<TTestDataset>();
        auto* manager = new TEasyDataManager("t", db);
        ASSERT_EQ(ds->Attach(manager), otOpened);
        m = ds->manager;
        m->ThresholdDelay = 0; // the burst limit only where a phase asks for it
        ++reopens;
    }
    // Closes (flushing) and opens again; the saved arrays must come back as they were.
    void Reopen() {
        m->UpdateAllIndexes();
        std::vector<std::vector<int32_t>> before;
        for (int32_t i = 0; i < m->indexList.Count(); ++i)
            before.push_back(IndexEntries(*m, i));
        ds.reset();
        Open();
        for (int32_t i = 0; i < m->indexList.Count(); ++i) {
            EXPECT_TRUE(m->indexUpdated[size_t(i)]) << "index " << i << " loaded from the file";
            EXPECT_EQ(IndexEntries(*m, i), before[size_t(i)]) << "index " << i;
        }
    }

    TModelRow RandomRow() {
        static const char* const stems[] = {"blue", "Blue", "BLUE", "train", "Train", "kind", "giant", "Giant",
                                            "mingus", "monk", "Monk", "a", "A", "z", "zz", "Zz"};
        TModelRow row;
        row.name = stems[Pick(16)];
        if (Pick(3) == 0)
            row.name += " " + std::to_string(Pick(20));
        row.yearNull = Pick(10) == 0;
        row.year = row.yearNull ? 0 : 1950 + int32_t(Pick(70));
        return row;
    }
    std::vector<uint8_t> Image(int32_t id, const TModelRow& row) {
        TSlotImage image(*m);
        image.Id(id).Text(0, row.name).Int(1, row.year).Null(1, row.yearNull);
        return image.bytes();
    }
    uint32_t Pick(uint32_t range) { return uint32_t(rng() % range); }
    int32_t RandomIndex() { return int32_t(Pick(5)) - 1; }

    // The position a write returned must hold the record in the current index, when
    // that index was kept in order (a stale index stays stale; a kept one is up to date).
    void ExpectAt(int32_t currentIndex, int32_t position, int32_t recNo) {
        if (currentIndex < 0 || !m->indexUpdated[size_t(currentIndex)])
            return;
        ASSERT_EQ((*m->indexes[size_t(currentIndex)])[position], recNo);
    }

    void AddOne() {
        const TModelRow row = RandomRow();
        const int32_t id = ++sequence;
        const int32_t ix = RandomIndex();
        const int32_t recNo = int32_t(slots.size());
        const int32_t at = m->aaAddRecord(Image(id, row).data(), ix);
        slots.push_back(id);
        rows[id] = row;
        ++state;
        ExpectAt(ix, at, recNo);
    }
    void UpdateOne() {
        const int32_t recPos = int32_t(Pick(uint32_t(slots.size())));
        const int32_t id = slots[size_t(recPos)];
        TModelRow row = rows[id];
        switch (Pick(3)) { // name, year or both move
        case 0: row.name = RandomRow().name; break;
        case 1: row.year = 1950 + int32_t(Pick(70)), row.yearNull = Pick(8) == 0; break;
        default: row = RandomRow();
        }
        const int32_t ix = RandomIndex();
        const int32_t at = m->aaUpdateRecord(Image(id, row).data(), ix, recPos);
        rows[id] = row;
        ++state;
        ExpectAt(ix, at, recPos);
    }
    void DeleteOne() {
        const int32_t recPos = int32_t(Pick(uint32_t(slots.size())));
        const int32_t last = int32_t(slots.size()) - 1;
        const int32_t ix = RandomIndex();
        const int32_t at = m->aaDeleteRecord(ix, recPos);
        rows.erase(slots[size_t(recPos)]);
        slots[size_t(recPos)] = slots.back();
        slots.pop_back();
        ++state;
        if (recPos == last) {
            EXPECT_EQ(at, 0);
        } else if (ix >= 0 && m->indexUpdated[size_t(ix)]) {
            // The entry that named the last record names recPos now, at `at` or, when
            // the removed entry stood before it, one lower.
            const TIndexEntries& entries = *m->indexes[size_t(ix)];
            auto holds = [&](int32_t p) { return p >= 0 && p < entries.Count() && entries[p] == recPos; };
            EXPECT_TRUE(holds(at) || holds(at - 1)) << "position " << at;
        }
    }

    // Runs count random writes in the proportions add : update : delete.
    void Phase(int32_t count, uint32_t adds, uint32_t updates, uint32_t deletes) {
        for (int32_t k = 0; k < count && !HasFatalFailure(); ++k) {
            uint32_t r = Pick(adds + updates + deletes);
            if (r < adds || slots.empty())
                AddOne();
            else if (r < adds + updates)
                UpdateOne();
            else
                DeleteOne();
            if (Pick(4000) == 0)
                Reopen();
        }
        Verify();
        if (Pick(2) == 0) {
            Reopen();
            Verify();
        }
    }

    void Verify() {
        ASSERT_EQ(m->tableHeader.recordCount, int32_t(slots.size()));
        EXPECT_EQ(m->tableHeader.state, state);
        EXPECT_EQ(m->tableHeader.sequenceValue, sequence);
        for (int32_t k = 0; k < int32_t(slots.size()); ++k) {
            const TModelRow& row = rows.at(slots[size_t(k)]);
            ASSERT_EQ(CachedId(*m, k), slots[size_t(k)]) << "slot " << k;
            ASSERT_EQ(CachedText(*m, k, 0), row.name) << "slot " << k;
            std::vector<uint8_t> slot = CachedSlot(*m, k);
            ASSERT_EQ(TRecordSlot(m->layout, slot).IsNull(1), row.yearNull) << "slot " << k;
            if (!row.yearNull) {
                ASSERT_EQ(CachedInt(*m, k, 1), row.year) << "slot " << k;
            }
        }
        m->UpdateAllIndexes();
        std::vector<int32_t> all(slots.size());
        std::iota(all.begin(), all.end(), 0);
        for (int32_t i = 0; i < m->indexList.Count(); ++i) {
            std::vector<int32_t> entries = IndexEntries(*m, i);
            EXPECT_EQ(m->CheckIndex(i), -1) << "index " << i;
            std::sort(entries.begin(), entries.end());
            EXPECT_EQ(entries, all) << "index " << i << " holds every record once";
        }
        // Two orders checked on the model alone: ids ascending, years descending with NULLs last.
        const std::vector<int32_t> ids = IndexEntries(*m, 0);
        for (size_t k = 1; k < ids.size(); ++k)
            ASSERT_LT(slots[size_t(ids[k - 1])], slots[size_t(ids[k])]);
        const std::vector<int32_t> years = IndexEntries(*m, byYearDesc);
        for (size_t k = 1; k < years.size(); ++k) {
            const TModelRow& a = rows.at(slots[size_t(years[k - 1])]);
            const TModelRow& b = rows.at(slots[size_t(years[k])]);
            ASSERT_TRUE(b.yearNull || (!a.yearNull && a.year >= b.year)) << "position " << k;
        }
    }

    TTempFolder dir;
    TRegistriesScope engine;
    TEasyDatabaseManager* db = nullptr;
    std::unique_ptr<TTestDataset> ds;
    TEasyDataManager* m = nullptr;
    std::mt19937 rng{20261212};
    std::vector<int32_t> slots;                          // physical number -> record id
    std::unordered_map<int32_t, TModelRow> rows;         // record id -> its values
    int32_t state = 0;
    int32_t sequence = 0;
    int32_t reopens = 0;
};

TEST_F(TableModel, RandomWritesAndReopensAgreeWithTheModel) {
    Phase(9000, 6, 3, 1);   // grow
    Phase(7000, 1, 6, 1);   // keys move
    Phase(9000, 1, 1, 3);   // shrink
    while (slots.size() > 6 && !HasFatalFailure())
        DeleteOne();
    Verify();
    // A small table written in a burst: beyond three writes only the current index
    // is kept; the others go stale and are rebuilt once the table has grown.
    m->ThresholdDelay = 1 << 30;
    m->ThresholdDelayMaxCount = 3;
    Phase(400, 2, 2, 2);
    m->ThresholdDelay = 0;
    Phase(8000, 3, 2, 1);   // grow again
    Reopen();
    Verify();
    EXPECT_GT(reopens, 2);
}

} // namespace
