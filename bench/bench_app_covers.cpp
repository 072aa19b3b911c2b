// The program's picture resampler at the size of a scanned sleeve, next to Qt's smooth scaling
// of the same picture.
//
//   SmoothResize@zam: a 3000 by 3000 picture (24 bits a pixel, a busy pattern) resampled to
//       400 by 400 by SmoothResize, as an imported cover is. Target: within 2x of the reference.
//   SmoothResize@reference: QImage::scaled of the same picture (RGB888) to 400 by 400 with
//       Qt::SmoothTransformation.
//   ImportCover@zam: the import's picture work on a 3000 by 3000 JPEG: decoded (libjpeg-turbo),
//       resampled to 400 by 400 by SmoothResize and encoded at quality 100.
//   ImportCover@reference: the same JPEG decoded by QImage, scaled smoothly and written at
//       quality 100 by Qt's JPEG writer.
// The copy of the source that SmoothResize works on in place is not timed.
#include "app/core/Covers.h"
#include "app/core/SmoothResize.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <string>

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

using namespace zam::app;

constexpr int kSource = 3000;
constexpr int kTarget = 400;

const TBitmap& Source() {
    static const TBitmap picture = [] {
        TBitmap b(kSource, kSource, 3);
        uint32_t seed = 2463534242u;
        for (int y = 0; y < kSource; ++y)
            for (int x = 0; x < kSource; ++x) {
                seed ^= seed << 13;
                seed ^= seed >> 17;
                seed ^= seed << 5;
                uint8_t* p = b.Pixel(x, y);
                p[0] = uint8_t(x * 255 / (kSource - 1));
                p[1] = uint8_t(((x / 37 + y / 23) % 2) * 200 + (seed & 31));
                p[2] = uint8_t(y * 255 / (kSource - 1));
            }
        return b;
    }();
    return picture;
}

void ResizeZam(benchmark::State& state) {
    const TBitmap& source = Source();
    for (auto _ : state) {
        state.PauseTiming();
        TBitmap picture = source;
        state.ResumeTiming();
        SmoothResize(picture, kTarget, kTarget);
        benchmark::DoNotOptimize(picture.Bytes.data());
        state.PauseTiming();
        picture = TBitmap();
        state.ResumeTiming();
    }
}

void ResizeReference(benchmark::State& state) {
    const TBitmap& source = Source();
    const QImage image(source.Bytes.data(), source.Width, source.Height, source.Width * 3, QImage::Format_RGB888);
    for (auto _ : state) {
        QImage scaled = image.scaled(kTarget, kTarget, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(scaled.constBits());
    }
}

const std::string& SourceJpeg() {
    static const std::string bytes = EncodeJpeg(Source(), 92);
    return bytes;
}

void ImportZam(benchmark::State& state) {
    const std::string& jpeg = SourceJpeg();
    size_t written = 0;
    for (auto _ : state) {
        TBitmap picture = DecodeJpeg(jpeg);
        SmoothResize(picture, kTarget, kTarget);
        written = EncodeJpeg(picture, 100).size();
    }
    state.counters["bytes"] = double(written);
}

void ImportReference(benchmark::State& state) {
    const std::string& jpeg = SourceJpeg();
    const QByteArray data = QByteArray::fromRawData(jpeg.data(), qsizetype(jpeg.size()));
    size_t written = 0;
    for (auto _ : state) {
        const QImage image = QImage::fromData(data, "JPG");
        if (image.isNull()) {
            state.SkipWithError("Qt cannot read JPEG pictures here");
            return;
        }
        const QImage scaled = image.scaled(kTarget, kTarget, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        scaled.save(&buffer, "JPG", 100);
        written = size_t(out.size());
    }
    state.counters["bytes"] = double(written);
}

const bool kRegistered = [] {
    benchmark::RegisterBenchmark("SmoothResize@zam", ResizeZam)->Unit(benchmark::kMillisecond)->Iterations(20);
    benchmark::RegisterBenchmark("SmoothResize@reference", ResizeReference)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);
    benchmark::RegisterBenchmark("ImportCover@zam", ImportZam)->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("ImportCover@reference", ImportReference)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    return true;
}();

} // namespace
