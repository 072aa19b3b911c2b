// Index build and key search against SQLite on the same records. 1,000,000 records of
// a records-like table (artist, title, year, price; artists repeat about 20 times each),
// held in memory on both sides (record slots here, an in-memory database for SQLite), so
// that the sort and the search are measured rather than the disk:
//   BuildIndex1M: an index on (artist, year), built from scratch;
//   Search100k:   100,000 look-ups of an existing (artist, year) key in that index.
// The engine orders strings by its fixed collation; SQLite compares bytes (BINARY).
//
// AddKeys at 100k and 1M: the index side alone of the table's BulkInsert, n records added
// one by one to an empty table's indexes of the record id, artist and year.
//
// UpdateKeys / DeleteKeys at 100k and 1M: the index side alone of the table's Update10
// and Delete10 (bench_table), on record slots in memory: n/10 random records get another
// artist and year (each index of the record id, artist and year searched and moved), or
// are deleted (the last record taking the number). No disk and no SQLite side: these
// show how a record's index work grows from 100k to 1M entries (n log n: 1.2).
#include "bench/support/XorShift.h"
#include "engine/storage/text/ETblStrFunc.h"
#include "engine/table/index/TableIndex.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zam;

constexpr int32_t kRecords = 1000000;
constexpr int32_t kArtists = 50000;
constexpr int32_t kSearches = 100000;

using zam::bench::TXorShift;

std::string MakeName(TXorShift& rng, int words) {
    static const char* const syllables[] = {"ka", "lo", "mi", "ne", "ro", "sa", "ti", "vu", "be", "do",
                                            "fa", "gu", "ha", "je", "wi", "zo", "ar", "el", "in", "us"};
    std::string s;
    for (int w = 0; w < words; ++w) {
        if (w)
            s += ' ';
        int n = 2 + int(rng.Next(3));
        for (int k = 0; k < n; ++k)
            s += syllables[rng.Next(20)];
        s[s.size() - size_t(2 * n)] = char(s[s.size() - size_t(2 * n)] - 'a' + 'A');
    }
    return s;
}

struct TRow {
    std::string artist, title;
    int32_t year;
    double price;
};

// The records, the table headers and slots, and the same rows in SQLite.
class TData {
public:
    TData() {
        StrFuncUnitInit();
        TXorShift rng(0x5DEECE66Dull);
        std::vector<std::string> artists;
        for (int32_t i = 0; i < kArtists; ++i)
            artists.push_back(MakeName(rng, 1 + int(rng.Next(2))));
        rows.reserve(kRecords);
        for (int32_t i = 0; i < kRecords; ++i)
            rows.push_back({artists[rng.Next(kArtists)], MakeName(rng, 2), 1950 + int32_t(rng.Next(76)),
                            double(rng.Next(5000)) / 100});
        MakeZam();
        MakeSqlite();
        for (int32_t i = 0; i < kSearches; ++i)
            probes.push_back(int32_t(rng.Next(kRecords)));
    }
    ~TData() { sqlite3_close(db); }

    TTableFileHeaders headers;
    std::unique_ptr<TMemoryRecordSlots> slots;
    std::unique_ptr<TIndexList> indexes;
    sqlite3* db = nullptr;
    std::vector<TRow> rows;
    std::vector<int32_t> probes; // records whose key is searched

    void Exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            std::string text = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(text);
        }
    }

