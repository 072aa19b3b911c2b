// Compact of a collection database after half of it was deleted, next to SQLite's
// VACUUM of the same data: the collection's "records" table (59 fields, a memo on
// half the records, three indexes), 100,000 records added and every other one
// deleted; then the engine's volume is compacted through the database component
// and SQLite's file vacuumed. Only the compact and the VACUUM are timed. The volume
// is plain or enciphered.
#include "bench/support/CollectionRecords.h"
#include "bench/support/CollectionTables.h"

#include "engine/dataset/EasyDatabase.h"
#include "engine/dataset/EasyDataset.h"
#include "engine/dataset/EngineUnit.h"
#include "platform/db/Field.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>

namespace {

using namespace zam;
using namespace zam::bench;

constexpr int64_t kRecords = 100000;

void CreateRecordsTable(TEasyDatabaseManager* manager) {
    TFieldDefinitions fields;
    for (const TCollectionColumn& c : CollectionColumns())
        fields.push_back({c.name, FieldTypeOf(c.kind), c.size, false});
    TIndexDefinitions indexes;
    for (const std::string& column : kIndexedColumns)
        indexes.push_back({"by_" + column, column, 0, "", ""});
    auto* creator = new TEasyDataManager("records", manager);
    try {
        creator->CreateTable(fields, indexes, false, 1000);
    } catch (...) {
        TEasyDataManager::Free(creator);
        throw;
    }
    TEasyDataManager::Free(creator);
}

// Every column of record r through the dataset's fields (the id numbers itself).
void Fill(TEasyDataset& ds, const TCollectionRecord& r) {
    const auto& columns = CollectionColumns();
    for (size_t c = 0; c < columns.size(); ++c) {
        TField* field = ds.FieldByName(columns[c].name);
        switch (columns[c].kind) {
        case TColumnKind::Text:
            field->SetAsString(r.text[c]);
            break;
        case TColumnKind::Memo:
            if (!r.text[c].empty())
                field->SetAsString(r.text[c]);
            break;
        case TColumnKind::Currency:
            field->SetAsFloat(double(r.number[c]) / 100.0);
            break;
        case TColumnKind::Integer:
            field->SetAsInteger(int32_t(r.number[c]));
            break;
        case TColumnKind::Date: // day 1 = 0001-01-01; none left empty
            if (r.number[c] > 0)
                field->SetAsDateTime(double(r.number[c]) - 693594.0);
            break;
        case TColumnKind::AutoInc:
            break;
        }
    }
}

// A volume of kRecords records of which every other one was deleted.
void MakeHalfDeletedVolume(TEasyDatabase& db) {
    db.Open();
    CreateRecordsTable(db.Handle());
    TEasyDataset ds;
    ds.SetDatabaseName(db.DatabaseName());
    ds.SetTableName("records");
    ds.Open();
    for (int64_t k = 0; k < kRecords; ++k) {
        ds.Append();
        Fill(ds, MakeCollectionRecord(k));
        ds.Post();
    }
    ds.First();
    while (!ds.Eof()) {
        ds.Delete();
        ds.Next();
    }
    ds.Close();
    db.Close();
}

// The volume enciphered when Password is not empty.
double ZamCompact(const std::string& Password) {
    TScratchDir dir;
    EngineStartup();
    double seconds = 0;
    {
        TEasyDatabase db;
        db.SetDatabaseName("collection");
        db.SetPassword(Password);
        db.SetDatabaseFileName((dir.path / "collection.edb").string());
        MakeHalfDeletedVolume(db);
        const auto before = fs::file_size(db.DatabaseFileName());
        std::string log;
        const auto start = std::chrono::steady_clock::now();
        const bool done = db.CompactDatabase(log);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!done)
            throw std::runtime_error("the compact failed: " + log);
        std::printf("zam%s: %llu bytes before, %llu after\n", Password.empty() ? "" : " (encrypted)",
                    (unsigned long long)before,
                    (unsigned long long)fs::file_size(db.DatabaseFileName()));
    }
    EngineShutdown();
    return seconds;
}

double SqliteVacuum() {
    TScratchDir dir;
    {
        TSqliteTable table(dir.path, true, true);
        Exec(table.db, "BEGIN");
        for (int64_t k = 0; k < kRecords; ++k)
            table.Insert(MakeCollectionRecord(k));
        Exec(table.db, "COMMIT");
        Exec(table.db, "DELETE FROM records WHERE id % 2 = 1");
    }
    const fs::path file = dir.path / "records.sqlite";
    const auto before = fs::file_size(file);
    TSqliteTable table(dir.path, true, false);
    const auto start = std::chrono::steady_clock::now();
    Exec(table.db, "VACUUM");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("sqlite: %llu bytes before, %llu after\n", (unsigned long long)before,
                (unsigned long long)fs::file_size(file));
    return seconds;
}

void Register(const std::string& name, std::function<double()> work) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [work](benchmark::State& state) {
                                     for (auto _ : state)
                                         state.SetIterationTime(work());
                                     state.counters["records"] = double(kRecords);
                                 })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

const bool registered = [] {
    Register("CompactHalfDeleted@zam:plain/100k", [] { return ZamCompact(""); });
    Register("CompactHalfDeleted@zam:encrypted/100k", [] { return ZamCompact("secret"); });
    Register("CompactHalfDeleted@sqlite/100k", SqliteVacuum);
    return true;
}();

} // namespace
