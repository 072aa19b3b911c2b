// The chunked entry sequence against a flat model: every position, after every kind of
// change, across chunk splits and emptied chunks.
#include "engine/table/containers/ChunkedRows.h"
#include "engine/table/containers/IntArrays.h"
#include "engine/table/index/TableIndexKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

namespace zam {
namespace {

std::vector<uint8_t> RowOf(int32_t value, int32_t width) {
    std::vector<uint8_t> row(static_cast<size_t>(width));
    for (int32_t b = 0; b < width; ++b)
        row[size_t(b)] = uint8_t((value >> (b % 4 * 8)) + b);
    return row;
}

void ExpectSame(const TChunkedRows& rows, const std::vector<std::vector<uint8_t>>& model) {
    ASSERT_EQ(rows.Count(), int32_t(model.size()));
    for (size_t k = 0; k < model.size(); ++k)
        ASSERT_TRUE(std::equal(model[k].begin(), model[k].end(), rows.Row(int32_t(k)))) << "row " << k;
    // A hint from any earlier reach, even one past the last chunk, finds the same rows.
    size_t hint = 1000000;
    for (size_t k = 0; k < model.size(); k += 1 + k % 7) {
        ASSERT_TRUE(std::equal(model[k].begin(), model[k].end(), rows.Row(int32_t(k), hint))) << "row " << k;
        const size_t back = model.size() - 1 - k;
        ASSERT_TRUE(std::equal(model[back].begin(), model[back].end(), rows.Row(int32_t(back), hint)))
            << "row " << back;
    }
    std::vector<uint8_t> flat;
    for (const auto& row : model)
        flat.insert(flat.end(), row.begin(), row.end());
    EXPECT_EQ(rows.Bytes(), flat);
    int32_t next = 0;
    rows.ForEachRun([&](int32_t first, const uint8_t*, int32_t count) {
        EXPECT_EQ(first, next);
        EXPECT_GT(count, 0);
        next = first + count;
    });
    EXPECT_EQ(next, rows.Count());
}

// Wide rows make chunks of 64 rows, so a few thousand changes split and empty many.
TEST(ChunkedRows, FollowsAFlatModelThroughInsertsAndErases) {
    for (int32_t width : {4, 38, 300}) {
        SCOPED_TRACE(width);
        std::mt19937 random{uint32_t(width)};
        TChunkedRows rows(width);
        std::vector<std::vector<uint8_t>> model;
        for (int32_t step = 0; step < 6000; ++step) {
            // Grows for the first half, then shrinks to empty.
            const bool grow = model.empty() || (step < 3000 ? random() % 4 != 0 : random() % 4 == 0);
            if (grow) {
                // Mostly at random, sometimes at either end.
                uint32_t where = random() % 10;
                int32_t k = where == 0 ? 0 : where == 1 ? int32_t(model.size())
                                                        : int32_t(random() % (model.size() + 1));
                std::vector<uint8_t> row = RowOf(step, width);
                rows.Insert(k, row.data());
                model.insert(model.begin() + k, row);
            } else {
                int32_t k = int32_t(random() % model.size());
                rows.Erase(k);
                model.erase(model.begin() + k);
            }
            if (step % 500 == 0)
                ExpectSame(rows, model);
        }
        while (!model.empty()) {
            rows.Erase(0);
            model.erase(model.begin());
        }
        ExpectSame(rows, model);
        std::vector<uint8_t> row = RowOf(1, width);
        rows.Insert(0, row.data()); // usable again once emptied
        ExpectSame(rows, {row});
    }
}

// Adds at the end (and a few rows before it) of every width a key or an entry takes, with
// the last rows read through one hint kept across the changes: the copy of a row of any
// width, the last chunk's rows after its splits, erases at the end, inserts in the middle
// and a clear.
TEST(ChunkedRows, EndWritesAndLastRowsHoldForEveryWidth) {
    for (const int32_t width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 16, 17, 24}) {
        SCOPED_TRACE("width " + std::to_string(width));
        std::mt19937 random{uint32_t(width)};
        TChunkedRows rows(width);
        std::vector<std::vector<uint8_t>> model;
        size_t hint = 0;
        for (int32_t step = 0; step < 5000; ++step) {
            if (step == 2500) { // a clear in the middle, the hint left from before it
                rows.Clear();
                model.clear();
            }
            const uint32_t what = random() % 16;
            const auto n = int32_t(model.size());
            if (n > 0 && what < 3) { // an erase, mostly of the last row
                const int32_t k = what == 0 ? int32_t(random() % uint32_t(n)) : n - 1;
                rows.Erase(k);
                model.erase(model.begin() + k);
            } else {
                const int32_t k = what == 3 && n > 0 ? int32_t(random() % uint32_t(n))
                                  : what == 4          ? std::max(0, n - int32_t(random() % 8))
                                                       : n;
                const std::vector<uint8_t> row = RowOf(step, width);
                rows.Insert(k, row.data());
                model.insert(model.begin() + k, row);
            }
            for (int32_t back = 1; back <= 2 && back <= int32_t(model.size()); ++back) {
                const size_t k = model.size() - size_t(back);
                ASSERT_TRUE(std::equal(model[k].begin(), model[k].end(), rows.Row(int32_t(k), hint)))
                    << "step " << step << ", row " << k;
            }
            if (step % 250 == 0)
                ExpectSame(rows, model);
        }
        ExpectSame(rows, model);
    }
}

// A few hundred chunks (rows of 64 bytes make chunks of 64 rows), split, joined and
// removed in every part of the sequence, keep every position.
TEST(ChunkedRows, PositionsHoldAcrossHundredsOfChunks) {
    constexpr int32_t width = 64;
    TChunkedRows rows(width);
    std::vector<int32_t> model;
    std::mt19937 random{11};
    const auto check = [&] {
        std::vector<std::vector<uint8_t>> flat;
        for (int32_t v : model)
            flat.push_back(RowOf(v, width));
        ExpectSame(rows, flat);
    };
    for (int32_t step = 0; step < 20000; ++step) {
        const int32_t k = step % 3 == 0 ? int32_t(model.size()) : int32_t(random() % (model.size() + 1));
        rows.Insert(k, RowOf(step, width).data());
        model.insert(model.begin() + k, step);
        if (step % 6000 == 0)
            check();
    }
    check();
    for (int32_t step = 0; model.size() > 500; ++step) {
        const int32_t k = int32_t(random() % model.size());
        rows.Erase(k);
        model.erase(model.begin() + k);
        if (step % 6000 == 0)
            check();
    }
    check();
    rows.Assign(rows.Bytes().data(), rows.Count());
    check();
}

// Every kind of positional read made between single writes, each from a hint left
// before the write: a write shifts the first positions of the later chunks and groups
// of chunks, and a read must never take one from before it.
TEST(ChunkedRows, ReadsBetweenWritesFindEveryPosition) {
    constexpr int32_t width = 64; // 64 rows a chunk: a few hundred chunks
    TChunkedRows rows(width);
    std::vector<int32_t> model;
    std::mt19937 random{23};
    std::vector<size_t> hints(4, 0);
    const auto probe = [&] {
        for (size_t& hint : hints) {
            const int32_t k = int32_t(random() % model.size());
            const std::vector<uint8_t> row = RowOf(model[size_t(k)], width);
            ASSERT_TRUE(std::equal(row.begin(), row.end(), rows.Row(k, hint))) << "row " << k;
            ASSERT_TRUE(std::equal(row.begin(), row.end(), rows.Row(k))) << "row " << k;
            int32_t place = -1;
            ASSERT_EQ(rows.FindInChunk(rows.ChunkIdAt(k), row.data(), 0, &place), k);
            ASSERT_EQ(place, rows.PlaceInChunk(k));
            int32_t placeToo = -1;
            ASSERT_EQ(rows.ChunkIdAt(k, placeToo), rows.ChunkIdAt(k));
            ASSERT_EQ(placeToo, place);
        }
    };
    for (int32_t step = 0; step < 30000; ++step) {
        const bool grow = model.size() < 100 || (step < 20000 ? random() % 3 != 0 : random() % 3 == 0);
        if (grow) {
            const int32_t k = int32_t(random() % (model.size() + 1));
            rows.Insert(k, RowOf(step, width).data());
            model.insert(model.begin() + k, step);
        } else {
            const int32_t k = int32_t(random() % model.size());
            rows.Erase(k);
            model.erase(model.begin() + k);
        }
        probe();
        if (HasFatalFailure())
            return;
    }
    std::vector<std::vector<uint8_t>> flat;
    for (int32_t v : model)
        flat.push_back(RowOf(v, width));
    ExpectSame(rows, flat);
}

TEST(ChunkedRows, AssignKeepsOrderAcrossChunks) {
    TChunkedRows rows(300);
    std::vector<std::vector<uint8_t>> model;
    std::vector<uint8_t> flat;
    for (int32_t k = 0; k < 1000; ++k) {
        model.push_back(RowOf(k, 300));
        flat.insert(flat.end(), model.back().begin(), model.back().end());
    }
    rows.Assign(flat.data(), 1000);
    ExpectSame(rows, model);
    rows.Assign(nullptr, 0);
    ExpectSame(rows, {});
}

// Erases spread over the whole sequence leave few, fuller chunks, not many near-empty
// ones that the position search would still have to walk.
TEST(ChunkedRows, ChunksThinnedByErasesAreJoined) {
    TChunkedRows rows(300); // 64 rows a chunk
    std::vector<std::vector<uint8_t>> model;
    for (int32_t k = 0; k < 2000; ++k) {
        model.push_back(RowOf(k, 300));
        rows.Insert(k, model.back().data());
    }
    std::mt19937 random{5};
    while (model.size() > 100) {
        int32_t k = int32_t(random() % model.size());
        rows.Erase(k);
        model.erase(model.begin() + k);
    }
    ExpectSame(rows, model);
    int32_t runs = 0;
    rows.ForEachRun([&](int32_t, const uint8_t*, int32_t) { ++runs; });
    EXPECT_LE(runs, 100 / 16 + 2);
}

struct TRun {
    int32_t first;
    const uint8_t* data;
    int32_t count;
};

std::vector<TRun> RunsOf(const TChunkedRows& rows) {
    std::vector<TRun> runs;
    rows.ForEachRun([&](int32_t first, const uint8_t* data, int32_t count) { runs.push_back({first, data, count}); });
    return runs;
}

// A chunk moves (its rows copied to a new place) at most once as it fills up to its
// split, not at every few rows. Chunks are made by Assign, by the first insert and
// splits, and grown by merges; each is filled to one row short of its split (128 rows
// of 300 bytes).
TEST(ChunkedRows, ChunksMoveAtMostOnceAsTheyFill) {
    struct TCase {
        const char* made;
        std::function<void(TChunkedRows&, std::vector<std::vector<uint8_t>>&)> make;
    };
    const std::vector<TCase> cases = {
        {"assigned",
         [](TChunkedRows& rows, std::vector<std::vector<uint8_t>>& model) {
             std::vector<uint8_t> flat;
             for (int32_t k = 0; k < 640; ++k) {
                 model.push_back(RowOf(k, 300));
                 flat.insert(flat.end(), model.back().begin(), model.back().end());
             }
             rows.Assign(flat.data(), 640);
         }},
        {"split",
         [](TChunkedRows& rows, std::vector<std::vector<uint8_t>>& model) {
             for (int32_t k = 0; k < 640; ++k) {
                 model.push_back(RowOf(k, 300));
                 rows.Insert(k, model.back().data());
             }
         }},
        {"merged",
         [](TChunkedRows& rows, std::vector<std::vector<uint8_t>>& model) {
             for (int32_t k = 0; k < 2000; ++k) {
                 model.push_back(RowOf(k, 300));
                 rows.Insert(k, model.back().data());
             }
             std::mt19937 random{9};
             while (model.size() > 300) {
                 const int32_t k = int32_t(random() % model.size());
                 rows.Erase(k);
                 model.erase(model.begin() + k);
             }
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.made);
        TChunkedRows rows(300);
        std::vector<std::vector<uint8_t>> model;
        c.make(rows, model);
        std::vector<TRun> runs = RunsOf(rows);
        // From the last chunk back, so the positions of the chunks still to fill stand.
        // Row `first` stays the chunk's first row: its address changes by one row when
        // the rows before an insert move down, and any other way only when the chunk's
        // rows all move (a new buffer cannot start a row before a live one's row).
        for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
            int32_t moves = 0;
            for (int32_t n = run->count; n < 127; ++n) {
                const int32_t k = run->first + n / 2;
                model.insert(model.begin() + k, RowOf(100000 + k, 300));
                rows.Insert(k, model[size_t(k)].data());
                const uint8_t* data = rows.Row(run->first);
                moves += data != run->data && data != run->data - 300;
                run->data = data;
            }
            EXPECT_LE(moves, 1) << "chunk at " << run->first;
        }
        int32_t chunks = 0;
        rows.ForEachRun([&](int32_t, const uint8_t*, int32_t count) {
            EXPECT_EQ(count, 127);
            ++chunks;
        });
        EXPECT_EQ(chunks, int32_t(runs.size()));
        ExpectSame(rows, model);
    }
}

// Where a write lands in its chunk: at either end, one row in from it, in the middle, or
// anywhere. Each chunk is picked at random and the place within it by the pattern.
struct TChunkPlace {
    const char* name;
    std::function<int32_t(int32_t rows, std::mt19937& random)> place; // 0 .. rows
};

std::vector<TChunkPlace> ChunkPlaces() {
    return {
        {"at the front", [](int32_t, std::mt19937&) { return 0; }},
        {"one in from the front", [](int32_t, std::mt19937&) { return 1; }},
        {"in the middle", [](int32_t rows, std::mt19937&) { return rows / 2; }},
        {"one in from the end", [](int32_t rows, std::mt19937&) { return rows - 1; }},
        {"at the end", [](int32_t rows, std::mt19937&) { return rows; }},
        {"anywhere", [](int32_t rows, std::mt19937& random) { return int32_t(random() % uint32_t(rows + 1)); }},
    };
}

// Hears the rows a split or merge moves, checks that the chunk names them where they
// stand, and keeps the chunk id of every row (a row changes chunks only this way).
class TMovesHeard : public TChunkMoves {
public:
    TMovesHeard(const TChunkedRows& rows, std::vector<uint32_t>& idOf) : rows_(rows), idOf_(idOf) {}
    void Moved(uint32_t chunkId, int32_t firstPlace, const uint8_t* moved, int32_t count) override {
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t* row = moved + size_t(i) * size_t(rows_.Width());
            EXPECT_EQ(rows_.RowAtPlace(chunkId, firstPlace + i), row) << "place " << firstPlace + i;
            uint32_t value = 0; // as RowOf spells it
            for (uint32_t b = 0; b < 4; ++b)
                value |= uint32_t(uint8_t(row[b] - b)) << (b * 8);
            ASSERT_LT(value, idOf_.size());
            idOf_[value] = chunkId;
        }
    }

private:
    const TChunkedRows& rows_;
    std::vector<uint32_t>& idOf_;
};

