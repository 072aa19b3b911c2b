// The one picture resampler of the program: every change of a picture's size (imported covers,
// the pictures sent to the cover store and their thumbnails) goes through SmoothResize.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zam::app {

// A picture as plain bytes: rows top to bottom, Channels bytes a pixel (3: red, green, blue;
// 4: red, green, blue, alpha).
struct TBitmap {
    int Width = 0;
    int Height = 0;
    int Channels = 3;
    std::vector<uint8_t> Bytes;

    TBitmap() = default;
    // A black picture (alpha 0 with four channels).
    TBitmap(int Width, int Height, int Channels = 3);

    uint8_t* Pixel(int X, int Y) { return &Bytes[(size_t(Y) * size_t(Width) + size_t(X)) * size_t(Channels)]; }
    const uint8_t* Pixel(int X, int Y) const {
        return &Bytes[(size_t(Y) * size_t(Width) + size_t(X)) * size_t(Channels)];
    }
};

// Resamples B in place to NewWidth by NewHeight pixels; B has three channels afterwards (an
// alpha channel is dropped). The aspect ratio is not kept.
//
// Destination pixel (tx, ty) is the weighted sum of the four source pixels around
// (tx / xscale, ty / yscale), with xscale = NewWidth / (Width - 1) and yscale = NewHeight /
// (Height - 1): the weights are the fractional distances, the arithmetic is single precision
// and the sums are rounded to the nearest integer, ties to even. A picture one pixel wide or
// high repeats its only column or row. Sizes below 1 raise.
void SmoothResize(TBitmap& B, int NewWidth, int NewHeight);

} // namespace zam::app
