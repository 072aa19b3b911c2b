#include "engine/storage/volume/ESFSPassword.h"
#include "engine/storage/crypto/ESFSRng.h"
#include "engine/storage/crypto/ETblCipher.h"
#include "engine/storage/crypto/ETblHash.h"
#include "engine/storage/crypto/ETblStrFormats.h"

#include "tests/support/ESFSTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

using namespace zam;
using namespace zam::esfs_test;

namespace {

bool AllZero(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::all_of(b, b + n, [](uint8_t x) { return x == 0; });
}

TEST(ESFSPasswordHeader, LengthLimits) {
    TPasswordHeader h;
    EXPECT_NO_THROW(MakePasswordHeader(h, std::string(32, 'p'), std::string(100, 'q'), "a"));
    EXPECT_EQ(ErrorOf([&] { MakePasswordHeader(h, std::string(33, 'p'), "", ""); }),
              "Password length should be shorter then 32");
    EXPECT_EQ(ErrorOf([&] { MakePasswordHeader(h, "p", std::string(101, 'q'), "a"); }),
              "Question length should be shorter then 100");
    // A header needs a password: the cipher has no key without one.
    EXPECT_THROW(MakePasswordHeader(h, "", "", ""), ECipherException);
}

TEST(ESFSPasswordHeader, MasterKeyUnderThePassword) {
    TPasswordHeader a, b;
    MakePasswordHeader(a, "secret", "", "");
    MakePasswordHeader(b, "secret", "", "");
    EXPECT_NE(std::memcmp(a.Key, b.Key, 32), 0); // a new master key each time

    std::string keyA, keyB;
    ASSERT_TRUE(DecodeMasterKey(a, "secret", keyA));
    ASSERT_TRUE(DecodeMasterKey(b, "secret", keyB));
    ASSERT_EQ(keyA.size(), 33u);
    EXPECT_EQ(keyA[32], '\0');
    EXPECT_NE(keyA, keyB);
    // The stored check value is CRC-16/ARC of the plain key.
    EXPECT_EQ(a.KeyCRC, Crc16Update(0, keyA.data(), 32));
    // The stored key is the plain key enciphered under the password.
    std::string enciphered = keyA.substr(0, 32);
    EncipherBuffer("secret", enciphered.data(), 32);
    EXPECT_EQ(std::memcmp(enciphered.data(), a.Key, 32), 0);

    std::string wrong = "unchanged";
    EXPECT_FALSE(DecodeMasterKey(a, "Secret", wrong));
    EXPECT_EQ(wrong.size(), 33u); // set even when refused
    EXPECT_NE(wrong, keyA);
    std::string untouched = "unchanged";
    EXPECT_FALSE(DecodeMasterKey(a, "", untouched));
    EXPECT_EQ(untouched, "unchanged");

    // Without a control question nothing else is stored.
    EXPECT_TRUE(AllZero(a.Pass, 32));
    EXPECT_EQ(a.PassCRC, 0u);
    EXPECT_TRUE(AllZero(a.Question, 100));
    std::string recovered = "kept";
    EXPECT_FALSE(RestorePasswordFromHeader(a, "any", recovered));
    EXPECT_EQ(DecodeControlQuestion(a), DecodeControlQuestion(TPasswordHeader{}));
}

TEST(ESFSPasswordHeader, ControlQuestionAndRecovery) {
    TPasswordHeader h;
    MakePasswordHeader(h, "open sesame", "Name of the first dog?", "Rex");
    EXPECT_EQ(DecodeControlQuestion(h), "Name of the first dog?");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.Question), 4).find("Name"), std::string::npos);

    std::string password;
    EXPECT_TRUE(RestorePasswordFromHeader(h, "Rex", password));
    EXPECT_EQ(password, "open sesame");
    EXPECT_FALSE(RestorePasswordFromHeader(h, "rex", password));
    std::string untouched = "kept";
    EXPECT_FALSE(RestorePasswordFromHeader(h, "", untouched));
    EXPECT_EQ(untouched, "kept");

    // An empty answer (or question) stores no question at all.
    for (auto [question, answer] : {std::pair{"Q?", ""}, std::pair{"", "A"}}) {
        TPasswordHeader plain;
        MakePasswordHeader(plain, "pw", question, answer);
        EXPECT_TRUE(AllZero(plain.Pass, 32));
        EXPECT_EQ(plain.PassCRC, 0u);
        EXPECT_TRUE(AllZero(plain.Question, 100));
    }
}

TEST(ESFSPasswordHeader, NewQuestionKeepsTheMasterKey) {
    TPasswordHeader old;
    MakePasswordHeader(old, "pw", "", "");
    std::string key;
    ASSERT_TRUE(DecodeMasterKey(old, "pw", key));
    TPasswordHeader renewed;
    MakePasswordHeaderForKey(renewed, reinterpret_cast<const uint8_t*>(key.data()), "pw", "Colour?", "Blue");
    std::string same;
    ASSERT_TRUE(DecodeMasterKey(renewed, "pw", same));
    EXPECT_EQ(same, key);
    EXPECT_EQ(DecodeControlQuestion(renewed), "Colour?");
    std::string recovered;
    EXPECT_TRUE(RestorePasswordFromHeader(renewed, "Blue", recovered));
    EXPECT_EQ(recovered, "pw");
}

