// ctest-labels: syslog
#include "common/system_log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board/main_board.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "hal/root_path.h"
#include "common/state/state_desc.h"
#include "common/syslog_text.h"
#include "sim/board.h"
#include "sim/main_board_device.h"
#include "test_util.h"

namespace {

// 4000 is 0xFA0, which leaves bits 14 and 15 clear. BootHistoryIsClearedWhenItCannotBeTrusted sets
// bit 14 on top of this value to get a rejected one.
constexpr uint32_t kVersion = 0xD6000000u | 4000;  // a current layout: no migration
constexpr uint32_t kDiskAdd = 0x04000001;

// There is no length check here: s must hold at least off + 4 bytes.
uint32_t be(const std::string& s, size_t off) {
  return rd_be32(reinterpret_cast<const uint8_t*>(s.data()), off);
}

// The log, the configuration block and the simulated bus outlive a single test, so both ends of
// the fixture put them back to a known state. Init is left to each test, because many must first
// place an EEPROM image or probe the calls that come before it.
class SysLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system_log_reset();
    memset(pCfg->raw, 0, sizeof(pCfg->raw));
    ASSERT_EQ(SIM_RegisterDevices(), 0);
    ASSERT_GE(DVR_OpenMainBoardDevice(), 0);
    // Faults and holds are switches of the simulator and not of one test, so leftovers from an
    // earlier test are dropped here.
    SIM_I2CFailNext(0);
    SIM_I2CHoldWrites(false);
    SIM_I2CClearTrace();
  }
  void TearDown() override {
    // Held writes are let go before the reset, so that a writer parked in the simulator can move
    // on before the device is closed.
    SIM_I2CHoldWrites(false);
    SIM_I2CFailNext(0);
    system_log_reset();
    DVR_CloseMainBoardDevice();
  }
  // Each call reads the file again, so a returned string is a snapshot that later writes don't
  // change.
  std::string Eeprom() { return testutil::ReadFile(root_ / "board/eeprom.bin"); }
  void PutEeprom(const std::string& img) {
    ROOT_Mkdir("/board", 0755);
    ASSERT_TRUE(testutil::WriteFile(root_ / "board/eeprom.bin", img));
  }
  static tSysLogHeader Status(uint32_t version = kVersion) {
    tSysLogHeader h{};
    h.version = version;
    return h;
  }
  // Returns what system_log_init gives: 1 when the log had to be emptied, and, in the tests with a
  // valid header, the code of the newest entry.
  int Init(uint32_t version = kVersion, time_t start = 1000, int reinit = 0) {
    tSysLogHeader st = Status(version);
    return system_log_init(kSysLogSlaveId, &st, start, reinit);
  }
  testutil::TempRoot root_{false};
};

TEST_F(SysLogTest, EntriesFillTheRingBigEndian) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(Init(), 1);  // blank part
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "Reinit system log due to the abnormal syslog info.\n"),
            std::string::npos);
  // 481 adds for 480 slots: the last one wraps. The index ends at 481 mod 480 = 1, while the count
  // stops at 480.
  for (uint32_t k = 0; k <= 480; ++k) ASSERT_EQ(system_log_add(kDiskAdd, k), 0) << k;

  const std::string ee = Eeprom();
  EXPECT_EQ(be(ee, 128), 1u);    // index
  EXPECT_EQ(be(ee, 132), 480u);  // count
  EXPECT_EQ(system_log_get_num(), 480);
  // The k-th add went to slot k mod 480; the 481st overwrote the oldest.
  for (uint32_t slot : {0u, 1u, 479u}) {
    // Entries are 16 bytes each from offset 512, so slot 479 starts at 512 + 7664 = 8176 and ends
    // at 8192.
    const size_t a = 512 + slot * 16;
    EXPECT_NE(be(ee, a), 0u);
    EXPECT_EQ(be(ee, a + 4), kDiskAdd);
    EXPECT_EQ(be(ee, a + 8), slot == 0 ? 480u : slot);
    // SetUp zeroed the configuration, so the password byte at 2182 is 0 and the source is the
    // "off" one whoever is logged in.
    EXPECT_EQ(static_cast<uint8_t>(ee[a + 12]), kSysLogSrcOff);
    EXPECT_EQ(ee.substr(a + 13, 3), std::string(3, '\0'));
  }
  tSysLogEntry e;
  // Reading counts back from the newest entry. With the index at 1, position 0 is slot 0 (value
  // 480) and position 479 is slot 1 (value 1), the oldest one left.
  ASSERT_EQ(system_log_get(0, &e), 0);
  EXPECT_EQ(e.value, 480u);
  ASSERT_EQ(system_log_get(479, &e), 0);
  EXPECT_EQ(e.value, 1u);
}

