// The database component: one database (a single-file volume, a folder of table files,
// or the memory store) within a session, and the whole-database operations.
#pragma once

#include "engine/api/Errors.h"
#include "engine/api/Session.h"
#include "engine/dataset/EasyDatabase.h"
