/*
 * Turns bytes into digests and checksums, either through hash objects or through direct CRC
 * helpers. A hash object runs Init, then Calc as often as needed, then Done, and its digest is
 * final once Done has returned. The block hashes gather input into 64-byte blocks for the class's
 * own TransformBlock, while the checksums fold bytes straight into a four-byte value. The running
 * state and the result share the same little-endian bytes, which DigestKey exposes. The base Init
 * and Done notify the protection object, which lets TMAC alter those bytes at both ends, so the
 * overrides call the base last.
 */
#include "engine/storage/crypto/ETblHash.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "engine/storage/crypto/CipherUtils.h"
#include "engine/storage/crypto/ETblStrFormats.h"
#include "engine/storage/io/OSFileStream.h"

namespace zam {

namespace {

uint32_t LoadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void StoreLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// The mask keeps the right shift legal for s = 0, where 32 - s would be a shift by the full width;
// s must lie in 0..31.
constexpr uint32_t Rol(uint32_t x, int s) { return (x << s) | (x >> ((32 - s) & 31)); }

// The reflected CRC table of a polynomial.
template <uint32_t Poly>
constexpr std::array<uint32_t, 256> ReflectedTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // Eight steps push one byte through the register, low bit first. For Poly 0xA001, i = 128
        // shifts down to 1 in seven steps and the eighth yields Poly, so entry 128 is 0xA001.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ Poly : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr auto kCrc16Table = ReflectedTable<0xA001u>();

template <class H>
const THashClassRef MakeRef(std::string_view name) {
    // A temporary H is built just to ask for its digest size, so H needs a default constructor
    // without lasting effects.
    return THashClassRef{name, H().DigestKeySize(),
                         [](std::shared_ptr<TProtection> p) -> std::unique_ptr<THash> {
                             return std::make_unique<H>(std::move(p));
                         }};
}

} // namespace

template <class Self, class Base>
THashClass THashClassOf<Self, Base>::Class() {
    // Built on the first call and then kept, so each call for a class returns the same pointer and
    // callers may hold it.
    static const THashClassRef ref = MakeRef<Self>(Self::kClassName);
    return &ref;
}

// The body of Class is defined in this source file, so a new hash class needs its own
// instantiation line here or its users fail to link.
template class THashClassOf<THash_MD4, THash>;
template class THashClassOf<THash_RipeMD256, THash_MD4>;
template class THashClassOf<THash_XOR32, TChecksum>;
template class THashClassOf<THash_CRC32, THash_XOR32>;

namespace {

// Runs one hash over a stream's next `size` bytes.
void CalcStreamInto(THash& hash, TStream& stream, int64_t size) {
    // A negative size means the whole stream from position 0; otherwise reading starts at the
    // current position and size bytes must be there.
    if (size < 0) {
        size = stream.Size();
        stream.SetPosition(0);
    }
    std::vector<char> chunk(4096);
    while (size > 0) {
        const int64_t n = std::min<int64_t>(size, 4096);
        // A short read raises before the chunk is hashed, so the caller never gets a digest of
        // partial data.
        if (stream.Read(chunk.data(), n) != n)
            throw Exception("THash.CalcStream - the stream ended early");
        hash.Calc(chunk.data(), static_cast<int>(n));
        size -= n;
    }
}

} // namespace

// ---- CRC

uint32_t Crc16Update(uint32_t crc, const void* data, int size) {
    if (data == nullptr || size <= 0) return crc;
    auto* p = static_cast<const uint8_t*>(data);
    uint32_t c = crc & 0xFFFF;
    // The low byte of the register picks the table entry. From crc 0 the single byte 0x80 gives
    // 0xA001. Nothing is complemented here, so a buffer may be fed in pieces by passing the last
    // result back in.
    for (int i = 0; i < size; ++i) c = (c >> 8) ^ kCrc16Table[(c ^ p[i]) & 0xFF];
    // The upper 16 bits of the argument pass through unchanged.
    return (crc & 0xFFFF0000u) | (c & 0xFFFF);
}

// ---- THash

THash::~THash() = default;

void THash::Init() {
    // The protection may rewrite the digest bytes here, so an override must set its start values
    // before calling this.
    if (Protection()) Protection()->HashStarted(*this);
}

void THash::Calc(const void*, int) {}

void THash::Done() {
    if (Protection()) Protection()->HashFinished(*this);
}

uint8_t* THash::DigestKey() { return nullptr; }

int THash::DigestKeySize() const { return 0; }

std::string THash::DigestStr(int format) { return ConvertToStringFormat(DigestKey(), DigestKeySize(), format); }

std::string THash::CalcBuffer(THashClass cls, const void* buffer, int bufferSize,
                              std::shared_ptr<TProtection> protection, int format) {
    std::unique_ptr<THash> hash = cls->Create(std::move(protection));
    hash->Init();
    hash->Calc(buffer, bufferSize);
    hash->Done();
    // The text must be made after Done, which adds the padding or final step and lets the
    // protection code the digest.
    return hash->DigestStr(format);
}

std::string THash::CalcStream(THashClass cls, TStream& stream, int64_t size, std::shared_ptr<TProtection> protection,
                              int format) {
    std::unique_ptr<THash> hash = cls->Create(std::move(protection));
    hash->Init();
    CalcStreamInto(*hash, stream, size);
    hash->Done();
    return hash->DigestStr(format);
}

std::string THash::CalcAnsiString(THashClass cls, std::string_view value,
                                  std::shared_ptr<TProtection> protection, int format) {
    return CalcBuffer(cls, value.data(), static_cast<int>(value.size()), std::move(protection), format);
}

std::string THash::CalcFile(THashClass cls, const std::string& fileName,
                            std::shared_ptr<TProtection> protection, int format, TDiskIO& io) {
    std::unique_ptr<TOSFile> file = io.Open(fileName, kOpenReadShared);
    if (!file) throw Exception("THash.CalcFile - cannot open the file " + fileName);
    // The stream works on the open file, so it is declared after it and destroyed before it.
    TOSFileStream stream(*file);
    return CalcStream(cls, stream, -1, std::move(protection), format);
}

// ---- MD4 framework

THash_MD4::~THash_MD4() {
    // The digest and any input bytes still waiting in the buffer are wiped before the memory is
    // released.
    SecureFill(FDigest.data(), FDigest.size(), 0);
    SecureFill(FBuffer.data(), FBuffer.size(), 0);
}

// State words are kept as little-endian bytes, so the digest needs no conversion at the end and is
// the same on any processor.
uint32_t THash_MD4::Word(int index) const { return LoadLE32(FDigest.data() + 4 * index); }

void THash_MD4::SetWord(int index, uint32_t value) { StoreLE32(FDigest.data() + 4 * index, value); }

void THash_MD4::SetChainingWords(std::initializer_list<uint32_t> words) {
    // Words not listed become 0: MD4 sets four, RIPEMD-256 eight.
    FDigest.fill(0);
    int i = 0;
    for (uint32_t w : words) SetWord(i++, w);
    FCount = 0;
    FBuffer.fill(0);
}

void THash_MD4::Init() {
    SetChainingWords({0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u});
    THash::Init();
}

void THash_MD4::Calc(const void* data, int dataSize) {
    if (data == nullptr || dataSize <= 0) return;
    auto* p = static_cast<const uint8_t*>(data);
    size_t n = static_cast<size_t>(dataSize);
    // The position within the block is taken before the count grows. With 60 bytes waiting and 10
    // arriving, 4 complete the block, it is transformed, and 6 remain for the next one.
    size_t used = FCount % 64;
    FCount += static_cast<uint32_t>(dataSize);
    if (used > 0) {
        size_t take = std::min(n, 64 - used);
        std::memcpy(FBuffer.data() + used, p, take);
        p += take;
        n -= take;
        // The block is still not full, so its bytes wait for the next Calc or for Done.
        if (used + take < 64) return;
        TransformBlock(FBuffer.data());
    }
    // Whole blocks are read straight from the caller's memory without passing through the buffer.
    for (; n >= 64; p += 64, n -= 64) TransformBlock(p);
    // Any earlier partial block has been used up by now, so the rest starts at offset 0.
    if (n > 0) std::memcpy(FBuffer.data(), p, n);
}

void THash_MD4::Done() {
    size_t used = FCount % 64;
    // At most 63 bytes are waiting, because Calc transforms each full block at once, so the marker
    // byte always fits.
    FBuffer[used++] = 0x80;
    std::memset(FBuffer.data() + used, 0, 64 - used);
    // The length takes the last 8 bytes. With 55 bytes waiting the marker makes 56 and the length
    // still fits; with 56 it makes 57, so this block goes out and the length gets a block of its
    // own.
    if (used > 56) {
        TransformBlock(FBuffer.data());
        FBuffer.fill(0);
    }
    // The bit count of a 32-bit byte counter: the upper half is always 0.
    StoreLE32(FBuffer.data() + 56, FCount * 8u);
    StoreLE32(FBuffer.data() + 60, 0);
    TransformBlock(FBuffer.data());
    FBuffer.fill(0);
    // Comes last because the protection codes the finished digest in place.
    THash::Done();
}

uint8_t* THash_MD4::DigestKey() { return FDigest.data(); }

int THash_MD4::DigestKeySize() const { return 16; }

void THash_MD4::TransformBlock(const uint8_t* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
    uint32_t a = Word(0), b = Word(1), c = Word(2), d = Word(3);

    auto f = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
    auto g = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
    auto h = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };

