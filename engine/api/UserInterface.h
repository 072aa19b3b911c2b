// What the engine asks of the program's user interface: messages, the table password
// prompt, the index-build progress window and pending events during long operations.
// The program installs its TEngineUserInterface with SetEngineUserInterface; until it
// does, nothing is shown and every question is declined. A session's OnPassword and a
// dataset's OnBuildIndexesProgress override these for their own components.
#pragma once

#include "engine/table/manager/EngineCallbacks.h"