// Writes at both ends of chunks and in their middle, through splits, joins and emptied
// chunks, with and without a listener for the moves: after every step each row stands
// in order, and its chunk id and its place there (counted from the chunk's first row,
// wherever that stands in the chunk's memory) agree for every way of asking.
TEST(ChunkedRows, WritesAtChunkEndsKeepPlacesAndIds) {
    constexpr int32_t width = 64; // 64 rows a chunk: a few chunks hold the rows
    for (const bool listen : {false, true}) {
        for (const TChunkPlace& at : ChunkPlaces()) {
            SCOPED_TRACE(std::string(at.name) + (listen ? ", moves heard" : ""));
            std::mt19937 random{17};
            TChunkedRows rows(width);
            std::vector<int32_t> model;
            std::vector<uint32_t> idOf;
            TMovesHeard heard(rows, idOf);
            TChunkMoves* moves = listen ? &heard : nullptr;
            for (int32_t step = 0; step < 1500; ++step) {
                // Grows to a few hundred rows, shrinks to a few, grows again.
                const int32_t phase = step / 500;
                const bool grow = model.size() < 2 || (phase == 1 ? random() % 4 == 0 : random() % 4 != 0);
                const std::vector<TRun> runs = RunsOf(rows);
                const TRun run = runs.empty() ? TRun{0, nullptr, 0} : runs[random() % runs.size()];
                const int32_t place = run.count == 0 ? 0 : at.place(run.count, random);
                if (grow) {
                    const int32_t value = step;
                    idOf.resize(size_t(value) + 1, 0xFFFFFFFF);
                    rows.Insert(run.first + place, RowOf(value, width).data(), moves);
                    model.insert(model.begin() + run.first + place, value);
                    idOf[size_t(value)] = rows.ChunkIdAt(run.first + place);
                } else {
                    const int32_t k = run.first + std::min(place, run.count - 1);
                    rows.Erase(k, moves);
                    model.erase(model.begin() + k);
                }
                ASSERT_EQ(rows.Count(), int32_t(model.size()));
                for (const TRun& now : RunsOf(rows)) {
                    for (int32_t p = 0; p < now.count; ++p) {
                        const int32_t k = now.first + p;
                        const std::vector<uint8_t> row = RowOf(model[size_t(k)], width);
                        ASSERT_TRUE(std::equal(row.begin(), row.end(), rows.Row(k))) << "step " << step << ", row " << k;
                        ASSERT_EQ(now.data + size_t(p) * width, rows.Row(k)) << "step " << step << ", row " << k;
                        int32_t place = -1;
                        const uint32_t id = rows.ChunkIdAt(k, place);
                        ASSERT_EQ(place, p) << "step " << step << ", row " << k;
                        ASSERT_EQ(rows.PlaceInChunk(k), p);
                        ASSERT_EQ(rows.RowAtPlace(id, p), rows.Row(k));
                        int32_t found = -1;
                        const int32_t near = p + int32_t(random() % 9) - 4;
                        ASSERT_EQ(rows.FindInChunk(id, row.data(), near, &found), k) << "step " << step;
                        ASSERT_EQ(found, p);
                        if (listen) {
                            ASSERT_EQ(idOf[size_t(model[size_t(k)])], id) << "step " << step << ", row " << k;
                        }
                    }
                }
            }
        }
    }
}

