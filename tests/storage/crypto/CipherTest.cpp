// The cipher against independent references: FIPS-197 known answers and OpenSSL's
// AES, from whose block function the test composes the engine's chaining itself.
// Every check runs on both block functions (processor instructions and tables).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/storage/crypto/ETblCipher.h"
#include "engine/storage/crypto/ETblStrFormats.h"
#include "engine/storage/crypto/RijndaelCore.h"
#include "tests/support/TempFolder.h"

namespace zam {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(std::string_view hex) {
    std::string raw = ConvertFromStringFormat(hex, fmtHEX);
    return Bytes(raw.begin(), raw.end());
}

Bytes Random(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// OpenSSL's AES (ECB / CBC / CFB8 without padding) over whole buffers.
Bytes Ossl(const EVP_CIPHER* type, bool encrypt, const Bytes& key, const Bytes& in, const uint8_t* iv = nullptr) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), type, nullptr, key.data(), iv, encrypt ? 1 : 0), 1);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m), 1);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

Bytes E(const Bytes& key, const Bytes& block) { return Ossl(EVP_aes_256_ecb(), true, key, block); }

Bytes Xor(const Bytes& a, const Bytes& b) {
    Bytes r(a.size());
    for (size_t i = 0; i < a.size(); ++i) r[i] = a[i] ^ b[i];
    return r;
}

// The engine's chaining built from the block function alone: full blocks
// C = E(P ^ F), F = C ^ F; the tail is P ^ E(F).
Bytes ReferenceEncode(const Bytes& key, Bytes feedback, const Bytes& plain) {
    Bytes out;
    size_t pos = 0;
    for (; pos + 16 <= plain.size(); pos += 16) {
        Bytes p(plain.begin() + pos, plain.begin() + pos + 16);
        Bytes c = E(key, Xor(p, feedback));
        out.insert(out.end(), c.begin(), c.end());
        feedback = Xor(c, feedback);
    }
    if (pos < plain.size()) {
        Bytes k = E(key, feedback);
        for (size_t i = pos; i < plain.size(); ++i) out.push_back(plain[i] ^ k[i - pos]);
    }
    return out;
}

Bytes DerivedKey(std::string_view password) {
    std::string d = THash::CalcAnsiString(THash_RipeMD256::Class(), password, nullptr, fmtCOPY);
    return Bytes(d.begin(), d.end());
}

Bytes DerivedVector(const Bytes& key) { return E(key, Bytes(16, 0xFF)); }

class CipherTest : public ::testing::TestWithParam<TRijndaelImpl> {
protected:
    std::unique_ptr<TCipher_Rijndael> Make(std::string_view password = {}) {
        return std::make_unique<TCipher_Rijndael>(password, nullptr, GetParam());
    }
    std::unique_ptr<TCipher_Rijndael> MakeKeyed(const Bytes& key, const uint8_t* iv = nullptr) {
        auto c = Make();
        c->Init(key.data(), static_cast<int>(key.size()), iv);
        return c;
    }
};

TEST_P(CipherTest, UsesTheRequestedBlockFunction) {
    EXPECT_EQ(Make()->UsesAESNI(), GetParam() == TRijndaelImpl::Auto && RijndaelHasAESNI());
}

TEST_P(CipherTest, Fips197KnownAnswers) {
    struct Case {
        int keyBytes;
        int rounds;
        const char* cipher;
    };
    const Bytes key = FromHex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
    const Bytes plain = FromHex("00112233445566778899AABBCCDDEEFF");
    for (Case c : {Case{16, 10, "69C4E0D86A7B0430D8CDB78070B4C55A"}, Case{24, 12, "DDA97CA4864CDFE06EAF70A0EC0D7191"},
                   Case{32, 14, "8EA2B7CA516745BFEAFC49904B496089"}}) {
        auto cipher = Make();
        cipher->Init(key.data(), c.keyBytes, nullptr);
        EXPECT_EQ(cipher->Rounds(), c.rounds);
        Bytes block = plain;
        cipher->EncodeBlock(block.data());
        EXPECT_EQ(block, FromHex(c.cipher)) << c.keyBytes;
        cipher->DecodeBlock(block.data());
        EXPECT_EQ(block, plain) << c.keyBytes;
    }
}

TEST_P(CipherTest, KeyLengthsAreCutOrZeroFilled) {
    Bytes long40 = Random(40, 1);
    auto cut = MakeKeyed(long40);
    auto exact = MakeKeyed(Bytes(long40.begin(), long40.begin() + 32));
    EXPECT_EQ(cut->Rounds(), 14);
    Bytes a(16, 7), b(16, 7);
    cut->EncodeBlock(a.data());
    exact->EncodeBlock(b.data());
    EXPECT_EQ(a, b);

    // 20 key bytes: 12 rounds over the key zero-filled to 24 bytes.
    Bytes k20 = Random(20, 2);
    auto twelve = MakeKeyed(k20);
    EXPECT_EQ(twelve->Rounds(), 12);
    Bytes k24 = k20;
    k24.resize(24, 0);
    Bytes block(16, 9), ref = Ossl(EVP_aes_192_ecb(), true, k24, Bytes(16, 9));
    twelve->EncodeBlock(block.data());
    EXPECT_EQ(block, ref);

    auto none = Make();
    none->Init(nullptr, -3, nullptr);  // negative size counts as 0: an all-zero 128-bit key
    EXPECT_EQ(none->Rounds(), 10);
    Bytes zero(16, 0), z = zero;
    none->EncodeBlock(z.data());
    EXPECT_EQ(z, Ossl(EVP_aes_128_ecb(), true, Bytes(16, 0), zero));
}

