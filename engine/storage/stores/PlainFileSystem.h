// File stores: where a database keeps its table files. A store opens, closes,
// deletes, renames, tests and lists files by name and owns the files it has open.
// Table names are case-insensitive in every store; a disk store finds a file
// whatever its case on disk. Every name is checked to be a plain name before it
// is used (no separator, no "..", no NUL): a store never reaches outside itself.
#pragma once

#include "engine/storage/stores/AbstractFile.h"
#include "engine/storage/io/JournalledDiskIO.h"
#include "engine/storage/io/PlainFileSystemIO.h"
#include "engine/storage/volume/PlainFileSystemTypes.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zam {

// A name that can become one entry of a directory: not empty, no "/" or "\",
// no "..", no NUL.
bool IsPlainFileName(const std::string& Name);

// Equality of file names of one store, ignoring letter case.
bool SameFileName(const std::string& A, const std::string& B);

// The name of an entry of Directory that equals FileName ignoring case: FileName
// itself when it exists as written, else the first such entry in name order,
// else FileName (a file to be created keeps the case it was given).
std::string FindDiskFileName(TDiskIO& IO, const std::string& Directory, const std::string& FileName);

// The extension of a name, from its last dot on ("" without a dot).
std::string ExtractFileExt(const std::string& Name);
// The name without that extension.
std::string WithoutFileExt(const std::string& Name);
// Adds Name to a listing unless a name equal to it ignoring case is there.
void AddUniqueFileName(std::vector<std::string>& List, const std::string& Name);

// The abstract store. Public operations check names and then call the store's
// own Do* operation; a volume store plugs in by deriving and implementing them.
class TAbstractPlainFileSystem {
public:
    TAbstractPlainFileSystem(std::string NewDatabaseName, TaaFileStoreMode NewFileStoreMode);
    // Frees the open files, always the first of the list, until none is left.
    virtual ~TAbstractPlainFileSystem();
    TAbstractPlainFileSystem(const TAbstractPlainFileSystem&) = delete;
    TAbstractPlainFileSystem& operator=(const TAbstractPlainFileSystem&) = delete;

    // Opens (with bCreate: creates or empties) a file and returns it, listed as open.
    // A name that is not plain raises.
    TAbstractFile* OpenFile(const std::string& FileName, bool bCreate, bool bExclusive, bool bReadOnly);
    // A file of another store raises; nullptr does nothing.
    void CloseFile(TAbstractFile* FileHandle);
    // The tests and changes answer False for a name that is not plain.
    bool DeleteFile(const std::string& FileName);
    bool RenameFile(const std::string& OldName, const std::string& NewName);
    // Renames files as one step where the store can (a table's files); else one
    // by one, stopping at the first that fails.
    virtual bool RenameFiles(const std::vector<std::pair<std::string, std::string>>& Names);
    // Deletes files as one step where the store can (a table's files, the first
    // commits them); else one by one in order, stopping at the first that fails.
    virtual bool DeleteFiles(const std::vector<std::string>& Names);
    bool FileExists(const std::string& FileName);
    // Clears List and fills it with the names, without extension, of the store's
    // files whose extension is Ext (with its dot, as ".dat"), ignoring case.
    void GetFilesListByExt(const std::string& Ext, std::vector<std::string>& List);

    // The first open file, in list order, of that name ignoring case; nullptr when none.
    TAbstractFile* GetOpenFile(const std::string& FileName) const;
    // Whether FileName here and OtherName in Other are one stored file.
    virtual bool IsSameFile(const std::string& FileName, TAbstractPlainFileSystem& Other,
                            const std::string& OtherName);

    // Copies a whole file from one store to another (or within one) through the
    // files' own CopyFrom: the source opened shared and read-only, the target
    // created. Refuses a copy of a file onto itself before anything is opened,
    // as creating the target would empty the source. Raises on any failure.
    static void CopyFile(TAbstractPlainFileSystem& Source, const std::string& SourceName,
                         TAbstractPlainFileSystem& Target, const std::string& TargetName);
    static void RefuseCopyOntoItself(TAbstractPlainFileSystem& Source, const std::string& SourceName,
                                     TAbstractPlainFileSystem& Target, const std::string& TargetName);
    // FileName written whole from Source's file SourceName, so that a failure
    // leaves the file here as it was (or absent): a complete copy under a
    // temporary name, then the old file goes and the copy takes its name.
    // Stores that can do better override it (a folder replaces in one step, a
    // volume commits the steps together). A copy onto itself is refused as by
    // CopyFile; Method names the caller in the other errors.
    virtual void ReplaceFileFrom(TAbstractPlainFileSystem& Source, const std::string& SourceName,
                                 const std::string& FileName, std::string_view Method);