// A locator's search in a chunk looks at the rows next to its guess one by one and then
// scans windows that widen around it: every row is found from guesses at every distance,
// on either side, at the edges of the close look and of the windows and beyond the chunk's
// ends, for 4-byte entries and wider rows alike; a row the chunk does not hold is not.
TEST(ChunkedRows, FindInChunkFindsEveryRowFromGuessesAtAnyDistance) {
    const int32_t offsets[] = {0, 1, -1, 2, -2, 7, -7, 8, -8, 9, -9, 31, -31, 32, -32, 33, -33, 100, -100, 600, -600};
    for (const int32_t width : {4, 12}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const int32_t count = width == 4 ? 250 : 80; // one chunk
        std::vector<uint8_t> bytes;
        for (int32_t v = 0; v < count; ++v) {
            const std::vector<uint8_t> row = RowOf(3 * v + 1, width);
            bytes.insert(bytes.end(), row.begin(), row.end());
        }
        TChunkedRows rows(width);
        rows.Assign(bytes.data(), count);
        const uint32_t id = rows.ChunkIdAt(0);
        ASSERT_EQ(rows.ChunkIdAt(count - 1), id);
        for (int32_t k = 0; k < count; ++k)
            for (const int32_t offset : offsets) {
                int32_t place = -1;
                ASSERT_EQ(rows.FindInChunk(id, RowOf(3 * k + 1, width).data(), k + offset, &place), k)
                    << "row " << k << ", guess " << k + offset;
                ASSERT_EQ(place, k);
            }
        for (const int32_t guess : {0, 5, count / 2, count - 1, count + 20})
            EXPECT_EQ(rows.FindInChunk(id, RowOf(3 * count + 1, width).data(), guess), -1) << "guess " << guess;
    }
}

// An insert or erase moves only the rows on the shorter side of its place in the chunk,
// whichever side that is: a chunk holds room before its rows as well as after them. A
// chunk whose room on the shorter side has run out sets its rows out afresh (all of
// them move once); one growing at its front does so at most once in each stretch
// between its splits and joins, which must not lose the room they leave at its front.
// (A row put after a chunk's last row is counted at the front of the next chunk: it goes
// there, or to the end of its chunk when that moves no rows.)
TEST(ChunkedRows, WritesMoveTheShorterSide) {
    constexpr int32_t width = 64; // 64 rows a chunk, room for 128
    for (const TChunkPlace& at : ChunkPlaces()) {
        SCOPED_TRACE(at.name);
        const bool atTheFront = std::string(at.name) == "at the front";
        std::mt19937 random{29};
        TChunkedRows rows(width);
        std::vector<int32_t> model;
        for (int32_t k = 0; k < 640; ++k) // full chunks, as a table just opened holds them
            model.push_back(k);
        std::vector<uint8_t> flat;
        for (int32_t v : model) {
            const std::vector<uint8_t> row = RowOf(v, width);
            flat.insert(flat.end(), row.begin(), row.end());
        }
        rows.Assign(flat.data(), int32_t(model.size()));
        std::vector<int32_t> setOuts; // per chunk id, since its last split or join
        for (int32_t step = 0; step < 3000; ++step) {
            const int32_t phase = step / 1000; // grows, thins (joins), grows again
            const bool grow = phase == 1 ? random() % 4 == 0 : random() % 4 != 0;
            const std::vector<TRun> runs = RunsOf(rows);
            size_t chunk = random() % runs.size();
            int32_t place = std::min(at.place(runs[chunk].count, random), runs[chunk].count - (grow ? 0 : 1));
            if (place == runs[chunk].count && chunk + 1 < runs.size()) {
                ++chunk;
                place = 0;
            }
            const TRun run = runs[chunk];
            const uint32_t id = rows.ChunkIdAt(run.first);
            if (setOuts.size() <= id)
                setOuts.resize(size_t(id) + 1, 0);
            if (grow) {
                const int32_t value = 10000 + step;
                rows.Insert(run.first + place, RowOf(value, width).data());
                model.insert(model.begin() + run.first + place, value);
            } else {
                rows.Erase(run.first + place);
                model.erase(model.begin() + run.first + place);
            }
            const std::vector<TRun> now = RunsOf(rows);
            if (now.size() != runs.size()) { // split or joined: a new stretch for both
                std::fill(setOuts.begin(), setOuts.end(), 0);
                continue;
            }
            // Which of the rows that stood in the chunk before stand elsewhere now.
            const int32_t kept = grow ? run.count : run.count - 1;
            int32_t moved = 0;
            for (int32_t p = 0, old = 0; p < kept; ++p, ++old) {
                if (old == place && !grow)
                    ++old; // the erased row
                const int32_t k = run.first + p + (grow && p >= place ? 1 : 0);
                const std::vector<uint8_t> row = RowOf(model[size_t(k)], width);
                ASSERT_TRUE(std::equal(row.begin(), row.end(), rows.Row(k))) << "step " << step << ", row " << k;
                moved += rows.Row(k) != run.data + size_t(old) * width;
            }
            const int32_t shorter = std::min(place, kept - place);
            // A few rows short of its split a chunk has no room worth setting out: the
            // side that has room moves.
            if (grow && run.count >= 2 * 64 - 4 && moved == kept - shorter)
                continue;
            if (grow && moved == kept && moved > shorter) {
                ++setOuts[id];
                if (atTheFront) {
                    ASSERT_LE(setOuts[id], 1) << "step " << step << ": the chunk's room at that end was lost";
                }
            } else {
                ASSERT_EQ(moved, shorter) << "step " << step << ", place " << place << " of " << run.count;
            }
        }
        std::vector<std::vector<uint8_t>> expected;
        for (int32_t v : model)
            expected.push_back(RowOf(v, width));
        ExpectSame(rows, expected);
    }
}

