#include "engine/storage/compress/ETblCompress.h"

#include "engine/storage/compress/Ppmd.h"
#include "platform/SysUtils.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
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

struct TPieceDeflater::TState {
    z_stream zs{};
    // Deflate writes here, and a piece keeps only the bytes it produced: a piece
    // made with its whole bound as room would zero that room and hold it as long as
    // the piece lives (a large index keeps thousands of pieces).
    std::vector<uint8_t> scratch;
};

TPieceDeflater::TPieceDeflater() : state_(std::make_unique<TState>()) {
    // Raw deflate (no zlib header): the join writes the one header and checksum.
    if (deflateInit2(&state_->zs, kZlibLevel, Z_DEFLATED, -kZlibWindowBits, kZlibMemLevel, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw Exception("TPieceDeflater - zlib cannot start a stream");
}

TPieceDeflater::~TPieceDeflater() { deflateEnd(&state_->zs); }

TDeflatedPiece TPieceDeflater::Deflate(const uint8_t* in, size_t size) {
    if (size > size_t(INT_MAX))
        throw Exception("TPieceDeflater - a piece of " + std::to_string(size) + " bytes is too large");
    z_stream& zs = state_->zs;
    if (deflateReset(&zs) != Z_OK)
        throw Exception("TPieceDeflater - zlib cannot restart its stream");
    TDeflatedPiece piece;
    piece.size = uint32_t(size);
    piece.adler = uint32_t(adler32(1, in, uInt(size)));
    std::vector<uint8_t>& out = state_->scratch;
    out.resize(std::max(out.size(), size_t(deflateBound(&zs, uLong(size))) + 16));
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = uInt(size);
    size_t produced = 0;
    for (;;) {
        zs.next_out = out.data() + produced;
        zs.avail_out = uInt(out.size() - produced);
        const int result = deflate(&zs, Z_SYNC_FLUSH);
        produced = out.size() - zs.avail_out;
        if (result != Z_OK && result != Z_BUF_ERROR)
            throw Exception("TPieceDeflater - zlib failed to compress a piece");
        if (zs.avail_out != 0 && zs.avail_in == 0)
            break;
        out.resize(out.size() + kGrowStep);
    }
    piece.data.assign(out.begin(), out.begin() + std::ptrdiff_t(produced));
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
