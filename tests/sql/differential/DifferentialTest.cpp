// Runs generated statements through this engine and through SQLite over the same
// collection and compares their results: as ordered rows where ORDER BY fixes the order,
// else as multisets; after a data change, the whole changed table and the count of changed
// rows. The generator (DiffGenerator.h) lists the dialect's deliberate differences it
// stays out of.
#include "tests/sql/differential/DiffGenerator.h"
#include "tests/support/TempFolder.h"

#include "engine/dataset/DatasetAccess.h"
#include "engine/dataset/EasyDatabase.h"
#include "engine/dataset/EasyTable.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/dataset/values/DataValue.h"
#include "engine/sql/EasyQuery.h"
#include "engine/storage/base/ETblExcept.h"
#include "platform/db/Field.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace zam::diff {
namespace {

using TRows = std::vector<std::string>;

// A number as both engines agree to show it: integral values without a fraction.
std::string NumberText(double Value) {
    if (std::floor(Value) == Value && std::fabs(Value) < 1e15)
        return std::to_string(int64_t(Value));
    return std::to_string(Value);
}

// The same collection in SQLite, in memory.
class TSqliteMirror {
public:
    explicit TSqliteMirror(const std::vector<TTableData>& Tables) {
        sqlite3_open(":memory:", &FDb);
        for (const TTableData& t : Tables) {
            std::string cols;
            for (const TColumnDef& c : t.columns)
                cols += (cols.empty() ? "" : ", ") + c.name + (c.isText ? " TEXT" : " INTEGER");
            Change("CREATE TABLE " + t.name + " (" + cols + ")");
            Fill(t);
        }
    }
    ~TSqliteMirror() { sqlite3_close(FDb); }
    TSqliteMirror(const TSqliteMirror&) = delete;
    TSqliteMirror& operator=(const TSqliteMirror&) = delete;

    TRows Select(const std::string& Sql) {
        sqlite3_stmt* st = Prepare(Sql);
        TRows rows;
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                row += i ? "|" : "";
                switch (sqlite3_column_type(st, i)) {
                case SQLITE_NULL:
                    row += "NULL";
                    break;
                case SQLITE_TEXT:
                    row += "'" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i))) + "'";
                    break;
                default:
                    row += NumberText(sqlite3_column_double(st, i));
                }
            }
            rows.push_back(row);
        }
        sqlite3_finalize(st);
        return rows;
    }

private:
    sqlite3_stmt* Prepare(const std::string& Sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error("SQLite: " + std::string(sqlite3_errmsg(FDb)) + " in " + Sql);
        return st;
    }
public:
    // Runs a statement without rows; the count of rows it changed.
    int Change(const std::string& Sql) {
        sqlite3_stmt* st = Prepare(Sql);
        const int done = sqlite3_step(st);
        sqlite3_finalize(st);
        if (done != SQLITE_DONE)
            throw std::runtime_error("SQLite: " + std::string(sqlite3_errmsg(FDb)) + " in " + Sql);
        return sqlite3_changes(FDb);
    }
    // Puts T back to its generated rows.
    void Reset(const TTableData& T) {
        Change("DELETE FROM " + T.name);
        Fill(T);
    }

private:
    void Fill(const TTableData& T) {
        std::string marks;
        for (size_t i = 0; i < T.columns.size(); ++i)
            marks += i ? ", ?" : "?";
        sqlite3_stmt* st = Prepare("INSERT INTO " + T.name + " VALUES (" + marks + ")");
        for (const std::vector<TCell>& row : T.rows) {
            for (size_t i = 0; i < row.size(); ++i) {
                const int at = int(i) + 1;
                if (row[i].isNull)
                    sqlite3_bind_null(st, at);
                else if (row[i].isText)
                    sqlite3_bind_text(st, at, row[i].text.c_str(), -1, SQLITE_TRANSIENT);
                else
                    sqlite3_bind_int64(st, at, row[i].number);
            }
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
    }

    sqlite3* FDb = nullptr;
};

