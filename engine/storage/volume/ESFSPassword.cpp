/*
 * Builds and opens the password header that wraps a 32-byte master key, and computes the check
 * values for headers and pages. Making a header enciphers the key under the password and, when a
 * question and an answer are both given, the password under the answer. Decoding reverses either
 * step on a copy of the field and compares a CRC-16 of the plain bytes with the one stored. The
 * checksum functions further down share that CRC and add a fast XOR variant, while the random
 * helpers supply key bytes and seed text.
 */
#include "engine/storage/volume/ESFSPassword.h"

#include "engine/storage/crypto/CipherUtils.h"
#include "engine/storage/crypto/ETblCipher.h"
#include "engine/storage/crypto/ETblHash.h"
#include "platform/Random.h"

#include <algorithm>
#include <cstring>

namespace zam {

namespace {

uint32_t Crc16Of(const void* data, int size) {
    return Crc16Update(0, data, size) & 0xFFFF;
}

// Text up to its first zero byte, at most `size` bytes.
std::string TextUpToZero(const uint8_t* bytes, size_t size) {
    const void* zero = std::memchr(bytes, 0, size);
    return std::string(reinterpret_cast<const char*>(bytes),
                       zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes) : size);
}

// Plain copies of secrets are wiped before their memory is given back.
void Wipe(void* buffer, size_t size) {
    // Volatile makes each store count as a visible effect, so the compiler cannot drop the
    // clearing of a buffer that is about to go out of scope.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(buffer);
    while (size--)
        *p++ = 0;
}

} // namespace

void MakePasswordHeader(TPasswordHeader& header, const std::string& password, const std::string& question,
                        const std::string& answer, TDiskIO& io) {
    uint8_t key[kMasterKeySize];
    GenerateMasterKey(key, kMasterKeySize, io);
    try {
        MakePasswordHeaderForKey(header, key, password, question, answer);
    } catch (...) {
        Wipe(key, sizeof key);
        throw;
    }
    Wipe(key, sizeof key);
}

void MakePasswordHeaderForKey(TPasswordHeader& header, const uint8_t* masterKey, const std::string& password,
                              const std::string& question, const std::string& answer) {
    // The lengths are checked before any copying, since both texts go into fixed-size fields. A
    // password of exactly 32 bytes still passes.
    if (password.size() > size_t(kMaxVolumePasswordLength))
        throw Exception("Password length should be shorter then " + std::to_string(kMaxVolumePasswordLength));
    if (question.size() > size_t(kMaxControlQuestionLength))
        throw Exception("Question length should be shorter then " + std::to_string(kMaxControlQuestionLength));
    // Built in a local, so a cipher that raises leaves the caller's header as it was.
    TPasswordHeader made;
    // The zero fill also pads a short password or question, and that padding is how decoding finds
    // where the text ends.
    std::memset(&made, 0, sizeof made);
    // Taken before the key is enciphered in place, because DecodeMasterKey compares it with the
    // CRC of the deciphered key.
    made.KeyCRC = Crc16Of(masterKey, kMasterKeySize);
    std::memcpy(made.Key, masterKey, kMasterKeySize);
    try {
        EncipherBuffer(password, made.Key, kMasterKeySize);
        // With either text empty, Question, Pass and PassCRC stay zero.
        if (!question.empty() && !answer.empty()) {
            std::memcpy(made.Question, question.data(), question.size());
            std::memcpy(made.Pass, password.data(), password.size());
            EncipherBuffer(kControlQuestionKey, made.Question, kMaxControlQuestionLength);
            // Covers the whole padded field, not just the password's own length, as
            // RestorePasswordFromHeader does.
            made.PassCRC = Crc16Of(made.Pass, kMasterKeySize);
            EncipherBuffer(answer, made.Pass, kMasterKeySize);
        }
    } catch (...) {
        // A raise can come while the key or the password still lies here in plain form.
        Wipe(&made, sizeof made);
        throw;
    }
    header = made;
}

