#pragma once
// A fixture that checks each test gives back every soup object and interned
// string it made.

#include <gtest/gtest.h>

#include <cstdint>

#include "foundation/containers/KUID.h"
#include "platform/zun/testkit/PStringCensus.h"
#include "soup/ACSChunk.h"
#include "soup/KUIDForms.h"
#include "soup/ReferenceCountMP.h"

// Counts of soup objects and interned strings are back where they started.
class SoupBalanceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(ReferenceCountMP::LiveObjects(), m_liveAtStart);
    EXPECT_EQ(m_strings.Change(), 0);
  }

 private:
  static int64_t LiveAfterWarmUp() {
    // What lives for the whole run is made before counting starts.
    KUIDToString(kNullKUID);
    NullChunk();
    return ReferenceCountMP::LiveObjects();
  }

  int64_t m_liveAtStart = LiveAfterWarmUp();
  ZunTest::PStringCensus m_strings;
};
