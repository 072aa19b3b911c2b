#include "engine/storage/volume/ESFSPassword.h"

#include "engine/storage/crypto/ETblCipher.h"
#include "engine/storage/crypto/ETblHash.h"
#include "platform/Random.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
    if (password.size() > size_t(kMaxVolumePasswordLength))
        throw Exception("Password length should be shorter then " + std::to_string(kMaxVolumePasswordLength));
    if (question.size() > size_t(kMaxControlQuestionLength))
        throw Exception("Question length should be shorter then " + std::to_string(kMaxControlQuestionLength));
    TPasswordHeader made;
    std::memset(&made, 0, sizeof made);
    made.KeyCRC = Crc16Of(masterKey, kMasterKeySize);
    std::memcpy(made.Key, masterKey, kMasterKeySize);
    try {
        EncipherBuffer(password, made.Key, kMasterKeySize);
        if (!question.empty() && !answer.empty()) {
            std::memcpy(made.Question, question.data(), question.size());
            std::memcpy(made.Pass, password.data(), password.size());
            EncipherBuffer(kControlQuestionKey, made.Question, kMaxControlQuestionLength);
            made.PassCRC = Crc16Of(made.Pass, kMasterKeySize);
            EncipherBuffer(answer, made.Pass, kMasterKeySize);
        }
    } catch (...) {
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
// of 8. Every page written or read is summed, so the word loop runs on the widest
// registers the processor has: eight-byte steps cost as much as the page's copy.
uint64_t XorWordsPortable(const uint8_t* bytes, size_t size) {
    uint64_t wide = 0;
    for (size_t i = 0; i < size; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        wide ^= word;
    }
    return wide;
}

#if defined(__x86_64__)
// Four 32-byte sums side by side, folded at the end.
__attribute__((target("avx2"))) uint64_t XorWordsAVX2(const uint8_t* bytes, size_t size) {
    const auto* words = reinterpret_cast<const __m256i*>(bytes);
    __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
    size_t i = 0;
    for (; i + 128 <= size; i += 128) {
        a = _mm256_xor_si256(a, _mm256_loadu_si256(words + i / 32));
        b = _mm256_xor_si256(b, _mm256_loadu_si256(words + i / 32 + 1));
        c = _mm256_xor_si256(c, _mm256_loadu_si256(words + i / 32 + 2));
        d = _mm256_xor_si256(d, _mm256_loadu_si256(words + i / 32 + 3));
    }
    for (; i + 32 <= size; i += 32)
        a = _mm256_xor_si256(a, _mm256_loadu_si256(words + i / 32));
    a = _mm256_xor_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d));
    const __m128i half = _mm_xor_si128(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    return uint64_t(_mm_cvtsi128_si64(half)) ^ uint64_t(_mm_extract_epi64(half, 1)) ^
           XorWordsPortable(bytes + i, size - i);
}
#endif

uint64_t XorWords(const uint8_t* bytes, size_t size) {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2"))
        return XorWordsAVX2(bytes, size);
#endif
    return XorWordsPortable(bytes, size);
}

} // namespace

uint32_t HeaderChecksum(const void* buffer, uint32_t size, uint8_t crcType) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    switch (crcType) {
    case 0: {
        // The XOR of the little-endian 32-bit words, trailing bytes left out: the XOR
        // of the 64-bit words with their halves folded, and a last odd word.
        const uint32_t whole = size / 8 * 8;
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
    return crcType > 1 || HeaderChecksum(buffer, size, crcType) == crc;
}

void GenerateMasterKey(void* buffer, int32_t size, TDiskIO& io) {
    if (size > 0 && !io.RandomBytes(buffer, static_cast<size_t>(size)))
        throw Exception("GenerateMasterKey - the system's random source failed.");
}

std::string RandomSeedString(int32_t count) {
    std::string text;
    for (int32_t i = 0; i < count; ++i) {
        unsigned code = static_cast<unsigned>(Random(2147483647) % 255) + 1;
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else { // the wide character in the platform's ANSI form, UTF-8
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

} // namespace zam