// Every way of finding a position's chunk agrees with the chunks as they stand in order:
// its row, its chunk id and place, the rows of its chunk, and a read from a stale hint.
void ExpectEveryPositionFound(const TChunkedRows& rows, const std::vector<int32_t>& model, int32_t width,
                              const std::string& when) {
    ASSERT_EQ(rows.Count(), int32_t(model.size())) << when;
    size_t hint = 0;
    for (const TRun& run : RunsOf(rows)) {
        for (int32_t p = 0; p < run.count; ++p) {
            const int32_t k = run.first + p;
            const std::vector<uint8_t> row = RowOf(model[size_t(k)], width);
            const uint8_t* at = run.data + size_t(p) * size_t(width);
            ASSERT_TRUE(std::equal(row.begin(), row.end(), at)) << when << ", row " << k;
            ASSERT_EQ(rows.Row(k), at) << when << ", row " << k;
            ASSERT_EQ(rows.Row(k, hint), at) << when << ", row " << k;
            int32_t place = -1;
            const uint32_t id = rows.ChunkIdAt(k, place);
            ASSERT_EQ(place, p) << when << ", row " << k;
            ASSERT_EQ(rows.RowAtPlace(id, p), at) << when << ", row " << k;
            int32_t first = -1, count = -1;
            ASSERT_EQ(rows.ChunkRowsAt(k, first, count), run.data) << when << ", row " << k;
            ASSERT_EQ(first, run.first) << when << ", row " << k;
            ASSERT_EQ(count, run.count) << when << ", row " << k;
            uint32_t rowId = 0;
            int32_t rowPlace = -1;
            ASSERT_EQ(const_cast<TChunkedRows&>(rows).Row(k, rowId, rowPlace), at) << when << ", row " << k;
            ASSERT_EQ(rowId, id) << when << ", row " << k;
            ASSERT_EQ(rowPlace, p) << when << ", row " << k;
            hint = size_t(k * 7919) % 64; // the next read starts from some other chunk
        }
    }
}

