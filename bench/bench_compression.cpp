// BLOB compression modes on a text corpus and on a JPEG: ratio ("ratio" = coded / plain
// bytes) and throughput of each mode, next to zlib level 1 and next to 7-Zip's PPMd at the
// same order and memory (the external 7zz program, timed as a whole process).
//
// Inputs:
//   ZAM_BENCH_TEXT  ':'-separated files concatenated into the text corpus
//                   (default: the project's shared design texts beside the source tree)
//   ZAM_BENCH_JPEG  a JPEG file (default: the first JPEG of 64 KiB or more under
//                   /usr/share or /usr/lib)
//   ZAM_BENCH_7ZZ   the 7-Zip program (default /usr/bin/7zz)
// A missing input or program skips the benchmarks that need it.
#include "engine/storage/compress/ETblCompress.h"
#include "engine/storage/compress/Ppmd.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <jpeglib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable. Run passes it on so that 7zz inherits
// the environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The benchmarks test bytes for being empty and then skip with the text in missing, so whoever
// leaves bytes empty has to fill in missing.
struct TCorpus {
    std::vector<uint8_t> bytes;
    std::string missing; // why the corpus is empty
};

bool ReadFile(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // Appends to what out already holds; TextCorpus relies on this to join its files. An empty
    // file still counts as read.
    out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    // A variable that is set but empty is treated like one that is not set.
    return v && *v ? std::string(v) : fallback;
}

// The default text corpus is the project's own source text (well over 1 MiB of code and
// comments); ZAM_BENCH_TEXT names other files, separated by ":".
std::string ProjectSourceFiles() {
    std::vector<std::string> files;
    for (const char* folder : {"engine", "platform", "tests", "bench"}) {
        std::error_code ec;
        // With an error code in place of exceptions, a folder that is absent just contributes no
        // files, and an error during the walk ends that folder only.
        fs::recursive_directory_iterator it(fs::path(ZAM_SOURCE_DIR) / folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::string ext = it->path().extension().string();
            if (ext == ".cpp" || ext == ".h")
                files.push_back(it->path().string());
        }
    }
    // Directory order is unspecified. Sorting gives the same corpus bytes, and so the same ratios,
    // for the same source tree.
    std::sort(files.begin(), files.end());
    std::string list;
    for (const auto& f : files)
        list += (list.empty() ? "" : ":") + f;
    return list;
}

const TCorpus& TextCorpus() {
    // Read once, on the first benchmark that asks, and kept for the others. The fallback list is
    // an argument of EnvOr, so the source tree is walked even when the variable is set.
    static const TCorpus corpus = [] {
        const std::string paths = EnvOr("ZAM_BENCH_TEXT", ProjectSourceFiles());
        TCorpus c;
        std::stringstream list(paths);
        std::string path;
        while (std::getline(list, path, ':')) {
            if (!path.empty() && !ReadFile(path, c.bytes)) {
                // One unreadable file drops the whole corpus, so that no ratio is reported for a
                // part of the text.
                c.bytes.clear();
                c.missing = "text corpus not readable: " + path + " (set ZAM_BENCH_TEXT)";
                break;
            }
        }
        if (c.bytes.empty() && c.missing.empty())
            c.missing = "text corpus is empty (set ZAM_BENCH_TEXT)";
        return c;
    }();
    return corpus;
}

