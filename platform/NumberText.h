// Numbers to and from text, independent of the process locale.
#pragma once

#include "platform/FormatSettings.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zam {

// Decimal integers with an optional sign, or hexadecimal after "$" or "0x"; blanks
// around the number are allowed. The raising forms throw EConvertError
// ("'<text>' is not a valid integer value").
bool TryStrToInt(std::string_view Text, int32_t& Value);
bool TryStrToInt64(std::string_view Text, int64_t& Value);
int32_t StrToInt(std::string_view Text);
int64_t StrToInt64(std::string_view Text);

// A floating-point number with the settings' decimal separator and an optional
// exponent; blanks around it are allowed. "'<text>' is not a valid floating point value".
bool TryStrToFloat(std::string_view Text, double& Value, const TFormatSettings& Settings = DefaultFormatSettings());
double StrToFloat(std::string_view Text, const TFormatSettings& Settings = DefaultFormatSettings());

// The platform's general text of a float (15 significant digits) with the settings'
// decimal separator.
std::string FloatToStr(double Value, const TFormatSettings& Settings);

// The shortest text that reads back as exactly the same double: "0.1", "1E20", "-2.5E-7",
// "NAN", "INF", "-INF". Always "." as decimal separator.
std::string FloatToCanonicalStr(double Value);

} // namespace zam
