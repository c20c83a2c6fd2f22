// Who frees the text of an external string, whatever the engine does with
// it in the call that hands it over. The engine frees it through the
// string's finalizer, later, when it collects the string; or within the
// call: when it copied the text instead, and when it refused to make the
// string (V8 disposes of the resource of a string too long, and Node then
// runs the finalizer), which the call then reports as a failure. Only
// where the call fails and the finalizer has not run is the text still the
// caller's.
#ifndef LINK_EXTERNAL_TEXT_H_
#define LINK_EXTERNAL_TEXT_H_

#include <cstdint>
#include <memory>

namespace ExternalText {

// The finalizer's hint: the text's size as counted against the engine's
// memory, and, while the call that hands the text over runs, the caller's
// flag, which the finalizer sets.
struct Hint {
  std::int64_t bytes;
  bool* freedInCall;
};

// The finalizer's part: frees the text and its hint, and returns the size
// to take back from the engine's count.
template <typename Unit>
std::int64_t Free(void* data, void* hint) {
  const std::unique_ptr<Hint> owned(static_cast<Hint*>(hint));
  if (owned->freedInCall != nullptr) *owned->freedInCall = true;
  delete[] static_cast<Unit*>(data);
  return owned->bytes;
}

// What handing the text over came to.
struct Handed {
  bool made;       // the call made the string
  bool countLeft;  // the caller still takes `bytes` back from the count
};

// Hands `text`, counted as `bytes`, to `create(data, hint)`, which makes an
// external string of it whose finalizer calls Free(data, hint), and returns
// whether it made the string. The text and the hint are freed here only
// when the call neither made the string nor ran the finalizer.
template <typename Unit, typename Create>
Handed HandOver(std::unique_ptr<Unit[]> text, std::int64_t bytes,
                Create create) {
  auto hint = std::make_unique<Hint>(Hint{bytes, nullptr});
  bool freed = false;
  hint->freedInCall = &freed;
  const bool made = create(text.get(), static_cast<void*>(hint.get()));
  if (freed) {
    // The finalizer ran within the call, and freed both.
    static_cast<void>(text.release());
    static_cast<void>(hint.release());
    return {made, false};
  }
  if (!made) return {false, true};
  // The engine's now, until it collects the string; the flag dies here.
  hint->freedInCall = nullptr;
  static_cast<void>(text.release());
  static_cast<void>(hint.release());
  return {true, false};
}

}  // namespace ExternalText

#endif  // LINK_EXTERNAL_TEXT_H_
