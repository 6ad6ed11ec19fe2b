#include "platform/runtime/vuo_heap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

std::atomic<int> disposed{0};
void countDisposal(void *p) {
  disposed.fetch_add(1);
  free(p);
}

class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override { disposed = 0; }
};

TEST_F(HeapTest, CountsAndDisposesAtTheLastRelease) {
  void *p = malloc(16);
  EXPECT_EQ(VuoRegister(p, countDisposal), 0);
  EXPECT_EQ(VuoHeap_getReferenceCount(p), 0);
  EXPECT_EQ(VuoRetain(p), 1);
  EXPECT_EQ(VuoRetain(p), 2);
  EXPECT_EQ(VuoRelease(p), 1);
  EXPECT_EQ(disposed, 0);
  EXPECT_EQ(VuoRelease(p), 0);
  EXPECT_EQ(disposed, 1);
  EXPECT_EQ(VuoHeap_getReferenceCount(p), -1) << "no longer registered";
}

TEST_F(HeapTest, BadCallsAreLoggedAndChangeNothing) {
  EXPECT_EQ(VuoRegister(nullptr, countDisposal), -1);
  EXPECT_EQ(VuoRetain(nullptr), -1);
  EXPECT_EQ(VuoRelease(nullptr), -1);

  int stackValue = 0;
  EXPECT_EQ(VuoRetain(&stackValue), -1) << "never registered";
  EXPECT_EQ(VuoRelease(&stackValue), -1);

  void *p = malloc(16);
  ASSERT_EQ(VuoRegister(p, countDisposal), 0);
  EXPECT_EQ(VuoRelease(p), -1) << "released before any retain";
  EXPECT_EQ(VuoHeap_getReferenceCount(p), 0);
  EXPECT_EQ(VuoRetain(p), 1);
  EXPECT_EQ(VuoRegisterF(p, nullptr, nullptr, 0, nullptr, nullptr), -1) << "already registered";
  EXPECT_EQ(VuoHeap_getReferenceCount(p), 1) << "the first record is kept";
  EXPECT_EQ(VuoRelease(p), 0);
  EXPECT_EQ(disposed, 1) << "with the first deallocator";
}

// A freed address comes back from malloc and is registered afresh; null
// deallocators are allowed.
TEST_F(HeapTest, AddressReuseStartsAFreshRecord) {
  alignas(16) static char block[32];
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(VuoRegister(block, nullptr), 0);
    EXPECT_EQ(VuoRetain(block), 1);
    EXPECT_EQ(VuoRelease(block), 0);
  }
}

// Enough values to grow the tables several times, then disposal of every other one
// (which moves entries back along their probe runs): the survivors keep their
// counts and stay findable.
TEST_F(HeapTest, ManyValuesSurviveGrowthAndDeletion) {
  constexpr int kValues = 50000;
  std::vector<void *> values(kValues);
  for (int i = 0; i < kValues; ++i) {
    values[i] = malloc(16);
    ASSERT_EQ(VuoRegister(values[i], countDisposal), 0);
    ASSERT_EQ(VuoRetain(values[i]), 1);
    if (i % 3 == 0) {
      ASSERT_EQ(VuoRetain(values[i]), 2);
    }
  }
  for (int i = 0; i < kValues; i += 2) {
    ASSERT_EQ(VuoRelease(values[i]), i % 3 == 0 ? 1 : 0);
  }
  for (int i = 0; i < kValues; ++i) {
    int retained = i % 3 == 0 ? 2 : 1;
    int left = retained - (i % 2 == 0);
    ASSERT_EQ(VuoHeap_getReferenceCount(values[i]), left == 0 ? -1 : left) << i;
  }
  for (int i = 0; i < kValues; ++i) {
    while (VuoHeap_getReferenceCount(values[i]) > 0) VuoRelease(values[i]);
  }
  EXPECT_EQ(disposed, kValues);
}

// Eight threads retain and release one shared value while others register and
// dispose of values of their own, growing and shrinking the tables under the
// lock-free lookups. No lookup may miss, and the shared count must end exact.
TEST_F(HeapTest, ConcurrentRetainReleaseAndChurn) {
  void *shared = malloc(16);
  ASSERT_EQ(VuoRegister(shared, countDisposal), 0);
  ASSERT_EQ(VuoRetain(shared), 1);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100000; ++i) {
        if (VuoRetain(shared) < 2) failures.fetch_add(1);
        if (VuoRelease(shared) < 1) failures.fetch_add(1);
      }
    });
  }
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      std::vector<void *> own;
      for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 2000; ++i) {
          own.push_back(malloc(16));
          if (VuoRegister(own.back(), countDisposal) != 0 || VuoRetain(own.back()) != 1)
            failures.fetch_add(1);
        }
        for (void *p : own) {
          if (VuoRelease(p) != 0) failures.fetch_add(1);
        }
        own.clear();
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(VuoHeap_getReferenceCount(shared), 1);
  EXPECT_EQ(VuoRelease(shared), 0);
  EXPECT_EQ(disposed, 4 * 20 * 2000 + 1);
}

}  // namespace
