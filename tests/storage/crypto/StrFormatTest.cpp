// String formats, their registry, and the small byte helpers of the cipher family.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/storage/crypto/CipherUtils.h"
#include "engine/storage/crypto/ETblStrFormats.h"

namespace zam {
namespace {

// Takes numbers, so zero bytes and values above 127 can be written plainly; a string made from a
// literal would stop at the first zero.
std::string Bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s.push_back(static_cast<char>(b));
    return s;
}

struct EncodeCase {
    int format;
    std::string bytes;
    std::string text;
};

TEST(StrFormatTest, EncodesKnownValues) {
    // The UU case by hand: "Cat" splits into the digits 16, 54, 5 and 52, and adding 32 to each
    // gives "0V%T". The leading "#" is 32 + 3, the byte count.
    const std::vector<EncodeCase> cases = {
        {fmtHEX, Bytes({0x01, 0xAB}), "01AB"},
        {fmtHEXL, Bytes({0x01, 0xAB}), "01ab"},
        {fmtMIME64, Bytes({0x00}), "AA=="},
        {fmtMIME64, Bytes({0x00, 0x00}), "AAA="},
        {fmtMIME64, "f", "Zg=="},
        {fmtMIME64, "fo", "Zm8="},
        {fmtMIME64, "foo", "Zm9v"},
        {fmtMIME64, "foobar", "Zm9vYmFy"},
        {fmtMIME64, Bytes({0xFB, 0xFF}), "+/8="},
        {fmtUU, "Cat", "#0V%T"},
        {fmtUU, Bytes({0, 0, 0}), "#````"},  // a zero digit is the grave accent, not a blank
        {fmtXX, "Cat", "1Eq3o"},
        {fmtCOPY, Bytes({0, 1, 2}), Bytes({0, 1, 2})},
        {-1, "foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConvertToStringFormat(c.bytes, c.format), c.text) << c.format << " " << c.text;
        // The entry with id -1 checks that the default encoder is MIME Base 64; the way back is
        // checked under the formats' own ids.
        if (c.format != -1) {
            EXPECT_EQ(ConvertFromStringFormat(c.text, c.format), c.bytes) << c.format << " " << c.text;
        }
    }
}

TEST(StrFormatTest, UURunsOf45Bytes) {
    std::string data(46, 'x');
    std::string text = ConvertToStringFormat(data, fmtUU);
    // 45 bytes become 60 digits after their length character. The remaining byte has its own
    // length character and still fills a group of four digits.
    ASSERT_EQ(text.size(), 1u + 60u + 1u + 4u);
    EXPECT_EQ(text[0], char(32 + 45));
    EXPECT_EQ(text[61], char(32 + 1));
    // The second length character says one byte, so the decoder drops the two filler bytes of the
    // last group.
    EXPECT_EQ(ConvertFromStringFormat(text, fmtUU), data);
}

TEST(StrFormatTest, RoundTripsEveryFormat) {
    std::mt19937 rng(11);
    for (int format : {fmtCOPY, fmtHEX, fmtHEXL, fmtMIME64, fmtUU, fmtXX}) {
        // Covers each remainder of a division by three, and both sides of the 45-byte run, once
        // after one run and once after two.
        for (int len : {1, 2, 3, 4, 44, 45, 46, 90, 91, 257}) {
            std::string data(static_cast<size_t>(len), '\0');
            for (char& c : data) c = static_cast<char>(rng());
            std::string text = ConvertToStringFormat(data, format);
            EXPECT_EQ(ConvertFromStringFormat(text, format), data) << format << " " << len;
        }
    }
}

TEST(StrFormatTest, DecodersSkipSeparators) {
    EXPECT_EQ(ConvertFromStringFormat("Zm9v\r\nYmFy", fmtMIME64), "foobar");
    EXPECT_EQ(ConvertFromStringFormat("Zg", fmtMIME64), "f");  // padding supplied
    EXPECT_EQ(ConvertFromStringFormat("01 ab-CD", fmtHEX), Bytes({0x01, 0xAB, 0xCD}));
    // The prefix is dropped as a whole. Were just the "x" skipped, the zero before it would make
    // five digits, an odd count.
    EXPECT_EQ(ConvertFromStringFormat("0x01AB", fmtHEXL), Bytes({0x01, 0xAB}));
    EXPECT_EQ(ConvertFromStringFormat("#0V%T\r\n", fmtUU), "Cat");
}

TEST(StrFormatTest, RefusedInput) {
    // Caught by hand because EXPECT_THROW does not look at the text. FAIL returns from the test
    // and throws nothing, so the handler cannot swallow it.
    try {
        ConvertFromStringFormat("0G", fmtHEX);
        FAIL();
    } catch (const EStringFormat& e) {
        EXPECT_STREQ(e.what(), "Input is not an valid Hexadecimal Format.");
    }
    EXPECT_THROW(ConvertFromStringFormat("ABC", fmtHEX), EStringFormat);     // odd digit count
    // The exclamation mark is neither a digit nor a separator such as the line break accepted
    // above.
    EXPECT_THROW(ConvertFromStringFormat("Zm9v!", fmtMIME64), EStringFormat);
    // "#" announces three bytes, which need four digits, and two follow.
    EXPECT_THROW(ConvertFromStringFormat("#0V", fmtUU), EStringFormat);      // run cut short
}

TEST(StrFormatTest, ConversionEdgeCases) {
    // The null pointer decides here, even though the length says five.
    EXPECT_EQ(ConvertToStringFormat(nullptr, 5, fmtHEX), "");
    // Format 0 gives an empty result without an error, unlike the unknown id 12345 below, which
    // throws.
    EXPECT_EQ(ConvertToStringFormat("ab", 2, 0), "");
    EXPECT_EQ(ConvertToStringFormat("ab", 0, fmtHEX), "");
    // Length -1 measures up to the first zero byte, so "cd" is not part of the input.
    EXPECT_EQ(ConvertToStringFormat("ab\0cd", -1, fmtHEX), "6162");  // zero-terminated
    try {
        ConvertToStringFormat("ab", 2, 12345);
        FAIL();
    } catch (const EStringFormat& e) {
        EXPECT_STREQ(e.what(), "String Format \"12345\" not exists.");
    }
}

TEST(StrFormatTest, NamesIdsAndRegistryOrder) {
    std::vector<TStringFormatClass> formats = StringFormats();
    // ASSERT, because the loop below indexes the first six entries.
    ASSERT_GE(formats.size(), 6u);
    const std::vector<std::pair<int, std::string>> expected = {
        {1, "copy Input to Output"}, {16, "Hexadecimal"}, {1016, "Hexadecimal lowercase"},
        {4196, "MIME Base 64"},      {21845, "UU Coding"}, {22616, "XX Coding"}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(formats[i]->Format(), expected[i].first);
        EXPECT_EQ(formats[i]->Name(), expected[i].second);
    }
    EXPECT_EQ(StringFormat(-1), TStringFormat_MIME64::Class());
    // Looking up an unknown id gives null; it is the conversion functions that turn this into an
    // exception.
    EXPECT_EQ(StringFormat(777), nullptr);
}

// A stand-in that takes over the hexadecimal id.
class ReversedHex : public TStringFormat_HEX {
public:
    // Changes encoding alone. Format is inherited, so the class has the same id as the built-in
    // one and competes for its place.
    std::string StrTo(const char* value, int len) const override {
        std::string s = TStringFormat_HEX::StrTo(value, len);
        return std::string(s.rbegin(), s.rend());
    }
};

class NoId : public TStringFormat {
public:
    // -1 stands for the default format in lookups, so a class with this id cannot have an entry of
    // its own.
    int Format() const override { return -1; }
};

TEST(StrFormatTest, RegisteringReplacesInPlaceAndSkipsIdMinusOne) {
    // The registry keeps the address, as the comparison below shows, so the object must outlive
    // its registration; hence static.
    static const ReversedHex reversed;
    static const NoId noId;
    const size_t before = StringFormats().size();
    RegisterStringFormatClasses({&reversed, &noId});
    // One class replaced an entry and the other was skipped, so the count stays.
    EXPECT_EQ(StringFormats().size(), before);
    EXPECT_EQ(StringFormats()[1], &reversed);
    EXPECT_EQ(ConvertToStringFormat(Bytes({0x01, 0xAB}), fmtHEX), "BA10");
    // Puts the built-in class back; the registry is shared by the process and later tests would
    // get reversed digits.
    RegisterStringFormatClasses({TStringFormat_HEX::Class()});
    EXPECT_EQ(ConvertToStringFormat(Bytes({0x01, 0xAB}), fmtHEX), "01AB");
}

TEST(StrFormatTest, UnitStartAndShutDownAreIdempotent) {
    CipherSupportUnitInit();
    CipherSupportUnitInit();
    // A second start adds nothing: the six built-in formats are there once.
    EXPECT_EQ(StringFormats().size(), 6u);
    CipherSupportUnitDone();
    CipherSupportUnitDone();
    EXPECT_TRUE(StringFormats().empty());
    // With an empty registry even a built-in id is unknown.
    EXPECT_THROW(ConvertToStringFormat("a", fmtHEX), EStringFormat);
    CipherSupportUnitInit();  // leave the process as the other tests expect it
    EXPECT_EQ(StringFormats().size(), 6u);
}

TEST(CipherUtilsTest, XorIntoAndBufferDiff) {
    // 17 bytes leave one over after a 16-byte step. Xor with 0x20 switches the case of an ASCII
    // letter: 0x61 becomes 0x41.
    std::string a = "abcdefghijklmnopq", b(a.size(), '\x20');
    std::string dest(a.size(), '\0');
    XorInto(a.data(), b.data(), static_cast<int>(a.size()), dest.data());
    EXPECT_EQ(dest, "ABCDEFGHIJKLMNOPQ");
    XorInto(dest.data(), b.data(), static_cast<int>(a.size()), dest.data());  // dest aliases a source
    EXPECT_EQ(dest, a);
    EXPECT_EQ(BufferDiff(a.data(), dest.data(), static_cast<int>(a.size())), 0);
    dest.back() = 'Z';
    EXPECT_NE(BufferDiff(a.data(), dest.data(), static_cast<int>(a.size())), 0);
    // The changed byte lies just past this length, so the two buffers count as equal.
    EXPECT_EQ(BufferDiff(a.data(), dest.data(), static_cast<int>(a.size()) - 1), 0);
}

// Every block count around the wide path's strides (one pair, four pairs, an odd block
// left over), from an unaligned start, folded into what the accumulator held: byte i of
// the result is byte i of the accumulator xor byte i of every block.
TEST(CipherUtilsTest, XorBlocks16FoldsEveryBlockIntoTheAccumulator) {
    std::vector<uint8_t> bytes(16 * 40 + 1);
    // Without the k / 17 term the pattern would repeat after 256 bytes. Blocks 16 apart would then
    // cancel out under xor, and a skipped pair would go unnoticed.
    for (size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = uint8_t(k * 29 + 7 + k / 17);
    // Zero blocks is a case too: the accumulator must come back unchanged.
    for (size_t blocks = 0; blocks <= 40; ++blocks) {
        uint8_t acc[16], expected[16];
        for (int i = 0; i < 16; ++i)
            acc[i] = expected[i] = uint8_t(0xA5 ^ i);
        for (size_t b = 0; b < blocks; ++b)
            for (int i = 0; i < 16; ++i)
                expected[i] ^= bytes[1 + 16 * b + size_t(i)];
        XorBlocks16(bytes.data() + 1, blocks, acc);
        EXPECT_EQ(std::vector<uint8_t>(acc, acc + 16), std::vector<uint8_t>(expected, expected + 16)) << blocks;
    }
}

TEST(CipherUtilsTest, RndXORBuffer) {
    uint8_t buf[3] = {0, 0, 0};
    int32_t h = RndXORBuffer(0, buf, 3);
    // h: 0 -> 1 (byte 0) -> 134775814 (byte 8) -> ...; each byte is the top of the state.
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 8);
    // The returned state is the one after the last byte, so its top eight bits are that byte.
    EXPECT_EQ(buf[2], static_cast<uint8_t>(static_cast<uint32_t>(h) >> 24));
    // A null buffer leaves the state as it was passed in.
    EXPECT_EQ(RndXORBuffer(12345, nullptr, 10), 12345);
    // The old bytes are mixed in: another start content gives another stream.
    uint8_t other[3] = {1, 0, 0};
    RndXORBuffer(0, other, 3);
    EXPECT_NE(std::vector<uint8_t>(buf, buf + 3), std::vector<uint8_t>(other, other + 3));
}

TEST(CipherUtilsTest, LineBreaks) {
    // Breaks go between pieces, so there is none after the last one, even when the length is an
    // exact multiple as with 7 below.
    EXPECT_EQ(InsertLineBreaks("abcdefg", 3), "abc\r\ndef\r\ng");
    EXPECT_EQ(InsertLineBreaks("abcdefg", 0), "abcdefg");
    EXPECT_EQ(InsertLineBreaks("abcdefg", 7), "abcdefg");
    EXPECT_EQ(RemoveLineBreaks(InsertLineBreaks("abcdefghij", 4)), "abcdefghij");
    // Single CR and LF characters are removed as well, not just the pair that InsertLineBreaks
    // writes.
    EXPECT_EQ(RemoveLineBreaks("a\rb\nc\r\n"), "abc");
}

} // namespace
} // namespace zam
