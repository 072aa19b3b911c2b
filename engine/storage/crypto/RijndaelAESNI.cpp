// AES on the processor's AES instructions. Only these functions carry the target
// attribute, so the rest of the program runs on any x86-64; callers check HasAESNI.
#include "engine/storage/crypto/RijndaelCore.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
// Selects the intrinsic code below. Without it the #else branch at the end defines the same
// functions over the portable ones, so callers need no conditional code of their own.
#define ZAM_HAVE_AESNI_CODE 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace zam::rijndael {

#ifdef ZAM_HAVE_AESNI_CODE

// A function using these intrinsics must carry the attribute itself, small inline helpers
// included; the compiler refuses to inline an intrinsic into a function built for a lesser target.
#define ZAM_AES_TARGET __attribute__((target("aes,sse4.1")))

namespace {

// A round instruction takes several cycles to finish, but a new one can start before that. Working
// on eight independent blocks fills the gaps that a single block would spend waiting.
constexpr int kLanes = 8;  // blocks in flight while deciphering

// A local copy of the round keys, 16 bytes each and one more than there are rounds: 11 keys or 176
// bytes for 10 rounds, 15 keys or 240 bytes for 14. It serves either schedule, and the unaligned
// loads ask nothing of the address.
template <int Rounds>
struct Keys {
    __m128i k[Rounds + 1];
    ZAM_AES_TARGET explicit Keys(const uint8_t* bytes) {
        for (int i = 0; i <= Rounds; ++i) k[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
    }
};

// Key 0 is xored in before the rounds, keys 1 to Rounds - 1 drive the full rounds, and the last
// key goes to aesenclast, which leaves out the column mixing as AES prescribes for the final
// round.
template <int Rounds>
ZAM_AES_TARGET inline __m128i Encrypt(const Keys<Rounds>& keys, __m128i x) {
    x = _mm_xor_si128(x, keys.k[0]);
    for (int r = 1; r < Rounds; ++r) x = _mm_aesenc_si128(x, keys.k[r]);
    return _mm_aesenclast_si128(x, keys.k[Rounds]);
}

// Needs the schedule made by InvertKeys, where k[0] is the last encryption key. With the
// encryption schedule it would run but give wrong plaintext.
template <int Rounds>
ZAM_AES_TARGET inline __m128i Decrypt(const Keys<Rounds>& keys, __m128i x) {
    x = _mm_xor_si128(x, keys.k[0]);
    for (int r = 1; r < Rounds; ++r) x = _mm_aesdec_si128(x, keys.k[r]);
    return _mm_aesdeclast_si128(x, keys.k[Rounds]);
}

ZAM_AES_TARGET inline __m128i LoadBlock(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
ZAM_AES_TARGET inline void StoreBlock(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Each block is enciphered as c = E(p xor f), after which f becomes f xor c. The feedback thus
// gathers all ciphertexts so far, where plain CBC would keep just the last one. A block needs the
// ciphertext before it, so a single stream cannot be spread over lanes.
template <int Rounds>
ZAM_AES_TARGET void EncodeCTS(const uint8_t* encKeys, const uint8_t* src, uint8_t* dst, size_t blocks,
                              uint8_t* feedback) {
    const Keys<Rounds> keys(encKeys);
    __m128i f = LoadBlock(feedback);
    for (size_t b = 0; b < blocks; ++b) {
        // The block is read in full before its result is stored, so src and dst may be the same
        // buffer.
        __m128i c = Encrypt(keys, _mm_xor_si128(LoadBlock(src + 16 * b), f));
        StoreBlock(dst + 16 * b, c);
        f = _mm_xor_si128(f, c);
    }
    // Handing the feedback back lets a later call continue the chain: 4 blocks and then 6 give the
    // same bytes as 10 at once. With no blocks it is written back unchanged.
    StoreBlock(feedback, f);
}

// The inverse of EncodeCTS: p = D(c) xor f, then f becomes f xor c. Groups of eight go first and
// single blocks finish, so 20 blocks make two groups and 4 singles.
template <int Rounds>
ZAM_AES_TARGET void DecodeCTS(const uint8_t* decKeys, const uint8_t* src, uint8_t* dst, size_t blocks,
                              uint8_t* feedback) {
    const Keys<Rounds> keys(decKeys);
    __m128i f = LoadBlock(feedback);
    size_t b = 0;
    // The feedback of block i is the start vector xor every ciphertext before it,
    // so all eight block decryptions are independent and overlap in the pipeline.
    for (; b + kLanes <= blocks; b += kLanes) {
        // The ciphertexts are kept in c because they are needed again for the feedback, and by
        // then an in-place call has overwritten them in memory.
        __m128i c[kLanes], x[kLanes];
        for (int i = 0; i < kLanes; ++i) {
            c[i] = LoadBlock(src + 16 * (b + i));
            x[i] = _mm_xor_si128(c[i], keys.k[0]);
        }
        for (int r = 1; r < Rounds; ++r)
            for (int i = 0; i < kLanes; ++i) x[i] = _mm_aesdec_si128(x[i], keys.k[r]);
        // This part must run in block order: f has to hold the ciphertexts before block i, and not
        // its own, when the plaintext is formed.
        for (int i = 0; i < kLanes; ++i) {
            x[i] = _mm_aesdeclast_si128(x[i], keys.k[Rounds]);
            StoreBlock(dst + 16 * (b + i), _mm_xor_si128(x[i], f));
            f = _mm_xor_si128(f, c[i]);
        }
    }
    for (; b < blocks; ++b) {
        __m128i c = LoadBlock(src + 16 * b);
        StoreBlock(dst + 16 * b, _mm_xor_si128(Decrypt(keys, c), f));
        f = _mm_xor_si128(f, c);
    }
    StoreBlock(feedback, f);
}

// Kept apart from ZAM_AES_TARGET so that processors with AES but without the 256-bit form can
// still run the narrow functions.
#define ZAM_VAES_TARGET __attribute__((target("vaes,avx2,aes,sse4.1")))

constexpr int kWideLanes = 8; // registers of two blocks each in flight
// Ties the lane limit applied in EncodeCTSLanesAESNI to what the largest wide encoder holds, 8
// registers of two lanes or 16. Raising one without the other stops the build here.
static_assert(kMaxEncodeLanes == 2 * kWideLanes);

// DecodeCTS on the wide AES instructions, two blocks to a register, over whole groups
// of 2 * kWideLanes blocks: sets `done` to the blocks it deciphered (advancing the
// feedback past them) and leaves the rest to DecodeCTS. The first block of a register
// takes the feedback, the second the feedback xor the first's ciphertext.
template <int Rounds>
ZAM_VAES_TARGET void DecodeCTSWide(const uint8_t* decKeys, const uint8_t* src, uint8_t* dst, size_t blocks,
                                   uint8_t* feedback, size_t& done) {
    constexpr size_t group = 2 * kWideLanes;
    // Rounds down to whole groups of 16: 37 blocks give 32 and leave 5, and fewer than 16 give 0,
    // with the feedback untouched.
    done = blocks / group * group;
    if (done == 0)
        return;
    // The wide instructions treat each 128-bit half as a block of its own, so each round key is
    // needed in both halves.
    __m256i k[Rounds + 1];
    for (int i = 0; i <= Rounds; ++i)
        k[i] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(decKeys + 16 * i)));
    __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(feedback));
    for (size_t b = 0; b < done; b += group) {
        __m256i c[kWideLanes], x[kWideLanes];
        // All 16 ciphertexts of the group are loaded before the first store, which keeps
        // deciphering in place correct.
        for (int i = 0; i < kWideLanes; ++i) {
            c[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 16 * b + 32 * i));
            x[i] = _mm256_xor_si256(c[i], k[0]);
        }
        for (int r = 1; r < Rounds; ++r)
            for (int i = 0; i < kWideLanes; ++i) x[i] = _mm256_aesdec_epi128(x[i], k[r]);
        for (int i = 0; i < kWideLanes; ++i) {
            x[i] = _mm256_aesdeclast_epi128(x[i], k[Rounds]);
            // (f, f xor first ciphertext): the low lane of c moved up, the low lane zeroed.
            const __m256i feedbacks =
                _mm256_xor_si256(_mm256_broadcastsi128_si256(f), _mm256_permute2x128_si256(c[i], c[i], 0x08));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 16 * b + 32 * i), _mm256_xor_si256(x[i], feedbacks));
            // Folds in both ciphertexts of the register, so f is ready for the first block of the
            // next one.
            f = _mm_xor_si128(f, _mm_xor_si128(_mm256_castsi256_si128(c[i]), _mm256_extracti128_si256(c[i], 1)));
        }
    }
    // DecodeCTS picks up from this value, so it must cover exactly the blocks counted in done.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(feedback), f);
}

