/*
 * Returns 2: one more than the platform layer's value of 1.
 */
#pragma once
#include "platform/Plain.h"
inline int InnerValue() {
    return PlatformValue() + 1;
}
