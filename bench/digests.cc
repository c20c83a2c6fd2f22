// Throughput of the module's digests beside OpenSSL's on the same bytes, in
// the same binary and run, with the ratio printed at the end. sha1_<name>
// is sha1 with every SHA-1 compression the processor can execute forced in
// turn; sha1 and the others use the one chosen on first use.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "md5.h"
#include "sha1.h"
#include "sha1_compress.h"

namespace {

const std::string& Message(std::size_t size) {
  static std::map<std::size_t, std::string> messages;
  std::string& message = messages[size];
  if (message.size() != size) {
    std::mt19937 random(static_cast<unsigned>(size));
    message.resize(size);
    for (char& c : message) c = static_cast<char>(random());
  }
  return message;
}

void Measure(benchmark::State& state,
             std::string (*digest)(const std::string&)) {
  const std::string& message =
      Message(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    benchmark::DoNotOptimize(digest(message));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          state.range(0));
}

std::string Md5Function(const std::string& m) { return md5(m); }

std::string Md5Incremental(const std::string& m) {
  MD5 digest;
  digest.update(m.data(), static_cast<MD5::size_type>(m.size()));
  return digest.finalize().hexdigest();
}

std::string Sha1Function(const std::string& m) { return sha1(m); }

std::string Sha1Update(const std::string& m) {
  SHA1 digest;
  digest.update(m);
  return digest.final();
}

// Reads the message in place, as a file or device stream would hand it
// over, without the copy that an istringstream makes.
class MemoryBuffer : public std::streambuf {
 public:
  explicit MemoryBuffer(const std::string& bytes) {
    char* begin = const_cast<char*>(bytes.data());
    setg(begin, begin, begin + bytes.size());
  }
};

std::string Sha1Stream(const std::string& m) {
  MemoryBuffer buffer(m);
  std::istream stream(&buffer);
  SHA1 digest;
  digest.update(stream);
  return digest.final();
}

std::string Evp(const EVP_MD* algorithm, const std::string& m) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(m.data(), m.size(), out, &size, algorithm, nullptr);
  return std::string(reinterpret_cast<char*>(out), size);
}
std::string OpensslMd5(const std::string& m) { return Evp(EVP_md5(), m); }
std::string OpensslSha1(const std::string& m) { return Evp(EVP_sha1(), m); }

struct Pair {
  std::string ours;
  std::string openssl;
};
std::vector<Pair> pairs = {{"md5", "openssl_md5"},
                           {"MD5_update", "openssl_md5"},
                           {"sha1", "openssl_sha1"},
                           {"SHA1_update", "openssl_sha1"},
                           {"SHA1_stream", "openssl_sha1"}};

// sha1 with `compression` forced for the run.
void MeasureCompression(benchmark::State& state,
                        sha1_compress::Compression compression) {
  if (const char* why = sha1_compress::WhyUnavailable(compression)) {
    state.SkipWithError(why);
    return;
  }
  sha1_compress::UseForTesting(compression);
  Measure(state, Sha1Function);
  sha1_compress::UseForTesting(sha1_compress::Best());
}

std::string CompressionRow(sha1_compress::Compression compression) {
  return std::string("sha1_") + sha1_compress::Name(compression);
}

// Prints which compressions the processor can execute, and pairs those
// with OpenSSL.
void ReportCompressions() {
  const char* capabilities = std::getenv("OPENSSL_ia32cap");
  std::printf("OPENSSL_ia32cap: %s\n",
              capabilities != nullptr ? capabilities : "(not set)");
  std::printf("SHA-1 compression chosen: %s\n",
              sha1_compress::Name(sha1_compress::Best()));
  std::string measured;
  for (const sha1_compress::Compression c : sha1_compress::Known()) {
    if (const char* why = sha1_compress::WhyUnavailable(c)) {
      std::printf("SHA-1 compression %s not measured: %s\n",
                  sha1_compress::Name(c), why);
      continue;
    }
    measured += std::string(" ") + sha1_compress::Name(c);
    pairs.push_back({CompressionRow(c), "openssl_sha1"});
  }
  std::printf("SHA-1 compressions measured:%s\n", measured.c_str());
}

