// Small enumerations shared across the engine's layers.
#pragma once

#include <cstdint>

namespace zam {

// BLOB compression level; values 1..3 are the modes of aaCompressBuffer (stored in table headers).
enum TCompressionLevel : uint8_t { clNone = 0, clFastest = 1, clDefault = 2, clMax = 3 };

// Where a database's files live; the second half of a store's registry key.
enum TaaFileStoreMode : uint8_t {
    fsmDefault = 0,  // the database's own store; resolved by the database manager
    fsmDisk = 1,     // files in the disk directory named by the database name
    fsmESFS = 2,     // files inside the single-file volume named by the database name
    fsmInMemory = 3, // files held in memory
    fsmTemporary = 4 // delete-on-close files in the disk directory named by the database name
};

// Page geometry of a volume that is created.
enum TDatabaseFileMode : uint8_t { dfmCompact = 0, dfmNormal = 1, dfmLarge = 2 };

// How hard the journal and the files are pushed to the disk, as a database's
// "synchronous" setting: Off leaves it to the operating system (safe against a
// crash of the program, not of the machine); Normal syncs the journal before the
// files are overwritten and the files before the journal goes, and trusts the file
// system to keep the order of its folder entries (a journalling one does); Full
// syncs the folder too: once the journal is made, after files were made or
// deleted, after renames, and after the journal is deleted (the commit), so that
// a power loss never brings back the journal of a completed span.
enum class TSyncMode : uint8_t { Off = 0, Normal = 1, Full = 2 };

} // namespace zam
