// The device and session identity, the hash derived from it, and the
// rewriting of marked URLs.
#ifndef LINK_SERVICE_H_
#define LINK_SERVICE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

// Where the rule cuts a URL: what it keeps, and whether the token's
// replacement goes between the two kept pieces. The pieces point into the
// URL, so that a caller can size and write the result into a buffer of its
// own; the hash is given only when the result is written.
struct PreparedUrl {
  enum class Kind {
    kUnchanged,   // head is the URL as given
    kMarkerOnly,  // head is the URL without its marker
    kToken,       // head + "?hdnts=data=" + hash + "~" + tail
  };
  Kind kind = Kind::kUnchanged;
  std::string_view head;
  std::string_view tail;

  std::size_t size(std::size_t hash_size) const;
  // Writes the size(hash.size()) bytes at `out` and returns their end.
  char* CopyTo(char* out, std::string_view hash) const;
  std::string ToString(std::string_view hash) const;
};

// One identity and its hash. Not locked: one caller at a time.
class LinkService {
 public:
  LinkService() = default;

  // Each setter ignores empty text, otherwise stores the normalised value,
  // and always ends by re-deriving the hash. All or nothing: when an
  // allocation fails, std::bad_alloc leaves every field as it was.
  void SetMac(const std::string& value);         // drops ':' and '-', upper
  void SetSerial(const std::string& value);      // upper-cased
  void SetJSessionID(const std::string& value);  // upper-cased

  std::string GetMac() const { return mac; }
  std::string GetSerial() const { return serial; }
  std::string GetJSessionID() const { return jSessionID; }
  std::string GetHash() const { return std::string(Hash()); }
  std::string_view Hash() const { return {hash, hashSize}; }

  // "ak:" + A + "?hdnts=" + B becomes A + "?hdnts=data=" + hash + "~" + B;
  // a marked URL without the parameter loses only its marker, and any other
  // URL comes back unchanged.
  std::string PrepareUrl(const std::string& url) const;
  // The same rule on any bytes.
  static PreparedUrl Prepare(std::string_view url);

  // Sets the hash from serial + mac + jSessionID once all three are known.
  void UpdateHash();

 private:
  friend class SharedLinkService;

  // What the setters store: the field, and how its text is normalised.
  enum class Field { kMac, kSerial, kJSessionID };

  // The setters' work on any bytes. Storing the value is the only step
  // that may allocate, and the field's own storage is reused when the
  // value fits it.
  void Set(Field field, std::string_view value);

  static constexpr std::size_t maxHashSize = 40;  // SHA-1 in hex

  std::string mac;
  std::string serial;
  std::string jSessionID;
  // The hex text of the hash, in storage of its own so that deriving it
  // never allocates; none before all three fields are set.
  char hash[maxHashSize] = {};
  std::size_t hashSize = 0;
};

// One identity shared by every thread of the process. Setters take a lock
// and publish the new hash behind a sequence number; readers take no lock
// and copy the hash again when a setter ran meanwhile.
class SharedLinkService {
 public:
  static constexpr std::size_t maxHashSize = LinkService::maxHashSize;

  SharedLinkService() = default;
  SharedLinkService(const SharedLinkService&) = delete;
  SharedLinkService& operator=(const SharedLinkService&) = delete;

  void SetMac(std::string_view value);
  void SetSerial(std::string_view value);
  void SetJSessionID(std::string_view value);

  // The published hash as read, in words: a caller stores them where the
  // hash goes, 8 bytes at a time, with no copy in between that would read
  // them back wider than they were written (the processor cannot forward
  // such a load from its stores, and waits). StoreTo names every word by a
  // constant: as a loop, the compiler merges the stores into one block
  // copy.
  struct HashWords {
    std::size_t size;  // 0, 32 (MD5) or 40 (SHA-1): whole words
    std::uint64_t word[maxHashSize / 8];

