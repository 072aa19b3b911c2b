// 64 MiB as 1,000 files of random sizes, written and read through a single-file
// volume (plain and encrypted) next to the same files in a plain folder on the
// same disk. Both sides make their writes durable once at the end (the volume
// flushes its host file when it closes; the folder syncs its file system), so
// each write run moves the same bytes to the disk. Reads run warm on both sides.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/volume/ESingleFileSystem.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kTotal = int64_t(64) << 20;
constexpr int kFiles = 1000;
const char* const kPassword = "benchmark password";

// Sizes that add up to 64 MiB, the same in every run.
const std::vector<int64_t>& FileSizes() {
    static const std::vector<int64_t> sizes = [] {
        std::mt19937 rng(64);
        std::uniform_real_distribution<double> weight(0.05, 1.95);
        std::vector<double> w(kFiles);
        double sum = 0;
        for (double& x : w)
            sum += x = weight(rng);
        std::vector<int64_t> s(kFiles);
        int64_t given = 0;
        for (int i = 0; i < kFiles - 1; ++i)
            given += s[size_t(i)] = static_cast<int64_t>(double(kTotal) * w[size_t(i)] / sum);
        s.back() = kTotal - given;
        return s;
    }();
    return sizes;
}

const std::vector<uint8_t>& Payload() {
    static const std::vector<uint8_t> data = [] {
        std::mt19937 rng(7);
        std::vector<uint8_t> d(static_cast<size_t>(kTotal));
        for (auto& b : d)
            b = static_cast<uint8_t>(rng());
        return d;
    }();
    return data;
}

std::string Numbered(char prefix, int n, const char* suffix) {
    std::string name(1, prefix);
    name += std::to_string(n);
    name += suffix;
    return name;
}

// A scratch folder on the disk the benchmark runs from ($ZAM_BENCH_DIR if set).
class TScratch {
public:
    explicit TScratch(const std::string& name) {
        const char* base = std::getenv("ZAM_BENCH_DIR");
        path_ = fs::path(base ? base : fs::current_path().string()) /
                Numbered('z', ::getpid(), "-bench-volume-").append(name);
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TScratch() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

std::string FileName(int i) {
    std::string name = "f";
    name += std::to_string(i);
    name += ".dat";
    return name;
}


void WriteVolume(const std::string& path, const std::string& password) {
    zam::TESingleFileSystem volume(path, zam::kModeCreate, password, "", "");
    const auto& sizes = FileSizes();
    const uint8_t* data = Payload().data();
    for (int i = 0; i < kFiles; ++i) {
        const int32_t h = volume.FileOpen(FileName(i), zam::kModeCreate);
        const int32_t n = static_cast<int32_t>(sizes[size_t(i)]);
        if (h < 0 || volume.FileWrite(h, data, n) != n)
            throw std::runtime_error("volume write failed");
        volume.FileClose(h);
        data += n;
    }
} // closing flushes the host file to the disk

void ReadVolume(zam::TESingleFileSystem& volume, std::vector<uint8_t>& buffer) {
    const auto& sizes = FileSizes();
    for (int i = 0; i < kFiles; ++i) {
        const int32_t h = volume.FileOpen(FileName(i), 0x40);
        const int32_t n = static_cast<int32_t>(sizes[size_t(i)]);
        if (h < 0 || volume.FileRead(h, buffer.data(), n) != n)
            throw std::runtime_error("volume read failed");
        volume.FileClose(h);
        benchmark::DoNotOptimize(buffer.data());
    }
}

void WriteFolder(const std::string& folder) {
    const auto& sizes = FileSizes();
    const uint8_t* data = Payload().data();
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = folder + "/" + FileName(i);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const ssize_t n = static_cast<ssize_t>(sizes[size_t(i)]);
        if (fd < 0 || ::write(fd, data, size_t(n)) != n)
            throw std::runtime_error("folder write failed");
        ::close(fd);
        data += n;
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ::syncfs(dir);
    ::close(dir);
}

void ReadFolder(const std::string& folder, std::vector<uint8_t>& buffer) {
    const auto& sizes = FileSizes();
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = folder + "/" + FileName(i);
        const int fd = ::open(path.c_str(), O_RDONLY);
        const ssize_t n = static_cast<ssize_t>(sizes[size_t(i)]);
        if (fd < 0 || ::read(fd, buffer.data(), size_t(n)) != n)
            throw std::runtime_error("folder read failed");
        ::close(fd);
        benchmark::DoNotOptimize(buffer.data());
    }
}

void WriteZam(benchmark::State& state, const std::string& password) {
    Payload();
    TScratch scratch("write");
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string path = scratch / Numbered('v', run++, ".esfs");
        state.ResumeTiming();
        WriteVolume(path, password);
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kTotal);
}

void WriteFolderBench(benchmark::State& state) {
    Payload();
    TScratch scratch("folder");
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string folder = scratch / Numbered('d', run++, "");
        fs::create_directories(folder);
        state.ResumeTiming();
        WriteFolder(folder);
        state.PauseTiming();
        fs::remove_all(folder);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kTotal);
}

void ReadZam(benchmark::State& state, const std::string& password) {
    TScratch scratch("read");
    const std::string path = scratch / "v.esfs";
    WriteVolume(path, password);
    zam::TESingleFileSystem volume(path, 0x40, password, "", "");
    std::vector<uint8_t> buffer(static_cast<size_t>(kTotal));
    for (auto _ : state)
        ReadVolume(volume, buffer);
    state.SetBytesProcessed(int64_t(state.iterations()) * kTotal);
}

void ReadFolderBench(benchmark::State& state) {
    TScratch scratch("folder-read");
    const std::string folder = scratch / "d";
    fs::create_directories(folder);
    WriteFolder(folder);
    std::vector<uint8_t> buffer(static_cast<size_t>(kTotal));
    for (auto _ : state)
        ReadFolder(folder, buffer);
    state.SetBytesProcessed(int64_t(state.iterations()) * kTotal);
}

void Write64MiB_zam(benchmark::State& s) { WriteZam(s, ""); }
void Write64MiBEncrypted_zam(benchmark::State& s) { WriteZam(s, kPassword); }
void Read64MiB_zam(benchmark::State& s) { ReadZam(s, ""); }
void Read64MiBEncrypted_zam(benchmark::State& s) { ReadZam(s, kPassword); }

} // namespace

BENCHMARK(Write64MiB_zam)->Name("Write64MiB@zam")->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(WriteFolderBench)->Name("Write64MiB@folder")->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(Write64MiBEncrypted_zam)->Name("Write64MiB-encrypted@zam")->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(WriteFolderBench)->Name("Write64MiB-encrypted@folder")->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(Read64MiB_zam)->Name("Read64MiB@zam")->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(ReadFolderBench)->Name("Read64MiB@folder")->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(Read64MiBEncrypted_zam)->Name("Read64MiB-encrypted@zam")->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(ReadFolderBench)->Name("Read64MiB-encrypted@folder")->Unit(benchmark::kMillisecond)->Iterations(6);
