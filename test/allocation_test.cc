// Every allocation of a setter fails in turn: the service is then exactly
// as it was, and nothing is published to other threads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "service.h"

namespace {

// Allocations left before the next one fails; negative: none fails.
long allocationsLeft = -1;

}  // namespace

void* operator new(std::size_t size) {
  if (allocationsLeft == 0) throw std::bad_alloc();
  if (allocationsLeft > 0) --allocationsLeft;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// The replacement operator new allocates with malloc, so free is right
// here; GCC cannot see that through the replacement.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept {
  std::free(memory);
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
  for (long failing = 0; failing < 3; ++failing) {
    allocationsLeft = failing;
    EXPECT_THROW(shared.SetSerial("another-value-long-enough-to-allocate"),
                 std::bad_alloc);
    allocationsLeft = -1;
    EXPECT_EQ(shared.CurrentHash(), hash);
    ExpectSame(shared.Snapshot(), before);
  }
}

}  // namespace