TEST_P(CipherTest, PasswordKeyAndInitialVector) {
    auto cipher = Make("secret");
    EXPECT_TRUE(cipher->Initialized());
    EXPECT_TRUE(cipher->HasHashKey());
    Bytes key = DerivedKey("secret");
    Bytes iv = DerivedVector(key);
    EXPECT_EQ(Bytes(cipher->Vector(), cipher->Vector() + 16), iv);
    EXPECT_EQ(Bytes(cipher->Feedback(), cipher->Feedback() + 16), iv);
}

// The lengths of the engine's edge cases against the composition from OpenSSL.
TEST_P(CipherTest, CtsMatchesIndependentComposition) {
    // The volume's key string: 32 bytes and a zero byte, all of which are hashed.
    std::string password = std::string(reinterpret_cast<const char*>(Random(32, 5).data()), 32) + '\0';
    Bytes key = DerivedKey(password);
    Bytes iv = DerivedVector(key);
    for (size_t len : {0, 1, 15, 16, 17, 33, 4097}) {
        Bytes plain = Random(len, static_cast<unsigned>(len) + 100);
        Bytes expected = ReferenceEncode(key, iv, plain);
        Bytes buf = plain;
        Make(password)->EncodeBuffer(buf.data(), buf.data(), static_cast<int>(buf.size()));
        EXPECT_EQ(buf, expected) << len;
        Make(password)->DecodeBuffer(buf.data(), buf.data(), static_cast<int>(buf.size()));
        EXPECT_EQ(buf, plain) << len;
    }
}

TEST_P(CipherTest, FullBlockAndTailForms) {
    Bytes key = DerivedKey("pw");
    Bytes iv = DerivedVector(key);
    Bytes p16 = Random(16, 9);
    Bytes b16 = p16;
    Make("pw")->EncodeBuffer(b16.data(), b16.data(), 16);
    EXPECT_EQ(b16, E(key, Xor(p16, iv)));  // one full block: E(P ^ IV)

    Bytes p15(p16.begin(), p16.begin() + 15), b15 = p15;
    Make("pw")->EncodeBuffer(b15.data(), b15.data(), 15);
    Bytes k = E(key, iv);
    EXPECT_EQ(b15, Xor(p15, Bytes(k.begin(), k.begin() + 15)));  // the tail form only
}

TEST_P(CipherTest, RoundTripsSeparateBuffersAndNothingForEmpty) {
    for (int len : {1, 15, 16, 17, 31, 32, 100, 127, 128, 129, 4096, 4097, 65536 + 5}) {
        Bytes plain = Random(static_cast<size_t>(len), static_cast<unsigned>(len));
        Bytes enc(plain.size()), dec(plain.size());
        Make("k")->EncodeBuffer(plain.data(), enc.data(), len);
        EXPECT_NE(enc, plain);
        Bytes inPlace = plain;
        Make("k")->EncodeBuffer(inPlace.data(), inPlace.data(), len);
        EXPECT_EQ(inPlace, enc) << len;
        Make("k")->DecodeBuffer(enc.data(), dec.data(), len);
        EXPECT_EQ(dec, plain) << len;
    }
    Bytes untouched = {1, 2, 3};
    Make("k")->EncodeBuffer(untouched.data(), untouched.data(), 0);
    Make("k")->EncodeBuffer(untouched.data(), untouched.data(), -4);
    EXPECT_EQ(untouched, (Bytes{1, 2, 3}));
}

TEST_P(CipherTest, FeedbackAdvancesAndDoneRewinds) {
    Bytes data = Random(40, 4), whole = data, first(data.begin(), data.begin() + 16), rest(data.begin() + 16, data.end());
    auto one = Make("k");
    one->EncodeBuffer(whole.data(), whole.data(), 40);
    // Two calls continue the chain: the same bytes as one call over a block multiple.
    auto two = Make("k");
    two->EncodeBuffer(first.data(), first.data(), 16);
    two->EncodeBuffer(rest.data(), rest.data(), 24);
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(first, whole);
    // Done rewinds to the initial vector: coding again repeats the first result.
    two->Done();
    EXPECT_EQ(Bytes(two->Feedback(), two->Feedback() + 16), Bytes(two->Vector(), two->Vector() + 16));
    Bytes again = data;
    two->EncodeBuffer(again.data(), again.data(), 40);
    EXPECT_EQ(again, whole);
}

TEST_P(CipherTest, MissingKeyIsAnError) {
    auto cipher = Make("");
    EXPECT_FALSE(cipher->Initialized());
    Bytes buf(16, 0);
    try {
        cipher->EncodeBuffer(buf.data(), buf.data(), 16);
        FAIL() << "coding without a key must fail";
    } catch (const ECipherException& e) {
        EXPECT_EQ(e.ErrorCode, 3);
        EXPECT_STREQ(e.what(), "TCipher_Rijndael is not initialized call Init() or InitKey() before.");
    }
    EXPECT_THROW(cipher->DecodeBuffer(buf.data(), buf.data(), 16), ECipherException);
    EXPECT_THROW(EncipherBuffer("", buf.data(), 16), ECipherException);
    EXPECT_EQ(buf, Bytes(16, 0));
    // Protect wipes the key again.
    auto keyed = Make("k");
    keyed->Protect();
    EXPECT_FALSE(keyed->Initialized());
    EXPECT_THROW(keyed->EncodeBuffer(buf.data(), buf.data(), 16), ECipherException);
}