// 8 threads with 100 adds each make 800 entries. The index must end at 800 mod 480 = 320 with a
// full count; a lost update would leave it lower.
TEST_F(SysLogTest, ConcurrentAddsLoseNothing) {
  Init();
  constexpr int kThreads = 8, kAdds = 100;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([t] {
      // The value carries both thread and sequence number: 3042 is thread 3, add 42. This works
      // only while kAdds stays at or below 1000.
      for (int k = 0; k < kAdds; ++k) system_log_add(kDiskAdd, t * 1000 + k);
    });
  for (auto& t : ts) t.join();

  const std::string ee = Eeprom();
  EXPECT_EQ(be(ee, 128), 320u);
  EXPECT_EQ(be(ee, 132), 480u);
  std::set<uint32_t> values;
  std::map<int, std::vector<int>> per_thread;
  for (int i = 0; i < 480; ++i) {
    tSysLogEntry e;
    ASSERT_EQ(system_log_get(i, &e), 0);
    values.insert(e.value);
    per_thread[e.value / 1000].push_back(e.value % 1000);
  }
  // 480 distinct values show that no add was stored twice and that no two adds shared a slot.
  EXPECT_EQ(values.size(), 480u);
  // Newest first: each thread's surviving entries are its last ones, in order.
  for (auto& [t, ks] : per_thread) {
    // With kAdds = 100 a thread's entries must read 99, 98, 97 and so on without a gap. A thread
    // with no surviving entry has no list here and is not checked.
    for (size_t j = 0; j < ks.size(); ++j) EXPECT_EQ(ks[j], kAdds - 1 - static_cast<int>(j)) << t;
  }
}

// Runs system_log_init in a second process on the same EEPROM file.
int InitInChild(uint32_t version, time_t start, int reinit) {
  // fork copies only the calling thread, so the log is stopped first; a background writer of the
  // parent would not exist in the child.
  system_log_stop();
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    tSysLogHeader st{};
    st.version = version;
    int r = system_log_init(kSysLogSlaveId, &st, start, reinit);
    // The log is stopped before the result is sent, and the parent waits for the exit, so its next
    // look at the EEPROM file comes after the child's last write.
    system_log_stop();
    ssize_t w = write(fds[1], &r, sizeof(r));
    // _exit skips the exit handlers and the test framework's own shutdown, which belong to the
    // parent.
    _exit(w == sizeof(r) ? 0 : 1);
  }
  // The parent must close its copy of the write end, or the read below would block forever if the
  // child died without writing.
  close(fds[1]);
  int r = -1;
  if (read(fds[0], &r, sizeof(r)) != sizeof(r)) r = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return r;
}

