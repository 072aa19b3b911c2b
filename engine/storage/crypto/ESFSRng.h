// Seeded pseudo-random generators: TRandom (a 32-bit linear congruential stream)
// and TRandom_LFSR (a table-driven shift register of 32 to 2032 bits). Master keys
// come from the operating system (GenerateMasterKey); these generators serve
// whatever else wants a reproducible stream, and can act as a protection that xors
// data with their output.
#pragma once

#include "engine/storage/crypto/CipherProtection.h"

#include "platform/Streams.h"
#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace zam {

// A generator state text that is damaged or protected.
class ERandom : public Exception {
public:
    using Exception::Exception;
};

class TRandom : public TProtection {
public:
    // aSize > 0 seeds at once: from the clock with aRandomize, else from aPassword.
    TRandom(std::string aPassword, int32_t aSize, bool aRandomize, std::shared_ptr<TProtection> aProtection = nullptr);
    ~TRandom() override; // wipes the state

    int32_t Count() const { return FCount; }
    int32_t Size() const { return FSize; }
    void SetSize(int32_t value) { WriteSize(value); }
    int32_t BasicSeed() const { return FBasicSeed; }
    // The whole state as Base64 text, with a check value.
    std::string State();
    // Raises ERandom for a damaged text.
    void SetState(const std::string& value);

    // size > 0 with data: seed from those bytes; size < 0: from the clock; else the
    // basic seed alone.
    virtual void Seed(const void* buffer, int32_t size);
    virtual void Buffer(void* buffer, int32_t size);
    // 4 bytes of output: 0..range for range > 0, range..-range for range < 0, the
    // raw value for 0.
    int32_t Int(int32_t range);

    // The class's short name, a hexadecimal length and the state text in lines.
    void SaveToStream(TStream& stream);
    void LoadFromStream(TStream& stream);
    // The file is written whole (ReplaceFileWhole).
    void SaveToFile(const std::string& fileName, TDiskIO& io = *SystemDiskIO());
    void LoadFromFile(const std::string& fileName, TDiskIO& io = *SystemDiskIO());

    void BeginCoding(TPAction action) override;
    void EndCoding(TPAction action) override;
    void CodeChunk(void* buffer, int size, TPAction action) override;

protected:
    struct TDeferInit {};
    // For derived classes, which run Initialize once their own parts exist.
    TRandom(TDeferInit, std::string aPassword, std::shared_ptr<TProtection> aProtection);
    void Initialize(int32_t aSize, bool aRandomize);

    virtual void WriteSize(int32_t value);
    virtual std::string ClassShortName() const { return "Random"; }
    // The fields after the size in the state stream.
    virtual void SaveFields(std::string& out) const;
    // Reads them back; false when the bytes do not fit.
    virtual bool LoadFields(const uint8_t*& p, const uint8_t* end);
    void Scramble(void* buffer, int size);

    int32_t FSize = -1;
    int32_t FCount = 0;
    int32_t FBasicSeed = 693258280;
    std::string FPassword;

private:
    int32_t FRegister = 0;
};

class TRandom_LFSR : public TRandom {
public:
    // Register size in bits: the largest of the 34 register rows at most aSize.
    TRandom_LFSR(std::string aPassword, int32_t aSize, bool aRandomize,
                 std::shared_ptr<TProtection> aProtection = nullptr);
    ~TRandom_LFSR() override; // wipes the register

    void Seed(const void* buffer, int32_t size) override;
    void Buffer(void* buffer, int32_t size) override;

    const uint8_t* Register() const { return FRegister.data(); }

protected:
    void WriteSize(int32_t value) override;
    std::string ClassShortName() const override { return "LFSR"; }
    void SaveFields(std::string& out) const override;
    bool LoadFields(const uint8_t*& p, const uint8_t* end) override;

private:
    uint8_t Step();

    int32_t FPtr = 0;
    int32_t FLast = 0;
    std::array<uint16_t, 256> FTable{};
    std::array<uint8_t, 256> FRegister{};
};

} // namespace zam
