// Sessions: the unit of connection and locking every database and dataset component
// belongs to (the default session "Default" unless named), with their password lists.
#pragma once

#include "engine/dataset/Session.h"
