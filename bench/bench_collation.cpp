// The collation against byte order on the same sort, and LIKE against SQLite's matcher on the
// same texts. Sorting: 1,000,000 random 20-byte strings. LIKE '%a%b%c%': 100,000 texts at two
// lengths; the throughput (bytes per second) stays the same when the matcher is linear.
#include "bench/support/XorShift.h"
#include "engine/storage/text/ETblStrFunc.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using zam::bench::TXorShift;

// Zero-terminated texts in one buffer.
struct TTexts {
    // The pointers in items lead into buffer. Moving the struct keeps them valid because the heap
    // block moves along, but a copy's items would still point into the original, and resizing
    // buffer would break them.
    std::vector<char> buffer;
    std::vector<const char*> items;
    size_t bytes = 0;
};

TTexts MakeTexts(size_t count, size_t length, uint64_t seed, void (*fill)(TXorShift&, char*, size_t)) {
    TTexts texts;
    // Each text takes length + 1 bytes, the last for its zero: at length 20, text 3 starts at byte
    // 63. The buffer gets its full size before any pointer is taken, so it does not move
    // afterwards.
    texts.buffer.resize(count * (length + 1));
    TXorShift rng(seed);
    for (size_t i = 0; i < count; ++i) {
        char* p = texts.buffer.data() + i * (length + 1);
        fill(rng, p, length);
        p[length] = 0;
        texts.items.push_back(p);
    }
    // Counts the characters without the terminating zeros, as LikeBenchmark's throughput is based
    // on it.
    texts.bytes = count * length;
    return texts;
}

void FillAlphanumeric(TXorShift& rng, char* p, size_t length) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // sizeof counts the literal's closing zero, hence the - 1: a zero byte among the characters
    // would end the text early.
    for (size_t k = 0; k < length; ++k)
        p[k] = alphabet[rng.Next(sizeof(alphabet) - 1)];
}

// Western text: about a third of the characters are accented letters of two bytes.
void FillLatin(TXorShift& rng, char* p, size_t length) {
    static const char* const accented[] = {"é", "è", "ä", "Ä", "ö", "ü", "Ü", "ß", "ç", "ñ", "å", "ø", "É", "à"};
    size_t k = 0;
    while (k < length) {
        // A two-byte letter is chosen only while two bytes are left. With one byte left a plain
        // letter fills it, so no text ends in half a character.
        if (length - k >= 2 && rng.Next(3) == 0) {
            std::memcpy(p + k, accented[rng.Next(std::size(accented))], 2);
            k += 2;
        } else {
            p[k++] = char((rng.Next(2) ? 'a' : 'A') + rng.Next(26));
        }
    }
}

// Lower-case text without "c", except in the last bytes of every other text: '%a%b%c%' has to
// read each text to its end.
void FillLikeText(TXorShift& rng, char* p, size_t length) {
    static const char alphabet[] = "abdefghijklmnopqrstuvwxyz ";
    for (size_t k = 0; k < length; ++k)
        p[k] = alphabet[rng.Next(sizeof(alphabet) - 1)];
    // Puts the "c" at one of the last eight places, so length must be at least 8. A text of 1024
    // bytes gets it at index 1016 to 1023.
    if (rng.Next(2) == 0)
        p[length - 1 - rng.Next(8)] = 'c';
}

constexpr size_t kSortCount = 1000000;
constexpr size_t kSortLength = 20;
constexpr size_t kLikeCount = 100000;

const TTexts& SortData(bool latin) {
    // Both sets are built on the first call, whichever is asked for, and then kept. The fixed
    // seeds give the engine's sort and its reference the same strings.
    static const TTexts ascii = MakeTexts(kSortCount, kSortLength, 0x9E3779B97F4A7C15ull, FillAlphanumeric);
    static const TTexts western = MakeTexts(kSortCount, kSortLength, 0xD1B54A32D192ED03ull, FillLatin);
    return latin ? western : ascii;
}

template <class Less>
void SortBenchmark(benchmark::State& state, bool latin, Less less) {
    // Called ahead of the timed loop, so that the collation's set-up does not count as sorting.
    zam::StrFuncUnitInit();
    const TTexts& data = SortData(latin);
    std::vector<const char*> items;
    for (auto _ : state) {
        // Each iteration has to start from the unsorted order again. Only the pointers are copied,
        // and that cost falls equally on both sides of a pair.
        items = data.items;
        std::sort(items.begin(), items.end(), less);
        benchmark::DoNotOptimize(items.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kSortCount));
}