// Independent blocks wherever they lie, eight in flight: dst[i] := D(src[i]) xor feedback i.
template <int Rounds>
ZAM_AES_TARGET void DecodeEach(const uint8_t* decKeys, const uint8_t* const* src, uint8_t* const* dst,
                               const uint8_t* feedbacks, size_t count) {
    const Keys<Rounds> keys(decKeys);
    size_t b = 0;
    // Each feedback is given and not computed, so the blocks share no state and none is written
    // back. A destination may be its own source, but it must not overlap a source that is read in
    // a later group.
    for (; b + kLanes <= count; b += kLanes) {
        __m128i x[kLanes];
        for (int i = 0; i < kLanes; ++i)
            x[i] = _mm_xor_si128(LoadBlock(src[b + i]), keys.k[0]);
        for (int r = 1; r < Rounds; ++r)
            for (int i = 0; i < kLanes; ++i) x[i] = _mm_aesdec_si128(x[i], keys.k[r]);
        for (int i = 0; i < kLanes; ++i)
            StoreBlock(dst[b + i], _mm_xor_si128(_mm_aesdeclast_si128(x[i], keys.k[Rounds]),
                                                 LoadBlock(feedbacks + 16 * (b + i))));
    }
    for (; b < count; ++b)
        StoreBlock(dst[b], _mm_xor_si128(Decrypt(keys, LoadBlock(src[b])), LoadBlock(feedbacks + 16 * b)));
}

