// Pictures the program draws itself (sample covers, the template's pictures): a plain RGBA
// raster with a few drawing steps, written as JPEG or PNG.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zam::app {

struct TColour {
    uint8_t R = 0, G = 0, B = 0, A = 255;
};

// Blends between two colours: 0 gives A, 1 gives B.
TColour Mix(TColour A, TColour B, double T);

class TRaster {
public:
    TRaster(int Width, int Height, TColour Background = {255, 255, 255, 255});

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    TColour Pixel(int X, int Y) const;
    // Four bytes per pixel, rows top to bottom.
    const std::vector<uint8_t>& Bytes() const { return FBytes; }

    // Every drawing step blends its colour (with its alpha) over what is there; edges of
    // round shapes are smoothed over one pixel. Coordinates are pixels, (0, 0) top left.
    void Fill(TColour Colour);
    void VerticalGradient(TColour Top, TColour Bottom);
    void Rectangle(double X0, double Y0, double X1, double Y1, TColour Colour);
    void Disc(double CX, double CY, double Radius, TColour Colour);
    void Ring(double CX, double CY, double Radius, double Width, TColour Colour);
    void Line(double X0, double Y0, double X1, double Y1, double Width, TColour Colour);
    // Parallel bands of the given width across the whole raster at Angle degrees, every
    // other one in Colour.
    void Stripes(double Angle, double Width, TColour Colour);

private:
    int FWidth, FHeight;
    std::vector<uint8_t> FBytes;

    void Blend(int X, int Y, TColour Colour, double Coverage);
};

// JPEG bytes of the raster (alpha dropped), quality 1 to 100.
std::string EncodeJpeg(const TRaster& Raster, int Quality = 90);
// PNG bytes of the raster (RGBA, compressed).
std::string EncodePng(const TRaster& Raster);

// Writes Bytes to File through a new file beside it and a rename, so that a failed write
// leaves no half file under the name. Raises Exception on failure.
void WriteFileReplacing(const std::filesystem::path& File, const std::string& Bytes);

} // namespace zam::app
