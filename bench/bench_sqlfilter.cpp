// WHERE conditions applied as a dataset's SQL filter against SQLite's WHERE, on a table
// "t" (id Integer, year Integer, title String(20)) in a folder with the same rows and an
// index on id and on year on both sides; SQLite runs with synchronous=OFF.
//
// For each size (ZAM_BENCH_SIZES, default "1M"):
//   SQLFilterIdEquals: "id = 5": one record. The condition is parsed, bound to the
//                      dataset's fields and the dataset's view rebuilt; the view reads
//                      only the records the index on id holds for 5, so the time should
//                      not grow with the table beyond the index's depth.
//   SQLFilterYearRange: "year BETWEEN 1970 AND 1975" (6 of 75 years, about 8%): the
//                      records of the index on year between the bounds, shown in the
//                      dataset's default order.
// SQLite: the same WHERE, prepared and stepped through. Building the tables is not timed.
#include "bench/support/BenchSettings.h"
#include "bench/support/CollectionTables.h"
#include "bench/support/FolderDatabase.h"
#include "bench/support/XorShift.h"
#include "engine/dataset/EasyDataset.h"
#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/EngineUnit.h"
#include "engine/dataset/Session.h"
#include "engine/sql/Expression.h"
#include "engine/sql/ParserExpression.h"
#include "engine/sql/SQLFilter.h"
#include "engine/table/files/TableFiles.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zam;
using namespace zam::bench;

std::vector<std::string> Sizes() { return EnvList("ZAM_BENCH_SIZES", "1M"); }


struct TRow {
    int32_t id, year;
    std::string title;
};

TRow MakeRow(int64_t k) {
    TXorShift rng(uint64_t(k) * 2654435761u + 17);
    return {int32_t(k + 1), int32_t(1950 + rng.Next(75)), "Title " + std::to_string(k)};
}

// Both sides of one size, filled with rows 0 .. n-1; the engine's table is read through
// one open dataset.
class TTables {
public:
    explicit TTables(int64_t n) : sqlite_(dir_.path / "t.sqlite") {
        EngineStartup();
        SetDatabaseComponentFactory([](TEasySession& owner) { return std::make_unique<TFolderDatabase>(owner); });
        FillEngine(n);
        FillSqlite(n);
        dataset_ = std::make_unique<TEasyDataset>();
        dataset_->SetDatabaseName(dir_.path.string());
        dataset_->SetTableName("t");
        dataset_->Open();
    }
    ~TTables() {
        dataset_.reset();
        SetDatabaseComponentFactory(nullptr);
        EngineShutdown();
    }