// DecodeEach on the wide AES instructions, two blocks to a register, over whole groups
// of 2 * kWideLanes blocks: returns the blocks it deciphered and leaves the rest to
// DecodeEach. The feedbacks lie side by side, so each register's pair loads at once.
template <int Rounds>
ZAM_VAES_TARGET size_t DecodeEachWide(const uint8_t* decKeys, const uint8_t* const* src, uint8_t* const* dst,
                                      const uint8_t* feedbacks, size_t count) {
    constexpr size_t group = 2 * kWideLanes;
    const size_t done = count / group * group;
    if (done == 0)
        return 0;
    __m256i k[Rounds + 1];
    for (int i = 0; i <= Rounds; ++i)
        k[i] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(decKeys + 16 * i)));
    for (size_t b = 0; b < done; b += group) {
        __m256i x[kWideLanes];
        // _mm256_set_m128i takes the high half first, so the even block lands in the low half and
        // the odd one in the high half, matching the order in which their feedbacks lie in memory.
        for (int i = 0; i < kWideLanes; ++i)
            x[i] = _mm256_xor_si256(_mm256_set_m128i(LoadBlock(src[b + 2 * i + 1]), LoadBlock(src[b + 2 * i])), k[0]);
        for (int r = 1; r < Rounds; ++r)
            for (int i = 0; i < kWideLanes; ++i) x[i] = _mm256_aesdec_epi128(x[i], k[r]);
        for (int i = 0; i < kWideLanes; ++i) {
            const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(feedbacks + 16 * (b + 2 * i)));
            const __m256i plain = _mm256_xor_si256(_mm256_aesdeclast_epi128(x[i], k[Rounds]), f);
            // The halves are stored one by one because the two destinations need not be
            // neighbours.
            StoreBlock(dst[b + 2 * i], _mm256_castsi256_si128(plain));
            StoreBlock(dst[b + 2 * i + 1], _mm256_extracti128_si256(plain, 1));
        }
    }
    return done;
}

