// ctest-labels: core
#include "core/ring_slot.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/state/state_desc.h"
#include "test_util.h"

namespace {

// Turns rows of hex text into bytes, so that expected memory can be written the way a dump shows
// it. Blanks are skipped wherever they stand; every byte needs both its digits, because the loop
// moves on two characters at a time.
std::vector<uint8_t> SlotHex(const std::vector<const char*>& lines) {
  std::vector<uint8_t> out;
  for (const char* l : lines)
    for (const char* p = l; *p;) {
      if (*p == ' ') { ++p; continue; }
      // A two-character string is cut out first, since strtoul on p itself would go on reading the
      // digits behind it in an unspaced row.
      out.push_back(static_cast<uint8_t>(strtoul(std::string(p, 2).c_str(), nullptr, 16)));
      p += 2;
    }
  return out;
}

// Every field distinct, written by hand from the slot format.
const std::vector<uint8_t> kGoldenSlot = SlotHex({
    "62 05 00 00 00 00 10 20 00 03 00 00 00 00 04 00",
    "00 04 00 00 5f 5e 10 00 00 00 00 07 00 00 00 13",
    "00 00 00 00 00 00 00 01 00 00 ab cd 00 00 00 00",
    "00 00 00 11 00 00 00 22 00 00 00 33 00 00 00 1e",
    "00 00 00 44 00 00 00 55 00 33 00 00 00 00 00 00",
    "00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00",
    "02 d0 01 e0 00 00 ff 00 01 02 03 04 05 06 07 08",
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 07",
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
});

// Checks the layout in both directions: golden bytes read through the fields, then fields written
// back to bytes. Reading alone would not show that the assignments store the same byte order.
TEST(ring_slot, GoldenSlotRoundTripsByteForByte) {
  ASSERT_EQ(kGoldenSlot.size(), 256u);
  // The 256-byte alignment is repeated for every slot these tests put on the stack.
  alignas(256) HX320Hdr h;
  memcpy(&h, kGoldenSlot.data(), 256);
  // The first byte, 0x62, is 01 10 0010 in bits, which gives the 1, 2 and 2 expected from the
  // first three accessors; the next byte, 05, gives the channel.
  EXPECT_EQ(HDR_Vloss(&h), 1u);
  EXPECT_EQ(HDR_Ftype(&h), 2u);
  EXPECT_EQ(HDR_Dt(&h), kDtVideo);
  EXPECT_EQ(HDR_St(&h), 0u);
  EXPECT_EQ(HDR_Ch(&h), 5u);
  // The braces convert the stored field to a host integer before comparing. Multi-byte fields are
  // stored high byte first, so 00 00 10 20 reads as 0x1020.
  EXPECT_EQ(uint32_t{h.vsz}, 0x1020u);
  EXPECT_EQ(uint32_t{h.voff}, 0x30000u);
  EXPECT_EQ(uint32_t{h.asz}, 0x400u);
  EXPECT_EQ(uint32_t{h.aoff}, 0x40000u);
  EXPECT_EQ(uint32_t{h.rec_time}, 0x5F5E1000u);
  EXPECT_EQ(uint32_t{h.serno}, 7u);
  EXPECT_EQ(uint32_t{h.evt_bits}, 0x13u);
  EXPECT_EQ(uint32_t{h.evt_only}, 1u);
  EXPECT_EQ(uint32_t{h.sn}, 0xABCDu);
  EXPECT_EQ(uint32_t{h.evt_active}, 0x11u);
  EXPECT_EQ(uint32_t{h.vloss_mask}, 0x22u);
  EXPECT_EQ(uint32_t{h.evt_trigger}, 0x33u);
  EXPECT_EQ(uint32_t{h.frame_rate}, 30u);
  EXPECT_EQ(uint32_t{h.audio_mask_hi}, 0x44u);
  EXPECT_EQ(uint32_t{h.audio_mask_lo}, 0x55u);
  EXPECT_EQ(uint32_t{h.tz_word}, 0x330000u);
  EXPECT_EQ(uint32_t{h.chip_id}, 2u);
  // 02 d0 is 2 * 256 + 208 = 720, and 01 e0 is 256 + 224 = 480.
  EXPECT_EQ(uint16_t{h.width}, 720);
  EXPECT_EQ(uint16_t{h.height}, 480);
  EXPECT_EQ(uint32_t{h.ipcam_mask}, 0xFF00u);
  EXPECT_EQ(uint64_t{h.TS}, 0x0102030405060708ull);
  // The state word is the last word of the tenth row, at byte offset 156, where the golden slot
  // holds 7.
  EXPECT_EQ(SLOT_GetSema(&h), kSemaRecord);

  // Rebuilt field by field, the slot is the same 256 bytes.
  alignas(256) HX320Hdr b;
  // Bytes that no field below writes must be zero as in the golden slot, otherwise the memcmp
  // would compare stack leftovers.
  memset(&b, 0, sizeof(b));
  b.frame = 0x62050000u; b.vsz = 0x1020u; b.voff = 0x30000u; b.asz = 0x400u; b.aoff = 0x40000u;
  b.rec_time = 0x5F5E1000u; b.serno = 7u; b.evt_bits = 0x13u; b.evt_only = 1u; b.sn = 0xABCDu;
  b.evt_active = 0x11u; b.vloss_mask = 0x22u; b.evt_trigger = 0x33u; b.frame_rate = 30u;
  b.audio_mask_hi = 0x44u; b.audio_mask_lo = 0x55u; b.tz_word = 0x330000u; b.chip_id = 2u;
  b.width = uint16_t{720}; b.height = uint16_t{480}; b.ipcam_mask = 0xFF00u;
  b.TS = 0x0102030405060708ull;
  SLOT_SetSema(&b, kSemaRecord);
  EXPECT_EQ(memcmp(&b, kGoldenSlot.data(), 256), 0);
}

// A reclaimed slot must no longer match any reader that remembers its serial number, sizes or
// offsets, so those five fields go to all ones while the state becomes free.
TEST(ring_slot, ReclaimMarksIdentityThenFrees) {
  alignas(256) HX320Hdr h;
  memcpy(&h, kGoldenSlot.data(), 256);
  SLOT_Reclaim(&h);
  EXPECT_EQ(SLOT_GetSema(&h), kSemaFree);
  for (uint32_t v : {uint32_t{h.vsz}, uint32_t{h.voff}, uint32_t{h.asz}, uint32_t{h.aoff},
                     uint32_t{h.sn}})
    EXPECT_EQ(v, 0xFFFFFFFFu);
  EXPECT_EQ(uint32_t{h.rec_time}, 0x5F5E1000u);  // the rest is left for the next producer
}

// One attempt to hold a slot: the state it starts in, what the caller asks for, and the result and
// state expected afterwards. The slot itself is the same in every row, with sn 100, vsz 5000 and
// asz 1024.
struct HoldCase {
  const char* name;
  uint32_t model;
  uint32_t sema;
  bool reclaimed;
  uint32_t ask_sn, ask_size;
  int audio;
  long want;  // -2: RecLiveTime
  uint32_t sema_after;
};

// A hold succeeds on a kept or already held slot whose sn and size both match, and then returns
// the live time. Any mismatch returns -1 and leaves the state as it was. The size compared is vsz,
// except for audio on model 0x60, where it is asz: 1024 matches there and 5000 does not.
TEST(ring_slot, HoldTable) {
  const HoldCase cases[] = {
      {"match", 0x20, kSemaKept, false, 100, 5000, 0, -2, kSemaHeld},
      {"held again", 0x20, kSemaHeld, false, 100, 5000, 0, -2, kSemaHeld},
      {"reclaimed", 0x20, kSemaKept, true, 100, 5000, 0, -1, kSemaFree},
      {"refilled", 0x20, kSemaKept, false, 101, 5000, 0, -1, kSemaKept},
      {"size differs", 0x20, kSemaKept, false, 100, 4999, 0, -1, kSemaKept},
      {"free", 0x20, kSemaFree, false, 100, 5000, 0, -1, kSemaFree},
      {"audio 0x60 by asz", 0x60, kSemaKept, false, 100, 1024, 1, -2, kSemaHeld},
      {"audio 0x60 not vsz", 0x60, kSemaKept, false, 100, 5000, 1, -1, kSemaKept},
      {"audio 0x20 by vsz", 0x20, kSemaKept, false, 100, 5000, 1, -2, kSemaHeld},
      {"audio 0x20 not asz", 0x20, kSemaKept, false, 100, 1024, 1, -1, kSemaKept},
      {"video 0x60 by vsz", 0x60, kSemaKept, false, 100, 5000, 0, -2, kSemaHeld},
  };
  // A recognisable value, so that a successful hold can be told from a plain 0 or 1.
  RecLiveTime = 1700000123u;
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    DVR_GetStateDesc()->model_id = c.model;
    // A new slot for each row, because a successful hold changes the state and would carry over
    // into the next one.
    alignas(256) HX320Hdr h{};
    h.sn = 100u;
    h.vsz = 5000u;
    h.asz = 1024u;
    SLOT_SetSema(&h, c.sema);
    // Reclaiming comes after the state is set, since it overwrites that state with free and sn
    // with all ones; asking for sn 100 must then fail.
    if (c.reclaimed) SLOT_Reclaim(&h);
    long want = c.want == -2 ? 1700000123L : c.want;
    EXPECT_EQ(DVR_LiveLockRecBuf(&h, c.ask_sn, c.ask_size, c.audio), want);
    EXPECT_EQ(SLOT_GetSema(&h), c.sema_after);
  }
}