TEST_P(CipherTest, ExplicitInitialVector) {
    Bytes key = Random(32, 21), iv = Random(16, 22), plain = Random(50, 23);
    auto cipher = MakeKeyed(key, iv.data());
    Bytes buf = plain;
    cipher->EncodeBuffer(buf.data(), buf.data(), 50);
    EXPECT_EQ(buf, ReferenceEncode(key, iv, plain));
}

TEST_P(CipherTest, OtherModesAgainstOpenSSL) {
    Bytes key = Random(32, 31), iv = Random(16, 32), plain = Random(64, 33);
    struct Case {
        TCipherMode mode;
        const EVP_CIPHER* type;
        bool usesIv;
    };
    for (Case c : {Case{cmCBC, EVP_aes_256_cbc(), true}, Case{cmECB, EVP_aes_256_ecb(), false},
                   Case{cmCFB, EVP_aes_256_cfb8(), true}}) {
        auto cipher = MakeKeyed(key, iv.data());
        cipher->SetMode(c.mode);
        Bytes buf = plain;
        cipher->EncodeBuffer(buf.data(), buf.data(), 64);
        EXPECT_EQ(buf, Ossl(c.type, true, key, plain, c.usesIv ? iv.data() : nullptr)) << int(c.mode);
    }
}

TEST_P(CipherTest, EveryModeRoundTripsAnyLength) {
    for (TCipherMode mode : {cmCTS, cmCBC, cmCFB, cmOFB, cmECB}) {
        for (int len : {1, 15, 16, 17, 33, 100}) {
            Bytes plain = Random(static_cast<size_t>(len), static_cast<unsigned>(len) * 3);
            auto enc = Make("mode");
            enc->SetMode(mode);
            Bytes buf = plain;
            enc->EncodeBuffer(buf.data(), buf.data(), len);
            EXPECT_NE(buf, plain) << int(mode) << " " << len;  // the tail is never left plain
            auto dec = Make("mode");
            dec->SetMode(mode);
            dec->DecodeBuffer(buf.data(), buf.data(), len);
            EXPECT_EQ(buf, plain) << int(mode) << " " << len;
        }
    }
}

TEST_P(CipherTest, MacModes) {
    Bytes key = Random(32, 41), plain = Random(48, 42);
    // cmCBCMAC over full blocks ends on the last CBC block; the MAC is that block enciphered.
    auto mac = MakeKeyed(key, Bytes(16, 0).data());
    mac->SetMode(cmCBCMAC);
    Bytes buf = plain;
    mac->EncodeBuffer(buf.data(), buf.data(), 48);
    EXPECT_EQ(buf, plain);  // no output
    Bytes cbc = Ossl(EVP_aes_256_cbc(), true, key, plain, Bytes(16, 0).data());
    Bytes last(cbc.end() - 16, cbc.end());
    std::string expected = ConvertToStringFormat(E(key, last).data(), 16, fmtHEX);
    EXPECT_EQ(mac->CalcMAC(fmtHEX), expected);

    // In the MAC modes every byte counts, the tail bytes included.
    for (TCipherMode mode : {cmCTSMAC, cmCBCMAC, cmCFBMAC}) {
        auto macOf = [&](Bytes data) {
            auto c = Make("mac");
            c->SetMode(mode);
            c->EncodeBuffer(data.data(), data.data(), static_cast<int>(data.size()));
            return c->CalcMAC(fmtHEX);
        };
        Bytes data = Random(21, 43), changed = data;
        changed.back() ^= 1;
        EXPECT_NE(macOf(data), macOf(changed)) << int(mode);
        EXPECT_EQ(macOf(data), macOf(data)) << int(mode);
    }

    for (TCipherMode mode : {cmOFB, cmECB}) {
        auto c = Make("mac");
        c->SetMode(mode);
        try {
            c->CalcMAC();
            FAIL();
        } catch (const ECipherException& e) {
            EXPECT_EQ(e.ErrorCode, 4);
            EXPECT_STREQ(e.what(),
                         "Invalid Ciphermode selected to produce a MAC.\r\nPlease use Modes cmCBC, cmCTS, cmCFB, "
                         "cmCBCMAC, cmCFBMAC or cmCTSMAC for CalcMAC.");
        }
    }
}

