#include "engine/dataset/EngineUnit.h"

#include "engine/dataset/EasyDatabase.h"
#include "engine/dataset/EngineRegistries.h"
#include "engine/dataset/Session.h"
#include "platform/AsciiText.h"
#include "engine/storage/startup/EngineStartup.h"
#include "engine/table/blob/BlobStorage.h"
#include "engine/table/manager/EasyDataManagerRegistry.h"
#include "platform/db/DateTime.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace zam {

namespace {

std::mutex unitMutex;
int startCount = 0;
std::unique_ptr<TEasySessionList> sessions;
std::string versionSuffix;

std::string Trimmed(const std::string& s) {
    size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    size_t last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

void Startup() {
    FoundationStartup();
    sessions = std::make_unique<TEasySessionList>();
    SetSessionGlobals(sessions.get(), nullptr);
    // The first session added to the list is the default one for ever after.
    auto* defaultSession = new TEasySession(nullptr);
    SetSessionGlobals(sessions.get(), defaultSession);
    defaultSession->SetSessionName("Default");
    StartTableEngineRegistries();
    InstallDatabaseComponentFactory();
}

void Shutdown(bool Refill = true) {
    // The session list frees every session (the default one among them).
    sessions->FreeAllSessions();
    sessions.reset();
    SetSessionGlobals(nullptr, nullptr);
    StopTableEngineRegistries();
    versionSuffix.clear();
    FoundationShutdown();
    // The format and cipher classes are constant tables; code that uses them without
    // the engine must not lose them because the engine stopped.
    if (Refill)
        RefillClassRegistries();
}

} // namespace

// A program that ends without the shut-down (returning from main, or std::exit) has it
// done while the process ends, before the engine's own objects of static storage go:
// the handler is registered once the start-up made them, so it runs before they are
// destroyed.
// Tables still open are flushed and closed then, and a component freed later (one of
// static storage) finds the engine stopped, as after an explicit shut-down.
namespace {
void ShutdownAtExit() {
    std::lock_guard<std::mutex> lock(unitMutex);
    if (startCount == 0)
        return;
    startCount = 0;
    try {
        Shutdown(false);
    } catch (...) { // the process is ending: nothing is left to report to
    }
}
} // namespace

void EngineStartup() {
    std::lock_guard<std::mutex> lock(unitMutex);
    if (startCount++ > 0)
        return;
    try {
        Startup();
    } catch (...) {
        startCount = 0;
        throw;
    }
    static const bool exitHandled = std::atexit(ShutdownAtExit) == 0;
    (void)exitHandled;
}

void EngineShutdown() {
    std::lock_guard<std::mutex> lock(unitMutex);
    if (startCount == 0 || --startCount > 0)
        return;
    Shutdown();
}

bool EngineStarted() {
    std::lock_guard<std::mutex> lock(unitMutex);
    return startCount > 0;
}

std::string& EngineVersionSuffix() { return versionSuffix; }

int SplitFieldList(const std::string& Text, std::vector<std::string>& List) {
    int appended = 0;
    size_t i = 0;
    while (i < Text.size()) {
        size_t end = Text.find_first_of(",;", i);
        if (end == std::string::npos)
            end = Text.size();
        List.push_back(Trimmed(Text.substr(i, end - i)));
        ++appended;
        i = Text.find_first_not_of(",;", end);
        if (i == std::string::npos)
            break;
    }
    return appended;
}

bool IsStreamGraphic(TStream& Stream) {
    Stream.SetPosition(0);
    if (Stream.Size() < 10)
        return false;
    uint8_t head[10];
    const bool graphic = Stream.Read(head, 10) == 10 && HasGraphicHeader(head);
    Stream.SetPosition(0);
    return graphic;
}

bool FieldDefsContain(const std::vector<std::string>& FieldNames, const std::string& Name) {
    const std::string wanted = LowerAscii(Name);
    for (const std::string& name : FieldNames)
        if (LowerAscii(name) == wanted)
            return true;
    return false;
}

void DateTimeToStorage(TFieldType FieldType, void* Buffer, double Value) {
    const TTimeStamp stamp = DateTimeToTimeStamp(Value);
    if (FieldType == ftDate) {
        std::memcpy(Buffer, &stamp.Date, 4);
    } else if (FieldType == ftTime) {
        std::memcpy(Buffer, &stamp.Time, 4);
    } else {
        const double total = TimeStampToMSecs(stamp);
        std::memcpy(Buffer, &total, 8);
    }
}

bool IsBlobFieldType(TFieldType FieldType) { return FieldType >= ftBlob && FieldType <= ftFmtMemo; }

} // namespace zam
