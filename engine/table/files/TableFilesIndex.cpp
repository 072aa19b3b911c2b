/*
 * Turns an index file's bytes into checked definitions and record-number arrays, and turns indexes
 * back into those bytes. Reading runs through one bounds-checked cursor in file order: header,
 * definitions, then arrays, each stage starting only when the one before it was good. A failed
 * stage raises nothing; it leaves its usable flag false while the results of earlier stages stay.
 * Writing is the strict side: it raises on an unfit index and gathers header and definitions in a
 * buffer, so the sink gets nothing until all checks have passed.
 */
#include "engine/table/files/TableFilesIndex.h"

#include "engine/table/files/TableFiles.h"
#include "engine/table/files/TableFilesBytes.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace zam {

using namespace tablefiles;

namespace {

// Compared with a strict greater-than, so definitions read for version 2.199 itself have no
// options byte.
constexpr double indexOptionsAbove = 2.199;

// A stored name takes this capacity plus one byte, 21 or 256, however short the name is; reader
// and writer must both use this width or all later offsets shift.
int32_t IndexNameCapacity(double tableVersion) { return TTableFileLayout(tableVersion).ShortNames() ? 20 : 255; }

// A read position that reports, rather than raises, when the file ends.
class TReader {
public:
    explicit TReader(std::span<const uint8_t> data, int64_t at = 0) : data_(data), at_(at) {}

    // Compares with the bytes left instead of adding count to the position, so a huge count cannot
    // overflow; a negative count is refused.
    bool Has(int64_t count) const { return count >= 0 && count <= int64_t(data_.size()) - at_; }

    template <class T>
    bool Read(T& value) {
        // On failure neither the value nor the position changes.
        if (!Has(sizeof(T)))
            return false;
        value = GetLE<T>(data_, at_);
        at_ += int64_t(sizeof(T));
        return true;
    }

    bool ReadBytes(std::vector<uint8_t>& bytes, int64_t count) {
        if (!Has(count))
            return false;
        bytes.assign(data_.begin() + at_, data_.begin() + at_ + count);
        at_ += count;
        return true;
    }

    int64_t Position() const { return at_; }

    bool ReadShortString(std::string& text, int32_t capacity) {
        if (!Has(capacity + 1))
            return false;
        text = GetShortString(data_, at_, size_t(capacity));
        // Moves past the full fixed width, not just the characters the name uses.
        at_ += capacity + 1;
        return true;
    }

private:
    std::span<const uint8_t> data_;
    int64_t at_;
};

enum class TDefinitionRead { good, bad };

// One definition; `nameRead` tells whether its name came from the file.
TDefinitionRead ReadDefinition(TReader& in, double tableVersion, int32_t fieldCount, IndexHeaderType& def,
                               bool& nameRead) {
    std::string name;
    // Set before the name is judged, so the caller can still look at the name of a definition that
    // turns out bad further on.
    nameRead = in.ReadShortString(name, IndexNameCapacity(tableVersion));
    if (!nameRead || name.empty())
        return TDefinitionRead::bad;
    def.indexName.assign(name);
    // Limits the allocation a damaged count could ask for: a table of 9 fields allows 10 * 10 * 10
    // = 1000 key fields.
    int64_t maxKeys = 10 * (int64_t(fieldCount) + 1) * (int64_t(fieldCount) + 1);
    if (!in.Read(def.indexCount) || def.indexCount < 1 || def.indexCount > maxKeys)
        return TDefinitionRead::bad;
    def.indexFields.resize(size_t(def.indexCount));
    for (int32_t& field : def.indexFields) {
        // A key field outside the table would make every key compare read past the slot.
        if (!in.Read(field) || field < -1 || field >= fieldCount)
            return TDefinitionRead::bad;
    }
    // Both flag lists have this length, one bit per key field rounded up to whole bytes: 8 key
    // fields take 1 byte each, 9 take 2.
    int32_t flagBytes = IndexHeaderType::FlagBytes(def.indexCount);
    uint8_t ignoreCase = 0, descending = 0;
    if (!in.ReadBytes(def.indexOrders, flagBytes) || !in.ReadBytes(def.indexCaseIns, flagBytes) ||
        !in.Read(ignoreCase) || !in.Read(descending))
        return TDefinitionRead::bad;
    def.ignoreCase = ignoreCase != 0;
    def.descending = descending != 0;
    if (tableVersion > indexOptionsAbove && !in.Read(def.indexOptions))
        return TDefinitionRead::bad;
    return TDefinitionRead::good;
}

// A built index holds each record number exactly once.
bool ReadArray(TReader& in, int32_t recordCount, std::vector<int32_t>& array) {
    // Checked once for the whole array, before memory is taken for it; the reads in the loop below
    // therefore cannot fail and their result is ignored.
    if (!in.Has(int64_t(recordCount) * 4))
        return false;
    array.resize(size_t(recordCount));
    std::vector<uint8_t> seen(size_t(recordCount), 0);
    for (int32_t& recordNo : array) {
        in.Read(recordNo);
        // With recordCount entries, all in range and none repeated, no number can be missing. For
        // 3 records, 2 0 1 passes, while 2 0 2 is refused at its third entry.
        if (recordNo < 0 || recordNo >= recordCount || seen[size_t(recordNo)])
            return false;
        seen[size_t(recordNo)] = 1;
    }
    return true;
}

} // namespace