// A position's chunk is found from the first positions of groups of chunks (Assign fills
// a group with 48) and of the chunks within their group. Writes at the edges of a group,
// splits and joins there, and chunks emptied there, must leave every position found.
TEST(ChunkedRows, WritesAtGroupEdgesKeepEveryPosition) {
    constexpr int32_t width = 64; // 64 rows a chunk
    constexpr int32_t group = 48;
    // Where a write goes, from the chunks as they stand: the edge rows of the group's last
    // and next group's first chunk, and the very first row.
    struct TCase {
        const char* name;
        std::function<int32_t(const std::vector<TRun>&, bool grow)> at;
    };
    const auto edge = [](const std::vector<TRun>& runs) { return runs[std::min(runs.size() - 1, size_t(group))]; };
    const std::vector<TCase> cases = {
        {"last row of a group", [&](const std::vector<TRun>& runs, bool) { return edge(runs).first - 1; }},
        {"first row of a group", [&](const std::vector<TRun>& runs, bool) { return edge(runs).first; }},
        {"second row of a group", [&](const std::vector<TRun>& runs, bool) { return edge(runs).first + 1; }},
        {"the group's first chunk's end",
         [&](const std::vector<TRun>& runs, bool grow) { return edge(runs).first + edge(runs).count - (grow ? 0 : 1); }},
        {"the first row", [](const std::vector<TRun>&, bool) { return 0; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TChunkedRows rows(width);
        std::vector<int32_t> model;
        std::vector<uint8_t> flat;
        for (int32_t k = 0; k < (group + 3) * 64; ++k) {
            model.push_back(k);
            const std::vector<uint8_t> row = RowOf(k, width);
            flat.insert(flat.end(), row.begin(), row.end());
        }
        rows.Assign(flat.data(), int32_t(model.size()));
        // Grows the edge chunks through splits, then thins them until chunks join and
        // go, moving the edge between groups, then grows them again.
        for (int32_t step = 0; step < 600; ++step) {
            const bool grow = step < 200 || step >= 450;
            const int32_t k = std::clamp(c.at(RunsOf(rows), grow), 0, rows.Count() - (grow ? 0 : 1));
            if (grow) {
                rows.Insert(k, RowOf(100000 + step, width).data());
                model.insert(model.begin() + k, 100000 + step);
            } else {
                rows.Erase(k);
                model.erase(model.begin() + k);
            }
            ExpectEveryPositionFound(rows, model, width, "step " + std::to_string(step));
            if (HasFatalFailure())
                return;
        }
    }
}

// A group holds up to 64 chunks: splits crowded into one part of the rows fill its group,
// which splits in two, and erases crowded there thin groups until they join. Through
// both, every position is found every way, and every row's chunk keeps the id it was
// last heard to have (a locator finds entries by those ids).
TEST(ChunkedRows, GroupsSplitAndJoinWhereWritesCrowd) {
    constexpr int32_t width = 64; // 64 rows a chunk, split at 128
    struct TCase {
        const char* name;
        std::function<int32_t(int32_t count, int32_t step)> at;
    };
    const std::vector<TCase> cases = {
        {"at the front", [](int32_t, int32_t) { return 0; }},
        {"in the middle", [](int32_t count, int32_t) { return count / 2; }},
        {"at the end", [](int32_t count, int32_t) { return count; }},
        {"a third in, stepping", [](int32_t count, int32_t step) { return count / 3 + step % 5; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TChunkedRows rows(width);
        std::vector<int32_t> model;
        std::vector<uint32_t> idOf(20000, UINT32_MAX);
        TMovesHeard heard(rows, idOf);
        int32_t next = 0;
        const auto check = [&](const std::string& when) {
            ExpectEveryPositionFound(rows, model, width, when);
            for (int32_t k = 0; k < rows.Count(); ++k) {
                if (idOf[size_t(model[size_t(k)])] != UINT32_MAX) {
                    ASSERT_EQ(rows.ChunkIdAt(k), idOf[size_t(model[size_t(k)])]) << when << ", row " << k;
                }
            }
        };
        // Enough rows for several groups, then crowded inserts (a chunk split every 64
        // of them: 16 more fill an assigned group, 64 more split it again), crowded
        // erases until few chunks remain, and crowded inserts again.
        std::vector<uint8_t> flat;
        for (; next < 100 * 64; ++next) {
            model.push_back(next);
            const std::vector<uint8_t> row = RowOf(next, width);
            flat.insert(flat.end(), row.begin(), row.end());
        }
        rows.Assign(flat.data(), int32_t(model.size()));
        for (int32_t k = 0; k < rows.Count(); ++k)
            idOf[size_t(model[size_t(k)])] = rows.ChunkIdAt(k);
        const auto write = [&](bool grow, int32_t step) {
            const int32_t k = std::clamp(c.at(rows.Count(), step), 0, rows.Count() - (grow ? 0 : 1));
            if (grow) {
                rows.Insert(k, RowOf(next, width).data(), &heard);
                model.insert(model.begin() + k, next);
                // A row put into a chunk stays in it until a split or join moves it.
                idOf[size_t(next++)] = rows.ChunkIdAt(k);
            } else {
                rows.Erase(k, &heard);
                model.erase(model.begin() + k);
            }
        };
        // Writes (inserts or erases) while `more` holds, checked every 293 steps.
        auto phase = [&](bool insert, const std::string& label, auto more) {
            for (int32_t step = 0; more(step) && !HasFatalFailure(); ++step) {
                write(insert, step);
                if (step % 293 == 0)
                    check(label + ", step " + std::to_string(step));
            }
        };
        phase(true, "grow", [](int32_t step) { return step < 6000; });
        phase(false, "thin", [&](int32_t) { return rows.Count() > 300; });
        if (HasFatalFailure())
            return;
        check("thinned");
        EXPECT_LE(RunsOf(rows).size(), size_t(300 / 16 + 2));
        phase(true, "grow again", [](int32_t step) { return step < 5000; });
        if (!HasFatalFailure())
            check("grown again");
    }
}

// A row put at a chunk's first position may as well end the chunk before: it goes to
// whichever side moves no rows. Two chunks made by a split (the lower half keeps its
// buffer, with room at its end; the upper half has none at its front), the upper one
// then given room at its front or not.
TEST(ChunkedRows, RowsAtAChunksFrontGoWhereNoneMove) {
    constexpr int32_t width = 64; // 64 rows a chunk, split at 128
    struct TCase {
        const char* name;
        bool frontRoom;      // an erase at the upper chunk's front leaves room there
        bool intoLowerChunk; // where the row is to go
    };
    const std::vector<TCase> cases = {
        {"upper chunk without room at its front", false, true},
        {"upper chunk with room at its front", true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TChunkedRows rows(width);
        std::vector<int32_t> model;
        for (int32_t k = 0; k < 128; ++k) { // the 128th splits the chunk
            rows.Insert(k, RowOf(k, width).data());
            model.push_back(k);
        }
        ASSERT_EQ(RunsOf(rows).size(), 2u);
        if (c.frontRoom) {
            const int32_t upper = RunsOf(rows)[1].first;
            rows.Erase(upper);
            model.erase(model.begin() + upper);
        }
        const std::vector<TRun> before = RunsOf(rows);
        const uint32_t lowerId = rows.ChunkIdAt(0);
        const uint32_t upperId = rows.ChunkIdAt(before[1].first);
        std::vector<const uint8_t*> addresses;
        for (int32_t k = 0; k < rows.Count(); ++k)
            addresses.push_back(rows.Row(k));
        const int32_t k = before[1].first;
        rows.Insert(k, RowOf(1000, width).data());
        model.insert(model.begin() + k, 1000);
        EXPECT_EQ(rows.ChunkIdAt(k), c.intoLowerChunk ? lowerId : upperId);
        for (int32_t j = 0; j < rows.Count() - 1; ++j)
            EXPECT_EQ(rows.Row(j < k ? j : j + 1), addresses[size_t(j)]) << "row " << j << " moved";
        ExpectEveryPositionFound(rows, model, width, "after the insert");
    }
}

TEST(ChunkedRows, RaisesOutsideItsRows) {
    TChunkedRows rows(4);
    const uint8_t row[4] = {1, 2, 3, 4};
    EXPECT_THROW(rows.Row(0), Exception);
    EXPECT_THROW(rows.Insert(1, row), Exception);
    EXPECT_THROW(rows.Erase(0), Exception);
    rows.Insert(0, row);
    EXPECT_THROW(rows.Row(1), Exception);
    EXPECT_THROW(rows.Row(-1), Exception);
    EXPECT_THROW(TChunkedRows(0), Exception);
}

// Record numbers kept three ways under the same writes: as index entries (with or
// without a locator), as six-byte rows (a key copy's width) and as the flat model.
class TAppendFixture {
public:
    TAppendFixture(int32_t initial, bool locator) : entries_(Iota(initial)), rows_(width) {
        for (int32_t v : entries_.ToVector())
            model_.push_back(v);
        for (int32_t v : model_)
            rows_.Insert(rows_.Count(), RowOf(v, width).data());
        if (locator)
            entries_.EnableLocator();
        next_ = initial;
    }
    int32_t Count() const { return int32_t(model_.size()); }
    // The rows of the entries' chunk that holds position k, and its first position.
    int32_t RunOf(int32_t k, int32_t& first) const {
        int32_t count = 0;
        entries_.ForEachRun([&](int32_t at, const int32_t*, int32_t rows) {
            if (k >= at && k < at + rows) {
                first = at;
                count = rows;
            }
        });
        return count;
    }
    void Insert(int32_t k) {
        entries_.Insert(k, next_);
        rows_.Insert(k, RowOf(next_, width).data());
        model_.insert(model_.begin() + k, next_++);
    }
    void Erase(int32_t k) {
        entries_.Delete(k);
        rows_.Erase(k);
        model_.erase(model_.begin() + k);
    }
    void Check(const std::string& when) {
        ASSERT_EQ(entries_.ToVector(), model_) << when;
        std::vector<std::vector<uint8_t>> wide;
        for (int32_t v : model_)
            wide.push_back(RowOf(v, width));
        ExpectSame(rows_, wide);
        // Adds split a chunk at its edge as any insert does: none ever holds 512.
        entries_.ForEachRun([&](int32_t first, const int32_t*, int32_t count) {
            EXPECT_LT(count, 512) << when << ", chunk at " << first;
        });
        if (!entries_.HasLocator())
            return;
        for (int32_t k = 0; k < Count(); ++k) {
            ASSERT_EQ(entries_.Locate(model_[size_t(k)]), k) << when << ", entry " << k;
        }
    }

private:
    static constexpr int32_t width = 6;
    static std::vector<int32_t> Iota(int32_t n) {
        std::vector<int32_t> values(static_cast<size_t>(n));
        for (int32_t k = 0; k < n; ++k)
            values[size_t(k)] = k;
        return values;
    }
    TIndexEntries entries_;
    TChunkedRows rows_;
    std::vector<int32_t> model_;
    int32_t next_ = 0;
};

// A bulk load adds in key order: at the end, or among the equal keys just before it,
// most adds landing in the last chunk with room after its rows. After each kind of write
// that leaves the last chunk otherwise (room at its front, rows set out in the middle of
// its buffer, removed, joined into the one before, everything gone) a long run of adds
// crosses several chunk edges, and every entry stands where the model has it.
TEST(IndexEntries, AddsAtTheEndFollowTheModelAfterEveryKindOfWrite) {
    struct TCase {
        const char* before;
        int32_t initial; // entries 0 .. initial - 1, assigned: chunks of 256, a partial last one
        std::function<void(TAppendFixture&)> write;
    };
    const std::vector<TCase> cases = {
        {"nothing, from empty", 0, [](TAppendFixture&) {}},
        {"nothing, after an assign", 1000, [](TAppendFixture&) {}},
        {"erases at the last chunk's front", 1000,
         [](TAppendFixture& f) {
             for (int32_t n = 0; n < 20; ++n)
                 f.Erase(768);
         }},
        {"inserts in the last chunk's middle", 1000,
         [](TAppendFixture& f) {
             for (int32_t n = 0; n < 300; ++n) {
                 int32_t first = 0;
                 const int32_t count = f.RunOf(f.Count() - 1, first);
                 f.Insert(first + count / 2);
             }
         }},
        {"the last chunk erased to nothing", 1000,
         [](TAppendFixture& f) {
             while (f.Count() > 768)
                 f.Erase(f.Count() - 1);
         }},
        {"the last chunk joined into the one before", 1000,
         [](TAppendFixture& f) {
             while (f.Count() > 768 + 40)
                 f.Erase(790);
         }},
        {"every entry erased", 1000,
         [](TAppendFixture& f) {
             while (f.Count() > 0)
                 f.Erase(f.Count() / 2);
         }},
    };
    // How far before the end the n-th add lands.
    const std::pair<const char*, int32_t (*)(int32_t)> lands[] = {
        {"at the end", [](int32_t) { return 0; }},
        {"among the last few", [](int32_t n) { return n % 4; }},
    };
    for (const TCase& c : cases) {
        for (const auto& [land, before] : lands) {
            for (const bool locator : {false, true}) {
                const std::string when = std::string(c.before) + ", adds " + land + (locator ? ", with a locator" : "");
                SCOPED_TRACE(when);
                TAppendFixture f(c.initial, locator);
                c.write(f);
                f.Check("before the adds");
                for (int32_t n = 1; n <= 1300; ++n) {
                    f.Insert(std::max(0, f.Count() - before(n)));
                    if (n % 100 == 0 || n < 30)
                        f.Check("after " + std::to_string(n) + " adds");
                }
                // Writes into the added rows still find them.
                f.Insert(f.Count() - 300);
                f.Erase(f.Count() - 700);
                f.Check("after writes among the added");
            }
        }
    }
}

// The entries and the key copies move exactly as the flat record-number array does.
TEST(IndexEntries, MoveToMatchesTheFlatArray) {
    const int32_t count = 9000; // several chunks of entries
    std::mt19937 random(7);
    TaaIntArray flat(0, 1000, 10000);
    std::vector<int32_t> values;
    for (int32_t k = 0; k < count; ++k) {
        flat.Append(k);
        values.push_back(k);
    }
    TIndexEntries entries(values);
    TIndexKeyMirror keys;
    std::vector<uint8_t> keyBytes;
    for (int32_t k = 0; k < count; ++k) {
        std::vector<uint8_t> key = RowOf(k, 6);
        keyBytes.insert(keyBytes.end(), key.begin(), key.end());
    }
    keys.Assign(6, keyBytes, count);
    auto check = [&] {
        ASSERT_EQ(entries.ToVector(), std::vector<int32_t>(flat.Items.begin(), flat.Items.begin() + flat.ItemCount));
        for (int32_t k = 0; k < count; k += 97) {
            std::vector<uint8_t> expected = RowOf(flat.Items[size_t(k)], 6);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), keys.Key(k))) << k;
        }
    };
    for (int32_t step = 0; step < 2000; ++step) {
        int32_t from = int32_t(random() % uint32_t(count));
        int32_t to;
        switch (step % 4) {
        case 0: to = from + 1 < count ? from + 1 : from; break; // the neighbour swap
        case 1: to = from > 0 ? from - 1 : 0; break;
        default: to = int32_t(random() % uint32_t(count + 1)); break;
        }
        if (to == count && to == from + 1)
            continue; // beyond the last entry the flat array raises; checked below
        flat.MoveTo(from, to);
        entries.MoveTo(from, to);
        keys.MoveTo(from, to);
        if (step % 250 == 0)
            check();
    }
    check();
    EXPECT_THROW(entries.MoveTo(count - 1, count), Exception);
    EXPECT_THROW(flat.MoveTo(count - 1, count), Exception);
}

// Wide keys live in an arena, shared by equal neighbours: every key read back must be
// the one written at that place, through inserts, erases, overwrites and moves, and
// after the arena is made again from the live keys.
TEST(IndexKeyMirror, WideKeysFollowAFlatModel) {
    for (const int32_t width : {6, 31}) {
        std::mt19937 random(13);
        auto keyOf = [width](int32_t name) { return RowOf(name, width); };
        std::vector<std::vector<uint8_t>> model;
        std::vector<uint8_t> bytes;
        for (int32_t k = 0; k < 5000; ++k) { // runs of equal keys, as an index holds them
            model.push_back(keyOf(k / 50));
            bytes.insert(bytes.end(), model.back().begin(), model.back().end());
        }
        TIndexKeyMirror keys;
        keys.Assign(width, bytes, int32_t(model.size()));
        auto check = [&](const char* when) {
            ASSERT_TRUE(keys.Usable(int32_t(model.size()))) << when;
            size_t hint = 0;
            for (size_t k = 0; k < model.size(); ++k)
                ASSERT_TRUE(std::equal(model[k].begin(), model[k].end(), keys.Key(int32_t(k), hint)))
                    << when << ", width " << width << ", key " << k;
        };
        check("assigned");
        for (int32_t step = 0; step < 30000; ++step) { // enough new keys to remake the arena
            const int32_t n = int32_t(model.size());
            const int32_t at = int32_t(random() % uint32_t(n));
            switch (step % 4) {
            case 0: {
                // Equal to a neighbour (shared), or new.
                const std::vector<uint8_t> key = step % 8 == 0 ? model[size_t(at)] : keyOf(100000 + step);
                keys.Insert(at, key.data());
                model.insert(model.begin() + at, key);
                break;
            }
            case 1:
                keys.Erase(at);
                model.erase(model.begin() + at);
                break;
            case 2: {
                const std::vector<uint8_t> key = keyOf(200000 + step);
                keys.Set(at, key.data());
                model[size_t(at)] = key;
                break;
            }
            default: {
                const int32_t to = int32_t(random() % uint32_t(n + 1));
                if (to == n && to == at + 1)
                    break;
                keys.MoveTo(at, to);
                const std::vector<uint8_t> key = model[size_t(at)];
                model.erase(model.begin() + at);
                model.insert(model.begin() + (to > at + 1 ? to - 1 : to), key);
            }
            }
            if (step % 5000 == 0)
                check("changing");
        }
        check("after the changes");
        keys.Invalidate();
        EXPECT_FALSE(keys.Usable(0));
        EXPECT_THROW(keys.Erase(0), Exception);
    }
}

// The record numbers of a delete-heavy index, written the way the table writer does:
// appended records land anywhere, a delete moves the last record's number into the
// freed one. The locator must name every number's position at every step, across
// chunk splits, joins and emptied chunks, and a locator switched on late must agree.
TEST(IndexEntries, LocatorFollowsEveryEntry) {
    std::mt19937 random(11);
    TIndexEntries entries;
    entries.EnableLocator();
    std::vector<int32_t> model;
    auto check = [&](const char* when) {
        ASSERT_EQ(entries.ToVector(), model) << when;
        for (size_t k = 0; k < model.size(); ++k)
            ASSERT_EQ(entries.Locate(model[k]), int32_t(k)) << when << ", entry " << k;
        EXPECT_EQ(entries.Locate(int32_t(model.size())), -1) << when;
    };
    auto add = [&] {
        const int32_t value = int32_t(model.size());
        const int32_t k = int32_t(random() % (model.size() + 1));
        entries.Insert(k, value);
        model.insert(model.begin() + k, value);
    };
    auto remove = [&] {
        const int32_t recPos = int32_t(random() % model.size());
        const int32_t last = int32_t(model.size()) - 1;
        // As the table writer does: the notes and entries of both asked for first (and
        // of a number past the records, which must be left alone).
        for (int32_t r : {recPos, last, last + 1, -1}) {
            entries.PrefetchNote(r);
            entries.PrefetchEntry(r);
        }
        const int32_t itemNo = int32_t(std::find(model.begin(), model.end(), recPos) - model.begin());
        if (recPos < last) {
            const int32_t lastPos = int32_t(std::find(model.begin(), model.end(), last) - model.begin());
            entries.Set(lastPos, recPos);
            model[size_t(lastPos)] = recPos;
        }
        entries.Delete(itemNo);
        model.erase(model.begin() + itemNo);
    };
    for (int32_t step = 0; step < 17000; ++step) // 256 to 512 entries a chunk
        add();
    check("grown over several chunks");
    for (int32_t step = 0; step < 12000; ++step) {
        if (random() % 4 == 0)
            add();
        else
            remove();
        if (step % 2 == 0 && !model.empty()) {
            const int32_t from = int32_t(random() % model.size());
            const int32_t to = int32_t(random() % model.size());
            entries.MoveTo(from, to);
            const int32_t v = model[size_t(from)];
            model.erase(model.begin() + from);
            model.insert(model.begin() + (to > from + 1 ? to - 1 : to), v);
        }
    }
    check("after writes that thinned the chunks");
    TIndexEntries late(model);
    EXPECT_FALSE(late.HasLocator());
    EXPECT_EQ(late.Locate(model.empty() ? 0 : model[0]), -1) << "no locator, no answer";
    late.EnableLocator();
    for (size_t k = 0; k < model.size(); k += 13)
        ASSERT_EQ(late.Locate(model[k]), int32_t(k));
    while (!model.empty())
        remove();
    check("emptied");
    add();
    check("used again");
}

// A delete locates the record's entry and the last record's, then renumbers the one and
// erases the other, which reach their rows where the locates found them while no entry
// has moved since. Between the locates and those writes each kind of write comes here
// (none, a set, inserts and erases before, at and after the entries, a move, an assign):
// the entries renumbered and erased are those standing at the positions asked for then,
// and the locator finds every entry afterwards.
TEST(IndexEntries, WritesAfterLocatesReachTheEntriesAtThePositionsAsked) {
    using TWrite = std::function<void(TIndexEntries&, std::vector<int32_t>&, int32_t at)>;
    struct TCase {
        const char* between;
        TWrite write; // at: where the first located entry stood
    };
    auto insert = [](int32_t shift) {
        return TWrite([shift](TIndexEntries& e, std::vector<int32_t>& model, int32_t at) {
            const int32_t k = std::clamp(at + shift, 0, int32_t(model.size()));
            const int32_t value = int32_t(model.size());
            e.Insert(k, value);
            model.insert(model.begin() + k, value);
        });
    };
    auto erase = [](int32_t shift) {
        return TWrite([shift](TIndexEntries& e, std::vector<int32_t>& model, int32_t at) {
            const int32_t k = std::clamp(at + shift, 0, int32_t(model.size()) - 1);
            e.Delete(k);
            model.erase(model.begin() + k);
        });
    };
    const std::vector<TCase> cases = {
        {"nothing", [](TIndexEntries&, std::vector<int32_t>&, int32_t) {}},
        {"a set of another entry",
         [](TIndexEntries& e, std::vector<int32_t>& model, int32_t at) {
             e.Set(at + 3, model[size_t(at + 3)]);
         }},
        {"an insert at the first position", insert(-1000000)},
        {"an insert just before the entry", insert(0)},
        {"an insert just after the entry", insert(1)},
        {"an erase just before the entry", erase(-1)},
        {"an erase of the entry", erase(0)},
        {"an erase just after the entry", erase(1)},
        {"an erase at the last position", erase(1000000)},
        {"a move from before the entry to the end",
         [](TIndexEntries& e, std::vector<int32_t>& model, int32_t at) {
             const int32_t from = at - 5, to = int32_t(model.size());
             e.MoveTo(from, to);
             const int32_t v = model[size_t(from)];
             model.erase(model.begin() + from);
             model.insert(model.begin() + (to - 1), v);
         }},
        {"an assign of the entries reversed",
         [](TIndexEntries& e, std::vector<int32_t>& model, int32_t) {
             std::reverse(model.begin(), model.end());
             e.Assign(model);
         }},
    };
    // Pairs of entries in one chunk and in two (assigned in chunks of 256).
    const std::vector<std::pair<int32_t, int32_t>> pairs = {{300, 410}, {700, 1500}, {1500, 700}};
    for (const TCase& c : cases)
        for (const auto& [first, second] : pairs) {
            SCOPED_TRACE(std::string(c.between) + ", entries " + std::to_string(first) + " and " +
                         std::to_string(second));
            std::vector<int32_t> model(3000);
            for (size_t k = 0; k < model.size(); ++k)
                model[k] = int32_t((k * 7) % model.size()); // a permutation
            // Assigned, then the first chunk grown by inserts: a new assign lays the same
            // positions out in other chunks and places.
            TIndexEntries entries(std::vector<int32_t>(model.begin() + 100, model.end()));
            entries.EnableLocator();
            for (int32_t k = 0; k < 100; ++k)
                entries.Insert(k, model[size_t(k)]);
            const int32_t erased = entries.Locate(model[size_t(first)]);
            const int32_t renumbered = entries.Locate(model[size_t(second)]);
            ASSERT_EQ(erased, first);
            ASSERT_EQ(renumbered, second);
            c.write(entries, model, first);
            const int32_t setAt = std::min(renumbered, int32_t(model.size()) - 1);
            const int32_t renumber = 100000 + setAt; // a value no entry holds
            entries.Set(setAt, renumber);
            model[size_t(setAt)] = renumber;
            const int32_t eraseAt = std::min(erased, int32_t(model.size()) - 1);
            entries.Delete(eraseAt);
            model.erase(model.begin() + eraseAt);
            ASSERT_EQ(entries.ToVector(), model);
            for (size_t k = 0; k < model.size(); ++k)
                ASSERT_EQ(entries.Locate(model[k]), int32_t(k)) << "entry " << k;
        }
}

// The locator through writes at both ends of chunks and in their middle: every entry of
// the chunk written and of its neighbours is found after every step, every entry now
// and then, through splits and joins.
TEST(IndexEntries, LocatorFollowsWritesAtChunkEnds) {
    for (const TChunkPlace& at : ChunkPlaces()) {
        SCOPED_TRACE(at.name);
        std::mt19937 random{31};
        std::vector<int32_t> model(5000);
        for (int32_t k = 0; k < 5000; ++k)
            model[size_t(k)] = k;
        TIndexEntries entries(model); // nineteen chunks of 256 entries, a partial one
        entries.EnableLocator();
        int32_t next = 5000;
        for (int32_t step = 0; step < 4500; ++step) {
            // Grows, thins (joins), grows again.
            const bool grow = step / 1500 == 1 ? random() % 4 == 0 : random() % 4 != 0;
            std::vector<std::pair<int32_t, int32_t>> runs;
            entries.ForEachRun([&](int32_t first, const int32_t*, int32_t count) { runs.emplace_back(first, count); });
            const auto [first, count] = runs.empty() ? std::pair<int32_t, int32_t>{0, 0} : runs[random() % runs.size()];
            const int32_t place = count == 0 ? 0 : at.place(count, random);
            if (grow) {
                entries.Insert(first + place, next);
                model.insert(model.begin() + first + place, next++);
            } else {
                const int32_t k = first + std::min(place, count - 1);
                entries.Delete(k);
                model.erase(model.begin() + k);
            }
            // Around the place written, at the chunk's ends and its neighbours', and now
            // and then every entry.
            const bool all = step % 300 == 0;
            std::vector<int32_t> reach;
            for (const int32_t k : {first + place, first, first + count}) {
                for (int32_t d = -40; d <= 40; ++d)
                    reach.push_back(k + d);
            }
            for (int32_t k = 0; all && k < int32_t(model.size()); ++k)
                reach.push_back(k);
            for (const int32_t k : reach) {
                if (k >= 0 && k < int32_t(model.size())) {
                    ASSERT_EQ(entries.Locate(model[size_t(k)]), k) << "step " << step << ", entry " << k;
                }
            }
        }
        ASSERT_EQ(entries.ToVector(), model);
    }
}

// A table of seventeen million records keeps its entries in more chunks than sixteen
// bits of id can name: the locator must still note and find every one of them (giving
// up would leave every delete to enable it anew, a pass over all entries each time),
// after a write into the last chunk too.
TEST(IndexEntries, LocatorNamesChunksBeyondSixteenBitIds) {
    constexpr int32_t count = 17'000'000;
    std::vector<int32_t> values(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k)
        values[size_t(k)] = count - 1 - k;
    TIndexEntries entries(values);
    std::vector<int32_t>().swap(values);
    int32_t chunks = 0;
    entries.ForEachRun([&](int32_t, const int32_t*, int32_t) { ++chunks; });
    ASSERT_GT(chunks, 0xFFFF);
    entries.EnableLocator();
    ASSERT_TRUE(entries.HasLocator());
    for (int32_t k : {0, 1, count / 2, count - 300, count - 1})
        EXPECT_EQ(entries.Locate(count - 1 - k), k) << "entry " << k;
    entries.Insert(count - 1, count);
    EXPECT_TRUE(entries.HasLocator());
    EXPECT_EQ(entries.Locate(count), count - 1);
    EXPECT_EQ(entries.Locate(0), count);
}

// Entries waiting in a file: the source as a saved array, counting the reads it serves;
// a damage report rebuilds the entries as a permutation of the records does.
struct TWaitingFixture {
    std::vector<int32_t> saved;
    std::vector<int32_t> rebuilt;
    std::vector<int32_t> readFirsts;
    int32_t damagedCalls = 0;
    bool readable = true;
    TIndexEntries entries;

    explicit TWaitingFixture(std::vector<int32_t> file) : saved(std::move(file)) {
        rebuilt.resize(saved.size());
        for (size_t k = 0; k < rebuilt.size(); ++k)
            rebuilt[k] = int32_t(rebuilt.size() - 1 - k);
        TIndexEntries::TSource source;
        source.read = [this](int32_t first, int32_t count, int32_t* out) {
            readFirsts.push_back(first);
            std::copy_n(saved.begin() + first, count, out);
            return readable;
        };
        source.damaged = [this] {
            ++damagedCalls;
            entries.Assign(rebuilt);
        };
        entries.AssignWaiting(int32_t(saved.size()), std::move(source), 4);
    }
};

std::vector<int32_t> Shuffled(int32_t n) {
    std::vector<int32_t> v(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k)
        v[size_t(k)] = k;
    std::shuffle(v.begin(), v.end(), std::mt19937(5));
    return v;
}

TEST(IndexEntries, WaitingEntriesAreReadABlockAtATime) {
    TWaitingFixture f(Shuffled(10));
    EXPECT_TRUE(f.entries.Waiting());
    EXPECT_EQ(f.entries.Count(), 10);
    EXPECT_TRUE(f.readFirsts.empty()) << "nothing is read before an entry is reached";
    EXPECT_EQ(f.entries[9], f.saved[9]);
    size_t hint = 0;
    EXPECT_EQ(f.entries.At(8, hint), f.saved[8]);
    EXPECT_EQ(f.readFirsts, (std::vector<int32_t>{8})) << "only the last block, once";
    EXPECT_THROW(f.entries[10], Exception);
    EXPECT_EQ(f.entries.ToVector(), f.saved);
    EXPECT_EQ(f.readFirsts, (std::vector<int32_t>{8, 0, 4})) << "the rest on a walk over all entries";
    EXPECT_FALSE(f.entries.Waiting());
    EXPECT_EQ(f.damagedCalls, 0);
}

// Each change, or use of every entry, reads the rest first and works on the whole.
TEST(IndexEntries, WaitingEntriesAreReadBeforeAnyChange) {
    const std::vector<std::pair<const char*, std::function<void(TIndexEntries&, std::vector<int32_t>&)>>> cases = {
        {"Insert", [](TIndexEntries& e, std::vector<int32_t>& m) { e.Insert(3, 10), m.insert(m.begin() + 3, 10); }},
        {"Delete", [](TIndexEntries& e, std::vector<int32_t>& m) { e.Delete(6), m.erase(m.begin() + 6); }},
        {"Set", [](TIndexEntries& e, std::vector<int32_t>& m) { e.Set(5, 42), m[5] = 42; }},
        {"MoveTo",
         [](TIndexEntries& e, std::vector<int32_t>& m) {
             e.MoveTo(1, 9);
             const int32_t v = m[1];
             m.erase(m.begin() + 1);
             m.insert(m.begin() + 8, v);
         }},
        {"EnableLocator", [](TIndexEntries& e, std::vector<int32_t>&) { e.EnableLocator(); }},
    };
    for (const auto& [name, change] : cases) {
        TWaitingFixture f(Shuffled(10));
        EXPECT_EQ(f.entries[0], f.saved[0]) << name;
        std::vector<int32_t> model = f.saved;
        change(f.entries, model);
        EXPECT_FALSE(f.entries.Waiting()) << name;
        EXPECT_EQ(f.entries.ToVector(), model) << name;
        if (f.entries.HasLocator()) {
            EXPECT_EQ(f.entries.Locate(model[7]), 7) << name;
        }
    }
}

// A saved array that is no permutation of the records is found out before one of its
// bad entries is handed out, and the owner's rebuild takes its place.
TEST(IndexEntries, DamagedWaitingEntriesAreRebuiltBeforeUse) {
    struct TCase {
        const char* damage;
        std::vector<int32_t> file;
        int32_t reached;      // the entry read first
        bool foundAtReach;    // its own block shows the damage
    };
    const std::vector<TCase> cases = {
        {"a record number past the table", {2, 0, 1, 3, 4, 5, 6, 7, 99, 9}, 8, true},
        {"a negative record number", {2, 0, 1, -1, 4, 5, 6, 7, 8, 9}, 1, true},
        {"a repeat within a block", {2, 0, 0, 3, 4, 5, 6, 7, 8, 9}, 0, true},
        {"a repeat in another block", {2, 0, 1, 3, 4, 5, 6, 7, 8, 2}, 9, false},
    };
    for (const TCase& c : cases) {
        TWaitingFixture f(c.file);
        const int32_t first = f.entries[c.reached];
        if (c.foundAtReach) {
            EXPECT_EQ(first, f.rebuilt[size_t(c.reached)]) << c.damage;
            EXPECT_EQ(f.damagedCalls, 1) << c.damage;
        } else {
            EXPECT_EQ(f.damagedCalls, 0) << c.damage << ": its block is sound so far";
            EXPECT_EQ(f.entries[0], f.rebuilt[0]) << c.damage << ": found once the other block is read";
            EXPECT_EQ(f.damagedCalls, 1) << c.damage;
        }
        EXPECT_FALSE(f.entries.Waiting()) << c.damage;
        EXPECT_EQ(f.entries.ToVector(), f.rebuilt) << c.damage;
        EXPECT_EQ(f.damagedCalls, 1) << c.damage << ": told once";
    }
    TWaitingFixture unreadable(Shuffled(10));
    unreadable.readable = false;
    EXPECT_EQ(unreadable.entries[4], unreadable.rebuilt[4]) << "an unreadable block counts as damaged";
    EXPECT_EQ(unreadable.damagedCalls, 1);
    TWaitingFixture whole({1, 0, 3, 2, 5, 4, 7, 6, 9, 9});
    EXPECT_EQ(whole.entries.ToVector(), whole.rebuilt) << "reading everything completes the check";
    EXPECT_EQ(whole.damagedCalls, 1);
}

} // namespace
} // namespace zam