// Keeps each run's throughput to print the ratios after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal, so that piped output stays plain text.
  RatioReporter()
      : ConsoleReporter(isatty(fileno(stdout)) != 0 ? OO_ColorTabular
                                                    : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") {
        continue;
      }
      if (run.error_occurred) continue;
      const std::string name = run.run_name.function_name;
      const long size = std::stol(run.run_name.args);
      throughput[name][size] = run.counters.at("bytes_per_second");
    }
  }

  void PrintRatios() const {
    std::printf("\n%-14s %8s %12s %12s %8s\n", "digest", "bytes", "MB/s",
                "OpenSSL MB/s", "ratio");
    for (const Pair& pair : pairs) {
      if (!throughput.count(pair.ours) || !throughput.count(pair.openssl)) {
        continue;
      }
      for (const auto& [size, ours] : throughput.at(pair.ours)) {
        const double theirs = throughput.at(pair.openssl).at(size);
        std::printf("%-14s %8ld %12.1f %12.1f %8.3f\n", pair.ours.c_str(), size,
                    ours / 1e6, theirs / 1e6, ours / theirs);
      }
    }
  }

 private:
  std::map<std::string, std::map<long, double>> throughput;
};

// Seconds for `count` digests of `message`.
double Seconds(std::string (*digest)(const std::string&),
               const std::string& message, int count) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) benchmark::DoNotOptimize(digest(message));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

// Each compression beside OpenSSL in alternating rounds of about 10 ms a
// side, so that the machine's changing speed affects both alike: the
// median and quartiles of the rounds' ratios (OpenSSL's time / ours).
void PrintRoundRatios(int rounds) {
  std::printf(
      "\nSHA-1 / OpenSSL, median of %d alternating rounds "
      "(quartiles)\n",
      rounds);
  for (const sha1_compress::Compression c : sha1_compress::Known()) {
    if (sha1_compress::WhyUnavailable(c) != nullptr) continue;
    sha1_compress::UseForTesting(c);
    for (const std::size_t size : {std::size_t{56}, std::size_t{1} << 20}) {
      const std::string& message = Message(size);
      const int count =
          std::max(1, static_cast<int>(1e7 / static_cast<double>(size + 200)));
      std::vector<double> ratios;
      for (int round = 0; round < rounds; ++round) {
        double ours = 0;
        double theirs = 0;
        if (round % 2 == 0) {
          ours = Seconds(Sha1Function, message, count);
          theirs = Seconds(OpensslSha1, message, count);
        } else {
          theirs = Seconds(OpensslSha1, message, count);
          ours = Seconds(Sha1Function, message, count);
        }
        ratios.push_back(theirs / ours);
      }
      std::sort(ratios.begin(), ratios.end());
      std::printf("%-14s %8zu %8.3f (%.3f to %.3f)\n",
                  CompressionRow(c).c_str(), size, ratios[ratios.size() / 2],
                  ratios[ratios.size() / 4], ratios[ratios.size() * 3 / 4]);
    }
  }
  sha1_compress::UseForTesting(sha1_compress::Best());
}

}  // namespace

#define LINK_DIGEST_BENCHMARK(name, function) \
  BENCHMARK_CAPTURE(Measure, name, function)  \
      ->Name(#name)                           \
      ->Arg(56)                               \
      ->Arg(1024)                             \
      ->Arg(1 << 20)

LINK_DIGEST_BENCHMARK(md5, Md5Function);
LINK_DIGEST_BENCHMARK(MD5_update, Md5Incremental);
LINK_DIGEST_BENCHMARK(openssl_md5, OpensslMd5);
LINK_DIGEST_BENCHMARK(sha1, Sha1Function);
LINK_DIGEST_BENCHMARK(SHA1_update, Sha1Update);
LINK_DIGEST_BENCHMARK(SHA1_stream, Sha1Stream);
LINK_DIGEST_BENCHMARK(openssl_sha1, OpensslSha1);

// Each compression of the build; those the processor cannot execute end
// with their reason instead of a figure.
#define LINK_COMPRESSION_BENCHMARK(compression)                       \
  BENCHMARK_CAPTURE(MeasureCompression, compression,                  \
                    sha1_compress::Compression::compression)          \
      ->Name(CompressionRow(sha1_compress::Compression::compression)) \
      ->Arg(56)                                                       \
      ->Arg(1024)                                                     \
      ->Arg(1 << 20)

LINK_COMPRESSION_BENCHMARK(portable);
LINK_COMPRESSION_BENCHMARK(ssse3);
LINK_COMPRESSION_BENCHMARK(avx2);
LINK_COMPRESSION_BENCHMARK(sha_instructions);

// --rounds=N (default 21) sets the alternating rounds; 0 leaves them out.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  int rounds = 21;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::atoi(argv[i] + 9);
    }
  }
  ReportCompressions();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  if (rounds > 0) PrintRoundRatios(rounds);
  benchmark::Shutdown();
  return 0;
}
