// The text of an external string is freed once, and its size taken back
// from the engine's count once, whatever the engine does with it in the
// call that hands it over. Run under AddressSanitizer too, which reports a
// second free or a text never freed.
#include "external_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace {

// What an engine does with the text in the call that hands it over.
enum class Engine {
  kTakes,         // makes the string, runs the finalizer when it collects it
  kCopies,        // makes the string of a copy, runs the finalizer at once
  kRefusesFrees,  // refuses (too long), disposing of the text: the finalizer
  kRefuses,       // refuses before taking the text: no finalizer
};

struct Case {
  const char* name;
  Engine engine;
  bool made;
};

TEST(ExternalText, TextIsFreedAndCountTakenBackOnce) {
  constexpr char text[] = "ak:https://cdn/v?hdnts=exp=1";
  constexpr std::int64_t bytes = sizeof text;
  const Case cases[] = {
      {"taken", Engine::kTakes, true},
      {"copied", Engine::kCopies, true},
      {"refused and freed", Engine::kRefusesFrees, false},
      {"refused", Engine::kRefuses, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<char[]> owned(new char[sizeof text]);
    std::memcpy(owned.get(), text, sizeof text);
    std::int64_t takenBackByFinalizer = 0;
    void* keptData = nullptr;
    void* keptHint = nullptr;
    const ExternalText::Handed handed = ExternalText::HandOver(
        std::move(owned), bytes, [&](char* data, void* hint) {
          EXPECT_STREQ(data, text);
          switch (c.engine) {
            case Engine::kTakes:
              keptData = data;
              keptHint = hint;
              return true;
            case Engine::kCopies:
              takenBackByFinalizer += ExternalText::Free<char>(data, hint);
              return true;
            case Engine::kRefusesFrees:
              takenBackByFinalizer += ExternalText::Free<char>(data, hint);
              return false;
            case Engine::kRefuses:
              return false;
          }
          return false;
        });
    EXPECT_EQ(handed.made, c.made);
    if (keptData != nullptr) {
      // The engine collects the string after the call.
      EXPECT_EQ(takenBackByFinalizer, 0);
      takenBackByFinalizer += ExternalText::Free<char>(keptData, keptHint);
    }
    EXPECT_EQ(takenBackByFinalizer + (handed.countLeft ? bytes : 0), bytes);
  }
}

}  // namespace