bool IsTemporaryIndexName(std::string_view name) { return !name.empty() && name.front() == '$'; }

namespace {

// The header and definitions; false when the file ended or a definition was bad.
bool ReadDefinitions(TReader& in, double tableVersion, int32_t fieldCount, TIndexFileContents& c) {
    if (!in.Read(c.header.state) || !in.Read(c.header.indexCount) || !in.Read(c.header.version))
        return false;
    // A file without definitions counts as unusable, the same as a damaged one.
    if (c.header.indexCount < 1)
        return false;
    // Bounded by the file: a damaged count stops at its end.
    for (int32_t i = 0; i < c.header.indexCount; ++i) {
        IndexHeaderType def;
        bool nameRead = false;
        TDefinitionRead read = ReadDefinition(in, tableVersion, fieldCount, def, nameRead);
        // Counted before the result is looked at, because a definition with a readable name but
        // bad key fields counts too.
        if (nameRead && def.indexName.length > 0 && def.indexName.data[0] == '@')
            ++c.automaticNameCount;
        if (read == TDefinitionRead::bad) {
            // One bad definition discards those already read; the header and the name count stay
            // filled.
            c.definitions.clear();
            return false;
        }
        c.definitions.push_back(std::move(def));
    }
    c.definitionsUsable = true;
    return true;
}

} // namespace

TIndexFileContents DecodeIndexFile(std::span<const uint8_t> file, double tableVersion, int32_t fieldCount,
                                   int32_t recordCount, int32_t tableState) {
    TIndexFileContents c;
    TReader in(file);
    if (!ReadDefinitions(in, tableVersion, fieldCount, c))
        return c;
    if (recordCount <= 0) {
        // One empty array per definition keeps both lists parallel. The stored state is not
        // compared here, as there are no record numbers that could be out of date.
        c.arrays.assign(c.definitions.size(), {});
        c.arraysUsable = true;
        return c;
    }
    // Arrays written at another state of the table may not fit its records, so only the
    // definitions are kept.
    if (c.header.state != tableState)
        return c;
    c.arrays.resize(c.definitions.size());
    for (std::vector<int32_t>& array : c.arrays) {
        if (!ReadArray(in, recordCount, array)) {
            c.arrays.clear();
            return c;
        }
    }
    c.arraysUsable = true;
    return c;
}

TIndexFileContents DecodeIndexFileDefinitions(std::span<const uint8_t> firstBytes, int64_t fileSize,
                                              double tableVersion, int32_t fieldCount, int32_t recordCount,
                                              int32_t tableState, bool& complete) {
    TIndexFileContents c;
    TReader in(firstBytes);
    // A failed read is final only when firstBytes is already the whole file; otherwise the cause
    // may be the cut, and the caller has to try again with all bytes.
    complete = ReadDefinitions(in, tableVersion, fieldCount, c) || int64_t(firstBytes.size()) >= fileSize;
    if (!complete || !c.definitionsUsable)
        return c;
    if (recordCount <= 0) { // no arrays to read: as DecodeIndexFile gives it
        c.arrays.assign(c.definitions.size(), {});
        c.arraysUsable = true;
        return c;
    }
    if (c.header.state != tableState)
        return c;
    // The arrays follow the last definition directly. One definition with a 255-character name
    // field, one key field and an options byte takes 269 bytes, so after the 16-byte header the
    // offset is 285.
    const int64_t offset = in.Position();
    c.arraysOffset = offset;
    // The product is formed in 64 bits: 3 indexes of 1,000,000 records need 12,000,000 bytes after
    // the offset. Longer files pass too.
    c.arraysUsable = fileSize - offset >= int64_t(c.definitions.size()) * recordCount * 4;
    return c;
}

// An empty result means no records or too few bytes. The values come back as stored, without the
// range and duplicate checks of ReadArray.
std::vector<int32_t> DecodeIndexArray(std::span<const uint8_t> bytes, int32_t recordCount) {
    std::vector<int32_t> array;
    TReader in(bytes);
    if (recordCount <= 0 || !in.Has(int64_t(recordCount) * 4))
        return array;
    array.resize(size_t(recordCount));
    std::memcpy(array.data(), bytes.data(), array.size() * sizeof(int32_t));
    FromLittleEndianWords(array);
    return array;
}

