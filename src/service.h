// The device and session identity, the hash derived from it, and the
// rewriting of marked URLs.
#ifndef LINK_SERVICE_H_
#define LINK_SERVICE_H_

#include <string>

class LinkService {
 public:
  LinkService() = default;

  // Each setter ignores empty text, otherwise stores the normalised value,
  // and always ends by re-deriving the hash.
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

  // Sets the hash from serial + mac + jSessionID once all three are known.
  void UpdateHash();

 private:
  std::string mac;
  std::string serial;
  std::string jSessionID;
  std::string hash;
};

#endif  // LINK_SERVICE_H_
