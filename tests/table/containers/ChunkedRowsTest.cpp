// The chunked entry sequence against a flat model: every position, after every kind of
// change, across chunk splits and emptied chunks.
#include "engine/table/containers/ChunkedRows.h"
#include "engine/table/containers/IntArrays.h"
#include "engine/table/index/TableIndexKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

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
        const int32_t itemNo = int32_t(std::find(model.begin(), model.end(), recPos) - model.begin());
        if (recPos < last) {
            const int32_t lastPos = int32_t(std::find(model.begin(), model.end(), last) - model.begin());
            entries.Set(lastPos, recPos);
            model[size_t(lastPos)] = recPos;
        }
        entries.Delete(itemNo);
        model.erase(model.begin() + itemNo);
    };
    for (int32_t step = 0; step < 17000; ++step) // 4096 to 8192 entries a chunk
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

} // namespace
} // namespace zam