// The lane count is a constant, so each lane's block and feedback stay in registers
// and the round loop carries no lane loop of its own.
template <int Rounds, int Lanes>
ZAM_AES_TARGET void EncodeCTSLanes(const uint8_t* encKeys, const uint8_t* const* sources, uint8_t* const* buffers,
                                   size_t blocks, uint8_t* feedbacks) {
    const Keys<Rounds> keys(encKeys);
    const uint8_t* s[Lanes]; // copies the stores below cannot reach
    uint8_t* p[Lanes];
    // One feedback and one block per lane. The lanes are separate streams, which gives the encoder
    // independent work although the blocks within a stream depend on each other.
    __m128i f[Lanes], x[Lanes];
    for (int l = 0; l < Lanes; ++l) {
        s[l] = sources[l];
        p[l] = buffers[l];
        f[l] = LoadBlock(feedbacks + 16 * l);
    }
    // Moves all lanes forward by one block at a time, so each lane's feedback is complete before
    // its next block starts. The lanes therefore share one block count.
    for (size_t b = 0; b < blocks; ++b) {
        for (int l = 0; l < Lanes; ++l)
            x[l] = _mm_xor_si128(_mm_xor_si128(LoadBlock(s[l] + 16 * b), f[l]), keys.k[0]);
        for (int r = 1; r < Rounds; ++r)
            for (int l = 0; l < Lanes; ++l)
                x[l] = _mm_aesenc_si128(x[l], keys.k[r]);
        for (int l = 0; l < Lanes; ++l) {
            x[l] = _mm_aesenclast_si128(x[l], keys.k[Rounds]);
            StoreBlock(p[l] + 16 * b, x[l]);
            f[l] = _mm_xor_si128(f[l], x[l]);
        }
    }
    // Each lane resumes from its own 16 bytes of feedbacks, as in EncodeCTS.
    for (int l = 0; l < Lanes; ++l)
        StoreBlock(feedbacks + 16 * l, f[l]);
}

// EncodeCTSLanes on the wide AES instructions: two lanes to a register, so Regs
// registers carry 2 * Regs - 1 or 2 * Regs lanes. An odd lane count codes the last
// lane in both halves of the last register: both halves then hold the same bytes.
template <int Rounds, int Regs>
ZAM_VAES_TARGET void EncodeCTSLanesWide(const uint8_t* encKeys, const uint8_t* const* sources, uint8_t* const* buffers,
                                        int lanes, size_t blocks, uint8_t* feedbacks) {
    __m256i k[Rounds + 1];
    for (int i = 0; i <= Rounds; ++i)
        k[i] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(encKeys + 16 * i)));
    const uint8_t* sourceLo[Regs];
    const uint8_t* sourceHi[Regs];
    uint8_t* lo[Regs];
    uint8_t* hi[Regs];
    __m256i f[Regs], x[Regs];
    for (int i = 0; i < Regs; ++i) {
        // The high half's lane, held to the last existing one. With 5 lanes in 3 registers,
        // register 2 gets min(5, 4) = 4, the lane its low half already has; without the limit it
        // would read a sixth source pointer.
        const int h = std::min(2 * i + 1, lanes - 1);
        sourceLo[i] = sources[2 * i];
        sourceHi[i] = sources[h];
        lo[i] = buffers[2 * i];
        hi[i] = buffers[h];
        // Low half from lane 2 * i, at byte 32 * i, and high half from lane h. For a doubled lane
        // both halves start from equal feedback and so stay equal through all blocks.
        f[i] = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(feedbacks + 16 * h)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(feedbacks + 32 * i)));
    }
    for (size_t b = 0; b < blocks; ++b) {
        for (int i = 0; i < Regs; ++i) {
            const __m256i plain = _mm256_set_m128i(LoadBlock(sourceHi[i] + 16 * b), LoadBlock(sourceLo[i] + 16 * b));
            x[i] = _mm256_xor_si256(_mm256_xor_si256(plain, f[i]), k[0]);
        }
        for (int r = 1; r < Rounds; ++r)
            for (int i = 0; i < Regs; ++i)
                x[i] = _mm256_aesenc_epi128(x[i], k[r]);
        // For a doubled lane the two stores write the same bytes to the same place, so the loop
        // needs no special case.
        for (int i = 0; i < Regs; ++i) {
            x[i] = _mm256_aesenclast_epi128(x[i], k[Rounds]);
            StoreBlock(lo[i] + 16 * b, _mm256_castsi256_si128(x[i]));
            StoreBlock(hi[i] + 16 * b, _mm256_extracti128_si256(x[i], 1));
            f[i] = _mm256_xor_si256(f[i], x[i]);
        }
    }
    for (int i = 0; i < Regs; ++i) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(feedbacks + 32 * i), _mm256_castsi256_si128(f[i]));
        // A doubled lane has no second slot: with 5 lanes, register 2 stores bytes 64 to 79 and
        // must leave bytes 80 to 95 alone, as feedbacks may end there.
        if (2 * i + 1 < lanes)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(feedbacks + 32 * i + 16), _mm256_extracti128_si256(f[i], 1));
    }
}

