// The page cipher next to OpenSSL's AES-256-CBC on 1 MiB buffers: cmCTS encoding is
// serial like CBC encryption, decoding can run blocks in parallel like CBC
// decryption. Each side keys once outside the timed loop and codes in place.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/storage/crypto/ETblCipher.h"

namespace {

constexpr int kSize = 1 << 20;

std::vector<uint8_t> RandomBuffer() {
    std::mt19937 rng(1);
    std::vector<uint8_t> b(kSize);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

void CodeZam(benchmark::State& state, bool decode, zam::TRijndaelImpl impl) {
    std::vector<uint8_t> buf = RandomBuffer();
    zam::TCipher_Rijndael cipher("benchmark password", nullptr, impl);
    for (auto _ : state) {
        if (decode)
            cipher.DecodeBuffer(buf.data(), buf.data(), kSize);
        else
            cipher.EncodeBuffer(buf.data(), buf.data(), kSize);
        cipher.Done();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}

void CodeOpenSSL(benchmark::State& state, bool decode) {
    std::vector<uint8_t> buf = RandomBuffer();
    std::vector<uint8_t> key(32, 0x5A), iv(16, 0xA5);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), decode ? 0 : 1);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    for (auto _ : state) {
        int n = 0;
        // Re-arm the same key and vector: one buffer per call, as the engine codes pages.
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, nullptr, iv.data(), -1);
        EVP_CipherUpdate(ctx.get(), buf.data(), &n, buf.data(), kSize);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}

void Encode1MiB_zam(benchmark::State& s) { CodeZam(s, false, zam::TRijndaelImpl::Auto); }
void Encode1MiB_openssl(benchmark::State& s) { CodeOpenSSL(s, false); }
void Decode1MiB_zam(benchmark::State& s) { CodeZam(s, true, zam::TRijndaelImpl::Auto); }
void Decode1MiB_openssl(benchmark::State& s) { CodeOpenSSL(s, true); }
// The table fallback for machines without AES instructions (no pair: for reference).
void EncodePortable1MiB(benchmark::State& s) { CodeZam(s, false, zam::TRijndaelImpl::Portable); }
void DecodePortable1MiB(benchmark::State& s) { CodeZam(s, true, zam::TRijndaelImpl::Portable); }

// Keying a fresh object per buffer is what every engine caller does.
void KeyAndCode4KiB(benchmark::State& state) {
    std::vector<uint8_t> buf(4096, 1);
    for (auto _ : state) {
        zam::EncipherBuffer("a page password", buf.data(), 4096);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
}

// A volume's write of a run of pages: the pages of the caller's bytes and the run's
// first page, continued from its middle (its first half as stored), coded as
// the volume once did (the whole pages copied into the run and coded side by side,
// then the continued page alone) and as it does now (every page in one set of lanes,
// the whole ones straight from the caller's bytes).
constexpr int kPageData = 4064;
constexpr int kRunPages = 30;
constexpr int kContinuedFrom = kPageData / 2 / 16 * 16;

struct TRunOfPages {
    std::vector<uint8_t> caller = std::vector<uint8_t>(size_t(kRunPages) * kPageData, 3);
    std::vector<uint8_t> run = std::vector<uint8_t>(size_t(kRunPages + 1) * kPageData, 5);
    std::vector<uint8_t*> pages;
    std::vector<const uint8_t*> sources;
    std::vector<int> froms = std::vector<int>(size_t(kRunPages + 1), 0);
    zam::TCipher_Rijndael cipher{"benchmark password"};
    TRunOfPages() {
        for (int i = 0; i <= kRunPages; ++i) {
            pages.push_back(run.data() + size_t(i) * kPageData);
            sources.push_back(i == 0 ? pages.back() : caller.data() + size_t(i - 1) * kPageData);
        }
        froms[0] = kContinuedFrom;
    }
    void SetBytes(benchmark::State& state) const {
        state.SetBytesProcessed(int64_t(state.iterations()) * (kRunPages * kPageData + kPageData - kContinuedFrom));
    }
};

void RunCopiedThenContinued(benchmark::State& state) {
    TRunOfPages r;
    for (auto _ : state) {
        std::memcpy(r.pages[1], r.caller.data(), r.caller.size());
        r.cipher.EncodeEach(r.pages.data() + 1, kRunPages, kPageData);
        r.cipher.EncodeFrom(r.pages[0], kPageData, kContinuedFrom);
        benchmark::ClobberMemory();
    }
    r.SetBytes(state);
}

void RunInOneSetOfLanes(benchmark::State& state) {
    TRunOfPages r;
    for (auto _ : state) {
        r.cipher.EncodeEachFrom(r.sources.data(), r.pages.data(), r.froms.data(), kRunPages + 1, kPageData);
        benchmark::ClobberMemory();
    }
    r.SetBytes(state);
}

} // namespace

BENCHMARK(Encode1MiB_zam)->Name("Encode1MiB@zam");
BENCHMARK(Encode1MiB_openssl)->Name("Encode1MiB@openssl-cbc");
BENCHMARK(Decode1MiB_zam)->Name("Decode1MiB@zam");
BENCHMARK(Decode1MiB_openssl)->Name("Decode1MiB@openssl-cbc");
BENCHMARK(EncodePortable1MiB);
BENCHMARK(DecodePortable1MiB);
BENCHMARK(KeyAndCode4KiB);
BENCHMARK(RunCopiedThenContinued);
BENCHMARK(RunInOneSetOfLanes);
