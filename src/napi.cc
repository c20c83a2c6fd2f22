// The module over Node-API: the same four functions as link.cc, over a
// process-wide SharedLinkService of its own, for every Node line from 20 on
// and for the other runtimes that implement Node-API (Deno, Bun). Node-API
// is ABI-stable, so one build serves them all.
#include <node_api.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "service.h"
#include "url_text.h"
#include "utf16.h"

// External strings (Node-API 10; experimental but present on Node 20, and
// in Deno and Bun): the engine takes text that the module allocated, so
// that a large result needs no allocation on the engine's heap, whose
// failure the engine does not survive. Declared here, weakly, since this
// build asks for Node-API 1: a host without them leaves the address null,
// and the result is then made on the engine's heap as before.
extern "C" {
napi_status node_api_create_external_string_latin1(
    napi_env env, char* str, std::size_t length,
    napi_finalize finalize_callback, void* finalize_hint, napi_value* result,
    bool* copied) __attribute__((weak));
napi_status node_api_create_external_string_utf16(
    napi_env env, char16_t* str, std::size_t length,
    napi_finalize finalize_callback, void* finalize_hint, napi_value* result,
    bool* copied) __attribute__((weak));
}

namespace {

using UrlText::Outcome;

// The one identity of the process, shared by the main thread and every
// worker. Never destroyed: a worker may still be calling in while the
// process runs its exit handlers.
SharedLinkService& linkService = *new SharedLinkService;

// Node-API takes string lengths as size_t but passes them on as int; the
// engine's own limit, which is lower, shows as a failed creation.
constexpr std::size_t apiMaxLength = std::numeric_limits<int>::max();

constexpr char invalidStringLength[] = "Invalid string length";

// A Node-API call that failed. Whatever exception it left pending stays;
// without one, the callback's guard throws one made from the call's status.
struct CallFailed {};

#define LINK_NAPI_CHECK(call)                  \
  do {                                         \
    if ((call) != napi_ok) throw CallFailed{}; \
  } while (false)

// A result the engine would not make: the RangeError JavaScript gives.
struct TooLong {};

void ThrowForFailedCall(napi_env env) {
  const napi_extended_error_info* info = nullptr;
  std::string message = "Node-API call failed";
  if (napi_get_last_error_info(env, &info) == napi_ok && info != nullptr &&
      info->error_message != nullptr) {
    message += ": ";
    message += info->error_message;
  }
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && !pending) {
    napi_throw_error(env, nullptr, message.c_str());
  }
}

// Runs a callback's work. A failed allocation becomes a RangeError that
// names the function, and a result too long for the engine the RangeError
// that JavaScript itself gives; the service is left as it was.
template <typename Work>
napi_value Guarded(napi_env env, const char* outOfMemory, Work work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    napi_throw_range_error(env, nullptr, outOfMemory);
  } catch (const std::length_error&) {
    napi_throw_range_error(env, nullptr, invalidStringLength);
  } catch (const TooLong&) {
    napi_throw_range_error(env, nullptr, invalidStringLength);
  } catch (const CallFailed&) {
    ThrowForFailedCall(env);
  }
  return nullptr;
}

napi_value FirstArgument(napi_env env, napi_callback_info info) {
  std::size_t argc = 1;
  napi_value argv[1];  // undefined when there is no argument
  LINK_NAPI_CHECK(napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr));
  return argv[0];
}

// A string made by `create` that the engine could not make is too long,
// unless the engine left an exception of its own.
template <typename Create>
napi_value Made(napi_env env, Create create) {
  napi_value result = nullptr;
  if (create(&result) == napi_ok) return result;
  bool pending = false;
  LINK_NAPI_CHECK(napi_is_exception_pending(env, &pending));
  if (pending) throw CallFailed{};
  throw TooLong{};
}

// Results of this many characters or more are external strings where the
// host has them; below it, a copy on the engine's heap is the cheaper.
constexpr std::size_t largeLength = std::size_t{1} << 18;

// Whether large results are made as external strings: under Node, which
// has the functions and collects such strings as their memory counts.
// Deno and Bun have the functions too but kept every one resident (400
// results of 8 MiB held 3.3 to 3.8 GiB there, against 0.15 to 0.33 GiB
// made on their heaps), so they get heap strings. Every load in a process
// finds the same host: the first decides, so that a later thread's globals
// cannot change it for the others.
enum class LargeStrings : int { kUndecided, kExternal, kHeap };
std::atomic<LargeStrings> largeStrings{LargeStrings::kUndecided};

// The host's name in process.versions ("bun", "deno"), which only the
// host sets; a global of that name may be any script's.
bool HostVersionNamed(napi_env env, napi_value versions, const char* name) {
  bool has = false;
  return napi_has_named_property(env, versions, name, &has) == napi_ok && has;
}