    // A flush's commit: every write to the files that share FileName's journal (a
    // table's files in a folder, the whole volume) since their last commit becomes
    // durable at once. Stores that keep nothing on disk have nothing to do. Raises
    // when the writes cannot be made durable; they are then tried again.
    virtual void CommitWrites(const std::string& /*FileName*/) {}
    // Those writes go out to the files through the journal without a commit (a
    // full write-behind log makes room): the memory they take stays small and
    // the next commit, or a rollback, takes them with the rest.
    virtual void SpillWrites(const std::string& /*FileName*/) {}
    // True when writes between two commits go through a journal, so that a crash
    // returns the files to their last commit (a store in memory keeps none).
    virtual bool JournalsWrites() const { return false; }
    // True when one journal covers the files of every table (a volume): a commit made for
    // one table's files makes the writes to all of them durable.
    virtual bool JournalCoversAllTables() const { return false; }
    // A flush's span: between the two, writes to those files are held for the
    // commit (a store without a journal writes them at once).
    virtual void BeginWrites(const std::string& /*FileName*/) {}
    virtual void EndWrites(const std::string& /*FileName*/) {}
    // Those writes are given up (a flush failed and the table closes): the files
    // return to their last commit now, or when the store closes if they stay open.
    virtual void AbandonWrites(const std::string& /*FileName*/) {}
    virtual void SetSyncMode(TSyncMode /*Mode*/) {}

    const std::vector<TAbstractFile*>& OpenFileList() const { return FOpenFileList; }
    const std::string& DatabaseName() const { return FDatabaseName; }
    TaaFileStoreMode FileStoreMode() const { return FFileStoreMode; }
    virtual const char* ClassName() const = 0;

protected:
    virtual TAbstractFile* DoOpenFile(const std::string& FileName, bool bCreate, bool bExclusive,
                                      bool bReadOnly) = 0;
    virtual void DoCloseFile(TAbstractFile* FileHandle) = 0;
    virtual bool DoDeleteFile(const std::string& FileName) = 0;
    virtual bool DoRenameFile(const std::string& OldName, const std::string& NewName) = 0;
    virtual bool DoFileExists(const std::string& FileName) = 0;
    virtual void DoGetFilesListByExt(const std::string& Ext, std::vector<std::string>& List) = 0;

    // Lists a file that was made and opened; the store owns it from here on.
    TAbstractFile* Adopt(std::unique_ptr<TAbstractFile> File);
    // Frees the open file of that name; whether there was one.
    bool FreeOpenFile(const std::string& FileName);

private:
    friend class TAbstractFile; // a file takes itself off the list when freed
    void Forget(TAbstractFile* File);

    std::vector<TAbstractFile*> FOpenFileList; // owned
    std::string FDatabaseName;
    TaaFileStoreMode FFileStoreMode;
};

// Files in a disk directory, named by the database name.
class TDiskPlainFileSystem : public TAbstractPlainFileSystem {
public:
    TDiskPlainFileSystem(std::string NewDatabaseName, TaaFileStoreMode NewFileStoreMode = fsmDisk,
                         std::shared_ptr<TDiskIO> IO = SystemDiskIO());

    // The database name with "/" appended when it is not empty and lacks one.
    const std::string& Directory() const { return FDirectory; }
    const std::shared_ptr<TDiskIO>& IO() const { return FIO; }
    // The path of a file of this directory: the letter case found on disk when
    // a file of that name exists in any case, else the name as given.
    std::string FullPath(const std::string& FileName) const;

