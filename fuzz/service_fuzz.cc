// Drives LinkService with a sequence of setter and PrepareUrl calls taken
// from the fuzzer's bytes and checks, after each call, what must always
// hold: the normalised forms, the hash as recomputed from the stored
// values, and PrepareUrl's rewriting rule.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "oracle.h"
#include "service.h"
#include "sha1_compress.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool HasLowerCase(const std::string& text) {
  for (char c : text) {
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

bool IsLowerOracleHex(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string ExpectedHash(const LinkService& service, const std::string& old) {
  const std::string serial = service.GetSerial();
  const std::string mac = service.GetMac();
  const std::string session = service.GetJSessionID();
  if (serial.empty() || mac.empty() || session.empty()) return old;
  const char last = session.back();
  const bool sha1 =
      std::string("02468ACE").find(last) != std::string::npos && last != '\0';
  return OracleHex(sha1 ? EVP_sha1() : EVP_md5(), serial + mac + session);
}

std::string ExpectedUrl(const std::string& url, const std::string& hash) {
  if (url.rfind("ak:", 0) != 0) return url;
  std::string rest = url.substr(3);
  const std::size_t token = rest.find("?hdnts=");
  if (token == std::string::npos) return rest;
  return rest.substr(0, token) + "?hdnts=data=" + hash + "~" +
         rest.substr(token + 7);
}

}  // namespace

// The service digests with the compression the processor gets.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  std::printf("SHA-1 compression: %s\n",
              sha1_compress::Name(sha1_compress::Best()));
  // Before any finding ends the process with the output still buffered.
  std::fflush(stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider provider(data, size);
  LinkService service;
  while (provider.remaining_bytes() > 0) {
    const int operation = provider.ConsumeIntegralInRange(0, 3);
    const std::string text = provider.ConsumeRandomLengthString(300);
    const std::string hash_before = service.GetHash();
    const std::string serial_before = service.GetSerial();
    switch (operation) {
      case 0:
        service.SetMac(text);
        break;
      case 1:
        service.SetSerial(text);
        // Exactly ASCII upper-casing: every other byte stays.
        Check(service.GetSerial() ==
              (text.empty() ? serial_before : AsciiUpper(text)));
        break;
      case 2:
        service.SetJSessionID(text);
        break;
      default:
        Check(service.PrepareUrl(text) == ExpectedUrl(text, service.GetHash()));
        Check(service.GetHash() == hash_before);
        continue;
    }
    const std::string mac = service.GetMac();
    Check(mac.find(':') == std::string::npos);
    Check(mac.find('-') == std::string::npos);
    Check(!HasLowerCase(mac) && !HasLowerCase(service.GetSerial()) &&
          !HasLowerCase(service.GetJSessionID()));
    const std::string hash = service.GetHash();
    Check(hash.empty() || hash.size() == 32 || hash.size() == 40);
    Check(IsLowerOracleHex(hash));
    Check(hash == ExpectedHash(service, hash_before));
  }
  return 0;
}
