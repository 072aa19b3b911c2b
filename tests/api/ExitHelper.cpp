// A program that uses the engine and ends with a table open: run by the shutdown tests
// as a child process. Arguments: the folder of its database, then
//   "shutdown" - it shuts the engine down before it returns from main,
//   "return"   - it returns from main without the shut-down,
//   "exit"     - it ends through std::exit from inside its work, without the shut-down;
// then "heap" (the open table is never freed) or "static" (the open table is an object
// of static storage, freed while the process ends).
// It adds one record titled "last" to table "records" (made when missing) and prints
// "posted" once the post returned.
#include "engine/api/EasyDatabase.h"
#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"
#include "platform/db/Field.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

std::unique_ptr<zam::TEasyTable> staticTable;

zam::TEasyTable& OpenRecords(const std::string& folder, bool onHeap) {
    zam::TEasyTable* table = nullptr;
    if (onHeap) {
        table = new zam::TEasyTable; // never freed
    } else {
        staticTable = std::make_unique<zam::TEasyTable>();
        table = staticTable.get();
    }
    table->SetDatabaseName(folder);
    table->SetTableName("records");
    if (!table->Exists()) {
        table->FieldDefs().Add("id", zam::ftAutoInc);
        table->FieldDefs().Add("Title", zam::ftString, 40);
        table->CreateTable();
    }
    table->Open();
    return *table;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    const std::string folder = argv[1], ending = argv[2];
    const bool onHeap = std::strcmp(argv[3], "heap") == 0;
    zam::EngineStartup();
    zam::TEasyTable& table = OpenRecords(folder, onHeap);
    table.Append();
    table.FieldByName("Title")->SetAsString("last");
    table.Post();
    std::printf("posted\n");
    std::fflush(stdout);
    if (ending == "shutdown")
        zam::EngineShutdown();
    else if (ending == "exit")
        std::exit(0);
    return 0;
}