    static constexpr int s1[4] = {3, 7, 11, 19}, s2[4] = {3, 5, 9, 13}, s3[4] = {3, 9, 11, 15};
    static constexpr int r2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static constexpr int r3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

    // One step on a, then the registers rotate (a, b, c, d) := (d, a', b, c).
    auto step = [&](uint32_t fv, uint32_t xk, uint32_t k, int s) {
        // Since the registers rotate after each step, the same expression serves all 48. Sixteen
        // steps are four full turns, so every round ends with a, b, c and d back in their own
        // places.
        uint32_t t = Rol(a + fv + xk + k, s);
        a = d;
        d = c;
        c = b;
        b = t;
    };
    for (int i = 0; i < 16; ++i) step(f(b, c, d), x[i], 0, s1[i % 4]);
    for (int i = 0; i < 16; ++i) step(g(b, c, d), x[r2[i]], 0x5A827999u, s2[i % 4]);
    for (int i = 0; i < 16; ++i) step(h(b, c, d), x[r3[i]], 0x6ED9EBA1u, s3[i % 4]);
    // The stored words still hold the state from before this block; adding them chains the blocks
    // together.
    SetWord(0, Word(0) + a);
    SetWord(1, Word(1) + b);
    SetWord(2, Word(2) + c);
    SetWord(3, Word(3) + d);
    // The word array is a copy of the input, so it is wiped before the stack is released.
    SecureFill(x, sizeof x, 0);
}

