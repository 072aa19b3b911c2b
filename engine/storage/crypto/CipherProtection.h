// The common base of the cipher, the hashes and the volume's random generator: an
// object that codes data for a set of actions and may pass it on to a second
// protection object chained behind it.
#pragma once

#include "platform/Streams.h"
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "engine/storage/io/PlainFileSystemIO.h"
#include "platform/SysUtils.h"

namespace zam {

enum TPAction : uint8_t { paEncode = 0, paDecode = 1, paScramble = 2, paCalc = 3, paWipe = 4 };

// A set of TPAction.
class TPActions {
public:
    constexpr TPActions() = default;
    constexpr TPActions(std::initializer_list<TPAction> actions) {
        for (TPAction a : actions) bits_ |= Bit(a);
    }
    constexpr bool Contains(TPAction a) const { return (bits_ & Bit(a)) != 0; }
    constexpr void Include(TPAction a) { bits_ |= Bit(a); }
    constexpr void Exclude(TPAction a) { bits_ &= static_cast<uint8_t>(~Bit(a)); }
    constexpr bool operator==(const TPActions&) const = default;
    static constexpr TPActions All() { return {paEncode, paDecode, paScramble, paCalc, paWipe}; }

private:
    static constexpr uint8_t Bit(TPAction a) { return static_cast<uint8_t>(1u << a); }
    uint8_t bits_ = 0;
};

// Raised for a protection chain that would lead back to its own start.
class EProtection : public Exception {
public:
    using Exception::Exception;
};

class THash;

class TProtection {
public:
    explicit TProtection(std::shared_ptr<TProtection> protection = nullptr);
    virtual ~TProtection();
    TProtection(const TProtection&) = delete;
    TProtection& operator=(const TProtection&) = delete;

    // The object chained behind this one (shared: a chain may be referenced twice).
    const std::shared_ptr<TProtection>& Protection() const { return FProtection; }
    // Raises EProtection "Circular Protection detected, Protection Object is invalid."
    // when the new chain would reach this object again; the old chain then stays.
    void SetProtection(std::shared_ptr<TProtection> protection);

    TPActions Actions() const { return FActions; }
    void SetActions(TPActions actions) { FActions = actions; }

    // Generic coding hooks; the base forwards each to the chained object, if any.
    virtual void BeginCoding(TPAction action);
    virtual void EndCoding(TPAction action);
    virtual void CodeChunk(void* buffer, int size, TPAction action);

    // Notifications of a hash this object is chained behind (THash::Init / Done).
    // The base does nothing; TMAC keys the digest with them.
    virtual void HashStarted(THash& hash);
    virtual void HashFinished(THash& hash);

    // Codes `size` bytes of `source` (all of it from position 0 when size < 0) in
    // chunks of 4096 bytes; the result goes to `dest`, or back over the read bytes
    // of `source` when dest is null. paCalc only reads.
    void CodeStream(TStream& source, TStream* dest, int64_t size, TPAction action);
    // CodeStream over files; the same file codes in place. The result replaces
    // dest whole (ReplaceFileWhole): a failure leaves dest as it was.
    void CodeFile(const std::string& source, const std::string& dest, TPAction action,
                  TDiskIO& io = *SystemDiskIO());
    // Codes one buffer in place.
    void CodeBuffer(void* buffer, int size, TPAction action);
    // Codes a string: paDecode reads `value` in string format `format` and returns
    // plain bytes; every other action returns the coded bytes in that format.
    std::string CodeAnsiString(const std::string& value, TPAction action, int format = -1);

protected:
    TPActions FActions = TPActions::All();

private:
    std::shared_ptr<TProtection> FProtection;
};

} // namespace zam