// The rows of A not matched by a row of B (as multisets).
TRows Minus(TRows A, TRows B) {
    std::sort(A.begin(), A.end());
    std::sort(B.begin(), B.end());
    TRows left;
    std::set_difference(A.begin(), A.end(), B.begin(), B.end(), std::back_inserter(left));
    return left;
}

class DifferentialTest : public ::testing::Test {
protected:
    DifferentialTest() {
        EngineStartup();
        db = std::make_unique<TEasyDatabase>();
        db->SetDatabaseName("diff");
        db->SetDirectory(dir.str());
    }
    ~DifferentialTest() override {
        open.clear();
        db.reset();
        EngineShutdown();
    }

    void Load(const std::vector<TTableData>& Tables) {
        for (const TTableData& t : Tables) {
            TEasyTable& table = *open.emplace_back(std::make_unique<TEasyTable>());
            table.SetDatabaseName("diff");
            table.SetTableName(t.name);
            for (const TColumnDef& c : t.columns)
                table.FieldDefs().Add(c.name, c.isText ? ftString : ftInteger, c.isText ? 20 : 0);
            table.CreateTable();
            table.Open();
            Fill(table, t);
        }
    }
    // Rows go in as the engine writes its result tables, the view rebuilt once at the end
    // instead of patched row by row.
    static void Fill(TEasyTable& Table, const TTableData& T) {
        Table.FreezeVisibleRecords();
        TETblDataValue value;
        for (const std::vector<TCell>& row : T.rows) {
            TDatasetAccess(Table).DirectInsert();
            for (size_t i = 0; i < row.size(); ++i) {
                if (row[i].isNull)
                    continue;
                if (row[i].isText)
                    SetStringValue(value, row[i].text);
                else
                    SetIntegerValue(value, int32_t(row[i].number));
                TDatasetAccess(Table).SetFieldValue(value, int32_t(i));
                value.Clear();
            }
            TDatasetAccess(Table).DirectPost();
        }
        Table.UnfreezeVisibleRecords(true);
    }
    // Puts the table named Name back to its generated rows in both engines.
    void Reset(const std::vector<TTableData>& Tables, const std::string& Name, TSqliteMirror& Sqlite) {
        for (size_t i = 0; i < Tables.size(); ++i) {
            if (Tables[i].name != Name)
                continue;
            open[i]->EmptyTable();
            Fill(*open[i], Tables[i]);
            Sqlite.Reset(Tables[i]);
        }
    }

    TRows Select(const std::string& Sql) {
        TEasyQuery q;
        q.SetDatabaseName("diff");
        q.SetSQL(Sql);
        q.Open();
        TRows rows;
        for (q.First(); !q.Eof(); q.Next()) {
            std::string row;
            for (int32_t i = 0; i < q.FieldCount(); ++i) {
                const TField& f = *q.Fields()[i];
                row += i ? "|" : "";
                if (f.IsNull())
                    row += "NULL";
                else if (f.DataType() == ftString)
                    row += "'" + f.AsString() + "'";
                else
                    row += NumberText(f.AsFloat());
            }
            rows.push_back(row);
        }
        return rows;
    }

    // Empty when both engines agree on S, else what tells the mismatch.
    std::string Mismatch(const TStatement& S, TSqliteMirror& Sqlite) {
        TRows expected = Sqlite.Select(S.sqliteSql);
        TRows actual;
        std::string error;
        try {
            actual = Select(S.engineSql);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!S.ordered) {
            std::sort(expected.begin(), expected.end());
            std::sort(actual.begin(), actual.end());
        }
        if (error.empty() && actual == expected)
            return {};
        return S.engineSql + "\n  SQLite: " + S.sqliteSql + "\n  " + (error.empty() ? "" : "error: " + error + "\n  ") +
               "only in the engine " + ::testing::PrintToString(Minus(actual, expected)) + "\n  only in SQLite " +
               ::testing::PrintToString(Minus(expected, actual)) + "\n  rows " + std::to_string(actual.size()) +
               " against " + std::to_string(expected.size());
    }