bool DecodeMasterKey(const TPasswordHeader& header, const std::string& password, std::string& keyString) {
    if (password.empty())
        return false;
    uint8_t key[kMasterKeySize];
    std::memcpy(key, header.Key, kMasterKeySize);
    DecipherBuffer(password, key, kMasterKeySize);
    keyString.assign(reinterpret_cast<const char*>(key), kMasterKeySize);
    keyString.push_back('\0');
    bool right = Crc16Of(key, kMasterKeySize) == header.KeyCRC;
    Wipe(key, sizeof key);
    return right;
}

bool RestorePasswordFromHeader(const TPasswordHeader& header, const std::string& answer, std::string& password) {
    if (answer.empty())
        return false;
    uint8_t pass[kMasterKeySize];
    std::memcpy(pass, header.Pass, kMasterKeySize);
    DecipherBuffer(answer, pass, kMasterKeySize);
    bool right = Crc16Of(pass, kMasterKeySize) == header.PassCRC;
    // Cuts the zero padding off; a password that fills all 32 bytes has no zero and is taken
    // whole.
    password = TextUpToZero(pass, kMasterKeySize);
    Wipe(pass, sizeof pass);
    return right;
}

std::string DecodeControlQuestion(const TPasswordHeader& header) {
    uint8_t question[kMaxControlQuestionLength];
    std::memcpy(question, header.Question, kMaxControlQuestionLength);
    DecipherBuffer(kControlQuestionKey, question, kMaxControlQuestionLength);
    return TextUpToZero(question, kMaxControlQuestionLength);
}

namespace {

// The XOR of the little-endian 64-bit words of [bytes, bytes + size), size a multiple
// of 8: the XOR of its 16-byte blocks with their halves folded, and a last odd word.
uint64_t XorWords(const uint8_t* bytes, size_t size) {
    // For 24 bytes, one 16-byte block goes through XorBlocks16 and the word at offset 16 is added
    // below.
    uint8_t acc[16] = {};
    XorBlocks16(bytes, size / 16, acc);
    uint64_t halves[2];
    std::memcpy(halves, acc, 16);
    uint64_t wide = halves[0] ^ halves[1];
    if (size % 16 != 0) {
        uint64_t word;
        std::memcpy(&word, bytes + size / 16 * 16, 8);
        wide ^= word;
    }
    return wide;
}

} // namespace

uint32_t HeaderChecksum(const void* buffer, uint32_t size, uint8_t crcType) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    switch (crcType) {
    case 0: {
        // The XOR of the little-endian 32-bit words, trailing bytes left out: the XOR
        // of the 64-bit words with their halves folded, and a last odd word.
        const uint32_t whole = size / 8 * 8;
        // For size 30, whole is 24, the 32-bit word at offset 24 is added after the fold, and the
        // last two bytes do not count.
        const uint64_t wide = XorWords(bytes, whole);
        uint32_t crc = uint32_t(wide) ^ uint32_t(wide >> 32);
        if (whole + 4 <= size) {
            uint32_t word;
            std::memcpy(&word, bytes + whole, 4);
            crc ^= word;
        }
        return crc;
    }
    case 1:
        return Crc16Of(bytes, static_cast<int>(size));
    default:
        return 0;
    }
}

bool CheckHeaderChecksum(const void* buffer, uint32_t size, uint8_t crcType, uint32_t crc) {
    // The type is tested first, as HeaderChecksum gives 0 for other types and a nonzero stored
    // value would then fail.
    return crcType > 1 || HeaderChecksum(buffer, size, crcType) == crc;
}

void GenerateMasterKey(void* buffer, int32_t size, TDiskIO& io) {
    // A size of zero or less draws nothing and does not raise.
    if (size > 0 && !io.RandomBytes(buffer, static_cast<size_t>(size)))
        throw Exception("GenerateMasterKey - the system's random source failed.");
}

std::string RandomSeedString(int32_t count) {
    std::string text;
    for (int32_t i = 0; i < count; ++i) {
        // The remainder is 0 to 254, so adding one keeps zero bytes out of the text.
        unsigned code = static_cast<unsigned>(Random(2147483647) % 255) + 1;
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else { // the wide character in the platform's ANSI form, UTF-8
            // Two bytes carry codes from 128 up: 233 (0xE9) becomes 0xC3 0xA9. The result can thus
            // be up to twice count bytes long.
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

} // namespace zam
