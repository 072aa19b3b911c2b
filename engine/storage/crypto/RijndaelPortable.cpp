// Portable AES on 32-bit little-endian words: column j of the state is the word of
// bytes 4j..4j+3, row 0 in the low byte.
#include <array>
#include <cstring>

#include "engine/storage/crypto/CipherUtils.h"
#include "engine/storage/crypto/RijndaelCore.h"

namespace zam::rijndael {

namespace {

// Multiplies by x in the field: the cast drops bit 8, and 0x1B folds it back in, so 0x80 becomes
// 0x1B while 0x40 simply becomes 0x80.
constexpr uint8_t XTime(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0)); }

// Adds up the doublings of a picked by the bits of b: GfMul(0x57, 3) is 0x57 ^ 0xAE = 0xF9. It
// ends once no bits of b are left.
constexpr uint8_t GfMul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    for (; b != 0; b >>= 1, a = XTime(a))
        if (b & 1) r ^= a;
    return r;
}

constexpr uint8_t Rotl8(uint8_t x, int s) { return static_cast<uint8_t>((x << s) | (x >> (8 - s))); }

// The four tables of a direction hold the same entries, each rotated one byte further, so a round
// needs no rotations of its own.
struct Tables {
    std::array<uint8_t, 256> sbox{}, invSbox{};
    std::array<uint32_t, 256> te[4]{}, td[4]{};
};

// Zero is handled apart because a 32-bit shift by 32 is undefined, and MakeTables does pass 0 for
// its first table.
constexpr uint32_t Rotl32(uint32_t x, int s) { return s == 0 ? x : (x << s) | (x >> (32 - s)); }

