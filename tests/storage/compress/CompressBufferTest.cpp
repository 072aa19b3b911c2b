// BLOB compression over memory buffers: the three modes' round trips at the block
// edges, the block framing of modes 2 and 3, mode 1 as a plain zlib stream, and damaged
// input that must never crash nor pass for the stored value.
#include "engine/storage/compress/ETblCompress.h"

#include "engine/storage/compress/Ppmd.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zam {
namespace {

constexpr int kMode2Block = 819200;
constexpr int kMode3Block = 1638400;

// Records-like text with binary runs and some noise, reproducible from the seed.
std::vector<uint8_t> MixedData(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    static const char* const kWords[] = {"Artist=", "Title=", "LP ", "12\" ", "mono ", "stereo ", "\r\n", "Blue Note "};
    std::vector<uint8_t> data;
    data.reserve(size + 64);
    while (data.size() < size) {
        if (rng() % 5 != 0) {
            const char* w = kWords[rng() % 8];
            data.insert(data.end(), w, w + std::strlen(w));
        } else {
            for (int i = 0; i < 16; ++i)
                data.push_back(uint8_t(i % 2 ? rng() : i * 3));
        }
    }
    data.resize(size);
    return data;
}

// Catalogue-like lines from a few artists, years and numbers: compressible enough for the
// block-sized cases to stay quick under the sanitizers.
std::vector<uint8_t> CatalogueText(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    static const char* const kArtists[] = {"Miles Davis", "Nina Simone", "Can", "Kraftwerk", "Sun Ra", "Fela Kuti"};
    std::vector<uint8_t> data;
    data.reserve(size + 128);
    while (data.size() < size) {
        const std::string line = std::string(kArtists[rng() % 6]) + ";" + std::to_string(1960 + rng() % 8) + ";LP;" +
                                 std::to_string(rng() % 16) + "\r\n";
        data.insert(data.end(), line.begin(), line.end());
    }
    data.resize(size);
    return data;
}

struct TResult {
    bool ok = false;
    std::vector<uint8_t> bytes;
};

TResult Compress(const std::vector<uint8_t>& plain, int mode, TPPMdStats* stats = nullptr) {
    TaaBuffer out;
    int outSize = -1;
    const uint8_t dummy = 0;
    TResult r;
    r.ok = aaCompressBuffer(plain.empty() ? &dummy : plain.data(), int(plain.size()), out, mode, outSize, stats);
    if (r.ok)
        r.bytes.assign(out.get(), out.get() + outSize);
    else
        EXPECT_EQ(outSize, 0);
    return r;
}

TResult Decompress(const std::vector<uint8_t>& coded, int mode, int expected) {
    TaaBuffer out;
    int outSize = expected;
    TResult r;
    r.ok = aaDecompressBuffer(coded.data(), int(coded.size()), out, mode, outSize);
    if (r.ok)
        r.bytes.assign(out.get(), out.get() + outSize);
    else
        EXPECT_TRUE(out == nullptr && outSize == 0);
    return r;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Offsets of the blocks of a mode 2 or 3 buffer; fails the test when the framing is off.
std::vector<size_t> BlockOffsets(const std::vector<uint8_t>& coded) {
    std::vector<size_t> offsets;
    size_t pos = 0;
    while (pos < coded.size()) {
        if (pos + 4 > coded.size()) {
            ADD_FAILURE() << "length field cut at " << pos;
            break;
        }
        offsets.push_back(pos);
        pos += 4 + Le32(coded, pos);
    }
    EXPECT_EQ(pos, coded.size());
    return offsets;
}

// ---------------------------------------------------------------------------------

struct TRoundTrip {
    const char* name;
    int mode;
    int size;
};

class CompressRoundTripTest : public testing::TestWithParam<TRoundTrip> {};

TEST_P(CompressRoundTripTest, ReturnsTheInputAndItsLength) {
    const TRoundTrip& c = GetParam();
    const std::vector<uint8_t> plain = CatalogueText(size_t(c.size), uint32_t(c.size + c.mode));
    const TResult coded = Compress(plain, c.mode);
    ASSERT_TRUE(coded.ok);
    const TResult back = Decompress(coded.bytes, c.mode, c.size);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.bytes.size(), plain.size());
    EXPECT_TRUE(back.bytes == plain);
}

INSTANTIATE_TEST_SUITE_P(
    BlockEdges, CompressRoundTripTest,
    testing::Values(TRoundTrip{"Mode1OneByte", 1, 1}, TRoundTrip{"Mode1Block", 1, kMode2Block},
                    TRoundTrip{"Mode1BlockPlusOne", 1, kMode2Block + 1}, TRoundTrip{"Mode2OneByte", 2, 1},
                    TRoundTrip{"Mode2Block", 2, kMode2Block}, TRoundTrip{"Mode2BlockPlusOne", 2, kMode2Block + 1},
                    TRoundTrip{"Mode3OneByte", 3, 1}, TRoundTrip{"Mode3Block", 3, kMode3Block},
                    TRoundTrip{"Mode3BlockPlusOne", 3, kMode3Block + 1}),
    [](const testing::TestParamInfo<TRoundTrip>& info) { return std::string(info.param.name); });

TEST(CompressBufferTest, BlocksOfModes2And3AreFramedWithTheirHeaderWords) {
    struct TCase {
        int mode;
        int blockSize;
        uint32_t header;
    };
    for (const TCase& c : {TCase{2, kMode2Block, 0x6134}, TCase{3, kMode3Block, 0x631F}}) {
        EXPECT_EQ(aaPPMdBlockSize(c.mode), c.blockSize);
        // Highly repetitive, so that even a block and a half codes quickly.
        std::vector<uint8_t> plain(size_t(c.blockSize) + 1);
        for (size_t i = 0; i < plain.size(); ++i)
            plain[i] = uint8_t("0123456789abcdef"[i % 16]);
        const TResult whole = Compress({plain.begin(), plain.end() - 1}, c.mode);
        ASSERT_TRUE(whole.ok);
        EXPECT_EQ(BlockOffsets(whole.bytes), std::vector<size_t>{0}) << "mode " << c.mode;

        const TResult split = Compress(plain, c.mode);
        ASSERT_TRUE(split.ok);
        const std::vector<size_t> offsets = BlockOffsets(split.bytes);
        ASSERT_EQ(offsets.size(), 2u) << "mode " << c.mode;
        for (size_t at : offsets)
            EXPECT_EQ(Le32(split.bytes, at + 4), c.header);
        // The second block holds the one byte past the block size.
        const size_t second = offsets[1] + 4;
        uint8_t last = 0;
        EXPECT_EQ(PPMdDecodeBuffer(split.bytes.data() + second, int(split.bytes.size() - second), &last, 1), 1);
        EXPECT_EQ(last, plain.back());
    }
}

// Words from a small vocabulary: they fill 50 MB of order-16 model within one mode 3 block.
std::vector<uint8_t> VocabularyWords(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> vocabulary;
    for (int v = 0; v < 256; ++v) {
        std::string word;
        for (int k = 0, n = 2 + int(rng() % 7); k < n; ++k)
            word += char('a' + rng() % 26);
        vocabulary.push_back(word + ' ');
    }
    std::vector<uint8_t> data;
    while (data.size() < size) {
        const std::string& w = vocabulary[rng() % vocabulary.size()];
        data.insert(data.end(), w.begin(), w.end());
    }
    data.resize(size);
    return data;
}

// Random letters: they fill 20 MB of order-5 model within one mode 2 block.
std::vector<uint8_t> RandomLetters(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> data(size);
    for (auto& b : data)
        b = uint8_t('a' + rng() % 26);
    return data;
}

// 2.5 MiB of several kinds of data, one block of which exhausts the mode's model memory.
std::vector<uint8_t> RestartingData(int mode) {
    std::vector<uint8_t> plain;
    auto append = [&plain](const std::vector<uint8_t>& part) { plain.insert(plain.end(), part.begin(), part.end()); };
    if (mode == 2) {
        append(CatalogueText(kMode2Block, 1));
        append(RandomLetters(kMode2Block, 2));
    } else {
        append(VocabularyWords(kMode3Block, 11));
    }
    append(MixedData(262144, 12));
    append(CatalogueText(5 * 524288 - plain.size(), 13));
    return plain;
}

class CompressRestartTest : public testing::TestWithParam<int> {};

TEST_P(CompressRestartTest, SeveralMiBOfMixedDataRestartTheModelAndRoundTrip) {
    const int mode = GetParam();
    const std::vector<uint8_t> plain = RestartingData(mode);
    const size_t blockSize = size_t(aaPPMdBlockSize(mode));
    TPPMdStats stats;
    const TResult coded = Compress(plain, mode, &stats);
    ASSERT_TRUE(coded.ok);
    EXPECT_GE(stats.Restarts, 1);
    EXPECT_EQ(BlockOffsets(coded.bytes).size(), (plain.size() + blockSize - 1) / blockSize);
    const TResult back = Decompress(coded.bytes, mode, int(plain.size()));
    ASSERT_TRUE(back.ok);
    EXPECT_TRUE(back.bytes == plain);
}

INSTANTIATE_TEST_SUITE_P(PPMdModes, CompressRestartTest, testing::Values(2, 3),
                         [](const testing::TestParamInfo<int>& info) { return "Mode" + std::to_string(info.param); });

TEST(CompressBufferTest, Mode1IsAPlainZlibStreamAtLevel1) {
    const std::vector<uint8_t> plain = MixedData(100000, 1);
    const TResult coded = Compress(plain, 1);
    ASSERT_TRUE(coded.ok);
    // zlib header: deflate, 32K window, fastest level.
    EXPECT_EQ(coded.bytes[0], 0x78);
    EXPECT_EQ(coded.bytes[1], 0x01);
    std::vector<uint8_t> inflated(plain.size());
    uLongf inflatedSize = uLongf(inflated.size());
    ASSERT_EQ(uncompress(inflated.data(), &inflatedSize, coded.bytes.data(), uLong(coded.bytes.size())), Z_OK);
    EXPECT_EQ(inflatedSize, plain.size());
    EXPECT_TRUE(inflated == plain);
    // Same parameters as the system's own level-1 stream, byte for byte.
    std::vector<uint8_t> reference(compressBound(uLong(plain.size())));
    uLongf referenceSize = uLongf(reference.size());
    ASSERT_EQ(compress2(reference.data(), &referenceSize, plain.data(), uLong(plain.size()), 1), Z_OK);
    reference.resize(referenceSize);
    EXPECT_TRUE(coded.bytes == reference);
}

TEST(CompressBufferTest, Mode1ReadsStreamsOfOtherWriters) {
    const std::vector<uint8_t> plain = MixedData(30000, 2);
    std::vector<uint8_t> stream(compressBound(uLong(plain.size())));
    uLongf size = uLongf(stream.size());
    ASSERT_EQ(compress2(stream.data(), &size, plain.data(), uLong(plain.size()), 9), Z_OK);
    stream.resize(size);
    const TResult back = Decompress(stream, 1, int(plain.size()));
    ASSERT_TRUE(back.ok);
    EXPECT_TRUE(back.bytes == plain);
}

// The engine's Adler-32 is zlib's: at the edges of its 16-byte steps and of zlib's NMAX
// rounds (5552 bytes), on bytes of 0xFF that fill its sums most, from any start value and
// at any alignment, in one call or split in two.
TEST(CompressBufferTest, Adler32IsZlibsAtEveryEdge) {
    struct TCase {
        size_t size;
        uint8_t fill; // 0: mixed bytes
    };
    const TCase cases[] = {{0, 0},    {1, 0},     {15, 0xFF},   {16, 0xFF},    {17, 0},       {31, 0},
                           {32, 0xFF}, {100, 0},   {5551, 0xFF}, {5552, 0xFF},  {5553, 0xFF},  {5568, 0},
                           {11111, 0xFF}, {70000, 0}, {70000, 0xFF}};
    const uint32_t starts[] = {1u, 0u, 0xFFF0FFF0u, (65520u << 16) | 65520u, 0x12345678u % (65521u << 16)};
    std::vector<uint8_t> buffer(70000 + 3);
    for (const TCase& c : cases) {
        const std::vector<uint8_t> mixed = MixedData(c.size, uint32_t(c.size));
        for (size_t offset = 0; offset < 4; ++offset) {
            uint8_t* at = buffer.data() + offset;
            for (size_t i = 0; i < c.size; ++i)
                at[i] = c.fill ? c.fill : mixed[i];
            for (uint32_t start : starts) {
                if ((start & 0xFFFF) >= 65521 || (start >> 16) >= 65521)
                    continue;
                const uint32_t expected = uint32_t(adler32(start, at, uInt(c.size)));
                EXPECT_EQ(Adler32Update(start, at, c.size), expected) << c.size << " at +" << offset << " from " << start;
                const size_t half = c.size / 2 + offset;
                if (half <= c.size) {
                    EXPECT_EQ(Adler32Update(Adler32Update(start, at, half), at + half, c.size - half), expected)
                        << c.size << " split at " << half;
                }
            }
        }
    }
    EXPECT_EQ(Adler32Update(7, nullptr, 0), uint32_t(adler32(7, nullptr, 0)));
}

// Pieces deflated on their own join into one mode-1 stream: a piece used twice, an
// empty piece and a large one inflate to the bytes one after another, through zlib
// itself and through the engine's reader.
TEST(CompressBufferTest, PiecesJoinIntoOneMode1Stream) {
    const std::vector<uint8_t> a = MixedData(5000, 3);
    const std::vector<uint8_t> b(70000, 0x2A); // longer than the window
    const std::vector<uint8_t> c = MixedData(300, 4);
    TPieceDeflater deflater;
    const TDeflatedPiece pa = deflater.Deflate(a.data(), a.size(), 8);
    const TDeflatedPiece pb = deflater.Deflate(b.data(), b.size(), 8);
    const TDeflatedPiece empty = deflater.Deflate(nullptr, 0, 8);
    const TDeflatedPiece pc = deflater.Deflate(c.data(), c.size(), 8);
    EXPECT_EQ(pa.size, a.size());
    EXPECT_EQ(pa.adler, uint32_t(adler32(1, a.data(), uInt(a.size()))));
    EXPECT_LT(pb.data.size(), b.size() / 50);
    TDeflatedJoin join;
    std::vector<uint8_t> plain;
    for (const auto* piece : {&pa, &pb, &empty, &pc, &pa}) {
        join.Append(*piece);
        const std::vector<uint8_t>& bytes = piece == &pa ? a : piece == &pb ? b : piece == &pc ? c : std::vector<uint8_t>{};
        plain.insert(plain.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(join.PlainSize(), plain.size());
    const std::vector<uint8_t> stream = join.Finish();
    std::vector<uint8_t> inflated(plain.size());
    uLongf inflatedSize = uLongf(inflated.size());
    ASSERT_EQ(uncompress(inflated.data(), &inflatedSize, stream.data(), uLong(stream.size())), Z_OK);
    EXPECT_TRUE(inflated == plain);
    const TResult back = Decompress(stream, 1, int(plain.size()));
    ASSERT_TRUE(back.ok);
    EXPECT_TRUE(back.bytes == plain);
    const TResult joinedNothing = Decompress(TDeflatedJoin().Finish(), 1, 1);
    EXPECT_FALSE(joinedNothing.ok) << "an empty stream is no byte";
}

namespace {

// The bytes a raw deflate piece inflates to, through zlib; fails the test unless the
// piece is read to its last byte and leaves the stream open (no last block).
std::vector<uint8_t> InflatePiece(const TDeflatedPiece& piece) {
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
    std::vector<uint8_t> plain(size_t(piece.size) + 64);
    zs.next_in = const_cast<Bytef*>(piece.data.data());
    zs.avail_in = uInt(piece.data.size());
    zs.next_out = plain.data();
    zs.avail_out = uInt(plain.size());
    const int result = inflate(&zs, Z_SYNC_FLUSH);
    EXPECT_TRUE(result == Z_OK || result == Z_BUF_ERROR) << "zlib: " << result;
    EXPECT_EQ(zs.avail_in, 0u) << "the piece holds bytes that no block reads";
    plain.resize(plain.size() - zs.avail_out);
    inflateEnd(&zs);
    return plain;
}

// BLOB headers of 32 bytes as the index holds them: a run count, a position that
// rises, sizes, a check text of 6 random characters and "==", zeros after it; every
// fourth record without a value when mixed.
std::vector<uint8_t> HeaderRecords(size_t records, bool mixed, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(records * 32, 0);
    for (size_t r = 0; r < records; ++r) {
        uint8_t* h = bytes.data() + r * 32;
        const int32_t position = int32_t(5000 + 8 * r);
        std::memcpy(h + 4, &position, 4);
        if (mixed && r % 4 == 3)
            continue;
        const int32_t one = 1, size = int32_t(50 + rng() % 20);
        std::memcpy(h, &one, 4);
        std::memcpy(h + 8, &size, 4);
        std::memcpy(h + 12, &size, 4);
        h[16] = 8;
        for (int k = 0; k < 6; ++k)
            h[17 + k] = uint8_t("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[rng() % 64]);
        h[23] = h[24] = '=';
    }
    return bytes;
}

// Byte k occurs Fibonacci(k) times, shuffled: an optimal code would be deeper than
// deflate's 15 bits.
std::vector<uint8_t> SkewedBytes() {
    std::vector<uint8_t> bytes;
    for (size_t k = 0, a = 1, b = 1; k < 24; ++k, b = a + b, a = b - a)
        bytes.insert(bytes.end(), a, uint8_t(k * 7));
    std::shuffle(bytes.begin(), bytes.end(), std::mt19937(9));
    return bytes;
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes)
        b = uint8_t(rng());
    return bytes;
}

} // namespace

// Every piece inflates to its bytes, whatever they are and whatever the record length;
// records that repeat come out far smaller than they are, and bytes that do not
// compress no more than stored blocks' framing larger (blocks of 64 KiB at most).
TEST(CompressBufferTest, PiecesInflateToTheirBytes) {
    struct TCase {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t stride;
        double atMost; // of the plain size
    };
    std::vector<uint8_t> runsOfBlocks(9000, 0);
    for (size_t k = 0; k < 1024; ++k) {
        const int32_t run[2] = {int32_t(700 + k), 1};
        std::memcpy(runsOfBlocks.data() + 8 * k, run, 8);
    }
    const std::vector<TCase> cases = {
        {"one byte", {0x41}, 32, 7.0},
        {"two bytes", {0x00, 0xFF}, 1, 4.0},
        {"zeros, a byte apart", std::vector<uint8_t>(100000, 0), 1, 0.01},
        {"zeros, records apart", std::vector<uint8_t>(100000, 0), 32, 0.01},
        {"headers with values", HeaderRecords(1024, false, 1), 32, 0.4},
        {"headers, one in four empty", HeaderRecords(1024, true, 2), 32, 0.4},
        {"headers matched a byte apart only", HeaderRecords(1024, false, 3), 1, 1.0},
        {"headers, two fields a record", HeaderRecords(2048, true, 4), 64, 0.4},
        {"runs of blocks and their room", runsOfBlocks, 8, 0.3},
        {"the window's whole length apart", MixedData(70000, 5), TPieceDeflater::maxStride, 1.0},
        {"text", MixedData(5000, 6), 7, 1.0},
        {"a skewed count of bytes", SkewedBytes(), 4096, 0.5},
        {"random bytes", RandomBytes(200000, 7), 32, 1.0001},
        {"random bytes, a short piece", RandomBytes(40, 8), 3, 1.2},
    };
    TPieceDeflater deflater;
    for (const TCase& c : cases) {
        const TDeflatedPiece piece = deflater.Deflate(c.bytes.data(), c.bytes.size(), c.stride);
        EXPECT_EQ(piece.size, c.bytes.size()) << c.what;
        EXPECT_EQ(piece.adler, uint32_t(adler32(1, c.bytes.data(), uInt(c.bytes.size())))) << c.what;
        EXPECT_TRUE(InflatePiece(piece) == c.bytes) << c.what;
        EXPECT_LE(double(piece.data.size()), c.atMost * double(c.bytes.size()) + 5) << c.what;
        TDeflatedJoin join;
        join.Append(piece);
        join.Append(piece);
        std::vector<uint8_t> twice = c.bytes;
        twice.insert(twice.end(), c.bytes.begin(), c.bytes.end());
        const TResult back = Decompress(join.Finish(), 1, int(twice.size()));
        ASSERT_TRUE(back.ok) << c.what;
        EXPECT_TRUE(back.bytes == twice) << c.what;
    }
    for (size_t stride : {size_t(0), TPieceDeflater::maxStride + 1})
        EXPECT_THROW(deflater.Deflate(cases[0].bytes.data(), cases[0].bytes.size(), stride), Exception) << stride;
}

// The first bytes of a mode-1 stream come from its beginning alone; asking for more
// than the given bytes hold, or than the stream holds, fails.
TEST(CompressBufferTest, Mode1PrefixInflatesFromTheStreamsBeginning) {
    const std::vector<uint8_t> plain = MixedData(200000, 5);
    const TResult packed = Compress(plain, 1);
    ASSERT_TRUE(packed.ok);
    ASSERT_GT(packed.bytes.size(), 4096u);
    std::vector<uint8_t> head(24);
    ASSERT_TRUE(aaInflatePrefix(packed.bytes.data(), 4096, head.data(), int(head.size())));
    EXPECT_TRUE(std::equal(head.begin(), head.end(), plain.begin()));
    std::vector<uint8_t> all(plain.size());
    EXPECT_FALSE(aaInflatePrefix(packed.bytes.data(), 4096, all.data(), int(all.size())))
        << "4 KiB of the stream cannot hold all of it";
    ASSERT_TRUE(aaInflatePrefix(packed.bytes.data(), int(packed.bytes.size()), all.data(), int(all.size())));
    EXPECT_TRUE(all == plain);
    std::vector<uint8_t> more(plain.size() + 1);
    EXPECT_FALSE(aaInflatePrefix(packed.bytes.data(), int(packed.bytes.size()), more.data(), int(more.size())));
    std::vector<uint8_t> damaged = packed.bytes;
    damaged[0] ^= 0xFF; // no zlib header
    EXPECT_FALSE(aaInflatePrefix(damaged.data(), int(damaged.size()), head.data(), int(head.size())));
}

TEST(CompressBufferTest, EmptyInputIsTrueInModes0And1FalseInPPMdModes) {
    const TResult zlib = Compress({}, 1);
    ASSERT_TRUE(zlib.ok);
    uint8_t sink = 0;
    uLongf sinkSize = 1;
    EXPECT_EQ(uncompress(&sink, &sinkSize, zlib.bytes.data(), uLong(zlib.bytes.size())), Z_OK);
    EXPECT_EQ(sinkSize, 0u);
    EXPECT_TRUE(Compress({}, 0).ok);
    EXPECT_FALSE(Compress({}, 2).ok);
    EXPECT_FALSE(Compress({}, 3).ok);
}

TEST(CompressBufferTest, NilInputRaises) {
    TaaBuffer out;
    int outSize = 0;
    try {
        aaCompressBuffer(nullptr, 10, out, 1, outSize);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "aaCompressBuffer - inBuf = nil");
    }
}

TEST(CompressBufferTest, Mode0CopiesAndUnknownModesFail) {
    const std::vector<uint8_t> plain = MixedData(100, 3);
    const TResult copy = Compress(plain, 0);
    ASSERT_TRUE(copy.ok);
    EXPECT_TRUE(copy.bytes == plain);
    EXPECT_FALSE(Compress(plain, 4).ok);
    EXPECT_FALSE(Compress(plain, -1).ok);
    for (int mode : {0, 4, 200, -1})
        EXPECT_FALSE(Decompress(plain, mode, 100).ok) << mode;
}

TEST(CompressBufferTest, ExpectedSizeZeroFailsWithoutReadingTheInput) {
    const uint8_t one = 0x78;
    for (int mode = 0; mode <= 3; ++mode) {
        TaaBuffer out;
        int outSize = 0;
        // A size far beyond the one readable byte: any read would be caught by ASan.
        EXPECT_FALSE(aaDecompressBuffer(&one, 1 << 20, out, mode, outSize));
        EXPECT_EQ(outSize, 0);
    }
}

TEST(CompressBufferTest, ModeIsNotNeededToReadABlockHeader) {
    const std::vector<uint8_t> plain = MixedData(5000, 4);
    const TResult mode3 = Compress(plain, 3);
    ASSERT_TRUE(mode3.ok);
    const TResult back = Decompress(mode3.bytes, 2, int(plain.size()));
    ASSERT_TRUE(back.ok);
    EXPECT_TRUE(back.bytes == plain);
}

// ---------------------------------------------------------------------------------
// Damaged input

TEST(CompressBufferTest, WrongExpectedSizeFails) {
    const std::vector<uint8_t> plain = MixedData(3000, 5);
    for (int mode = 1; mode <= 3; ++mode) {
        const TResult coded = Compress(plain, mode);
        ASSERT_TRUE(coded.ok);
        EXPECT_FALSE(Decompress(coded.bytes, mode, 2999).ok) << mode;
        EXPECT_FALSE(Decompress(coded.bytes, mode, 3001).ok) << mode;
    }
}

TEST(CompressBufferTest, DamagedBlockFramingFails) {
    const std::vector<uint8_t> plain = MixedData(3000, 6);
    const TResult coded = Compress(plain, 2);
    ASSERT_TRUE(coded.ok);
    const std::vector<uint8_t>& good = coded.bytes;
    auto withLength = [&](uint32_t length) {
        std::vector<uint8_t> b = good;
        for (int i = 0; i < 4; ++i)
            b[size_t(i)] = uint8_t(length >> (8 * i));
        return b;
    };
    auto plus = [&](std::vector<uint8_t> extra) {
        std::vector<uint8_t> b = good;
        b.insert(b.end(), extra.begin(), extra.end());
        return b;
    };
    const uint32_t length = Le32(good, 0);
    struct TCase {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const TCase cases[] = {
        {"length past the end", withLength(length + 1)},
        {"length of everything and more", withLength(0xFFFFFFFFu)},
        {"length shorter than a header", withLength(3)},
        {"length one short", withLength(length - 1)},
        {"bytes after the last block", plus({0, 0})},
        {"a block after all bytes were produced", plus(good)},
        {"an empty length field only", std::vector<uint8_t>(good.begin(), good.begin() + 3)},
        {"variant H", [&] {
             std::vector<uint8_t> b = good;
             b[5] = 0x71;
             return b;
         }()},
    };
    for (const TCase& c : cases)
        EXPECT_FALSE(Decompress(c.bytes, 2, int(plain.size())).ok) << c.what;
}

TEST(CompressBufferTest, EveryBlockMustHoldExactlyItsShare) {
    // Two valid blocks that together hold the whole value, but cut where the engine never
    // cuts: the first block must be a full block (or the whole value).
    const std::vector<uint8_t> plain = MixedData(2000, 8);
    std::vector<uint8_t> framed;
    for (size_t from : {size_t(0), size_t(1000)}) {
        const size_t at = framed.size();
        framed.resize(at + 4);
        ASSERT_TRUE(PPMdEncodeAppend(plain.data() + from, 1000, framed, 20, 5));
        const uint32_t length = uint32_t(framed.size() - at - 4);
        for (int i = 0; i < 4; ++i)
            framed[at + size_t(i)] = uint8_t(length >> (8 * i));
    }
    EXPECT_FALSE(Decompress(framed, 2, int(plain.size())).ok);
}

// Random bit flips and truncations, bounded in count: a damaged buffer may only ever
// decompress to the original bytes (a flip the coder provably ignores), never to others.
TEST(CompressBufferTest, RandomDamageNeverCrashesNorPassesForTheValue) {
    const std::vector<uint8_t> plain = MixedData(6000, 7);
    std::mt19937 rng(2024);
    for (int mode = 1; mode <= 3; ++mode) {
        const TResult coded = Compress(plain, mode);
        ASSERT_TRUE(coded.ok);
        int accepted = 0;
        for (int trial = 0; trial < 120; ++trial) {
            std::vector<uint8_t> damaged = coded.bytes;
            if (trial % 4 == 3) {
                damaged.resize(rng() % damaged.size());
            } else {
                for (int flips = 1 + int(rng() % 3); flips > 0; --flips)
                    damaged[rng() % damaged.size()] ^= uint8_t(1u << (rng() % 8));
            }
            const TResult back = Decompress(damaged, mode, int(plain.size()));
            if (back.ok) {
                ++accepted;
                EXPECT_TRUE(back.bytes == plain) << "mode " << mode << ", trial " << trial;
            }
        }
        EXPECT_LT(accepted, 30) << "mode " << mode << ": damage mostly goes unnoticed";
    }
}

} // namespace
} // namespace zam
