// The database component the benchmarks install as their session's factory: a folder
// database joined to its session, as the application's component joins it.
#pragma once

#include "engine/dataset/Session.h"
#include "engine/dataset/EngineRegistries.h"
#include "engine/table/manager/EasyDatabaseManager.h"

#include <string>
#include <utility>

namespace zam::bench {

// Joins a database whose name is also its directory to an engine session. The constructor
// registers it with the session and the destructor closes it and takes it off again, so the
// session must outlive the object. Open and Close attach to and leave the manager found for this
// database, and a non-null handle marks it as open. Only the name and the temporary flag are kept;
// the other setters ignore their argument.
class TFolderDatabase : public TAttachedDatabase {
public:
    explicit TFolderDatabase(TEasySession& session) : TAttachedDatabase(&session), session_(session) {
        session_.AddDatabase(this);
    }
    // Close comes first, so the manager has let go of this object before the session drops it.
    ~TFolderDatabase() override {
        Close();
        session_.RemoveDatabase(this);
    }
    std::string DatabaseName() const override { return name_; }
    void SetDatabaseName(const std::string& v) override { name_ = v; }
    std::string DatabaseFileName() const override { return ""; }
    void SetDatabaseFileName(const std::string&) override {}
    std::string Directory() const override { return name_; }
    std::string SessionName() const override { return ""; }
    std::string Password() const override { return ""; }
    TDatabaseFileMode DatabaseFileMode() const override { return dfmNormal; }
    bool ReadOnly() const override { return false; }
    void SetReadOnly(bool) override {}
    bool InMemory() const override { return false; }
    void SetInMemory(bool) override {}
    bool Temporary() const override { return temporary_; }
    void SetTemporary(bool v) override { temporary_ = v; }
    bool KeepConnection() const override { return true; }
    void SetKeepConnection(bool) override {}
    bool HandleShared() const override { return false; }
    TEasyDatabaseManager* Handle() const override { return handle_; }
    TEasySessionManager* SessionHandle() override { return session_.Handle(); }
    void Open() override {
        // A second Open is a no-op, so the manager sees one connect for each disconnect.
        if (handle_)
            return;
        TEasyDatabaseManager* m = aaGetDatabaseManager(*this);
        m->ConnectDatabase(*this);
        // Stored only after the connect returns: if that throws, the handle stays null and Open
        // can be tried again.
        handle_ = m;
    }
    void Close() override {
        // The handle is cleared before the disconnect, so a nested or repeated Close finds null
        // and does nothing.
        if (TEasyDatabaseManager* m = std::exchange(handle_, nullptr))
            m->DisconnectDatabase(*this);
        FRefCount = 0;
    }
    std::string ClassName() const override { return "TFolderDatabase"; }

private:
    TEasySession& session_;
    std::string name_;
    bool temporary_ = false;
    TEasyDatabaseManager* handle_ = nullptr;
};

} // namespace zam::bench
