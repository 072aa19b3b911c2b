// The query component: an SQL script with parameters whose last SELECT it shows.
#pragma once

#include "engine/api/EasyDataset.h"
#include "engine/sql/EasyQuery.h"
