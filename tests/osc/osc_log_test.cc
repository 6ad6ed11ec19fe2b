// The log rate limit: what a burst writes, and that nothing it holds back is lost.
#include "platform/osc/osc_log.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/osc/osc_test_support.h"

using namespace osc_test;
using namespace std::chrono_literals;
namespace osc = kesu::osc;

namespace {

TEST(OscLogRateLimit, ABurstWritesItsFirstLineThenACountWithTheNextLine) {
  LogCapture log;
  osc::LogRateLimit limit(50ms);
  for (int i = 0; i < 1000; ++i) limit.log("Error: fault %d", i);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Error: fault 0"});
  std::this_thread::sleep_for(60ms);
  limit.log("Error: fault %d", 1000);
  ASSERT_EQ(log.lines().size(), 2u);
  // The line keeps its own text; the count comes after it.
  EXPECT_EQ(log.lines()[1].rfind("Error: fault 1000 [999 more like this in the last ", 0), 0u)
      << log.lines()[1];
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