// Release moves held to kept and nothing else. A second release, or one that comes after the slot
// was freed, returns -1 and must not write, or it would turn a free slot back into a kept one.
TEST(ring_slot, ReleaseOnlyUndoesAHold) {
  alignas(256) HX320Hdr h{};
  SLOT_SetSema(&h, kSemaHeld);
  EXPECT_EQ(DVR_LiveUnlockRecBuf(&h), 0);
  EXPECT_EQ(SLOT_GetSema(&h), kSemaKept);
  EXPECT_EQ(DVR_LiveUnlockRecBuf(&h), -1);
  EXPECT_EQ(SLOT_GetSema(&h), kSemaKept);
  SLOT_SetSema(&h, kSemaFree);  // freed by the record thread meanwhile
  EXPECT_EQ(DVR_LiveUnlockRecBuf(&h), -1);
  EXPECT_EQ(SLOT_GetSema(&h), kSemaFree);
}

// A null slot is reported on stdout and refused with -1 rather than dereferenced. The report shows
// -1 as the buffer index, followed by the caller's serial number and size.
TEST(ring_slot, NullSlotPanics) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(DVR_LiveLockRecBuf(nullptr, 1, 2, 0), -1);
  EXPECT_EQ(DVR_LiveUnlockRecBuf(nullptr), -1);
  // Pushes text still in the stdio buffer out to the captured stream before it is read back.
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Panic! (buf_idx, serno, data_sz) = (-1, 1, 2)"), std::string::npos) << out;
  EXPECT_NE(out.find("Panic! buf_idx = -1"), std::string::npos) << out;
}