// ---- RIPEMD-256

void THash_RipeMD256::Init() {
    // The first four words start the left line and the last four the right line of TransformBlock.
    SetChainingWords({0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0x76543210u, 0xFEDCBA98u,
                      0x89ABCDEFu, 0x01234567u});
    THash::Init();
}

int THash_RipeMD256::DigestKeySize() const { return 32; }

void THash_RipeMD256::TransformBlock(const uint8_t* block) {
    static constexpr uint8_t rl[64] = {
        0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,  //
        7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8,  //
        3, 10, 14, 4, 9, 15, 8, 1, 2, 7, 0, 6, 13, 11, 5, 12,  //
        1, 9, 11, 10, 0, 8, 12, 4, 13, 3, 7, 15, 14, 5, 6, 2};
    static constexpr uint8_t rr[64] = {
        5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12,  //
        6, 11, 3, 7, 0, 13, 5, 10, 14, 15, 8, 12, 4, 9, 1, 2,  //
        15, 5, 1, 3, 7, 14, 6, 9, 11, 8, 12, 2, 10, 0, 4, 13,  //
        8, 6, 4, 1, 3, 11, 15, 0, 5, 12, 2, 13, 9, 7, 10, 14};
    static constexpr uint8_t sl[64] = {
        11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8,  //
        7, 6, 8, 13, 11, 9, 7, 15, 7, 12, 15, 9, 11, 7, 13, 12,  //
        11, 13, 6, 7, 14, 9, 13, 15, 14, 8, 13, 6, 5, 12, 7, 5,  //
        11, 12, 14, 15, 14, 15, 9, 8, 9, 14, 5, 6, 8, 6, 5, 12};
    static constexpr uint8_t sr[64] = {
        8, 9, 9, 11, 13, 15, 15, 5, 7, 7, 8, 11, 14, 14, 12, 6,  //
        9, 13, 15, 7, 12, 8, 9, 11, 7, 7, 12, 7, 6, 15, 13, 11,  //
        9, 7, 15, 11, 8, 6, 6, 14, 12, 13, 5, 14, 13, 13, 7, 5,  //
        15, 5, 8, 11, 14, 14, 6, 14, 6, 9, 12, 9, 12, 5, 15, 8};
    static constexpr uint32_t kl[4] = {0x00000000u, 0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu};
    static constexpr uint32_t kr[4] = {0x50A28BE6u, 0x5C4DD124u, 0x6D703EF3u, 0x00000000u};

    // The left line takes these functions in the order 0 to 3 and the right line in the order 3 to
    // 0. In round 0 the left uses the plain xor while the right uses the default case.
    auto fn = [](int round, uint32_t x, uint32_t y, uint32_t z) -> uint32_t {
        switch (round) {
        case 0: return x ^ y ^ z;
        case 1: return (x & y) | (~x & z);
        case 2: return (x | ~y) ^ z;
        default: return (x & z) | (y & ~z);
        }
    };

    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
    uint32_t a = Word(0), b = Word(1), c = Word(2), d = Word(3);
    uint32_t aa = Word(4), bb = Word(5), cc = Word(6), dd = Word(7);

    for (int round = 0; round < 4; ++round) {
        for (int j = 16 * round; j < 16 * round + 16; ++j) {
            uint32_t t = Rol(a + fn(round, b, c, d) + x[rl[j]] + kl[round], sl[j]);
            a = d; d = c; c = b; b = t;
            t = Rol(aa + fn(3 - round, bb, cc, dd) + x[rr[j]] + kr[round], sr[j]);
            aa = dd; dd = cc; cc = bb; bb = t;
        }
        // The two lines exchange one register after each round.
        switch (round) {
        // Without this exchange the two lines would never mix, and the digest would be two
        // separate 128-bit halves.
        case 0: std::swap(a, aa); break;
        case 1: std::swap(b, bb); break;
        case 2: std::swap(c, cc); break;
        default: std::swap(d, dd); break;
        }
    }
    SetWord(0, Word(0) + a);
    SetWord(1, Word(1) + b);
    SetWord(2, Word(2) + c);
    SetWord(3, Word(3) + d);
    SetWord(4, Word(4) + aa);
    SetWord(5, Word(5) + bb);
    SetWord(6, Word(6) + cc);
    SetWord(7, Word(7) + dd);
    SecureFill(x, sizeof x, 0);
}

