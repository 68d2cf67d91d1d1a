// Hashing throughput of each of the project's SHA-256 forms beside OpenSSL's, fed in
// 1 MiB pieces as image verification feeds them. A form the processor lacks is
// reported as skipped. OpenSSL's own choice can be narrowed with its OPENSSL_ia32cap
// variable (bench/verify_vs_openssl.sh hides the SHA extensions from it that way).

#include "disc/sha256.h"
#include "disc/sha256_internal.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using gravik::sha256_internal::Form;

constexpr std::size_t CHUNK_SIZE = 1'048'576;

const std::vector<std::uint8_t>& chunk()
{
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> data(CHUNK_SIZE);
        std::mt19937_64 random(1);
        for (auto& byte : data)
            byte = static_cast<std::uint8_t>(random());
        return data;
    }();
    return bytes;
}

void hashWithForm(benchmark::State& state, Form form)
{
    if (!gravik::sha256_internal::formSupported(form)) {
        state.SkipWithError("this processor lacks the form");
        return;
    }
    const auto& data = chunk();
    gravik::Sha256Context context;
    gravik::sha256Init(context);
    for (auto _ : state)
        gravik::sha256_internal::sha256Update(form, context, data.data(), data.size());
    benchmark::DoNotOptimize(gravik::sha256_internal::sha256Final(form, context));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// What verifyImage runs: the public operations with the form chosen at run time.
void hashWithSelectedForm(benchmark::State& state)
{
    const auto& data = chunk();
    gravik::Sha256Context context;
    gravik::sha256Init(context);
    for (auto _ : state)
        gravik::sha256Update(context, data.data(), data.size());
    benchmark::DoNotOptimize(gravik::sha256Final(context));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.SetLabel(gravik::sha256_internal::formName(gravik::sha256_internal::selectedForm()));
}

void hashWithOpenSsl(benchmark::State& state)
{
    const auto& data = chunk();
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        state.SkipWithError("OpenSSL could not start a SHA-256 context");
        return;
    }
    for (auto _ : state)
        EVP_DigestUpdate(context.get(), data.data(), data.size());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    benchmark::DoNotOptimize(digest);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

BENCHMARK_CAPTURE(hashWithForm, portable, Form::Portable)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hashWithForm, ssse3, Form::Ssse3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hashWithForm, avx2, Form::Avx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hashWithForm, shani, Form::ShaNi)->Unit(benchmark::kMillisecond);
BENCHMARK(hashWithSelectedForm)->Unit(benchmark::kMillisecond);
BENCHMARK(hashWithOpenSsl)->Unit(benchmark::kMillisecond);

} // namespace
