// Every allocation of a setter fails in turn: the service is then exactly
// as it was, and nothing is published to other threads.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <new>

#include "md5.h"
#include "service.h"
#include "sha1.h"

namespace {

// Allocations left before the next one fails; negative: none fails.
long allocationsLeft = -1;
// Bytes held through operator new, as malloc counts them.
std::size_t liveBytes = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (allocationsLeft == 0) throw std::bad_alloc();
  if (allocationsLeft > 0) --allocationsLeft;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    liveBytes += malloc_usable_size(memory);
    return memory;
  }
  throw std::bad_alloc();
}
// The replacement operator new allocates with malloc, so free is right
// here; GCC cannot see that through the replacement.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* memory) noexcept {
  if (memory != nullptr) liveBytes -= malloc_usable_size(memory);
  std::free(memory);
}
void operator delete(void* memory, std::size_t /*size*/) noexcept {
  ::operator delete(memory);
}

namespace {

using Setter = void (LinkService::*)(const std::string&);

void ExpectSame(const LinkService& a, const LinkService& b) {
  EXPECT_EQ(a.GetMac(), b.GetMac());
  EXPECT_EQ(a.GetSerial(), b.GetSerial());
  EXPECT_EQ(a.GetJSessionID(), b.GetJSessionID());
  EXPECT_EQ(a.GetHash(), b.GetHash());
}

// Long values, so that no string fits in its own object.
const std::string longMac = "aa:bb:cc:dd:ee:ff:00:11:22:33:44:55";
const std::string longSerial = "serial-number-of-some-length";
const std::string longSession = "session-identifier-long-enough-2";

TEST(FailedAllocation, LinkServiceSettersAreAllOrNothing) {
  const Setter setters[] = {&LinkService::SetMac, &LinkService::SetSerial,
                            &LinkService::SetJSessionID};
  LinkService base;
  base.SetMac(longMac);
  base.SetSerial(longSerial);
  base.SetJSessionID(longSession);
  for (const Setter setter : setters) {
    for (long failing = 0;; ++failing) {
      LinkService service = base;
      allocationsLeft = failing;
      try {
        (service.*setter)("another-value-long-enough-to-allocate-1");
        allocationsLeft = -1;
        EXPECT_NE(service.GetHash(), base.GetHash());
        break;
      } catch (const std::bad_alloc&) {
        allocationsLeft = -1;
        ExpectSame(service, base);
      }
      ASSERT_LT(failing, 100);
    }
  }
}

TEST(FailedAllocation, SharedServicePublishesNothing) {
  SharedLinkService shared;
  shared.SetMac(longMac);
  shared.SetSerial(longSerial);
  shared.SetJSessionID(longSession);
  const LinkService before = shared.Snapshot();
  const std::string hash(shared.CurrentHash());
  // Each allocation of the call fails in turn, until it has none left to
  // fail: then it succeeds and publishes.
  for (long failing = 0;; ++failing) {
    allocationsLeft = failing;
    try {
      shared.SetSerial("another-value-long-enough-to-allocate");
      allocationsLeft = -1;
      EXPECT_GT(failing, 0);  // the new value needs storage of its own
      EXPECT_NE(shared.CurrentHash(), hash);
      break;
    } catch (const std::bad_alloc&) {
      allocationsLeft = -1;
      EXPECT_EQ(shared.CurrentHash(), hash);
      ExpectSame(shared.Snapshot(), before);
    }
    ASSERT_LT(failing, 100);
  }
}

// A setter whose value and hash fit the storage of the call before
// allocates nothing: not the argument, the normalised copy, the message,
// the digest's pending bytes nor the hex text.
TEST(FailedAllocation, SharedSetterReusesStorage) {
  SharedLinkService shared;
  shared.SetMac(longMac);
  shared.SetSerial(longSerial);
  const std::string message =
      "SERIAL-NUMBER-OF-SOME-LENGTHAABBCCDDEEFF001122334455";
  const std::string sessions[] = {"session-identifier-long-enough-2",
                                  "session-identifier-long-enough-1"};
  const std::string hashes[] = {
      sha1(message + "SESSION-IDENTIFIER-LONG-ENOUGH-2"),
      md5(message + "SESSION-IDENTIFIER-LONG-ENOUGH-1")};
  for (const std::string& session : sessions) shared.SetJSessionID(session);
  for (int round = 0; round < 4; ++round) {
    allocationsLeft = 0;
    EXPECT_NO_THROW(shared.SetJSessionID(sessions[round % 2])) << round;
    allocationsLeft = -1;
    EXPECT_EQ(shared.CurrentHash(), hashes[round % 2]) << round;
  }
}

// What a service holds, beyond its MAC and session id, once its serial is
// set to `first` and then to `next`.
template <typename Service>
std::size_t HeldAfterTwoSerials(const std::string& first,
                                const std::string& next) {
  Service service;
  service.SetMac(longMac);
  service.SetJSessionID(longSession);
  const std::size_t before = liveBytes;
  service.SetSerial(first);
  service.SetSerial(next);
  return liveBytes - before;
}

// Once another value replaces a field's value, the field holds about that
// value's size, whatever it held before: a service neither keeps the
// largest value it saw nor grows past the value it stores.
TEST(SetterStorage, FieldHoldsAboutItsValue) {
  struct Case {
    std::size_t first;
    std::size_t next;
  };
  const std::size_t mib = std::size_t{1} << 20;
  const Case cases[] = {{4 * mib, 16},        {4 * mib, 4096},
                        {4 * mib, 4097},      {4 * mib, 5000},
                        {4 * mib, 64 * 1024}, {mib, mib + mib / 2}};
  for (const Case& c : cases) {
    const std::string first(c.first, 'a');
    const std::string next(c.next, 'b');
    // Beyond the value itself: the allocator's rounding and one spare
    // short string.
    const std::size_t allowed = c.next + c.next / 8 + 8192;
    EXPECT_LE(HeldAfterTwoSerials<LinkService>(first, next), allowed)
        << "LinkService " << c.first << " then " << c.next;
    EXPECT_LE(HeldAfterTwoSerials<SharedLinkService>(first, next), allowed)
        << "shared " << c.first << " then " << c.next;
  }
}

// A MAC's storage is sized for it without its separators: one made mostly
// of separators leaves the field about the size of what remains.
TEST(SetterStorage, MacHoldsAboutItsValueWithoutSeparators) {
  const std::size_t mib = std::size_t{1} << 20;
  LinkService service;
  service.SetSerial(longSerial);
  service.SetJSessionID(longSession);
  const std::size_t before = liveBytes;
  service.SetMac(std::string(4 * mib, 'a'));
  service.SetMac(std::string(4 * mib, ':') + "ab");
  EXPECT_EQ(service.GetMac(), "AB");
  EXPECT_LE(liveBytes - before, 8192U);
}

}  // namespace