// ---- XOR32 and CRC-32

THash_XOR32::~THash_XOR32() { SecureFill(FCRC.data(), FCRC.size(), 0); }

uint32_t THash_XOR32::CRC() const { return LoadLE32(FCRC.data()); }

void THash_XOR32::SetCRC(uint32_t value) { StoreLE32(FCRC.data(), value); }

void THash_XOR32::Init() {
    SetCRC(0);
    // -1 means no byte is waiting; 0 to 255 is the low byte of a 16-bit word whose high byte has
    // not come yet.
    FPending = -1;
    THash::Init();
}

void THash_XOR32::Calc(const void* data, int dataSize) {
    if (data == nullptr || dataSize <= 0) return;
    auto* p = static_cast<const uint8_t*>(data);
    uint32_t crc = CRC();
    for (int i = 0; i < dataSize; ++i) {
        if (FPending < 0) {
            FPending = p[i];
            continue;
        }
        // Bytes pair up low byte first, and a waiting byte survives between calls, so the way
        // input is split does not matter. Bytes 1, 2, 3 give the word 0x0201 and the value 0x0201;
        // Done then rotates that to 0x4020 and xors in 3, giving 0x4023.
        uint32_t w = uint32_t(FPending) | (uint32_t(p[i]) << 8);
        crc = Rol(crc, 5) ^ w;
        FPending = -1;
    }
    SetCRC(crc);
}