TEST_P(CipherTest, StreamsStringsAndFiles) {
    Bytes plain = Random(10000, 51);
    std::string text(plain.begin(), plain.end());
    Bytes oneShot = plain;
    Make("s")->EncodeBuffer(oneShot.data(), oneShot.data(), 10000);

    TMemoryStream in(text), out;
    in.SetPosition(500);
    Make("s")->EncodeStream(in, out, -1);  // the whole stream from position 0
    EXPECT_EQ(out.View(), std::string(oneShot.begin(), oneShot.end()));
    TMemoryStream back;
    out.SetPosition(0);
    Make("s")->DecodeStream(out, back, 10000);
    EXPECT_EQ(back.View(), text);
    TMemoryStream shortIn("abc"), sink;
    EXPECT_THROW(Make("s")->EncodeStream(shortIn, sink, 10), Exception);

    EXPECT_EQ(Make("s")->DecodeAnsiString(Make("s")->EncodeAnsiString(text)), text);
    EXPECT_EQ(Make("s")->EncodeAnsiString(text), std::string(oneShot.begin(), oneShot.end()));

    zam::test::TTempFolder folder;
    const std::filesystem::path& dir = folder.Path;
    std::string file = (dir / "data.bin").string();
    {
        std::ofstream f(file, std::ios::binary);
        f.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    Make("s")->EncodeFile(file, file);  // in place
    auto read = [&](const std::string& name) {
        std::ifstream f(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    EXPECT_EQ(read(file), std::string(oneShot.begin(), oneShot.end()));
    std::string plainFile = (dir / "plain.bin").string();
    Make("s")->DecodeFile(file, plainFile);
    EXPECT_EQ(read(plainFile), text);
    EXPECT_THROW(Make("s")->EncodeFile((dir / "missing").string(), plainFile), Exception);
    EXPECT_EQ(read(plainFile), text);  // a failed coding leaves the target alone
}

// A part of a coded buffer deciphered alone must be exactly that part of the whole
// buffer deciphered: ranges that start and end inside blocks, on block edges, in and
// across the short tail, and ranges cut to the buffer. One object serves every case,
// so a feedback left advanced by one range would spoil the next.
TEST_P(CipherTest, DecodeRangeGivesThatPartOfTheWholeDecoding) {
    struct TCase {
        int total, from, size;
    };
    const TCase cases[] = {
        {4064, 0, 4064}, {4064, 0, 1},     {4064, 5, 10},    {4064, 16, 32},  {4064, 17, 1000},
        {4064, 4000, 64}, {4064, 4063, 1}, {4064, 1024, 1024}, {4065, 4060, 5}, {4065, 4064, 1},
        {4065, 100, 3965}, {15, 3, 7},     {15, 0, 15},      {17, 15, 2},     {40, 20, 100},
        {40, -5, 10},    {40, 12, 0},
    };
    auto cipher = Make("range key");
    for (const TCase& c : cases) {
        const Bytes plain = Random(size_t(c.total), unsigned(c.total + c.from));
        Bytes coded = plain;
        cipher->EncodeBuffer(coded.data(), coded.data(), c.total);
        cipher->Done();
        const int lo = std::clamp(c.from, 0, c.total);
        const int n = std::clamp(c.size, 0, c.total - lo);
        Bytes part(size_t(c.total) + 2, 0xEE);
        cipher->DecodeRange(coded.data(), c.total, c.from, c.size, part.data() + 1);
        const Bytes expected = [&] {
            Bytes e(size_t(c.total) + 2, 0xEE);
            std::copy(plain.begin() + lo, plain.begin() + lo + n, e.begin() + 1);
            return e;
        }();
        EXPECT_EQ(part, expected) << c.total << " " << c.from << " " << c.size;
    }
    // The feedback was left at the start: a whole buffer codes as by a fresh object.
    Bytes again = Random(100, 5), fresh = again;
    cipher->EncodeBuffer(again.data(), again.data(), 100);
    Make("range key")->EncodeBuffer(fresh.data(), fresh.data(), 100);
    EXPECT_EQ(again, fresh);
    TCipherKeyRing ring;
    Bytes coded = Random(64, 9), viaRing(8), whole = coded;
    const TCipherRange range{coded.data(), 64, 30, 8, viaRing.data()};
    ring.DecipherRanges("ring", std::span<const TCipherRange>(&range, 1));
    DecipherBuffer("ring", whole.data(), 64);
    EXPECT_EQ(viaRing, Bytes(whole.begin() + 30, whole.begin() + 38));
}

// The ranges of one buffer deciphered in one call are the parts of the whole
// decoding, as ranges taken alone are: its fold is carried from one range to the
// next, across block edges, into the tail and back to a range before it (then
// folded anew). The fold of another buffer is not taken for this one's.
TEST_P(CipherTest, RangesOfABufferInOneCallGiveThePartsOfTheWholeDecoding) {
    struct TCase {
        int total;
        std::vector<std::pair<int, int>> ranges; // from, size
    };
    const TCase cases[] = {
        {4064, {{0, 8}, {8, 8}, {40, 100}, {140, 1}, {3000, 64}, {4000, 64}}},
        {4064, {{17, 3}, {21, 40}, {61, 2000}, {2061, 2003}}},
        {4065, {{100, 10}, {4060, 5}, {4064, 1}}},
        {4065, {{4064, 1}, {3000, 5}, {3005, 1000}}}, // the second goes back before the fold
        {40, {{3, 2}, {5, 30}, {35, 5}}},
    };
    auto cipher = Make("fold key");
    for (const TCase& c : cases) {
        const Bytes plain = Random(size_t(c.total), unsigned(c.total * 3 + c.ranges.size()));
        Bytes coded = plain;
        cipher->EncodeBuffer(coded.data(), coded.data(), c.total);
        cipher->Done();
        std::vector<Bytes> parts;
        std::vector<TCipherRange> ranges;
        for (const auto& [from, size] : c.ranges)
            parts.emplace_back(static_cast<size_t>(size));
        for (size_t k = 0; k < c.ranges.size(); ++k)
            ranges.push_back({coded.data(), c.total, c.ranges[k].first, c.ranges[k].second, parts[k].data()});
        cipher->DecodeRanges(ranges);
        for (size_t k = 0; k < c.ranges.size(); ++k) {
            const auto [from, size] = c.ranges[k];
            EXPECT_EQ(parts[k], Bytes(plain.begin() + from, plain.begin() + from + size)) << c.total << " " << from;
        }
    }
    // The fold of another buffer is not taken for this one's.
    Bytes first = Random(4064, 1), second = Random(4064, 2);
    const Bytes plainSecond = second;
    cipher->EncodeBuffer(first.data(), first.data(), 4064);
    cipher->Done();
    cipher->EncodeBuffer(second.data(), second.data(), 4064);
    cipher->Done();
    Bytes part(16), other(16);
    const TCipherRange ranges[] = {{first.data(), 4064, 2000, 16, other.data()},
                                   {second.data(), 4064, 3000, 16, part.data()}};
    cipher->DecodeRanges(ranges);
    EXPECT_EQ(part, Bytes(plainSecond.begin() + 3000, plainSecond.begin() + 3016));
}

// Many buffers coded side by side must each come out as a pass of its own gives it:
// group sizes below, at and past the lanes the fast path runs, tails included.
// Many ranges of many buffers deciphered at once give each range's part of its
// buffer's whole decoding: ranges at and off block edges, in and into the tail, empty
// and cut ones, ranges that go back within a buffer, buffers taken in turn, and more
// blocks than one batch of the cipher holds, a batch filled within a chain of whole
// blocks or by parts of blocks. Bytes around each range stay.
TEST_P(CipherTest, DecodeRangesGiveEachPartOfItsBuffersWholeDecoding) {
    struct TRange {
        int buffer, from, size;
    };
    struct TCase {
        const char* name;
        std::vector<int> totals;
        std::vector<TRange> ranges;
    };
    std::vector<TRange> many; // short parts of many pages, as a read of memo values asks
    for (int page = 0; page < 12; ++page)
        for (int at = 5; at + 60 <= 4064; at += 512)
            many.push_back({page, at + page, 60});
    // Chains of whole blocks just short of a stretch deciphered where it lies: a full
    // batch of the cipher cuts the ninth one, which goes on in the next batch.
    std::vector<TRange> chains;
    for (int page = 0; page < 2; ++page)
        for (int at = 0; at + 496 <= 4064; at += 512)
            chains.push_back({page, at, 496});
    // Parts inside one block each, at odd offsets: more of them than a batch holds.
    std::vector<TRange> parts;
    for (int page = 0; page < 2; ++page)
        for (int at = 7; at + 3 <= 3220; at += 16)
            parts.push_back({page, at + page, 3});
    const TCase cases[] = {
        {"edges", {4064}, {{0, 0, 16}, {0, 16, 32}, {0, 64, 1}, {0, 81, 15}, {0, 4048, 16}}},
        {"off edges", {4064}, {{0, 3, 7}, {0, 15, 2}, {0, 30, 100}, {0, 4063, 1}}},
        {"tail", {4065, 40}, {{0, 4060, 5}, {0, 4064, 1}, {1, 30, 10}, {1, 33, 2}}},
        {"only tail", {15, 4065}, {{0, 0, 15}, {0, 3, 7}, {1, 4064, 1}}},
        {"empty and cut", {40}, {{0, 12, 0}, {0, -5, 10}, {0, 20, 100}, {0, 40, 3}}},
        {"goes back", {4064, 4064}, {{0, 3000, 20}, {0, 100, 20}, {1, 2000, 40}, {0, 50, 10}}},
        {"whole", {4064, 4065}, {{0, 0, 4064}, {1, 0, 4065}}},
        {"many", std::vector<int>(12, 4064), many},
        {"chains past a batch", {4064, 4064}, chains},
        {"parts past a batch", {4064, 4064}, parts},
    };
    auto cipher = Make("ranges key");
    for (const TCase& c : cases) {
        std::vector<Bytes> plain, coded;
        for (size_t b = 0; b < c.totals.size(); ++b) {
            plain.push_back(Random(size_t(c.totals[b]), unsigned(b * 7 + c.ranges.size())));
            coded.push_back(plain.back());
            cipher->EncodeBuffer(coded.back().data(), coded.back().data(), c.totals[b]);
            cipher->Done();
        }
        std::vector<Bytes> got, expected;
        for (const TRange& r : c.ranges) {
            const int total = c.totals[size_t(r.buffer)];
            const int lo = std::clamp(r.from, 0, total), n = std::clamp(r.size, 0, total - lo);
            expected.emplace_back(size_t(std::max(r.size, 0)) + 2, 0xEE);
            std::copy_n(plain[size_t(r.buffer)].begin() + lo, n, expected.back().begin() + 1);
            got.emplace_back(size_t(std::max(r.size, 0)) + 2, 0xEE);
        }
        std::vector<TCipherRange> ranges;
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            const TRange& r = c.ranges[i];
            ranges.push_back({coded[size_t(r.buffer)].data(), c.totals[size_t(r.buffer)], r.from, r.size,
                              got[i].data() + 1});
        }
        cipher->DecodeRanges(ranges);
        EXPECT_EQ(got, expected) << c.name;
    }
    // The feedback was left at the start: a whole buffer codes as by a fresh object.
    Bytes again = Random(100, 5), fresh = again;
    cipher->EncodeBuffer(again.data(), again.data(), 100);
    Make("ranges key")->EncodeBuffer(fresh.data(), fresh.data(), 100);
    EXPECT_EQ(again, fresh);
    EXPECT_THROW(Make()->DecodeRanges({}), ECipherException) << "no key";
}

TEST_P(CipherTest, EncodeEachCodesEveryBufferAsAPassOfItsOwn) {
    auto cipher = Make("lanes");
    for (const int size : {5, 16, 4064, 4065}) {
        for (const int count : {0, 1, 7, 8, 9, 15, 16, 17, 33}) {
            std::vector<Bytes> buffers, expected;
            std::vector<uint8_t*> pointers;
            for (int i = 0; i < count; ++i) {
                buffers.push_back(Random(size_t(size), unsigned(size * 31 + i)));
                expected.push_back(buffers.back());
                Make("lanes")->EncodeBuffer(expected.back().data(), expected.back().data(), size);
            }
            for (Bytes& b : buffers)
                pointers.push_back(b.data());
            cipher->EncodeEach(pointers.data(), count, size);
            EXPECT_EQ(buffers, expected) << size << " x " << count;
        }
    }
    EXPECT_THROW(Make()->EncodeEach(nullptr, 0, 16), ECipherException) << "no key";
}

// Buffers coded side by side, each from its own block on, some of them from plain bytes
// held elsewhere, must each come out as coding the whole plain buffer gives it: starts
// on and off block edges, in the tail and at the end, lanes that start late joining
// passes already running, more buffers than one set of lanes, tails included.
TEST_P(CipherTest, EncodeEachFromCodesEveryBufferFromItsStart) {
    auto cipher = Make("lanes from");
    struct TLane {
        int from;
        bool apart; // its plain bytes held in a buffer of their own
    };
    struct TCase {
        int size;
        std::vector<TLane> lanes;
    };
    const TLane whole{0, true}, stale{0, false};
    const TCase cases[] = {
        {4064, {stale}},
        {4064, {whole}},
        {4064, {{2032, false}, whole, stale}},
        {4064, {stale, {17, false}, {4063, false}, {4064, false}, {16, true}, {2032, true}}},
        {4065, {{4064, false}, {4065, true}, whole, {4000, false}}},
        {40, {{39, false}, stale, {16, true}, {31, false}, {40, false}}},
        {5, {whole, {3, false}, {5, false}}},
        {4064, {whole, {2032, false}, whole, whole, whole, whole, whole, whole, whole, whole, whole, whole, whole,
                whole, whole, whole, whole, whole, whole, {1000, false}}},
        {4064, {{16, false}, {32, false}, {48, false}, {64, false}, {80, false}, {96, false}, {112, false},
                {128, false}, {144, false}, {160, false}, {176, false}, {192, false}, {208, false}, {224, false},
                {240, false}, {256, false}, {272, false}, {288, true}}},
    };
    for (const TCase& c : cases) {
        const int count = int(c.lanes.size());
        std::vector<Bytes> plain, buffers, expected;
        std::vector<const uint8_t*> sources;
        std::vector<uint8_t*> pointers;
        std::vector<int> froms;
        for (int i = 0; i < count; ++i) {
            const TLane lane = c.lanes[size_t(i)];
            plain.push_back(Random(size_t(c.size), unsigned(c.size * 7 + i)));
            expected.push_back(plain.back());
            Make("lanes from")->EncodeBuffer(expected.back().data(), expected.back().data(), c.size);
            // Coded up to the block that holds `from`, stale from there on unless the
            // plain bytes are put there.
            buffers.push_back(expected.back());
            const auto blockStart = std::ptrdiff_t(lane.from / 16 * 16);
            for (auto b = buffers.back().begin() + blockStart; b != buffers.back().end(); ++b)
                *b = uint8_t(~*b);
            if (!lane.apart)
                std::copy(plain.back().begin() + blockStart, plain.back().end(), buffers.back().begin() + blockStart);
            froms.push_back(lane.from);
        }
        for (int i = 0; i < count; ++i) {
            pointers.push_back(buffers[size_t(i)].data());
            sources.push_back(c.lanes[size_t(i)].apart ? plain[size_t(i)].data() : buffers[size_t(i)].data());
        }
        const std::vector<Bytes> plainBefore = plain;
        cipher->EncodeEachFrom(sources.data(), pointers.data(), froms.data(), count, c.size);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(buffers[size_t(i)], expected[size_t(i)]) << c.size << " bytes, buffer " << i << " from "
                                                               << froms[size_t(i)];
        EXPECT_EQ(plain, plainBefore) << "the plain bytes held apart stay";
    }
    EXPECT_THROW(Make()->EncodeEachFrom(nullptr, nullptr, nullptr, 0, 16), ECipherException) << "no key";
}

// A change inside a coded buffer coded again from its block on must give what coding
// the whole changed buffer gives: changes in the first block, on and off block edges,
// in the last whole block and in the tail.
TEST_P(CipherTest, EncodeFromCodesTheRestOfAChangedBuffer) {
    auto cipher = Make("from");
    for (const int total : {4064, 4065, 40}) {
        for (const int from : {0, 1, 15, 16, 17, 31, 4000, 4047, 4063, 4064, 39, 40}) {
            if (from > total)
                continue;
            const Bytes plain = Random(size_t(total), unsigned(total + from));
            Bytes changed = plain;
            for (int i = from; i < std::min(total, from + 20); ++i)
                changed[size_t(i)] ^= 0x5A;
            Bytes expected = changed;
            Make("from")->EncodeBuffer(expected.data(), expected.data(), total);
            Bytes buffer = plain;
            Make("from")->EncodeBuffer(buffer.data(), buffer.data(), total);
            const size_t blockStart = size_t(from / 16 * 16);
            std::copy(changed.begin() + std::ptrdiff_t(blockStart), changed.end(),
                      buffer.begin() + std::ptrdiff_t(blockStart));
            cipher->EncodeFrom(buffer.data(), total, from);
            EXPECT_EQ(buffer, expected) << total << " from " << from;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothBlockFunctions, CipherTest,
                         ::testing::Values(TRijndaelImpl::Auto, TRijndaelImpl::Portable),
                         [](const auto& info) { return info.param == TRijndaelImpl::Auto ? "Auto" : "Portable"; });

// Lengths below, at and past the groups the processor's functions decipher at once
// (sixteen blocks on the wide instructions, then eight, then one by one), with tails.
TEST(CipherEngineTest, BlockFunctionsGiveIdenticalBytes) {
    if (!RijndaelHasAESNI()) GTEST_SKIP() << "no AES instructions on this processor";
    for (int len : {16, 17, 128, 129, 255, 256, 257, 385, 4097}) {
        Bytes plain = Random(static_cast<size_t>(len), 61), fast = plain, portable = plain;
        TCipher_Rijndael("same", nullptr, TRijndaelImpl::Auto).EncodeBuffer(fast.data(), fast.data(), len);
        TCipher_Rijndael("same", nullptr, TRijndaelImpl::Portable).EncodeBuffer(portable.data(), portable.data(), len);
        EXPECT_EQ(fast, portable) << len;
        Bytes back(plain.size());
        TCipher_Rijndael("same", nullptr, TRijndaelImpl::Auto).DecodeBuffer(portable.data(), back.data(), len);
        EXPECT_EQ(back, plain) << len;
        TCipher_Rijndael("same", nullptr, TRijndaelImpl::Portable).DecodeBuffer(fast.data(), fast.data(), len);
        EXPECT_EQ(fast, plain) << len;
    }
}

// Buffers coded side by side by the processor's functions, narrow and wide, in place or
// from plain bytes held apart, must each come out as the portable chain gives it from its
// own feedback: every lane count up
// to the most (odd counts share a register with themselves on the wide path), each
// round count, runs of blocks below and past a page's.
TEST(CipherEngineTest, LaneEncodersGiveThePortableChainOfEachBuffer) {
    if (!RijndaelHasAESNI()) GTEST_SKIP() << "no AES instructions on this processor";
    std::vector<bool> paths = {false};
    if (rijndael::HasWideAES())
        paths.push_back(true);
    const Bytes key = Random(32, 7);
    for (const int rounds : {10, 12, 14}) {
        uint8_t enc[rijndael::kScheduleBytes], dec[rijndael::kScheduleBytes];
        rijndael::ExpandKey(key.data(), rounds, enc, dec);
        for (const bool wide : paths)
            for (int lanes = 1; lanes <= rijndael::kMaxEncodeLanes; ++lanes)
                for (const size_t blocks : {size_t(0), size_t(1), size_t(3), size_t(254)}) {
                    std::vector<Bytes> got, expected, plain;
                    std::vector<uint8_t*> pointers;
                    std::vector<const uint8_t*> sources;
                    Bytes feedbacks = Random(size_t(16 * lanes), unsigned(lanes)), expectedFeedbacks = feedbacks;
                    for (int l = 0; l < lanes; ++l) {
                        plain.push_back(Random(16 * blocks, unsigned(1000 * rounds + 17 * lanes + l)));
                        expected.push_back(plain.back());
                        rijndael::EncodeCTSPortable(enc, rounds, expected.back().data(), expected.back().data(),
                                                    blocks, expectedFeedbacks.data() + 16 * l);
                        // Every other lane codes from plain bytes held apart into a stale buffer.
                        got.push_back(l % 2 == 0 ? plain.back() : Random(16 * blocks, unsigned(l + 99)));
                    }
                    for (int l = 0; l < lanes; ++l) {
                        pointers.push_back(got[size_t(l)].data());
                        sources.push_back(l % 2 == 0 ? got[size_t(l)].data() : plain[size_t(l)].data());
                    }
                    rijndael::EncodeCTSLanesAESNI(enc, rounds, sources.data(), pointers.data(), lanes, blocks,
                                                  feedbacks.data(), wide);
                    EXPECT_EQ(got, expected) << rounds << " rounds, " << lanes << " lanes of " << blocks
                                             << (wide ? ", wide" : ", narrow");
                    EXPECT_EQ(feedbacks, expectedFeedbacks) << rounds << " rounds, " << lanes << " lanes of "
                                                            << blocks << (wide ? ", wide" : ", narrow");
                }
    }
}

// Independent blocks deciphered side by side each come out as the portable block
// function and its own feedback give them: counts below, at and past the lanes of
// both instruction widths, blocks that do not lie in order.
TEST(CipherEngineTest, BlockEachDecodersGiveThePortableBlocks) {
    if (!RijndaelHasAESNI()) GTEST_SKIP() << "no AES instructions on this processor";
    std::vector<bool> paths = {false};
    if (rijndael::HasWideAES())
        paths.push_back(true);
    const Bytes key = Random(32, 8);
    for (const int rounds : {10, 12, 14}) {
        uint8_t enc[rijndael::kScheduleBytes], dec[rijndael::kScheduleBytes];
        rijndael::ExpandKey(key.data(), rounds, enc, dec);
        for (const bool wide : paths)
            for (const size_t count : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(15), size_t(16),
                                       size_t(17), size_t(40)}) {
                const Bytes coded = Random(16 * count, unsigned(rounds + count));
                const Bytes feedbacks = Random(16 * count, unsigned(rounds * count + 3));
                Bytes got(16 * count), expected(16 * count);
                std::vector<const uint8_t*> sources;
                std::vector<uint8_t*> dests, expectedDests;
                for (size_t i = 0; i < count; ++i) {
                    const size_t at = 16 * ((i * 5) % count); // a scattered order
                    sources.push_back(coded.data() + at);
                    dests.push_back(got.data() + at);
                    expectedDests.push_back(expected.data() + at);
                }
                rijndael::DecodeEachAESNI(dec, rounds, sources.data(), dests.data(), feedbacks.data(), count, wide);
                rijndael::DecodeEachPortable(dec, rounds, sources.data(), expectedDests.data(), feedbacks.data(),
                                             count);
                EXPECT_EQ(got, expected) << rounds << " rounds, " << count << (wide ? ", wide" : ", narrow");
            }
    }
}

TEST(CipherEngineTest, FreshObjectsAgreeAndPasswordsDiffer) {
    Bytes a = Random(100, 71), b = a, c = a;
    EncipherBuffer("pass", a.data(), 100);
    EncipherBuffer("pass", b.data(), 100);
    EncipherBuffer("Pass", c.data(), 100);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    DecipherBuffer("pass", a.data(), 100);
    EXPECT_EQ(a, Random(100, 71));
}

// The key ring must give, buffer after buffer and across passwords that push each
// other out of it, exactly what a fresh cipher per buffer gives (tails included).
TEST(CipherEngineTest, KeyRingCodesAsAFreshCipherPerBuffer) {
    TCipherKeyRing ring;
    const std::vector<std::string> passwords = {"one", "two", "three", "four", "five", std::string("n\0l", 3)};
    for (int round = 0; round < 3; ++round) {
        for (size_t p = 0; p < passwords.size(); ++p) {
            const int len = 1 + int((p * 37 + size_t(round) * 11) % 90);
            const Bytes plain = Random(size_t(len), unsigned(100 + p + size_t(round) * 10));
            Bytes expected = plain, got = plain;
            EncipherBuffer(passwords[p], expected.data(), len);
            ring.Encipher(passwords[p], got.data(), len);
            ASSERT_EQ(got, expected) << passwords[p] << " round " << round;
            ring.Decipher(passwords[p], got.data(), len);
            ASSERT_EQ(got, plain) << passwords[p] << " round " << round;
            // The same password again right away: the feedback was rewound.
            ring.Encipher(passwords[p], got.data(), len);
            ASSERT_EQ(got, expected);
        }
    }
    Bytes buf(16, 0);
    EXPECT_THROW(ring.Encipher("", buf.data(), 16), ECipherException);
    EXPECT_EQ(buf, Bytes(16, 0));
    ring.Clear();
    Bytes again = Random(33, 7), expected = again;
    EncipherBuffer("one", expected.data(), 33);
    ring.Encipher("one", again.data(), 33);
    EXPECT_EQ(again, expected);
}

TEST(CipherEngineTest, ChainedProtectionCodesInOrderAndUndoesInReverse) {
    auto inner = std::make_shared<TCipher_Rijndael>("inner");
    TCipher_Rijndael outer("outer", inner);
    Bytes plain = Random(40, 81), buf = plain;
    outer.CodeBuffer(buf.data(), 40, paEncode);
    Bytes twice = plain;
    EncipherBuffer("outer", twice.data(), 40);
    EncipherBuffer("inner", twice.data(), 40);
    EXPECT_EQ(buf, twice);
    outer.Done();
    inner->Done();
    outer.CodeBuffer(buf.data(), 40, paDecode);
    EXPECT_EQ(buf, plain);
}

TEST(CipherEngineTest, CircularProtectionIsRefused) {
    auto a = std::make_shared<TCipher_Rijndael>("a");
    auto b = std::make_shared<TCipher_Rijndael>("b", a);
    try {
        a->SetProtection(b);
        FAIL();
    } catch (const EProtection& e) {
        EXPECT_STREQ(e.what(), "Circular Protection detected, Protection Object is invalid.");
    }
    EXPECT_EQ(a->Protection(), nullptr);
    EXPECT_THROW(a->SetProtection(a), EProtection);
}

TEST(CipherEngineTest, RegistryAndClassFunctions) {
    CipherUnitInit();
    CipherUnitInit();
    auto list = CipherClasses();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Text(), "Rijndael=");
    EXPECT_EQ(FindCipherClass("RIJNDAEL"), TCipher_Rijndael::Class());
    RegisterCipherClass(TCipher_Rijndael::Class(), "AES", "the standard");
    list = CipherClasses();
    ASSERT_EQ(list.size(), 1u);  // replaced, not added
    EXPECT_EQ(list[0].Text(), "AES=the standard");
    auto made = TCipher_Rijndael::Class()->Create("pw", nullptr);
    EXPECT_TRUE(made->Initialized());
    EXPECT_EQ(TCipher::MaxKeySize(TCipher_Rijndael::Class()), 32);
    CipherUnitDone();
    CipherUnitDone();
    EXPECT_TRUE(CipherClasses().empty());
    CipherUnitInit();
    EXPECT_EQ(CipherClasses()[0].Text(), "Rijndael=");
}

} // namespace
} // namespace zam
