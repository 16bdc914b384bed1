// The digest kept for each copy, side by side: OpenSSL's SHA-256 and libxxhash's XXH3-128 over 64 MiB
// fed in the 256 KiB reads a copy is made of. A copy is digested twice (as it arrives and as it is
// read back from the disk), so the cheaper one keeps the import's pace.
//
//   build-bench/bench/digest_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <xxhash.h>

#include <vector>

namespace {

const std::vector<unsigned char>& sample() {
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> made(64 << 20);
        for (size_t i = 0; i < made.size(); ++i) {
            made[i] = static_cast<unsigned char>(i * 31 + i / 4096);
        }
        return made;
    }();
    return bytes;
}

void Sha256(benchmark::State& state) {
    const std::vector<unsigned char>& data = sample();
    const size_t chunk = size_t(state.range(0));
    for (auto _ : state) {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
        for (size_t at = 0; at < data.size(); at += chunk) {
            EVP_DigestUpdate(context, data.data() + at, chunk);
        }
        unsigned char digest[32];
        unsigned length = 0;
        EVP_DigestFinal_ex(context, digest, &length);
        EVP_MD_CTX_free(context);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void Xxh3_128(benchmark::State& state) {
    const std::vector<unsigned char>& data = sample();
    const size_t chunk = size_t(state.range(0));
    for (auto _ : state) {
        XXH3_state_t* context = XXH3_createState();
        XXH3_128bits_reset(context);
        for (size_t at = 0; at < data.size(); at += chunk) {
            XXH3_128bits_update(context, data.data() + at, chunk);
        }
        XXH128_hash_t digest = XXH3_128bits_digest(context);
        XXH3_freeState(context);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

} // namespace

BENCHMARK(Sha256)->Arg(256 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(Xxh3_128)->Arg(256 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
