// The log rate limit: what a burst writes, and that nothing it holds back is lost.
#include "platform/osc/osc_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/osc/osc_test_support.h"

using namespace osc_test;
using namespace std::chrono_literals;
namespace osc = kesu::osc;

namespace {

TEST(OscLogRateLimit, ABurstWritesItsFirstLineThenACountWithTheNextLine) {
  LogCapture log;
  osc::LogRateLimit limit(50ms);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) limit.log("Error: fault %d", i);
  const auto burst = std::chrono::steady_clock::now() - start;
  // A burst within the interval is one line; one that a loaded machine stretches
  // past it may have written one more line for each interval that went by.
  const std::vector<std::string> lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Error: fault 0");
  EXPECT_LE(lines.size(), size_t(1 + burst / 50ms)) << "in a burst of " << (burst / 1ms) << " ms";
  int last = -1;
  ASSERT_EQ(sscanf(lines.back().c_str(), "Error: fault %d", &last), 1) << lines.back();
  std::this_thread::sleep_for(60ms);
  limit.log("Error: fault %d", 1000);
  ASSERT_EQ(log.lines().size(), lines.size() + 1);
  // The line keeps its own text; the count of those held since the last line comes
  // after it.
  const std::string next = log.lines().back();
  if (last == 999)
    EXPECT_EQ(next, "Error: fault 1000");
  else
    EXPECT_EQ(next.rfind("Error: fault 1000 [" + std::to_string(999 - last) +
                             " more like this in the last ", 0), 0u)
        << next;
  EXPECT_EQ(log.events("Error: fault"), 1001u);
}

TEST(OscLogRateLimit, ACountStillHeldIsWrittenWhenTheLimitGoes) {
  LogCapture log;
  {
    osc::LogRateLimit limit;
    for (int i = 0; i < 10; ++i) limit.log("Error: oversized %d", i);
    osc::LogRateLimit other;  // another kind of line is not held back by the first
    other.log("Error: unrelated");
  }
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Error: oversized 0");
  EXPECT_EQ(lines[1], "Error: unrelated");
  EXPECT_EQ(lines[2].rfind("[9 more like this in the last ", 0), 0u) << lines[2];
  EXPECT_NE(lines[2].find("] Error: oversized 0"), std::string::npos) << lines[2];
  EXPECT_EQ(log.events("Error: oversized"), 10u);
}

TEST(OscLogRateLimit, ManyThreadsLoseNoCount) {
  LogCapture log;
  {
    osc::LogRateLimit limit(1ms);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 5000; ++i) limit.log("Error: busy");
      });
    for (std::thread &t : threads) t.join();
  }
  EXPECT_EQ(log.events("Error: busy"), 20000u);
}

}  // namespace
