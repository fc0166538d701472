// The front-end link's queue: order, bound, locking and release.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"
#include "ui/priority_q.h"

namespace {

// Checks the queue through the function pointers it carries, first from one thread and then with a
// second one blocked on its lock. A popped node belongs to the caller, so drain copies its bytes
// by size, without relying on a terminator, and hands the node back through freeNode before the
// next pop.
std::vector<std::string> drain(PriorityQ* q) {
  std::vector<std::string> out;
  while (PriorityQNode* n = q->pop(q)) {
    out.emplace_back(reinterpret_cast<const char*>(n->data), n->size);
    q->freeNode(n);
  }
  return out;
}

TEST(priority_q, HigherFirstAndArrivalOrderAmongEquals) {
  PriorityQ* q = PriorityQ_Create("order", 128);
  ASSERT_NE(q, nullptr);
  struct Item {
    const char* data;
    int prio;
  } items[] = {{"one", 1}, {"three-a", 3}, {"three-b", 3}, {"two", 2}};
  for (const Item& i : items) EXPECT_EQ(q->insert(q, i.data, static_cast<uint32_t>(strlen(i.data)), i.prio), 1);
  EXPECT_EQ(q->count, 4);
  EXPECT_EQ(drain(q), (std::vector<std::string>{"three-a", "three-b", "two", "one"}));
  EXPECT_EQ(q->count, 0);
  EXPECT_EQ(q->isEmpty(q), 1);
  EXPECT_EQ(q->pop(q), nullptr) << "pop on empty";
  EXPECT_EQ(q->count, 0);
  PriorityQ_Destroy(q);
}

TEST(priority_q, BoundAcceptsOneMoreThanCapacity) {
  PriorityQ* q = PriorityQ_Create("bound", 128);
  const char b = 'x';
  // Insert 129 finds 128 nodes queued and still passes; the next finds 129 and is refused with -1,
  // leaving the count alone.
  for (int i = 1; i <= 129; ++i) ASSERT_EQ(q->insert(q, &b, 1, i % 3), 1) << "insert " << i;
  testing::internal::CaptureStdout();
  EXPECT_EQ(q->insert(q, &b, 1, 0), -1);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Q Overflow:[129/128]"), std::string::npos) << log;
  EXPECT_EQ(q->count, 129);
  EXPECT_EQ(PriorityQ_Insert(nullptr, &b, 1, 0), -1);
  PriorityQ_Destroy(q);  // 129 nodes released: the leak checker sees any left

  // A capacity of 0 means no bound.
  PriorityQ* open = PriorityQ_Create("open", 0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(open->insert(open, &b, 1, 0), 1);
  PriorityQ_Destroy(open);
  EXPECT_EQ(PriorityQ_Destroy(nullptr), 0);
}

TEST(priority_q, ContendedLockNamesTheHolder) {
  PriorityQ* q = PriorityQ_Create("busy-q", 128);
  ASSERT_EQ(q->lock("holder_file", 42, q), 0);
  EXPECT_STREQ(q->holder, "holder_file,42");
  std::atomic<bool> got{false};
  testing::internal::CaptureStdout();
  std::thread t([&] {
    // Blocks until the main thread unlocks. The failed first try is logged with the holder's name,
    // not the waiter's.
    q->lock("waiter", 7, q);
    got = true;
    q->unlock(q);
  });
  // glibc marks a mutex with a blocked waiter as contended (2): the waiter
  // has logged by then.
  EXPECT_TRUE(testutil::WaitUntil([&] { return __atomic_load_n(&q->mutex.__data.__lock, __ATOMIC_ACQUIRE) > 1; }));
  // Must be checked before the unlock, which lets the waiter run.
  EXPECT_FALSE(got);
  q->unlock(q);
  // Joined before the log and the holder are read, so the waiter can no longer change either.
  t.join();
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(got);
  EXPECT_NE(log.find("[busy-q][holder_file,42] lock failed : [Device or resource busy]"), std::string::npos) << log;
  // The waiter has unlocked by now, yet its name stays: unlocking does not clear the holder.
  EXPECT_STREQ(q->holder, "waiter,7");
  PriorityQ_Destroy(q);
}

}  // namespace
