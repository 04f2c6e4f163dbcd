// Throughput of replace_chunk over whole chunks of the benchmark's kinds of
// input, as the pass calls it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "engine/replace_chunk.h"

namespace {

using kelvrep::CHUNK_SIZE;

// The generator starts from a fixed seed, so a kind yields the same bytes on every run and timings
// can be compared.
std::string make_input(int kind) {
  std::mt19937_64 rng(1);
  std::string s(CHUNK_SIZE * 64, 'a');
  for (std::size_t i = 0; i < s.size(); ++i) {
    switch (kind) {
      case 0: s[i] = static_cast<char>('a' + rng() % 26); break;                          // sparse text
      case 1: s[i] = rng() % 100 < 8 ? 'e' : static_cast<char>('f' + rng() % 20); break;  // dense byte
      case 2: s[i] = static_cast<char>(rng() % 256); break;                               // binary
      default: break;                                                                     // all 'a'
    }
  }
  if (kind == 0) {
    // The letters above are all lowercase, so these copies are the only matches, one every 7000
    // bytes.
    for (std::size_t i = 0; i + 6 < s.size(); i += 7000) std::memcpy(&s[i], "Kelvin", 6);
  }
  if (kind == 2) {
    // A CR LF pair about every 64 bytes, at random, as in the benchmark's files.
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
      // The extra step puts i on the LF and the loop's own step goes past it, so the next pair
      // cannot overwrite half of this one.
      if (rng() % 64 == 0) std::memcpy(&s[i++], "\r\n", 2);
    }
  }
  return s;
}

void run(benchmark::State& state, int kind, std::string find, std::string repl) {
  const std::string input = make_input(kind);
  auto out = std::make_unique<unsigned char[]>(CHUNK_SIZE);
  for (auto _ : state) {
    std::size_t pos = 0;
    while (pos + CHUNK_SIZE <= input.size()) {
      std::size_t consumed = 0, out_len = 0;
      benchmark::DoNotOptimize(kelvrep::replace_chunk(reinterpret_cast<const unsigned char*>(input.data()) + pos,
                                                      out.get(), CHUNK_SIZE, find, repl, consumed, out_len));
      // The step is what the call reports as consumed, not CHUNK_SIZE, and the loop ends only if
      // that is above zero.
      pos += consumed;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}

void BM_Sparse(benchmark::State& s) { run(s, 0, "Kelvin", "Kelvyn"); }
void BM_Dense(benchmark::State& s) { run(s, 1, "e", "E"); }
void BM_CrLf(benchmark::State& s) { run(s, 2, "\r\n", "\n"); }
// Kind 3 leaves the input all 'a': three bytes of the search string agree and the 'b' never does.
void BM_WorstCase(benchmark::State& s) { run(s, 3, "aaab", "x"); }
// About one letter in 26 grows to 20 bytes, so a whole chunk rewritten would need roughly 45/26,
// or 1.7 times, the output buffer.
void BM_Grow(benchmark::State& s) { run(s, 0, "y", std::string(20, 'y')); }

BENCHMARK(BM_Sparse);
BENCHMARK(BM_Dense);
BENCHMARK(BM_CrLf);
BENCHMARK(BM_WorstCase);
BENCHMARK(BM_Grow);

}  // namespace

BENCHMARK_MAIN();