// A photo-like 1024 x 768 picture (gradients, shapes and sensor noise) encoded at quality
// 85, so the binary corpus is real entropy-coded JPEG data on every machine.
std::vector<uint8_t> MakeJpeg() {
    const int width = 1024, height = 768;
    std::vector<uint8_t> pixels(size_t(width) * height * 3);
    // The state of a xorshift generator. It must not be 0, which would stay 0 for good, and being
    // fixed it gives the same picture on each run.
    uint32_t noise = 2463534242u;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            // The remainder is 0 to 16, so the grain runs from -8 to 8. All three colours of a
            // pixel get the same grain, which changes brightness more than hue.
            int grain = int(noise % 17) - 8;
            bool disc = (x - 600) * (x - 600) + (y - 300) * (y - 300) < 180 * 180;
            int r = disc ? 200 : x * 255 / width, g = disc ? 60 : y * 255 / height, b = (x + y) % 256;
            uint8_t* p = &pixels[(size_t(y) * width + x) * 3];
            // Without the clamp the narrowing to a byte would wrap: at x = 1023 the red is 254,
            // and a grain of 8 gives 262, which would turn into 6 in place of 255.
            p[0] = uint8_t(std::clamp(r + grain, 0, 255));
            p[1] = uint8_t(std::clamp(g + grain, 0, 255));
            p[2] = uint8_t(std::clamp(b + grain, 0, 255));
        }
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // The error handler must be in place before jpeg_create_compress, which may already report
    // through it. This standard handler ends the program on a fatal error.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    // A null pointer with size 0 makes jpeg_mem_dest allocate the buffer itself and enlarge it as
    // needed. It then belongs to this function, hence the free below.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Needs in_color_space to be set already, and resets the other parameters, so the quality may
    // only be set after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, which is what ends this loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = &pixels[size_t(cinfo.next_scanline) * width * 3];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // out and outSize are final only after jpeg_finish_compress has written the remaining data.
    // The bytes are copied before the buffer is freed.
    std::vector<uint8_t> jpeg(out, out + outSize);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return jpeg;
}

const TCorpus& JpegCorpus() {
    static const TCorpus corpus = [] {
        TCorpus c;
        const char* path = std::getenv("ZAM_BENCH_JPEG");
        if (path && *path) {
            // A path that was given but is unreadable or empty is an error and skips the
            // benchmarks. The generated picture does not step in, as its figures would pass for
            // those of the chosen file.
            if (!ReadFile(path, c.bytes) || c.bytes.empty()) {
                c.bytes.clear();
                c.missing = std::string("JPEG not readable: ") + path;
            }
        } else {
            c.bytes = MakeJpeg();
        }
        return c;
    }();
    return corpus;
}

using TCorpusFn = const TCorpus& (*)();

// Every benchmark here reports manual time (the 7zz runs can only be timed from outside),
// so that the engine's figures pair with the references of the same work.
class TIterationTimer {
public:
    // Measures from its construction to the end of the loop body. Declared first there, it is
    // destroyed last, so freeing the buffers declared after it counts as well.
    explicit TIterationTimer(benchmark::State& state) : state_(state), start_(std::chrono::steady_clock::now()) {}
    ~TIterationTimer() {
        state_.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
    }
    // A copy would report the iteration's time a second time on its destruction.
    TIterationTimer(const TIterationTimer&) = delete;
    TIterationTimer& operator=(const TIterationTimer&) = delete;

private:
    benchmark::State& state_;
    std::chrono::steady_clock::time_point start_;
};

// Call it after the loop, when iterations() is final, and with plain above 0. Throughput counts
// plain bytes for both directions, so compressing and expanding compare directly. 250 coded bytes
// from 1000 plain ones give a ratio of 0.25.
void Report(benchmark::State& state, size_t plain, size_t coded) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain));
    state.counters["ratio"] = double(coded) / double(plain);
    state.counters["plain"] = double(plain);
    state.counters["coded"] = double(coded);
}

// ---------------------------------------------------------------------------------
// The engine

bool CompressOnce(const std::vector<uint8_t>& plain, int mode, std::vector<uint8_t>& coded) {
    zam::TaaBuffer out;
    int outSize = 0;
    // Sizes pass through int, so a corpus has to stay below 2 GiB.
    if (!zam::aaCompressBuffer(plain.data(), int(plain.size()), out, mode, outSize))
        return false;
    coded.assign(out.get(), out.get() + outSize);
    return true;
}

bool ExpandsTo(const std::vector<uint8_t>& coded, int mode, const std::vector<uint8_t>& plain) {
    zam::TaaBuffer out;
    // Goes in as the expected plain size and comes back as the size produced. It is compared
    // before the bytes are, so std::equal does not read past a shorter result.
    int outSize = int(plain.size());
    return zam::aaDecompressBuffer(coded.data(), int(coded.size()), out, mode, outSize) &&
           outSize == int(plain.size()) && std::equal(plain.begin(), plain.end(), out.get());
}

