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
void CopyUpperCase(std::string_view text, char* out) {
  // Branch-free, so that the compiler makes it vector code.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool lower = static_cast<unsigned char>(c - 'a') < 26;
    out[i] = static_cast<char>(c - (lower ? 'a' - 'A' : 0));
  }
}

bool IsMacSeparator(char c) { return c == ':' || c == '-'; }

// Storage of this size is kept for the next value whatever that value's
// size; past it, only for a value that fills most of it.
constexpr std::size_t keptCapacity = 4096;

bool Reusable(const std::string& stored, std::size_t size) {
  const std::size_t capacity = stored.capacity();
  return size <= capacity &&
         capacity <= std::max(keptCapacity, size + size / 8);
}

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

void LinkService::SetMac(const std::string& value) { Set(Field::kMac, value); }

void LinkService::SetSerial(const std::string& value) {
  Set(Field::kSerial, value);
}

void LinkService::SetJSessionID(const std::string& value) {
  Set(Field::kJSessionID, value);
}

// The field's storage is chosen for the normalised value's size, and
// allocating it is the only step that may fail: the field is as it was when
// it throws. The usual value, no longer than the one before, is written over
// it, upper-cased as it is copied; the hash has storage of its own.
void LinkService::Set(Field field, std::string_view value) {
  if (!value.empty()) {
    std::string& stored = field == Field::kMac      ? mac
                          : field == Field::kSerial ? serial
                                                    : jSessionID;
    const bool mac_field = field == Field::kMac;
    const std::size_t size =
        mac_field
            ? value.size() - static_cast<std::size_t>(std::count_if(
                                 value.begin(), value.end(), IsMacSeparator))
            : value.size();
    if (Reusable(stored, size)) {
      stored.resize(size);  // within its capacity: no allocation
    } else {
      // Storage of the value's own size, with no copy of the old value.
      std::string(size, '\0').swap(stored);
    }
    if (mac_field) {
      std::remove_copy_if(value.begin(), value.end(), stored.begin(),
                          IsMacSeparator);
      CopyUpperCase(stored, stored.data());
    } else {
      CopyUpperCase(value, stored.data());
    }
  }
  UpdateHash();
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
  return Prepare(url).ToString(Hash());
}

// The three are gathered into one block where they fit it (they do, at
// their usual sizes), and a SHA-1 hash is written straight into the hash's
// own storage.
void LinkService::UpdateHash() {
  if (serial.empty() || mac.empty() || jSessionID.empty()) return;
  if (SelectsSha1(jSessionID.back())) {
    SHA1::HexDigestOf({serial, mac, jSessionID}, hash);
    hashSize = 40;
  } else {
    char text[32];
    MD5::HexDigestOf({serial, mac, jSessionID}, text);
    // The bytes past an MD5 hash are zero, so that the same state always
    // publishes the same words.
    std::memcpy(hash, text, sizeof text);
    std::memset(hash + sizeof text, 0, sizeof hash - sizeof text);
    hashSize = 32;
  }
}

template <typename Set>
void SharedLinkService::Update(Set set) {
  const std::lock_guard<std::mutex> lock(mutex);
  set(state);  // all or nothing; nothing is published when it throws
  Publish();
}

// A sequence lock's writer: odd, the words, even again. The fence keeps
// the words' stores after the odd number for a reader that sees them.
void SharedLinkService::Publish() {
  const std::uint32_t at = sequence.load(std::memory_order_relaxed);
  sequence.store(at + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  hashSize.store(static_cast<std::uint32_t>(state.hashSize),
                 std::memory_order_relaxed);
  for (std::size_t i = 0; i < words; ++i) {
    std::uint64_t word;
    std::memcpy(&word, state.hash + 8 * i, 8);
    hashWords[i].store(word, std::memory_order_relaxed);
  }
  sequence.store(at + 2, std::memory_order_release);
}

std::size_t SharedLinkService::CopyHashLocked(char* out) const {
  const std::lock_guard<std::mutex> lock(mutex);
  std::memcpy(out, state.hash, maxHashSize);
  return state.hashSize;
}

void SharedLinkService::SetMac(std::string_view value) {
  Update(
      [&](LinkService& state) { state.Set(LinkService::Field::kMac, value); });
}

void SharedLinkService::SetSerial(std::string_view value) {
  Update([&](LinkService& state) {
    state.Set(LinkService::Field::kSerial, value);
  });
}

void SharedLinkService::SetJSessionID(std::string_view value) {
  Update([&](LinkService& state) {
    state.Set(LinkService::Field::kJSessionID, value);
  });
}

std::string SharedLinkService::CurrentHash() const {
  char text[maxHashSize];
  return std::string(text, CopyHash(text));
}

std::string SharedLinkService::PrepareUrl(const std::string& url) const {
  return LinkService::Prepare(url).ToString(CurrentHash());
}

LinkService SharedLinkService::Snapshot() const {
  const std::lock_guard<std::mutex> lock(mutex);
  return state;
}
