#include "app/core/SmoothResize.h"

#include "platform/SysUtils.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace zam::app {

TBitmap::TBitmap(int W, int H, int C)
    : Width(W), Height(H), Channels(C), Bytes(size_t(std::max(W, 0)) * size_t(std::max(H, 0)) * size_t(C)) {
    if (W < 0 || H < 0 || (C != 3 && C != 4))
        throw Exception("A picture of " + std::to_string(W) + " by " + std::to_string(H) + " pixels with " +
                        std::to_string(C) + " channels cannot be made.");
}

namespace {

// One destination coordinate's two source neighbours and their weights.
struct TTap {
    int Index0, Index1;
    float Weight0, Weight1;
};

// The taps of every destination coordinate along one side of Source pixels.
std::vector<TTap> Taps(int Source, int Destination) {
    std::vector<TTap> taps(static_cast<size_t>(Destination), TTap{});
    // A side of one pixel has nothing to divide by: every destination reads that pixel.
    const float scale = Source > 1 ? float(Destination) / float(Source - 1) : 1.0f;
    for (int t = 0; t < Destination; ++t) {
        const float s = Source > 1 ? float(t) / scale : 0.0f;
        const int i = int(s); // s >= 0: truncation
        const float w1 = s - float(i);
        const float w0 = 1.0f - w1;
        // The division by Source - 1 keeps i + 1 within the side; rounding in single precision
        // could only ever touch the last pixel, which then carries the whole weight.
        const int i0 = std::min(i, Source - 1);
        const int i1 = std::min(i + 1, Source - 1);
        taps[size_t(t)] = {i0, i1, w0, w1};
    }
    return taps;
}

uint8_t RoundToByte(float Sum) {
    // nearbyint rounds ties to even in the default rounding mode.
    return uint8_t(std::clamp(std::nearbyint(Sum), 0.0f, 255.0f));
}

} // namespace

void SmoothResize(TBitmap& B, int NewWidth, int NewHeight) {
    if (NewWidth < 1 || NewHeight < 1)
        throw Exception("A picture cannot be resized to " + std::to_string(NewWidth) + " by " +
                        std::to_string(NewHeight) + " pixels.");
    if (B.Width < 1 || B.Height < 1 || B.Bytes.size() != size_t(B.Width) * size_t(B.Height) * size_t(B.Channels))
        throw Exception("An empty or damaged picture cannot be resized.");

    const std::vector<TTap> xs = Taps(B.Width, NewWidth);
    const std::vector<TTap> ys = Taps(B.Height, NewHeight);
    TBitmap target(NewWidth, NewHeight, 3);
    const size_t channels = size_t(B.Channels);
    const size_t rowBytes = size_t(B.Width) * channels;
    uint8_t* out = target.Bytes.data();
    for (const TTap& y : ys) {
        const uint8_t* row[2] = {&B.Bytes[size_t(y.Index0) * rowBytes], &B.Bytes[size_t(y.Index1) * rowBytes]};
        const float wy[2] = {y.Weight0, y.Weight1};
        for (const TTap& x : xs) {
            const size_t column[2] = {size_t(x.Index0) * channels, size_t(x.Index1) * channels};
            const float wx[2] = {x.Weight0, x.Weight1};
            float sum[3] = {0.0f, 0.0f, 0.0f};
            for (int dx = 0; dx < 2; ++dx)
                for (int dy = 0; dy < 2; ++dy) {
                    const uint8_t* p = row[dy] + column[dx];
                    for (int c = 0; c < 3; ++c)
                        sum[c] += float(p[c]) * wx[dx] * wy[dy];
                }
            for (int c = 0; c < 3; ++c)
                *out++ = RoundToByte(sum[c]);
        }
    }
    B = std::move(target);
}

} // namespace zam::app
