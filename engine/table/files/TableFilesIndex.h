// The index file of a table (t + ".idx"): a 16-byte header, the saved index
// definitions, and for a table with records one array of physical record numbers in
// key order per saved index. Reading validates everything it takes from the file, so
// a damaged file leads to a rebuild of the indexes, never to a bad array.
#pragma once

#include "engine/storage/base/ShortString.h"
#include "engine/table/containers/ChunkedRows.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace zam {

constexpr int32_t indexFileHeaderSize = 16;

struct IndexFileHeaderType {
    int32_t state = 0;        // the table's state when the file was written
    int32_t indexCount = 0;   // definitions that follow
    double version = 4.5;     // kept as read and written back
};

// One index definition.
struct IndexHeaderType {
    ShortString<255> indexName;
    int32_t indexCount = 0;             // key fields
    std::vector<int32_t> indexFields;   // field numbers in key order; -1 is the record id
    std::vector<uint8_t> indexOrders;   // bit k set: key field k ascending
    std::vector<uint8_t> indexCaseIns;  // bit k set: key field k case-insensitive
    bool ignoreCase = false;
    bool descending = false;
    uint8_t indexOptions = 0;           // set of the index options, one bit each

    // Bytes of indexOrders and indexCaseIns for n key fields.
    static int32_t FlagBytes(int32_t n) { return (n + 7) / 8; }
    // Bit k of indexOrders or indexCaseIns; a byte the list lacks reads as clear.
    static bool FlagBit(const std::vector<uint8_t>& flags, int32_t k) {
        const size_t byte = size_t(k) / 8;
        return byte < flags.size() && (flags[byte] >> (k % 8) & 1) != 0;
    }
    static void SetFlagBit(std::vector<uint8_t>& flags, int32_t k, bool on) {
        const uint8_t mask = uint8_t(1u << (k % 8));
        if (on)
            flags[size_t(k / 8)] |= mask;
        else
            flags[size_t(k / 8)] &= uint8_t(~mask);
    }
};

// Temporary in-memory indexes ("$...") are never saved.
bool IsTemporaryIndexName(std::string_view name);

// What an index file holds for the table that reads it.
struct TIndexFileContents {
    IndexFileHeaderType header;           // as stored (zero when the file has no header)
    // The header was usable and every definition good: the definitions are kept.
    bool definitionsUsable = false;
    std::vector<IndexHeaderType> definitions;
    // Definitions read (good or not) whose name begins with "@": more than one asks
    // for the per-field automatic indexes when the definitions are made anew.
    int32_t automaticNameCount = 0;
    // Every array was read and is a permutation of the record numbers; otherwise
    // every index is rebuilt from the records.
    bool arraysUsable = false;
    std::vector<std::vector<int32_t>> arrays;
    // Set when the arrays were left in the file (arrays empty): where the first one
    // begins, each recordCount entries long, in the order of the definitions; then
    // arraysUsable only says that the file is long enough and of the table's state.
    int64_t arraysOffset = -1;
};

// Reads an index file image for a table of the given version, field count, record
// count and state.
TIndexFileContents DecodeIndexFile(std::span<const uint8_t> file, double tableVersion, int32_t fieldCount,
                                   int32_t recordCount, int32_t tableState);

// The header and definitions from the first bytes of an index file of fileSize bytes,
// the arrays left in the file (see arraysOffset). `complete` is false when the bytes
// ended inside the definitions: the caller then reads the whole file.
TIndexFileContents DecodeIndexFileDefinitions(std::span<const uint8_t> firstBytes, int64_t fileSize,
                                              double tableVersion, int32_t fieldCount, int32_t recordCount,
                                              int32_t tableState, bool& complete);
// One stored array of recordCount record numbers.
std::vector<int32_t> DecodeIndexArray(std::span<const uint8_t> bytes, int32_t recordCount);

// One index as it is saved: its definition and, for a table with records, its array,
// either given or read where the index keeps it (entries set: no copy of the array).
struct TIndexToSave {
    const IndexHeaderType* definition;
    std::vector<int32_t> recordNumbers;
    const TIndexEntries* entries = nullptr;

    int64_t Count() const { return entries ? entries->Count() : int64_t(recordNumbers.size()); }
    // Calls visit(values, count) for every run of the array in order.
    template <class Visit>
    void ForEachRun(Visit&& visit) const {
        if (entries)
            entries->ForEachRun([&](int32_t, const int32_t* values, int32_t count) { visit(values, count); });
        else
            visit(recordNumbers.data(), int32_t(recordNumbers.size()));
    }
};

// Receives a file's bytes in order, a span at a time.
using TIndexFileSink = std::function<void(std::span<const uint8_t>)>;

// The whole index file: the header (indexCount and state set here, version as given),
// the definitions of the saved indexes (temporary ones skipped), then their arrays when
// the table has records. Raises when an array is not recordCount long, before any byte
// goes to put. The arrays go out run by run as the indexes keep them: a save holds no
// image of them, which for a large table would be pages touched afresh at each flush.
void EncodeIndexFileTo(const IndexFileHeaderType& header, std::span<const TIndexToSave> indexes,
                       double tableVersion, int32_t recordCount, int32_t tableState, const TIndexFileSink& put);
// The same bytes as one image.
std::vector<uint8_t> EncodeIndexFile(const IndexFileHeaderType& header, std::span<const TIndexToSave> indexes,
                                     double tableVersion, int32_t recordCount, int32_t tableState);

// The state stored in an index file, or -1 when it is shorter than its header.
int32_t StoredIndexFileState(std::span<const uint8_t> firstBytes);

} // namespace zam