private:
    void AddField(const char* name, TFieldType type, int32_t declaredSize) {
        FieldHeaderType f;
        f.name.assign(name);
        f.fieldType = type;
        f.size = FieldStorageSize(type, declaredSize);
        headers.fieldHeaders.push_back(f);
    }

    void MakeZam() {
        headers.tableHeader.sequenceName.assign("id");
        AddField("artist", ftString, 40);
        AddField("title", ftString, 40);
        AddField("year", ftInteger, 0);
        AddField("price", ftFloat, 0);
        headers.UpdateLayout();
        const TRecordLayout& l = headers.layout;
        slots = std::make_unique<TMemoryRecordSlots>(l.recInfoBufferSize);
        slots->Reserve(kRecords);
        std::vector<uint8_t> image(size_t(l.recInfoBufferSize));
        for (int32_t i = 0; i < kRecords; ++i) {
            std::fill(image.begin(), image.end(), 0);
            TRecordSlot slot(l, image);
            const TRow& r = rows[size_t(i)];
            std::memcpy(slot.FieldData(0).data(), r.artist.c_str(), r.artist.size() + 1);
            std::memcpy(slot.FieldData(1).data(), r.title.c_str(), r.title.size() + 1);
            std::memcpy(slot.FieldData(2).data(), &r.year, 4);
            std::memcpy(slot.FieldData(3).data(), &r.price, 8);
            slot.SetRecordId(i + 1);
            slots->Append(image.data());
        }
        headers.tableHeader.recordCount = kRecords;
        indexes = std::make_unique<TIndexList>(headers, *slots);
        indexes->CreateAutoIndexes(false);
    }

    void MakeSqlite() {
        if (sqlite3_open(":memory:", &db) != SQLITE_OK)
            throw std::runtime_error("sqlite3_open");
        Exec("PRAGMA synchronous=OFF");
        Exec("CREATE TABLE records(id INTEGER PRIMARY KEY, artist TEXT, title TEXT, year INTEGER, price REAL)");
        Exec("BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO records VALUES(?,?,?,?,?)", -1, &insert, nullptr);
        for (int32_t i = 0; i < kRecords; ++i) {
            const TRow& r = rows[size_t(i)];
            sqlite3_bind_int(insert, 1, i + 1);
            sqlite3_bind_text(insert, 2, r.artist.c_str(), int(r.artist.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, r.title.c_str(), int(r.title.size()), SQLITE_STATIC);
            sqlite3_bind_int(insert, 4, r.year);
            sqlite3_bind_double(insert, 5, r.price);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec("COMMIT");
    }
};

TData& Data() {
    static TData data;
    return data;
}

void BM_BuildIndexZam(benchmark::State& state) {
    TData& d = Data();
    for (auto _ : state) {
        d.indexes->AddIndex("byArtistYear", "artist;year", 0, "", "");
        state.PauseTiming();
        d.indexes->DeleteIndex("byArtistYear");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_BuildIndexSqlite(benchmark::State& state) {
    TData& d = Data();
    for (auto _ : state) {
        d.Exec("CREATE INDEX byArtistYear ON records(artist, year)");
        state.PauseTiming();
        d.Exec("DROP INDEX byArtistYear");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

// Key buffers: the searched records' images, copied out as a dataset's key buffer is.
std::vector<std::vector<uint8_t>> ProbeKeys(TData& d) {
    std::vector<std::vector<uint8_t>> keys;
    for (int32_t r : d.probes) {
        const uint8_t* p = d.slots->GetRecordDataPtr(r);
        keys.emplace_back(p, p + d.slots->SlotSize());
    }
    return keys;
}

void BM_SearchZam(benchmark::State& state) {
    TData& d = Data();
    if (!d.indexes->IsIndexExists("byArtistYear"))
        d.indexes->AddIndex("byArtistYear", "artist;year", 0, "", "");
    int32_t n = d.indexes->IndexOf("byArtistYear");
    if (const char* limit = std::getenv("ZAM_KEY_COPY_LIMIT"))
        d.indexes->KeyCopyLimit = std::atoi(limit);
    const std::vector<std::vector<uint8_t>> keys = ProbeKeys(d);
    int64_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const auto& key : keys)
            found += d.indexes->FindKeyInIndex(key.data(), n, 2, false, true) >= 0;
        benchmark::DoNotOptimize(found);
    }
    if (found != kSearches)
        state.SkipWithError("a key was not found");
    state.SetItemsProcessed(int64_t(state.iterations()) * kSearches);
}

void BM_SearchSqlite(benchmark::State& state) {
    TData& d = Data();
    d.Exec("CREATE INDEX IF NOT EXISTS byArtistYear ON records(artist, year)");
    sqlite3_stmt* find = nullptr;
    sqlite3_prepare_v2(d.db, "SELECT id FROM records WHERE artist=? AND year=? LIMIT 1", -1, &find, nullptr);
    int64_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (int32_t r : d.probes) {
            const TRow& row = d.rows[size_t(r)];
            sqlite3_bind_text(find, 1, row.artist.c_str(), int(row.artist.size()), SQLITE_STATIC);
            sqlite3_bind_int(find, 2, row.year);
            found += sqlite3_step(find) == SQLITE_ROW;
            sqlite3_reset(find);
        }
        benchmark::DoNotOptimize(found);
    }
    sqlite3_finalize(find);
    if (found != kSearches)
        state.SkipWithError("a key was not found");
    state.SetItemsProcessed(int64_t(state.iterations()) * kSearches);
}

// Look-ups by record id through the record-id index (index 0), as a dataset finds a
// bookmark; SQLite by its integer primary key.
void BM_SearchIdZam(benchmark::State& state) {
    TData& d = Data();
    const std::vector<std::vector<uint8_t>> keys = ProbeKeys(d);
    int64_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const auto& key : keys)
            found += d.indexes->FindKeyInIndex(key.data(), 0, 1, true, true) >= 0;
        benchmark::DoNotOptimize(found);
    }
    if (found != kSearches)
        state.SkipWithError("an id was not found");
    state.SetItemsProcessed(int64_t(state.iterations()) * kSearches);
}