void BM_SortZam(benchmark::State& state) {
    SortBenchmark(state, false, [](const char* a, const char* b) { return zam::CompareAnsiStr(a, b) < 0; });
}
void BM_SortStrcmp(benchmark::State& state) {
    SortBenchmark(state, false, [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
}
void BM_SortNoCaseZam(benchmark::State& state) {
    SortBenchmark(state, false, [](const char* a, const char* b) { return zam::CompareAnsiStrNoCase(a, b) < 0; });
}
void BM_SortNoCaseStrcasecmp(benchmark::State& state) {
    SortBenchmark(state, false, [](const char* a, const char* b) { return strcasecmp(a, b) < 0; });
}
void BM_SortLatinZam(benchmark::State& state) {
    SortBenchmark(state, true, [](const char* a, const char* b) { return zam::CompareAnsiStr(a, b) < 0; });
}
void BM_SortLatinStrcmp(benchmark::State& state) {
    // strcmp compares bytes as unsigned values, so the accented letters, which start with a byte
    // above 127, come after all ASCII letters here. This side is a speed reference, not the same
    // order.
    SortBenchmark(state, true, [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
}

template <class Match>
void LikeBenchmark(benchmark::State& state, Match match) {
    zam::StrFuncUnitInit();
    const size_t length = size_t(state.range(0));
    // Adding the length to the seed gives each length its own texts, while all matchers read
    // identical ones at the same length.
    const TTexts data = MakeTexts(kLikeCount, length, 0x2545F4914F6CDD1Dull + length, FillLikeText);
    size_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        for (const char* text : data.items)
            matches += match(text) ? 1 : 0;
        benchmark::DoNotOptimize(matches);
    }
    // A check on the result: at the same length, matchers that agree show the same count. Roughly
    // half the texts can match, since only those hold a "c".
    state.counters["matches"] = double(matches);
    state.SetBytesProcessed(int64_t(state.iterations() * data.bytes));
}

void BM_LikeZam(benchmark::State& state) {
    LikeBenchmark(state, [](const char* text) { return zam::LikeMatchAnsi(text, "%a%b%c%", false); });
}
void BM_LikeNoCaseZam(benchmark::State& state) {
    LikeBenchmark(state, [](const char* text) { return zam::LikeMatchAnsi(text, "%a%b%c%", true); });
}
void BM_LikeSqlite(benchmark::State& state) {
    // sqlite3_strlike takes the pattern first and returns 0 for a match. The last argument is the
    // escape character, with 0 for none.
    LikeBenchmark(state, [](const char* text) { return sqlite3_strlike("%a%b%c%", text, 0) == 0; });
}

// Many "%" that can all be placed in many ways, then a character that never comes: the recursive
// matcher this one replaces would try every placement, astronomically many on one such text.
template <class Match>
void ManyPercentBenchmark(benchmark::State& state, Match match) {
    zam::StrFuncUnitInit();
    // The text is nothing but "a", so the "b" that kManyPercent asks for is not found and the
    // answer is no match at either length.
    const std::string text(size_t(state.range(0)), 'a');
    for (auto _ : state)
        benchmark::DoNotOptimize(match(text.c_str()));
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
}

constexpr const char* kManyPercent = "%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%b%";

void BM_ManyPercentZam(benchmark::State& state) {
    ManyPercentBenchmark(state, [](const char* text) { return zam::LikeMatchAnsi(text, kManyPercent, false); });
}
void BM_ManyPercentSqlite(benchmark::State& state) {
    ManyPercentBenchmark(state, [](const char* text) { return sqlite3_strlike(kManyPercent, text, 0) == 0; });
}

} // namespace

BENCHMARK(BM_SortZam)->Name("Sort1M@zam")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SortStrcmp)->Name("Sort1M@strcmp")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SortNoCaseZam)->Name("SortNoCase1M@zam")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SortNoCaseStrcasecmp)->Name("SortNoCase1M@strcasecmp")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SortLatinZam)->Name("SortLatin1M@zam")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SortLatinStrcmp)->Name("SortLatin1M@strcmp")->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK(BM_LikeZam)->Name("LikeABC@zam")->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LikeSqlite)->Name("LikeABC@sqlite")->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LikeNoCaseZam)->Name("LikeABCNoCase@zam")->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(3);
// SQLite's matcher ignores the case of ASCII letters anyway, so the same function serves as the
// reference for both the LikeABC and the LikeABCNoCase pair.
BENCHMARK(BM_LikeSqlite)->Name("LikeABCNoCase@sqlite")->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(3);

// No fixed iteration count here, unlike the LIKE runs above: the library repeats these short calls
// until the time is long enough to measure.
BENCHMARK(BM_ManyPercentZam)->Name("LikeManyPercent@zam")->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ManyPercentSqlite)->Name("LikeManyPercent@sqlite")->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);
