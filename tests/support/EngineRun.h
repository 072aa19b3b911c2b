// The engine running for as long as a test's fixture lives.
#pragma once

#include "engine/api/Engine.h"

namespace zam::test {

struct TEngineRun {
    TEngineRun() { EngineStartup(); }
    ~TEngineRun() { EngineShutdown(); }
    TEngineRun(const TEngineRun&) = delete;
    TEngineRun& operator=(const TEngineRun&) = delete;
};

} // namespace zam::test
