// Record encryption and checks, the password test, and the look-ups of fields
// and indexes.
#include "engine/storage/stores/AbstractFile.h"
#include "engine/storage/crypto/ETblCipher.h"
#include "engine/storage/crypto/ETblHash.h"
#include "engine/table/manager/EasyDataManager.h"
#include "engine/table/manager/EngineCallbacks.h"
#include "engine/table/files/TableFilesIO.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace zam {

namespace {

// Longest check text kept with a record. Writing and checking both cut to this length, so changing
// it alters the bytes stored beside each record.
constexpr int32_t checkTextCapacity = 12;

// The plain text of a password check: random bytes, then this tag.
constexpr size_t passwordCheckSaltSize = 8;
constexpr uint8_t passwordCheckTag[] = {'Z', 'A', 'M', 'T', 'A', 'B', 'L', 'E'};
// 8 random bytes and the 8 tag bytes fill the 16 bytes of TPasswordCheck exactly; a change to
// either part must keep that sum.
static_assert(passwordCheckSaltSize + sizeof passwordCheckTag == std::tuple_size_v<TPasswordCheck>);

// The cut happens here, for storing and comparing alike. If only the stored copy were cut, a
// computed text of more than 12 characters could never equal it.
std::string ComputedCheckText(const uint8_t* inBuffer, int32_t inSize) {
    std::string text = CheckText(inBuffer, inSize);
    if (text.empty())
        throw Exception("check text is empty");
    return text.substr(0, checkTextCapacity);
}

// Closes the files at scope end when they were opened for a test.
class TFilesForTest {
public:
    // With opened false the destructor leaves the files alone, so a test run on a table that was
    // already open does not close it.
    TFilesForTest(TEasyDataManager& manager, bool opened) : manager_(manager), opened_(opened) {}
    ~TFilesForTest() {
        if (opened_)
            manager_.CloseFiles();
    }
    // A copy would close the files a second time.
    TFilesForTest(const TFilesForTest&) = delete;
    TFilesForTest& operator=(const TFilesForTest&) = delete;

private:
    TEasyDataManager& manager_;
    bool opened_;
};

} // namespace

// Writes the whole ShortString object, not just its characters, so outBuffer needs room for sizeof
// stored bytes.
void TEasyDataManager::CountBufferCrc(const uint8_t* inBuffer, int32_t inSize, uint8_t* outBuffer) const {
    ShortString<checkTextCapacity> stored;
    stored.assign(ComputedCheckText(inBuffer, inSize));
    std::memcpy(outBuffer, &stored, sizeof stored);
}

// The stored text must be the whole computed text: a shorter stored text that is
// only a prefix of it does not pass.
bool TEasyDataManager::CheckBufferCrc(const uint8_t* inBuffer, int32_t inSize, const uint8_t* crcBuffer) const {
    ShortString<checkTextCapacity> stored;
    std::memcpy(&stored, crcBuffer, sizeof stored);
    const std::string text = stored.str();
    // An empty stored text fails before anything is computed.
    return !text.empty() && text == ComputedCheckText(inBuffer, inSize);
}

// Mode 1 enciphers and any other value deciphers, in place. Only the first recordSize bytes are
// transformed, while the check text goes to recCrcOffset. That field has to lie outside those
// bytes, because storing the text inside them would change the very data it was computed from. The
// buffer must therefore reach past the check field.
void TEasyDataManager::ChangeBufferEncryption(uint8_t* inBuffer, uint8_t mode) const {
    if (!inBuffer)
        throw Exception("Error in TEasyDataManager.ChangeBufferEncryption - buffer 0 pointer.");
    const int32_t size = layout.recordSize;
    const std::string password = FPassword.str();
    if (mode == 1) {
        try {
            // The check is taken from the plain bytes, so it has to come before Encipher; decoding
            // mirrors this by deciphering first and comparing afterwards.
            CountBufferCrc(inBuffer, size, inBuffer + layout.recCrcOffset);
        } catch (...) {
            throw Exception("Error in TEasyDataManager.CountBufferCrc - crc calc error, encoding");
        }
        try {
            if (size > 0)
                recordCiphers_.Encipher(password, inBuffer, size);
        } catch (...) {
            throw Exception("Error in TEasyDataManager.ChangeBufferEncryption - encoding error.");
        }
        return;
    }
    try {
        if (size > 0)
            recordCiphers_.Decipher(password, inBuffer, size);
    } catch (...) {
        throw Exception("Error in TEasyDataManager.ChangeBufferEncryption - decoding error.");
    }
    bool matches;
    try {
        matches = CheckBufferCrc(inBuffer, size, inBuffer + layout.recCrcOffset);
    } catch (...) {
        throw Exception("Error in TEasyDataManager.ChangeBufferEncryption - crc calc error, decoding 2");
    }
    // A wrong password normally shows up here, as deciphered bytes that do not fit their check. By
    // then inBuffer has already been overwritten.
    if (!matches)
        throw Exception("Error in TEasyDataManager.ChangeBufferEncryption - crc error, decoding");
}