    bool IsSameFile(const std::string& FileName, TAbstractPlainFileSystem& Other,
                    const std::string& OtherName) override;
    const char* ClassName() const override { return "TDiskPlainFileSystem"; }
    // In one step (ReplaceFileWhole).
    void ReplaceFileFrom(TAbstractPlainFileSystem& Source, const std::string& SourceName, const std::string& FileName,
                         std::string_view Method) override;
    // A disk store (not a temporary one) keeps one journal per table,
    // "<table>-journal" next to its files; files without an extension have none.
    void CommitWrites(const std::string& FileName) override;
    // Only a little held data, or once the journal holds its limit (MakeRoom): an
    // update's records scattered over a large table then go out close together.
    void SpillWrites(const std::string& FileName) override;
    bool JournalsWrites() const override { return FJournalIO != nullptr; }
    void BeginWrites(const std::string& FileName) override;
    void EndWrites(const std::string& FileName) override;
    void AbandonWrites(const std::string& FileName) override;
    void SetSyncMode(TSyncMode Mode) override;

protected:
    // Raises when FileName is open here.
    void RefuseOpenFile(const std::string& FileName) const;
    // A second open of one name raises; Delete and Rename refuse open files,
    // as the platform refuses to delete or rename a file that is in use.
    TAbstractFile* DoOpenFile(const std::string& FileName, bool bCreate, bool bExclusive,
                              bool bReadOnly) override;
    void DoCloseFile(TAbstractFile* FileHandle) override;
    bool DoDeleteFile(const std::string& FileName) override;
    // Never replaces another file.
    bool DoRenameFile(const std::string& OldName, const std::string& NewName) override;
    bool RenameFiles(const std::vector<std::pair<std::string, std::string>>& Names) override;
    bool DeleteFiles(const std::vector<std::string>& Names) override;
    bool DoFileExists(const std::string& FileName) override;
    void DoGetFilesListByExt(const std::string& Ext, std::vector<std::string>& List) override;

private:
    std::string JournalOf(const std::string& FileName) const;
    std::string RenameSource(const std::string& OldName, const std::string& NewName);

    std::string FDirectory;
    std::shared_ptr<TJournalledDiskIO> FJournalIO; // null for temporary files
    std::shared_ptr<TDiskIO> FIO;
};

// Scratch files in a disk directory, deleted when closed. A file stays open
// until it is deleted or renamed through the store or the store is freed.
class TTemporaryPlainFileSystem : public TDiskPlainFileSystem {
public:
    TTemporaryPlainFileSystem(std::string NewDatabaseName, TaaFileStoreMode NewFileStoreMode = fsmTemporary,
                              std::shared_ptr<TDiskIO> IO = SystemDiskIO());
    const char* ClassName() const override { return "TTemporaryPlainFileSystem"; }

protected:
    // Reuses an open file of that name (emptied with bCreate, at position 0).
    TAbstractFile* DoOpenFile(const std::string& FileName, bool bCreate, bool bExclusive,
                              bool bReadOnly) override;
    void DoCloseFile(TAbstractFile*) override {} // the file stays open
    // Frees an open file of that name (which deletes it) and reports whether the
    // file is gone.
    bool DoDeleteFile(const std::string& FileName) override;
    // Frees an open file of the old name first, which deletes it: renaming a
    // temporary file discards it, and the result is then False.
    bool DoRenameFile(const std::string& OldName, const std::string& NewName) override;
};

// The storage of deleted memory files, kept for the next ones created: temporary tables
// come and go with every statement, and memory fresh from the system costs a page fault
// on each page first written, which outweighs the writing itself. A few are kept,
// within a budget.
class TMemoryStorageSpares {
public:
    TMemoryStorageSpares();
    ~TMemoryStorageSpares();
    std::unique_ptr<TMemoryStream> Take(); // null when none is kept
    void Keep(std::unique_ptr<TMemoryStream> Storage);

private:
    struct TSpare {
        std::unique_ptr<TMemoryStream> Storage;
        int64_t Bytes;
    };
    std::mutex FLock;
    std::vector<TSpare> FSpares;
    int64_t FKeptBytes = 0;
};

// Files held in memory; the open-file list is the whole content.
class TMemoryPlainFileSystem : public TAbstractPlainFileSystem {
public:
    TMemoryPlainFileSystem(std::string NewDatabaseName, TaaFileStoreMode NewFileStoreMode = fsmInMemory);
    ~TMemoryPlainFileSystem() override;
    const char* ClassName() const override { return "TMemoryPlainFileSystem"; }

protected:
    // Reuses an open file of that name with its contents (emptied with bCreate),
    // at position 0 and with the asked ReadOnly; a new name needs bCreate.
    TAbstractFile* DoOpenFile(const std::string& FileName, bool bCreate, bool bExclusive,
                              bool bReadOnly) override;
    void DoCloseFile(TAbstractFile*) override {} // the file and its contents stay
    bool DoDeleteFile(const std::string& FileName) override;
    // Refuses a new name held by another file, so no two files share one name.
    bool DoRenameFile(const std::string& OldName, const std::string& NewName) override;
    bool DoFileExists(const std::string& FileName) override;
    void DoGetFilesListByExt(const std::string& Ext, std::vector<std::string>& List) override;

private:
    TMemoryStorageSpares FSpares;
};

} // namespace zam
