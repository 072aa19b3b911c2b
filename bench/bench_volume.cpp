// 64 MiB as 1,000 files of random sizes, written and read through a single-file
// volume (plain and encrypted) next to the same files in a plain folder on the
// same disk. Both sides make their writes durable once at the end (the volume
// flushes its host file when it closes; the folder syncs its file system), so
// each write run moves the same bytes to the disk. Reads run warm on both sides.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/volume/ESingleFileSystem.h"

namespace {

namespace fs = std::filesystem;

// Total bytes per pass and the length of the payload. 64 MiB is 67,108,864, which fits in int32_t,
// so the casts of file sizes down to the volume's 32-bit lengths lose nothing; raising this past 2
// GiB would break them.
constexpr int64_t kTotal = int64_t(64) << 20;
constexpr int kFiles = 1000;
const char* const kPassword = "benchmark password";

// Sizes that add up to 64 MiB, the same in every run.
const std::vector<int64_t>& FileSizes() {
    // Built on the first call and shared afterwards, so writers and readers walk the same list. A
    // reader relies on this: it has no other record of how long each file is.
    static const std::vector<int64_t> sizes = [] {
        std::mt19937 rng(64);
        // Weights average about 1, so a file averages about 67 KB, and the range runs from roughly
        // 3 KB (0.05) to 130 KB (1.95). No weight is zero, so sum is safe to divide by.
        std::uniform_real_distribution<double> weight(0.05, 1.95);
        std::vector<double> w(kFiles);
        double sum = 0;
        for (double& x : w)
            sum += x = weight(rng);
        std::vector<int64_t> s(kFiles);
        int64_t given = 0;
        // The last file is left out here because each share is truncated to whole bytes, and the
        // shares alone would add up to slightly less than kTotal.
        for (int i = 0; i < kFiles - 1; ++i)
            given += s[size_t(i)] = static_cast<int64_t>(double(kTotal) * w[size_t(i)] / sum);
        // The last file takes whatever is left: its own share plus the fractions cut from the
        // other 999, under 1,000 bytes in all. This makes the sum exactly kTotal, so the writers
        // end precisely at the end of the payload.
        s.back() = kTotal - given;
        return s;
    }();
    return sizes;
}

// Pseudo-random bytes from a fixed seed, made once and kept for the life of the program.
// Generating them is slow, so the write benchmarks call this before their loops to keep that cost
// out of the first timed pass.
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

// Joins prefix, number and suffix: Numbered('v', 3, ".esfs") gives "v3.esfs".
std::string Numbered(char prefix, int n, const char* suffix) {
    std::string name(1, prefix);
    name += std::to_string(n);
    name += suffix;
    return name;
}

// A scratch folder on the disk the benchmark runs from ($ZAM_BENCH_DIR if set).
class TScratch {
public:
    // The process id in the name keeps concurrent runs apart, as in "z4242-bench-volume-write".
    // Process ids are reused, so a folder left by an earlier run is cleared before the new one is
    // made.
    explicit TScratch(const std::string& name) {
        const char* base = std::getenv("ZAM_BENCH_DIR");
        path_ = fs::path(base ? base : fs::current_path().string()) /
                Numbered('z', ::getpid(), "-bench-volume-").append(name);
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    // The error_code overload is needed because an exception leaving a destructor would end the
    // program. Objects that hold files open in the folder are declared after the scratch object,
    // so they are destroyed before it.
    ~TScratch() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // Only builds the path; nothing is created on disk.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// Names run from "f0.dat" to "f999.dat". Writers and readers both call this, so a file is found
// again by its index alone.
std::string FileName(int i) {
    std::string name = "f";
    name += std::to_string(i);
    name += ".dat";
    return name;
}


// Creates the volume and lays the payload out over the files back to back: each file starts in the
// payload where the previous one ended. The volume is a local, so its closing falls inside the
// caller's timed section.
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

// Expects a volume filled by WriteVolume, since names and lengths come from the same index. Each
// file is read to the start of buffer, over the one before, so buffer must hold at least the
// largest file; the caller gives it kTotal bytes.
void ReadVolume(zam::TESingleFileSystem& volume, std::vector<uint8_t>& buffer) {
    const auto& sizes = FileSizes();
    for (int i = 0; i < kFiles; ++i) {
        const int32_t h = volume.FileOpen(FileName(i), 0x40);
        const int32_t n = static_cast<int32_t>(sizes[size_t(i)]);
        if (h < 0 || volume.FileRead(h, buffer.data(), n) != n)
            throw std::runtime_error("volume read failed");
        volume.FileClose(h);
        // Keeps the compiler from treating the result of the read as unused.
        benchmark::DoNotOptimize(buffer.data());
    }
}

// Writes the same bytes under the same names as WriteVolume. The folder must already exist. A
// short write counts as a failure, as there is no loop to send the rest.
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
    // syncfs takes a descriptor and flushes the whole file system it lies on, so one call covers
    // all 1,000 files. Unwritten data of other programs on that file system is flushed too and can
    // add to the measured time.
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

// Times creating, filling and closing a volume. Choosing the path and deleting the finished volume
// are done with the timer paused.
void WriteZam(benchmark::State& state, const std::string& password) {
    Payload();
    TScratch scratch("write");
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The counter gives each pass a fresh name, v0.esfs, v1.esfs and so on.
        const std::string path = scratch / Numbered('v', run++, ".esfs");
        state.ResumeTiming();
        WriteVolume(path, password);
        state.PauseTiming();
        fs::remove(path);
        // The timer has to run again before control returns to the loop head, which stops it
        // itself after the last pass.
        state.ResumeTiming();
    }
    // Total bytes over all passes, from which the library reports a rate: 4 passes count as 256
    // MiB.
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

// WriteVolume returns only after its volume is closed, so the file is complete when it is opened
// again here. That second open happens once, before the loop, so the timed part holds only the
// opening, reading and closing of files inside the volume.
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

// Fills the folder once, outside the timed loop; the passes then read the same files again and
// again.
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

// BENCHMARK registers functions that take only a State, so these wrappers supply the password
// argument.
void Write64MiB_zam(benchmark::State& s) { WriteZam(s, ""); }
void Write64MiBEncrypted_zam(benchmark::State& s) { WriteZam(s, kPassword); }
void Read64MiB_zam(benchmark::State& s) { ReadZam(s, ""); }
void Read64MiBEncrypted_zam(benchmark::State& s) { ReadZam(s, kPassword); }

// ---- a table's read ahead and write-behind flush, in the volume's terms ----

// A walk through a table in key order reads ahead 1 MiB stretches of the record file
// of which it wants only some pages: here one 1 KiB run in every 8 KiB. The volume
// takes each stretch in one transfer and checks and deciphers only the wanted runs;
// the folder reads the stretch.
constexpr int64_t kStretch = int64_t(1) << 20;
constexpr int64_t kWantedEvery = 8192;
constexpr int64_t kWanted = 1024;
// A flush of updates to a tenth of a table's records: 330-byte records written at
// 10,000 places of a 32 MiB record file, in file order, in one journalled span.
constexpr int64_t kRecordFile = int64_t(32) << 20;
constexpr int kRecordWrites = 10000;
constexpr int64_t kRecordBytes = 330;

// Offsets are relative to the start of a stretch, so one list serves them all. It holds 128 runs
// at 0, 8192, up to 1,040,384: 128 KiB wanted out of each 1 MiB, in ascending order and without
// overlap.
std::vector<zam::TByteRun> WantedRuns() {
    std::vector<zam::TByteRun> runs;
    for (int64_t at = 0; at < kStretch; at += kWantedEvery)
        runs.push_back({at, kWanted});
    return runs;
}

std::vector<int64_t> RecordPlaces() {
    std::mt19937 rng(330);
    std::vector<int64_t> places(kRecordWrites);
    // Picks a record number, then scales it to a byte offset. 33,554,432 / 330 gives 101,680 whole
    // records, numbered 0 to 101,679; the last starts at 33,554,070 and ends at 33,554,400, inside
    // the file, so no write makes it grow. The same place can be drawn twice, and both writes are
    // then made.
    for (int64_t& p : places)
        p = std::uniform_int_distribution<int64_t>(0, kRecordFile / kRecordBytes - 1)(rng) * kRecordBytes;
    std::sort(places.begin(), places.end());
    return places;
}

// One file of `size` bytes of the payload in a new volume.
void WriteOneFile(const std::string& path, const std::string& password, int64_t size) {
    // The volume closes on return, so callers can open the path again. size may not exceed kTotal,
    // the length of the payload that is written from.
    zam::TESingleFileSystem volume(path, zam::kModeCreate, password, "", "");
    const int32_t h = volume.FileOpen("big.dat", zam::kModeCreate);
    if (h < 0 || volume.FileWrite(h, Payload().data(), int32_t(size)) != size)
        throw std::runtime_error("volume write failed");
    volume.FileClose(h);
}

// Reads the 64 MiB file as 64 stretches in ascending order. Volume, file handle and list of wanted
// runs are set up before the loop and reused by each pass.
void ReadAheadZam(benchmark::State& state, const std::string& password) {
    TScratch scratch("read-ahead");
    const std::string path = scratch / "v.esfs";
    WriteOneFile(path, password, kTotal);
    zam::TESingleFileSystem volume(path, 0x40, password, "", "");
    const int32_t h = volume.FileOpen("big.dat", 0x40);
    std::vector<uint8_t> buffer(static_cast<size_t>(kStretch));
    const std::vector<zam::TByteRun> wanted = WantedRuns();
    for (auto _ : state)
        for (int64_t at = 0; at < kTotal; at += kStretch) {
            volume.FileSeek(h, at, 0);
            // The expected result is the length of the whole stretch, not the 128 KiB of wanted
            // runs.
            if (volume.FileReadWanted(h, buffer.data(), int32_t(kStretch), wanted) != kStretch)
                throw std::runtime_error("volume read failed");
            benchmark::DoNotOptimize(buffer.data());
        }
    // Counts whole stretches, unwanted bytes included, so that the rate compares directly with the
    // folder's, which reads them in full.
    state.SetBytesProcessed(int64_t(state.iterations()) * kTotal);
}

void ReadAheadFolder(benchmark::State& state) {
    TScratch scratch("read-ahead-folder");
    const std::string path = scratch / "big.dat";
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || ::write(out, Payload().data(), size_t(kTotal)) != kTotal)
        throw std::runtime_error("folder write failed");
    ::close(out);
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<uint8_t> buffer(static_cast<size_t>(kStretch));
    for (auto _ : state)
        for (int64_t at = 0; at < kTotal; at += kStretch) {
            // pread takes the offset itself, so no seek is needed and each pass starts again at 0
            // on the same descriptor.
            if (::pread(fd, buffer.data(), size_t(kStretch), at) != kStretch)
                throw std::runtime_error("folder read failed");
            benchmark::DoNotOptimize(buffer.data());
        }
    ::close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * kTotal);
}

void RecordWritesZam(benchmark::State& state, const std::string& password) {
    TScratch scratch("record-writes");
    const std::string path = scratch / "v.esfs";
    WriteOneFile(path, password, kRecordFile);
    zam::TESingleFileSystem volume(path, 0x12, password, "", "");
    // The folder counterpart makes no sync call in its loop either, so the two sides are compared
    // on that footing.
    volume.SetSyncMode(zam::TSyncMode::Off);
    const int32_t h = volume.FileOpen("big.dat", 0x12);
    const std::vector<int64_t> places = RecordPlaces();
    for (auto _ : state) {
        // One span encloses all 10,000 writes of a pass: begin, write, end, then commit. All four
        // steps are timed.
        volume.BeginWrites();
        for (size_t k = 0; k < places.size(); ++k) {
            volume.FileSeek(h, places[k], 0);
            // Moving the source on by 7 bytes per record gives neighbouring records different
            // content. The last one reads from offset 69,993 and ends at 70,323, well inside the
            // payload. WriteOneFile has already built the payload, so the call costs next to
            // nothing here.
            if (volume.FileWrite(h, Payload().data() + k * 7, int32_t(kRecordBytes)) != kRecordBytes)
                throw std::runtime_error("volume write failed");
        }
        volume.EndWrites();
        volume.CommitWrites();
    }
    // Reported as records per second, not bytes: each pass counts 10,000 items.
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecordWrites);
}

