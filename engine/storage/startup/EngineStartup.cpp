/*
 * Counts start-ups and shut-downs under one mutex, so that the unit initialisers run when the
 * counter goes from 0 to 1 and the finalisers when it returns to 0, while nested calls only move
 * the counter.
 */
#include "engine/storage/startup/EngineStartup.h"

#include "engine/storage/crypto/ETblCipher.h"
#include "engine/storage/crypto/ETblStrFormats.h"
#include "engine/storage/text/ETblStrFunc.h"
#include "platform/Random.h"

#include <mutex>

namespace zam {

namespace {
std::mutex startupMutex;
int startupCount = 0;
} // namespace

void FoundationStartup() {
    std::lock_guard<std::mutex> lock(startupMutex);
    if (startupCount++ > 0)
        return;
    StrFuncUnitInit();
    CipherSupportUnitInit();
    CipherUnitInit();
    Randomize();
}

void FoundationShutdown() {
    std::lock_guard<std::mutex> lock(startupMutex);
    // A shut-down without a start-up leaves the counter at 0 rather than below it.
    if (startupCount == 0 || --startupCount > 0)
        return;
    CipherUnitDone();
    CipherSupportUnitDone();
}

void RefillClassRegistries() {
    std::lock_guard<std::mutex> lock(startupMutex);
    if (startupCount > 0)
        return;
    CipherSupportUnitInit();
    CipherUnitInit();
}

bool FoundationStarted() {
    std::lock_guard<std::mutex> lock(startupMutex);
    return startupCount > 0;
}

} // namespace zam
