/*
 * Implements the file stores that hold a database's files: a common base, a disk store, a
 * temporary store on top of it and a memory store. Public calls of the base check the name and
 * pass on to the Do... methods of the kind; files opened are put on the store's list, which owns
 * them until they are deleted and take themselves off. Names match regardless of letter case, so
 * the disk store first looks up the spelling really on disk. Outside temporary mode its I/O runs
 * through a journal shared by files of one base name. In the memory store the list of open files
 * is itself the file system.
 */
#include "engine/storage/stores/PlainFileSystem.h"

#include "engine/storage/base/EngineHelpers.h"
#include "engine/storage/base/QuotedName.h"
#include "engine/storage/io/ReplaceFile.h"
#include "engine/storage/text/ETblStrFunc.h"
#include "platform/SysUtils.h"

#include <algorithm>
#include <vector>

namespace zam {

namespace {

// Case-insensitive order of names, for listings that do not depend on the
// order in which the directory happens to return its entries.
bool NameLess(const std::string& a, const std::string& b) {
    // Names equal but for case are ordered by their bytes, so "A.DAT" always comes before "a.dat".
    // Without this second test their order after sorting would be left open.
    int order = CompareAnsiStrNoCase(a, b);
    return order < 0 || (order == 0 && a < b);
}

// Closes a file through its store when the copy is over, also when it fails.
class TStoreFileCloser {
public:
    TStoreFileCloser(TAbstractPlainFileSystem& store, TAbstractFile* file) : store_(store), file_(file) {}
    // The file must be one this store opened: CloseFile raises for a foreign one, and an exception
    // leaving a destructor ends the process. Null is accepted.
    ~TStoreFileCloser() { store_.CloseFile(file_); }
    TStoreFileCloser(const TStoreFileCloser&) = delete;
    TStoreFileCloser& operator=(const TStoreFileCloser&) = delete;

private:
    TAbstractPlainFileSystem& store_;
    TAbstractFile* file_;
};

} // namespace

// Guards the joining of directory and name: a plain name cannot lead out of the store's directory.
// "orders.dat" passes; "sub/a.dat", "." and also "a..b" do not, as two dots are refused anywhere.
bool IsPlainFileName(const std::string& Name) {
    // The length 3 is given because the last refused character is NUL, at which a string built
    // from the bare literal would end.
    return !Name.empty() && Name.find_first_of(std::string("/\\\0", 3)) == std::string::npos &&
           Name.find("..") == std::string::npos && Name != ".";
}

// The engine's fixed collation folds case, never the process locale, so a
// name finds its file the same way on every machine.
bool SameFileName(const std::string& A, const std::string& B) {
    return CompareAnsiStrNoCase(A, B) == 0;
}

// The extension includes its dot and starts at the last one: "a.b.dat" gives ".dat", "orders"
// gives "". A name such as ".dat" is all extension, which leaves WithoutFileExt an empty base.
std::string ExtractFileExt(const std::string& Name) {
    size_t dot = Name.rfind('.');
    return dot == std::string::npos ? std::string() : Name.substr(dot);
}

std::string WithoutFileExt(const std::string& Name) {
    return Name.substr(0, Name.size() - ExtractFileExt(Name).size());
}

// The first spelling added is the one kept, so the caller's order decides which of "A" and "a" is
// listed.
void AddUniqueFileName(std::vector<std::string>& List, const std::string& Name) {
    for (const std::string& present : List)
        if (SameFileName(present, Name))
            return;
    List.push_back(Name);
}

// Gives the spelling under which the file is on disk. Directory must be empty or end in a slash,
// as the name is simply appended. With no match the asked name comes back unchanged, which is the
// spelling a new file then gets.
std::string FindDiskFileName(TDiskIO& IO, const std::string& Directory, const std::string& FileName) {
    // An exact match wins over other spellings and saves reading the directory.
    if (IO.Identity(Directory + FileName))
        return FileName;
    std::vector<TDirEntry> entries;
    IO.ListDirectory(Directory, entries);
    const std::string* found = nullptr;
    // Of several spellings the smallest by bytes is taken, whatever order the directory returns:
    // asked for "Orders.dat" with "orders.dat" and "ORDERS.DAT" present, it picks "ORDERS.DAT".
    for (const TDirEntry& entry : entries)
        if (SameFileName(entry.Name, FileName) && (!found || entry.Name < *found))
            found = &entry.Name;
    return found ? *found : FileName;
}

// ---- TAbstractPlainFileSystem ----

TAbstractPlainFileSystem::TAbstractPlainFileSystem(std::string NewDatabaseName, TaaFileStoreMode NewFileStoreMode)
    : FDatabaseName(std::move(NewDatabaseName)), FFileStoreMode(NewFileStoreMode) {}

TAbstractPlainFileSystem::~TAbstractPlainFileSystem() {
    // Takes the front afresh each time, because each deletion changes the list and would upset an
    // iterator.
    while (!FOpenFileList.empty())
        delete FOpenFileList.front(); // the file takes itself off the list
}

// A bad name raises here, whereas DeleteFile, RenameFile and FileExists just answer false. Derived
// stores can therefore rely on plain names in their Do... methods.
TAbstractFile* TAbstractPlainFileSystem::OpenFile(const std::string& FileName, bool bCreate, bool bExclusive,
                                                  bool bReadOnly) {
    if (!IsPlainFileName(FileName))
        throw Exception(std::string(ClassName()) + ".OpenFile - File name " + QuotedName(FileName) +
                        " is not a plain name.");
    return DoOpenFile(FileName, bCreate, bExclusive, bReadOnly);
}

void TAbstractPlainFileSystem::CloseFile(TAbstractFile* FileHandle) {
    if (!FileHandle)
        return;
    // The kind's DoCloseFile may delete the file outright, so a file of another store must be
    // stopped before it.
    if (FileHandle->PFSHandle() != this)
        throw Exception(std::string(ClassName()) + ".CloseFile - File " + QuotedName(FileHandle->FileName()) +
                        " does not belong to this store.");
    DoCloseFile(FileHandle);
}

bool TAbstractPlainFileSystem::DeleteFile(const std::string& FileName) {
    return IsPlainFileName(FileName) && DoDeleteFile(FileName);
}

bool TAbstractPlainFileSystem::RenameFile(const std::string& OldName, const std::string& NewName) {
    return IsPlainFileName(OldName) && IsPlainFileName(NewName) && DoRenameFile(OldName, NewName);
}

// Works one by one and stops at the first failure; renames already done stay done. The disk store
// overrides this, and DeleteFiles, to check the whole list first and act through its journal.
bool TAbstractPlainFileSystem::RenameFiles(const std::vector<std::pair<std::string, std::string>>& Names) {
    for (const auto& [from, to] : Names)
        if (!RenameFile(from, to))
            return false;
    return true;
}

bool TAbstractPlainFileSystem::DeleteFiles(const std::vector<std::string>& Names) {
    for (const std::string& name : Names)
        if (!DeleteFile(name))
            return false;
    return true;
}

bool TAbstractPlainFileSystem::FileExists(const std::string& FileName) {
    return IsPlainFileName(FileName) && DoFileExists(FileName);
}

// Ext is compared with its dot, as in ".dat". The list is emptied here, so the Do... methods only
// append.
void TAbstractPlainFileSystem::GetFilesListByExt(const std::string& Ext, std::vector<std::string>& List) {
    List.clear();
    DoGetFilesListByExt(Ext, List);
}

// Ignores case, so "a.dat" and "A.DAT" are one open file in a store.
TAbstractFile* TAbstractPlainFileSystem::GetOpenFile(const std::string& FileName) const {
    for (TAbstractFile* file : FOpenFileList)
        if (SameFileName(file->FileName(), FileName))
            return file;
    return nullptr;
}

bool TAbstractPlainFileSystem::IsSameFile(const std::string& FileName, TAbstractPlainFileSystem& Other,
                                          const std::string& OtherName) {
    return &Other == this && SameFileName(FileName, OtherName);
}

void TAbstractPlainFileSystem::CopyFile(TAbstractPlainFileSystem& Source, const std::string& SourceName,
                                        TAbstractPlainFileSystem& Target, const std::string& TargetName) {
    // Must precede the opening of the target: opening with bCreate empties a file, as the memory
    // store shows, and a copy onto itself would lose its contents before reading them.
    RefuseCopyOntoItself(Source, SourceName, Target, TargetName);
    TAbstractFile* source = Source.OpenFile(SourceName, false, false, true);
    TStoreFileCloser closeSource(Source, source);
    TAbstractFile* target = Target.OpenFile(TargetName, true, false, false);
    TStoreFileCloser closeTarget(Target, target);
    target->CopyFrom(*source, 0);
    target->SetPosition(0);
}

// Both sides are asked because IsSameFile is virtual and a store may know more about its own kind
// than the other does; one yes is enough to refuse.
void TAbstractPlainFileSystem::RefuseCopyOntoItself(TAbstractPlainFileSystem& Source, const std::string& SourceName,
                                                    TAbstractPlainFileSystem& Target, const std::string& TargetName) {
    if (Source.IsSameFile(SourceName, Target, TargetName) || Target.IsSameFile(TargetName, Source, SourceName))
        throw Exception("TAbstractPlainFileSystem.CopyFile - Cannot copy file " + QuotedName(SourceName) +
                        " onto itself.");
}

// Copies to a temporary name beside the target first, so the old contents stay untouched until the
// new ones are complete. Only then is the old file deleted and the copy renamed.
void TAbstractPlainFileSystem::ReplaceFileFrom(TAbstractPlainFileSystem& Source, const std::string& SourceName,
                                               const std::string& FileName, std::string_view Method) {
    RefuseCopyOntoItself(Source, SourceName, *this, FileName);
    std::string temporary;
    do {
        // The name starts with the target's own, so what is left after a failure can be
        // recognised: "orders.dat.", a random part and ".tmp". Names already taken are drawn
        // again.
        MakeRandomName(FileName + ".", temporary);
        temporary += ".tmp";
    } while (FileExists(temporary));
    try {
        CopyFile(Source, SourceName, *this, temporary);
    } catch (...) {
        // Removes the partial copy; the old file has not been touched yet.
        DeleteFile(temporary);
        throw;
    }
    // A refused deletion leaves the old file in place, so the copy is dropped and nothing has
    // changed.
    if (FileExists(FileName) && !DeleteFile(FileName)) {
        DeleteFile(temporary);
        throw Exception(std::string(Method) + " - cannot replace " + QuotedName(FileName) + ".");
    }
    // The old file is gone by now and the temporary one holds the only copy, so it is kept and
    // named in the message instead of being deleted.
    if (!RenameFile(temporary, FileName))
        throw Exception(std::string(Method) + " - the new contents of " + QuotedName(FileName) + " remain in " +
                        QuotedName(temporary) + ".");
}

TAbstractFile* TAbstractPlainFileSystem::Adopt(std::unique_ptr<TAbstractFile> File) {
    // Listed before it is released: if push_back raises, the unique_ptr still owns the file and
    // frees it.
    FOpenFileList.push_back(File.get());
    return File.release();
}

// Deletes the object, not merely closes it, so callers' pointers to the file become invalid.
// Answers whether there was one; deleting null does nothing.
bool TAbstractPlainFileSystem::FreeOpenFile(const std::string& FileName) {
    TAbstractFile* file = GetOpenFile(FileName);
    delete file;
    return file != nullptr;
}

void TAbstractPlainFileSystem::Forget(TAbstractFile* File) {
    auto it = std::find(FOpenFileList.begin(), FOpenFileList.end(), File);
    // A file may not be listed: when its Open raises in DoOpenFile, it is destroyed before Adopt
    // has seen it.
    if (it != FOpenFileList.end())
        FOpenFileList.erase(it);
}

// ---- TDiskPlainFileSystem ----

TDiskPlainFileSystem::TDiskPlainFileSystem(std::string NewDatabaseName, TaaFileStoreMode NewFileStoreMode,
                                           std::shared_ptr<TDiskIO> IO)
    : TAbstractPlainFileSystem(std::move(NewDatabaseName), NewFileStoreMode),
      FDirectory(DatabaseName()),
      FIO(std::move(IO)) {
    // The slash lets paths be formed by appending names. An empty directory stays empty, since
    // adding one would turn it into the root.
    if (!FDirectory.empty() && FDirectory.back() != '/')
        FDirectory += '/';
    // Temporary stores get no journal. FJournalIO stays null, and the write calls below then do
    // nothing.
    if (NewFileStoreMode == fsmTemporary)
        return;
    // Captured by value, so the mapping from path to journal does not depend on this store being
    // alive.
    const std::string directory = FDirectory;
    FJournalIO = TJournalledDiskIO::Make(
        FIO,
        [directory](const std::string& path) {
            // Maps a file to its table's journal: in "/data/db/", both "orders.dat" and
            // "orders.idx" lead to JournalPathFor("/data/db/orders"). Paths outside the directory
            // or in a subfolder, and names lacking a base or an extension, yield an empty string.
            if (path.compare(0, directory.size(), directory) != 0)
                return std::string();
            const std::string name = path.substr(directory.size());
            if (!IsPlainFileName(name) || ExtractFileExt(name).empty() || WithoutFileExt(name).empty())
                return std::string();
            return JournalPathFor(directory + WithoutFileExt(name));
        },
        TSyncMode::Full);
    // Appends go to the files at once, not held: they overwrite nothing durable,
    // and a crash before the journal notes the file leaves a tail past what the
    // table's headers count, which the table ignores.
    FJournalIO->SetReserveGrowth(true);
    // From here on the store's ordinary file operations also pass through the journal, as they all
    // use FIO.
    FIO = FJournalIO;
}

// Looks up the spelling on disk first, so that the journal path agrees with the one the
// constructor's mapping derives from real paths. Asking for "Orders.dat" when the disk has
// "orders.dat" must not lead to a second journal.
std::string TDiskPlainFileSystem::JournalOf(const std::string& FileName) const {
    const std::string name = FindDiskFileName(*FIO, FDirectory, FileName);
    return JournalPathFor(FDirectory + WithoutFileExt(name));
}

// This and the four write calls after it accept any file of a table, since the extension is
// dropped and they act on the table's one journal.
void TDiskPlainFileSystem::CommitWrites(const std::string& FileName) {
    if (FJournalIO)
        FJournalIO->Commit(JournalOf(FileName));
}

void TDiskPlainFileSystem::SpillWrites(const std::string& FileName) {
    if (FJournalIO)
        FJournalIO->MakeRoom(JournalOf(FileName));
}

void TDiskPlainFileSystem::BeginWrites(const std::string& FileName) {
    if (FJournalIO)
        FJournalIO->Begin(JournalOf(FileName));
}

void TDiskPlainFileSystem::EndWrites(const std::string& FileName) {
    if (FJournalIO)
        FJournalIO->End(JournalOf(FileName));
}

void TDiskPlainFileSystem::AbandonWrites(const std::string& FileName) {
    if (!FJournalIO)
        return;
    // The table's files are closed by now: roll back at once, or when they close.
    for (TAbstractFile* file : OpenFileList())
        if (SameFileName(WithoutFileExt(file->FileName()), WithoutFileExt(FileName))) {
            // One open file of the same base name is enough: with "orders.idx" open, abandoning
            // "orders.dat" waits too. Rollback below is reached only when none is open.
            FJournalIO->Abandon(JournalOf(FileName));
            return;
        }
    FJournalIO->Rollback(JournalOf(FileName));
}

void TDiskPlainFileSystem::SetSyncMode(TSyncMode Mode) {
    if (FJournalIO)
        FJournalIO->SetSyncMode(Mode);
}

// Not remembered between calls, because creating or renaming files can change which spelling is on
// disk. A miss on the exact name costs a directory listing.
std::string TDiskPlainFileSystem::FullPath(const std::string& FileName) const {
    return FDirectory + FindDiskFileName(*FIO, FDirectory, FileName);
}

bool TDiskPlainFileSystem::IsSameFile(const std::string& FileName, TAbstractPlainFileSystem& Other,
                                      const std::string& OtherName) {
    // Tests run from cheap to costly: same store and name, then equal paths, then the disk. Two
    // stores can reach one file by different paths, which only the last test can tell. Temporary
    // stores count as disk stores here, being derived from them.
    if (TAbstractPlainFileSystem::IsSameFile(FileName, Other, OtherName))
        return true;
    auto* other = dynamic_cast<TDiskPlainFileSystem*>(&Other);
    if (!other)
        return false;
    const std::string mine = FullPath(FileName);
    const std::string theirs = other->FullPath(OtherName);
    if (mine == theirs)
        return true;
    return SameFile(*FIO, mine, theirs);
}

// Replaces the base's copy, delete and rename steps by ReplaceFileWhole, with the callback
// supplying the new contents. The source is opened before the target is touched, so a missing
// source changes nothing.
void TDiskPlainFileSystem::ReplaceFileFrom(TAbstractPlainFileSystem& Source, const std::string& SourceName,
                                           const std::string& FileName, std::string_view Method) {
    RefuseCopyOntoItself(Source, SourceName, *this, FileName);
    RefuseOpenFile(FileName); // its opener would keep the old file
    TAbstractFile* source = Source.OpenFile(SourceName, false, false, true);
    TStoreFileCloser closeSource(Source, source);
    ReplaceFileWhole(
        *FIO, FullPath(FileName),
        [&](TOSFile& target) {
            constexpr int32_t kBlock = 61440;
            std::vector<uint8_t> buffer(kBlock);
            source->SetPosition(0);
            // Runs until a read returns nothing: with full reads, 100000 bytes go as 61440 and
            // 38560. A short write raises, so that a cut-off file is not taken for the new
            // contents.
            for (int32_t n; (n = source->Read(buffer.data(), kBlock)) > 0;)
                if (target.Write(buffer.data(), n) != n)
                    throw Exception(std::string(Method) + " - Cannot write file " + QuotedName(FileName) + ".");
        },
        Method);
}

// A disk store allows one open file per name, whatever the exclusive or read-only flags say.
void TDiskPlainFileSystem::RefuseOpenFile(const std::string& FileName) const {
    if (GetOpenFile(FileName))
        throw Exception(std::string(ClassName()) + ".OpenFile - File " + QuotedName(FullPath(FileName)) +
                        " is already open.");
}

TAbstractFile* TDiskPlainFileSystem::DoOpenFile(const std::string& FileName, bool bCreate, bool bExclusive,
                                                bool bReadOnly) {
    RefuseOpenFile(FileName);
    auto file = std::make_unique<TDiskFile>(this, FileName, bReadOnly, bExclusive);
    // Opened before it is adopted: a failure here frees the object and leaves the list as it was.
    file->Open(bCreate);
    return Adopt(std::move(file));
}

void TDiskPlainFileSystem::DoCloseFile(TAbstractFile* FileHandle) {
    delete FileHandle;
}

bool TDiskPlainFileSystem::DoDeleteFile(const std::string& FileName) {
    // An open file is not deleted; the answer is false and its holder keeps working.
    return !GetOpenFile(FileName) && FIO->Delete(FullPath(FileName));
}

bool TDiskPlainFileSystem::DoRenameFile(const std::string& OldName, const std::string& NewName) {
    const std::string from = RenameSource(OldName, NewName);
    // The target uses NewName as given, not FullPath. For a change of case, "orders.dat" to
    // "Orders.dat", FullPath would return the old spelling and the rename would do nothing.
    return !from.empty() && FIO->Rename(from, FDirectory + NewName);
}

// The path of OldName when it may take NewName; "" when it may not.
std::string TDiskPlainFileSystem::RenameSource(const std::string& OldName, const std::string& NewName) {
    // Neither file may be open: an open source would go on under its old name in the list, and an
    // open target would lose its file.
    if (GetOpenFile(OldName) || GetOpenFile(NewName))
        return {};
    std::string from = FullPath(OldName);
    auto source = FIO->Identity(from);
    if (!source)
        return {};
    // The new name in any letter case may already belong to another file; a
    // change of case only of this file is a rename like any other.
    auto holder = FIO->Identity(FullPath(NewName));
    if (holder && *holder != *source)
        return {};
    return from;
}

// Checks every pair before moving anything, so a refusal leaves the directory as it was. Each pair
// is judged by the files present now: with "a.dat" and "b.dat" on disk, moving b to c and a to b
// in one call is refused, because b is still held.
bool TDiskPlainFileSystem::RenameFiles(const std::vector<std::pair<std::string, std::string>>& Names) {
    if (!FJournalIO)
        return TAbstractPlainFileSystem::RenameFiles(Names);
    std::vector<std::pair<std::string, std::string>> moves;
    for (const auto& [from, to] : Names) {
        const std::string path = IsPlainFileName(from) && IsPlainFileName(to) ? RenameSource(from, to) : "";
        if (path.empty())
            return false;
        moves.emplace_back(path, FDirectory + to);
    }
    return FJournalIO->RenameTogether(moves);
}

bool TDiskPlainFileSystem::DeleteFiles(const std::vector<std::string>& Names) {
    if (!FJournalIO)
        return TAbstractPlainFileSystem::DeleteFiles(Names);
    std::vector<std::string> paths;
    for (const std::string& name : Names) {
        // The names are all checked before the first deletion, so one open file keeps the whole
        // set.
        if (!IsPlainFileName(name) || GetOpenFile(name))
            return false;
        paths.push_back(FullPath(name));
    }
    return FJournalIO->DeleteTogether(paths);
}

bool TDiskPlainFileSystem::DoFileExists(const std::string& FileName) {
    return FIO->FileExists(FullPath(FileName));
}

void TDiskPlainFileSystem::DoGetFilesListByExt(const std::string& Ext, std::vector<std::string>& List) {
    std::vector<TDirEntry> entries;
    FIO->ListDirectory(FDirectory, entries);
    // Gives a fixed order and also settles which spelling survives below: "b.dat", "a.dat" and
    // "A.DAT" are listed as "A" and "b".
    std::sort(entries.begin(), entries.end(),
              [](const TDirEntry& a, const TDirEntry& b) { return NameLess(a.Name, b.Name); });
    for (const TDirEntry& entry : entries) {
        if (entry.IsDirectory || !SameFileName(ExtractFileExt(entry.Name), Ext))
            continue;
        // A file named just ".dat" has no base name and is no table, so it is left out.
        std::string base = WithoutFileExt(entry.Name);
        if (!base.empty())
            AddUniqueFileName(List, base); // "a.dat" and "A.DAT" are one table
    }
}

// ---- TTemporaryPlainFileSystem ----

TTemporaryPlainFileSystem::TTemporaryPlainFileSystem(std::string NewDatabaseName, TaaFileStoreMode NewFileStoreMode,
                                                     std::shared_ptr<TDiskIO> IO)
    : TDiskPlainFileSystem(std::move(NewDatabaseName), NewFileStoreMode, std::move(IO)) {}

// Unlike the plain disk store, opening an open file again is no error: the same object comes back,
// rewound, and emptied when bCreate is set. Callers then share one position, and the exclusive and
// read-only flags of the first opening remain.
TAbstractFile* TTemporaryPlainFileSystem::DoOpenFile(const std::string& FileName, bool bCreate, bool bExclusive,
                                                     bool bReadOnly) {
    if (TAbstractFile* open = GetOpenFile(FileName)) {
        if (bCreate)
            open->SetSize(0);
        open->SetPosition(0);
        return open;
    }
    auto file = std::make_unique<TDiskFile>(this, FileName, bReadOnly, bExclusive);
    file->SetTemporary(true);
    file->Open(bCreate);
    return Adopt(std::move(file));
}

bool TTemporaryPlainFileSystem::DoDeleteFile(const std::string& FileName) {
    // The base refuses to delete an open file, so it is freed first. Callers' pointers to it are
    // invalid from here.
    bool wasOpen = FreeOpenFile(FileName);
    if (TDiskPlainFileSystem::DoDeleteFile(FileName))
        return true;
    // Freeing a temporary file may already have removed it from disk, in which case the deletion
    // above finds nothing. That counts as success if the file was open and is gone now.
    return wasOpen && !DoFileExists(FileName);
}

bool TTemporaryPlainFileSystem::DoRenameFile(const std::string& OldName, const std::string& NewName) {
    FreeOpenFile(OldName);
    return TDiskPlainFileSystem::DoRenameFile(OldName, NewName);
}

// ---- TMemoryStorageSpares ----

namespace {
constexpr size_t MaxSpareStorages = 4;
// A limit on the total, 33554432 bytes, not on one storage. The 64-bit type matches the running
// sum it is compared with.
constexpr int64_t MaxSpareBytes = int64_t(32) << 20;
} // namespace

TMemoryStorageSpares::TMemoryStorageSpares() = default;
TMemoryStorageSpares::~TMemoryStorageSpares() = default;

// The largest kept storage: the next file is likely as large as the last ones.
std::unique_ptr<TMemoryStream> TMemoryStorageSpares::Take() {
    std::lock_guard<std::mutex> guard(FLock);
    // Null tells the caller to go on with the file's own storage.
    if (FSpares.empty())
        return nullptr;
    auto largest = std::max_element(FSpares.begin(), FSpares.end(),
                                    [](const TSpare& a, const TSpare& b) { return a.Bytes < b.Bytes; });
    // Storage and byte count are taken before erase, which invalidates the iterator. Bytes is the
    // size noted in Keep, so exactly what was added to the sum is taken off again.
    std::unique_ptr<TMemoryStream> storage = std::move(largest->Storage);
    FKeptBytes -= largest->Bytes;
    FSpares.erase(largest);
    return storage;
}

// Takes ownership in any case; a storage that is not kept is freed with the parameter.
void TMemoryStorageSpares::Keep(std::unique_ptr<TMemoryStream> Storage) {
    if (!Storage)
        return;
    const int64_t bytes = Storage->Size();
    std::lock_guard<std::mutex> guard(FLock);
    // Refuses empty storages, a fifth one, and what would exceed the total. With 20 MiB kept,
    // another 12 MiB just fits, while 13 MiB is dropped.
    if (bytes == 0 || FSpares.size() >= MaxSpareStorages || FKeptBytes + bytes > MaxSpareBytes)
        return;
    FKeptBytes += bytes;
    FSpares.push_back({std::move(Storage), bytes});
}

// ---- TMemoryPlainFileSystem ----

TMemoryPlainFileSystem::TMemoryPlainFileSystem(std::string NewDatabaseName, TaaFileStoreMode NewFileStoreMode)
    : TAbstractPlainFileSystem(std::move(NewDatabaseName), NewFileStoreMode) {}

TMemoryPlainFileSystem::~TMemoryPlainFileSystem() = default;

// A file exists here as long as it is on the list, so opening an existing one returns that same
// object, rewound. The read-only flag follows the latest opening and holds for earlier callers
// too, as they share the object.
TAbstractFile* TMemoryPlainFileSystem::DoOpenFile(const std::string& FileName, bool bCreate, bool bExclusive,
                                                  bool bReadOnly) {
    if (TAbstractFile* open = GetOpenFile(FileName)) {
        if (bCreate)
            open->SetSize(0);
        open->SetPosition(0);
        open->SetReadOnly(bReadOnly);
        return open;
    }
    auto file = std::make_unique<TMemoryFile>(this, FileName, bReadOnly, bExclusive);
    // Comes before a spare is taken, so a failed opening does not use one up.
    file->Open(bCreate);
    if (std::unique_ptr<TMemoryStream> spare = FSpares.Take())
        file->UseStorage(std::move(spare));
    return Adopt(std::move(file));
}

bool TMemoryPlainFileSystem::DoDeleteFile(const std::string& FileName) {
    // The storage must be taken out before the file is freed, or it would be destroyed with it.
    // For an unknown name the cast yields null and FreeOpenFile answers false.
    if (auto* file = dynamic_cast<TMemoryFile*>(GetOpenFile(FileName)))
        FSpares.Keep(file->TakeStorage());
    return FreeOpenFile(FileName);
}

bool TMemoryPlainFileSystem::DoRenameFile(const std::string& OldName, const std::string& NewName) {
    TAbstractFile* file = GetOpenFile(OldName);
    if (!file)
        return false;
    // The file itself is passed over, so a change of case only is allowed. Any other file with
    // that name in any case blocks the rename, which keeps names unique in the list.
    for (TAbstractFile* other : OpenFileList())
        if (other != file && SameFileName(other->FileName(), NewName))
            return false;
    // Only the name changes; the object and its contents stay, and so do pointers to it.
    file->SetFileName(NewName);
    return true;
}

bool TMemoryPlainFileSystem::DoFileExists(const std::string& FileName) {
    return GetOpenFile(FileName) != nullptr;
}

// Follows the order of the open list, unsorted. No check for duplicates is needed, since opening
// and renaming keep names unique regardless of case.
void TMemoryPlainFileSystem::DoGetFilesListByExt(const std::string& Ext, std::vector<std::string>& List) {
    for (TAbstractFile* file : OpenFileList())
        if (SameFileName(ExtractFileExt(file->FileName()), Ext))
            List.push_back(WithoutFileExt(file->FileName()));
}

} // namespace zam