    // Empty when both engines make the same change S and count the same changed rows, else
    // what tells the mismatch.
    std::string ChangeMismatch(const TStatement& S, TSqliteMirror& Sqlite) {
        const int expected = Sqlite.Change(S.sqliteSql);
        int32_t changed = 0;
        std::string error;
        try {
            TEasyQuery q;
            q.SetDatabaseName("diff");
            q.SetSQL(S.engineSql);
            q.ExecSQL();
            changed = q.RowsAffected();
        } catch (const std::exception& e) {
            error = e.what();
        }
        const std::string check = "SELECT * FROM " + S.changes;
        const std::string table = Mismatch({check, check, false, {}, false}, Sqlite);
        if (error.empty() && table.empty() && (!S.countsRows || changed == expected))
            return {};
        return S.engineSql + (S.engineSql == S.sqliteSql ? "" : "\n  SQLite: " + S.sqliteSql) + "\n  " +
               (error.empty() ? "" : "error: " + error + "\n  ") + "changed rows " + std::to_string(changed) +
               " against " + std::to_string(expected) + (table.empty() ? "" : "\n  then " + table);
    }

    // Runs Count statements of the generator seeded with Seed; stops after a few mismatches.
    // A group of data changes is followed by putting its table back.
    void Run(uint32_t Seed, int Count) {
        TDiffGenerator gen(Seed);
        const std::vector<TTableData> tables = gen.Collection();
        Load(tables);
        TSqliteMirror sqlite(tables);
        int failures = 0;
        for (int i = 0; i < Count && failures < 5;) {
            const std::vector<TStatement> group = gen.Next();
            for (const TStatement& s : group) {
                const std::string mismatch = s.changes.empty() ? Mismatch(s, sqlite) : ChangeMismatch(s, sqlite);
                if (!mismatch.empty()) {
                    ++failures;
                    ADD_FAILURE() << "seed " << Seed << " statement " << i << ":\n  " << mismatch;
                }
                ++i;
            }
            if (!group.front().changes.empty())
                Reset(tables, group.front().changes, sqlite);
        }
    }

    test::TTempFolder dir;
    std::unique_ptr<TEasyDatabase> db;
    std::vector<std::unique_ptr<TEasyTable>> open;
};

class DifferentialSeedTest : public DifferentialTest, public ::testing::WithParamInterface<uint32_t> {};

// A number from the environment, else Default.
uint32_t FromEnvironment(const char* Name, uint32_t Default) {
    const char* text = std::getenv(Name);
    return text ? uint32_t(std::strtoul(text, nullptr, 10)) : Default;
}

// Three seeds of a thousand statements each, about ten milliseconds a statement under the
// sanitizers; ZAM_DIFF_STATEMENTS (per seed) and ZAM_DIFF_SEED (added to each seed) change a
// run by hand.
TEST_P(DifferentialSeedTest, GeneratedSelectsAgreeWithSQLite) {
    Run(GetParam() + FromEnvironment("ZAM_DIFF_SEED", 0), int(FromEnvironment("ZAM_DIFF_STATEMENTS", 1000)));
}

INSTANTIATE_TEST_SUITE_P(Seeds, DifferentialSeedTest, ::testing::Values(1u, 2u, 3u));

// Statements the generator once found the engine answering wrongly.
TEST_F(DifferentialTest, MendedMismatchesStayMended) {
    TDiffGenerator gen(7);
    const std::vector<TTableData> tables = gen.Collection();
    Load(tables);
    TSqliteMirror sqlite(tables);
    const char* const statements[] = {
        // A column selected twice from one table was "not found".
        "SELECT x.Song, x.Song FROM tracks x WHERE x.id < 5",
        "SELECT Song, Song AS b FROM tracks WHERE id < 5",
    };
    for (const char* sql : statements)
        EXPECT_EQ(Mismatch({sql, sql, false, {}, false}, sqlite), "");
    const struct {
        const char *sql, *table;
    } changes[] = {
        // UPDATE read its rows' ids through a misaligned pointer (the sanitizer stops there).
        {"UPDATE artists SET Country = 'Neu' WHERE id < 4", "artists"},
    };
    for (const auto& c : changes)
        EXPECT_EQ(ChangeMismatch({c.sql, c.sql, false, c.table, true}, sqlite), "");
}

} // namespace
} // namespace zam::diff
