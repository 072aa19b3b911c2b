// The engine's block cipher: TCipher (chaining modes, key derivation, MAC) and its
// one class TCipher_Rijndael (AES). Every encrypted buffer of the engine is coded
// in place by a fresh TCipher_Rijndael keyed with a password string in mode cmCTS:
//
//     TCipher_Rijndael cipher(password);
//     cipher.EncodeBuffer(buf, buf, size);   // output as long as input
//
// Stored volumes and tables depend on the exact key derivation, initial vector and
// cmCTS tail handling, so none of them may change.
#pragma once

#include "platform/Streams.h"
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/crypto/CipherProtection.h"
#include "engine/storage/crypto/ETblHash.h"

namespace zam {

// Chaining modes. cmCTS is the engine's own mode (not the usual ciphertext
// stealing): full block C := E(P xor F), F := C xor F; a tail of r < 16 bytes is
// xored with E(F), then F := E(F) xor F. The *MAC modes produce no output.
enum TCipherMode : uint8_t {
    cmCTS = 0, cmCBC = 1, cmCFB = 2, cmOFB = 3, cmECB = 4, cmCTSMAC = 5, cmCBCMAC = 6, cmCFBMAC = 7
};

// Cipher errors; ErrorCode 3: not initialized (no key), 4: mode cannot make a MAC.
class ECipherException : public Exception {
public:
    ECipherException(const std::string& message, int32_t errorCode)
        : Exception(message), ErrorCode(errorCode) {}
    int32_t ErrorCode;
};
constexpr int32_t errNotInitialized = 3;
constexpr int32_t errInvalidMACMode = 4;

class TCipher;

// A part of a coded buffer for DecodeRanges: bytes [From, From + Size) of the Total
// coded bytes at Source, deciphered into Dest (which must not overlap Source).
struct TCipherRange {
    const uint8_t* Source = nullptr;
    int Total = 0;
    int From = 0;
    int Size = 0;
    uint8_t* Dest = nullptr;
};

// A class reference ("class of TCipher").
struct TCipherClassRef {
    std::string_view ClassName;
    int BufSize;   // block length
    int KeySize;   // maximum key length
    int UserSize;  // key-schedule length
    std::unique_ptr<TCipher> (*Create)(std::string_view password, std::shared_ptr<TProtection> protection);
};
using TCipherClass = const TCipherClassRef*;

class TCipher : public TProtection {
public:
    ~TCipher() override;  // wipes every buffer

    // Class functions.
    // The complement of Crc16Update over the class name, started from 0x1234.
    static uint16_t Identity(TCipherClass cls);
    static int MaxKeySize(TCipherClass cls) { return cls->KeySize; }
    virtual TCipherClass ClassType() const = 0;

    // Derives the key from a password: RIPEMD-256 (the hash class) of the bytes of
    // `key` (all of them, zero bytes included), Init with that digest, the digest
    // enciphered in place, Done. `iVector` (BufSize bytes), or null for the
    // derived initial vector.
    void InitKey(std::string_view key, const void* iVector = nullptr);
    // Sets up the key (size < 0 counts as 0, above KeySize is cut) and the initial
    // vector: `iVector` when given, else the block of 0xFF bytes enciphered.
    virtual void Init(const void* key, int size, const void* iVector) = 0;
    // Rewinds the feedback to the initial vector (keeping the last feedback in the
    // work buffer, from which CalcMAC starts).
    virtual void Done();
    // Wipes vector, feedback, work buffer and key schedule; clears Initialized.
    virtual void Protect();

    // One block (BufSize bytes) in place.
    virtual void EncodeBlock(void* block) = 0;
    virtual void DecodeBlock(void* block) = 0;