TEST_F(SysLogTest, RestartKeepsEntriesAndMovesTheAliveTime) {
  Init();
  // The first four entries get code 0x09000004 and the last one 0x09000003, so the value returned
  // by the next init can only come from the newest entry.
  for (uint32_t k = 0; k < 5; ++k) system_log_add(0x09000003 + (k == 4 ? 0 : 1), k);
  ASSERT_EQ(system_log_set_alive_time(5000), 0);
  const std::string before = Eeprom();

  EXPECT_EQ(InitInChild(kVersion, 6000, 0), 0x09000003);
  const std::string after = Eeprom();
  EXPECT_EQ(after.substr(128, 8), before.substr(128, 8));
  // Five entries of 16 bytes: a restart must not touch a stored entry.
  EXPECT_EQ(after.substr(512, 5 * 16), before.substr(512, 5 * 16));
  EXPECT_EQ(be(after, 256), 0u);  // last-alive time consumed
  // The word at 260 goes up by one with each start that keeps the history.
  EXPECT_EQ(be(after, 260), be(before, 260) + 1);
  // The newest pair holds the last-alive time of the previous run and the start time of this one,
  // 5000 and 6000.
  EXPECT_EQ(be(after, 264), 5000u);
  EXPECT_EQ(be(after, 268), 6000u);
  // Seven pairs of 8 bytes, 56 in all, move from 264 to 272. The area has room for eight pairs, so
  // the oldest drops off the end.
  EXPECT_EQ(after.substr(272, 56), before.substr(264, 56));  // older pairs shifted down
}

