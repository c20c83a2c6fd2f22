/*
 * Exercises LinkService through its setters, its getters and PrepareUrl. The setters normalise
 * text, and once serial, MAC and session ID are all present the service holds a digest of the
 * three joined in that order, MD5 or SHA-1 depending on the session ID. PrepareUrl then writes
 * that digest into the token parameter of URLs marked with "ak:". Expected hashes come from the
 * md5 and sha1 helpers or from the service's own GetHash.
 */
#include "service.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "md5.h"
#include "sha1.h"

namespace {

TEST(LinkService, StartsEmpty) {
  const LinkService service;
  EXPECT_EQ(service.GetMac(), "");
  EXPECT_EQ(service.GetSerial(), "");
  EXPECT_EQ(service.GetJSessionID(), "");
  EXPECT_EQ(service.GetHash(), "");
}

// One setter input and the text its getter must return afterwards.
struct Normalised {
  const char* given;
  const char* stored;
};

TEST(LinkService, MacLosesColonsAndHyphensAndIsUpperCased) {
  // Only colons and hyphens go; dots and spaces stay, and text made of separators alone is stored
  // as empty. In the last case the literal is split because a hex escape takes in every hex digit
  // after it, so an E written directly behind \xa9 would become part of the escape.
  const Normalised cases[] = {
      {"00:1a:2b:3c:4d:5e", "001A2B3C4D5E"},
      {"00-1A-2b-3C-4d-5E", "001A2B3C4D5E"},
      {"00:1a-2b:3c-4d:5e", "001A2B3C4D5E"},
      {"00.1a.2b", "00.1A.2B"},
      {" 00:1a ", " 001A "},
      {"::--", ""},
      {"\xc3\xa9:e",
       "\xc3\xa9"
       "E"},
  };
  for (const Normalised& c : cases) {
    LinkService service;
    service.SetMac(c.given);
    EXPECT_EQ(service.GetMac(), c.stored) << c.given;
  }
}

TEST(LinkService, SerialAndSessionAreOnlyUpperCased) {
  const Normalised cases[] = {
      {"ab12-cd:3", "AB12-CD:3"},
      {"MiXeD.case_09", "MIXED.CASE_09"},
      {"caf\xc3\xa9", "CAF\xc3\xa9"},
  };
  for (const Normalised& c : cases) {
    LinkService service;
    service.SetSerial(c.given);
    service.SetJSessionID(c.given);
    EXPECT_EQ(service.GetSerial(), c.stored) << c.given;
    EXPECT_EQ(service.GetJSessionID(), c.stored) << c.given;
  }
}

// Exactly a to z become A to Z, and every other byte stays, whatever
// locale the process has set: Turkish would make 'i' a dotted capital,
// Latin-1 would change the bytes of UTF-8 characters.
TEST(LinkService, UpperCasingIsAsciiUnderEveryLocale) {
  // Holds the bytes 1 to 255 in order. The capital of an ASCII letter lies 32 below it: 'a' is 97
  // and 'A' is 65.
  std::string bytes;
  std::string expected;
  for (int c = 1; c < 256; ++c) {
    bytes += static_cast<char>(c);
    expected += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  // A locale that is not installed is passed over, unless LINK_REQUIRE_LOCALES is set, to whatever
  // value; then it fails the test, so that such a run can't pass without having tried every
  // locale.
  const bool required = std::getenv("LINK_REQUIRE_LOCALES") != nullptr;
  for (const char* locale : {"C", "tr_TR.ISO-8859-9", "de_DE.ISO-8859-1"}) {
    if (std::setlocale(LC_ALL, locale) == nullptr) {
      EXPECT_FALSE(required) << locale << " is not installed";
      continue;
    }
    LinkService service;
    service.SetSerial("serial-i");
    service.SetJSessionID(bytes);
    // In Latin-1 the bytes E0 and EF are small letters with capitals at C0 and CF, so a toupper
    // that follows the locale would change them.
    service.SetMac("caf\xc3\xa9:\xe0\xef");
    EXPECT_EQ(service.GetSerial(), "SERIAL-I") << locale;
    EXPECT_EQ(service.GetJSessionID(), expected) << locale;
    EXPECT_EQ(service.GetMac(), "CAF\xc3\xa9\xe0\xef") << locale;
  }
  // setlocale acts on the whole process, so without this the tests that run later would inherit
  // the last locale set here.
  std::setlocale(LC_ALL, "C");
}

TEST(LinkService, EmptyTextLeavesEveryField) {
  LinkService service;
  service.SetMac("aa:bb");
  service.SetSerial("s1");
  service.SetJSessionID("j1");
  // All three values are set by now, so this is a real digest and the comparison at the end is not
  // between two empty strings.
  const std::string hash = service.GetHash();
  service.SetMac("");
  service.SetSerial("");
  service.SetJSessionID("");
  EXPECT_EQ(service.GetMac(), "AABB");
  EXPECT_EQ(service.GetSerial(), "S1");
  EXPECT_EQ(service.GetJSessionID(), "J1");
  EXPECT_EQ(service.GetHash(), hash);
}

TEST(LinkService, GettersReturnCopies) {
  LinkService service;
  service.SetSerial("abc");
  std::string serial = service.GetSerial();
  serial += "changed";
  EXPECT_EQ(service.GetSerial(), "ABC");
}

struct UrlCase {
  const char* url;
  const char* prepared;  // with the hash written as {H}
};

// Each search starts from the beginning again, which ends because a hash is hex digits or empty
// and can't bring in a new {H}. With an empty hash "data={H}~1" becomes "data=~1".
std::string WithHash(std::string text, const std::string& hash) {
  for (std::size_t at; (at = text.find("{H}")) != std::string::npos;) {
    text.replace(at, 3, hash);
  }
  return text;
}

// The marker counts only as an exact lower-case "ak:" at the very start, and one marker is
// removed, so "ak:ak:u" keeps its second. The hash goes in after the first "?hdnts=" alone;
// "&hdnts=" and "?HDNTS=" don't match.
const UrlCase urlCases[] = {
    {"", ""},
    {"a", "a"},
    {"ak", "ak"},
    {"ak;x?hdnts=1", "ak;x?hdnts=1"},
    {"AK:x?hdnts=1", "AK:x?hdnts=1"},
    {"aK:x?hdnts=1", "aK:x?hdnts=1"},
    {" ak:x?hdnts=1", " ak:x?hdnts=1"},
    {"https://cdn/x?hdnts=exp=1", "https://cdn/x?hdnts=exp=1"},
    {"ak:https://cdn/v.m3u8?hdnts=exp=1~hmac=ab",
     "https://cdn/v.m3u8?hdnts=data={H}~exp=1~hmac=ab"},
    {"ak:?hdnts=exp=1", "?hdnts=data={H}~exp=1"},
    {"ak:https://cdn/v?hdnts=", "https://cdn/v?hdnts=data={H}~"},
    {"ak:u?hdnts=a?hdnts=b", "u?hdnts=data={H}~a?hdnts=b"},
    {"ak:u&hdnts=a", "u&hdnts=a"},
    {"ak:u?HDNTS=a", "u?HDNTS=a"},
    {"ak:ak:u?hdnts=a", "ak:u?hdnts=data={H}~a"},
    // A marked URL without the token parameter only loses its marker.
    {"ak:", ""},
    {"ak:https://cdn/v.m3u8", "https://cdn/v.m3u8"},
};

// Runs every URL against a service without a hash, one with an MD5 hash and one with a SHA-1 hash.
// The first shows that a marked URL is rewritten even when there is no hash, with nothing between
// "data=" and "~".
TEST(LinkService, PrepareUrl) {
  LinkService fresh;
  LinkService md5Service;
  md5Service.SetSerial("SN1");
  md5Service.SetMac("00:11:22:33:44:55");
  md5Service.SetJSessionID("abc1");
  // The copy takes over serial and MAC, so setting the session ID alone is enough to replace its
  // hash. The two sizes asserted below prove that the session IDs really select different
  // algorithms.
  LinkService sha1Service = md5Service;
  sha1Service.SetJSessionID("abc2");
  ASSERT_EQ(md5Service.GetHash().size(), 32U);
  ASSERT_EQ(sha1Service.GetHash().size(), 40U);

  for (const LinkService* service : {&fresh, &md5Service, &sha1Service}) {
    for (const UrlCase& c : urlCases) {
      EXPECT_EQ(service->PrepareUrl(c.url),
                WithHash(c.prepared, service->GetHash()))
          << c.url;
    }
  }
}

TEST(LinkService, PrepareUrlChangesNothing) {
  LinkService service;
  service.SetSerial("s");
  service.SetMac("m");
  service.SetJSessionID("j");
  const LinkService before = service;
  service.PrepareUrl("ak:x?hdnts=1");
  EXPECT_EQ(service.GetMac(), before.GetMac());
  EXPECT_EQ(service.GetSerial(), before.GetSerial());
  EXPECT_EQ(service.GetJSessionID(), before.GetJSessionID());
  EXPECT_EQ(service.GetHash(), before.GetHash());
}

TEST(LinkService, HashWaitsForAllThreeValues) {
  using Setter = void (LinkService::*)(const std::string&);
  const Setter setters[] = {&LinkService::SetSerial, &LinkService::SetMac,
                            &LinkService::SetJSessionID};
  // Each round leaves out one setter and calls the other two, so any two values without the third
  // must give no hash.
  for (const Setter left_out : setters) {
    LinkService service;
    for (const Setter setter : setters) {
      if (setter != left_out) (service.*setter)("value1");
    }
    EXPECT_EQ(service.GetHash(), "");
  }
}

// The setters are called in reverse, which shows that the joined order doesn't depend on the order
// of calls. The text is made of the stored values: "SER9", then "0A0B0C0D0E0F", then "SESS-1B".
TEST(LinkService, HashIsTheDigestOfSerialMacAndSession) {
  LinkService service;
  service.SetJSessionID("sess-1b");
  service.SetMac("0a:0b:0c:0d:0e:0f");
  service.SetSerial("ser9");
  EXPECT_EQ(service.GetHash(), md5("SER90A0B0C0D0E0FSESS-1B"));

  service.SetJSessionID("sess-1c");  // tested as 'C': SHA-1
  EXPECT_EQ(service.GetHash(), sha1("SER90A0B0C0D0E0FSESS-1C"));
}

TEST(LinkService, MacOfSeparatorsOnlyLeavesTheHashStale) {
  LinkService service;
  service.SetSerial("s");
  service.SetMac("aa:bb");
  service.SetJSessionID("j0");
  const std::string current = service.GetHash();

  // This text is not empty when given, so it isn't ignored as "" would be, but nothing of it is
  // left to store. From here the MAC counts as missing, and the new session ID and serial leave
  // the old hash standing.
  service.SetMac(":-:-");
  EXPECT_EQ(service.GetMac(), "");
  service.SetJSessionID("j1");
  service.SetSerial("t");
  EXPECT_EQ(service.GetHash(), current);

  // A usable MAC completes the three again, and the hash catches up with all the changes at once:
  // "T", "CCDD" and "J1".
  service.SetMac("cc:dd");
  EXPECT_EQ(service.GetHash(), md5("TCCDDJ1"));
}

}  // namespace
