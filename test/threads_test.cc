// Threads setting and reading the shared identity at once, through the
// entry points the JavaScript callbacks use. Built under ThreadSanitizer
// in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "md5.h"
#include "service.h"
#include "sha1.h"

namespace {

TEST(SharedLinkService, ReadersOnlySeeStatesThatWereSet) {
  SharedLinkService shared;
  shared.SetSerial("serial");
  shared.SetMac("00:11:22");
  shared.SetJSessionID("s0");
  // One session id selects SHA-1 and one MD5: a torn hash would also have
  // the wrong length.
  const std::string url = "ak:https://cdn/v?hdnts=exp=1";
  const std::set<std::string> valid = {
      "https://cdn/v?hdnts=data=" + sha1("SERIAL001122S0") + "~exp=1",
      "https://cdn/v?hdnts=data=" + md5("SERIAL001122S1") + "~exp=1"};

  std::atomic<bool> done{false};
  std::atomic<long> wrong{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!done.load(std::memory_order_relaxed)) {
        if (valid.count(shared.PrepareUrl(url)) == 0) ++wrong;
        ++reads;
      }
    });
  }
  std::thread extra_writer([&] {
    for (int i = 0; !done.load(std::memory_order_relaxed); ++i) {
      shared.SetMac(i % 2 == 0 ? "00:11:22" : "00-11-22");
    }
  });
  for (int i = 0; i < 20000; ++i) {
    shared.SetJSessionID(i % 2 == 0 ? "s1" : "s0");
    if (valid.count(shared.PrepareUrl(url)) == 0) ++wrong;
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  extra_writer.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

TEST(SharedLinkService, EachObjectHasItsOwnState) {
  SharedLinkService first;
  SharedLinkService second;
  first.SetSerial("a");
  first.SetMac("b");
  first.SetJSessionID("c1");
  EXPECT_EQ(first.CurrentHash(), md5("ABC1"));
  EXPECT_EQ(second.CurrentHash(), "");
  second.SetSerial("x");
  second.SetMac("y");
  second.SetJSessionID("z0");
  EXPECT_EQ(first.CurrentHash(), md5("ABC1"));
  EXPECT_EQ(second.CurrentHash(), sha1("XYZ0"));
}

}  // namespace
