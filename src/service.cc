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
  // Branch-free, so that the compiler makes it vector code.
  for (char& c : text) {
    const bool lower = static_cast<unsigned char>(c - 'a') < 26;
    c = static_cast<char>(c - (lower ? 'a' - 'A' : 0));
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

char* Append(char* out, std::string_view piece) {
  // An empty piece may have no data pointer, which memcpy must not see.
  if (piece.empty()) return out;
  std::memcpy(out, piece.data(), piece.size());
  return out + piece.size();
}

}  // namespace

std::size_t PreparedUrl::size(std::size_t hash_size) const {
  if (kind != Kind::kToken) return head.size();
  return head.size() + akamaiReplaceStart.size() + hash_size +
         akamaiReplaceEnd.size() + tail.size();
}

char* PreparedUrl::CopyTo(char* out, std::string_view hash) const {
  out = Append(out, head);
  if (kind != Kind::kToken) return out;
  out = Append(out, akamaiReplaceStart);
  out = Append(out, hash);
  out = Append(out, akamaiReplaceEnd);
  return Append(out, tail);
}

std::string PreparedUrl::ToString(std::string_view hash) const {
  std::string text(size(hash.size()), '\0');
  CopyTo(text.data(), hash);
  return text;
}

void LinkService::SetMac(const std::string& value) {
  Replace(mac, value, [](std::string& text) {
    text.erase(std::remove_if(text.begin(), text.end(), IsMacSeparator),
               text.end());
    UpperCase(text);
  });
}

void LinkService::SetSerial(const std::string& value) {
  Replace(serial, value, UpperCase);
}

void LinkService::SetJSessionID(const std::string& value) {
  Replace(jSessionID, value, UpperCase);
}

// The new value is normalised in a buffer of the thread's and swapped in,
// since the hash is derived from it; if the derivation fails, the old value
// is swapped back. The old value's storage serves the next call.
template <typename Normalise>
void LinkService::Replace(std::string& field, const std::string& value,
                          Normalise normalise) {
  if (value.empty()) {
    UpdateHash();
    return;
  }
  thread_local std::string normalised;
  normalised.assign(value);
  normalise(normalised);
  field.swap(normalised);
  try {
    UpdateHash();
  } catch (...) {
    field.swap(normalised);
    throw;
  }
  // A large value's storage is not kept for later.
  if (normalised.capacity() > 4096) std::string().swap(normalised);
}

PreparedUrl LinkService::Prepare(std::string_view url) {
  PreparedUrl prepared;
  if (url.size() < 3 || url.substr(0, 3) != akamaiPrefix) {
    prepared.head = url;
    return prepared;
  }
  const std::string_view rest = url.substr(3);
  const std::size_t token = rest.find(akamaiReplace);
  // Every marked URL should carry the token parameter; one that does not
  // still loses its marker rather than failing inside the host.
  if (token == std::string_view::npos) {
    prepared.kind = PreparedUrl::Kind::kMarkerOnly;
    prepared.head = rest;
    return prepared;
  }
  prepared.kind = PreparedUrl::Kind::kToken;
  prepared.head = rest.substr(0, token);
  prepared.tail = rest.substr(token + akamaiReplace.size());
  return prepared;
}

std::string LinkService::PrepareUrl(const std::string& url) const {
  return Prepare(url).ToString(hash);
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
  return LinkService::Prepare(url).ToString(CurrentHash());
}

LinkService SharedLinkService::Snapshot() const {
  const std::lock_guard<std::mutex> lock(mutex);
  return state;
}
