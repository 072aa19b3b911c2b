// Digests and checksums against the published values, and the streaming framework
// (partial blocks across calls) against one-shot hashing.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/storage/crypto/ETblHash.h"
#include "engine/storage/crypto/ETblStrFormats.h"
#include "tests/support/TempFolder.h"

namespace zam {
namespace {

// Reads the digest straight from the object's own buffer, so the callers run Done first; the
// lowercase form matches the published strings.
std::string Hex(THash& h) { return ConvertToStringFormat(h.DigestKey(), h.DigestKeySize(), fmtHEXL); }

// One-shot path: no Init, Calc or Done here, CalcAnsiString does the whole run. The null argument
// is the place where MacKeysTheDigest passes a key.
std::string Digest(THashClass cls, std::string_view data) { return THash::CalcAnsiString(cls, data, nullptr, fmtHEXL); }

struct Vector {
    std::string message;
    const char* digest;
};

// A count of zero or less gives an empty string. Repeat("1234567890", 8) is 80 bytes, so that
// message fills one 64-byte block and starts a second.
std::string Repeat(std::string_view s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// 62 characters: with the padding byte and the 8-byte length that makes 71, so the padding of MD4
// and RipeMD256 spills into a second block.
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

TEST(HashTest, RipeMD256PublishedVectors) {
    const std::vector<Vector> cases = {
        {"", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
        {"a", "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
        {"abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
        {"message digest", "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
        {"abcdefghijklmnopqrstuvwxyz", "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f"},
        {kAlnum, "5740a408ac16b720b84424ae931cbb1fe363d1d0bf4017f1a89f7ea6de77a0b8"},
        {Repeat("1234567890", 8), "06fdcc7a409548aaf91368c06a6275b553e3f099bf0ea4edfd6778df89a890dd"},
    };
    // EXPECT rather than ASSERT, so one wrong vector does not hide the result of the others; the
    // message is printed to tell them apart.
    for (const auto& c : cases) EXPECT_EQ(Digest(THash_RipeMD256::Class(), c.message), c.digest) << c.message;
}

TEST(HashTest, RipeMD256MillionAInUnevenChunks) {
    THash_RipeMD256 h;
    h.Init();
    const std::string chunk(997, 'a');  // never a multiple of the 64-byte block
    // Each full chunk is 15 blocks and 37 bytes. As 37 is odd, the count of bytes waiting in the
    // partial block takes each value from 0 to 63 during the first 64 calls.
    int left = 1000000;
    while (left > 0) {
        // The last piece is shorter: 1003 chunks of 997 make 999991 bytes, which leaves 9.
        int n = std::min<int>(left, static_cast<int>(chunk.size()));
        h.Calc(chunk.data(), n);
        left -= n;
    }
    h.Done();
    EXPECT_EQ(Hex(h), "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978");
}

TEST(HashTest, MD4Rfc1320Vectors) {
    const std::vector<Vector> cases = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {kAlnum, "043f8582f241db351ce627e153e7f0e4"},
        {Repeat("1234567890", 8), "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const auto& c : cases) EXPECT_EQ(Digest(THash_MD4::Class(), c.message), c.digest) << c.message;
}

// Lengths around the padding boundary (55, 56, 63, 64 bytes left in the block) and
// arbitrary splits must give the one-shot digest.
TEST(HashTest, SplitCalcEqualsOneShot) {
    // The fixed seed gives the same data and the same splits on each run, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    for (THashClass cls : {THash_MD4::Class(), THash_RipeMD256::Class(), THash_CRC32::Class()}) {
        // 55 bytes plus the padding byte and the 8-byte length fill a block exactly, while 56 need
        // a second one; 119 and 120 are the same pair one block later. Length 0 goes from Init to
        // Done without a Calc.
        for (int len : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000}) {
            std::string data(static_cast<size_t>(len), '\0');
            for (char& c : data) c = static_cast<char>(rng());
            std::string whole = THash::CalcAnsiString(cls, data, nullptr, fmtHEX);
            // Works through the base class, as callers that hold just a class reference do.
            std::unique_ptr<THash> h = cls->Create(nullptr);
            h->Init();
            size_t pos = 0;
            while (pos < data.size()) {
                // The remainder is 0 to 69, so a piece may be empty or longer than one block. An
                // empty piece does not advance pos; the loop simply draws again.
                size_t n = std::min<size_t>(data.size() - pos, rng() % 70);
                h->Calc(data.data() + pos, static_cast<int>(n));
                pos += n;
            }
            h->Done();
            EXPECT_EQ(h->DigestStr(fmtHEX), whole) << cls->ClassName << " " << len;
        }
    }
}

TEST(HashTest, HashRestartsAfterInit) {
    THash_RipeMD256 h;
    h.Init();
    // Leaves seven bytes in the partial block and in the length count. The second Init must drop
    // both, or the digest would be that of "garbageabc".
    h.Calc("garbage", 7);
    h.Init();
    h.Calc("abc", 3);
    h.Done();
    EXPECT_EQ(Hex(h), "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65");
}

TEST(HashTest, NullOrNonPositiveSizeLeavesRunningValue) {
    THash_RipeMD256 h;
    h.Init();
    // The three calls must change neither the buffered bytes nor the length count, since the count
    // goes into the padding; the digest is then that of "abc" alone.
    h.Calc(nullptr, 10);
    h.Calc("abc", 0);
    h.Calc("abc", -5);
    h.Calc("abc", 3);
    h.Done();
    EXPECT_EQ(Hex(h), "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65");
    // The plain functions follow the same rule: a null buffer or a zero size hands the running
    // value back.
    EXPECT_EQ(Crc32Update(0x12345678u, nullptr, 5), 0x12345678u);
    EXPECT_EQ(Crc16Update(0xABCD1234u, "x", 0), 0xABCD1234u);
}

TEST(HashTest, Crc32CatalogueAndPolynomial) {
    // Crc32Update inverts nothing itself: the caller passes the all-ones start and complements the
    // result.
    EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
    THash_CRC32 h;
    h.Init();
    // The hash object does both inversions on its own, so its digest is the finished value
    // 0xCBF43926.
    h.Calc("123456789", 9);
    h.Done();
    ASSERT_EQ(h.DigestKeySize(), 4);
    const uint8_t* d = h.DigestKey();
    EXPECT_EQ(std::vector<uint8_t>(d, d + 4), (std::vector<uint8_t>{0x26, 0x39, 0xF4, 0xCB}));  // little-endian

    std::mt19937 rng(3);
    std::vector<uint8_t> data(5000);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    // Bit by bit from the polynomial, with a running value that is not the usual start.
    uint32_t bitwise = 0x1234ABCDu;
    // The reference calculation: the byte goes into the low end and bits leave to the right, which
    // is why the polynomial is in its reversed form.
    for (uint8_t b : data) {
        bitwise ^= b;
        for (int k = 0; k < 8; ++k) bitwise = (bitwise & 1) ? (bitwise >> 1) ^ 0xEDB88320u : bitwise >> 1;
    }
    EXPECT_EQ(Crc32Update(0x1234ABCDu, data.data(), static_cast<int>(data.size())), bitwise);
    // Short and long buffers take different roads: every length up to past the switch,
    // at every alignment, and a buffer taken in two pieces across it.
    for (int offset = 0; offset < 8; ++offset) {
        // Reference value for the first size bytes at this offset. It grows by one byte per turn
        // instead of being calculated anew, so it must start again for each offset.
        uint32_t running = 0x1234ABCDu;
        for (int size = 0; size <= 600; ++size) {
            const uint8_t* p = data.data() + offset;
            // At size 0 there is no byte to add, and the first comparison expects the start value
            // back.
            if (size > 0) {
                running ^= p[size - 1];
                for (int k = 0; k < 8; ++k) running = (running & 1) ? (running >> 1) ^ 0xEDB88320u : running >> 1;
            }
            ASSERT_EQ(Crc32Update(0x1234ABCDu, p, size), running) << offset << " " << size;
            // The cut is at a third: 600 bytes are taken as 200 and 400. Below size 3 the first
            // piece is empty and must pass the value through.
            ASSERT_EQ(Crc32Update(Crc32Update(0x1234ABCDu, p, size / 3), p + size / 3, size - size / 3), running)
                << offset << " " << size;
        }
    }
}

TEST(HashTest, Crc16ArcAndUpperBitsPassThrough) {
    EXPECT_EQ(Crc16Update(0, "123456789", 9), 0xBB3Du);
    // Just the low 16 bits are the checksum: 0xBB3D appears there and the 0x5A5A above it stays.
    EXPECT_EQ(Crc16Update(0x5A5A0000u, "123456789", 9), 0x5A5ABB3Du);
    // Continuing from a running value equals one pass.
    uint32_t part = Crc16Update(0, "1234", 4);
    EXPECT_EQ(Crc16Update(part, "56789", 5), 0xBB3Du);
}

TEST(HashTest, CheckText) {
    // The text is the Base64 form of the four digest bytes, low byte first: 26 39 F4 gives "Jjn0"
    // and CB gives "yw==".
    EXPECT_EQ(CheckText("123456789", 9), "Jjn0yw==");
    EXPECT_EQ(THash_CRC32::CalcBuffer("123456789", 9, nullptr, -1), "Jjn0yw==");
    // The CRC of no data is 0, and four zero bytes encode as six A digits and two padding signs. A
    // null pointer with size 0 counts as no data too.
    EXPECT_EQ(CheckText("", 0), "AAAAAA==");
    EXPECT_EQ(CheckText(nullptr, 0), "AAAAAA==");
    std::string big(100000, 'z');
    // Four bytes always encode to eight characters, however long the input is.
    EXPECT_EQ(CheckText(big.data(), static_cast<int>(big.size())).size(), 8u);
    // Every one of the 64 digits, in each of the six places, agrees with the hash
    // object's Base64 digest.
    std::string bytes;
    // One byte is added per turn and the whole prefix checked, so 600 different checksums pass
    // through the encoder.
    for (int n = 0; n < 600; ++n) {
        bytes.push_back(static_cast<char>(n * 37 + 11));
        ASSERT_EQ(CheckText(bytes.data(), n + 1), THash_CRC32::CalcBuffer(bytes.data(), n + 1, nullptr, -1)) << n;
    }
}

// The check text without a string (values read back are compared with it) is the hash
// object's Base64 digest at every length the CRC takes a different road for, at every
// alignment.
TEST(HashTest, CheckTextCharsAgreeWithTheHashObject) {
    std::mt19937 rng(7);
    // Eight spare bytes, so that the longest size still fits at the largest offset: 7 + 70001 is
    // below 70009.
    std::vector<uint8_t> data(70001 + 8);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    for (const int size : {0, 1, 7, 8, 9, 63, 64, 65, 4093, 70001}) {
        for (int offset = 0; offset < 8; ++offset) {
            const uint8_t* p = data.data() + offset;
            const std::array<char, 8> chars = CheckTextChars(p, size);
            // The array holds eight characters and no terminator, so the string is built with an
            // explicit length.
            ASSERT_EQ(std::string(chars.data(), chars.size()), THash_CRC32::CalcBuffer(p, size, nullptr, -1))
                << size << " at " << offset;
            ASSERT_EQ(CheckText(p, size), std::string(chars.data(), chars.size())) << size << " at " << offset;
        }
    }
}

TEST(HashTest, Xor32RotatesAndXorsWords) {
    THash_XOR32 h;
    h.Init();
    const uint8_t data[] = {0x01, 0x00, 0x02, 0x00, 0x05};
    // The first call ends on the low byte of the second word. It has to be held until the next
    // call brings the high byte, or 0x02 would count as a finished word.
    h.Calc(data, 3);  // a word split across two calls
    h.Calc(data + 3, 2);
    h.Done();
    // ((1 rol 5) xor 2) rol 5 xor 5 = (34 << 5) xor 5: the odd byte is a word of its own.
    uint32_t expected = (34u << 5) ^ 5u;
    const uint8_t* d = h.DigestKey();
    // Puts the digest together low byte first, so the comparison does not depend on the byte order
    // of the machine.
    EXPECT_EQ(uint32_t(d[0]) | (uint32_t(d[1]) << 8) | (uint32_t(d[2]) << 16) | (uint32_t(d[3]) << 24), expected);
}

TEST(HashTest, StreamAndFileForms) {
    std::string data(10000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    std::string expected = THash::CalcAnsiString(THash_RipeMD256::Class(), data, nullptr, fmtHEX);

    TMemoryStream s(data);
    // A size of -1 means the whole stream, so the position set here must have no effect.
    s.SetPosition(1234);
    EXPECT_EQ(THash::CalcStream(THash_RipeMD256::Class(), s, -1, nullptr, fmtHEX), expected);  // from position 0

    TMemoryStream part(data);
    // With an explicit size the hash starts at the current position: bytes 100 to 599 are taken.
    part.SetPosition(100);
    EXPECT_EQ(THash::CalcStream(THash_RipeMD256::Class(), part, 500, nullptr, fmtHEX),
              THash::CalcAnsiString(THash_RipeMD256::Class(), std::string_view(data).substr(100, 500), nullptr,
                                    fmtHEX));
    TMemoryStream shortStream("abc");
    // Ten bytes are asked of a stream that has three: the call throws instead of returning the
    // digest of a short read.
    EXPECT_THROW(THash::CalcStream(THash_RipeMD256::Class(), shortStream, 10), Exception);

    zam::test::TTempFolder folder;
    auto path = folder.Path / "data.bin";
    {
        // The inner block closes the stream, so the buffered bytes are in the file before CalcFile
        // opens it.
        std::ofstream f(path, std::ios::binary);
        f.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    EXPECT_EQ(THash::CalcFile(THash_RipeMD256::Class(), path.string(), nullptr, fmtHEX), expected);
    std::filesystem::remove(path);
    EXPECT_THROW(THash::CalcFile(THash_RipeMD256::Class(), path.string()), Exception);
}

TEST(HashTest, MacKeysTheDigest) {
    auto plain = THash::CalcAnsiString(THash_RipeMD256::Class(), "data", nullptr, fmtHEX);
    // The two "key A" objects are separate, so equal results show that the key's content counts
    // and not the object's identity.
    auto macA1 = THash::CalcAnsiString(THash_RipeMD256::Class(), "data", std::make_shared<TMAC>("key A"), fmtHEX);
    auto macA2 = THash::CalcAnsiString(THash_RipeMD256::Class(), "data", std::make_shared<TMAC>("key A"), fmtHEX);
    auto macB = THash::CalcAnsiString(THash_RipeMD256::Class(), "data", std::make_shared<TMAC>("key B"), fmtHEX);
    EXPECT_NE(macA1, plain);
    EXPECT_EQ(macA1, macA2);
    EXPECT_NE(macA1, macB);
}

TEST(HashTest, ClassReferences) {
    EXPECT_EQ(THash_RipeMD256::Class()->DigestKeySize, 32);
    EXPECT_EQ(THash_MD4::Class()->DigestKeySize, 16);
    EXPECT_EQ(THash_CRC32::Class()->DigestKeySize, 4);
    // Class references are compared by address: an object made through one must report that very
    // descriptor.
    EXPECT_EQ(THash_RipeMD256::Class()->Create(nullptr)->ClassType(), THash_RipeMD256::Class());
    EXPECT_EQ(THash_RipeMD256::Class()->ClassName, "THash_RipeMD256");
}

} // namespace
} // namespace zam
