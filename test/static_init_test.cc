// The library works from other files' static initialisers.
#include <gtest/gtest.h>

#include "early_user.h"

namespace {

TEST(StaticInitialisation, DigestsAndUrlsWorkBeforeTheLibraryIsInitialised) {
  EXPECT_EQ(earlySha1, "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(earlyMd5, "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(earlyUrl, "x?hdnts=data=~1");
}

}  // namespace
