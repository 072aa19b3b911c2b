// The engine's exception and its native codes. ETblException derives from the
// platform's Exception; NativeError holds one of the codes below.
#pragma once

#include "engine/storage/base/ETblExcept.h"
#include "engine/storage/base/NativeErrors.h"