    // Codes dataSize bytes in the current mode, advancing the feedback; source and
    // dest may be the same buffer. dataSize <= 0 codes nothing. Raises
    // ECipherException (3) when no key was set up. The MAC modes leave dest alone.
    void EncodeBuffer(const void* source, void* dest, int dataSize);
    void DecodeBuffer(const void* source, void* dest, int dataSize);
    // Bytes [from, from + size) of a buffer of `total` bytes that one pass from the
    // initial vector coded (EncodeBuffer after Init or Done), deciphered from the whole
    // coded `source` into dest: the very bytes DecodeBuffer of the whole buffer puts
    // there. In cmCTS only the blocks that hold them are deciphered (the feedback
    // before a block is the initial vector xor every coded block before it), so a
    // reader of part of a large buffer pays for that part. dest must not overlap
    // source. The feedback is left at the initial vector. A range outside the buffer
    // is cut to it. DecodeRanges of one range.
    void DecodeRange(const void* source, int total, int from, int size, void* dest);
    // DecodeRange of every range, as many short parts of many buffers (a read's wanted
    // bytes of its pages) are deciphered at once: in cmCTS the blocks of all of them go
    // through the cipher side by side, and each buffer is folded once, in order, for
    // all its ranges that follow each other in ascending order (a range that goes back
    // folds its buffer again from the start).
    void DecodeRanges(std::span<const TCipherRange> ranges);
    // Each of `count` buffers of `size` bytes coded in place by its own pass from the
    // initial vector, as EncodeBuffer and Done on each in turn would code them; in
    // cmCTS the passes run side by side, which codes many pages at once several times
    // faster than one after another (each pass is a chain of dependent blocks).
    void EncodeEach(uint8_t* const* buffers, int count, int size);
    // EncodeFrom of each of `count` buffers of `size` bytes, buffer l from froms[l] on
    // (null: every buffer whole), its plain bytes from that block on taken from
    // sources[l] at the same offsets (buffers[l] itself, or a buffer no other lane
    // writes), the passes side by side as in EncodeEach: a page changed in part
    // costs no pass of its own, and plain bytes held elsewhere need no copy first.
    void EncodeEachFrom(const uint8_t* const* sources, uint8_t* const* buffers, const int* froms, int count,
                        int size);
    // A buffer of `total` bytes whose bytes before the block that holds `from` are as
    // one pass from the initial vector coded them and whose bytes from that block on
    // are plain: those are coded in place, giving the bytes one pass over the whole
    // plain buffer gives (a block's code depends only on the blocks before it). For
    // a change inside a coded buffer: only the blocks from the change on are coded
    // again. The feedback is left at the initial vector.
    void EncodeFrom(uint8_t* buffer, int total, int from);

    // Stream and file forms, in 4096-byte chunks (dataSize < 0: the whole stream
    // from position 0). The MAC modes always encode and write nothing. A file coded
    // onto its own name is replaced through a temporary file.
    void EncodeStream(TStream& source, TStream& dest, int64_t dataSize);
    void DecodeStream(TStream& source, TStream& dest, int64_t dataSize);
    void EncodeFile(const std::string& source, const std::string& dest, TDiskIO& io = *SystemDiskIO());
    void DecodeFile(const std::string& source, const std::string& dest, TDiskIO& io = *SystemDiskIO());
    std::string EncodeAnsiString(std::string_view value);
    std::string DecodeAnsiString(std::string_view value);

    // Done, then the feedback := E(last feedback), returned as text in a string
    // format (-1 = Base64). Refused (ErrorCode 4) in cmOFB and cmECB.
    std::string CalcMAC(int format = -1);

    // The generic coding hook: codes for the actions in Actions() (paDecode
    // deciphers, paCalc only advances the feedback, the others encipher).
    void CodeChunk(void* buffer, int size, TPAction action) override;