// Pins word positions in the control block by reading raw big-endian words beside the accessors.
// Word n starts at byte 4 * n, so the offsets 8, 16 and 24 are words 2, 4 and 6.
TEST(ring_slot, ControlBlockWords) {
  alignas(256) RingCtrlBlock b;
  // A non-zero filler makes both kinds of mistake visible: a word that should have been written,
  // and one that should have been left alone, such as word 1 below.
  memset(&b, 0xAB, sizeof(b));
  StateDesc* sd = DVR_GetStateDesc();
  // The callback takes no block argument and reaches it through the state descriptor. The pointer
  // is taken back right after the call because b lives on this stack frame.
  sd->ring_ctrl = &b;
  EXPECT_EQ(DVR_RecIndexCallback(0x123456, 3, 4096), 0);
  sd->ring_ctrl = nullptr;
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&b);
  EXPECT_EQ(rd_be32(raw, 0), 0x123456u);
  EXPECT_EQ(rd_be32(raw, 24), 0x123456u);
  EXPECT_EQ(rd_be32(raw, 4), 0xABABABABu);

  RCB_SetTimeOfDay(&b, 3600, 0x0000000100000002ull);
  EXPECT_EQ(rd_be32(raw, 8), 3600u);
  EXPECT_EQ(rd_be64(raw, 16), 0x0000000100000002ull);

  // Decoder 2: read position in word 21, shown seconds in 96, TS in 100-101.
  wr_be32(reinterpret_cast<uint8_t*>(&b), 4 * 21, 77);
  wr_be32(reinterpret_cast<uint8_t*>(&b), 4 * 96, 1234);
  wr_be64(reinterpret_cast<uint8_t*>(&b), 4 * 100, 0x1122334455667788ull);
  EXPECT_EQ(RCB_DecReadPos(&b, 2), 77u);
  EXPECT_EQ(RCB_DecShownSec(&b, 2), 1234u);
  EXPECT_EQ(RCB_DecShownTS(&b, 2), 0x1122334455667788ull);

  // Restart zeroes the producer's position and time words and some of the words from 144 up, which
  // still hold the filler until now. A decoder's read position, word 21 here, has to survive it.
  RCB_Restart(&b);
  for (int w = 0; w < 152; ++w) {
    bool cleared = w == 0 || w == 2 || w == 4 || w == 5 || w == 6 || (w >= 144 && w <= 146) ||
                   w == 150 || w == 151;
    if (cleared) {
      EXPECT_EQ(rd_be32(raw, 4 * w), 0u) << "word " << w;
    }
  }
  EXPECT_EQ(RCB_DecReadPos(&b, 2), 77u);
}