void THash_XOR32::Done() {
    if (FPending >= 0) {  // an odd length: the last byte is a word of its own
        SetCRC(Rol(CRC(), 5) ^ uint32_t(FPending));
        FPending = -1;
    }
    THash::Done();
}

uint8_t* THash_XOR32::DigestKey() { return FCRC.data(); }

int THash_XOR32::DigestKeySize() const { return 4; }

void THash_CRC32::Init() {
    // The register starts as all ones and is complemented in Done. Both methods go directly to
    // THash, as the pending byte of THash_XOR32 plays no part here.
    SetCRC(0xFFFFFFFFu);
    THash::Init();
}

void THash_CRC32::Calc(const void* data, int dataSize) { SetCRC(Crc32Update(CRC(), data, dataSize)); }

void THash_CRC32::Done() {
    SetCRC(~CRC());
    THash::Done();
}

// Computed for every record and BLOB value written or read: the raw CRC and its four
// bytes as Base64 in place, with no hash object and no text built on the way.
std::array<char, 8> CheckTextChars(const void* data, int size) {
    static const std::string_view alphabet =
        static_cast<const TStringFormat_MIME64*>(TStringFormat_MIME64::Class())->CharTable();
    // The same start value and final complement as THash_CRC32, so both give the same checksum.
    const uint32_t crc = ~Crc32Update(0xFFFFFFFFu, data, size);
    // The low byte goes first, matching the order StoreLE32 gives the digest. For a CRC of
    // 0x01020304, head is 0x040302 and last is 1, which gives the alphabet indices 1, 0, 12, 2, 0
    // and 16.
    const uint32_t head = ((crc & 0xFFu) << 16) | (crc & 0xFF00u) | ((crc >> 16) & 0xFFu); // bytes 0..2
    const uint32_t last = crc >> 24;                                                       // byte 3
    // Four bytes fill six characters, the sixth carrying two data bits and four zero bits, and two
    // '=' signs complete the group.
    return {alphabet[(head >> 18) & 63], alphabet[(head >> 12) & 63], alphabet[(head >> 6) & 63],
            alphabet[head & 63],         alphabet[last >> 2],         alphabet[(last & 3) << 4],
            '=',                         '='};
}

// The 8 characters fit the string's own room: no allocation.
std::string CheckText(const void* data, int size) {
    const std::array<char, 8> text = CheckTextChars(data, size);
    return std::string(text.data(), text.size());
}

// ---- TMAC

TMAC::TMAC(std::string password, std::shared_ptr<TProtection> protection)
    : TProtection(std::move(protection)), FPassword(std::move(password)) {}

TMAC::~TMAC() {
    // The password's characters are overwritten in three passes, ending with zeros, before the
    // string frees them.
    for (uint8_t v : {uint8_t(0xAA), uint8_t(0x55), uint8_t(0)}) SecureFill(FPassword.data(), FPassword.size(), v);
}

void TMAC::HashStarted(THash& hash) {
    // The password is hashed with the same class as the data, so the two digests match in length.
    // The null protection keeps this inner hash from calling back into a TMAC.
    std::unique_ptr<THash> key = hash.ClassType()->Create(nullptr);
    key->Init();
    key->Calc(FPassword.data(), static_cast<int>(FPassword.size()));
    key->Done();
    // The password digest is xored into the start values that Init has just set, so every later
    // block depends on the password.
    XorInto(hash.DigestKey(), key->DigestKey(), std::min(hash.DigestKeySize(), key->DigestKeySize()),
            hash.DigestKey());
}

// The finished digest is handed over in place, so what DigestKey and DigestStr show afterwards is
// whatever this coding leaves there.
void TMAC::HashFinished(THash& hash) { TProtection::CodeChunk(hash.DigestKey(), hash.DigestKeySize(), paEncode); }

} // namespace zam