// Codes the corpus once and checks it expands back; a missing corpus or a failed round
// trip skips the benchmark.
bool PrepareRoundTrip(benchmark::State& state, const TCorpus& corpus, int mode, std::vector<uint8_t>& coded) {
    if (corpus.bytes.empty()) {
        state.SkipWithError(corpus.missing.c_str());
        return false;
    }
    // Checked once outside the timed loop. The loops can then drop the codec's return value, and
    // the coded bytes kept here provide the ratio and the input for ZamExpand.
    if (!CompressOnce(corpus.bytes, mode, coded) || !ExpandsTo(coded, mode, corpus.bytes)) {
        state.SkipWithError("round trip failed");
        return false;
    }
    return true;
}

void ZamCompress(benchmark::State& state, TCorpusFn corpusFn, int mode) {
    const TCorpus& corpus = corpusFn();
    std::vector<uint8_t> coded;
    if (!PrepareRoundTrip(state, corpus, mode, coded))
        return;
    for (auto _ : state) {
        TIterationTimer timer(state);
        // A fresh buffer per iteration, so the allocation of the output is part of the measured
        // time.
        zam::TaaBuffer out;
        int outSize = 0;
        benchmark::DoNotOptimize(zam::aaCompressBuffer(corpus.bytes.data(), int(corpus.bytes.size()), out, mode, outSize));
    }
    Report(state, corpus.bytes.size(), coded.size());
}

void ZamExpand(benchmark::State& state, TCorpusFn corpusFn, int mode) {
    const TCorpus& corpus = corpusFn();
    std::vector<uint8_t> coded;
    if (!PrepareRoundTrip(state, corpus, mode, coded))
        return;
    for (auto _ : state) {
        TIterationTimer timer(state);
        zam::TaaBuffer out;
        // Set again for each iteration, because the call may write to it.
        int outSize = int(corpus.bytes.size());
        benchmark::DoNotOptimize(zam::aaDecompressBuffer(coded.data(), int(coded.size()), out, mode, outSize));
    }
    Report(state, corpus.bytes.size(), coded.size());
}

// The codec alone on the whole corpus as one block: the model against 7-Zip's without
// the engine's block framing.
void ZamCodecBlock(benchmark::State& state, TCorpusFn corpusFn, int memMB, int order) {
    const TCorpus& corpus = corpusFn();
    if (corpus.bytes.empty())
        return state.SkipWithError(corpus.missing.c_str());
    std::vector<uint8_t> block;
    for (auto _ : state) {
        TIterationTimer timer(state);
        // PPMdEncodeAppend adds to the end of block, so without this the coded size would grow
        // with each iteration. clear keeps the capacity, and later iterations need not allocate it
        // again.
        block.clear();
        if (!zam::PPMdEncodeAppend(corpus.bytes.data(), corpus.bytes.size(), block, memMB, order))
            return state.SkipWithError("coding failed");
    }
    Report(state, corpus.bytes.size(), block.size());
}

// ---------------------------------------------------------------------------------
// zlib level 1, the reference of every mode

void ZlibCompress(benchmark::State& state, TCorpusFn corpusFn) {
    const TCorpus& corpus = corpusFn();
    if (corpus.bytes.empty())
        return state.SkipWithError(corpus.missing.c_str());
    // compressBound is zlib's upper limit for the coded size, so compress2 cannot run out of room
    // even on JPEG data, which hardly shrinks.
    std::vector<uint8_t> coded(compressBound(uLong(corpus.bytes.size())));
    uLongf size = 0;
    for (auto _ : state) {
        TIterationTimer timer(state);
        // zlib reads the capacity from size and overwrites it with the coded length. Without the
        // reset, the second iteration would be offered only the length of the first result as its
        // room.
        size = uLongf(coded.size());
        compress2(coded.data(), &size, corpus.bytes.data(), uLong(corpus.bytes.size()), 1);
    }
    Report(state, corpus.bytes.size(), size);
}

void ZlibExpand(benchmark::State& state, TCorpusFn corpusFn) {
    const TCorpus& corpus = corpusFn();
    if (corpus.bytes.empty())
        return state.SkipWithError(corpus.missing.c_str());
    std::vector<uint8_t> coded(compressBound(uLong(corpus.bytes.size())));
    uLongf codedSize = uLongf(coded.size());
    compress2(coded.data(), &codedSize, corpus.bytes.data(), uLong(corpus.bytes.size()), 1);
    // Allocated once, outside the timing, whereas ZamExpand takes a new output buffer in each
    // iteration.
    std::vector<uint8_t> plain(corpus.bytes.size());
    for (auto _ : state) {
        TIterationTimer timer(state);
        uLongf size = uLongf(plain.size());
        uncompress(plain.data(), &size, coded.data(), codedSize);
    }
    Report(state, corpus.bytes.size(), codedSize);
}

