/*
 * Gives the constant 1 that the two layers above build on.
 */
#pragma once
inline int PlatformValue() {
    return 1;
}