// One block without feedback. The key schedule is loaded anew on each call, so runs of blocks are
// better served by the functions above.
template <int Rounds>
ZAM_AES_TARGET void EncryptOne(const uint8_t* encKeys, const uint8_t* in, uint8_t* out) {
    const Keys<Rounds> keys(encKeys);
    StoreBlock(out, Encrypt(keys, LoadBlock(in)));
}

template <int Rounds>
ZAM_AES_TARGET void DecryptOne(const uint8_t* decKeys, const uint8_t* in, uint8_t* out) {
    const Keys<Rounds> keys(decKeys);
    StoreBlock(out, Decrypt(keys, LoadBlock(in)));
}

// Picks the instantiation for a round count (10, 12 or 14).
template <template <int> class Fn, class... Args>
void ByRounds(int rounds, Args... args) {
    // Turns the run-time round count into a template constant, which sizes the key arrays and
    // fixes the round loops. Values other than 10 and 12 run as 14 rounds, so the count must be
    // right on entry.
    switch (rounds) {
    case 10: Fn<10>::Run(args...); break;
    case 12: Fn<12>::Run(args...); break;
    default: Fn<14>::Run(args...); break;
    }
}

// Builds the schedule aesdec expects: the keys in reverse, with the inverse column mixing applied
// to all but the two outer ones. For 10 rounds, key 0 is the old key 10, key 1 is the mixed key 9
// and key 10 is the old key 0. The source is read while the target is written, so the two must not
// overlap.
template <int Rounds>
ZAM_AES_TARGET void InvertKeys(const uint8_t* encKeys, uint8_t* decKeys) {
    auto at = [](const uint8_t* keys, int r) { return reinterpret_cast<const __m128i*>(keys + 16 * r); };
    StoreBlock(decKeys, _mm_loadu_si128(at(encKeys, Rounds)));
    for (int r = 1; r < Rounds; ++r)
        StoreBlock(decKeys + 16 * r, _mm_aesimc_si128(_mm_loadu_si128(at(encKeys, Rounds - r))));
    StoreBlock(decKeys + 16 * Rounds, _mm_loadu_si128(at(encKeys, 0)));
}

