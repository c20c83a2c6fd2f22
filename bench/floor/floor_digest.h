// What both floors' setters do once they have read their argument:
// upper-case it, take a mutex, digest serial + MAC + it into a fixed buffer
// and publish the digest behind a sequence number. In an unnamed
// namespace, so that each floor library has its own copy of the state.
#ifndef LINK_BENCH_FLOOR_DIGEST_H_
#define LINK_BENCH_FLOOR_DIGEST_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "md5.h"
#include "sha1.h"

namespace floor_digest {
namespace {

// The identity that the setters digest, as the benchmark sets it.
constexpr char serialMac[] = "SN-0042-A7001A2B3C4D5E";

std::mutex mutex;
std::atomic<std::uint32_t> sequence{0};
std::atomic<std::uint64_t> published[5];

void UpperCase(char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const bool lower = static_cast<unsigned char>(text[i] - 'a') < 26;
    text[i] = static_cast<char>(text[i] - (lower ? 'a' - 'A' : 0));
  }
}

void Publish(const char* hex, std::size_t size) {
  char words[40] = {};
  std::memcpy(words, hex, size);
  const std::uint32_t at = sequence.load(std::memory_order_relaxed);
  sequence.store(at + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  for (std::size_t i = 0; i < 5; ++i) {
    std::uint64_t word;
    std::memcpy(&word, words + 8 * i, 8);
    published[i].store(word, std::memory_order_relaxed);
  }
  sequence.store(at + 2, std::memory_order_release);
}

// The upper-cased session id `text` digested with serial and MAC.
void Sha1(const char* text, std::size_t length) {
  const std::lock_guard<std::mutex> lock(mutex);
  char hex[40];
  SHA1::HexDigestOf({{serialMac, sizeof serialMac - 1}, {text, length}}, hex);
  Publish(hex, sizeof hex);
}

void Md5(const char* text, std::size_t length) {
  const std::lock_guard<std::mutex> lock(mutex);
  char hex[32];
  MD5::HexDigestOf({{serialMac, sizeof serialMac - 1}, {text, length}}, hex);
  Publish(hex, sizeof hex);
}

}  // namespace
}  // namespace floor_digest

#endif  // LINK_BENCH_FLOOR_DIGEST_H_
