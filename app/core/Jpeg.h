// JPEG pictures through libjpeg-turbo: decoding to a plain bitmap and encoding one.
#pragma once

#include "app/core/SmoothResize.h"

#include <filesystem>
#include <string>

namespace zam::app {

// The picture in JPEG bytes, three channels. Anything that is not a readable JPEG picture raises
// Exception naming What (a file name, for the message).
TBitmap DecodeJpeg(const std::string& Bytes, const std::string& What = "The picture");
// Reads a JPEG file; raises when it cannot be read or is not a JPEG picture.
TBitmap LoadJpegFile(const std::filesystem::path& File);
// JPEG bytes of the picture (an alpha channel is dropped), quality 1 to 100.
std::string EncodeJpeg(const TBitmap& Picture, int Quality);
// Writes the picture as a JPEG file through a new file and a rename.
void SaveJpegFile(const TBitmap& Picture, const std::filesystem::path& File, int Quality);

} // namespace zam::app