    TCipherMode Mode() const { return FMode; }
    void SetMode(TCipherMode mode) { FMode = mode; }
    // The key-hash object, made on first use from HashClass().
    THash& Hash();
    THashClass HashClass() const { return FHashClass; }
    // Null restores THash_RipeMD256.
    void SetHashClass(THashClass hashClass);
    int KeySize() const { return FKeySize; }
    int BufSize() const { return FBufSize; }
    int UserSize() const { return FUserSize; }
    bool Initialized() const { return (FFlags & 2) != 0; }
    bool HasHashKey() const { return (FFlags & 1) != 0; }
    const uint8_t* Vector() const { return FVector.get(); }
    const uint8_t* Feedback() const { return FFeedback.get(); }

protected:
    TCipher(TCipherClass cls, std::shared_ptr<TProtection> protection);
    // Bit 0 = HasHashKey, bit 1 = Initialized.
    virtual void SetFlagBit(int index, bool value);
    // Sets the initial vector (see Init), the feedback to it, and Initialized.
    virtual void FinishInit(const void* iVector);
    // cmCTS over `blocks` full blocks, advancing FFeedback. The base codes block by
    // block; a class may override with a faster path giving the same bytes.
    virtual void EncodeBlocksCTS(const uint8_t* source, uint8_t* dest, size_t blocks);
    virtual void DecodeBlocksCTS(const uint8_t* source, uint8_t* dest, size_t blocks);
    // cmCTS over `blocks` full blocks of each of `count` buffers (at most kMaxLanes),
    // the plain blocks of buffer l from sources[l] (which may be buffers[l]), buffer l
    // from the feedback at feedbacks + l * BufSize (advanced). The base codes one
    // buffer after another.
    virtual void EncodeLanesCTS(const uint8_t* const* sources, uint8_t* const* buffers, int count, size_t blocks,
                                uint8_t* feedbacks);
    static constexpr int kMaxLanes = 16;
    // Deciphers each of `count` independent blocks in cmCTS: dests[i] := D(sources[i])
    // xor the feedback at feedbacks + i * BufSize. A source is never a dest. The base
    // deciphers one block after another.
    virtual void DecodeBlocksEach(const uint8_t* const* sources, uint8_t* const* dests, const uint8_t* feedbacks,
                                  size_t count);

    uint8_t* User() { return FUser.get(); }
    uint8_t* FeedbackBytes() { return FFeedback.get(); }

private:
    void CheckInitialized() const;
    void CodeTail(const uint8_t* source, uint8_t* dest, int size);
    void CodeBytewise(const uint8_t* source, uint8_t* dest, int size, bool decode);
    // Each whole block on its own, the short rest as the cmCTS tail.
    void CodeECB(const uint8_t* source, uint8_t* dest, int size, bool decode);
    void MacTail(const uint8_t* source, int size);
    void CodeStreamChunks(TStream& source, TStream* dest, int64_t dataSize, bool decode);
    void CodeFileWith(const std::string& source, const std::string& dest, bool decode, TDiskIO& io);
    // A range where no block can be deciphered on its own: the whole buffer, then its part.
    void DecodeWholeForRange(const TCipherRange& range);

    TCipherMode FMode = cmCTS;
    std::shared_ptr<THash> FHash;
    THashClass FHashClass;
    int FKeySize, FBufSize, FUserSize;
    std::unique_ptr<uint8_t[]> FBuffer, FVector, FFeedback, FUser;
    uint32_t FFlags = 0;
    std::vector<int> FLaneOrder; // EncodeEachFrom's lanes by their first block
    class TBlockBatch;           // DecodeRanges' blocks on their way through DecodeBlocksEach
    std::unique_ptr<TBlockBatch> FBatch;
};

// Which block function a Rijndael object runs. Auto takes the processor's AES
// instructions when present; Portable forces the table version (same bytes).
enum class TRijndaelImpl { Auto, Portable };
// Whether this processor offers the AES instructions.
bool RijndaelHasAESNI();

// AES with 128-, 192- or 256-bit keys (10, 12 or 14 rounds by key length); the key
// schedule holds the encryption round keys in its first 240 bytes and the
// decryption round keys (equivalent inverse cipher) in its second 240.
class TCipher_Rijndael : public TCipher {
public:
    // With a non-empty password the key is derived from it (InitKey); an empty one
    // leaves the object without a key. Every byte of the view is hashed, so a key
    // string with zero bytes must be passed with its length (a std::string), not
    // as a bare char pointer.
    explicit TCipher_Rijndael(std::string_view password = {}, std::shared_ptr<TProtection> protection = nullptr,
                              TRijndaelImpl impl = TRijndaelImpl::Auto);
    ~TCipher_Rijndael() override;
    static TCipherClass Class();
    TCipherClass ClassType() const override;

