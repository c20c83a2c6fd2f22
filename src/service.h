// The device and session identity, the hash derived from it, and the
// rewriting of marked URLs.
#ifndef LINK_SERVICE_H_
#define LINK_SERVICE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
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
  std::string GetHash() const { return hash; }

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

  template <typename Normalise>
  void Replace(std::string& field, const std::string& value,
               Normalise normalise);

  std::string mac;
  std::string serial;
  std::string jSessionID;
  std::string hash;
};

// One identity shared by every thread of the process. Setters take a lock
// and publish a new version; readers lock only when the version has moved
// since their thread last copied the hash.
class SharedLinkService {
 public:
  static constexpr std::size_t maxHashSize = 40;  // SHA-1 in hex

  SharedLinkService() = default;
  SharedLinkService(const SharedLinkService&) = delete;
  SharedLinkService& operator=(const SharedLinkService&) = delete;

  void SetMac(const std::string& value);
  void SetSerial(const std::string& value);
  void SetJSessionID(const std::string& value);

  // The hash of a state that was set, as this thread last copied it; valid
  // until this thread's next call.
  std::string_view CurrentHash() const;
  std::string PrepareUrl(const std::string& url) const;
  // A copy of the whole state, taken under the lock.
  LinkService Snapshot() const;

 private:
  template <typename Set>
  void Update(Set set);

  mutable std::mutex mutex;
  LinkService state;  // guarded by mutex
  // 0 until the first setter; each setter then stores a number unique in
  // the process, so that a thread's copy is never mistaken for another
  // object's.
  std::atomic<std::uint64_t> version{0};
};

#endif  // LINK_SERVICE_H_
