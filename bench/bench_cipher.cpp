// The page cipher next to OpenSSL's AES-256-CBC on 1 MiB buffers: cmCTS encoding is
// serial like CBC encryption, decoding can run blocks in parallel like CBC
// decryption. Each side keys once outside the timed loop and codes in place.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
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

} // namespace

BENCHMARK(Encode1MiB_zam)->Name("Encode1MiB@zam");
BENCHMARK(Encode1MiB_openssl)->Name("Encode1MiB@openssl-cbc");
BENCHMARK(Decode1MiB_zam)->Name("Decode1MiB@zam");
BENCHMARK(Decode1MiB_openssl)->Name("Decode1MiB@openssl-cbc");
BENCHMARK(EncodePortable1MiB);
BENCHMARK(DecodePortable1MiB);
BENCHMARK(KeyAndCode4KiB);
