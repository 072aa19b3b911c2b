// The pictures the program writes: PNG and JPEG files that a reader decodes back to the
// drawn pixels.
#include "tests/support/TempFolder.h"

#include "app/core/Pictures.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <jpeglib.h>
#include <string>
#include <zlib.h>

namespace zam::app {
namespace {

// Joins four bytes with the most significant first, the order PNG uses: 00 00 00 25 gives 37. The
// cast to uint8_t comes first because a signed char above 0x7F would otherwise fill the upper bits
// with ones.
uint32_t BigEndian(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint32_t(uint8_t(s[at + 3]));
}

// A reader of the PNG files the writer makes (RGBA, 8 bits, no filters): the pixels, after
// checking the signature, the chunk checksums and the header.
std::string DecodePng(const std::string& png, int& width, int& height) {
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::string packed;
    // A chunk is length (4), type (4), data and checksum (4), so 12 bytes besides its data; the
    // walk starts behind the 8-byte signature.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = BigEndian(png, at);
        const std::string type = png.substr(at + 4, 4);
        // The checksum covers the type and the data but not the length field.
        const std::string typed = png.substr(at + 4, 4 + length);
        EXPECT_EQ(BigEndian(png, at + 8 + length),
                  uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))))
            << type;
        const std::string data = png.substr(at + 8, length);
        if (type == "IHDR") {
            width = int(BigEndian(data, 0));
            height = int(BigEndian(data, 4));
            EXPECT_EQ(data.substr(8, 2), std::string("\x08\x06", 2)) << "8-bit RGBA";
        } else if (type == "IDAT") {
            // The IDAT chunks together hold one zlib stream, so they are joined before unpacking.
            packed += data;
        }
        at += 12 + length;
    }
    // One filter byte stands before the pixels of a row: 37 x 23 pixels need 37 * 4 * 23 + 23 =
    // 3427 bytes.
    std::string raw(size_t(width) * size_t(height) * 4 + size_t(height), '\0');
    uLongf size = uLongf(raw.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &size, reinterpret_cast<const Bytef*>(packed.data()),
                         uLong(packed.size())),
              Z_OK);
    std::string pixels;
    for (int y = 0; y < height; ++y) {
        // For a width of 37, row y starts at y * 149. Filter 0 means the bytes are the pixels
        // themselves, so they can be copied without undoing a prediction.
        EXPECT_EQ(raw[size_t(y) * (size_t(width) * 4 + 1)], '\0') << "filter of row " << y;
        pixels += raw.substr(size_t(y) * (size_t(width) * 4 + 1) + 1, size_t(width) * 4);
    }
    return pixels;
}

TRaster Drawing() {
    TRaster r(37, 23, {10, 20, 30, 255});
    r.Rectangle(2, 2, 12, 20, {200, 40, 40, 255});
    r.Disc(25, 11, 8, {40, 200, 90, 128});
    r.Line(0, 22, 36, 0, 2, {255, 255, 255, 255});
    return r;
}

TEST(Pictures, PngDecodesToTheDrawnPixels) {
    const TRaster drawn = Drawing();
    int width = 0, height = 0;
    const std::string pixels = DecodePng(EncodePng(drawn), width, height);
    EXPECT_EQ(width, 37);
    EXPECT_EQ(height, 23);
    EXPECT_EQ(pixels, std::string(drawn.Bytes().begin(), drawn.Bytes().end()));
}

TEST(Pictures, JpegDecodesToTheDrawnPicture) {
    const TRaster drawn = Drawing();
    const std::string jpeg = EncodeJpeg(drawn, 95);
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    // The error manager must be in place before the decompressor is created, since creating it can
    // already report errors.
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), (unsigned long)jpeg.size());
    ASSERT_EQ(jpeg_read_header(&info, TRUE), JPEG_HEADER_OK);
    // Set between reading the header, which fills in the defaults, and starting the decompression,
    // which fixes the output format; the row buffer counts on three bytes a pixel.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    EXPECT_EQ(info.output_width, 37u);
    EXPECT_EQ(info.output_height, 23u);
    std::vector<unsigned char> row(size_t(info.output_width) * 3);
    int worst = 0;
    while (info.output_scanline < info.output_height) {
        // Read before jpeg_read_scanlines, which moves output_scanline on.
        const int y = int(info.output_scanline);
        unsigned char* rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        // Away from edges the colours come back within what the compression changes.
        for (const int x : {5, 8})
            if (y >= 4 && y <= 12) {
                // Columns 5 and 8 in rows 4 to 12 lie inside the rectangle, clear of the disc and
                // of the diagonal, which passes column 8 near row 17.
                const TColour c = drawn.Pixel(x, y);
                worst = std::max({worst, std::abs(row[size_t(x) * 3] - c.R), std::abs(row[size_t(x) * 3 + 1] - c.G),
                                  std::abs(row[size_t(x) * 3 + 2] - c.B)});
            }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    EXPECT_LE(worst, 12);
}

TEST(Pictures, ShapesCoverWhatTheyShouldAndBlendAtEdges) {
    TRaster r(20, 20, {0, 0, 0, 255});
    r.Disc(10, 10, 5, {255, 255, 255, 255});
    // Pixel (13, 13) reaches from about 4.2 to 5.7 from the centre, across the radius of 5, so it
    // must be a mixture: neither 0 nor 255.
    const struct {
        int x, y;
        int low, high;
    } cases[] = {{9, 9, 255, 255}, {0, 0, 0, 0}, {13, 13, 1, 254}, {19, 19, 0, 0}};
    for (const auto& c : cases) {
        const int v = r.Pixel(c.x, c.y).R;
        EXPECT_TRUE(v >= c.low && v <= c.high) << c.x << "," << c.y << ": " << v;
    }
}

TEST(Pictures, WriteReplacesTheFileWhole) {
    test::TTempFolder dir;
    const std::filesystem::path file = dir.Path / "cover.jpg";
    WriteFileReplacing(file, "first");
    WriteFileReplacing(file, "second, longer");
    EXPECT_EQ(test::ReadWholeFile(file.string()), "second, longer");
    // The listing holds the one name, so no temporary file is left beside the target.
    EXPECT_EQ(dir.Listing(), "cover.jpg;");
    EXPECT_THROW(WriteFileReplacing(dir.Path / "missing" / "x.jpg", "x"), Exception);
}

} // namespace
} // namespace zam::app
