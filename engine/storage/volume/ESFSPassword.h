// Password headers of a volume or of a file inside it. A random 32-byte master key
// enciphers the data; the header keeps that key enciphered under the password with
// a check value, and optionally the password itself enciphered under the answer to
// a control question, so a password can be checked, recovered and changed without
// touching the data.
#pragma once

#include "engine/storage/io/PlainFileSystemIO.h"
#include "engine/storage/volume/ESFSFormat.h"

#include <cstdint>
#include <string>

namespace zam {

// The key under which every control question is enciphered.
constexpr char kControlQuestionKey[] = "qWm;R,>!&Z%*803hx";
// A key string: the 32 master-key bytes and one zero byte, all 33 of which key the
// page cipher.
constexpr int32_t kKeyStringLength = kMasterKeySize + 1;

// A new header with a new master key. Raises for a password over 32 or a question
// over 100 characters; an empty password raises the cipher's "not initialized".
// The key comes from io's random source.
void MakePasswordHeader(TPasswordHeader& header, const std::string& password, const std::string& question,
                        const std::string& answer, TDiskIO& io = *SystemDiskIO());
// The same around a given 32-byte master key, so the question, the answer or the
// password can change while the data stay enciphered under the same key.
void MakePasswordHeaderForKey(TPasswordHeader& header, const uint8_t* masterKey, const std::string& password,
                              const std::string& question, const std::string& answer);
// The key string under this password (set also when the password is refused);
// true when the password is right. An empty password is refused and leaves
// keyString as it was.
bool DecodeMasterKey(const TPasswordHeader& header, const std::string& password, std::string& keyString);
// The stored password recovered with the control answer (set also when the answer
// is refused); true when the answer is right. An empty answer leaves password as it was.
bool RestorePasswordFromHeader(const TPasswordHeader& header, const std::string& answer, std::string& password);
// The control question in plain text ("" without one).
std::string DecodeControlQuestion(const TPasswordHeader& header);

// Check value of a header or page: type 0 the XOR of the size div 4 little-endian
// words, type 1 CRC-16/ARC from 0, any other type 0.
uint32_t HeaderChecksum(const void* buffer, uint32_t size, uint8_t crcType);
// Types 0 and 1 compare with HeaderChecksum; any other type passes.
bool CheckHeaderChecksum(const void* buffer, uint32_t size, uint8_t crcType, uint32_t crc);

// Key material from the operating system's random source; raises when it fails.
void GenerateMasterKey(void* buffer, int32_t size, TDiskIO& io = *SystemDiskIO());
// count characters of codes 1 to 255 from the process-wide generator, as UTF-8 text.
std::string RandomSeedString(int32_t count);

} // namespace zam