constexpr Tables MakeTables() {
    Tables t{};
    // Powers of the generator 3 and their logarithms turn each inverse into two lookups,
    // so the tables take a few thousand steps to compute, well inside every compiler's
    // limit for constant evaluation.
    std::array<uint8_t, 255> power{};
    // log[0] is never filled, since 0 is no power of 3; the inverse loop below therefore tests x
    // == 0 before looking here.
    std::array<uint8_t, 256> log{};
    uint8_t p = 1;
    // The 255 powers of 3 run through each nonzero byte exactly once, so every nonzero x gets its
    // logarithm.
    for (int k = 0; k < 255; ++k, p = GfMul(p, 3)) {
        power[k] = p;
        log[p] = static_cast<uint8_t>(k);
    }
    // For x = 1 the logarithm is 0, and the modulus turns index 255, one past the end of power,
    // into 0.
    for (int x = 0; x < 256; ++x) {
        // The multiplicative inverse of 3^k is 3^(255-k); 0 maps to 0.
        const uint8_t inv = x == 0 ? 0 : power[(255 - log[x]) % 255];
        // The affine step of SubBytes: for x = 1 the inverse 1 and its rotations give 0x1F, and
        // 0x1F ^ 0x63 = 0x7C.
        uint8_t s = static_cast<uint8_t>(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
        t.sbox[x] = s;
        t.invSbox[s] = static_cast<uint8_t>(x);
    }
    // A second loop is needed because invSbox is filled in the order of s, not x, and is complete
    // only once the first has ended.
    for (int x = 0; x < 256; ++x) {
        uint8_t s = t.sbox[x];
        // The substituted byte times the MixColumns coefficients 2, 1, 1, 3, row 0 in the low
        // byte. For x = 0, s is 0x63, its double 0xC6 and its triple 0xA5, giving 0xA56363C6.
        uint32_t e = uint32_t(GfMul(s, 2)) | (uint32_t(s) << 8) | (uint32_t(s) << 16) | (uint32_t(GfMul(s, 3)) << 24);
        uint8_t is = t.invSbox[x];
        uint32_t d = uint32_t(GfMul(is, 14)) | (uint32_t(GfMul(is, 9)) << 8) | (uint32_t(GfMul(is, 13)) << 16) |
                     (uint32_t(GfMul(is, 11)) << 24);
        for (int k = 0; k < 4; ++k) {
            // Rotating by 8 * k bits moves the coefficients down k rows, as a byte standing in row
            // k of its column needs.
            t.te[k][x] = Rotl32(e, 8 * k);
            t.td[k][x] = Rotl32(d, 8 * k);
        }
    }
    return t;
}

constexpr Tables kT = MakeTables();
static_assert(kT.sbox[0x00] == 0x63 && kT.sbox[0x53] == 0xED && kT.sbox[0xFF] == 0x16);
static_assert(kT.invSbox[0x63] == 0x00 && kT.te[0][0x00] == 0xA56363C6u && kT.td[0][0x00] == 0x50A7F451u);

// Assembling the word byte by byte gives the same value on any host and needs no alignment: bytes
// 1, 2, 3, 4 load as 0x04030201.
uint32_t Load(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void Store(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Round keys as words, loaded once per call.
struct RoundKeys {
    uint32_t w[kScheduleBytes / 4];
    // Reads 16 * (rounds + 1) bytes, so rounds may not exceed 14. With 10 rounds 44 words are set
    // and the rest of w stays uninitialised; nothing reads those.
    RoundKeys(const uint8_t* bytes, int rounds) {
        for (int i = 0; i < 4 * (rounds + 1); ++i) w[i] = Load(bytes + 4 * i);
    }
    ~RoundKeys() { SecureFill(w, sizeof w, 0); }
};

// The whole input is loaded before the first Store, so in and out may be the same block, as
// EncodeCTSPortable relies on.
void Encrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out) {
    uint32_t s0 = Load(in) ^ rk[0], s1 = Load(in + 4) ^ rk[1], s2 = Load(in + 8) ^ rk[2], s3 = Load(in + 12) ^ rk[3];
    const auto& te = kT.te;
    for (int r = 1; r < rounds; ++r) {
        rk += 4;
        // ShiftRows is done by the choice of words: row r of new column j comes from old column j
        // + r modulo 4, so column 0 draws on s0, s1, s2, s3.
        uint32_t t0 = te[0][s0 & 0xFF] ^ te[1][(s1 >> 8) & 0xFF] ^ te[2][(s2 >> 16) & 0xFF] ^ te[3][s3 >> 24] ^ rk[0];
        uint32_t t1 = te[0][s1 & 0xFF] ^ te[1][(s2 >> 8) & 0xFF] ^ te[2][(s3 >> 16) & 0xFF] ^ te[3][s0 >> 24] ^ rk[1];
        uint32_t t2 = te[0][s2 & 0xFF] ^ te[1][(s3 >> 8) & 0xFF] ^ te[2][(s0 >> 16) & 0xFF] ^ te[3][s1 >> 24] ^ rk[2];
        uint32_t t3 = te[0][s3 & 0xFF] ^ te[1][(s0 >> 8) & 0xFF] ^ te[2][(s1 >> 16) & 0xFF] ^ te[3][s2 >> 24] ^ rk[3];
        // The new columns replace the old ones together, since each of the four was computed from
        // all the old words.
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    const auto& sb = kT.sbox;
    // The last round has no MixColumns, so it takes plain S-box bytes instead of the te words.
    auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
        return (uint32_t(sb[a & 0xFF]) | (uint32_t(sb[(b >> 8) & 0xFF]) << 8) | (uint32_t(sb[(c >> 16) & 0xFF]) << 16) |
                (uint32_t(sb[d >> 24]) << 24)) ^ k;
    };
    Store(out, last(s0, s1, s2, s3, rk[0]));
    Store(out + 4, last(s1, s2, s3, s0, rk[1]));
    Store(out + 8, last(s2, s3, s0, s1, rk[2]));
    Store(out + 12, last(s3, s0, s1, s2, rk[3]));
}

// Mirrors Encrypt with the inverse tables, which works only with the decryption keys of ExpandKey:
// td applies InvMixColumns before the round key is added, so the inner keys must have had it too.
void Decrypt(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out) {
    uint32_t s0 = Load(in) ^ rk[0], s1 = Load(in + 4) ^ rk[1], s2 = Load(in + 8) ^ rk[2], s3 = Load(in + 12) ^ rk[3];
    const auto& td = kT.td;
    for (int r = 1; r < rounds; ++r) {
        rk += 4;
        // InvShiftRows turns the other way: row r of column j comes from column j - r modulo 4,
        // hence s0, s3, s2, s1 for column 0.
        uint32_t t0 = td[0][s0 & 0xFF] ^ td[1][(s3 >> 8) & 0xFF] ^ td[2][(s2 >> 16) & 0xFF] ^ td[3][s1 >> 24] ^ rk[0];
        uint32_t t1 = td[0][s1 & 0xFF] ^ td[1][(s0 >> 8) & 0xFF] ^ td[2][(s3 >> 16) & 0xFF] ^ td[3][s2 >> 24] ^ rk[1];
        uint32_t t2 = td[0][s2 & 0xFF] ^ td[1][(s1 >> 8) & 0xFF] ^ td[2][(s0 >> 16) & 0xFF] ^ td[3][s3 >> 24] ^ rk[2];
        uint32_t t3 = td[0][s3 & 0xFF] ^ td[1][(s2 >> 8) & 0xFF] ^ td[2][(s1 >> 16) & 0xFF] ^ td[3][s0 >> 24] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    const auto& ib = kT.invSbox;
    auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
        return (uint32_t(ib[a & 0xFF]) | (uint32_t(ib[(b >> 8) & 0xFF]) << 8) | (uint32_t(ib[(c >> 16) & 0xFF]) << 16) |
                (uint32_t(ib[d >> 24]) << 24)) ^ k;
    };
    Store(out, last(s0, s3, s2, s1, rk[0]));
    Store(out + 4, last(s1, s0, s3, s2, rk[1]));
    Store(out + 8, last(s2, s1, s0, s3, rk[2]));
    Store(out + 12, last(s3, s2, s1, s0, rk[3]));
}

// td[k][x] is InvMixColumn's column k times InvSubBytes(x), so looking up SubBytes(a)
// undoes the substitution: four look-ups instead of sixteen field products.
void InvMixColumn(const uint8_t* in, uint8_t* out) {
    const auto& sb = kT.sbox;
    Store(out, kT.td[0][sb[in[0]]] ^ kT.td[1][sb[in[1]]] ^ kT.td[2][sb[in[2]]] ^ kT.td[3][sb[in[3]]]);
}

} // namespace

void ExpandEncryptionKeys(const uint8_t* key, int rounds, uint8_t* encKeys) {
    const int nk = rounds - 6;  // key words: 4, 6 or 8
    // 44, 52 or 60 words, so encKeys must have room for 176, 208 or 240 bytes.
    const int total = 4 * (rounds + 1);
    uint8_t* w = encKeys;
    std::memcpy(w, key, static_cast<size_t>(4 * nk));
    uint8_t rcon = 1;
    for (int i = nk; i < total; ++i) {
        uint8_t t[4];
        std::memcpy(t, w + 4 * (i - 1), 4);
        if (i % nk == 0) {
            // Rotation and substitution happen in one pass, so the first byte is kept for t[3]
            // before t[0] is overwritten.
            uint8_t first = t[0];
            t[0] = static_cast<uint8_t>(kT.sbox[t[1]] ^ rcon);
            t[1] = kT.sbox[t[2]];
            t[2] = kT.sbox[t[3]];
            t[3] = kT.sbox[first];
            // Ten rounds use ten constants: 1, 2, 4 and so on to 0x80, then 0x1B and 0x36 through
            // the reduction in XTime.
            rcon = XTime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Only 32-byte keys get this extra substitution, at words 12, 20, 28 and so on; the
            // test nk > 6 keeps it away from 24-byte keys, where i % 6 can also be 4.
            for (uint8_t& b : t) b = kT.sbox[b];
        }
        for (int k = 0; k < 4; ++k) w[4 * i + k] = static_cast<uint8_t>(w[4 * (i - nk) + k] ^ t[k]);
    }
}

void ExpandKey(const uint8_t* key, int rounds, uint8_t* encKeys, uint8_t* decKeys) {
    ExpandEncryptionKeys(key, rounds, encKeys);
    // Equivalent inverse cipher: round keys in reverse, InvMixColumns on the inner ones.
    std::memcpy(decKeys, encKeys + 16 * rounds, 16);
    // With 10 rounds, decryption key 1 is made from encryption key 9. The two arrays must not
    // overlap, as decKeys fills from the front while encKeys is still to be read there.
    for (int r = 1; r < rounds; ++r)
        for (int c = 0; c < 4; ++c) InvMixColumn(encKeys + 16 * (rounds - r) + 4 * c, decKeys + 16 * r + 4 * c);
    std::memcpy(decKeys + 16 * rounds, encKeys, 16);
}

// The schedule is turned into words again on each call, a cost the chaining functions below pay
// once for all their blocks.
void EncryptBlockPortable(const uint8_t* encKeys, int rounds, const uint8_t* in, uint8_t* out) {
    RoundKeys rk(encKeys, rounds);
    Encrypt(rk.w, rounds, in, out);
}

void DecryptBlockPortable(const uint8_t* decKeys, int rounds, const uint8_t* in, uint8_t* out) {
    RoundKeys rk(decKeys, rounds);
    Decrypt(rk.w, rounds, in, out);
}

void EncodeCTSPortable(const uint8_t* encKeys, int rounds, const uint8_t* src, uint8_t* dst, size_t blocks,
                       uint8_t* feedback) {
    RoundKeys rk(encKeys, rounds);
    uint8_t block[kBlock];
    for (size_t b = 0; b < blocks; ++b, src += kBlock, dst += kBlock) {
        XorInto(src, feedback, kBlock, block);
        Encrypt(rk.w, rounds, block, block);
        // Must follow Encrypt: block now holds C, and the next block's feedback is C xor F.
        XorInto(feedback, block, kBlock, feedback);
        std::memcpy(dst, block, kBlock);
    }
    SecureFill(block, sizeof block, 0);
}

void DecodeCTSPortable(const uint8_t* decKeys, int rounds, const uint8_t* src, uint8_t* dst, size_t blocks,
                       uint8_t* feedback) {
    RoundKeys rk(decKeys, rounds);
    uint8_t cipher[kBlock], plain[kBlock];
    for (size_t b = 0; b < blocks; ++b, src += kBlock, dst += kBlock) {
        std::memcpy(cipher, src, kBlock);  // dst may be src
        Decrypt(rk.w, rounds, cipher, plain);
        // The feedback is used before it is advanced, and advancing takes the saved ciphertext
        // because this line may have overwritten src.
        XorInto(plain, feedback, kBlock, dst);
        XorInto(feedback, cipher, kBlock, feedback);
    }
    SecureFill(plain, sizeof plain, 0);
}

void DecodeEachPortable(const uint8_t* decKeys, int rounds, const uint8_t* const* src, uint8_t* const* dst,
                        const uint8_t* feedbacks, size_t count) {
    RoundKeys rk(decKeys, rounds);
    uint8_t plain[kBlock];
    // No block depends on another's result, as every feedback is supplied and none is advanced.
    for (size_t i = 0; i < count; ++i) {
        Decrypt(rk.w, rounds, src[i], plain);
        XorInto(plain, feedbacks + kBlock * i, kBlock, dst[i]);
    }
    SecureFill(plain, sizeof plain, 0);
}

} // namespace zam::rijndael