// Node, known by its process.versions: one with neither Bun's nor Deno's
// version. A host without process.versions is not Node.
bool LooksLikeNode(napi_env env) {
  napi_value global = nullptr;
  napi_value process = nullptr;
  napi_value versions = nullptr;
  napi_valuetype type = napi_undefined;
  if (napi_get_global(env, &global) != napi_ok ||
      napi_get_named_property(env, global, "process", &process) != napi_ok ||
      napi_typeof(env, process, &type) != napi_ok || type != napi_object ||
      napi_get_named_property(env, process, "versions", &versions) != napi_ok ||
      napi_typeof(env, versions, &type) != napi_ok || type != napi_object) {
    return false;
  }
  return !HostVersionNamed(env, versions, "bun") &&
         !HostVersionNamed(env, versions, "deno");
}

// The same, leaving no exception behind: a getter that throws on the way
// makes the host unknown, which is not the load's failure.
bool RunsUnderNode(napi_env env) {
  const bool node = LooksLikeNode(env);
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value ignored = nullptr;
    napi_get_and_clear_last_exception(env, &ignored);
    return false;
  }
  return node;
}

void ChooseLargeStrings(napi_env env) {
  if (largeStrings.load(std::memory_order_acquire) !=
      LargeStrings::kUndecided) {
    return;
  }
  const bool available = node_api_create_external_string_latin1 != nullptr &&
                         node_api_create_external_string_utf16 != nullptr;
  LargeStrings expected = LargeStrings::kUndecided;
  largeStrings.compare_exchange_strong(expected,
                                       available && RunsUnderNode(env)
                                           ? LargeStrings::kExternal
                                           : LargeStrings::kHeap,
                                       std::memory_order_acq_rel);
}

bool LargeAsExternal(std::size_t length) {
  return length >= largeLength &&
         largeStrings.load(std::memory_order_relaxed) ==
             LargeStrings::kExternal;
}

// The text of an external string: freed, and no longer counted against
// the engine's memory, when the engine collects the string (or at once,
// when the engine copied it instead).
template <typename Unit>
void FreeExternal(napi_env env, void* data, void* hint) {
  delete[] static_cast<Unit*>(data);
  std::int64_t adjusted = 0;
  napi_adjust_external_memory(
      env, -static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(hint)),
      &adjusted);
}

template <typename Unit>
using NewExternal = napi_status (*)(napi_env, Unit*, std::size_t, napi_finalize,
                                    void*, napi_value*, bool*);

// A string of `length` units that `fill` writes into a buffer of the
// module's own, handed to the engine. A failed allocation of the buffer is
// std::bad_alloc. The engine is told of the buffer's size while the
// string lives, so that it collects such strings as their memory counts.
// The longest string Node's engine makes on a 64-bit host (V8's
// String::kMaxLength). Only Node takes the external path, so a result past
// it is refused there before its text is allocated and written.
constexpr std::size_t nodeMaxLength = (std::size_t{1} << 29) - 24;

template <typename Unit, typename Fill>
napi_value ExternalString(napi_env env, NewExternal<Unit> create,
                          std::size_t length, Fill fill) {
  if (length > nodeMaxLength) throw TooLong{};
  std::unique_ptr<Unit[]> text(new Unit[length]);
  fill(text.get());
  const auto bytes = static_cast<std::int64_t>(length * sizeof(Unit));
  // The finalizer's hint carries the byte count, and is never dereferenced.
  void* hint = reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr)
      static_cast<std::uintptr_t>(bytes));
  // Counted before the engine takes it, so that the finalizer, which an
  // engine that copies the text runs at once, never subtracts what was not
  // yet added; taken back when the engine takes nothing.
  std::int64_t adjusted = 0;
  LINK_NAPI_CHECK(napi_adjust_external_memory(env, bytes, &adjusted));
  try {
    return Made(env, [&](napi_value* made) {
      bool copied = false;
      const napi_status status = create(
          env, text.get(), length, FreeExternal<Unit>, hint, made, &copied);
      // Taken (or, when copied, already freed) by the engine.
      if (status == napi_ok) text.release();
      return status;
    });
  } catch (...) {
    napi_adjust_external_memory(env, -bytes, &adjusted);
    throw;
  }
}

napi_value Latin1String(napi_env env, const char* data, std::size_t size) {
  if (size > apiMaxLength) throw TooLong{};
  if (LargeAsExternal(size)) {
    return ExternalString<char>(
        env, node_api_create_external_string_latin1, size,
        [&](char* out) { std::memcpy(out, data, size); });
  }
  return Made(env, [&](napi_value* result) {
    return napi_create_string_latin1(env, data, size, result);
  });
}

