// A collection for the statement tests of changes that must reach the disk whole: in a
// folder or in a plain or an encrypted volume, reached through a disk layer the test may
// fail (FaultDiskIO.h), with table "t" (id, v INTEGER, m MEMO) and a model of its rows:
// the values "v|m" sorted, which the statements below change the way the engine should.
#pragma once

#include "tests/sql/CollectionQueries.h"
#include "tests/support/FaultDiskIO.h"
#include "tests/support/TempFolder.h"

#include "engine/dataset/EasyDatabase.h"
#include "engine/dataset/EasyTable.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/sql/EasyQuery.h"
#include "engine/storage/stores/ESFSStore.h"
#include "engine/storage/stores/PFSManager.h"
#include "engine/table/manager/EasyDataManager.h"
#include "engine/table/manager/EasyDataManagerRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace zam::test {

enum class TStatementStore { Folder, PlainVolume, EncryptedVolume };

inline std::string StatementStoreName(const ::testing::TestParamInfo<TStatementStore>& info) {
    static const char* const names[] = {"Folder", "PlainVolume", "EncryptedVolume"};
    return names[int(info.param)];
}

// Rounds of kills and failing writes: a quick count, or ZAM_CRASH_ROUNDS.
inline int StatementRounds(int quick) {
    const char* value = std::getenv("ZAM_CRASH_ROUNDS");
    return value ? std::max(1, std::atoi(value)) : quick;
}

// The rows of t ("v|m", sorted) and whether its extra index exists.
struct TStatementState {
    std::vector<std::string> Rows;
    bool Index = false;
    bool operator==(const TStatementState&) const = default;
};

inline std::string Describe(const TStatementState& s) {
    return std::to_string(s.Rows.size()) + " rows" + (s.Index ? " with the index" : "");
}

// The engine started over one collection; the disk layer (when given) is installed before
// the collection opens and goes with the engine.
class TStatementCollection {
public:
    TStatementCollection(TStatementStore Store, const TTempFolder& Dir, const std::shared_ptr<TDiskIO>& IO = {}) {
        EngineStartup();
        if (IO) {
            FileStoreManager().SetDiskIO(IO);
            FileStoreManager().SetVolumeStoreProvider(
                MakeVolumeStoreProvider(std::make_shared<TESFSPartFactory>(IO)));
        }
        db_ = std::make_unique<TEasyDatabase>();
        db_->SetDatabaseName("coll");
        if (Store == TStatementStore::Folder) {
            db_->SetDirectory(Dir.str());
        } else {
            db_->SetDatabaseFileName(Dir / "coll.edb");
            db_->SetPassword(Store == TStatementStore::EncryptedVolume ? "Deep-Groove" : "");
        }
        db_->Open();
    }
    // Everything is let go of; a close that fails is not heard (the test then reads what
    // reached the disk).
    ~TStatementCollection() {
        try {
            queries_.clear();
        } catch (...) {
        }
        try {
            db_.reset();
        } catch (...) {
        }
        EngineShutdown();
    }
    TStatementCollection(const TStatementCollection&) = delete;
    TStatementCollection& operator=(const TStatementCollection&) = delete;

    // Table t with rows rows, each with a memo.
    void CreateTable(int rows) {
        TEasyTable t;
        t.SetDatabaseName("coll");
        t.SetTableName("t");
        t.FieldDefs().Add("id", ftAutoInc);
        t.FieldDefs().Add("v", ftInteger);
        t.FieldDefs().Add("m", ftMemo);
        t.CreateTable();
        t.Open();
        for (int k = 0; k < rows; ++k) {
            t.Append();
            t.FieldByName("v")->SetAsInteger(k);
            t.FieldByName("m")->SetAsString(Memo(k));
            t.Post();
        }
        t.Close();
    }
    // A memo of a few hundred bytes, some over more than one block.
    static std::string Memo(int k) {
        std::string memo = "memo " + std::to_string(k) + ":";
        memo.append(size_t(50 + (k * 37) % 900), char('a' + k % 26));
        return memo;
    }
    // A query kept until the collection goes (a statement's table may stay open with it).
    TEasyQuery& Query(const std::string& sql) {
        auto& q = *queries_.emplace_back(std::make_unique<TEasyQuery>());
        q.SetDatabaseName("coll");
        q.SetSQL(sql);
        return q;
    }
    void Exec(const std::string& sql) { Query(sql).ExecSQL(); }
    TStatementState State() {
        TStatementState state;
        TEasyQuery& q = Query("SELECT v, m FROM t");
        q.Open();
        state.Rows = RowsOf(q);
        q.Close();
        // A memo set from a text constant may keep the text's terminator: not this test's matter.
        for (std::string& row : state.Rows)
            while (!row.empty() && row.back() == '\0')
                row.pop_back();
        std::sort(state.Rows.begin(), state.Rows.end());
        TEasyTable t;
        t.SetDatabaseName("coll");
        t.SetTableName("t");
        t.Open();
        state.Index = t.DataManager()->IsIndexExists("byV");
        t.Close();
        return state;
    }

private:
    std::unique_ptr<TEasyDatabase> db_;
    std::vector<std::unique_ptr<TEasyQuery>> queries_;
};

// The statements of a round, by number: an UPDATE of about a third of the rows (values and
// memos), a DELETE of about a seventh, an INSERT ... SELECT copying about a fifth, and
// the index made when the table has none (index: whether it has), else dropped; Apply
// changes a model as the statement changes the table.
inline std::string Statement(int k, bool index) {
    const int r = k / 5;
    switch (k % 5) {
    case 0:
    case 3:
        return "UPDATE t SET v = v + 1, m = 'updated " + std::to_string(k) + "' WHERE v % 3 = " +
               std::to_string(r % 3);
    case 1:
        return "DELETE FROM t WHERE v % 7 = " + std::to_string(r % 7);
    case 2:
        return "INSERT INTO t (v, m) SELECT v + 1000, m FROM t WHERE v % 5 = " + std::to_string(r % 5);
    default:
        return index ? "DROP INDEX t.byV" : "CREATE INDEX byV ON t (v)";
    }
}

inline int Mod(int a, int b) { return ((a % b) + b) % b; }

inline void Apply(int k, TStatementState& s) {
    const int r = k / 5;
    auto value = [](const std::string& row) { return std::stoi(row.substr(0, row.find('|'))); };
    auto memo = [](const std::string& row) { return row.substr(row.find('|') + 1); };
    std::vector<std::string> rows;
    switch (k % 5) {
    case 0:
    case 3:
        for (const std::string& row : s.Rows)
            rows.push_back(Mod(value(row), 3) == r % 3
                               ? std::to_string(value(row) + 1) + "|updated " + std::to_string(k)
                               : row);
        break;
    case 1:
        for (const std::string& row : s.Rows)
            if (Mod(value(row), 7) != r % 7)
                rows.push_back(row);
        break;
    case 2:
        rows = s.Rows;
        for (const std::string& row : s.Rows)
            if (Mod(value(row), 5) == r % 5)
                rows.push_back(std::to_string(value(row) + 1000) + "|" + memo(row));
        break;
    default:
        rows = s.Rows;
        s.Index = !s.Index;
    }
    std::sort(rows.begin(), rows.end());
    s.Rows = rows;
}

} // namespace zam::test