void BM_SearchIdSqlite(benchmark::State& state) {
    TData& d = Data();
    sqlite3_stmt* find = nullptr;
    sqlite3_prepare_v2(d.db, "SELECT artist FROM records WHERE id=?", -1, &find, nullptr);
    int64_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (int32_t r : d.probes) {
            sqlite3_bind_int(find, 1, r + 1);
            found += sqlite3_step(find) == SQLITE_ROW;
            sqlite3_reset(find);
        }
        benchmark::DoNotOptimize(found);
    }
    sqlite3_finalize(find);
    if (found != kSearches)
        state.SkipWithError("an id was not found");
    state.SetItemsProcessed(int64_t(state.iterations()) * kSearches);
}

// A table of n records (id, artist of n/20 names, year of 75) with its record-id index
// and indexes on artist and on year, each with key copies, as the collection's. Not
// filled: the table is empty and the n records' images wait in `pending`.
class TWriteData {
public:
    explicit TWriteData(int32_t n, bool filled = true) {
        StrFuncUnitInit();
        headers.tableHeader.sequenceName.assign("id");
        FieldHeaderType artist;
        artist.name.assign("artist");
        artist.fieldType = ftString;
        artist.size = FieldStorageSize(ftString, 30);
        headers.fieldHeaders.push_back(artist);
        FieldHeaderType year;
        year.name.assign("year");
        year.fieldType = ftInteger;
        year.size = FieldStorageSize(ftInteger, 0);
        headers.fieldHeaders.push_back(year);
        headers.UpdateLayout();
        slots = std::make_unique<TMemoryRecordSlots>(headers.layout.recInfoBufferSize);
        slots->Reserve(n);
        TXorShift rng(0x2545F491ull);
        for (int32_t i = 0; i < n / 20 + 1; ++i)
            artists.push_back(MakeName(rng, 1 + int(rng.Next(2))));
        std::vector<uint8_t> image(size_t(headers.layout.recInfoBufferSize));
        for (int32_t i = 0; i < n; ++i) {
            Fill(image, rng);
            TRecordSlot(headers.layout, image).SetRecordId(i + 1);
            if (filled)
                slots->Append(image.data());
            else
                pending.insert(pending.end(), image.begin(), image.end());
        }
        // The slots an add fills are touched here, untimed: a page of fresh memory costs
        // far more than a record's index work on some machines, and would hide it.
        for (int32_t i = 0; !filled && i < n; ++i)
            slots->Append(nullptr);
        for (int32_t i = filled ? 0 : n; i > 0; --i)
            slots->Delete(i - 1);
        headers.tableHeader.recordCount = slots->RecordCount();
        indexes = std::make_unique<TIndexList>(headers, *slots);
        indexes->CreateAutoIndexes(false);
        indexes->AddIndex("byArtist", "artist", 0, "", "");
        indexes->AddIndex("byYear", "year", 0, "", "");
        for (int32_t i = 0; i < indexes->Count(); ++i)
            indexes->KeyCopies(i);
    }
    // Another artist and year in a record image.
    void Fill(std::vector<uint8_t>& image, TXorShift& rng) const {
        TRecordSlot slot(headers.layout, image);
        const std::string& name = artists[rng.Next(uint32_t(artists.size()))];
        std::memset(slot.FieldData(0).data(), 0, slot.FieldData(0).size());
        std::memcpy(slot.FieldData(0).data(), name.c_str(), std::min(name.size(), size_t(30)));
        const int32_t year = 1950 + int32_t(rng.Next(75));
        std::memcpy(slot.FieldData(1).data(), &year, 4);
    }

