#include "service.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>

#include "md5.h"
#include "sha1.h"

namespace {

const std::string akamaiPrefix = "ak:";
const std::string akamaiReplace = "?hdnts=";
const std::string akamaiReplaceStart = "?hdnts=data=";
const std::string akamaiReplaceEnd = "~";

// Bit i stands for the character '0' + i, from '0' (bit 0) to 'E' (bit 21).
// A session id ending in an even hexadecimal digit, one of
// '0' '2' '4' '6' '8' 'A' 'C' 'E', selects SHA-1; any other ending, MD5.
constexpr std::uint32_t sha1SelectionMask = 0x2A0155;
constexpr unsigned sha1SelectionBits = 22;

bool SelectsSha1(char last) {
  const auto offset = static_cast<unsigned char>(last - '0');
  return offset < sha1SelectionBits && ((sha1SelectionMask >> offset) & 1U);
}

// Byte by byte under the process's locale; the length never changes.
void UpperCase(std::string& text) {
  // Through plain locals: a store of a char could alias the string's own
  // pointer and length, which the compiler would otherwise reload each time.
  char* const begin = text.data();
  char* const end = begin + text.size();
#ifdef __GLIBC__
  // toupper's own table for the current locale, looked up once per text
  // instead of once per byte.
  const std::int32_t* const upper = *__ctype_toupper_loc();
  for (char* c = begin; c != end; ++c) {
    *c = static_cast<char>(upper[static_cast<unsigned char>(*c)]);
  }
#else
  for (char* c = begin; c != end; ++c) {
    *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  }
#endif
}

bool IsMacSeparator(char c) { return c == ':' || c == '-'; }

}  // namespace

// Each setter normalises in the field itself, reusing its storage; nothing
// can observe the field half-way.
void LinkService::SetMac(const std::string& value) {
  if (!value.empty()) {
    mac.assign(value);
    mac.erase(std::remove_if(mac.begin(), mac.end(), IsMacSeparator),
              mac.end());
    UpperCase(mac);
  }
  UpdateHash();
}

void LinkService::SetSerial(const std::string& value) {
  if (!value.empty()) {
    serial.assign(value);
    UpperCase(serial);
  }
  UpdateHash();
}

void LinkService::SetJSessionID(const std::string& value) {
  if (!value.empty()) {
    jSessionID.assign(value);
    UpperCase(jSessionID);
  }
  UpdateHash();
}

std::string LinkService::PrepareUrl(const std::string& url) const {
  if (url.size() < 3 || url.compare(0, 3, akamaiPrefix) != 0) return url;
  const std::size_t token = url.find(akamaiReplace, 3);
  // Every marked URL should carry the token parameter; one that does not
  // still loses its marker rather than failing inside the host.
  if (token == std::string::npos) return url.substr(3);

  std::string prepared;
  prepared.reserve(url.size() - 3 - akamaiReplace.size() +
                   akamaiReplaceStart.size() + hash.size() +
                   akamaiReplaceEnd.size());
  prepared.append(url, 3, token - 3)
      .append(akamaiReplaceStart)
      .append(hash)
      .append(akamaiReplaceEnd)
      .append(url, token + akamaiReplace.size(), std::string::npos);
  return prepared;
}

void LinkService::UpdateHash() {
  if (serial.empty() || mac.empty() || jSessionID.empty()) return;
  std::string input;
  input.reserve(serial.size() + mac.size() + jSessionID.size());
  input.append(serial).append(mac).append(jSessionID);
  hash = SelectsSha1(jSessionID.back()) ? sha1(input) : md5(std::move(input));
}