// ByRounds takes a class template as its parameter, which a function template cannot be, so each
// routine gets a small struct with a static Run.
template <int R> struct EncodeFn { static void Run(const uint8_t* k, const uint8_t* s, uint8_t* d, size_t n, uint8_t* f) { EncodeCTS<R>(k, s, d, n, f); } };
template <int R> struct DecodeFn { static void Run(const uint8_t* k, const uint8_t* s, uint8_t* d, size_t n, uint8_t* f) { DecodeCTS<R>(k, s, d, n, f); } };
// ByRounds passes its arguments by value, so the count comes back through a pointer; a plain
// size_t would be changed only in the copy.
template <int R> struct DecodeWideFn { static void Run(const uint8_t* k, const uint8_t* s, uint8_t* d, size_t n, uint8_t* f, size_t* done) { DecodeCTSWide<R>(k, s, d, n, f, *done); } };
// Makes the lane count a constant as well. The caller hands over 1 to 8 lanes at a time, and 8
// takes the default branch.
template <int R> struct EncodeLanesFn {
    static void Run(const uint8_t* k, const uint8_t* const* s, uint8_t* const* b, int l, size_t n, uint8_t* f) {
        switch (l) {
        case 1: EncodeCTSLanes<R, 1>(k, s, b, n, f); break;
        case 2: EncodeCTSLanes<R, 2>(k, s, b, n, f); break;
        case 3: EncodeCTSLanes<R, 3>(k, s, b, n, f); break;
        case 4: EncodeCTSLanes<R, 4>(k, s, b, n, f); break;
        case 5: EncodeCTSLanes<R, 5>(k, s, b, n, f); break;
        case 6: EncodeCTSLanes<R, 6>(k, s, b, n, f); break;
        case 7: EncodeCTSLanes<R, 7>(k, s, b, n, f); break;
        default: EncodeCTSLanes<R, kLanes>(k, s, b, n, f); break;
        }
    }
};
template <int R> struct EncodeLanesWideFn {
    static void Run(const uint8_t* k, const uint8_t* const* s, uint8_t* const* b, int l, size_t n, uint8_t* f) {
        // Registers needed for l lanes, rounded up: 5 lanes give (5 + 1) / 2 = 3, and 15 or 16
        // give 8, the default branch.
        switch ((l + 1) / 2) {
        case 1: EncodeCTSLanesWide<R, 1>(k, s, b, l, n, f); break;
        case 2: EncodeCTSLanesWide<R, 2>(k, s, b, l, n, f); break;
        case 3: EncodeCTSLanesWide<R, 3>(k, s, b, l, n, f); break;
        case 4: EncodeCTSLanesWide<R, 4>(k, s, b, l, n, f); break;
        case 5: EncodeCTSLanesWide<R, 5>(k, s, b, l, n, f); break;
        case 6: EncodeCTSLanesWide<R, 6>(k, s, b, l, n, f); break;
        case 7: EncodeCTSLanesWide<R, 7>(k, s, b, l, n, f); break;
        default: EncodeCTSLanesWide<R, kWideLanes>(k, s, b, l, n, f); break;
        }
    }
};
template <int R> struct DecodeEachFn {
    static void Run(const uint8_t* k, const uint8_t* const* s, uint8_t* const* d, const uint8_t* f, size_t n, bool wide) {
        // With 37 blocks the wide form does 32 and the narrow one the other 5. The pointer arrays
        // advance by blocks, the feedbacks by bytes, hence the factor kBlock.
        const size_t done = wide ? DecodeEachWide<R>(k, s, d, f, n) : 0;
        DecodeEach<R>(k, s + done, d + done, f + kBlock * done, n - done);
    }
};
template <int R> struct InvertKeysFn { static void Run(const uint8_t* e, uint8_t* d) { InvertKeys<R>(e, d); } };
template <int R> struct EncryptFn { static void Run(const uint8_t* k, const uint8_t* i, uint8_t* o) { EncryptOne<R>(k, i, o); } };
template <int R> struct DecryptFn { static void Run(const uint8_t* k, const uint8_t* i, uint8_t* o) { DecryptOne<R>(k, i, o); } };

} // namespace

// Asks the processor once and keeps the answer. Both features are tested because ZAM_AES_TARGET
// lets the compiler use either.
bool HasAESNI() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
    }();
    return has;
}

// The order matters, as the decryption keys are derived from the finished encryption keys.
void ExpandKeyAESNI(const uint8_t* key, int rounds, uint8_t* encKeys, uint8_t* decKeys) {
    ExpandEncryptionKeys(key, rounds, encKeys);
    ByRounds<InvertKeysFn>(rounds, encKeys, decKeys);
}

void EncryptBlockAESNI(const uint8_t* encKeys, int rounds, const uint8_t* in, uint8_t* out) {
    ByRounds<EncryptFn>(rounds, encKeys, in, out);
}

void DecryptBlockAESNI(const uint8_t* decKeys, int rounds, const uint8_t* in, uint8_t* out) {
    ByRounds<DecryptFn>(rounds, decKeys, in, out);
}

void EncodeCTSAESNI(const uint8_t* encKeys, int rounds, const uint8_t* src, uint8_t* dst, size_t blocks,
                    uint8_t* feedback) {
    ByRounds<EncodeFn>(rounds, encKeys, src, dst, blocks, feedback);
}

bool HasWideAES() {
    static const bool has = [] {
        __builtin_cpu_init();
        // Leaf 7's ECX bit 9 tells of VAES (not every compiler's feature test knows the
        // name); avx2's test also checks that the system saves the 256-bit registers.
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        // __get_cpuid_count returns 0 when the processor has no leaf 7, and ecx is then not
        // consulted.
        const bool vaes = __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 9)) != 0;
        // HasAESNI is required too, because the wide functions leave their remaining blocks to the
        // narrow ones.
        return HasAESNI() && __builtin_cpu_supports("avx2") && vaes;
    }();
    return has;
}

