// Digests and checksums: RIPEMD-256 (from which every cipher key is derived), MD4,
// CRC-32 (the check text of records and BLOB values) and CRC-16/ARC (volume pages
// and password headers).
#pragma once

#include "platform/Streams.h"
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/storage/crypto/CipherProtection.h"
#include "engine/storage/io/Crc32.h"

namespace zam {

class THash;

// A class reference ("class of THash"): the class name, its digest length and a
// way to make a fresh instance.
struct THashClassRef {
    std::string_view ClassName;
    int DigestKeySize;
    std::unique_ptr<THash> (*Create)(std::shared_ptr<TProtection> protection);
};
using THashClass = const THashClassRef*;

// Base of the digests. Init, then Calc any number of times, then Done; the digest
// is then at DigestKey(). Destroying a hash zero-fills its digest.
class THash : public TProtection {
public:
    using TProtection::TProtection;
    ~THash() override;

    // The base Init and Done only notify the chained protection object.
    virtual void Init();
    virtual void Calc(const void* data, int dataSize);
    virtual void Done();
    // Address of the digest bytes (DigestKeySize() of them).
    virtual uint8_t* DigestKey();
    virtual int DigestKeySize() const;
    virtual THashClass ClassType() const = 0;

    // The digest as text in a string format (-1 = Base64).
    std::string DigestStr(int format = -1);

    // Class functions: a fresh instance of `cls` (with `protection` chained) over
    // the data, its digest returned in string format `format` (-1 = Base64).
    static std::string CalcBuffer(THashClass cls, const void* buffer, int bufferSize,
                                  std::shared_ptr<TProtection> protection = nullptr, int format = -1);
    // `size` bytes from the stream's position, or the whole stream from position 0
    // when size < 0; read in 4096-byte chunks.
    static std::string CalcStream(THashClass cls, TStream& stream, int64_t size,
                                  std::shared_ptr<TProtection> protection = nullptr, int format = -1);
    static std::string CalcAnsiString(THashClass cls, std::string_view value,
                                      std::shared_ptr<TProtection> protection = nullptr, int format = -1);
    // Raises Exception when the file cannot be opened or read.
    static std::string CalcFile(THashClass cls, const std::string& fileName,
                                std::shared_ptr<TProtection> protection = nullptr, int format = -1,
                                TDiskIO& io = *SystemDiskIO());
};

// The class reference of a concrete hash `Self` deriving from `Base`, named by
// Self::kClassName: Class(), ClassType() and the one-class CalcBuffer.
template <class Self, class Base>
class THashClassOf : public Base {
public:
    using Base::Base;
    static THashClass Class();
    THashClass ClassType() const override { return Class(); }
    static std::string CalcBuffer(const void* buffer, int bufferSize,
                                  std::shared_ptr<TProtection> protection = nullptr, int format = -1) {
        return THash::CalcBuffer(Class(), buffer, bufferSize, std::move(protection), format);
    }
};

// MD4 (RFC 1320), 16-byte digest; also the block framework of RIPEMD-256.
class THash_MD4 : public THashClassOf<THash_MD4, THash> {
public:
    static constexpr std::string_view kClassName = "THash_MD4";
    using THashClassOf::THashClassOf;

    void Init() override;
    void Calc(const void* data, int dataSize) override;
    void Done() override;
    uint8_t* DigestKey() override;
    int DigestKeySize() const override;

protected:
    // Runs the compression function over one 64-byte block.
    virtual void TransformBlock(const uint8_t* block);
    void SetChainingWords(std::initializer_list<uint32_t> words);

    uint32_t Word(int index) const;
    void SetWord(int index, uint32_t value);

    uint32_t FCount = 0;                // bytes hashed so far (the bit count wraps at 512 MB)
    std::array<uint8_t, 64> FBuffer{};  // the partial block
    // Ten 32-bit chaining words, kept little-endian so that DigestKey() is the live
    // state (a TMAC keys it between Init and Calc); MD4 uses the first four.
    std::array<uint8_t, 40> FDigest{};

public:
    ~THash_MD4() override;
};

// RIPEMD-256, 32-byte digest.
class THash_RipeMD256 : public THashClassOf<THash_RipeMD256, THash_MD4> {
public:
    static constexpr std::string_view kClassName = "THash_RipeMD256";
    using THashClassOf::THashClassOf;

    void Init() override;
    int DigestKeySize() const override;

protected:
    void TransformBlock(const uint8_t* block) override;
};

// A grouping class for the checksums.
class TChecksum : public THash {
public:
    using THash::THash;
};

// A rotate-and-xor checksum over 16-bit words, 4-byte digest (unused by the engine).
// An odd last byte counts as a word with a zero high byte.
class THash_XOR32 : public THashClassOf<THash_XOR32, TChecksum> {
public:
    static constexpr std::string_view kClassName = "THash_XOR32";
    using THashClassOf::THashClassOf;

    void Init() override;
    void Calc(const void* data, int dataSize) override;
    void Done() override;
    uint8_t* DigestKey() override;
    int DigestKeySize() const override;

    ~THash_XOR32() override;

protected:
    uint32_t CRC() const;
    void SetCRC(uint32_t value);

    std::array<uint8_t, 4> FCRC{};  // the running value, little-endian (the digest)

private:
    int FPending = -1;  // a held odd byte between Calc calls, -1 when none
};

// CRC-32 (ISO-HDLC / zlib): Init sets 0xFFFFFFFF, Done inverts; the digest is the
// value little-endian.
// The engine's check text: CalcBuffer(data, size, nullptr, -1) is the Base64 of
// the little-endian CRC-32, 8 characters ending in "==".
class THash_CRC32 : public THashClassOf<THash_CRC32, THash_XOR32> {
public:
    static constexpr std::string_view kClassName = "THash_CRC32";
    using THashClassOf::THashClassOf;

    void Init() override;
    void Calc(const void* data, int dataSize) override;
    void Done() override;
};

// The check text stored with records and BLOB values: THash_CRC32::CalcBuffer(data,
// size, nullptr, -1).
std::string CheckText(const void* data, int size);
// The same 8 characters without a string: a value read back is compared where its
// check text is stored.
std::array<char, 8> CheckTextChars(const void* data, int size);

// Reflected table CRC-16/ARC (polynomial 0xA001) on the low 16 bits of crc; the upper
// 16 bits pass through. Start value and inversion belong to the caller (the pages
// start from 0). A null data pointer or size <= 0 returns crc unchanged.
uint32_t Crc16Update(uint32_t crc, const void* data, int size);

// A keyed digest: chained behind a hash, it xors the hash's starting state with the
// digest of `password` under the same hash class, and at the hash's Done codes the
// digest with its own chained protection. The password is overwritten on destruction.
class TMAC : public TProtection {
public:
    explicit TMAC(std::string password, std::shared_ptr<TProtection> protection = nullptr);
    ~TMAC() override;
    void HashStarted(THash& hash) override;
    void HashFinished(THash& hash) override;

private:
    std::string FPassword;
};

} // namespace zam