    // The records the dataset shows under the condition.
    int64_t ZamFilter(const std::string& where) {
        TEasyLexer lexer(where, nullptr);
        lexer.GetNextCommand();
        auto condition = std::make_unique<TETblExpression>();
        ParseSearchExpression(lexer, *condition);
        TSQLFilter filter(*dataset_, std::move(condition));
        return dataset_->RecordCount();
    }
    int64_t SqliteFilter(const std::string& where) {
        TStatement select(sqlite_.db, "SELECT id FROM t WHERE " + where);
        int64_t rows = 0;
        while (sqlite3_step(select.get()) == SQLITE_ROW)
            rows += sqlite3_column_int64(select.get(), 0) > 0;
        return rows;
    }

private:
    void FillEngine(int64_t n) {
        TEasySession& session = *GetDefaultSession();
        TAttachedDatabase* db = session.OpenDatabase(dir_.path.string(), "");
        auto* m = new TEasyDataManager("t", db->Handle());
        m->CreateTable({{"id", ftInteger, 0, false}, {"year", ftInteger, 0, false}, {"title", ftString, 20, false}},
                       {{"byId", "id", 0, "", ""}, {"byYear", "year", 0, "", ""}}, false, 1000);
        TEasyDataManager::Free(m);
        TBenchDataset writer;
        writer.tableName = "t";
        writer.Attach(new TEasyDataManager("t", db->Handle()));
        std::vector<uint8_t> slot(size_t(writer.manager->layout.recInfoBufferSize));
        for (int64_t k = 0; k < n; ++k) {
            const TRow row = MakeRow(k);
            std::fill(slot.begin(), slot.end(), uint8_t(0));
            TRecordSlot image(writer.manager->layout, slot);
            std::memcpy(image.FieldData(0).data(), &row.id, 4);
            std::memcpy(image.FieldData(1).data(), &row.year, 4);
            std::memcpy(image.FieldData(2).data(), row.title.data(), row.title.size());
            image.SetRecordId(row.id);
            writer.manager->aaAddRecord(slot.data(), -1);
        }
        writer.manager->FlushBuffers();
        writer.manager->FlushIndexesToDisk();
        writer.Detach();
        session.CloseDatabase(db);
    }
    void FillSqlite(int64_t n) {
        Exec(sqlite_.db, "CREATE TABLE t (id INTEGER, year INTEGER, title TEXT)");
        Exec(sqlite_.db, "BEGIN");
        TStatement insert(sqlite_.db, "INSERT INTO t VALUES (?, ?, ?)");
        for (int64_t k = 0; k < n; ++k) {
            const TRow row = MakeRow(k);
            sqlite3_bind_int(insert.get(), 1, row.id);
            sqlite3_bind_int(insert.get(), 2, row.year);
            sqlite3_bind_text(insert.get(), 3, row.title.data(), int(row.title.size()), SQLITE_STATIC);
            if (sqlite3_step(insert.get()) != SQLITE_DONE)
                throw std::runtime_error(sqlite3_errmsg(sqlite_.db));
            sqlite3_reset(insert.get());
        }
        Exec(sqlite_.db, "COMMIT");
        Exec(sqlite_.db, "CREATE INDEX by_id ON t(id)");
        Exec(sqlite_.db, "CREATE INDEX by_year ON t(year)");
    }

    struct TSqlite {
        explicit TSqlite(const fs::path& file) {
            if (sqlite3_open(file.string().c_str(), &db) != SQLITE_OK)
                throw std::runtime_error("sqlite open");
            Exec(db, "PRAGMA synchronous=OFF");
        }
        ~TSqlite() { sqlite3_close(db); }
        sqlite3* db = nullptr;
    };

    TScratchDir dir_;
    TSqlite sqlite_;
    std::unique_ptr<TEasyDataset> dataset_;
};

TTables& TablesFor(int64_t n) {
    static std::map<int64_t, std::unique_ptr<TTables>> tables;
    if (!tables.count(n)) {
        tables.clear();
        tables[n] = std::make_unique<TTables>(n);
    }
    return *tables[n];
}

void Run(benchmark::State& state, int64_t n, bool zam, const std::string& where) {
    TTables& t = TablesFor(n);
    int64_t rows = 0;
    for (auto _ : state)
        rows = zam ? t.ZamFilter(where) : t.SqliteFilter(where);
    state.counters["rows"] = double(rows);
}

struct TWork {
    const char* name;
    const char* zam; // "year" is a keyword of the engine's dialect: a column of that name is bracketed
    const char* sqlite;
};

const bool registered = [] {
    const TWork works[] = {{"SQLFilterIdEquals", "id = 5", "id = 5"},
                           {"SQLFilterYearRange", "[year] BETWEEN 1970 AND 1975", "year BETWEEN 1970 AND 1975"}};
    for (const std::string& size : Sizes()) {
        const int64_t n = SizeOf(size);
        for (const TWork& work : works)
            for (bool zam : {true, false}) {
                const std::string name = std::string(work.name) + (zam ? "@zam/" : "@sqlite/") + size;
                const std::string where = zam ? work.zam : work.sqlite;
                benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { Run(s, n, zam, where); })
                    ->Unit(benchmark::kMicrosecond);
            }
    }
    return true;
}();

} // namespace