void EncodeIndexFileTo(const IndexFileHeaderType& header, std::span<const TIndexToSave> indexes,
                       double tableVersion, int32_t recordCount, int32_t tableState, const TIndexFileSink& put) {
    int32_t nameCapacity = IndexNameCapacity(tableVersion);
    std::vector<const TIndexToSave*> saved;
    for (const TIndexToSave& index : indexes) {
        if (index.definition == nullptr)
            throw Exception("Error in TEasyDataManager.SaveIndexesToDisk - Index header 0 pointer!");
        if (!IsTemporaryIndexName(index.definition->indexName.str()))
            saved.push_back(&index);
    }
    std::vector<uint8_t> out;
    auto putValue = [&out](auto value) {
        size_t at = out.size();
        out.resize(at + sizeof(value));
        PutLE(std::span<uint8_t>(out), int64_t(at), value);
    };
    // State and count come from the arguments and the filtered list, not from header, so the count
    // matches the definitions that follow.
    putValue(int32_t(tableState));
    putValue(int32_t(saved.size()));
    putValue(double(header.version));
    for (const TIndexToSave* index : saved) {
        const IndexHeaderType& def = *index->definition;
        if (def.indexCount < 0 || size_t(def.indexCount) > def.indexFields.size())
            throw Exception("Error in TEasyDataManager.SaveIndexesToDisk - index " + def.indexName.str() +
                            " has fewer key fields than its count.");
        size_t at = out.size();
        out.resize(at + size_t(nameCapacity) + 1);
        PutShortString(out, int64_t(at), size_t(nameCapacity), def.indexName.str());
        putValue(def.indexCount);
        for (int32_t k = 0; k < def.indexCount; ++k)
            putValue(def.indexFields[size_t(k)]);
        size_t flagBytes = size_t(IndexHeaderType::FlagBytes(def.indexCount));
        for (const std::vector<uint8_t>* flags : {&def.indexOrders, &def.indexCaseIns}) {
            // Brought to exactly flagBytes, since the reader derives the length from the key
            // count. Missing bytes become 0, which FlagBit also reports for them: with 9 key
            // fields and one byte given, the ninth is stored as not ascending.
            std::vector<uint8_t> bytes(flagBytes, 0);
            std::copy_n(flags->begin(), std::min(flags->size(), flagBytes), bytes.begin());
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
        putValue(uint8_t(def.ignoreCase ? 1 : 0));
        putValue(uint8_t(def.descending ? 1 : 0));
        putValue(def.indexOptions);
    }
    // Every array is checked before the first byte goes out: a refused file is not begun.
    if (recordCount > 0)
        for (const TIndexToSave* index : saved)
            if (index->Count() != recordCount)
                throw Exception("Error in TEasyDataManager.SaveIndexesToDisk - index " +
                                index->definition->indexName.str() + " holds " + std::to_string(index->Count()) +
                                " records, the table " + std::to_string(recordCount) + ".");
    put(out);
    if (recordCount <= 0)
        return;
    // The arrays are most of the file: handed out run by run where the index keeps them.
    for (const TIndexToSave* index : saved)
        index->ForEachRun([&](const int32_t* values, int32_t count) {
            // The values in memory already have the file's byte order, so the sink sees the
            // index's own storage. The other branch reuses one buffer for each run, so a sink must
            // use or copy the bytes before it returns.
            if constexpr (std::endian::native == std::endian::little) {
                put(std::span(reinterpret_cast<const uint8_t*>(values), size_t(count) * 4));
            } else {
                out.clear();
                for (int32_t k = 0; k < count; ++k)
                    putValue(values[k]);
                put(out);
            }
        });
}

std::vector<uint8_t> EncodeIndexFile(const IndexFileHeaderType& header, std::span<const TIndexToSave> indexes,
                                     double tableVersion, int32_t recordCount, int32_t tableState) {
    std::vector<uint8_t> image;
    EncodeIndexFileTo(header, indexes, tableVersion, recordCount, tableState,
                      [&image](std::span<const uint8_t> bytes) { image.insert(image.end(), bytes.begin(), bytes.end()); });
    return image;
}

int32_t StoredIndexFileState(std::span<const uint8_t> firstBytes) {
    // Asks for the full 16 bytes although only the first 4 are read, so a file cut inside its
    // header yields -1 and not a state.
    if (firstBytes.size() < size_t(indexFileHeaderSize))
        return -1;
    return GetLE<int32_t>(firstBytes, 0);
}

} // namespace zam