TEST(ESFSPasswordHeader, Checksums) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(HeaderChecksum(digits, 9, 1), 0xBB3Du);
    // Type 0: the two whole words; the ninth byte is not covered.
    uint32_t w0, w1;
    std::memcpy(&w0, digits, 4);
    std::memcpy(&w1, digits + 4, 4);
    EXPECT_EQ(HeaderChecksum(digits, 9, 0), w0 ^ w1);
    EXPECT_EQ(HeaderChecksum(digits, 8, 0), HeaderChecksum(digits, 9, 0));
    EXPECT_EQ(HeaderChecksum(digits, 3, 0), 0u);
    EXPECT_EQ(HeaderChecksum(digits, 9, 2), 0u);
    EXPECT_TRUE(CheckHeaderChecksum(digits, 9, 2, 0xDEADBEEF));
    EXPECT_TRUE(CheckHeaderChecksum(digits, 9, 1, 0xBB3D));
    EXPECT_FALSE(CheckHeaderChecksum(digits, 9, 1, 0xBB3E));
}

// Type 0 over every length from none to past the widest stride the sum is taken in,
// and around a page's: odd word counts and trailing bytes among them, the XOR of the
// whole little-endian words whatever the stride.
TEST(ESFSPasswordHeader, WordChecksumCoversEveryWholeWordOfAnyLength) {
    std::vector<uint8_t> bytes(4100);
    for (size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = uint8_t(k * 37 + 11 + k / 251);
    std::vector<uint32_t> sizes;
    for (uint32_t size = 0; size <= 300; ++size)
        sizes.push_back(size);
    for (uint32_t size : {4060u, 4064u, 4065u, 4067u, 4068u, 4071u, 4096u, 4100u})
        sizes.push_back(size);
    for (const uint32_t size : sizes) {
        uint32_t expected = 0;
        for (uint32_t at = 0; at + 4 <= size; at += 4)
            expected ^= uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                        uint32_t(bytes[at + 3]) << 24;
        EXPECT_EQ(HeaderChecksum(bytes.data(), size, 0), expected) << size;
    }
}

// A page changed anywhere its check value covers must fail the check: a bit flipped
// at every offset (each bit of a byte in turn, so every position of every stride's
// word is hit), up to the last whole word of pages whose size is no multiple of 8.
TEST(ESFSPasswordHeader, WordChecksumFindsAnyFlippedBit) {
    for (const uint32_t size : {4064u, 4068u, 4070u, 4092u, 260u}) {
        std::vector<uint8_t> page(size);
        for (size_t k = 0; k < page.size(); ++k)
            page[k] = uint8_t(k * 131 + 7);
        const uint32_t crc = HeaderChecksum(page.data(), size, 0);
        const uint32_t covered = size / 4 * 4;
        int missed = 0;
        for (uint32_t at = 0; at < covered; ++at) {
            page[at] ^= uint8_t(1u << (at % 8));
            missed += CheckHeaderChecksum(page.data(), size, 0, crc) ? 1 : 0;
            page[at] ^= uint8_t(1u << (at % 8));
        }
        EXPECT_EQ(missed, 0) << size;
        // The bytes after the last whole word are outside the sum.
        for (uint32_t at = covered; at < size; ++at)
            page[at] ^= 0xFF;
        EXPECT_TRUE(CheckHeaderChecksum(page.data(), size, 0, crc)) << size;
    }
}

TEST(ESFSPasswordHeader, KeyMaterial) {
    uint8_t a[64] = {}, b[64] = {};
    GenerateMasterKey(a, 64);
    GenerateMasterKey(b, 64);
    EXPECT_NE(std::memcmp(a, b, 64), 0);
    EXPECT_FALSE(AllZero(a + 48, 16)); // filled to the end

    std::string seed = RandomSeedString(100);
    EXPECT_GE(seed.size(), 100u);
    EXPECT_EQ(seed.find('\0'), std::string::npos); // codes 1 to 255
}

class ESFSRandom : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CipherSupportUnitInit(); }
};

TEST_F(ESFSRandom, RegisterSizes) {
    struct Case {
        int32_t asked, bits;
    };
    for (Case c : {Case{31, 128}, Case{0, 128}, Case{32, 32}, Case{100, 96}, Case{2031, 1232}, Case{2032, 2032},
                   Case{5000, 2032}}) {
        TRandom_LFSR g("", c.asked, false);
        EXPECT_EQ(g.Size(), c.bits) << c.asked;
    }
    TRandom base("", 77, false);
    EXPECT_EQ(base.Size(), 32);
}

