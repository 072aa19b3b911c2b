// The program's picture resampler: the exact values of its bilinear weights (single precision,
// ties rounded to even), flat colours and gradients kept, alpha dropped, bad sizes refused.
#include "app/core/SmoothResize.h"

#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zam::app {
namespace {

TBitmap Grey(int Width, int Height, const std::vector<int>& Values) {
    TBitmap b(Width, Height, 3);
    for (int i = 0; i < Width * Height; ++i)
        for (int c = 0; c < 3; ++c)
            b.Bytes[size_t(i) * 3 + size_t(c)] = uint8_t(Values[size_t(i)]);
    return b;
}

std::vector<int> Channel(const TBitmap& B, int C) {
    std::vector<int> values;
    for (int y = 0; y < B.Height; ++y)
        for (int x = 0; x < B.Width; ++x)
            values.push_back(B.Pixel(x, y)[C]);
    return values;
}

// 3 by 3 to 4 by 4: xscale = yscale = 4 / 2, so the sources are 0, 0.5, 1 and 1.5 along each
// side. The halves fall on ties: 10.5 gives 10, 21.5 gives 22, 26.5 gives 26.
TEST(SmoothResize, WeightsTheFourNeighboursAndRoundsTiesToEven) {
    TBitmap b = Grey(3, 3, {10, 11, 13, 20, 23, 30, 40, 41, 50});
    // The green channel runs the other way, the blue one is flat: channels stay apart.
    for (int i = 0; i < 9; ++i) {
        b.Bytes[size_t(i) * 3 + 1] = uint8_t(255 - b.Bytes[size_t(i) * 3]);
        b.Bytes[size_t(i) * 3 + 2] = 77;
    }
    SmoothResize(b, 4, 4);
    ASSERT_EQ(b.Width, 4);
    ASSERT_EQ(b.Height, 4);
    EXPECT_EQ(Channel(b, 0), (std::vector<int>{10, 10, 11, 12, 15, 16, 17, 19, 20, 22, 23, 26, 30, 31, 32, 36}));
    // 255 - x: 245, 244.5 -> 244, 244, 243; ... the ties fall the other way round.
    EXPECT_EQ(Channel(b, 1),
              (std::vector<int>{245, 244, 244, 243, 240, 239, 238, 236, 235, 234, 232, 228, 225, 224, 223, 219}));
    EXPECT_EQ(Channel(b, 2), std::vector<int>(16, 77));
}

// A shrink reads the columns the division by (W - 1) picks: 5 wide to 2 wide reads columns 0
// and 2 (xscale 2 / 4), not the middle of the picture's halves.
TEST(SmoothResize, ShrinkingReadsTheColumnsTheScalePicks) {
    TBitmap b = Grey(5, 2, {0, 50, 100, 150, 200, 0, 50, 100, 150, 200});
    SmoothResize(b, 2, 2);
    EXPECT_EQ(Channel(b, 0), (std::vector<int>{0, 100, 0, 100}));
}

struct TSizeCase {
    int Width, Height, NewWidth, NewHeight;
};

class SmoothResizeSizes : public ::testing::TestWithParam<TSizeCase> {};

TEST_P(SmoothResizeSizes, KeepsAFlatColour) {
    const TSizeCase c = GetParam();
    TBitmap b(c.Width, c.Height, 3);
    for (size_t i = 0; i < b.Bytes.size(); i += 3) {
        b.Bytes[i] = 201;
        b.Bytes[i + 1] = 13;
        b.Bytes[i + 2] = 255;
    }
    SmoothResize(b, c.NewWidth, c.NewHeight);
    ASSERT_EQ(b.Width, c.NewWidth);
    ASSERT_EQ(b.Height, c.NewHeight);
    ASSERT_EQ(b.Bytes.size(), size_t(c.NewWidth) * size_t(c.NewHeight) * 3);
    for (int y = 0; y < b.Height; ++y)
        for (int x = 0; x < b.Width; ++x) {
            const uint8_t* p = b.Pixel(x, y);
            ASSERT_EQ(p[0], 201) << x << "," << y;
            ASSERT_EQ(p[1], 13) << x << "," << y;
            ASSERT_EQ(p[2], 255) << x << "," << y;
        }
}

// A gradient rising left to right (red) and top to bottom (green) still rises, never falls,
// starts where the source starts and stays within the source's range.
TEST_P(SmoothResizeSizes, KeepsAGradientMonotonic) {
    const TSizeCase c = GetParam();
    TBitmap b(c.Width, c.Height, 3);
    for (int y = 0; y < c.Height; ++y)
        for (int x = 0; x < c.Width; ++x) {
            uint8_t* p = b.Pixel(x, y);
            p[0] = uint8_t(10 + (c.Width > 1 ? x * 235 / (c.Width - 1) : 0));
            p[1] = uint8_t(c.Height > 1 ? y * 255 / (c.Height - 1) : 0);
            p[2] = 0;
        }
    const int firstRed = b.Pixel(0, 0)[0], lastRed = b.Pixel(c.Width - 1, 0)[0];
    SmoothResize(b, c.NewWidth, c.NewHeight);
    for (int y = 0; y < b.Height; ++y)
        for (int x = 0; x < b.Width; ++x) {
            const uint8_t* p = b.Pixel(x, y);
            ASSERT_GE(p[0], firstRed);
            ASSERT_LE(p[0], lastRed);
            if (x > 0) {
                ASSERT_GE(p[0], b.Pixel(x - 1, y)[0]) << x << "," << y;
            }
            if (y > 0) {
                ASSERT_GE(p[1], b.Pixel(x, y - 1)[1]) << x << "," << y;
            }
        }
    EXPECT_EQ(b.Pixel(0, 0)[0], firstRed);
    EXPECT_EQ(b.Pixel(0, 0)[1], 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmoothResizeSizes,
                         ::testing::Values(TSizeCase{401, 401, 400, 400}, TSizeCase{1200, 300, 400, 400},
                                           TSizeCase{400, 400, 75, 75}, TSizeCase{1000, 700, 400, 400},
                                           TSizeCase{50, 30, 400, 400}, TSizeCase{2, 2, 7, 3},
                                           TSizeCase{1, 1, 3, 3}, TSizeCase{1, 9, 4, 4}, TSizeCase{9, 1, 4, 4}));

// Four channels in, three out: the alpha channel is dropped, not blended in.
TEST(SmoothResize, DropsTheAlphaChannel) {
    TBitmap b(4, 4, 4);
    for (size_t i = 0; i < b.Bytes.size(); i += 4) {
        b.Bytes[i] = 30;
        b.Bytes[i + 1] = 60;
        b.Bytes[i + 2] = 90;
        b.Bytes[i + 3] = uint8_t(i % 3 == 0 ? 0 : 255);
    }
    SmoothResize(b, 2, 3);
    EXPECT_EQ(b.Channels, 3);
    ASSERT_EQ(b.Bytes.size(), 2u * 3u * 3u);
    for (size_t i = 0; i < b.Bytes.size(); i += 3)
        EXPECT_EQ((std::vector<int>{b.Bytes[i], b.Bytes[i + 1], b.Bytes[i + 2]}), (std::vector<int>{30, 60, 90}));
}

TEST(SmoothResize, RefusesSizesBelowOnePixel) {
    const struct {
        int Width, Height, NewWidth, NewHeight;
    } cases[] = {{4, 4, 0, 4}, {4, 4, 4, 0}, {4, 4, -1, 3}, {0, 4, 2, 2}, {4, 0, 2, 2}};
    for (const auto& c : cases) {
        TBitmap b(c.Width, c.Height, 3);
        const std::vector<uint8_t> before = b.Bytes;
        EXPECT_THROW(SmoothResize(b, c.NewWidth, c.NewHeight), Exception)
            << c.Width << "x" << c.Height << " -> " << c.NewWidth << "x" << c.NewHeight;
        EXPECT_EQ(b.Width, c.Width);
        EXPECT_EQ(b.Bytes, before);
    }
}

} // namespace
} // namespace zam::app
