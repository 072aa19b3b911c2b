// The AES block function in two forms giving identical bytes: a portable version
// on 32-bit little-endian words with four 1 KB tables per direction, and one on
// the processor's AES instructions. Round keys are plain bytes in FIPS-197 order,
// so both forms share one key schedule.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zam::rijndael {

constexpr int kBlock = 16;
constexpr int kScheduleBytes = 240;  // 15 round keys, enough for 14 rounds

// Expands a key for 10, 12 or 14 rounds (16, 24 or 32 key bytes taken from the
// 32-byte area `key`) into the encryption round keys and the decryption round keys
// of the equivalent inverse cipher, the latter in the order of use.
void ExpandKey(const uint8_t* key, int rounds, uint8_t* encKeys, uint8_t* decKeys);
// The encryption round keys alone (the first half of ExpandKey).
void ExpandEncryptionKeys(const uint8_t* key, int rounds, uint8_t* encKeys);

void EncryptBlockPortable(const uint8_t* encKeys, int rounds, const uint8_t* in, uint8_t* out);
void DecryptBlockPortable(const uint8_t* decKeys, int rounds, const uint8_t* in, uint8_t* out);

// The cipher's own chaining over full blocks (C := E(P xor F), F := C xor F and its
// inverse); `feedback` is read and advanced. Source and dest may be the same.
void EncodeCTSPortable(const uint8_t* encKeys, int rounds, const uint8_t* src, uint8_t* dst, size_t blocks,
                       uint8_t* feedback);
void DecodeCTSPortable(const uint8_t* decKeys, int rounds, const uint8_t* src, uint8_t* dst, size_t blocks,
                       uint8_t* feedback);
// Deciphers `count` independent blocks: dst[i] := D(src[i]) xor the feedback at
// feedbacks + 16 * i (no src[i] is a dst). The blocks of many short parts of many
// buffers, each with the feedback its chain gives it, form one such list.
void DecodeEachPortable(const uint8_t* decKeys, int rounds, const uint8_t* const* src, uint8_t* const* dst,
                        const uint8_t* feedbacks, size_t count);

// Whether the processor offers the AES instructions; the *AESNI functions may be
// called only then.
bool HasAESNI();
// ExpandKey with the decryption round keys made by the processor's instruction, which
// reads no tables: a key is set up at each open of an enciphered volume, when the
// portable tables are rarely in the processor's cache.
void ExpandKeyAESNI(const uint8_t* key, int rounds, uint8_t* encKeys, uint8_t* decKeys);
void EncryptBlockAESNI(const uint8_t* encKeys, int rounds, const uint8_t* in, uint8_t* out);
void DecryptBlockAESNI(const uint8_t* decKeys, int rounds, const uint8_t* in, uint8_t* out);
void EncodeCTSAESNI(const uint8_t* encKeys, int rounds, const uint8_t* src, uint8_t* dst, size_t blocks,
                    uint8_t* feedback);
// Whether the processor also offers the AES instructions on 256-bit registers, which
// DecodeCTSAESNI then takes for the bulk of a buffer, and EncodeCTSLanesAESNI for
// two buffers to a register.
bool HasWideAES();
// The buffers EncodeCTSLanesAESNI codes side by side at most.
constexpr int kMaxEncodeLanes = 16;
// Codes `lanes` (at most kMaxEncodeLanes) independent buffers of `blocks` full blocks
// each, the plain blocks of buffer l taken from sources[l] (buffers[l] itself to code it
// in place, or another buffer of its length that no lane writes), buffer l from
// feedbacks[16 * l] (advanced): one block of every buffer
// per round of instructions, so the buffers' chains overlap in the pipeline. The chain
// of one block takes the latency of all its rounds, so only many buffers at once keep
// the AES units busy: the wide instructions (wide true, only when HasWideAES) carry
// sixteen in eight registers, the narrow ones eight at a time.
void EncodeCTSLanesAESNI(const uint8_t* encKeys, int rounds, const uint8_t* const* sources, uint8_t* const* buffers,
                         int lanes, size_t blocks, uint8_t* feedbacks, bool wide = HasWideAES());
// Deciphers eight blocks at a time (sixteen with the wide instructions): each
// feedback follows from the ciphertext alone.
void DecodeCTSAESNI(const uint8_t* decKeys, int rounds, const uint8_t* src, uint8_t* dst, size_t blocks,
                    uint8_t* feedback);
// DecodeEachPortable with eight blocks in flight (sixteen with the wide instructions,
// wide true only when HasWideAES): the blocks need not lie side by side.
void DecodeEachAESNI(const uint8_t* decKeys, int rounds, const uint8_t* const* src, uint8_t* const* dst,
                     const uint8_t* feedbacks, size_t count, bool wide = HasWideAES());

} // namespace zam::rijndael
