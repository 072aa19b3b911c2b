// The table component: a dataset with the whole-table operations.
#pragma once

#include "engine/api/EasyDataset.h"
#include "engine/dataset/EasyTable.h"
