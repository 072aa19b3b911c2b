// Everything the program uses of the engine, in one include.
#pragma once

#include "engine/api/EasyDatabase.h"
#include "engine/api/EasyDataset.h"
#include "engine/api/EasyQuery.h"
#include "engine/api/EasyTable.h"
#include "engine/api/Engine.h"
#include "engine/api/Errors.h"
#include "engine/api/Session.h"
#include "engine/api/UserInterface.h"