// Makes the same writes as RecordWritesZam, with equal places, order and source bytes, but
// straight to a plain file with one pwrite per record and no grouping.
void RecordWritesFolder(benchmark::State& state) {
    TScratch scratch("record-writes-folder");
    const std::string path = scratch / "big.dat";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, Payload().data(), size_t(kRecordFile)) != kRecordFile)
        throw std::runtime_error("folder write failed");
    const std::vector<int64_t> places = RecordPlaces();
    for (auto _ : state)
        for (size_t k = 0; k < places.size(); ++k)
            if (::pwrite(fd, Payload().data() + k * 7, size_t(kRecordBytes), places[k]) != kRecordBytes)
                throw std::runtime_error("folder write failed");
    ::close(fd);
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecordWrites);
}

void ReadAhead64MiB_zam(benchmark::State& s) { ReadAheadZam(s, ""); }
void ReadAhead64MiBEncrypted_zam(benchmark::State& s) { ReadAheadZam(s, kPassword); }
void RecordWrites_zam(benchmark::State& s) { RecordWritesZam(s, ""); }
void RecordWritesEncrypted_zam(benchmark::State& s) { RecordWritesZam(s, kPassword); }

} // namespace

// The part of the name before the @ is the workload and the part after it the side, so rows with
// the same first part belong together. Iterations fixes the number of passes instead of letting
// the library choose it.
BENCHMARK(Write64MiB_zam)->Name("Write64MiB@zam")->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(WriteFolderBench)->Name("Write64MiB@folder")->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(Write64MiBEncrypted_zam)->Name("Write64MiB-encrypted@zam")->Unit(benchmark::kMillisecond)->Iterations(4);
// The folder side has no encryption: this runs the plain folder benchmark a second time, to give
// the encrypted volume a row of its own to stand against.
BENCHMARK(WriteFolderBench)->Name("Write64MiB-encrypted@folder")->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(Read64MiB_zam)->Name("Read64MiB@zam")->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(ReadFolderBench)->Name("Read64MiB@folder")->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(Read64MiBEncrypted_zam)->Name("Read64MiB-encrypted@zam")->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(ReadFolderBench)->Name("Read64MiB-encrypted@folder")->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(ReadAhead64MiB_zam)->Name("ReadAhead64MiB@zam")->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(ReadAheadFolder)->Name("ReadAhead64MiB@folder")->Unit(benchmark::kMillisecond)->Iterations(6);
// Has no folder row under its own name; the one to compare with is ReadAhead64MiB@folder. In the
// same way RecordWrites10k-encrypted goes with RecordWrites10k@folder.
BENCHMARK(ReadAhead64MiBEncrypted_zam)->Name("ReadAhead64MiB-encrypted@zam")->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(RecordWrites_zam)->Name("RecordWrites10k@zam")->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(RecordWritesFolder)->Name("RecordWrites10k@folder")->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(RecordWritesEncrypted_zam)->Name("RecordWrites10k-encrypted@zam")->Unit(benchmark::kMillisecond)->Iterations(6);
