// Tests against the tests' MariaDB server: each on private copies of the seeded databases
// (skipped, saying why, when the run started no server), with an empty collection open.
#pragma once

#include "app/core/DataModule.h"
#include "app/core/OnlineDatabase.h"
#include "app/core/ZamIni.h"

#include "tests/app/CollectionRows.h"
#include "tests/support/EngineRun.h"
#include "tests/support/OnlineServers.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zam::test {

class OnlineTest : public ::testing::Test {
protected:
    enum class TService { Rillnet, ZamToGo };

    // Connects db to the copy of Service; an empty collection is open in data.
    void StartOnline(TService Service) {
        if (!TOnlineServer::Get())
            GTEST_SKIP() << TOnlineServer::Reason();
        copy = std::make_unique<TOnlineCopy>();
        const TOnlineServer& s = copy->Server();
        if (Service == TService::Rillnet)
            db.Connect({s.Host, s.Port, s.RillnetUser, s.RillnetPassword, copy->RillnetDB(), 30});
        else
            db.Connect({s.Host, s.Port, s.ZamToGoUser, s.ZamToGoPassword, copy->ZamDB(), 30});
    }
    void OpenEmptyCollection() {
        MakeEmptyCollection(edb);
        data.OpenCollection(edb);
    }
    void TearDown() override {
        if (data.CollectionOpen())
            data.CloseCollection();
    }
    // "ZAM.ini" as it names the copy of Rillnet (for the forms, which connect themselves).
    app::TZamIni RillnetIni() const {
        const TOnlineServer& s = copy->Server();
        app::TZamIni ini;
        ini.RillnetHost = s.Host;
        ini.RillnetPort = std::to_string(s.Port);
        ini.RillnetUser = s.RillnetUser;
        ini.RillnetPassword = s.RillnetPassword;
        ini.RillnetDB = copy->RillnetDB();
        return ini;
    }
    // A table of a copy as SQL names it: `database`.table.
    std::string Rillnet(const std::string& Table) const { return "`" + copy->RillnetDB() + "`." + Table; }
    std::string ZamToGo(const std::string& Table) const { return "`" + copy->ZamDB() + "`." + Table; }

    TTempFolder dir;
    TEngineRun engine;
    std::filesystem::path edb = dir.Path / "Shelf.edb";
    app::TDataModule data;
    std::unique_ptr<TOnlineCopy> copy;
    app::TOnlineDatabase db;
};

} // namespace zam::test
