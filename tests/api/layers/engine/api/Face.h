/*
 * Returns 3: the inner layer's 2 plus one of its own.
 */
#pragma once
#include "engine/inner/Inner.h"
inline int FaceValue() {
    return InnerValue() + 1;
}
