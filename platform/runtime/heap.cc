// The Vuo heap: a registry of pointers with their counts and deallocators.
//
// Layout: 64 shards chosen by the pointer's hash, each an open-addressing table
// (linear probing) of pointers to records. A record holds the registered pointer,
// its atomic count and its deallocator. Retain and release find the record without
// any lock and change its count with one atomic operation; only registration and
// the release that disposes of a value take the shard's mutex.
//
// Why lookups without a lock are sound:
// - Records are type-stable: they are carved from chunks that are never freed and
//   are reused only for other records, so a reader may always read a record's key.
// - A hit (a record whose key equals the pointer) is authoritative: a record's key
//   is the pointer it is registered for, and is cleared before the record is
//   reused. A miss is not: the table may be moving entries (deletion shifts them
//   back) or may have been replaced by a larger one, so a miss is confirmed under
//   the shard's mutex before it is logged.
// - A table that is replaced by a larger one is kept, never freed, so a reader
//   still probing it reads valid memory; tables only grow, and each is twice the
//   last, so the kept ones take no more than the current one.
#include "platform/runtime/vuo_heap.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Own cache line each, so that threads counting different values do not share one.
struct alignas(64) Record {
  std::atomic<uintptr_t> key{0};  // 0: free
  std::atomic<int> count{0};
  DeallocateFunctionType deallocate = nullptr;
  Record *nextFree = nullptr;  // guarded by the shard's mutex
};

struct Table {
  explicit Table(size_t capacity)
      : mask(capacity - 1), slots(std::make_unique<std::atomic<Record *>[]>(capacity)) {}
  const size_t mask;
  std::unique_ptr<std::atomic<Record *>[]> slots;  // null: empty
};

// Pointers are handled as addresses from the entry points on: nothing here reads
// what they point to.
using Address = uintptr_t;

inline uint64_t hashAddress(Address p) {
  // Heap pointers are 16-byte aligned; Fibonacci hashing spreads the rest. The top
  // bits choose the shard, the middle bits the slot.
  return (p >> 4) * 0x9E3779B97F4A7C15ull;
}

inline size_t homeSlot(uint64_t h, size_t mask) { return (h >> 16) & mask; }

class Shard {
 public:
  Shard() { tables_.push_back(std::make_unique<Table>(kInitialCapacity)); current_ = tables_.back().get(); }

  // Lock-free. May miss a record whose entry is being moved: see lookupConfirmed.
  Record *lookup(Address p, uint64_t h) const {
    const Table *t = current_.load(std::memory_order_acquire);
    for (size_t i = homeSlot(h, t->mask), n = 0; n <= t->mask; i = (i + 1) & t->mask, ++n) {
      Record *r = t->slots[i].load(std::memory_order_acquire);
      if (!r) return nullptr;
      if (r->key.load(std::memory_order_acquire) == p) return r;
    }
    return nullptr;
  }

  Record *lookupConfirmed(Address p, uint64_t h) {
    if (Record *r = lookup(p, h)) return r;
    std::lock_guard lock(mutex_);
    return findLocked(p, h).record;
  }

  // Returns false when `p` is already registered.
  bool insert(Address p, uint64_t h, DeallocateFunctionType deallocate) {
    std::lock_guard lock(mutex_);
    if (findLocked(p, h).record) return false;
    if ((live_ + 1) * 2 > tableLocked()->mask + 1) grow();
    Record *r = allocateRecord();
    r->deallocate = deallocate;
    r->count.store(0, std::memory_order_relaxed);
    r->key.store(p, std::memory_order_release);
    Table *t = tableLocked();
    size_t i = homeSlot(h, t->mask);
    while (t->slots[i].load(std::memory_order_relaxed)) i = (i + 1) & t->mask;
    t->slots[i].store(r, std::memory_order_release);
    ++live_;
    return true;
  }

  // Removes the record of `p` (whose count has reached 0) before its deallocator
  // runs, so that a new registration of the same address, made once the memory is
  // reused, finds no trace of it.
  void remove(Address p, uint64_t h) {
    std::lock_guard lock(mutex_);
    Found f = findLocked(p, h);
    if (!f.record) return;
    deleteSlot(f.slot);
    f.record->key.store(0, std::memory_order_release);
    f.record->nextFree = freeRecords_;
    freeRecords_ = f.record;
    --live_;
  }

 private:
  static constexpr size_t kInitialCapacity = 64;
  static constexpr size_t kRecordsPerChunk = 64;

  struct Found {
    Record *record;
    size_t slot;
  };

  Table *tableLocked() const { return current_.load(std::memory_order_relaxed); }

  Found findLocked(Address p, uint64_t h) const {
    Table *t = tableLocked();
    for (size_t i = homeSlot(h, t->mask);; i = (i + 1) & t->mask) {
      Record *r = t->slots[i].load(std::memory_order_relaxed);
      if (!r) return {nullptr, 0};
      if (r->key.load(std::memory_order_relaxed) == p) return {r, i};
    }
  }

