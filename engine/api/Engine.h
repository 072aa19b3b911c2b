// The engine as the program sees it: start it before the first component is used and
// shut it down at the end (a program that returns from main without the shut-down
// still exits cleanly: the engine then stops during the process's exit).
#pragma once

#include "engine/dataset/EngineLifetime.h"
