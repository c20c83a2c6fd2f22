#include "service.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "md5.h"
#include "sha1.h"

namespace {

// Constant-initialised, so that code running before this file's dynamic
// initialisation (another file's static constructor) sees them too.
constexpr std::string_view akamaiPrefix = "ak:";
constexpr std::string_view akamaiReplace = "?hdnts=";
constexpr std::string_view akamaiReplaceStart = "?hdnts=data=";
constexpr std::string_view akamaiReplaceEnd = "~";

// Bit i stands for the character '0' + i, from '0' (bit 0) to 'E' (bit 21).
// A session id ending in an even hexadecimal digit, one of
// '0' '2' '4' '6' '8' 'A' 'C' 'E', selects SHA-1; any other ending, MD5.
constexpr std::uint32_t sha1SelectionMask = 0x2A0155;
constexpr unsigned sha1SelectionBits = 22;

bool SelectsSha1(char last) {
  const auto offset = static_cast<unsigned char>(last - '0');
  return offset < sha1SelectionBits && ((sha1SelectionMask >> offset) & 1U);
}

// ASCII only, whatever locale the process has set: the receiving service
// upper-cases the same way, and UTF-8 stays UTF-8.
void UpperCase(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
}

bool IsMacSeparator(char c) { return c == ':' || c == '-'; }

// The numbers that versions take, unique across all objects.
std::atomic<std::uint64_t> lastVersion{0};

// This thread's copy of a SharedLinkService hash. Trivial, so that the
// thread-local needs no constructor, destructor or guard; version 0 with
// an empty hash is right for every object that no setter has touched.
struct HashCopy {
  std::uint64_t version;
  std::size_t size;
  char text[SharedLinkService::maxHashSize];
};
thread_local HashCopy hashCopy;

}  // namespace

std::size_t PreparedUrl::size() const {
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += pieces[i].size();
  return total;
}

char* PreparedUrl::CopyTo(char* out) const {
  for (std::size_t i = 0; i < count; ++i) {
    // An empty piece may have no data pointer, which memcpy must not see.
    if (!pieces[i].empty()) {
      std::memcpy(out, pieces[i].data(), pieces[i].size());
      out += pieces[i].size();
    }
  }
  return out;
}

std::string PreparedUrl::ToString() const {
  std::string text(size(), '\0');
  CopyTo(text.data());
  return text;
}

void LinkService::SetMac(const std::string& value) {
  if (value.empty()) {
    UpdateHash();
    return;
  }
  std::string normalised(value);
  normalised.erase(
      std::remove_if(normalised.begin(), normalised.end(), IsMacSeparator),
      normalised.end());
  UpperCase(normalised);
  Replace(mac, std::move(normalised));
}

void LinkService::SetSerial(const std::string& value) {
  if (value.empty()) {
    UpdateHash();
    return;
  }
  std::string normalised(value);
  UpperCase(normalised);
  Replace(serial, std::move(normalised));
}

void LinkService::SetJSessionID(const std::string& value) {
  if (value.empty()) {
    UpdateHash();
    return;
  }
  std::string normalised(value);
  UpperCase(normalised);
  Replace(jSessionID, std::move(normalised));
}

// The new value goes in first, since the hash is derived from it; if the
// derivation fails, the old value comes back.
void LinkService::Replace(std::string& field, std::string value) {
  field.swap(value);
  try {
    UpdateHash();
  } catch (...) {
    field.swap(value);
    throw;
  }
}

PreparedUrl LinkService::Prepare(std::string_view url, std::string_view hash) {
  PreparedUrl prepared;
  if (url.size() < 3 || url.substr(0, 3) != akamaiPrefix) {
    prepared.pieces[0] = url;
    prepared.count = 1;
    prepared.unchanged = true;
    return prepared;
  }
  const std::string_view rest = url.substr(3);
  const std::size_t token = rest.find(akamaiReplace);
  // Every marked URL should carry the token parameter; one that does not
  // still loses its marker rather than failing inside the host.
  if (token == std::string_view::npos) {
    prepared.pieces[0] = rest;
    prepared.count = 1;
    return prepared;
  }
  prepared.pieces = {rest.substr(0, token), akamaiReplaceStart, hash,
                     akamaiReplaceEnd, rest.substr(token + akamaiReplace.size())};
  prepared.count = 5;
  return prepared;
}

std::string LinkService::PrepareUrl(const std::string& url) const {
  return Prepare(url, hash).ToString();
}

// The new hash is made aside and moved in, so that a failed allocation
// leaves the old one.
void LinkService::UpdateHash() {
  if (serial.empty() || mac.empty() || jSessionID.empty()) return;
  std::string input;
  input.reserve(serial.size() + mac.size() + jSessionID.size());
  input.append(serial).append(mac).append(jSessionID);
  hash = SelectsSha1(jSessionID.back()) ? sha1(input) : md5(std::move(input));
}

template <typename Set>
void SharedLinkService::Update(Set set) {
  const std::lock_guard<std::mutex> lock(mutex);
  set(state);  // all or nothing; nothing is published when it throws
  version.store(lastVersion.fetch_add(1, std::memory_order_relaxed) + 1,
                std::memory_order_release);
}

void SharedLinkService::SetMac(const std::string& value) {
  Update([&value](LinkService& state) { state.SetMac(value); });
}

void SharedLinkService::SetSerial(const std::string& value) {
  Update([&value](LinkService& state) { state.SetSerial(value); });
}

void SharedLinkService::SetJSessionID(const std::string& value) {
  Update([&value](LinkService& state) { state.SetJSessionID(value); });
}

std::string_view SharedLinkService::CurrentHash() const {
  if (hashCopy.version != version.load(std::memory_order_acquire)) {
    const std::lock_guard<std::mutex> lock(mutex);
    const std::string& hash = state.hash;
    hashCopy.size = std::min(hash.size(), maxHashSize);  // always a digest
    std::memcpy(hashCopy.text, hash.data(), hashCopy.size);
    hashCopy.version = version.load(std::memory_order_relaxed);
  }
  return {hashCopy.text, hashCopy.size};
}

std::string SharedLinkService::PrepareUrl(const std::string& url) const {
  return LinkService::Prepare(url, CurrentHash()).ToString();
}

LinkService SharedLinkService::Snapshot() const {
  const std::lock_guard<std::mutex> lock(mutex);
  return state;
}