// ---------------------------------------------------------------------------------
// 7-Zip's PPMd through the 7zz program

class TTempDir {
public:
    TTempDir() {
        std::string pattern = (fs::temp_directory_path() / "zam-bench-XXXXXX").string();
        // On failure path_ stays empty. The constructor does not throw; PrepareInput notices the
        // empty path and skips the benchmark.
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TTempDir() {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

std::string SevenZip() { return EnvOr("ZAM_BENCH_7ZZ", "/usr/bin/7zz"); }

// Runs the program with its output discarded; the wall time of the whole process.
bool Run(const std::vector<std::string>& args, double& seconds) {
    // The pointers lead into the strings of args, which outlive the call. posix_spawn asks for
    // non-const pointers but does not change the text, and the list must end with a null pointer.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child only, so the benchmark's own output is unaffected. Descriptor
    // 1 matters for SevenZipExpand, where 7zz writes the whole expanded corpus to it.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] has to be a path to the program. It returns an
    // error number directly, with 0 for success.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    // Taken after waitpid, so it covers starting the process, reading the input and exiting, which
    // the engine's in-process figures do not contain. On a failed start or wait, seconds keeps its
    // old value.
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A process killed by a signal counts as failed, just like one with a non-zero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// "Packed Size = N" of the one file in the archive: the PPMd stream without the archive's headers.
size_t PackedSize(const std::string& archive) {
    const std::string command = SevenZip() + " l -slt '" + archive + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return 0;
    char line[512];
    size_t packed = 0;
    while (std::fgets(line, sizeof line, pipe))
        if (std::sscanf(line, "Packed Size = %zu", &packed) == 1)
            break;
    pclose(pipe);
    return packed;
}

std::vector<std::string> AddArgs(const std::string& archive, const std::string& input, int order, int memMB) {
    // For order 5 and 20 MB the method reads PPMd:o=5:mem=20m. -mmt=1 holds 7zz to one thread, and
    // -y answers its questions so that it cannot wait for input.
    return {SevenZip(), "a", "-t7z", "-m0=PPMd:o=" + std::to_string(order) + ":mem=" + std::to_string(memMB) + "m",
            "-mmt=1", "-bd", "-y", archive, input};
}

// Writes the corpus to a temporary file; empty string (and a skip) when that is impossible.
std::string PrepareInput(benchmark::State& state, const TCorpus& corpus, const TTempDir& dir) {
    if (corpus.bytes.empty()) {
        state.SkipWithError(corpus.missing.c_str());
        return {};
    }
    // Tested up front, so a machine without 7zz gets a clear skip message in place of a failed
    // start.
    if (access(SevenZip().c_str(), X_OK) != 0) {
        state.SkipWithError("7zz not found (install Debian's 7zip or set ZAM_BENCH_7ZZ)");
        return {};
    }
    if (dir.Path().empty()) {
        state.SkipWithError("no temporary directory");
        return {};
    }
    const std::string input = dir.Path() + "/corpus.bin";
    // The stream closes when the function returns, which is before the callers start 7zz on the
    // file.
    std::ofstream out(input, std::ios::binary);
    out.write(reinterpret_cast<const char*>(corpus.bytes.data()), std::streamsize(corpus.bytes.size()));
    if (!out) {
        state.SkipWithError("cannot write the corpus file");
        return {};
    }
    return input;
}

void SevenZipCompress(benchmark::State& state, TCorpusFn corpusFn, int memMB, int order) {
    const TCorpus& corpus = corpusFn();
    // Has to live until Report has run, because PackedSize still reads the archive in this folder.
    TTempDir dir;
    const std::string input = PrepareInput(state, corpus, dir);
    if (input.empty())
        return;
    const std::string archive = dir.Path() + "/corpus.7z";
    for (auto _ : state) {
        // The command "a" updates an archive that already exists, so each iteration needs a clean
        // start. The removal is not timed, as only the seconds from Run are reported.
        fs::remove(archive);
        double seconds = 0;
        if (!Run(AddArgs(archive, input, order, memMB), seconds))
            return state.SkipWithError("7zz failed");
        state.SetIterationTime(seconds);
    }
    Report(state, corpus.bytes.size(), PackedSize(archive));
}

void SevenZipExpand(benchmark::State& state, TCorpusFn corpusFn, int memMB, int order) {
    const TCorpus& corpus = corpusFn();
    TTempDir dir;
    const std::string input = PrepareInput(state, corpus, dir);
    if (input.empty())
        return;
    const std::string archive = dir.Path() + "/corpus.7z";
    double seconds = 0;
    // Packs the corpus once as the input for the loop. The time it leaves in seconds is
    // overwritten by the first expansion.
    if (!Run(AddArgs(archive, input, order, memMB), seconds))
        return state.SkipWithError("7zz failed");
    for (auto _ : state) {
        // -so sends the expanded data to standard output, which Run discards, so no time goes into
        // writing a file.
        if (!Run({SevenZip(), "e", "-so", archive}, seconds))
            return state.SkipWithError("7zz failed");
        state.SetIterationTime(seconds);
    }
    Report(state, corpus.bytes.size(), PackedSize(archive));
}

// ---------------------------------------------------------------------------------

template <class... Args>
void Add(const std::string& name, void (*fn)(benchmark::State&, Args...), Args... args) {
    // Args is deduced from the function and from the values, and both must agree exactly: a long
    // passed for an int parameter does not compile. With UseManualTime, each iteration has to
    // report its own time.
    benchmark::RegisterBenchmark(name.c_str(), fn, args...)->UseManualTime()->Unit(benchmark::kMillisecond);
}

// The part before "@" names the work and the part after it the side, as in Mode1CompressText@zam
// and Mode1CompressText@zlib-1. Names that share the first part are meant to be compared.
void Register(const std::string& corpus, TCorpusFn fn) {
    Add("Mode1Compress" + corpus + "@zam", ZamCompress, fn, 1);
    Add("Mode1Compress" + corpus + "@zlib-1", ZlibCompress, fn);
    Add("Mode1Expand" + corpus + "@zam", ZamExpand, fn, 1);
    Add("Mode1Expand" + corpus + "@zlib-1", ZlibExpand, fn);

    struct TSetting {
        int mode;
        int memMB;
        int order;
    };
    // memMB and order go to 7-Zip and to the bare codec, while the engine's own runs get just the
    // mode number. A change to what a mode uses in the engine has to be repeated here.
    for (const TSetting s : {TSetting{2, 20, 5}, TSetting{3, 50, 16}}) {
        const std::string mode = "Mode" + std::to_string(s.mode);
        // Order 5 with 20 MB gives PPMdO5M20OneBlock.
        const std::string codec = "PPMdO" + std::to_string(s.order) + "M" + std::to_string(s.memMB) + "OneBlock";
        Add(mode + "Compress" + corpus + "@zam", ZamCompress, fn, s.mode);
        Add(mode + "Compress" + corpus + "@7zip", SevenZipCompress, fn, s.memMB, s.order);
        Add(mode + "Compress" + corpus + "@zlib-1", ZlibCompress, fn);
        Add(mode + "Expand" + corpus + "@zam", ZamExpand, fn, s.mode);
        Add(mode + "Expand" + corpus + "@7zip", SevenZipExpand, fn, s.memMB, s.order);
        Add(mode + "Expand" + corpus + "@zlib-1", ZlibExpand, fn);
        Add(codec + corpus + "@zam", ZamCodecBlock, fn, s.memMB, s.order);
        // The same 7-Zip run as under the mode's Compress name, registered again so that the
        // one-block codec has a partner of its own.
        Add(codec + corpus + "@7zip", SevenZipCompress, fn, s.memMB, s.order);
    }
}

// Its initializer registers the benchmarks before main starts; the value itself is not used. The
// corpora are handed over as functions, so no file is read and no picture made until a benchmark
// runs.
const bool kRegistered = [] {
    Register("Text", TextCorpus);
    Register("Jpeg", JpegCorpus);
    return true;
}();

} // namespace
