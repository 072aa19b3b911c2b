/*
 * Generates repeatable byte streams from a password or the clock and can xor data with them as one
 * link of a protection chain. Seed sets the register and Buffer draws bytes from it, counted in
 * FCount; Int, CodeChunk and the state text build on those virtual calls, so the shift register
 * brings its own sizing, seeding and stepping and shares the rest. WriteSize has to run before
 * Seed, since the shift register spreads its seed by size; Initialize keeps that order.
 */
#include "engine/storage/crypto/ESFSRng.h"

#include "engine/storage/crypto/CipherUtils.h"
#include "engine/storage/crypto/ETblHash.h"
#include "engine/storage/crypto/ETblStrFormats.h"
#include "engine/storage/io/OSFileStream.h"
#include "engine/storage/io/ReplaceFile.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace zam {

namespace {

const char* const kInvalidState = "Invalid Random Data detected.";

// Register sizes in bits and their tap bytes, in the order a size is matched.
struct TRegisterRow {
    int32_t bits;
    uint8_t taps;
};
// Kept in ascending order: WriteSize takes the last row not above the wanted size and falls back
// to index 9, so a row inserted ahead of the 128-bit one moves that index.
constexpr TRegisterRow kRows[] = {
    {32, 0xF5},   {40, 0x9C},   {48, 0xED},   {56, 0xA9},   {64, 0xD8},   {72, 0xFA},   {80, 0xF5},
    {96, 0xBB},   {120, 0xE7},  {128, 0xE1},  {144, 0xA9},  {152, 0xB2},  {160, 0xB4},  {176, 0xBD},
    {200, 0xB4},  {216, 0xD1},  {304, 0xFC},  {320, 0xD8},  {336, 0xC9},  {352, 0xBD},  {400, 0xB4},
    {408, 0xFA},  {440, 0xD8},  {480, 0xBB},  {488, 0xD8},  {504, 0xFA},  {536, 0x95},  {672, 0xF6},
    {712, 0x9C},  {728, 0xB8},  {824, 0xFC},  {1128, 0xD1}, {1232, 0xF3}, {2032, 0xA3},
};

template <typename T>
void Put(std::string& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

template <typename T>
bool Take(const uint8_t*& p, const uint8_t* end, T& value) {
    // Comparing the bytes left avoids forming a pointer past the end. On false, p and value stay
    // as they were.
    if (end - p < static_cast<std::ptrdiff_t>(sizeof(T)))
        return false;
    std::memcpy(&value, p, sizeof(T));
    p += sizeof(T);
    return true;
}

// CRC-16 started at 0xFFFF and complemented. State and SetState must cover the same span, from the
// two lead bytes up to the check itself.
uint16_t StateCheck(const std::string& bytes, size_t size) {
    return static_cast<uint16_t>(~Crc16Update(0xFFFF, bytes.data(), static_cast<int>(size)));
}

// Mirrors the bit order: 0xE1 (11100001) becomes 0x87 (10000111).
uint8_t Reverse8(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        r = static_cast<uint8_t>((r << 1) | ((b >> i) & 1));
    return r;
}

} // namespace

// ---------------------------------------------------------------- TRandom

TRandom::TRandom(std::string aPassword, int32_t aSize, bool aRandomize, std::shared_ptr<TProtection> aProtection)
    : TProtection(std::move(aProtection)), FPassword(std::move(aPassword)) {
    Initialize(aSize, aRandomize);
}

// Sets up no state: a virtual call made from here would reach TRandom's own WriteSize and Seed, so
// the derived constructor calls Initialize itself.
TRandom::TRandom(TDeferInit, std::string aPassword, std::shared_ptr<TProtection> aProtection)
    : TProtection(std::move(aProtection)), FPassword(std::move(aPassword)) {}

TRandom::~TRandom() {
    try {
        TRandom::Seed(nullptr, 0);
    } catch (...) {
        // a chained protection failing must not escape a destructor
    }
}

void TRandom::Initialize(int32_t aSize, bool aRandomize) {
    WriteSize(aSize);
    if (aSize > 0) {
        if (aRandomize)
            Seed(nullptr, -1);
        else
            Seed(FPassword.data(), static_cast<int32_t>(FPassword.size()));
    }
}

void TRandom::WriteSize(int32_t) {
    FSize = 32;
}

void TRandom::Scramble(void* buffer, int size) {
    if (Protection())
        Protection()->CodeBuffer(buffer, size, paScramble);
}

void TRandom::Seed(const void* buffer, int32_t size) {
    if (size > 0 && buffer) {
        uint8_t reg[4] = {0, 0, 0, 0};
        const auto* seed = static_cast<const uint8_t*>(buffer);
        // The bytes are added in turn to the four register bytes, modulo 256: a seed of 1, 2, 3,
        // 4, 5 gives 6, 2, 3, 4.
        for (int32_t i = 0; i < size; ++i)
            reg[i % 4] = static_cast<uint8_t>(reg[i % 4] + seed[i]);
        std::memcpy(&FRegister, reg, 4);
    } else if (size < 0) {
        // FCount is added so that reseeding after some output differs even within one clock
        // reading.
        FRegister = static_cast<int32_t>(uint32_t(RndTimeSeed()) + uint32_t(FCount) + 1u);
    } else {
        FRegister = FBasicSeed;
    }
    Scramble(&FRegister, 4);
}

void TRandom::Buffer(void* buffer, int32_t size) {
    // RndXORBuffer mixes the buffer's old bytes into its state, so they are zeroed first to keep
    // the stream repeatable.
    if (size > 0 && buffer)
        std::memset(buffer, 0, static_cast<size_t>(size));
    FRegister = RndXORBuffer(FRegister, buffer, size);
    FCount = static_cast<int32_t>(uint32_t(FCount) + uint32_t(std::max(size, 0)));
    if (size > 0 && buffer)
        Scramble(buffer, size);
}

int32_t TRandom::Int(int32_t range) {
    uint8_t bytes[4];
    Buffer(bytes, 4);
    int32_t r;
    std::memcpy(&r, bytes, 4);
    if (range == 0 || r == 0)
        return r;
    // 64 bits hold the negated smallest int32 and the largest range plus 1. With raw -20, range 6
    // gives 20 % 7 = 6 and range -6 gives -20 % 7 = -6.
    int64_t value = r;
    if (range > 0)
        return static_cast<int32_t>((value < 0 ? -value : value) % (int64_t(range) + 1));
    return static_cast<int32_t>(value % (-int64_t(range) + 1));
}

void TRandom::SaveFields(std::string& out) const {
    Put(out, FBasicSeed);
    Put(out, FCount);
    Put(out, FRegister);
}

bool TRandom::LoadFields(const uint8_t*& p, const uint8_t* end) {
    return Take(p, end, FBasicSeed) && Take(p, end, FCount) && Take(p, end, FRegister);
}

// Layout: two random lead bytes, size, fields, check, flag. The check covers the lead bytes too,
// and SetState skips them.
std::string TRandom::State() {
    std::string out(2, '\0');
    RndXORBuffer(RndTimeSeed(), out.data(), 2);
    Put(out, FSize);
    SaveFields(out);
    Put(out, StateCheck(out, out.size()));
    uint16_t flag = 256;
    if (Protection()) {
        flag |= 1;
        Protection()->CodeBuffer(out.data(), static_cast<int>(out.size()), paEncode);
    }
    // Added after the coding, so that SetState can read it before it knows whether to decode: 256
    // is plain, 257 coded.
    Put(out, flag);
    return ConvertToStringFormat(out, fmtMIME64);
}

void TRandom::SetState(const std::string& value) {
    std::string bytes;
    try {
        bytes = ConvertFromStringFormat(value, fmtMIME64);
    } catch (const EStringFormat&) {
        throw ERandom(kInvalidState);
    }
    if (bytes.size() < 2 + 4 + 2 + 2)
        throw ERandom(kInvalidState);
    uint16_t flag;
    std::memcpy(&flag, bytes.data() + bytes.size() - 2, 2);
    if (flag < 256 || flag > 511)
        throw ERandom(kInvalidState);
    if (flag & 1) {
        if (!Protection())
            throw ERandom("Random Data are protected.");
        Protection()->CodeBuffer(bytes.data(), static_cast<int>(bytes.size() - 2), paDecode);
    }
    const size_t checked = bytes.size() - 4;
    uint16_t check;
    std::memcpy(&check, bytes.data() + checked, 2);
    if (check != StateCheck(bytes, checked))
        throw ERandom(kInvalidState);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + 2;
    const auto* end = reinterpret_cast<const uint8_t*>(bytes.data()) + checked;
    int32_t size = 0;
    Take(p, end, size);
    // The size goes first: in the shift register it rebuilds the table and reseeds, which would
    // overwrite a loaded register, and LoadFields checks the last index against it.
    WriteSize(size);
    if (!LoadFields(p, end) || p != end)
        throw ERandom(kInvalidState);
}

void TRandom::SaveToStream(TStream& stream) {
    const std::string text = InsertLineBreaks(State(), 64);
    char length[16];
    // The length counts the line breaks and must fit four digits, as LoadFromStream reads exactly
    // four and CR LF; 386 characters give 0182.
    std::snprintf(length, sizeof length, "%04X", static_cast<unsigned>(text.size()));
    const std::string saved = ClassShortName() + length + "\r\n" + text;
    if (stream.Write(saved.data(), int64_t(saved.size())) != int64_t(saved.size()))
        throw EWriteError("Stream write error");
}

void TRandom::LoadFromStream(TStream& stream) {
    const std::string name = ClassShortName();
    std::string read(name.size(), '\0');
    if (stream.Read(read.data(), int64_t(read.size())) != int64_t(name.size()) || read != name)
        Abort(); // another generator's state: the load ends silently
    char head[6];
    unsigned length = 0;
    if (stream.Read(head, 6) != 6 || std::sscanf(std::string(head, 4).c_str(), "%4x", &length) != 1)
        throw ERandom(kInvalidState);
    std::string text(length, '\0');
    if (stream.Read(text.data(), length) != int64_t(length))
        throw ERandom(kInvalidState);
    SetState(RemoveLineBreaks(text));
}

void TRandom::SaveToFile(const std::string& fileName, TDiskIO& io) {
    ReplaceFileWhole(
        io, fileName,
        [&](TOSFile& file) {
            TOSFileStream stream(file);
            try {
                SaveToStream(stream);
            } catch (const EWriteError&) {
                throw Exception("Cannot write file \"" + fileName + "\"");
            }
        },
        "TRandom.SaveToFile");
}

void TRandom::LoadFromFile(const std::string& fileName, TDiskIO& io) {
    std::unique_ptr<TOSFile> file = io.Open(fileName, kOpenReadShared);
    if (!file)
        throw Exception("Cannot open file \"" + fileName + "\"");
    TOSFileStream stream(*file);
    LoadFromStream(stream);
}

void TRandom::BeginCoding(TPAction action) {
    // Seeding from the password starts decoding on the same stream as encoding.
    if (action == paWipe)
        Seed(nullptr, -1);
    else
        Seed(FPassword.data(), static_cast<int32_t>(FPassword.size()));
    TProtection::BeginCoding(action);
}

void TRandom::EndCoding(TPAction action) {
    TProtection::EndCoding(action);
    if (action == paWipe)
        Seed(nullptr, -1);
    else
        Seed(FPassword.data(), static_cast<int32_t>(FPassword.size()));
}

void TRandom::CodeChunk(void* buffer, int size, TPAction action) {
    // Coding runs the chained object before the xor and decoding runs it after, so decoding undoes
    // the steps in reverse.
    if (action != paDecode)
        TProtection::CodeChunk(buffer, size, action);
    if (Actions().Contains(action) && buffer && size > 0) {
        auto* data = static_cast<uint8_t*>(buffer);
        uint8_t stream[4096];
        for (int done = 0; done < size;) {
            int n = std::min(size - done, int(sizeof stream));
            // The shift register fills each request from its end, so decoding must cut the data
            // into the same chunk sizes as coding did. paCalc still draws the bytes and so moves
            // the generator on.
            Buffer(stream, n);
            if (action != paCalc)
                XorInto(data + done, stream, n, data + done);
            done += n;
        }
    }
    if (action == paDecode)
        TProtection::CodeChunk(buffer, size, action);
}

// ---------------------------------------------------------------- TRandom_LFSR

TRandom_LFSR::TRandom_LFSR(std::string aPassword, int32_t aSize, bool aRandomize,
                           std::shared_ptr<TProtection> aProtection)
    : TRandom(TDeferInit{}, std::move(aPassword), std::move(aProtection)) {
    Initialize(aSize, aRandomize);
}

void TRandom_LFSR::WriteSize(int32_t value) {
    if (value < 1)
        value = 128;
    if (value == FSize)
        return;
    const TRegisterRow* row = &kRows[9]; // 128 bits below the smallest row
    for (const auto& candidate : kRows)
        if (candidate.bits <= value)
            row = &candidate;
    FSize = row->bits;
    FLast = row->bits / 8 - 1;
    const uint8_t r = Reverse8(row->taps);
    // Entry i is the carry-less product of i and the mirrored taps, up to 15 bits wide. For 128
    // bits the mirrored taps are 0x87, so entry 1 is 0x0087, entry 2 is 0x010E and entry 3 is
    // their xor, 0x0189.
    for (int i = 0; i < 256; ++i) {
        uint16_t v = 0;
        for (int bit = 7; bit >= 0; --bit) {
            v = static_cast<uint16_t>(v << 1);
            if ((i >> bit) & 1)
                v ^= r;
        }
        FTable[static_cast<size_t>(i)] = v;
    }
    Seed(nullptr, 0);
}

// Returns the byte at FPtr and feeds its table entry back: the low half replaces it, the high half
// is xored into the byte before it, wrapping at the start. With 128 bits, an output of 0x02 leaves
// 0x0E there and flips bit 0 of its neighbour. A zero byte feeds back nothing.
uint8_t TRandom_LFSR::Step() {
    const int32_t p = FPtr;
    const uint8_t out = FRegister[static_cast<size_t>(p)];
    const uint16_t t = FTable[out];
    FRegister[static_cast<size_t>(p)] = static_cast<uint8_t>(t);
    FRegister[static_cast<size_t>(p == 0 ? FLast : p - 1)] ^= static_cast<uint8_t>(t >> 8);
    FPtr = p == FLast ? 0 : p + 1;
    return out;
}

void TRandom_LFSR::Seed(const void* buffer, int32_t size) {
    FPtr = 0;
    if (size > 0 && buffer) {
        FRegister.fill(0);
        const auto* seed = static_cast<const uint8_t*>(buffer);
        const int32_t bytes = FSize / 8;
        for (int32_t i = 0; i < size; ++i) {
            auto& reg = FRegister[static_cast<size_t>(i % bytes)];
            reg = static_cast<uint8_t>(reg + seed[i]);
        }
    } else if (size < 0) {
        RndXORBuffer(static_cast<int32_t>(uint32_t(RndTimeSeed()) + uint32_t(FCount) + 1u), FRegister.data(), 256);
    } else {
        FRegister.fill(0);
    }
    // Covers all 256 bytes, though Step reads only the first FSize / 8, and turns a cleared
    // register into the stream of the basic seed.
    RndXORBuffer(FBasicSeed, FRegister.data(), 256);
    Scramble(FRegister.data(), 256);
}

void TRandom_LFSR::Buffer(void* buffer, int32_t size) {
    if (size <= 0 || !buffer)
        return;
    auto* bytes = static_cast<uint8_t*>(buffer);
    // The first step lands in the last byte, so request sizes matter: steps 0 to 3 arrive as 3 2 1
    // 0 in one request for 4 bytes, but as 1 0 3 2 in two requests for 2.
    for (int32_t k = 0; k < size; ++k)
        bytes[size - 1 - k] = Step();
    Scramble(buffer, size);
    FCount = static_cast<int32_t>(uint32_t(FCount) + uint32_t(size));
}

void TRandom_LFSR::SaveFields(std::string& out) const {
    out.append(reinterpret_cast<const char*>(FRegister.data()), FRegister.size());
    Put(out, FBasicSeed);
    Put(out, FCount);
    Put(out, FPtr);
    Put(out, FLast);
}

bool TRandom_LFSR::LoadFields(const uint8_t*& p, const uint8_t* end) {
    // Read into locals first, so that a refused state changes none of these fields. FTable is not
    // in the text; WriteSize has rebuilt it from the stored size.
    std::array<uint8_t, 256> reg;
    if (end - p < static_cast<std::ptrdiff_t>(reg.size()))
        return false;
    std::memcpy(reg.data(), p, reg.size());
    p += reg.size();
    int32_t basicSeed, count, ptr, last;
    if (!Take(p, end, basicSeed) || !Take(p, end, count) || !Take(p, end, ptr) || !Take(p, end, last))
        return false;
    // A pointer outside the register would step past it: such a state is refused
    // and the generator keeps its own.
    if (last != FSize / 8 - 1 || ptr < 0 || ptr > last)
        return false;
    FRegister = reg;
    FBasicSeed = basicSeed;
    FCount = count;
    FPtr = ptr;
    FLast = last;
    return true;
}

TRandom_LFSR::~TRandom_LFSR() {
    try {
        TRandom_LFSR::Seed(nullptr, 0);
    } catch (...) {
        // a chained protection failing must not escape a destructor
    }
}

} // namespace zam
