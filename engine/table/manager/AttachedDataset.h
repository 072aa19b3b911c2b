// What the table engine reads and calls of the dataset components that attach to
// it: the datasets opened on a table and the database components of a database.
// The dataset layer implements these; the table and database managers keep plain
// references and never own them.
#pragma once

#include "engine/storage/base/EngineTypes.h"
#include "platform/Classes.h"

#include <cstdint>
#include <string>

namespace zam {

class TEasyDatabaseManager;
class TEasySessionManager;
class TAttachedDatabase;

// A dataset as its table manager and database manager see it. An interface, not a
// component: the engine's dataset is a component through the framework's dataset
// base already, and the managers need nothing of a component.
class TAttachedDataset {
public:
    TAttachedDataset() = default;
    TAttachedDataset(const TAttachedDataset&) = delete;
    TAttachedDataset& operator=(const TAttachedDataset&) = delete;
    virtual ~TAttachedDataset() = default;

    // Read by the table manager when the dataset attaches.
    virtual bool InMemory() const = 0;
    virtual bool Temporary() const = 0;
    virtual bool ReadOnly() const = 0;
    // Closes an open dataset first, then stores the flag.
    virtual void SetReadOnly(bool Value) = 0;
    virtual bool FastOpen() const = 0;
    virtual std::string Password() const = 0;
    // The open table's cipher flag, else the stored property.
    virtual bool Encrypted() const = 0;
    // The dataset asks for the table alone: no other dataset or process may open it.
    virtual bool Exclusive() const { return false; }
    // Records per cache page.
    int32_t PageRecordCount = 1000;

    // The platform's Active; setting False closes the dataset, which detaches it
    // from its table manager and database manager.
    virtual bool Active() const = 0;
    virtual void SetActive(bool Value) = 0;
    // Writes the table's pending changes (the dataset's flush).
    virtual void FlushTable() = 0;
    // Index build progress of the table (a dataset may show it); nothing by default.
    virtual void DoBuildIndexesProgress(bool bStart, bool bFinish, double PercentDone) {
        (void)bStart;
        (void)bFinish;
        (void)PercentDone;
    }

    // Read by the table manager's diagnostic text and the database manager.
    virtual std::string ClassName() const = 0;
    virtual std::string TableName() const = 0;
    virtual std::string DatabaseName() const = 0;
    virtual std::string DatabaseFileName() const = 0;
    virtual std::string SessionName() const = 0;
    // The connected database component; nullptr when none.
    virtual TAttachedDatabase* Database() const = 0;
};

// A database component as its session and database manager see it.
class TAttachedDatabase : public TComponent {
public:
    using TComponent::TComponent;

    virtual std::string DatabaseName() const = 0;
    virtual void SetDatabaseName(const std::string& Value) = 0;
    virtual std::string DatabaseFileName() const = 0;
    virtual void SetDatabaseFileName(const std::string& Value) = 0;
    virtual std::string Directory() const = 0;
    virtual std::string SessionName() const = 0;
    virtual std::string Password() const = 0;
    virtual TDatabaseFileMode DatabaseFileMode() const = 0;
    virtual bool ReadOnly() const = 0;
    virtual void SetReadOnly(bool Value) = 0;
    virtual bool InMemory() const = 0;
    virtual void SetInMemory(bool Value) = 0;
    virtual bool Temporary() const = 0;
    virtual void SetTemporary(bool Value) = 0;
    virtual bool KeepConnection() const = 0;
    virtual void SetKeepConnection(bool Value) = 0;
    virtual bool HandleShared() const = 0;
    // The database manager; nullptr while not connected.
    virtual TEasyDatabaseManager* Handle() const = 0;
    // The handle of the component's session (reading it activates the session).
    virtual TEasySessionManager* SessionHandle() = 0;
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual std::string ClassName() const = 0;

    // References taken through the session's OpenDatabaseFor; Close sets it to 0.
    int32_t FRefCount = 0;
};

} // namespace zam