// True while thread tid sleeps in the kernel in a futex wait on word.
bool ParkedOn(pid_t tid, const void* word) {
  // Asks the kernel rather than the thread: stat gives the scheduling state, and syscall gives the
  // number and arguments of the call it is blocked in.
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream st(task + "/stat");
  std::string line;
  std::getline(st, line);
  // The thread name stands in parentheses and may itself contain a closing one, so the last one is
  // searched for. The state letter follows it after one blank.
  const size_t paren = line.rfind(')');
  if (paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] != 'S') return false;
  std::ifstream sc(task + "/syscall");
  long nr = -1;
  std::string addr;
  sc >> nr >> addr;
  // The number is tested first. A thread that is not blocked yields no address, and stoull would
  // throw on the empty string. The first argument of a futex call is the address of the word
  // waited on.
  return nr == SYS_futex && std::stoull(addr, nullptr, 16) == reinterpret_cast<uintptr_t>(word);
}

// A sleeper on a ring word parks in the kernel on that very word and comes
// back when the word changes, not when its time is up; with no change it
// sleeps its whole time and says so.
TEST(ring_slot, ASleeperWakesAtTheChangeAndTimesOutWithoutOne) {
  // Static storage lets the lambdas in the case table reach the slot, the control block and the
  // two mappings without capturing them.
  alignas(256) static HX320Hdr slot;
  static RingCtrlBlock rcb;
  // The producers' view of a ring may be another mapping of its memory.
  static HX320Hdr *mine = nullptr, *theirs = nullptr;
  // An anonymous memory file mapped twice gives the same pages at two addresses. A futex wake
  // keyed on the virtual address would miss the sleeper in the other mapping, so this case needs a
  // shared one.
  const int fd = memfd_create("ring", 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 8192), 0);
  mine = static_cast<HX320Hdr*>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  theirs = static_cast<HX320Hdr*>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  // The mappings keep the memory alive after the descriptor is closed.
  close(fd);
  ASSERT_NE(mine, MAP_FAILED);
  ASSERT_NE(theirs, MAP_FAILED);
  // One kind of sleep: how to wait with a limit in milliseconds, how to make the awaited change,
  // and the address at which the sleeper must be found.
  struct Case {
    const char* name;
    std::function<bool(int64_t)> wait;  // true: the change came
    std::function<void()> change;
    std::function<const void*()> word;  // where the sleeper parks
  } cases[] = {
      {"slot filled", [](int64_t ms) { return SLOT_WaitFilled(&slot, ms); },
       [] { SLOT_SetSema(&slot, kSemaFilled); }, [] { return SLOT_SemaWord(&slot); }},
      {"slot filled through another mapping", [](int64_t ms) { return SLOT_WaitFilled(&mine[5], ms); },
       [] { SLOT_SetSema(&theirs[5], kSemaFilled); }, [] { return SLOT_SemaWord(&mine[5]); }},
      {"read position moved",
       [](int64_t ms) {
         const uint32_t raw = 0;  // position 0 as stored
         const int64_t end = CLK_MonoNs() + ms * 1000000;
         // A futex wait may return before its word has changed, so the loop tests the position and
         // the deadline again each time. The remaining time is rounded up to whole milliseconds:
         // with 1 ns left it asks for 1 ms instead of spinning on 0.
         while (RCB_Load(&rcb, 0) == 0 && CLK_MonoNs() < end)
           SLOT_WaitWord(RCB_Word(&rcb, 0), raw, (end - CLK_MonoNs() + 999999) / 1000000);
         return RCB_Load(&rcb, 0) != 0;
       },
       [] { RCB_SetReadPos(&rcb, 4096); }, [] { return static_cast<const void*>(RCB_Word(&rcb, 0)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memset(static_cast<void*>(&slot), 0, sizeof slot);
    memset(&rcb, 0, sizeof rcb);
    memset(static_cast<void*>(mine), 0, 8192);
    // First the quiet case: with nobody changing the word, the wait must report false and must not
    // return before its 50 ms are over.
    const int64_t t0 = CLK_MonoNs();
    EXPECT_FALSE(c.wait(50));
    EXPECT_GE(CLK_MonoNs() - t0, 50 * 1000000LL);

    for (int trial = 0; trial < 15; ++trial) {
      // The previous trial left the word changed, and a wait on it would return at once without
      // parking.
      memset(static_cast<void*>(&slot), 0, sizeof slot);
      memset(&rcb, 0, sizeof rcb);
      memset(static_cast<void*>(mine), 0, 8192);
      // Zero means that the waiter has not yet published its thread id; the test does not look it
      // up in /proc until then.
      std::atomic<pid_t> tid{0};
      std::atomic<int64_t> back{0};
      std::atomic<bool> came{false};
      std::thread waiter([&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        came = c.wait(60000);
        back = CLK_MonoNs();
      });
      // Parked on the word itself: a poller would sleep elsewhere.
      ASSERT_TRUE(testutil::WaitUntil([&] { return tid != 0 && ParkedOn(tid, c.word()); }));
      // Taken before the change, so the measured time covers the whole path from the store to the
      // sleeper's return.
      const int64_t changed = CLK_MonoNs();
      c.change();
      // After the join, the waiter's result and return time are final.
      waiter.join();
      EXPECT_TRUE(came.load());
      // Only the change can end a futex wait this early: its time is a minute.
      EXPECT_LT(back - changed, 30000 * 1000000LL);
    }
  }
  munmap(mine, 8192);
  munmap(theirs, 8192);
}

// Both slots must appear, the all-zero one included. Sizes and sn are printed in hex: 1020/400 are
// vsz and asz, and 7/ABCD are serno and sn.
TEST(ring_slot, DumpListsEverySlot) {
  alignas(256) HX320Hdr ring[2];
  memcpy(&ring[0], kGoldenSlot.data(), 256);
  memset(&ring[1], 0, 256);
  StateDesc* sd = DVR_GetStateDesc();
  sd->rec_hdr_base = ring;
  sd->rec_hdr_cnt = 2;
  testing::internal::CaptureStdout();
  DVR_DumpRecRing();
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  // The ring is a local array, so the descriptor must not keep pointing at it after the test.
  sd->rec_hdr_base = nullptr;
  sd->rec_hdr_cnt = 0;
  EXPECT_NE(out.find("R[0] ch5 (chip, sema, sz, dt/st, sn) = (2, 7, 1020/400, 2/0, 7/ABCD)"),
            std::string::npos) << out;
  EXPECT_NE(out.find("R[1] ch0"), std::string::npos);
}

}  // namespace

// A word outside the slot protocol would be read by the encoders as a state
// of theirs: setting one stops the recorder before the ring is corrupted.
TEST(ring_slotDeathTest, StateOutsideTheProtocolAborts) {
  // In this style the child process starts the test program afresh instead of continuing from a
  // bare fork, which does not depend on what other threads were doing at that moment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (uint32_t v : {kSemaFree, kSemaFilled, kSemaShow, kSemaKept, kSemaStream, kSemaRecord,
                     kSemaHeld})
    EXPECT_TRUE(SLOT_IsState(v)) << v;
  // The valid states are not a contiguous range: 2, 6 and 8 lie among small numbers and are still
  // refused.
  for (uint32_t v : {2u, 6u, 8u, 13u, 0xFFFFFFFFu}) EXPECT_FALSE(SLOT_IsState(v)) << v;
  alignas(256) HX320Hdr h{};
  SLOT_SetSema(&h, kSemaRecord);
  EXPECT_DEATH(SLOT_SetSema(&h, 2), "ring_slot.cpp:[0-9]+: invariant broken: SLOT_IsState");
  EXPECT_EQ(SLOT_GetSema(&h), kSemaRecord);
}
