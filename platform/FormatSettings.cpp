/*
 * Hands out one shared, read-only TFormatSettings, built on the first call.
 */
#include "platform/FormatSettings.h"

namespace zam {

const TFormatSettings& DefaultFormatSettings() {
    static const TFormatSettings settings;
    return settings;
}

} // namespace zam