  // Backward-shift deletion: keeps every probe sequence unbroken without
  // tombstones, so a table under steady churn never needs rebuilding.
  void deleteSlot(size_t hole) {
    Table *t = tableLocked();
    for (size_t j = (hole + 1) & t->mask;; j = (j + 1) & t->mask) {
      Record *r = t->slots[j].load(std::memory_order_relaxed);
      if (!r) break;
      size_t home = homeSlot(hashAddress(r->key.load(std::memory_order_relaxed)), t->mask);
      // Move r into the hole unless its home lies cyclically in (hole, j].
      bool homeAfterHole = ((j - home) & t->mask) < ((j - hole) & t->mask);
      if (!homeAfterHole) {
        t->slots[hole].store(r, std::memory_order_release);
        hole = j;
      }
    }
    t->slots[hole].store(nullptr, std::memory_order_release);
  }

  void grow() {
    Table *old = tableLocked();
    auto bigger = std::make_unique<Table>((old->mask + 1) * 2);
    for (size_t i = 0; i <= old->mask; ++i) {
      Record *r = old->slots[i].load(std::memory_order_relaxed);
      if (!r) continue;
      size_t j = homeSlot(hashAddress(r->key.load(std::memory_order_relaxed)), bigger->mask);
      while (bigger->slots[j].load(std::memory_order_relaxed)) j = (j + 1) & bigger->mask;
      bigger->slots[j].store(r, std::memory_order_relaxed);
    }
    current_.store(bigger.get(), std::memory_order_release);
    tables_.push_back(std::move(bigger));  // the old one stays for readers still in it
  }

  Record *allocateRecord() {
    if (!freeRecords_) {
      chunks_.push_back(std::make_unique<Record[]>(kRecordsPerChunk));
      Record *chunk = chunks_.back().get();
      for (size_t i = 0; i < kRecordsPerChunk; ++i) {
        chunk[i].nextFree = freeRecords_;
        freeRecords_ = &chunk[i];
      }
    }
    Record *r = freeRecords_;
    freeRecords_ = r->nextFree;
    return r;
  }

  std::atomic<Table *> current_{nullptr};
  std::mutex mutex_;
  size_t live_ = 0;                             // guarded by mutex_
  Record *freeRecords_ = nullptr;               // guarded by mutex_
  std::vector<std::unique_ptr<Table>> tables_;  // guarded by mutex_
  std::vector<std::unique_ptr<Record[]>> chunks_;  // guarded by mutex_
};

constexpr int kShardBits = 6;

Shard &shardFor(uint64_t h) {
  // Never destroyed: values may be released during static destruction.
  static Shard *shards = new Shard[1 << kShardBits];
  return shards[h >> (64 - kShardBits)];
}

void logUnknown(const char *function, Address p) {
  fprintf(stderr, "%s: %#lx is not registered with the Vuo heap; ignored\n", function,
          static_cast<unsigned long>(p));
}

}  // namespace

extern "C" int VuoRegisterF(const void *heapPointer, DeallocateFunctionType deallocate,
                            const char *file, unsigned int linenumber, const char *func,
                            const char *pointerName) {
  if (!heapPointer) return -1;
  Address p = reinterpret_cast<Address>(heapPointer);
  uint64_t h = hashAddress(p);
  if (!shardFor(h).insert(p, h, deallocate)) {
    fprintf(stderr, "VuoRegister: %p (%s, %s:%u %s) is already registered\n", heapPointer,
            pointerName ? pointerName : "?", file ? file : "?", linenumber, func ? func : "?");
    return -1;
  }
  return 0;
}

extern "C" int VuoRetain(const void *heapPointer) {
  if (!heapPointer) return -1;
  Address p = reinterpret_cast<Address>(heapPointer);
  uint64_t h = hashAddress(p);
  Record *r = shardFor(h).lookupConfirmed(p, h);
  if (!r) {
    logUnknown("VuoRetain", p);
    return -1;
  }
  return r->count.fetch_add(1, std::memory_order_relaxed) + 1;
}

extern "C" int VuoRelease(const void *heapPointer) {
  if (!heapPointer) return -1;
  Address p = reinterpret_cast<Address>(heapPointer);
  uint64_t h = hashAddress(p);
  Shard &shard = shardFor(h);
  Record *r = shard.lookupConfirmed(p, h);
  if (!r) {
    logUnknown("VuoRelease", p);
    return -1;
  }
  int before = r->count.fetch_sub(1, std::memory_order_acq_rel);
  if (before > 1) return before - 1;
  if (before <= 0) {
    r->count.fetch_add(1, std::memory_order_relaxed);
    fprintf(stderr, "VuoRelease: %p was released more often than retained; ignored\n",
            heapPointer);
    return -1;
  }
  DeallocateFunctionType deallocate = r->deallocate;
  shard.remove(p, h);
  if (deallocate) deallocate(const_cast<void *>(heapPointer));
  return 0;
}

extern "C" int VuoHeap_getReferenceCount(const void *heapPointer) {
  if (!heapPointer) return -1;
  Address p = reinterpret_cast<Address>(heapPointer);
  uint64_t h = hashAddress(p);
  Record *r = shardFor(h).lookupConfirmed(p, h);
  return r ? r->count.load(std::memory_order_acquire) : -1;
}