// Tests for the wide form itself, unlike the lane and scattered forms, where the caller decides
// through wide.
void DecodeCTSAESNI(const uint8_t* decKeys, int rounds, const uint8_t* src, uint8_t* dst, size_t blocks,
                    uint8_t* feedback) {
    if (HasWideAES()) {
        size_t done = 0;
        ByRounds<DecodeWideFn>(rounds, decKeys, src, dst, blocks, feedback, &done);
        // Skips what the wide pass has done: of 37 blocks 32 are finished, src and dst move on by
        // that many and 5 remain. The feedback was advanced in place and must not be touched here.
        src += kBlock * done;
        dst += kBlock * done;
        blocks -= done;
    }
    // Also called when no blocks are left; it then just writes the feedback back as it was.
    ByRounds<DecodeFn>(rounds, decKeys, src, dst, blocks, feedback);
}

// Codes several streams of equal length side by side, each with its own buffer and feedback. Pass
// wide as true only where HasWideAES holds, as it is not tested here.
void EncodeCTSLanesAESNI(const uint8_t* encKeys, int rounds, const uint8_t* const* sources, uint8_t* const* buffers,
                         int lanes, size_t blocks, uint8_t* feedbacks, bool wide) {
    // Lanes past this limit are not coded, so a larger set has to be split by the caller.
    lanes = std::min(lanes, kMaxEncodeLanes);
    // A single lane goes to the narrow form, since the wide one would compute it twice in one
    // register.
    if (wide && lanes > 1) {
        ByRounds<EncodeLanesWideFn>(rounds, encKeys, sources, buffers, lanes, blocks, feedbacks);
        return;
    }
    // Batches of up to eight: 13 lanes run as 8 and then 5, the second batch starting at feedback
    // byte kBlock * 8.
    for (int first = 0; first < lanes; first += kLanes)
        ByRounds<EncodeLanesFn>(rounds, encKeys, sources + first, buffers + first, std::min(kLanes, lanes - first),
                                blocks, feedbacks + kBlock * first);
}

// As with the lanes, wide may be true only where HasWideAES holds; the blocks short of a full wide
// group take the narrow path in either case.
void DecodeEachAESNI(const uint8_t* decKeys, int rounds, const uint8_t* const* src, uint8_t* const* dst,
                     const uint8_t* feedbacks, size_t count, bool wide) {
    ByRounds<DecodeEachFn>(rounds, decKeys, src, dst, feedbacks, count, wide);
}

#else  // no AES instructions on this architecture: the portable form serves

// Both answer false, so a caller that asks first takes its portable path; the functions below
// still give results if they are called anyway.
bool HasAESNI() { return false; }
bool HasWideAES() { return false; }
void ExpandKeyAESNI(const uint8_t* k, int r, uint8_t* e, uint8_t* d) { ExpandKey(k, r, e, d); }
void EncryptBlockAESNI(const uint8_t* k, int r, const uint8_t* i, uint8_t* o) { EncryptBlockPortable(k, r, i, o); }
void DecryptBlockAESNI(const uint8_t* k, int r, const uint8_t* i, uint8_t* o) { DecryptBlockPortable(k, r, i, o); }
void EncodeCTSAESNI(const uint8_t* k, int r, const uint8_t* s, uint8_t* d, size_t n, uint8_t* f) {
    EncodeCTSPortable(k, r, s, d, n, f);
}
void DecodeCTSAESNI(const uint8_t* k, int r, const uint8_t* s, uint8_t* d, size_t n, uint8_t* f) {
    DecodeCTSPortable(k, r, s, d, n, f);
}
// The unnamed flag is ignored, there being no wide form to choose here.
void DecodeEachAESNI(const uint8_t* k, int r, const uint8_t* const* s, uint8_t* const* d, const uint8_t* f,
                     size_t n, bool) {
    DecodeEachPortable(k, r, s, d, f, n);
}
void EncodeCTSLanesAESNI(const uint8_t* k, int r, const uint8_t* const* s, uint8_t* const* b, int lanes, size_t n,
                         uint8_t* f, bool) {
    // The lanes are independent, so coding them one after another gives the same bytes as coding
    // them side by side.
    for (int l = 0; l < lanes; ++l)
        EncodeCTSPortable(k, r, s[l], b[l], n, f + kBlock * l);
}

#endif

} // namespace zam::rijndael