// Clearing comes first, so a table without a cipher or a password, or a failure while enciphering,
// leaves the all-zero block that stands for no check. Only the header in memory is changed here.
void TEasyDataManager::SetPasswordCheck() {
    TDataManagerLock lock(*this);
    tableHeader.passwordCheck = {};
    if (!tableHeader.cipherUsed || FPassword.length == 0)
        return;
    TPasswordCheck check;
    std::random_device random;
    // A zero block would read as no check: drawn again (it practically never is).
    do {
        for (size_t i = 0; i < passwordCheckSaltSize; ++i)
            check[i] = uint8_t(random());
        // Encipher works in place, so the tag has to be laid down again on each pass.
        std::copy(std::begin(passwordCheckTag), std::end(passwordCheckTag), check.begin() + passwordCheckSaltSize);
        recordCiphers_.Encipher(FPassword.str(), check.data(), int(check.size()));
    } while (std::all_of(check.begin(), check.end(), [](uint8_t b) { return b == 0; }));
    tableHeader.passwordCheck = check;
}

bool TEasyDataManager::PasswordCheckMatches() const {
    if (FPassword.length == 0)
        return false;
    // Deciphers a copy, leaving the header's block intact. Call it only when HasPasswordCheck
    // holds, since a cleared block proves nothing.
    TPasswordCheck plain = tableHeader.passwordCheck;
    recordCiphers_.Decipher(FPassword.str(), plain.data(), int(plain.size()));
    return std::equal(std::begin(passwordCheckTag), std::end(passwordCheckTag), plain.begin() + passwordCheckSaltSize);
}

// Tests FPassword in steps: the header's check block if there is one, then the first record slot
// if there are records. An empty password fails even for an unencrypted table, while any other
// password passes there. Failures to open, read or decipher within the guarded steps come back as
// false.
bool TEasyDataManager::TryToOpenEncryptedTable() {
    TDataManagerLock lock(*this);
    if (FPassword.length == 0)
        return false;
    const bool openHere = tableFile == nullptr;
    if (openHere) {
        try {
            if (!OpenFiles(false)) {
                CloseFiles();
                return false;
            }
        } catch (...) {
            CloseFiles();
            return false;
        }
    }
    // Declared after the lock, so it is destroyed first and the files close while the lock is
    // still held.
    TFilesForTest closeAfter(*this, openHere);
    if (!tableHeader.cipherUsed)
        return true;
    const bool checked = HasPasswordCheck(tableHeader);
    try {
        if (checked && !PasswordCheckMatches())
            return false;
    } catch (...) {
        return false;
    }
    // A table without a check and without records has nothing to prove its password by.
    if (tableHeader.recordCount == 0)
        return true;
    try {
        std::vector<uint8_t> slot = ReadFileBytes(*tableFile, layout.SlotOffset(0), layout.recInfoBufferSize);
        if (int64_t(slot.size()) < layout.recInfoBufferSize)
            return false;
        // Mode 0 deciphers and throws when the check does not match, which the catch turns into a
        // failed test.
        ChangeBufferEncryption(slot.data(), 0);
    } catch (...) {
        return false;
    }
    // Reached only after slot 0 has deciphered correctly, so a check block is never made from an
    // unproven password.
    if (!checked)
        SetPasswordCheck();
    return true;
}

bool TEasyDataManager::IsTableEncrypted() {
    TDataManagerLock lock(*this);
    if (isTableOpened)
        return tableHeader.cipherUsed;
    if (!OpenFiles(false)) {
        CloseFiles();
        return false;
    }
    TFilesForTest closeAfter(*this, true);
    // The result is copied before closeAfter closes the files.
    return tableHeader.cipherUsed;
}

// Returns false with FPassword unchanged when no password was given. True means only that one was
// taken over, not that it fits the table.
bool TEasyDataManager::ShowPassDialog(const std::string& TableName) {
    std::string typed;
    if (!EngineAskTablePassword(TableName, typed))
        return false;
    FPassword.assign(typed); // at most 255 characters are kept
    return true;
}

// ---- look-ups ----

int TEasyDataManager::InternalGetFieldNo(const std::string& FieldName, bool ExceptionAllowed) const {
    const int32_t fieldNo = indexList.FieldNoOf(FieldName);
    // -2 means not found. Callers that pass ExceptionAllowed as false must test for it themselves.
    if (fieldNo == -2 && ExceptionAllowed)
        throw Exception("Error in TEasyDataManager.InternalGetFieldNo - field \"" + FieldName + "\" not found!");
    return fieldNo;
}

int TEasyDataManager::InternalGetIndexNo(const std::string& IndexName) const {
    return indexList.IndexOf(IndexName);
}

// Accepts one number on either side of the real fields as auto-increment. With 5 fields, 0 to 4
// read the header list, -1 and 5 give ftAutoInc, and -2 or 6 throws.
TFieldType TEasyDataManager::InternalGetFieldType(int FieldNo) const {
    if (FieldNo == -1 || FieldNo == int(fieldHeaderList.size()))
        return ftAutoInc;
    if (FieldNo < -1 || FieldNo > int(fieldHeaderList.size()))
        throw Exception("Error in TEasyDataManager.InternalGetFieldType - invalid field number " +
                        std::to_string(FieldNo) + ".");
    return fieldHeaderList[size_t(FieldNo)].fieldType;
}

void TEasyDataManager::SetAutoIncValue(int32_t value) {
    TDataManagerLock lock(*this);
    // The header holds one less than the given value: 100 is stored as 99. Subtracting as unsigned
    // lets the lowest int32_t wrap round instead of overflowing a signed type.
    tableHeader.sequenceValue = int32_t(uint32_t(value) - 1u);
}

} // namespace zam