    void Init(const void* key, int size, const void* iVector) override;
    void EncodeBlock(void* block) override;
    void DecodeBlock(void* block) override;

    int Rounds() const { return FRounds; }
    bool UsesAESNI() const { return FUseAESNI; }

protected:
    void EncodeBlocksCTS(const uint8_t* source, uint8_t* dest, size_t blocks) override;
    void DecodeBlocksCTS(const uint8_t* source, uint8_t* dest, size_t blocks) override;
    void EncodeLanesCTS(const uint8_t* const* sources, uint8_t* const* buffers, int count, size_t blocks,
                        uint8_t* feedbacks) override;
    void DecodeBlocksEach(const uint8_t* const* sources, uint8_t* const* dests, const uint8_t* feedbacks,
                          size_t count) override;

private:
    int32_t FRounds = 14;
    bool FUseAESNI;
};

// The engine's encryption convention in one call: a fresh TCipher_Rijndael keyed
// with `password` (all its bytes) codes `size` bytes in place in cmCTS. An empty
// password raises ECipherException (ErrorCode 3).
void EncipherBuffer(std::string_view password, void* buffer, int size);
void DecipherBuffer(std::string_view password, void* buffer, int size);

// The same convention for a component that codes many buffers under a few passwords:
// each key is derived and expanded once, kept with its cipher, and the cipher rewound
// to its initial vector after every buffer, which gives the very bytes a fresh cipher
// gives. The last few passwords are kept (the most recent first); the schedules are
// wiped when the ring goes. Not shared between threads: each owner codes under its lock.
class TCipherKeyRing {
public:
    TCipherKeyRing() = default;
    TCipherKeyRing(const TCipherKeyRing&) = delete;
    TCipherKeyRing& operator=(const TCipherKeyRing&) = delete;

    // As EncipherBuffer / DecipherBuffer; an empty password raises the same error.
    void Encipher(const std::string& password, void* buffer, int size);
    void Decipher(const std::string& password, void* buffer, int size);
    // Parts of coded buffers deciphered (TCipher::DecodeRanges).
    void DecipherRanges(const std::string& password, std::span<const TCipherRange> ranges);
    // TCipher::EncodeEach, EncodeEachFrom and EncodeFrom under the password's key.
    void EncipherEach(const std::string& password, uint8_t* const* buffers, int count, int size);
    void EncipherEachFrom(const std::string& password, const uint8_t* const* sources, uint8_t* const* buffers,
                          const int* froms, int count, int size);
    void EncipherFrom(const std::string& password, uint8_t* buffer, int total, int from);
    // Forgets every key (their schedules wiped).
    void Clear() { ring_.clear(); }

private:
    static constexpr size_t kKeys = 4;
    TCipher& CipherFor(const std::string& password);

    struct TKey {
        TKey(const std::string& Password);
        ~TKey();
        TKey(const TKey&) = delete;
        TKey& operator=(const TKey&) = delete;
        std::string password;
        TCipher_Rijndael cipher;
    };
    std::vector<std::unique_ptr<TKey>> ring_;
};

// The cipher registry: entries "Name=Description" with their class.
struct TCipherRegistryEntry {
    std::string Name;
    std::string Description;
    TCipherClass Class;
    std::string Text() const { return Name + "=" + Description; }
};
// Adds or replaces the entry of a class. An empty name becomes the class name
// without its leading "T" and the text up to and including the first "_".
void RegisterCipherClass(TCipherClass cls, std::string name = {}, std::string description = {});
void UnregisterCipherClass(TCipherClass cls);
std::vector<TCipherRegistryEntry> CipherClasses();
// The class registered under this name (ASCII case-less), or null.
TCipherClass FindCipherClass(std::string_view name);

// Unit start-up registers TCipher_Rijndael; shut-down empties the list. Each runs
// once; repeats do nothing.
void CipherUnitInit();
void CipherUnitDone();

} // namespace zam
