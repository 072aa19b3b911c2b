// Reading and writing a table's record file, index file and BLOB index through the
// table-file class. The byte layouts are in TableFiles.h, TableFilesIndex.h and
// TableFilesBlobIndex.h; these functions add the file positions, sizes and the rules
// that protect stored data: nothing is cut or written before the headers proved
// sound, and a file opened read-only is never written.
#pragma once

#include "engine/table/files/TableFiles.h"
#include "engine/table/files/TableFilesBlobIndex.h"
#include "engine/table/files/TableFilesIndex.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace zam {

class TAbstractFile;

// count bytes from offset, fewer when the file ends first.
std::vector<uint8_t> ReadFileBytes(TAbstractFile& file, int64_t offset, int64_t count);

// Reads the record file's headers (version recognition, header, field headers,
// slot layout) and validates them; then a file longer than its slots is cut, unless
// readOnly is set or the file was opened read-only. A damaged or unknown header
// raises before anything is changed.
TTableFileHeaders LoadTableHeaders(TAbstractFile& file, std::string_view tableName, bool readOnly);

// The header alone as it is on disk, read in the layout of `version`.
TableHeaderType InternalLoadTableHeader(TAbstractFile& file, double version);

// Writes header and field headers from offset 0 in the layout of the headers'
// version, keeping the reserved bytes already stored, so slot offsets stay put.
void SaveTableHeaders(TAbstractFile& file, const TTableFileHeaders& headers);

// Sets the record file to header plus all slots when its size differs.
void FixRecordFileSize(TAbstractFile& file, const TTableFileHeaders& headers);

// Moves a table below 2.199 to the current layout (4.5): header, field headers and
// every slot at its new offset (slots of tables below 1.24 get the short null bitmap),
// and stamps the version. The record cache and write-behind log of the table must be
// made anew afterwards (slot offsets and sizes change); the log must be empty before.
void UpgradeRecordFile(TAbstractFile& file, TTableFileHeaders& headers, bool readOnly);

// The index file read and validated for a table (see DecodeIndexFile).
TIndexFileContents LoadIndexFile(TAbstractFile& file, double tableVersion, int32_t fieldCount, int32_t recordCount,
                                 int32_t tableState);
// Its header and definitions only, read from the file's first bytes, the arrays left
// in the file (see DecodeIndexFileDefinitions); the whole file as LoadIndexFile reads
// it when the definitions are longer than those bytes.
TIndexFileContents LoadIndexFileDefinitions(TAbstractFile& file, double tableVersion, int32_t fieldCount,
                                            int32_t recordCount, int32_t tableState);
// Entries first .. first + count - 1 of array `index` (each recordCount entries long)
// of an index file whose arrays begin at arraysOffset, into out; false when the file
// does not hold them.
bool LoadIndexArrayPart(TAbstractFile& file, int64_t arraysOffset, int32_t index, int32_t recordCount,
                        int32_t first, int32_t count, int32_t* out);
// Writes an index file from offset 0, its bytes handed in order to the sink that encode
// is given (see EncodeIndexFileTo), and cuts the file after them. Only the pages that
// differ from the stored file are written, and so journalled.
void SaveIndexFile(TAbstractFile& file, const std::function<void(const TIndexFileSink&)>& encode);
// The same for an image at hand.
void SaveIndexFile(TAbstractFile& file, std::span<const uint8_t> image);
// The state stored in the index file; -1 when it is shorter than its header.
int32_t ReadIndexFileState(TAbstractFile& file);

// Reads the BLOB index file into the in-memory index (tables below 1.249: the
// uncompressed image; from 1.249 to below 2.199: refused as unsupported). Raises the
// engine's messages on a file that does not decompress or is damaged; the in-memory
// index is then unchanged. With pieces, a file that a save in pieces wrote hands them
// its layout (TBLOBIndexPieces::Recover); any other file leaves them empty.
void LoadBLOBIndexFile(TAbstractFile& file, double tableVersion, const TBLOBIndexExpectation& expected,
                       std::string_view tableName, TBLOBIndexRefs index, TBLOBIndexPieces* pieces = nullptr);

// The BLOB index file's header alone, checked as LoadBLOBIndexFile checks it, read from
// as little of the compressed stream as holds it. For tables of the current format.
BLOBIndexFileHeaderType LoadBLOBIndexFileHeader(TAbstractFile& file, const TBLOBIndexExpectation& expected,
                                                std::string_view tableName);

// Writes the BLOB index: with records, the compressed image behind its plain size;
// without records, the BLOB data file is emptied too and the index holds the empty
// header. blobDataFile may be null only when the index has records.
void SaveBLOBIndexFile(TAbstractFile& blobIndexFile, TAbstractFile* blobDataFile, TBLOBIndexRefs index);
// A save between the exact ones, through the kept pieces (TBLOBIndexPieces): only what
// changed since their last save is written. The index must hold records.
void SaveBLOBIndexFileInPieces(TAbstractFile& blobIndexFile, TBLOBIndexRefs index, TBLOBIndexPieces& pieces);

} // namespace zam
