/*
 * Draws simple shapes into an RGBA raster held in memory and turns the result into JPEG or PNG
 * bytes, which WriteFileReplacing can put on disk. The shapes work out for each pixel how much of
 * it they cover and pass that share to Blend, which mixes the colour into the four bytes of the
 * pixel. Drawing order therefore matters: a later shape lies over the earlier ones. Coordinates
 * are in pixels with y growing downwards, and the centre of pixel (x, y) is at (x + 0.5, y + 0.5).
 */
#include "app/core/Pictures.h"

#include "app/core/Jpeg.h"

#include "platform/SysUtils.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <system_error>

#include <zlib.h>

namespace zam::app {

namespace {

// Rounds and then limits before the cast, since a bare cast would wrap: 254.6 gives 255, 300 gives
// 255 and -3 gives 0.
uint8_t Byte(double v) {
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

// How much of the pixel centred at a distance D from an edge lies inside (D < 0: inside).
double Coverage(double D) {
    // Makes an edge fade over one pixel: D = -0.5 gives 1, D = 0 gives 0.5 and D = 0.5 gives 0.
    return std::clamp(0.5 - D, 0.0, 1.0);
}

} // namespace

// T = 0 gives A and T = 1 gives B; values outside that range count as the nearer end. Alpha is
// mixed like the colours.
TColour Mix(TColour A, TColour B, double T) {
    T = std::clamp(T, 0.0, 1.0);
    return {Byte(A.R + (B.R - A.R) * T), Byte(A.G + (B.G - A.G) * T), Byte(A.B + (B.B - A.B) * T),
            Byte(A.A + (B.A - A.A) * T)};
}

// A width or height below 1 becomes 1, so the raster always has a pixel. The background is stored
// as it is, not blended, so its alpha is kept.
TRaster::TRaster(int Width, int Height, TColour Background)
    : FWidth(std::max(Width, 1)), FHeight(std::max(Height, 1)), FBytes(size_t(FWidth) * size_t(FHeight) * 4) {
    for (size_t i = 0; i < FBytes.size(); i += 4) {
        FBytes[i] = Background.R;
        FBytes[i + 1] = Background.G;
        FBytes[i + 2] = Background.B;
        FBytes[i + 3] = Background.A;
    }
}

// Does not check its arguments: X and Y must lie inside the raster, unlike in Blend.
TColour TRaster::Pixel(int X, int Y) const {
    const size_t at = (size_t(Y) * size_t(FWidth) + size_t(X)) * 4;
    return {FBytes[at], FBytes[at + 1], FBytes[at + 2], FBytes[at + 3]};
}

// Points outside the raster are ignored, so shapes may reach over the edge. Cover is expected to
// be at most 1 and is multiplied by the colour's own alpha: Cover 0.5 and alpha 128 give a =
// 0.251, which moves a channel from 100 towards 200 to 125. The pixel's alpha moves towards 255 by
// the same share, so drawing never makes it more transparent.
void TRaster::Blend(int X, int Y, TColour Colour, double Cover) {
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight || Cover <= 0)
        return;
    const double a = Cover * Colour.A / 255.0;
    uint8_t* p = &FBytes[(size_t(Y) * size_t(FWidth) + size_t(X)) * 4];
    p[0] = Byte(p[0] + (Colour.R - p[0]) * a);
    p[1] = Byte(p[1] + (Colour.G - p[1]) * a);
    p[2] = Byte(p[2] + (Colour.B - p[2]) * a);
    p[3] = Byte(p[3] + (255 - p[3]) * a);
}

// Blends like any other shape: a translucent colour tints what is there and does not replace it.
void TRaster::Fill(TColour Colour) {
    Rectangle(0, 0, FWidth, FHeight, Colour);
}

void TRaster::VerticalGradient(TColour Top, TColour Bottom) {
    for (int y = 0; y < FHeight; ++y) {
        // Dividing by FHeight - 1 puts Top exactly on the first row and Bottom on the last; a
        // single row takes Top and avoids a division by zero.
        const TColour c = Mix(Top, Bottom, FHeight > 1 ? double(y) / (FHeight - 1) : 0.0);
        for (int x = 0; x < FWidth; ++x)
            Blend(x, y, c, 1.0);
    }
}

void TRaster::Rectangle(double X0, double Y0, double X1, double Y1, TColour Colour) {
    const int xa = std::max(0, int(std::floor(X0))), xb = std::min(FWidth, int(std::ceil(X1)));
    const int ya = std::max(0, int(std::floor(Y0))), yb = std::min(FHeight, int(std::ceil(Y1)));
    for (int y = ya; y < yb; ++y)
        for (int x = xa; x < xb; ++x) {
            // The covered share is the overlap in x times the overlap in y. From X0 = 1.25 to X1 =
            // 3.5, pixels 1, 2 and 3 get 0.75, 1 and 0.5. Each factor is limited on its own,
            // because two negative overlaps would otherwise multiply to a positive one.
            const double cx = std::min(x + 1.0, X1) - std::max(double(x), X0);
            const double cy = std::min(y + 1.0, Y1) - std::max(double(y), Y0);
            Blend(x, y, Colour, std::clamp(cx, 0.0, 1.0) * std::clamp(cy, 0.0, 1.0));
        }
}

void TRaster::Disc(double CX, double CY, double Radius, TColour Colour) {
    Ring(CX, CY, Radius / 2, Radius, Colour);
}

void TRaster::Ring(double CX, double CY, double Radius, double Width, TColour Colour) {
    // The band of points whose distance from the centre lies within Width/2 of Radius.
    const double outer = Radius + Width / 2 + 1;
    const int xa = std::max(0, int(CX - outer)), xb = std::min(FWidth, int(CX + outer) + 1);
    const int ya = std::max(0, int(CY - outer)), yb = std::min(FHeight, int(CY + outer) + 1);
    for (int y = ya; y < yb; ++y)
        for (int x = xa; x < xb; ++x) {
            const double d = std::hypot(x + 0.5 - CX, y + 0.5 - CY);
            // With Radius 10 and Width 4 the band runs from 8 to 12: a pixel at distance 10 is
            // full, at 12 half and from 12.5 on untouched. The extra 1 in outer leaves room for
            // that soft edge.
            Blend(x, y, Colour, Coverage(std::abs(d - Radius) - Width / 2));
        }
}

void TRaster::Line(double X0, double Y0, double X1, double Y1, double Width, TColour Colour) {
    const double pad = Width / 2 + 1;
    const int xa = std::max(0, int(std::min(X0, X1) - pad)), xb = std::min(FWidth, int(std::max(X0, X1) + pad) + 1);
    const int ya = std::max(0, int(std::min(Y0, Y1) - pad)), yb = std::min(FHeight, int(std::max(Y0, Y1) + pad) + 1);
    const double dx = X1 - X0, dy = Y1 - Y0, length2 = dx * dx + dy * dy;
    for (int y = ya; y < yb; ++y)
        for (int x = xa; x < xb; ++x) {
            const double px = x + 0.5 - X0, py = y + 0.5 - Y0;
            // The position along the line of the point nearest to the pixel, 0 at the start and 1
            // at the end. Limiting it gives the line round ends, and a line of no length becomes a
            // round dot with no division by zero.
            const double t = length2 > 0 ? std::clamp((px * dx + py * dy) / length2, 0.0, 1.0) : 0.0;
            const double d = std::hypot(px - t * dx, py - t * dy);
            Blend(x, y, Colour, Coverage(d - Width / 2));
        }
}

void TRaster::Stripes(double Angle, double Width, TColour Colour) {
    if (Width <= 0)
        return;
    // Angle is the direction across the stripes, so 0 gives vertical ones. Stripes and gaps are
    // both Width wide.
    const double a = Angle * std::numbers::pi / 180.0, nx = std::cos(a), ny = std::sin(a);
    for (int y = 0; y < FHeight; ++y)
        for (int x = 0; x < FWidth; ++x) {
            const double along = (x + 0.5) * nx + (y + 0.5) * ny;
            // fmod keeps the sign of its first argument, so the period is added and the remainder
            // taken again: with Width 4, along = -1 gives 7, which lies in a gap.
            const double band = std::fmod(std::fmod(along, 2 * Width) + 2 * Width, 2 * Width);
            // Distance to the nearest edge of a stripe, negative inside one.
            const double d = band < Width ? -std::min(band, Width - band) : std::min(band - Width, 2 * Width - band);
            Blend(x, y, Colour, Coverage(d));
        }
}

std::string EncodeJpeg(const TRaster& Raster, int Quality) {
    // The raster's bytes are already four channels a pixel, rows top to bottom.
    TBitmap picture;
    picture.Width = Raster.Width();
    picture.Height = Raster.Height();
    picture.Channels = 4;
    picture.Bytes = Raster.Bytes();
    // Calls the overload that takes a TBitmap, not this function again.
    return EncodeJpeg(picture, Quality);
}

namespace {

void PutBigEndian(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((value >> shift) & 0xFF));
}

// The length counts only the data, while the checksum covers type and data together, as PNG
// requires. type must have four characters.
void PutChunk(std::string& out, const char* type, const std::string& data) {
    PutBigEndian(out, uint32_t(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    PutBigEndian(out, uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
}

} // namespace

std::string EncodePng(const TRaster& Raster) {
    const size_t rowBytes = size_t(Raster.Width()) * 4;
    std::string raw;
    raw.reserve((rowBytes + 1) * size_t(Raster.Height()));
    for (int y = 0; y < Raster.Height(); ++y) {
        // PNG wants a filter byte ahead of each row, so a raster 2 wide and 3 high gives (8 + 1) *
        // 3 = 27 bytes.
        raw.push_back('\0'); // no filter
        raw.append(reinterpret_cast<const char*>(&Raster.Bytes()[size_t(y) * rowBytes]), rowBytes);
    }
    // packedSize goes in as the room available, the worst case for this input, and comes back as
    // the size used, to which packed is then cut.
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::string packed(size_t(packedSize), '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                  uLong(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw Exception("PNG encoding failed: the picture could not be compressed.");
    packed.resize(size_t(packedSize));

    std::string header;
    PutBigEndian(header, uint32_t(Raster.Width()));
    PutBigEndian(header, uint32_t(Raster.Height()));
    // The length is given because the text contains zero bytes, at the first of which it would
    // otherwise end.
    header += std::string("\x08\x06\x00\x00\x00", 5); // 8 bits, RGBA, deflate, no filter set, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", "");
    return png;
}

// Writes a neighbouring file first and renames it over the target, so a write that fails leaves an
// existing File as it was. The inner block closes the stream before the rename.
void WriteFileReplacing(const std::filesystem::path& File, const std::string& Bytes) {
    const std::filesystem::path temporary = File.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(Bytes.data(), std::streamsize(Bytes.size()));
        out.flush();
        // One test is enough for opening, writing and flushing, as a stream that has failed stays
        // failed.
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            throw Exception("Cannot write the file \"" + File.string() + "\".");
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, File, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        throw Exception("Cannot write the file \"" + File.string() + "\".");
    }
}

} // namespace zam::app
