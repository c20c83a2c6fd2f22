#include "url_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "page_end.h"
#include "service.h"

namespace {

using UrlText::Outcome;

// The rule as the service states it, on the text up to its first NUL.
std::string Expected(const std::string& url, const SharedLinkService& service) {
  const PreparedUrl prepared = LinkService::Prepare(UrlText::UpToNul(url));
  return prepared.ToString(UrlText::HashFor(prepared, service));
}

// URLs around the places where the passes change step: the first 16
// bytes, a token across a step's end, in the last (overlapping) step, at
// the end, after U+0000, and text longer than the buffer's own room.
std::vector<std::string> Urls() {
  std::vector<std::string> urls = {
      "",
      "a",
      "ak",
      "ak:",
      "ak:?hdnts=",
      "ak:x?hdnts=y",
      "ak:?hdnts=?hdnts=",
      "ak:https://h/p?a=1&b=2",
      "https://h/p?hdnts=1",
      "ak:https://h/p?hdnts?hdnts=exp=1~acl=/*",
      std::string("ak:https://h/\0p?hdnts=1", 23),
      std::string("ak:https://h/p?hdnts=1\0~x", 25),
      std::string("ak\0:x?hdnts=1", 13),
      std::string("https://h/\0p", 12),
  };
  const std::string tail = "exp=1766100000~acl=/live/*~hmac=0a1b2c3d";
  for (std::size_t head = 0; head < 70; ++head) {
    urls.push_back("ak:" + std::string(head, 'h') + "?hdnts=" + tail);
    urls.push_back("ak:" + std::string(head, 'h') + "?hdnts=");
    urls.push_back("ak:" + std::string(head, 'h') + "?hdnt");
    urls.push_back("ak:" + std::string(head, '?'));
  }
  // U+0000 at every place of text past the scan's 64-byte steps, and of
  // its last 64 bytes that overlap them: unmarked, and in a marked tail.
  const std::string url150 = "https://h/" + std::string(140, 'p');
  for (std::size_t nul = 0; nul < url150.size(); ++nul) {
    std::string url = url150;
    url[nul] = '\0';
    urls.push_back(url);
    urls.push_back("ak:x?hdnts=" + url);
    urls.push_back("ak:" + url + "?hdnts=x");
  }
  // Tails after the token of every length through two 32-byte steps, and
  // U+0000 at every place of text after the token and after the marker
  // that is read one byte at a time, in one step of 16 or of 32, and in
  // the step that overlaps it.
  for (std::size_t length = 0; length < 70; ++length) {
    urls.push_back("ak:x?hdnts=" + std::string(length, 't'));
  }
  for (const std::size_t length : {1, 15, 20, 40}) {
    for (std::size_t nul = 0; nul < length; ++nul) {
      std::string tail(length, 't');
      tail[nul] = '\0';
      urls.push_back("ak:x?hdnts=" + tail);
      urls.push_back("ak:" + tail);
    }
  }
  for (const std::size_t size : {900, 1000, 5000}) {
    urls.push_back("ak:" + std::string(size, 'h') + "?hdnts=" + tail);
    urls.push_back("ak:" + std::string(size, 'h') +
                   "?hdnts=" + std::string(size, 't') + '\0' + "x");
    urls.push_back(std::string(size, 'h'));
  }
  return urls;
}

void SetHash(SharedLinkService& service, const char* session) {
  service.SetMac("00:1a:2b:3c:4d:5e");
  service.SetSerial("sn-0042-a7");
  service.SetJSessionID(session);
}

struct State {
  const char* name;
  const char* session;  // nullptr: no hash yet
};

constexpr State states[] = {
    {"no hash", nullptr},
    {"MD5", "8f14e45fceea167a5a36dedd4bea2543"},
    {"SHA-1", "8f14e45fceea167a5a36dedd4bea2542"},
};

void Check(Outcome outcome, const char* out, std::size_t size,
           const std::string& url, const SharedLinkService& service) {
  const std::string expected = Expected(url, service);
  ASSERT_NE(outcome, Outcome::kTooLong);
  if (outcome == Outcome::kSame) {
    EXPECT_EQ(url, expected);
  } else {
    EXPECT_EQ(std::string(out, size), expected);
  }
}

// Prepared where the engine wrote it, with the layout chosen for every hash
// size, the right one or not (as when a setter changes the hash between
// the layout and the copy of the hash).
TEST(UrlText, WrittenTextPreparesAsTheRule) {
  for (const State& state : states) {
    SharedLinkService service;
    if (state.session != nullptr) SetHash(service, state.session);
    for (const std::size_t layout : {0, 16, 32, 40}) {
      for (const std::string& url : Urls()) {
        SCOPED_TRACE(std::string(state.name) + ", layout " +
                     std::to_string(layout) + ": " + url);
        UrlText::WrittenText written;
        char* text = written.Room(url.size(), layout);
        url.copy(text, url.size());
        char* out = nullptr;
        std::size_t size = 0;
        const Outcome outcome =
            written.Prepare(url.size(), service, std::string::npos, out, size);
        Check(outcome, out, size, url, service);
      }
    }
  }
}

// One-byte text as a copy (PrepareLatin1) and as read in place, where an
// unmarked URL is told apart before the rule is called (PrepareInPlace).
TEST(UrlText, PrepareLatin1AndInPlacePrepareAsTheRule) {
  using Prepare =
      Outcome (*)(std::string_view, const SharedLinkService&, std::size_t,
                  UrlText::Buffer<char>&, char*&, std::size_t&);
  const std::pair<const char*, Prepare> prepares[] = {
      {"PrepareLatin1", UrlText::PrepareLatin1},
      {"PrepareInPlace", UrlText::PrepareInPlace}};
  // The text ends where a page that cannot be read begins, as text in the
  // engine's heap may: a read past it faults.
  PageEnd page(16384);
  for (const auto& [name, prepare] : prepares) {
    for (const State& state : states) {
      SharedLinkService service;
      if (state.session != nullptr) SetHash(service, state.session);
      for (const std::string& url : Urls()) {
        SCOPED_TRACE(std::string(name) + ", " + state.name + ": " + url);
        UrlText::Buffer<char> buffer;
        char* out = nullptr;
        std::size_t size = 0;
        const Outcome outcome = prepare(page.Hold(url), service,
                                        std::string::npos, buffer, out, size);
        Check(outcome, out, size, url, service);
      }
    }
  }
}

#ifdef __SSE2__
// The passes over marked text store only within MarkedRoom: the room here
// is exactly that, on the heap, where the sanitised build sees a store
// past it; the text ends where reading faults.
TEST(UrlText, MarkedTextIsWrittenWithinItsRoom) {
  PageEnd page(16384);
  for (const State& state : states) {
    SharedLinkService service;
    if (state.session != nullptr) SetHash(service, state.session);
    for (const std::string& url : Urls()) {
      if (url.compare(0, 3, "ak:") != 0) continue;
      SCOPED_TRACE(std::string(state.name) + ": " + url);
      const std::string expected = Expected(url, service);
      const std::unique_ptr<char[]> wide(
          new char[UrlText::MarkedRoom(url.size())]);
      const std::string_view held = page.Hold(url);
      UrlText::Latin1Text latin1(held);
      EXPECT_EQ(std::string(wide.get(), UrlText::WriteMarkedWide(
                                            latin1, service, wide.get())),
                expected);
      const std::u16string units(url.begin(), url.end());
      const std::unique_ptr<char16_t[]> copy(new char16_t[units.size()]);
      std::copy(units.begin(), units.end(), copy.get());
      UrlText::NarrowedText narrowed(copy.get(), units.size());
      const std::unique_ptr<char[]> narrow(
          new char[UrlText::MarkedRoom(url.size())]);
      EXPECT_EQ(std::string(narrow.get(), UrlText::WriteMarked(
                                              narrowed, service, narrow.get())),
                expected);
    }
  }
}
#endif

// UTF-16 narrowed as it is read: text of one byte a character prepares as
// the rule; a unit past 0xFF (whatever its low byte) before the first NUL
// sends it to the two-byte path, and one after it may.
TEST(UrlText, NarrowedTextPreparesAsTheRuleOrDeclines) {
  const char16_t wide[] = {0x13F,  0x161,  0x16B,  0x13A, 0x100,
                           0x8000, 0xFF3F, 0xD83F, 0xDC00};
  for (const State& state : states) {
    SharedLinkService service;
    if (state.session != nullptr) SetHash(service, state.session);
    for (const std::string& url : Urls()) {
      const std::string expected = Expected(url, service);
      const std::size_t nul = url.find('\0');
      std::vector<std::pair<std::u16string, std::size_t>> cases;
      cases.emplace_back(std::u16string(url.begin(), url.end()), url.size());
      // A wide unit at every place of the first 160, past the last 64-byte
      // step of the 150-byte texts.
      for (std::size_t at = 0; at < std::min<std::size_t>(url.size(), 160);
           ++at) {
        std::u16string units(url.begin(), url.end());
        units[at] = wide[at % (sizeof wide / sizeof wide[0])];
        cases.emplace_back(units, at);
      }
      for (const auto& [units, wide_at] : cases) {
        SCOPED_TRACE(std::string(state.name) + ": " + url + ", wide at " +
                     std::to_string(wide_at));
        // Exactly the text's size, so that a read past it is seen.
        const std::unique_ptr<char16_t[]> copy(new char16_t[units.size()]);
        std::copy(units.begin(), units.end(), copy.get());
        UrlText::NarrowedText text(copy.get(), units.size());
        UrlText::Buffer<char> buffer;
        char* out = nullptr;
        std::size_t size = 0;
        const Outcome outcome = UrlText::PrepareOneByte(
            text, service, std::string::npos, buffer, out, size);
        const bool widened = wide_at < units.size();
        if (outcome == Outcome::kNotOneByte) {
          EXPECT_TRUE(widened);
          continue;
        }
        ASSERT_TRUE(!widened || wide_at > nul) << static_cast<int>(outcome);
        ASSERT_NE(outcome, Outcome::kTooLong);
        if (outcome == Outcome::kSame) {
          EXPECT_EQ(units.size(), url.size());
          EXPECT_EQ(url, expected);
        } else {
          EXPECT_EQ(std::string(out, size), expected);
        }
      }
    }
  }
}

// kSame only for what comes back whole: unmarked, without U+0000.
TEST(UrlText, WrittenTextIsSameOnlyForUnchangedText) {
  SharedLinkService service;
  SetHash(service, states[1].session);
  const struct {
    std::string url;
    Outcome outcome;
  } cases[] = {
      {"https://h/p?hdnts=1", Outcome::kSame},
      {std::string("https://h/p\0", 12), Outcome::kMade},
      {"ak:https://h/p", Outcome::kMade},
  };
  for (const auto& c : cases) {
    UrlText::WrittenText written;
    c.url.copy(written.Room(c.url.size(), 32), c.url.size());
    char* out = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(
        written.Prepare(c.url.size(), service, std::string::npos, out, size),
        c.outcome)
        << c.url;
  }
}

// Too long a result is told, not made.
TEST(UrlText, WrittenTextTellsTooLong) {
  SharedLinkService service;
  SetHash(service, states[2].session);
  const std::string url = "ak:x?hdnts=y";
  UrlText::WrittenText written;
  url.copy(written.Room(url.size(), 40), url.size());
  char* out = nullptr;
  std::size_t size = 0;
  const std::size_t result = Expected(url, service).size();
  EXPECT_EQ(written.Prepare(url.size(), service, result - 1, out, size),
            Outcome::kTooLong);
}

// Two-byte text comes back as it is only when it is unmarked and holds no
// U+0000 and no lone surrogate: each put at every place of text across the
// steps of eight units and the units after them, the text ending where an
// inaccessible page begins.
TEST(UrlText, TwoByteTextComesBackAsIsOnlyWhole) {
  PageEnd page(256);
  const auto comesBack = [&](const std::u16string& text) {
    const std::string_view held = page.Hold(
        {reinterpret_cast<const char*>(text.data()), text.size() * 2});
    return UrlText::ComesBackAsIs(
        reinterpret_cast<const std::uint16_t*>(held.data()), text.size());
  };
  const std::u16string high = u"\xD83D";
  const std::u16string low = u"\xDE00";
  for (std::size_t length = 0; length <= 40; ++length) {
    const std::u16string text(length, u'\u00E9');
    EXPECT_TRUE(comesBack(text)) << length;
    // `units` over the text from `at`, where they fit.
    const auto with = [&](std::size_t at, const std::u16string& units) {
      std::u16string changed = text;
      changed.replace(at, units.size(), units);
      return changed;
    };
    for (std::size_t at = 0; at < length; ++at) {
      const std::string where =
          std::to_string(at) + " of " + std::to_string(length);
      EXPECT_FALSE(comesBack(with(at, std::u16string(1, u'\0')))) << where;
      EXPECT_FALSE(comesBack(with(at, high))) << where;
      EXPECT_FALSE(comesBack(with(at, low))) << where;
      if (at + 1 < length) {
        EXPECT_TRUE(comesBack(with(at, high + low))) << where;
        EXPECT_FALSE(comesBack(with(at, low + high))) << where;
      }
      if (at + 2 < length) {
        // What follows a pair is still looked at.
        std::u16string cut = with(at, high + low);
        cut.back() = u'\0';
        EXPECT_FALSE(comesBack(cut)) << where;
      }
    }
    if (length >= 3) {
      EXPECT_FALSE(comesBack(with(0, u"ak:"))) << length;
      EXPECT_TRUE(comesBack(with(0, u"ak;"))) << length;
    }
  }
}

}  // namespace
