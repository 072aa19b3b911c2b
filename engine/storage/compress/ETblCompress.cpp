#include "engine/storage/compress/ETblCompress.h"

#include "engine/storage/compress/Ppmd.h"
#include "platform/SysUtils.h"

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <vector>

namespace zam {

namespace {

constexpr int kZlibLevel = 1;
constexpr int kZlibWindowBits = 15;
constexpr int kZlibMemLevel = 8;
constexpr size_t kGrowStep = 256;

struct TPPMdSetting {
    int memMB;
    int maxOrder;
};

TPPMdSetting PPMdSettingFor(int mode) { return mode == clDefault ? TPPMdSetting{20, 5} : TPPMdSetting{50, 16}; }

bool IsPPMdMode(int mode) { return mode == clDefault || mode == clMax; }

TaaBuffer Allocate(size_t size, bool zeroed) {
    const size_t bytes = std::max<size_t>(size, 1);
    void* p = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
    if (!p)
        throw std::bad_alloc();
    return TaaBuffer(static_cast<uint8_t*>(p));
}

void Resize(TaaBuffer& buffer, size_t size) {
    void* p = std::realloc(buffer.get(), std::max<size_t>(size, 1));
    if (!p)
        throw std::bad_alloc();
    (void)buffer.release();
    buffer.reset(static_cast<uint8_t*>(p));
}

uint32_t ReadLength(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void WriteLength(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

class TDeflateStream {
public:
    TDeflateStream() {
        ok_ = deflateInit2(&zs_, kZlibLevel, Z_DEFLATED, kZlibWindowBits, kZlibMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~TDeflateStream() {
        if (ok_)
            deflateEnd(&zs_);
    }
    TDeflateStream(const TDeflateStream&) = delete;
    TDeflateStream& operator=(const TDeflateStream&) = delete;
    bool Ok() const { return ok_; }
    z_stream& Z() { return zs_; }

private:
    z_stream zs_{};
    bool ok_ = false;
};

class TInflateStream {
public:
    TInflateStream() { ok_ = inflateInit2(&zs_, kZlibWindowBits) == Z_OK; }
    ~TInflateStream() {
        if (ok_)
            inflateEnd(&zs_);
    }
    TInflateStream(const TInflateStream&) = delete;
    TInflateStream& operator=(const TInflateStream&) = delete;
    bool Ok() const { return ok_; }
    z_stream& Z() { return zs_; }

private:
    z_stream zs_{};
    bool ok_ = false;
};

// Mode 1: one zlib stream; the buffer starts near the input size and grows by 256 bytes
// whenever deflate runs out of room.
bool DeflateBuffer(const uint8_t* in, int inSize, TaaBuffer& out, int& outSize) {
    TDeflateStream stream;
    if (!stream.Ok())
        return false;
    z_stream& zs = stream.Z();
    size_t capacity = (size_t(inSize) / 10 + size_t(inSize) + 267) / kGrowStep * kGrowStep;
    TaaBuffer buffer = Allocate(capacity, false);
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = uInt(inSize);
    for (;;) {
        zs.next_out = buffer.get() + zs.total_out;
        zs.avail_out = uInt(capacity - zs.total_out);
        const int result = deflate(&zs, Z_FINISH);
        if (result == Z_STREAM_END)
            break;
        if ((result != Z_OK && result != Z_BUF_ERROR) || zs.avail_out != 0)
            return false;
        capacity += kGrowStep;
        Resize(buffer, capacity);
    }
    if (zs.total_out == 0 || zs.total_out > uLong(INT_MAX))
        return false;
    outSize = int(zs.total_out);
    Resize(buffer, size_t(outSize));
    out = std::move(buffer);
    return true;
}

// The stream must end and yield exactly the expected size: a stream that wants more
// room than that, or ends short, is not the value that was stored.
bool InflateBuffer(const uint8_t* in, int inSize, TaaBuffer& out, int& outSize) {
    const int expected = outSize;
    TInflateStream stream;
    if (!stream.Ok())
        return false;
    z_stream& zs = stream.Z();
    TaaBuffer buffer = Allocate(size_t(expected), false);
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = uInt(inSize);
    zs.next_out = buffer.get();
    zs.avail_out = uInt(expected);
    int result;
    do
        result = inflate(&zs, Z_NO_FLUSH);
    while (result == Z_OK);
    if (result != Z_STREAM_END || zs.total_out != uLong(expected))
        return false;
    out = std::move(buffer);
    return true;
}

} // namespace

bool aaInflatePrefix(const void* inBuf, int inSize, uint8_t* out, int count) {
    if (!inBuf || !out || inSize < 0 || count <= 0)
        return false;
    TInflateStream stream;
    if (!stream.Ok())
        return false;
    z_stream& zs = stream.Z();
    zs.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(inBuf));
    zs.avail_in = uInt(inSize);
    zs.next_out = out;
    zs.avail_out = uInt(count);
    int result = Z_OK;
    while (zs.avail_out > 0 && result == Z_OK)
        result = inflate(&zs, Z_NO_FLUSH);
    return zs.avail_out == 0;
}

namespace {

bool PPMdCompress(const uint8_t* in, int inSize, int mode, TaaBuffer& out, int& outSize, TPPMdStats* stats) {
    const TPPMdSetting setting = PPMdSettingFor(mode);
    const size_t blockSize = size_t(aaPPMdBlockSize(mode));
    std::vector<uint8_t> coded;
    coded.reserve(size_t(inSize) + size_t(inSize) / 20 + 50);
    for (size_t pos = 0; pos < size_t(inSize); pos += blockSize) {
        const size_t count = std::min(blockSize, size_t(inSize) - pos);
        const size_t lengthAt = coded.size();
        coded.resize(lengthAt + 4);
        TPPMdStats blockStats;
        if (!PPMdEncodeAppend(in + pos, count, coded, setting.memMB, setting.maxOrder, &blockStats))
            return false;
        if (stats)
            stats->Restarts += blockStats.Restarts;
        WriteLength(coded.data() + lengthAt, uint32_t(coded.size() - lengthAt - 4));
    }
    if (coded.empty() || coded.size() > size_t(INT_MAX))
        return false;
    TaaBuffer buffer = Allocate(coded.size(), false);
    std::memcpy(buffer.get(), coded.data(), coded.size());
    outSize = int(coded.size());
    out = std::move(buffer);
    return true;
}

// Walks the blocks: each length must fit in what is left of the input, and each block
// must decode to exactly its share of the expected size (a full block, the rest last).
bool PPMdDecompress(const uint8_t* in, int inSize, int mode, TaaBuffer& out, int& outSize) {
    const size_t expected = size_t(outSize);
    const size_t blockSize = size_t(aaPPMdBlockSize(mode));
    TaaBuffer buffer = Allocate(expected, true);
    size_t produced = 0;
    size_t pos = 0;
    const size_t end = size_t(inSize);
    while (pos < end) {
        if (end - pos < 4 || produced == expected)
            return false;
        const size_t length = ReadLength(in + pos);
        pos += 4;
        if (length < 4 || length > end - pos)
            return false;
        const size_t share = std::min(blockSize, expected - produced);
        const int decoded = PPMdDecodeBuffer(in + pos, int(length), buffer.get() + produced, int(share));
        if (decoded < 0 || size_t(decoded) != share)
            return false;
        produced += share;
        pos += length;
    }
    if (produced != expected)
        return false;
    out = std::move(buffer);
    return true;
}

} // namespace

bool aaCompressBuffer(const void* inBuf, int inSize, TaaBuffer& outBuf, int mode, int& outSize,
                      TPPMdStats* stats) {
    if (!inBuf)
        throw Exception("aaCompressBuffer - inBuf = nil");
    outBuf.reset();
    outSize = 0;
    if (inSize < 0)
        return false;
    const auto* in = static_cast<const uint8_t*>(inBuf);
    try {
        if (mode == clNone) {
            TaaBuffer copy = Allocate(size_t(inSize), false);
            std::memcpy(copy.get(), in, size_t(inSize));
            outBuf = std::move(copy);
            outSize = inSize;
            return true;
        }
        if (mode == clFastest)
            return DeflateBuffer(in, inSize, outBuf, outSize);
        if (IsPPMdMode(mode))
            return inSize > 0 && PPMdCompress(in, inSize, mode, outBuf, outSize, stats);
    } catch (const std::bad_alloc&) {
        outBuf.reset();
        outSize = 0;
    }
    return false;
}

bool aaDecompressBuffer(const void* inBuf, int inSize, TaaBuffer& outBuf, int mode, int& outSize) {
    const int expected = outSize;
    outBuf.reset();
    outSize = 0;
    if (expected <= 0 || !inBuf || inSize < 0)
        return false;
    const auto* in = static_cast<const uint8_t*>(inBuf);
    int produced = expected;
    bool ok = false;
    try {
        if (mode == clFastest)
            ok = InflateBuffer(in, inSize, outBuf, produced);
        else if (IsPPMdMode(mode))
            ok = PPMdDecompress(in, inSize, mode, outBuf, produced);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        outBuf.reset();
        return false;
    }
    outSize = produced;
    return true;
}

// ---- pieces of one stream ----
//
// The pieces are the bytes of fixed-length records (the BLOB index's headers and runs),
// where a byte mostly repeats the same byte of the record before, or the byte before it
// (runs of zeros). So the only matches looked for are at those two distances: a piece
// is parsed in a single pass with no hash table, and coded as one block with the
// Huffman codes of its own counts (fixed codes, or stored bytes, when those come out
// smaller). zlib's own search costs several times as much per byte on these bytes and
// saves little beside them.

namespace {

constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;
constexpr int kLiteralCodes = 288;  // literals, the end of the block, 29 lengths and 2 unused
constexpr int kDistanceCodes = 30;
constexpr int kLengthCodes = 19;    // the code lengths' own alphabet
constexpr int kEndOfBlock = 256;
constexpr int kMaxCodeBits = 15;
constexpr int kMaxLengthCodeBits = 7;
constexpr size_t kMaxStored = 65535;

constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> kDistanceBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                    33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                    1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<uint8_t, kLengthCodes> kLengthCodeOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                11, 4,  12, 3, 13, 2, 14, 1, 15};

// The length code (0 .. 28) of every match length less kMinMatch.
constexpr std::array<uint8_t, kMaxMatch - kMinMatch + 1> kLengthCodeOf = [] {
    std::array<uint8_t, kMaxMatch - kMinMatch + 1> codes{};
    for (int length = kMinMatch, code = 0; length <= kMaxMatch; ++length) {
        while (code + 1 < int(kLengthBase.size()) && kLengthBase[size_t(code) + 1] <= length)
            ++code;
        codes[size_t(length - kMinMatch)] = uint8_t(code);
    }
    return codes;
}();

int DistanceCodeOf(size_t distance) {
    int code = kDistanceCodes - 1;
    while (kDistanceBase[size_t(code)] > distance)
        --code;
    return code;
}

// Every byte with its bits in reverse order.
constexpr std::array<uint8_t, 256> kReversedBytes = [] {
    std::array<uint8_t, 256> reversed{};
    for (uint32_t b = 0; b < 256; ++b)
        for (int k = 0; k < 8; ++k)
            reversed[b] = uint8_t(reversed[b] | ((b >> k) & 1u) << (7 - k));
    return reversed;
}();

// The low `bits` of a code (1 to 16 bits) in reverse order: by bytes, not bit by bit, as
// every piece's codes are made anew.
uint32_t Reversed(uint32_t code, int bits) {
    const uint32_t reversed = uint32_t(kReversedBytes[code & 0xFFu]) << 8 | kReversedBytes[(code >> 8) & 0xFFu];
    return reversed >> (16 - bits);
}

// Huffman code lengths of at most limit bits for the counts (symbols without a count
// get none). A code needs two symbols to be complete, which inflate requires: a lone
// symbol is given a partner.
void CodeLengths(std::span<uint32_t> counts, int limit, std::span<uint8_t> lengths) {
    std::fill(lengths.begin(), lengths.end(), uint8_t(0));
    for (size_t s = 0, used = size_t(std::count_if(counts.begin(), counts.end(), [](uint32_t c) { return c > 0; }));
         used < 2 && s < counts.size(); ++s)
        if (counts[s] == 0) {
            counts[s] = 1;
            ++used;
        }
    // The used symbols in rising counts: the count above the symbol, sorted as one number.
    std::array<uint64_t, kLiteralCodes> symbols{};
    size_t n = 0;
    for (size_t s = 0; s < counts.size(); ++s)
        if (counts[s] > 0)
            symbols[n++] = uint64_t(counts[s]) << 16 | s;
    std::sort(symbols.begin(), symbols.begin() + std::ptrdiff_t(n));
    // Two queues: the leaves in rising counts and the inner nodes as they are made,
    // which come out in rising weights too.
    std::array<uint64_t, 2 * kLiteralCodes> weight{};
    std::array<uint16_t, 2 * kLiteralCodes> parent{};
    std::array<uint8_t, 2 * kLiteralCodes> depth{};
    for (size_t i = 0; i < n; ++i)
        weight[i] = symbols[i] >> 16;
    size_t leaf = 0, inner = n;
    auto smallest = [&](size_t made) {
        const bool takeLeaf = leaf < n && (inner == made || weight[leaf] <= weight[inner]);
        return takeLeaf ? leaf++ : inner++;
    };
    for (size_t made = n; made < 2 * n - 1; ++made) {
        const size_t a = smallest(made), b = smallest(made);
        weight[made] = weight[a] + weight[b];
        parent[a] = parent[b] = uint16_t(made);
    }
    std::array<int, 2 * kLiteralCodes> perLength{}; // symbols per length, deeper ones at the limit
    for (size_t i = 2 * n - 2; i-- > 0;) {
        depth[i] = uint8_t(std::min(depth[parent[i]] + 1, 2 * kMaxCodeBits));
        if (i < n)
            ++perLength[size_t(std::min<int>(depth[i], limit))];
    }
    // Lengths cut at the limit overfill the code: lengthen the longest shorter code
    // until it is exactly full.
    uint64_t filled = 0;
    for (int bits = 1; bits <= limit; ++bits)
        filled += uint64_t(perLength[size_t(bits)]) << (limit - bits);
    for (; filled > uint64_t(1) << limit; --filled) {
        --perLength[size_t(limit)];
        for (int bits = limit - 1; bits > 0; --bits)
            if (perLength[size_t(bits)] > 0) {
                --perLength[size_t(bits)];
                perLength[size_t(bits) + 1] += 2;
                break;
            }
    }
    // The rarest symbols take the longest codes.
    size_t next = 0;
    for (int bits = limit; bits > 0; --bits)
        for (int k = 0; k < perLength[size_t(bits)]; ++k)
            lengths[symbols[next++] & 0xFFFF] = uint8_t(bits);
}

// Canonical codes for the lengths, bit-reversed as deflate sends them.
void CanonicalCodes(std::span<const uint8_t> lengths, std::span<uint16_t> codes) {
    std::array<uint16_t, kMaxCodeBits + 2> perLength{}, next{};
    for (uint8_t length : lengths)
        ++perLength[length];
    perLength[0] = 0;
    for (int bits = 1, code = 0; bits <= kMaxCodeBits + 1; ++bits) {
        code = (code + perLength[size_t(bits) - 1]) << 1;
        next[size_t(bits)] = uint16_t(code);
    }
    for (size_t s = 0; s < lengths.size(); ++s)
        codes[s] = lengths[s] ? uint16_t(Reversed(next[lengths[s]]++, lengths[s])) : 0;
}

// Bits from the lowest of each byte, into room that the caller sized exactly (and 8
// bytes more, written over by whole words).
class TBitWriter {
public:
    explicit TBitWriter(uint8_t* out) : out_(out) {}
    void Put(uint32_t value, int bits) { // bits <= 32
        bits_ |= uint64_t(value) << count_;
        count_ += bits;
        if (count_ >= 32) {
            const uint32_t word = uint32_t(bits_);
            std::memcpy(out_, &word, 4);
            out_ += 4;
            bits_ >>= 32;
            count_ -= 32;
        }
    }
    // Zero bits up to the next byte; returns where the bytes go on.
    uint8_t* Align() {
        for (; count_ > 0; count_ -= std::min(count_, 8), bits_ >>= 8)
            *out_++ = uint8_t(bits_);
        count_ = 0;
        return out_;
    }

private:
    uint8_t* out_;
    uint64_t bits_ = 0;
    int count_ = 0;
};

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

// The bytes from at that equal those distance before, up to a match's length.
size_t MatchLength(const uint8_t* in, size_t at, size_t distance, size_t end) {
    const size_t limit = std::min(end - at, size_t(kMaxMatch));
    const uint8_t* p = in + at;
    const uint8_t* q = p - distance;
    size_t length = 0;
    if constexpr (std::endian::native == std::endian::little)
        for (; length + 8 <= limit; length += 8) {
            uint64_t a, b;
            std::memcpy(&a, p + length, 8);
            std::memcpy(&b, q + length, 8);
            if (a != b)
                return length + size_t(std::countr_zero(a ^ b) / 8);
        }
    while (length < limit && p[length] == q[length])
        ++length;
    return length;
}

// The empty stored block of a sync flush: the piece ends on a byte boundary.
// Returns the end of the piece.
uint8_t* PutSyncFlush(TBitWriter& out) {
    out.Put(0, 3);
    uint8_t* at = out.Align();
    for (uint8_t b : {0x00, 0x00, 0xFF, 0xFF})
        *at++ = b;
    return at;
}

} // namespace

#if defined(__SSE2__)
namespace {

uint64_t LaneSum(__m128i v) {
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    return uint64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
}

} // namespace
#endif

uint32_t Adler32Update(uint32_t adler, const uint8_t* data, size_t size) {
    if (data == nullptr)
        return 1; // as zlib
#if defined(__SSE2__)
    // Over n blocks of 16 bytes from (a, b): a gains every byte, b gains 16 n a, 16 times
    // the bytes of the blocks before each block, and each byte weighted 16 down to 1 by
    // its place in its block. Lanes of 32 bits hold those sums for zlib's NMAX bytes.
    constexpr uint32_t base = 65521;
    constexpr size_t blocksPerRound = 5552 / 16;
    uint32_t a = adler & 0xFFFFu, b = adler >> 16;
    const __m128i zero = _mm_setzero_si128();
    const __m128i weightsLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weightsHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    while (size >= 16) {
        const size_t blocks = std::min(size / 16, blocksPerRound);
        __m128i sums = zero, before = zero, weighted = zero;
        for (size_t k = 0; k < blocks; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * k));
            before = _mm_add_epi32(before, sums);
            sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weightsLow));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weightsHigh));
        }
        b = uint32_t((b + uint64_t(blocks) * 16 * a + 16 * LaneSum(before) + LaneSum(weighted)) % base);
        a = uint32_t((a + LaneSum(sums)) % base);
        data += 16 * blocks;
        size -= 16 * blocks;
    }
    for (; size > 0; --size) {
        a += *data++;
        b += a;
    }
    return (b % base) << 16 | (a % base);