    TTableFileHeaders headers;
    std::unique_ptr<TMemoryRecordSlots> slots;
    std::unique_ptr<TIndexList> indexes;
    std::vector<std::string> artists;
    std::vector<uint8_t> pending;
};

// The index side of the table's BulkInsert: n records added one after the other to an
// empty table, each index (with its key copies) kept in order at every add.
void BM_AddKeysZam(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto d = std::make_unique<TWriteData>(n, false);
        const size_t size = d->slots->SlotSize();
        state.ResumeTiming();
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* image = d->pending.data() + size_t(i) * size;
            d->slots->Append(image);
            d->headers.tableHeader.recordCount = i + 1;
            d->indexes->AddRecordToIndexes(image, i, -1, true);
        }
        state.PauseTiming();
        d.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void BM_UpdateKeysZam(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    TWriteData d(n);
    TXorShift rng(77);
    std::vector<uint8_t> image(size_t(d.slots->SlotSize()));
    for (auto _ : state) {
        for (int32_t i = 0; i < n / 10; ++i) {
            const int32_t recPos = int32_t(rng.Next(uint32_t(n)));
            std::memcpy(image.data(), d.slots->Slot(recPos), image.size());
            d.Fill(image, rng);
            d.indexes->UpdateRecordInIndexes(image.data(), recPos, -1, true);
            std::memcpy(d.slots->Slot(recPos), image.data(), image.size());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * (n / 10));
}

void BM_DeleteKeysZam(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    TWriteData d(n);
    TXorShift rng(78);
    for (auto _ : state) {
        for (int32_t i = 0; i < n / 10; ++i) {
            const int32_t recPos = int32_t(rng.Next(uint32_t(d.slots->RecordCount())));
            d.indexes->DeleteRecordFromIndexes(recPos, -1, true);
            d.slots->Delete(recPos);
            d.headers.tableHeader.recordCount = d.slots->RecordCount();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * (n / 10));
}

} // namespace

BENCHMARK(BM_AddKeysZam)->Name("AddKeys@zam")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UpdateKeysZam)->Name("UpdateKeys@zam")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DeleteKeysZam)->Name("DeleteKeys@zam")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildIndexZam)->Name("BuildIndex1M@zam")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildIndexSqlite)->Name("BuildIndex1M@sqlite")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SearchZam)->Name("Search100k@zam")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SearchSqlite)->Name("Search100k@sqlite")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SearchIdZam)->Name("SearchId100k@zam")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SearchIdSqlite)->Name("SearchId100k@sqlite")->Unit(benchmark::kMillisecond)->Iterations(5);