// The UTF-16 units of valid UTF-8, as the result of the rule on UTF-8 from
// the engine always is.
std::size_t Utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;  // a character starts
    if (byte >= 0xF0) ++units;           // and takes a surrogate pair
  }
  return units;
}

// Writes the Utf16Length(utf8) units of valid UTF-8 at `out`.
void WriteUtf16(std::string_view utf8, char16_t* out) {
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t extra = lead < 0x80   ? 0
                              : lead < 0xE0 ? 1
                              : lead < 0xF0 ? 2
                                            : 3;
    char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += extra + 1;
    if (code >= 0x10000) {
      code -= 0x10000;
      *out++ = static_cast<char16_t>(0xD800 + (code >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      // Never into an empty buffer: text of no units has no character.
      // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDelete)
      *out++ = static_cast<char16_t>(code);
    }
  }
}

// A string from valid UTF-8. Large, it is made from UTF-16 as an external
// string where the host has them. Otherwise the engine decodes it; it takes
// no more bytes than its string limit in one call, though the string may
// still fit (a character takes up to three bytes and one unit): past that
// it is made from UTF-16.
napi_value Utf8String(napi_env env, std::string text) {
  const std::size_t units = Utf16Length(text);
  if (units > apiMaxLength) throw TooLong{};
  if (LargeAsExternal(units)) {
    return ExternalString<char16_t>(env, node_api_create_external_string_utf16,
                                    units, [&](char16_t* out) {
                                      WriteUtf16(text, out);
                                      std::string().swap(text);
                                    });
  }
  napi_value result = nullptr;
  if (text.size() <= apiMaxLength &&
      napi_create_string_utf8(env, text.data(), text.size(), &result) ==
          napi_ok) {
    return result;
  }
  bool pending = false;
  LINK_NAPI_CHECK(napi_is_exception_pending(env, &pending));
  if (pending) throw CallFailed{};
  std::unique_ptr<char16_t[]> utf16(new char16_t[units]);
  WriteUtf16(text, utf16.get());
  std::string().swap(text);
  return Made(env, [&](napi_value* made) {
    return napi_create_string_utf16(env, utf16.get(), units, made);
  });
}

// True when every byte is below 0x80.
bool IsAscii(const char* data, std::size_t size) {
  unsigned char all = 0;
  for (std::size_t i = 0; i < size; ++i) {
    all |= static_cast<unsigned char>(data[i]);
  }
  return all < 0x80;
}

// Where TextOf keeps what it read: on the stack when short.
struct TextStorage {
  char local[256];
  std::string heap;
};

// The UTF-8 text of a string primitive up to its first NUL, lone
// surrogates as U+FFFD; empty for any other value. Short ASCII, as the
// setters' values mostly are, is read as UTF-16 and narrowed: the engine
// writes that faster than UTF-8.
std::string_view TextOf(napi_env env, napi_value value, TextStorage& storage) {
  char* local = storage.local;
  constexpr std::size_t localSize = sizeof storage.local;
  {
    char16_t units[localSize];
    std::size_t length = 0;
    const napi_status status =
        napi_get_value_string_utf16(env, value, units, localSize, &length);
    if (status == napi_string_expected) return {};
    LINK_NAPI_CHECK(status);
    if (length + 1 < localSize && Utf16::Narrow(units, length, local) &&
        IsAscii(local, length)) {
      return UrlText::UpToNul({local, length});
    }
  }
  std::size_t copied = 0;
  LINK_NAPI_CHECK(
      napi_get_value_string_utf8(env, value, local, localSize, &copied));
  // The engine writes whole characters, of four bytes at most, and leaves
  // room for a NUL: with five bytes to spare, nothing was cut.
  if (copied + 5 <= localSize) return UrlText::UpToNul({local, copied});
  std::size_t size = 0;
  LINK_NAPI_CHECK(napi_get_value_string_utf8(env, value, nullptr, 0, &size));
  std::string& text = storage.heap;
  text.assign(size + 1, '\0');
  LINK_NAPI_CHECK(napi_get_value_string_utf8(env, value, text.data(),
                                             text.size(), &copied));
  text.resize(UrlText::UpToNul({text.data(), copied}).size());
  return text;
}

napi_value PreparedUtf8(napi_env env, napi_value url) {
  TextStorage storage;
  const std::string_view text = TextOf(env, url, storage);
  const PreparedUrl prepared = LinkService::Prepare(text);
  return Utf8String(env,
                    prepared.ToString(UrlText::HashFor(prepared, linkService)));
}

// Node-API reads a string only as a copy, and reads Latin-1 by dropping
// each unit's high byte, so the URL is read as UTF-16 once and the
// one-byte rule narrows it as it goes: text of one byte a character comes
// to one result, the same as the per-line build's, and other text to the
// two-byte checks. (Read as UTF-8 or as Latin-1 with its UTF-8 length
// beside, ASCII would tell itself apart, but the engine writes and counts
// UTF-8 more slowly than it writes UTF-16.) Flattened, so that the rule
// keeps in a register what it has seen of the units: called out of line,
// through a reference, it keeps that in memory and runs slower.
__attribute__((flatten)) napi_value PreparedUrlFrom(napi_env env,
                                                    napi_value url) {
  UrlText::Buffer<char16_t> units;
  char16_t* data = units.Get(UrlText::Buffer<char16_t>::localLength);
  std::size_t length = 0;
  const napi_status status = napi_get_value_string_utf16(
      env, url, data, UrlText::Buffer<char16_t>::localLength, &length);
  if (status == napi_string_expected) return Latin1String(env, "", 0);
  LINK_NAPI_CHECK(status);
  if (length + 1 >= UrlText::Buffer<char16_t>::localLength) {
    // Perhaps cut short: read again, whole.
    LINK_NAPI_CHECK(napi_get_value_string_utf16(env, url, nullptr, 0, &length));
    data = units.Get(length + 1);
    LINK_NAPI_CHECK(
        napi_get_value_string_utf16(env, url, data, length + 1, &length));
  }

  UrlText::NarrowedText text(data, length);
  UrlText::Buffer<char> buffer;
  char* prepared = nullptr;
  std::size_t size = 0;
  switch (UrlText::PrepareOneByte(text, linkService, apiMaxLength, buffer,
                                  prepared, size)) {
    case Outcome::kSame:
      return url;
    case Outcome::kTooLong:
      throw TooLong{};
    case Outcome::kNotOneByte:
      if (UrlText::ComesBackAsIs(data, length)) return url;
      units.Release();
      buffer.Release();
      return PreparedUtf8(env, url);
    case Outcome::kMade:
      break;
  }
  units.Release();
  return Latin1String(env, prepared, size);
}

napi_value SetMac(napi_env env, napi_callback_info info) {
  return Guarded(env, "setMac: out of memory", [&]() -> napi_value {
    TextStorage storage;
    linkService.SetMac(TextOf(env, FirstArgument(env, info), storage));
    return nullptr;
  });
}

napi_value SetSerial(napi_env env, napi_callback_info info) {
  return Guarded(env, "setSerial: out of memory", [&]() -> napi_value {
    TextStorage storage;
    linkService.SetSerial(TextOf(env, FirstArgument(env, info), storage));
    return nullptr;
  });
}

napi_value SetJSessionID(napi_env env, napi_callback_info info) {
  return Guarded(env, "setJSessionID: out of memory", [&]() -> napi_value {
    TextStorage storage;
    linkService.SetJSessionID(TextOf(env, FirstArgument(env, info), storage));
    return nullptr;
  });
}

napi_value PrepareUrl(napi_env env, napi_callback_info info) {
  return Guarded(env, "prepareUrl: out of memory", [&] {
    return PreparedUrlFrom(env, FirstArgument(env, info));
  });
}

}  // namespace

