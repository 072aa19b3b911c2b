// The pieces of BLOB storage that do not need the table manager: where a value's
// blocks come from (free runs of the BLOB data file, most recently freed first, or
// the end of the file), and how a plain value becomes its stored image and back
// (check text, compression, encryption, whole blocks). The table manager runs
// them under its lock and keeps the state they change (TEasyDataManager, Blob ops).
#pragma once

#include "engine/storage/base/EngineTypes.h"
#include "engine/table/containers/BlobArrays.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

class TCipherKeyRing;

// A value of this many plain bytes or more cannot be stored: sizes are 32-bit signed.
constexpr int64_t maxBLOBValueSize = int64_t(INT32_MAX) + 1;

// Where a value of some blocks will lie, worked out without touching the free runs,
// so that a write failing before it is committed changes nothing. The free runs it
// takes are always the last entries of the list (taken whole) and at most one more
// just before them that gives up its head.
struct TBLOBBlockPlan {
    TaaBLOBPartList runs;        // the value's runs, in order
    int32_t takenWhole = 0;      // free runs taken whole: the last ones of the list
    bool split = false;          // the free run before them gave its head
    TaaBLOBPart splitRest{0, 0}; // what is left of that run
    int32_t lastBlockNumber = 0; // the data file's end afterwards, in blocks
};

// Plans blocks for a value: free runs from the last to the first, each taken whole
// while it fits what is still needed, a larger one splitting off its head; what the
// free runs do not cover comes from lastBlockNumber on. Raises when the value would
// reach past a 32-bit data file of that block size.
TBLOBBlockPlan PlanBLOBBlocks(int32_t blocks, int32_t blockSize, const TaaBLOBPartsArray& freeRuns,
                              int32_t lastBlockNumber);

// Applies a plan to the free runs, their count and the data file's end.
void CommitBLOBBlocks(const TBLOBBlockPlan& plan, TaaBLOBPartsArray& freeRuns, int32_t& numDeletedParts,
                      int32_t& lastBlockNumber);

// How a table stores its values.
struct TBLOBCoding {
    int32_t blockSize = 0;
    TCompressionLevel compression = clNone;
    bool encrypted = false;
    std::string password; // the table password (encrypted tables)
    double tableVersion = 0;
    // The table's keys, expanded once for all its values (none: each value expands its own).
    TCipherKeyRing* keys = nullptr;
};

// A value's check text held in place, at most 12 characters: one is made for every value
// written, and a string's construction and release cost more than the text.
class TBLOBCheckText {
public:
    static constexpr size_t kMaxLength = 12; // the BLOB header's room for it
    TBLOBCheckText() = default;
    explicit TBLOBCheckText(std::string_view text) { Assign(text); }
    // The text cut to kMaxLength characters.
    void Assign(std::string_view text) {
        length_ = uint8_t(std::min(text.size(), chars_.size()));
        std::copy_n(text.data(), length_, chars_.data());
    }
    std::string_view View() const { return {chars_.data(), length_}; }

private:
    std::array<char, kMaxLength> chars_{};
    uint8_t length_ = 0;
};

// A value in its stored form, ready for the write-behind log.
struct TBLOBStoredImage {
    std::unique_ptr<uint8_t[]> image; // blocks x blockSize bytes, zero past `stored`; none when
                                      // the image stayed in room the plain value did not own
    const uint8_t* bytes = nullptr;   // where the image lies
    int32_t stored = 0;               // the header's size
    int32_t trueSize = 0;             // the plain size
    TBLOBCheckText checkText;
    int32_t blocks = 0;
};

// The check text kept with a value: the CRC-32 check text cut to 12 characters.
std::string BLOBCheckText(std::span<const uint8_t> plain);
// Whether `stored` is BLOBCheckText(plain), told without making the text a string: every
// value read is checked.
bool IsBLOBCheckText(std::span<const uint8_t> plain, std::string_view stored);

// A value read to be written on unchanged into another table (INSERT ... SELECT): its plain
// bytes, and the check text its header held, already verified over them. Kept from value
// to value by the copy, so that its storage is allocated once, not per value.
struct TBLOBPlainValue {
    std::vector<uint8_t> bytes; // empty: no value
    std::string checkText;
};

// A plain value held in storage of whole blocks, so that a value stored as it is
// (no compression) is coded where it lies and handed on as its own image: one
// allocation and no copy per value.
struct TBLOBPlainImage {
    std::unique_ptr<uint8_t[]> owned; // the storage, unless the value lies in room of someone else
    uint8_t* bytes = nullptr;         // `room` bytes, the first `size` the value
    int32_t size = 0;
    int64_t room = 0;
};

// The room of whole blocks of `blockSize` a plain value of `size` bytes (1 byte to
// 2 GB - 1) takes.
int64_t BLOBPlainRoom(int64_t size, int32_t blockSize);
// Uninitialised room for a plain value of `size` bytes, of its own.
TBLOBPlainImage NewBLOBPlainImage(int64_t size, int32_t blockSize);
// A plain value of `size` bytes in room of just that size that the caller keeps (the
// write-behind log's): a value stored as it is is coded there, without a copy, and its
// image holds only its own bytes, not the zeros that end its last block.
TBLOBPlainImage BLOBPlainImageAt(uint8_t* room, int64_t size, int32_t blockSize);

// Check text, compression, encryption and whole blocks of a plain value of 1 byte or
// more, with the engine's messages on failure. Only the rest of the last block is
// zeroed, where the room reaches it; without compression the image is the plain value's
// own storage. `knownCheckText`, when not empty, is the check text already verified over
// exactly these plain bytes (a value read and written on unchanged): it is taken as it is.
TBLOBStoredImage EncodeBLOBImage(TBLOBPlainImage plain, const TBLOBCoding& coding,
                                 std::string_view knownCheckText = {});
// The same for a value held elsewhere.
TBLOBStoredImage EncodeBLOBValue(std::span<const uint8_t> plain, const TBLOBCoding& coding);

// Deciphers the first `size` stored bytes of a value in place (encrypted tables; others
// are left as they are), with the engine's messages on failure.
void DecipherBLOBBytes(uint8_t* stored, int32_t size, const TBLOBCoding& coding);

// The plain value from the stored bytes of a header (deciphered and decompressed in
// place of `stored`, whose first `size` bytes are meaningful), with the engine's
// messages on failure. Sizes must already be checked against the buffer.
std::vector<uint8_t> DecodeBLOBValue(std::vector<uint8_t> stored, int32_t size, int32_t trueSize,
                                     const TBLOBCoding& coding);
// The same in place: `value` holds the stored bytes and then the plain value. An
// uncompressed value keeps its storage (a copy reuses one buffer for every value).
void DecodeBLOBValueInPlace(std::vector<uint8_t>& value, int32_t size, int32_t trueSize, const TBLOBCoding& coding);

// A value written through a graphic field loses the platform's 8-byte graphic
// header: 10 bytes or more starting 01 00 00 01 with "BM" at offset 8.
bool HasGraphicHeader(std::span<const uint8_t> value);
constexpr int32_t graphicHeaderSize = 8;

} // namespace zam