TEST_F(ESFSRandom, LfsrOutputFollowsItsDefinition) {
    // Computed from the generator's definition (seeding, tap table, step, output
    // filling the buffer from its end) by an independent model.
    struct Case {
        int32_t bits;
        uint8_t expected[12];
    };
    const Case cases[] = {
        {32, {0x7a, 0xa8, 0xd5, 0x39, 0xa0, 0x9e, 0x72, 0xd4, 0x3c, 0xea, 0xd1, 0xc6}},
        {2032, {0x1d, 0x73, 0x91, 0xe4, 0x2d, 0x63, 0xc3, 0x82, 0x43, 0xea, 0xd1, 0xc6}},
    };
    for (const auto& c : cases) {
        TRandom_LFSR g("abc", c.bits, false);
        uint8_t out[12];
        g.Buffer(out, 12);
        EXPECT_EQ(std::memcmp(out, c.expected, 12), 0) << c.bits;
        EXPECT_EQ(g.Count(), 12);
    }
}

TEST_F(ESFSRandom, StateRoundTripAndDamage) {
    TRandom_LFSR g("seed", 2032, false);
    uint8_t skip[37];
    g.Buffer(skip, sizeof skip);
    const std::string state = g.State();
    uint8_t first[40], again[40];
    g.Buffer(first, 40);
    g.SetState(state);
    g.Buffer(again, 40);
    EXPECT_EQ(std::memcmp(first, again, 40), 0);

    // Stream form: name, length in hex, CR LF, the text in lines of 64.
    TMemoryStream stream;
    g.SaveToStream(stream);
    const std::string saved(stream.View());
    EXPECT_EQ(saved.rfind("LFSR", 0), 0u);
    EXPECT_EQ(saved.substr(8, 2), "\r\n");
    EXPECT_EQ(saved.substr(10 + 64, 2), "\r\n");
    EXPECT_EQ(std::stoul(saved.substr(4, 4), nullptr, 16), saved.size() - 10);
    TRandom_LFSR other("x", 128, false);
    stream.SetPosition(0);
    other.LoadFromStream(stream);
    EXPECT_EQ(other.Size(), 2032);
    g.Buffer(first, 40); // both continue from the saved state

    other.Buffer(again, 40);
    EXPECT_EQ(std::memcmp(first, again, 40), 0);
    TMemoryStream notMine(saved);
    TRandom base("x", 32, false);
    EXPECT_THROW(base.LoadFromStream(notMine), EAbort);

    // Damaged states are refused and leave the generator able to run.
    std::string bytes = ConvertFromStringFormat(state, fmtMIME64);
    auto encode = [](std::string b) { return ConvertToStringFormat(b, fmtMIME64); };
    std::string flag512 = bytes;
    flag512[flag512.size() - 2] = 0;
    flag512[flag512.size() - 1] = 2;
    EXPECT_EQ(ErrorOf([&] { g.SetState(encode(flag512)); }), "Invalid Random Data detected.");
    std::string protectedFlag = bytes;
    protectedFlag[protectedFlag.size() - 2] = 1;
    EXPECT_EQ(ErrorOf([&] { g.SetState(encode(protectedFlag)); }), "Random Data are protected.");
    std::string flipped = bytes;
    flipped[20] ^= 1;
    EXPECT_EQ(ErrorOf([&] { g.SetState(encode(flipped)); }), "Invalid Random Data detected.");
    EXPECT_EQ(ErrorOf([&] { g.SetState(encode(bytes.substr(0, 9))); }), "Invalid Random Data detected.");
    // A pointer outside the register, with a valid check value.
    std::string farPointer = bytes.substr(0, bytes.size() - 4);
    int32_t ptr = 9999;
    std::memcpy(farPointer.data() + farPointer.size() - 8, &ptr, 4);
    uint16_t check = static_cast<uint16_t>(~Crc16Update(0xFFFF, farPointer.data(), int(farPointer.size())));
    farPointer.append(reinterpret_cast<const char*>(&check), 2);
    farPointer.append(bytes.substr(bytes.size() - 2));
    EXPECT_EQ(ErrorOf([&] { g.SetState(encode(farPointer)); }), "Invalid Random Data detected.");
    EXPECT_NO_THROW(g.Buffer(first, 40));
}

TEST_F(ESFSRandom, BaseGeneratorAndProtection) {
    TRandom a("pw", 32, false), b("pw", 32, false);
    EXPECT_EQ(a.Int(1000), b.Int(1000));
    for (int i = 0; i < 200; ++i) {
        int32_t up = a.Int(10), down = a.Int(-10);
        EXPECT_TRUE(up >= 0 && up <= 10) << up;
        EXPECT_TRUE(down >= -10 && down <= 10) << down;
    }
    // As a protection the generator xors data with its stream; coding twice from
    // the same seed gives the data back.
    auto key = std::make_shared<TRandom_LFSR>("k", 128, false);
    std::string data = "the quick brown fox";
    key->CodeBuffer(data.data(), int(data.size()), paEncode);
    EXPECT_NE(data, "the quick brown fox");
    key->CodeBuffer(data.data(), int(data.size()), paDecode);
    EXPECT_EQ(data, "the quick brown fox");
    std::string calc = "unchanged";
    key->CodeBuffer(calc.data(), int(calc.size()), paCalc);
    EXPECT_EQ(calc, "unchanged");
}

} // namespace