    // Writes the hash's `size` bytes at `out`, and no byte after them.
    void StoreTo(char* out) const {
      if (size >= 8) StoreWord(out, word[0]);
      if (size >= 16) StoreWord(out + 8, word[1]);
      if (size >= 24) StoreWord(out + 16, word[2]);
      if (size >= 32) StoreWord(out + 24, word[3]);
      if (size >= 40) StoreWord(out + 32, word[4]);
    }
    static void StoreWord(char* out, std::uint64_t value) {
      __builtin_memcpy(out, &value, sizeof value);
    }
  };
  inline HashWords ReadHash() const;
  // Writes maxHashSize bytes at `out`, of which the returned number are the
  // hash of a state that was set (none before the first hash): each word
  // stored as it is read, 8 bytes at a time, for callers with room for all
  // of them. Holding no word in between, it keeps the caller's registers.
  inline std::size_t CopyHash(char* out) const;
  // The hash's size as last published, without a copy: a guess at what
  // ReadHash will return, for laying out a result before it is made.
  std::size_t HashSizeHint() const {
    return hashSize.load(std::memory_order_relaxed);
  }
  std::string CurrentHash() const;
  std::string PrepareUrl(const std::string& url) const;
  // A copy of the whole state, taken under the lock.
  LinkService Snapshot() const;

 private:
  static constexpr std::size_t words = maxHashSize / 8;

  template <typename Set>
  void Update(Set set);
  // The published words, each handed to `take` (index, word) as it is
  // read, and their size; a setter that ran meanwhile makes it read them
  // all again.
  template <typename Take>
  std::size_t ReadWords(Take take) const;
  void Publish();  // under the lock
  std::size_t CopyHashLocked(char* out) const;

  mutable std::mutex mutex;
  LinkService state;  // guarded by mutex
  // The published hash: even while it holds still, odd while a setter
  // writes it. Atomic words, so that a reader racing a setter reads a
  // mixed text, which it then throws away, rather than racing.
  std::atomic<std::uint32_t> sequence{0};
  std::atomic<std::uint32_t> hashSize{0};
  std::atomic<std::uint64_t> hashWords[words] = {};
};

// Inline, so that a caller in another file reads without a call.
template <typename Take>
__attribute__((always_inline)) inline std::size_t SharedLinkService::ReadWords(
    Take take) const {
  static_assert(words == 5, "the hash's words, each named below");
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::uint32_t before = sequence.load(std::memory_order_acquire);
    if ((before & 1U) == 0) {
      const std::size_t size = hashSize.load(std::memory_order_relaxed);
      take(0, hashWords[0].load(std::memory_order_relaxed));
      take(1, hashWords[1].load(std::memory_order_relaxed));
      take(2, hashWords[2].load(std::memory_order_relaxed));
      take(3, hashWords[3].load(std::memory_order_relaxed));
      take(4, hashWords[4].load(std::memory_order_relaxed));
      std::atomic_thread_fence(std::memory_order_acquire);
      if (__builtin_expect(sequence.load(std::memory_order_relaxed) == before,
                           1)) {
        return size;
      }
    }
  }
  // A setter keeps writing (or was descheduled while it wrote): wait for
  // it on the lock rather than spin.
  char text[maxHashSize];
  const std::size_t size = CopyHashLocked(text);
  for (std::size_t i = 0; i < words; ++i) {
    std::uint64_t word = 0;
    std::memcpy(&word, text + 8 * i, sizeof word);
    take(i, word);
  }
  return size;
}

inline SharedLinkService::HashWords SharedLinkService::ReadHash() const {
  HashWords read;
  read.size = ReadWords(
      [&](std::size_t i, std::uint64_t word) { read.word[i] = word; });
  return read;
}

inline std::size_t SharedLinkService::CopyHash(char* out) const {
  return ReadWords([&](std::size_t i, std::uint64_t word) {
    HashWords::StoreWord(out + 8 * i, word);
  });
}

#endif  // LINK_SERVICE_H_