#else
    return uint32_t(adler32(adler, data, uInt(size)));
#endif
}

struct TPieceDeflater::TState {
    // The parse: a literal byte, or kMatch | near | length - kMinMatch.
    static constexpr uint16_t kMatch = 0x100, kNear = 0x200;
    std::vector<uint16_t> symbols;
};

TPieceDeflater::TPieceDeflater() : state_(std::make_unique<TState>()) {}

TPieceDeflater::~TPieceDeflater() = default;

TDeflatedPiece TPieceDeflater::Deflate(const uint8_t* in, size_t size, size_t stride) {
    if (size > size_t(INT_MAX))
        throw Exception("TPieceDeflater - a piece of " + std::to_string(size) + " bytes is too large");
    if (stride == 0 || stride > maxStride)
        throw Exception("TPieceDeflater - records of " + std::to_string(stride) + " bytes cannot be matched");
    TDeflatedPiece piece;
    piece.size = uint32_t(size);
    piece.adler = Adler32Update(1, in, size);
    constexpr size_t syncFlushBytes = 5; // from a byte boundary
    if (size == 0) {
        piece.data.assign({0x00, 0x00, 0x00, 0xFF, 0xFF});
        return piece;
    }

    std::array<uint32_t, kLiteralCodes> literalCounts{};
    std::array<uint32_t, kDistanceCodes> distanceCounts{};
    const int farCode = DistanceCodeOf(stride), nearCode = DistanceCodeOf(1);
    std::vector<uint16_t>& symbols = state_->symbols;
    symbols.resize(std::max(symbols.size(), size)); // a symbol a byte at most
    uint16_t* symbol = symbols.data();
    const bool tryNear = stride != 1;
    uint64_t extraBits = 0;
    for (size_t at = 0; at < size;) {
        const uint8_t byte = in[at];
        size_t length = at >= stride && byte == in[at - stride] ? MatchLength(in, at, stride, size) : 0;
        bool near = false;
        if (length < size_t(kMinMatch) && tryNear && at >= 1 && byte == in[at - 1]) {
            length = MatchLength(in, at, 1, size);
            near = true;
        }
        if (length < size_t(kMinMatch)) {
            *symbol++ = byte;
            ++literalCounts[byte];
            ++at;
            continue;
        }
        const int code = kLengthCodeOf[length - kMinMatch];
        *symbol++ = uint16_t(TState::kMatch | (near ? TState::kNear : 0) | (length - kMinMatch));
        ++literalCounts[size_t(kEndOfBlock + 1 + code)];
        ++distanceCounts[size_t(near ? nearCode : farCode)];
        extraBits += kLengthExtra[size_t(code)];
        at += length;
    }
    const std::span<const uint16_t> parsed(symbols.data(), size_t(symbol - symbols.data()));
    literalCounts[kEndOfBlock] = 1;
    uint64_t matches = 0;
    for (size_t s = 0; s < kDistanceCodes; ++s) {
        matches += distanceCounts[s];
        extraBits += uint64_t(distanceCounts[s]) * kDistanceExtra[s];
    }

    // The codes of the piece's own counts, and how the block sends their lengths.
    std::array<uint8_t, kLiteralCodes + kDistanceCodes> lengths{};
    const std::span<uint8_t> literalLengths(lengths.data(), kLiteralCodes);
    const std::span<uint8_t> distanceLengths(lengths.data() + kLiteralCodes, kDistanceCodes);
    // (on copies: a partner that CodeLengths adds is never sent)
    std::array<uint32_t, kLiteralCodes> literalCodeCounts = literalCounts;
    std::array<uint32_t, kDistanceCodes> distanceCodeCounts = distanceCounts;
    CodeLengths(literalCodeCounts, kMaxCodeBits, literalLengths);
    CodeLengths(distanceCodeCounts, kMaxCodeBits, distanceLengths);
    int literalsSent = kLiteralCodes - 2, distancesSent = kDistanceCodes;
    while (literalsSent > kEndOfBlock + 1 && literalLengths[size_t(literalsSent) - 1] == 0)
        --literalsSent;
    while (distancesSent > 1 && distanceLengths[size_t(distancesSent) - 1] == 0)
        --distancesSent;
    // The lengths sent one after another, runs of one length as repeats (16: the last
    // length 3 to 6 times, 17 and 18: zeros 3 to 10 and 11 to 138 times).
    struct TLengthSymbol {
        uint8_t symbol, extra;
    };
    std::array<TLengthSymbol, kLiteralCodes + kDistanceCodes> lengthSymbols{};
    size_t lengthSymbolCount = 0;
    std::array<uint32_t, kLengthCodes> lengthCounts{};
    auto sendLengths = [&](std::span<const uint8_t> sent) {
        for (size_t i = 0; i < sent.size();) {
            const uint8_t value = sent[i];
            size_t run = 1;
            while (i + run < sent.size() && sent[i + run] == value)
                ++run;
            i += run;
            auto add = [&](uint8_t symbol, size_t extra) {
                lengthSymbols[lengthSymbolCount++] = {symbol, uint8_t(extra)};
                ++lengthCounts[symbol];
            };
            if (value == 0) {
                for (; run >= 11; run -= std::min<size_t>(run, 138))
                    add(18, std::min<size_t>(run, 138) - 11);
                for (; run >= 3; run -= std::min<size_t>(run, 10))
                    add(17, std::min<size_t>(run, 10) - 3);
            } else {
                add(value, 0);
                --run;
                for (; run >= 3; run -= std::min<size_t>(run, 6))
                    add(16, std::min<size_t>(run, 6) - 3);
            }
            for (; run > 0; --run)
                add(value, 0);
        }
    };
    std::array<uint8_t, kLiteralCodes + kDistanceCodes> sentLengths{};
    std::copy_n(literalLengths.begin(), literalsSent, sentLengths.begin());
    std::copy_n(distanceLengths.begin(), distancesSent, sentLengths.begin() + literalsSent);
    // Repeats may run from the literal lengths into the distance lengths.
    sendLengths(std::span<const uint8_t>(sentLengths.data(), size_t(literalsSent + distancesSent)));
    std::array<uint8_t, kLengthCodes> lengthLengths{};
    std::array<uint32_t, kLengthCodes> lengthCodeCounts = lengthCounts;
    CodeLengths(lengthCodeCounts, kMaxLengthCodeBits, lengthLengths);
    int lengthsSent = kLengthCodes;
    while (lengthsSent > 4 && lengthLengths[kLengthCodeOrder[size_t(lengthsSent) - 1]] == 0)
        --lengthsSent;

    constexpr std::array<uint8_t, 19> kRepeatExtra = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
    auto fixedLength = [](size_t s) { return s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8; };
    uint64_t dynamicBits = 3 + 5 + 5 + 4 + 3 * uint64_t(lengthsSent) + extraBits;
    uint64_t fixedBits = 3 + extraBits + 5 * matches;
    for (size_t k = 0; k < lengthSymbolCount; ++k)
        dynamicBits += lengthLengths[lengthSymbols[k].symbol] + kRepeatExtra[lengthSymbols[k].symbol];
    for (size_t s = 0; s < kLiteralCodes; ++s) {
        dynamicBits += uint64_t(literalCounts[s]) * literalLengths[s];
        fixedBits += uint64_t(literalCounts[s]) * uint64_t(fixedLength(s));
    }
    for (size_t s = 0; s < kDistanceCodes; ++s)
        dynamicBits += uint64_t(distanceCounts[s]) * distanceLengths[s];
    const bool fixed = fixedBits < dynamicBits;
    const uint64_t codedBytes = ((fixed ? fixedBits : dynamicBits) + 3 + 7) / 8 + syncFlushBytes - 1;
    const uint64_t storedBytes = size + 5 * ((size + kMaxStored - 1) / kMaxStored);

    std::vector<uint8_t>& out = piece.data;
    if (storedBytes <= codedBytes) { // bytes that do not compress: as they are
        out.resize(storedBytes);
        uint8_t* at = out.data();
        for (size_t from = 0; from < size; from += kMaxStored) {
            const size_t count = std::min(kMaxStored, size - from);
            const uint16_t length = uint16_t(count), complement = uint16_t(~length);
            for (uint8_t b : {uint8_t(0), uint8_t(length), uint8_t(length >> 8), uint8_t(complement),
                              uint8_t(complement >> 8)})
                *at++ = b;
            std::memcpy(at, in + from, count);
            at += count;
        }
        return piece;
    }

    if (fixed) {
        for (size_t s = 0; s < kLiteralCodes; ++s)
            literalLengths[s] = uint8_t(fixedLength(s));
        std::fill(distanceLengths.begin(), distanceLengths.end(), uint8_t(5));
    }
    std::array<uint16_t, kLiteralCodes> literalCodes{};
    std::array<uint16_t, kDistanceCodes> distanceCodes{};
    CanonicalCodes(literalLengths, literalCodes);
    CanonicalCodes(distanceLengths, distanceCodes);
    out.resize(codedBytes + 8);
    TBitWriter bits(out.data());
    bits.Put(fixed ? 2 : 4, 3); // not the last block; fixed or dynamic codes
    if (!fixed) {
        std::array<uint16_t, kLengthCodes> lengthCodes{};
        CanonicalCodes(lengthLengths, lengthCodes);
        bits.Put(uint32_t(literalsSent - 257), 5);
        bits.Put(uint32_t(distancesSent - 1), 5);
        bits.Put(uint32_t(lengthsSent - 4), 4);
        for (int k = 0; k < lengthsSent; ++k)
            bits.Put(lengthLengths[kLengthCodeOrder[size_t(k)]], 3);
        for (size_t k = 0; k < lengthSymbolCount; ++k) {
            const TLengthSymbol& l = lengthSymbols[k];
            bits.Put(lengthCodes[l.symbol], lengthLengths[l.symbol]);
            if (l.symbol >= 16)
                bits.Put(l.extra, kRepeatExtra[l.symbol]);
        }
    }
    // A distance's code and extra bits, sent as one.
    auto distanceBits = [&](int code, size_t distance) {
        return std::pair<uint32_t, int>(
            distanceCodes[size_t(code)] |
                uint32_t(distance - kDistanceBase[size_t(code)]) << distanceLengths[size_t(code)],
            distanceLengths[size_t(code)] + kDistanceExtra[size_t(code)]);
    };
    const auto [farBits, farLength] = distanceBits(farCode, stride);
    const auto [nearBits, nearLength] = distanceBits(nearCode, 1);
    for (const uint16_t symbol : parsed) {
        if (!(symbol & TState::kMatch)) {
            bits.Put(literalCodes[symbol], literalLengths[symbol]);
            continue;
        }
        const size_t extra = symbol & 0xFF;
        const size_t code = kLengthCodeOf[extra];
        const size_t s = size_t(kEndOfBlock) + 1 + code;
        bits.Put(literalCodes[s] | uint32_t(extra + kMinMatch - kLengthBase[code]) << literalLengths[s],
                 literalLengths[s] + kLengthExtra[code]);
        if (symbol & TState::kNear)
            bits.Put(nearBits, nearLength);
        else
            bits.Put(farBits, farLength);
    }
    bits.Put(literalCodes[kEndOfBlock], literalLengths[kEndOfBlock]);
    if (PutSyncFlush(bits) != out.data() + codedBytes)
        throw Exception("TPieceDeflater - a piece came out of another length than counted");
    out.resize(codedBytes);
    return piece;
}

TDeflatedJoin::TDeflatedJoin() : out_{0x78, 0x01} {}

void TDeflatedJoin::Append(const TDeflatedPiece& piece) {
    if (piece.size == 0)
        return;
    out_.insert(out_.end(), piece.data.begin(), piece.data.end());
    adler_ = uint32_t(adler32_combine(adler_, piece.adler, z_off_t(piece.size)));
    plain_ += piece.size;
}

std::vector<uint8_t> TDeflatedJoin::Finish() {
    out_.push_back(0x03); // an empty last block of fixed codes
    out_.push_back(0x00);
    for (int shift = 24; shift >= 0; shift -= 8)
        out_.push_back(uint8_t(adler_ >> shift));
    return std::move(out_);
}

} // namespace zam