// Context-aware: each thread that loads the module (the main thread, any
// worker, again after require.cache is cleared) gets its own exports, over
// the one linkService. The library is never unloaded (-z nodelete).
NAPI_MODULE_INIT() {
  return Guarded(env, "hdnts-link: out of memory", [&] {
    ChooseLargeStrings(env);
    // Plain data properties, as the per-line build's are.
    constexpr auto attributes = static_cast<napi_property_attributes>(
        napi_writable | napi_enumerable | napi_configurable);
    napi_property_descriptor table[] = {
        {"setMac", nullptr, SetMac, nullptr, nullptr, nullptr, attributes,
         nullptr},
        {"setSerial", nullptr, SetSerial, nullptr, nullptr, nullptr, attributes,
         nullptr},
        {"setJSessionID", nullptr, SetJSessionID, nullptr, nullptr, nullptr,
         attributes, nullptr},
        {"prepareUrl", nullptr, PrepareUrl, nullptr, nullptr, nullptr,
         attributes, nullptr},
    };
    // Functions made with their names (a method in a table gets none), of
    // length 0 like the per-line build's.
    for (napi_property_descriptor& entry : table) {
      LINK_NAPI_CHECK(napi_create_function(env, entry.utf8name,
                                           NAPI_AUTO_LENGTH, entry.method,
                                           nullptr, &entry.value));
      entry.method = nullptr;
    }
    LINK_NAPI_CHECK(napi_define_properties(
        env, exports, sizeof table / sizeof table[0], table));
    return exports;
  });
}