// Each case runs two inits, the second in a child. Either the flag or one of the two versions
// makes the second init wipe the history instead of shifting it.
TEST_F(SysLogTest, BootHistoryIsClearedWhenItCannotBeTrusted) {
  struct Case {
    const char* name;
    uint32_t first, second;
    int reinit;
  };
  const Case cases[] = {
      {"re-init flag", kVersion, kVersion, 1},
      {"version bits 14-15", kVersion, kVersion | 0x4000, 0},
      {"old writer", 0xD6000000u | 1200, kVersion, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutEeprom(std::string(kSimEepromSize, '\xFF'));
    system_log_reset();
    Init(c.first);  // blank part: the header is written with c.first
    // Gives the second init a time it would normally carry into the history, as the restart test
    // shows. Without it, zeros below would prove less.
    ASSERT_EQ(system_log_set_alive_time(5000), 0);
    InitInChild(c.second, 6000, c.reinit);
    // 72 bytes from 256: the last-alive time, the counter and eight pairs of 8 bytes.
    EXPECT_EQ(Eeprom().substr(256, 72), std::string(72, '\0'));
  }
}

// Builds an EEPROM image with a header and chosen slots, each given as slot number to code and
// value. Index and count are written as passed, without a check against the slots, so that damaged
// headers can be built too.
std::string Image(uint32_t idx, uint32_t num, uint32_t version,
                  const std::map<int, std::pair<uint32_t, uint32_t>>& slots) {
  std::string img(kSimEepromSize, '\xFF');
  auto* p = reinterpret_cast<uint8_t*>(img.data());
  wr_be32(p, 128, idx);
  wr_be32(p, 132, num);
  wr_be32(p, 136, version);
  for (auto& [slot, cv] : slots) {
    const size_t a = 512 + slot * 16;
    // The time names the slot an entry started in: 578 means slot 478, wherever it is moved later.
    wr_be32(p, a, 100 + slot);
    wr_be32(p, a + 4, cv.first);
    wr_be32(p, a + 8, cv.second);
    p[a + 12] = 5;
    p[a + 13] = p[a + 14] = p[a + 15] = 0;
  }
  return img;
}

TEST_F(SysLogTest, OlderLayoutIsMigratedOldestFirst) {
  // Three entries across the ring's end: newest in slot 0, oldest in slot 478.
  PutEeprom(Image(1, 3, 0xD6000000u | 3000,
                  {{478, {0x07000001, 1}}, {479, {0x07000001, 2}}, {0, {0x09000003, 3}}}));
  // Kept in a local instead of going through Init, because the init also writes the new index into
  // the caller's header.
  tSysLogHeader st = Status();
  EXPECT_EQ(system_log_init(kSysLogSlaveId, &st, 1000, 0), 0x09000003);
  const std::string ee = Eeprom();
  // The old index 1 with count 3 puts the oldest entry at 1 - 3 + 480 = 478. Migration unrolls the
  // ring to slots 0 to 2, so the next write goes to slot 3.
  EXPECT_EQ(be(ee, 128), 3u);
  EXPECT_EQ(be(ee, 132), 3u);
  EXPECT_EQ(be(ee, 136), kVersion);
  EXPECT_EQ(st.SysLogIdx, 3u);
  for (uint32_t slot = 0; slot < 3; ++slot) {
    const size_t a = 512 + slot * 16;
    EXPECT_EQ(be(ee, a + 8), slot + 1);  // oldest first
    // The source byte 5 from the image is replaced, while time, code and value are kept.
    EXPECT_EQ(static_cast<uint8_t>(ee[a + 12]), kSysLogSrcOld);
  }
  EXPECT_EQ(be(ee, 512), 100u + 478);  // times kept
  tSysLogEntry e;
  ASSERT_EQ(system_log_get(0, &e), 0);
  EXPECT_EQ(e.value, 3u);
}

// Each header breaks a rule: at most 480 entries, an index from 0 to 479, and, until the ring has
// wrapped, an index no larger than the count. One bad field is enough to drop the entries, even
// though slot 0 holds a well-formed one.
TEST_F(SysLogTest, DamagedHeaderEmptiesTheLog) {
  struct Case {
    const char* name;
    uint32_t idx, num;
  };
  const Case cases[] = {{"count above 480", 0, 481}, {"count below index", 6, 5},
                        {"blank part", 0xFFFFFFFF, 0xFFFFFFFF}, {"index past the ring", 480, 480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    system_log_reset();
    PutEeprom(Image(c.idx, c.num, kVersion, {{0, {kDiskAdd, 1}}}));
    testing::internal::CaptureStdout();
    EXPECT_EQ(Init(), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "Reinit system log due to the abnormal syslog info.\n"),
              std::string::npos);
    EXPECT_EQ(system_log_get_num(), 0);
    const std::string ee = Eeprom();
    EXPECT_EQ(be(ee, 128), 0u);
    EXPECT_EQ(be(ee, 132), 0u);
    EXPECT_EQ(be(ee, 136), kVersion);
  }
}

// Return codes and messages before and after init. The unset slave ID shows as 0xFF or 255, the
// real one as 0xA0 or 160, depending on the message's number format.
TEST_F(SysLogTest, ReadModifyAndMissingEeprom) {
  tSysLogEntry e;
  struct Case {
    const char* name;
    // A plain function pointer accepts only lambdas without captures, so every operation declares
    // the entry or header it needs itself.
    int (*op)();
    int want;
    // nullptr means that the output is not checked, not that there is none.
    const char* line;
  };
  // Before init there is no EEPROM.
  const Case no_eeprom[] = {
      {"add", [] { return system_log_add(kDiskAdd, 1); }, -1, nullptr},
      {"clear", [] { return system_log_clear(); }, -1, nullptr},
      {"get", [] { tSysLogEntry x; return system_log_get(0, &x); }, -1,
       "(SlaveID, log_idx, SysLogNum) = (0xFF, 0, 0)\n"},
      {"modify", [] { return system_log_modify(0, kDiskAdd, 2); }, -1,
       "ERROR: Slave ID: 255, SysLogNum: 0, log_idx: 0\n"},
      {"header", [] { tSysLogHeader h{}; return system_log_write_header(&h); }, -1, nullptr},
  };
  for (const Case& c : no_eeprom) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.op(), c.want);
    std::string out = testing::internal::GetCapturedStdout();
    if (c.line) {
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
  }

  Init();
  // The rows depend on their order: the first needs an empty log, the second adds the one entry
  // that the others read or modify, and the last leaves value 8 for the checks after the loop.
  const Case cases[] = {
      {"get on empty", [] { tSysLogEntry x; return system_log_get(0, &x); }, -1,
       "SysLogNum = 0\n"},
      {"add", [] { return system_log_add(kDiskAdd, 7); }, 0, nullptr},
      {"get past count", [] { tSysLogEntry x; return system_log_get(1, &x); }, -1,
       "(SlaveID, log_idx, SysLogNum) = (0xA0, 1, 1)\n"},
      {"modify other code", [] { return system_log_modify(0, 0x04000002, 9); }, -1,
       "ERROR: log codes mismatch! (04000001 / 04000002)\n"},
      {"modify past count", [] { return system_log_modify(1, kDiskAdd, 9); }, -1,
       "ERROR: Slave ID: 160, SysLogNum: 1, log_idx: 1\n"},
      {"modify", [] { return system_log_modify(0, kDiskAdd, 8); }, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.op(), c.want);
    std::string out = testing::internal::GetCapturedStdout();
    if (c.line) {
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
  }
  ASSERT_EQ(system_log_get(0, &e), 0);
  EXPECT_EQ(e.value, 8u);
  // Modify rewrites the entry in place, so the count stays at 1.
  EXPECT_EQ(system_log_get_num(), 1);
  SIM_I2CFailNext(257);  // one whole read of the first byte
  // A failed bus read gives -2, distinct from the -1 for a position that is not in the log.
  EXPECT_EQ(system_log_get(0, &e), -2);
}

TEST_F(SysLogTest, WriteFailures) {
  Init();
  ASSERT_EQ(system_log_add(kDiskAdd, 1), 0);
  // An entry write that fails for good leaves index and count.
  SIM_I2CFailNext(257 * 17);  // reads of the page's other half, then the page
  // 17 operations have to fail: 16 single-byte reads and then the page write, with 257 failures
  // each, 4369 in all.
  EXPECT_EQ(system_log_add(kDiskAdd, 2), -1);
  SIM_I2CFailNext(0);
  EXPECT_EQ(system_log_get_num(), 1);
  EXPECT_EQ(be(Eeprom(), 128), 1u);

  // Clear retries its header write: ten rounds of failures still succeed.
  SIM_I2CFailNext(257 * 10);
  // Ten failed rounds leave the eleventh to succeed; below, 257 * 11 failures use up that one too
  // and the call gives -1.
  EXPECT_EQ(system_log_clear(), 0);
  EXPECT_EQ(be(Eeprom(), 132), 0u);
  ASSERT_EQ(system_log_add(kDiskAdd, 3), 0);
  SIM_I2CFailNext(257 * 11);
  EXPECT_EQ(system_log_clear(), -1);
  SIM_I2CFailNext(0);
  EXPECT_EQ(system_log_get_num(), 0);  // memory is cleared all the same
  // The header never reached the part, so it still counts the entry added before, although memory
  // says 0.
  EXPECT_EQ(be(Eeprom(), 132), 1u);
}

// With the password byte at 0 the source is "off", with it at 1 the logged-in user or "none" if
// login is 0. Codes 2 and 8 count as system events regardless of the login; code 9 already follows
// the login rule.
TEST_F(SysLogTest, EntrySourceFollowsTheLogin) {
  StateDesc* sd = DVR_GetStateDesc();
  // The state block is shared with the rest of the process, so the fields changed here are saved
  // and put back at the end.
  const int32_t saved_cur = sd->cur_mon;
  const MonDesc saved_mon = sd->mon[1];
  Init();
  struct Case {
    uint8_t password;
    int32_t login;
    uint8_t user;
    uint32_t code;
    uint8_t want;
  };
  const Case cases[] = {
      {0, 99, 0, kDiskAdd, kSysLogSrcOff},  {1, 8, 3, kDiskAdd, 3},
      {1, 0, 3, kDiskAdd, kSysLogSrcNone},  {1, 8, 3, 0x00000002, kSysLogSrcSystem},
      {0, 99, 0, 0x00000008, kSysLogSrcSystem}, {0, 99, 0, 0x00000009, kSysLogSrcOff},
  };
  for (const Case& c : cases) {
    pCfg->raw[2182] = c.password;
    sd->cur_mon = 1;
    sd->mon[1].login = c.login;
    sd->mon[1].login_user = c.user;
    ASSERT_EQ(system_log_add(c.code, 0), 0);
    tSysLogEntry e;
    ASSERT_EQ(system_log_get(0, &e), 0);
    EXPECT_EQ(e.source, c.want) << c.code << " login " << c.login;
  }
  sd->cur_mon = saved_cur;
  sd->mon[1] = saved_mon;
}

TEST_F(SysLogTest, WriterKeepsOnlyTheNewestQueuedBlock) {
  Init();
  ASSERT_EQ(system_log_add(kDiskAdd, 1), 0);
  auto block = [](uint8_t tag) {
    tSysLogHeader h = Status();
    memset(h.status, tag, sizeof(h.status));
    return h;
  };
  // Picks the page writes that start at 128, the header's first page, out of all the traffic on
  // the bus.
  auto header_pages = [] {
    std::vector<SimI2CTransfer> v;
    for (const SimI2CTransfer& t : SIM_I2CTrace())
      if (t.kind == 'p' && t.reg == 128) v.push_back(t);
    return v;
  };
  SIM_I2CHoldWrites(true);
  tSysLogHeader a = block(0xA1), b = block(0xB2), c = block(0xC3);
  ASSERT_EQ(system_status_save(&a), 0);
  // The writer must already be stuck on the first block before the others are queued; otherwise
  // that block could be skipped as outdated too.
  ASSERT_TRUE(testutil::WaitUntil([] { return SIM_I2CHeldWrites() == 1; }));
  ASSERT_EQ(system_status_save(&b), 0);
  ASSERT_EQ(system_status_save(&c), 0);
  SIM_I2CClearTrace();
  SIM_I2CHoldWrites(false);
  // Two writes are expected for three blocks: the held one and the newest. The pages are collected
  // again after the stop, so that a late third write would be noticed.
  ASSERT_TRUE(testutil::WaitUntil([&] { return header_pages().size() == 2; }));
  system_log_stop();
  std::vector<SimI2CTransfer> pages = header_pages();
  ASSERT_EQ(pages.size(), 2u);
  // The status bytes follow index, count and version, 12 bytes in all, so data[12] is EEPROM
  // offset 140.
  EXPECT_EQ(pages[0].data[12], 0xA1);
  EXPECT_EQ(pages[1].data[12], 0xC3);
  // The index and count are the log's own, not the block's.
  EXPECT_EQ(rd_be32(pages[1].data, 0), 1u);
  // The block was saved with a count of 0, so a 1 here can only come from the log's own state.
  EXPECT_EQ(rd_be32(pages[1].data, 4), 1u);
  EXPECT_EQ(Eeprom()[140], '\xC3');
}

TEST_F(SysLogTest, FullStatusRingDropsTheBlock) {
  Init();
  tSysLogHeader h = Status();
  SIM_I2CHoldWrites(true);
  ASSERT_EQ(system_status_save(&h), 0);
  // Once the writer holds the first block it no longer takes a place in the queue. That is why
  // exactly 31 more fit and the next one is refused.
  ASSERT_TRUE(testutil::WaitUntil([] { return SIM_I2CHeldWrites() == 1; }));
  for (int i = 0; i < 31; ++i) ASSERT_EQ(system_status_save(&h), 0) << i;
  testing::internal::CaptureStdout();
  EXPECT_EQ(system_status_save(&h), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ring buffer full\n"), std::string::npos);
  SIM_I2CHoldWrites(false);
}

// Kinds 1 and 3 keep the number as it is, kind 2 puts it in the low byte under 0xFFFFFF00, and
// other kinds give -1. Going back, 1 to 16 are internal disks, while 0 and 17 fall outside and are
// printed as eight hex digits.
TEST(SysLogDevTest, DiskCodesAndNames) {
  EXPECT_EQ(system_log_dev_code(1, 3), 3);
  EXPECT_EQ(system_log_dev_code(3, 0x1234), 0x1234);
  EXPECT_EQ(system_log_dev_code(2, 4), static_cast<int>(0xFFFFFF04u));
  EXPECT_EQ(system_log_dev_code(0, 4), -1);
  EXPECT_EQ(system_log_dev_code(4, 4), -1);
  struct Case {
    uint32_t value;
    int kind;
    const char* text;
    int index;
  };
  const Case cases[] = {
      {0xFFFFFFFF, 0, "UNKW-DEV", -7},  // external disk 255 is the unknown code
      {0xFFFFFF04, 2, "EXTDEV04", 4},   {0, 3, "00000000", 0},
      {17, 3, "00000011", 17},          {1, 1, "INTDEV01", 1},
      {16, 1, "INTDEV16", 16},
  };
  for (const Case& c : cases) {
    char text[16] = {};
    // A preset that no case produces: it shows that the unknown code leaves the index unwritten.
    int index = -7;
    EXPECT_EQ(system_log_dev_name(c.value, text, &index), c.kind) << c.value;
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(index, c.index);
  }
  EXPECT_EQ(system_log_dev_name(5, nullptr, nullptr), 1);
}

// An entry keeps UTC; read back, it shows the unit's local time: the zone
// index by its low 6 bits, and the summer shift inside the period, whatever
// zone the host runs in.
TEST_F(SysLogTest, EntryReadsBackInTheUnitsLocalTime) {
  Init();
  // The host zone is deliberately far from the unit's, so a conversion that used it would give
  // another hour.
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  pCfg->raw[kCfgTimeZoneIndex] = 64 + 27;  // one hour east; bit 6 is not part of the index
  wr_be16(pCfg->raw, kCfgDstFlags, 1);
  // Last Sunday of March 02:00 to last Sunday of October 03:00, 60 minutes.
  wr_be32(pCfg->raw, kCfgDstStartRule, (2u << 28) | (4u << 25) | (2u << 17) | (60u << 3));
  // Months count from 0, so 2 is March and 9 is October. The 4 stands for the last week, the field
  // at bit 17 is the hour, and the one at bit 3 the shift in minutes.
  wr_be32(pCfg->raw, kCfgDstEndRule, (9u << 28) | (4u << 25) | (3u << 17) | (60u << 3));
  struct Case {
    time_t utc;
    const char* date;  // day, month, year
    const char* time;
    uint32_t shown;
  } cases[] = {
      {1719837296, "010724", "143456", 1719837296 + 7200},  // 2024-07-01 12:34:56 UTC, summer
      {1704112496, "010124", "133456", 1704112496 + 3600},  // 2024-01-01 12:34:56 UTC, winter
  };
  for (const Case& c : cases) {
    // The clock is faked only around the add, which takes its time stamp from it.
    CLK_FakeEnable({c.utc, 0});
    ASSERT_EQ(system_log_add(kDiskAdd, 3), 0);
    CLK_FakeDisable();
    tSysLogEntry e;
    ASSERT_EQ(system_log_get(0, &e), 0);
    EXPECT_EQ(uint32_t{e.time}, static_cast<uint32_t>(c.utc));
    tSysLogListItem item;
    ASSERT_EQ(Syslog_ConvertSyslogToListItemStr(&e, &item), 0);
    EXPECT_STREQ(item.date, c.date) << c.utc;
    EXPECT_STREQ(item.time, c.time) << c.utc;
    // The conversion rewrites the entry's time in place: 3600 seconds for the zone, plus 3600 in
    // summer. A caller that still needs UTC must copy it first.
    EXPECT_EQ(uint32_t{e.time}, c.shown);
  }
  // The zone setting belongs to the process, so later tests would otherwise run in the one set
  // above.
  setenv("TZ", "UTC", 1);
  tzset();
}

}  // namespace
