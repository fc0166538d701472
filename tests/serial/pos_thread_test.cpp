// The POS module on a pseudo-terminal: records written by the register's
// end are cut, filtered, routed to their channel, shown, handed to the
// rings and stored in POS.DB; the text thread's routing and exception
// table; the daily trim; inserts while searches walk every disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/serial_ops.h"
#include "core/web_ops.h"
#include "common/config_ops.h"
#include "hal/root_path.h"
#include "serial/pos.h"
#include "serial/serial_install.h"
#include "store/record_writer.h"
#include "test_util.h"
#include "ui/gps_text.h"

namespace {

// One call of the DVR_SetTextEvent hook, kept as its three arguments so that a test can compare a
// whole sequence of calls, in order, with one ==.
struct Bit {
  int ch, word, on;
  bool operator==(const Bit& o) const { return ch == o.ch && word == o.word && on == o.on; }
};
// Guards g_bits. Once StartModule has run, records are processed off the test's own thread, so the
// hook can append while a test reads.
std::mutex g_bits_mu;
std::vector<Bit> g_bits;

class pos_module : public ::testing::Test {
 protected:
  // A skip returns before sd_ is set, and TearDown still runs after it, which is why TearDown
  // checks sd_ and each descriptor before using them.
  void SetUp() override {
    if (access("/usr/bin/sqlite3", X_OK) != 0) GTEST_SKIP() << "the sqlite3 shell is not installed";
    std::string table;
    // Makes three disks and the mount table that names them: for i = 1 the line is "/dev/sdc1
    // /ext_001 ext3 rw 0 0". The directories must exist because POS.DB is created inside them.
    for (int i = 0; i < 3; ++i) {
      const std::string mp = "/ext_00" + std::to_string(i);
      std::filesystem::create_directories(root_.path() + mp);
      table += "/dev/sd" + std::string(1, char('b' + i)) + "1 " + mp + " ext3 rw 0 0\n";
    }
    testutil::WriteFile(ROOT_ResolveForWrite("/proc/mounts"), table);
    set_cur_mp("/ext_000");
    sd_ = DVR_GetStateDesc();
    saved_chnr_ = sd_->total_chnr;
    // The state block outlives the test, so its channel count is saved above and put back in
    // TearDown. Eight is the limit that makes channel 9 invalid in the routing test.
    sd_->total_chnr = 8;
    memset(cfg_, 0, sizeof cfg_);
    cfg_[0] = 1;
    cfg_[kPosSecPort] = 1;  // "/dev/ttyS2"
    cfg_[kPosSecCmdSet] = 2;
    // The line word is stored big-endian in the block. The value 7 opens the port at 9600 baud
    // with one stop bit, which the first test reads back through stty.
    wr_be32(cfg_, kPosSecLine, 7);
    // The module goes on reading this very array: tests change cfg_ later without another call and
    // expect the next record to follow the change. TearDown therefore withdraws it before the
    // fixture is destroyed.
    POS_ConfigState(1, cfg_);
    SERIAL_InstallOps();
    POS_OpenDB(1, nullptr);  // rows of every test land in its own disks
    POS_ResetBoardOps();
    {
      std::lock_guard<std::mutex> hold(g_bits_mu);
      g_bits.clear();
    }
    // The lambda captures nothing, so what it sees has to go to a global.
    POS_BoardOps()->DVR_SetTextEvent = [](int ch, int word, int on) {
      std::lock_guard<std::mutex> hold(g_bits_mu);
      g_bits.push_back({ch, word, on});
      return 0;
    };
  }
  // The order matters: the module is stopped before its database is closed and its configuration
  // withdrawn, since the running module uses both. Both descriptors are closed before socat is
  // ended, and waitpid reaps the child so that no zombie is left.
  void TearDown() override {
    POS_Destroy();
    POS_CloseDB();
    POS_ConfigState(1, nullptr);
    POS_ResetBoardOps();
    CORE_ResetSerialOps();
    CORE_ResetWebOps();
    UI_ResetSerialOps();
    CFG_ResetSerialOps();
    if (sd_) sd_->total_chnr = saved_chnr_;
    if (peer_ >= 0) close(peer_);
    if (hold_ >= 0) close(hold_);
    if (socat_ > 0) {
      kill(socat_, SIGTERM);
      waitpid(socat_, nullptr, 0);
    }
  }
  // Fills entry k of the exception table in place. strncpy pads with zeros and stops one byte
  // short of the field, so an older, longer text leaves nothing behind and the last byte keeps the
  // zero from SetUp. The second value is left to the caller.
  void Exception(int k, const char* key, uint8_t cond, const char* v1) {
    uint8_t* e = cfg_ + kPosGroupOn + kPosGroupSize * static_cast<size_t>(k);
    e[0] = 1;
    strncpy(reinterpret_cast<char*>(e + kPosExKeyword), key, kPosExTextLen - 1);
    e[kPosExCond] = cond;
    strncpy(reinterpret_cast<char*>(e + kPosExValue1), v1, kPosExTextLen - 1);
  }
  // The register's end of a socat pair; "/dev/ttyS2" is the unit's.
  void StartPty() {
    if (access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
    std::filesystem::create_directories(root_.path() + "/dev");
    dev_ = root_.path() + "/dev/ttyS2";
    const std::string peer = root_.path() + "/peer";
    socat_ = fork();
    if (socat_ == 0) {
      // Both ends start raw and without echo, so the icanon, icrnl and ixon flags that the first
      // test finds on the unit's end were set by the module when it opened the port.
      const std::string a = "PTY,link=" + dev_ + ",raw,echo=0";
      const std::string b = "PTY,link=" + peer + ",raw,echo=0";
      execl("/usr/bin/socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
      // Reached if execl fails. _exit ends the child without running the test program's exit
      // handlers or flushing its copied output buffers.
      _exit(127);
    }
    // socat makes the two links some time after the fork, so opening them at once could fail.
    ASSERT_TRUE(testutil::WaitUntil([&] { return access(dev_.c_str(), F_OK) == 0 && access(peer.c_str(), F_OK) == 0; }));
    peer_ = open(peer.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(peer_, 0);
    hold_ = open(dev_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);  // socat ends with the last opener
    ASSERT_GE(hold_, 0);
  }
  void StartModule() {
    sd_->system_ready = 1;
    sd_->proc_disk = 0;
    ASSERT_EQ(POS_OpenFd(), 0);
    ASSERT_EQ(POS_Create(), 0);
  }
  void Send(const std::string& s) { ASSERT_EQ(write(peer_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  // Returns what the shell printed on its standard output. While the table does not exist yet that
  // is an empty string, so a polling test simply tries again.
  std::string Sql(const std::string& sql, int disk = 0) {
    // The thread writes while the shell reads: the shell waits out its lock.
    return testutil::Run({"/usr/bin/sqlite3", "-cmd", ".timeout 10000",
                          root_.path() + "/ext_00" + std::to_string(disk) + "/POS.DB", sql})
        .out;
  }
  std::string Stty() { return testutil::Run({"/bin/stty", "-a", "-F", dev_}).out; }
  // Takes a ring index counted from 0, whereas the database and the case tables count channels
  // from 1. An empty ring gives "none". The string is built from the returned length, not from a
  // terminator.
  static std::string PopRec(int ch) {
    char text[kPosTextLen];
    int len = 0;
    if (POS_PopText(POS_RecRing(ch), text, 0, &len) != 0) return "none";
    return std::string(text, static_cast<size_t>(len));
  }
  // Returns a copy made under the lock, so the comparison runs without holding up the hook.
  static std::vector<Bit> Bits() {
    std::lock_guard<std::mutex> hold(g_bits_mu);
    return g_bits;
  }

  testutil::TempRoot root_;
  StateDesc* sd_ = nullptr;
  int saved_chnr_ = 0;
  uint8_t cfg_[kCfgPosSize];
  std::string dev_;
  pid_t socat_ = -1;
  int peer_ = -1, hold_ = -1;
};

TEST_F(pos_module, LineFromThePtyReachesRingsAndDatabase) {
  StartPty();
  cfg_[kPosSecChannel] = 2;  // channel 3
  cfg_[kPosSecShow] = 1;      // live text, also for the web
  StartModule();
  const std::string s = Stty();
  EXPECT_NE(s.find("speed 9600 baud"), std::string::npos) << s;
  for (const char* flag : {" icanon", " icrnl", " ixon", " -cstopb"}) EXPECT_NE(s.find(flag), std::string::npos) << flag << s;
  // The three bytes ESC, '!', 0x08 are filtered out. With icrnl the CR becomes a second line end,
  // so a bare line follows the text; it must not store a row, as the count near the end of the
  // test has to be exactly 2.
  Send("\x1b!\x08TOTAL 12.50\r\n");
  ASSERT_TRUE(testutil::WaitUntil([&] { return Sql("select count(*) from pos;") == "1\n"; }));
  // The amount is parsed out of the text, event 0 means no exception matched, and the configured
  // index 2 is stored as channel 3.
  EXPECT_EQ(Sql("select quote(item),money,event,channel from pos;"), "'TOTAL 12.50'|12.5|0|3\n");
  EXPECT_EQ(PopRec(2), "TOTAL 12.50\n");
  char live[kPosTextLen];
  EXPECT_EQ(POS_WebGetPOSLiveData(9, 2, live, 0), 0);
  EXPECT_STREQ(live, "TOTAL 12.50\n");

  // The page's line settings are applied to the open port.
  // (A pseudo-terminal keeps the speed and stop bits, not the parity.)
  wr_be32(cfg_, kPosSecLine, 0x148);  // 19200, even parity, two stop bits
  EXPECT_EQ(POS_ApplyTermios(cfg_), 0);
  const std::string t = Stty();
  EXPECT_NE(t.find("speed 19200 baud"), std::string::npos) << t;
  EXPECT_NE(t.find(" cstopb"), std::string::npos) << t;

  // Destroy also closes the port, so it has to be opened again before Create. The database stays
  // open throughout: the count goes on from 1 to 2.
  EXPECT_EQ(POS_Destroy(), 0);
  EXPECT_EQ(POS_PortFd(), -1);
  ASSERT_EQ(POS_OpenFd(), 0);
  ASSERT_EQ(POS_Create(), 0);  // a second life after a stop
  Send("AGAIN 1.00\n");
  ASSERT_TRUE(testutil::WaitUntil([&] { return Sql("select count(*) from pos;") == "2\n"; }));
}

TEST_F(pos_module, RecordsAreRoutedByProtocol) {
  // The protocols count channels differently: Reg-com's 0x05 is channel 5, while QV's 0x01 is
  // channel 2. The QV record is built with an explicit length because its second byte is zero. The
  // last literal is split because A and B would otherwise be read as more digits of \x08.
  struct Case {
    const char* name;
    uint8_t protocol;
    std::string rec;
    int ch;  // 0: dropped
    std::string text;
  } cases[] = {
      {"direct, configured channel", 0, "SALE 1.00\n", 3, "SALE 1.00\n"},
      {"Reg-com ESC 0x05", 1, "\x1b\x05SALE 2.00\n", 5, "SALE 2.00\n"},
      {"Reg-com without ESC", 1, "\x05SALE 2.00\n", 0, ""},
      {"Velq byte 3 0x23", 2, "\x1bx\x23SALE 3.00\n", 4, "SALE 3.00\n"},
      {"Velq without ESC", 2, "Ax\x23SALE 3.00\n", 0, ""},
      {"QV first byte", 3, std::string("\x01\x00SALE 4", 8), 2, "SALE 4"},
      {"channel 9 of 8", 1, "\x1b\x09SALE\n", 0, ""},
      {"too short after the filter", 0, "\x1b!\x08" "AB", 0, ""},
  };
  cfg_[kPosSecChannel] = 2;
  for (const Case& c : cases) {
    cfg_[kPosSecProtocol] = c.protocol;
    // Emptied before each case, so that a record left by the previous one cannot pass for this
    // one's. The check then looks at all eight rings, which also catches a record delivered to a
    // second channel.
    for (int ch = 0; ch < 8; ++ch) POS_ClearRing(POS_RecRing(ch));
    POS_ProcessRecord(c.rec.data(), static_cast<int>(c.rec.size()));
    for (int ch = 1; ch <= 8; ++ch) EXPECT_EQ(PopRec(ch - 1), ch == c.ch ? c.text : "none") << c.name << " ch " << ch;
  }
}

// The database keeps each item without its line end; the ring keeps the line.
TEST_F(pos_module, ItemsAreStoredWithoutTheirLineEnd) {
  POS_OpenDB(1, nullptr);
  // Items are compared in hex to make line ends visible: "TWO\nLINES\n" keeps its inner 0A and
  // loses just the last one.
  struct Case {
    uint8_t protocol;
    std::string rec, item_hex, ring;
  } cases[] = {
      {0, "SALE 1.00\n", "53414C4520312E3030", "SALE 1.00\n"},
      {0, "SALE 2.00\r\n", "53414C4520322E3030", "SALE 2.00\n"},
      {0, "TWO\nLINES\n", "54574F0A4C494E4553", "TWO\nLINES\n"},
      {3, std::string("\x00\x00SALE 4", 8), "53414C452034", "SALE 4"},
  };
  cfg_[kPosSecChannel] = 0;
  for (const Case& c : cases) {
    cfg_[kPosSecProtocol] = c.protocol;
    POS_ClearRing(POS_RecRing(0));
    POS_ProcessRecord(c.rec.data(), static_cast<int>(c.rec.size()));
    EXPECT_EQ(Sql("select hex(item) from pos order by rowid desc limit 1;"), c.item_hex + "\n") << c.rec;
    EXPECT_EQ(PopRec(0), c.ring) << c.rec;
  }
}

TEST_F(pos_module, ExceptionsRaiseAndDropTheEventBit) {
  POS_OpenDB(1, nullptr);
  Exception(0, "TOTAL", 2, "100");
  Exception(1, "TOTAL", 0, "");  // never consulted: the first entry decides
  Exception(2, "VOID", 0, "");
  cfg_[kPosSecChannel] = 1;
  for (const char* r : {"TOTAL 150.00\n", "TOTAL 99.00\n", "VOID ITEM\n"}) POS_ProcessRecord(r, static_cast<int>(strlen(r)));
  EXPECT_EQ(POS_CheckException(150, "TOTAL 150.00"), 1);
  EXPECT_EQ(POS_CheckException(99, "TOTAL 99.00"), 0);
  // Entry 0 asks for more than 100, so 150 raises bit 0 and 99 drops it. "VOID ITEM" matches entry
  // 2, which has no condition, so bit 2 is raised and dropped at once. The two direct calls above
  // must add nothing to the list.
  EXPECT_EQ(Bits(), (std::vector<Bit>{{1, 0, 1}, {1, 0, 0}, {1, 2, 1}, {1, 2, 0}}));
  // The event column holds the entry's index plus one: entry 0 gives 1, entry 2 gives 3, and no
  // match gives 0.
  EXPECT_EQ(Sql("select event from pos order by rowid;"), "1\n0\n3\n");
  // A QV record's own flag marks it as an exception.
  cfg_[kPosSecProtocol] = 3;
  const std::string qv("\x01\x01PLAIN", 7);
  POS_ProcessRecord(qv.data(), static_cast<int>(qv.size()));
  EXPECT_EQ(Bits().back(), (Bit{1, 0, 0}));
  EXPECT_EQ(Sql("select event, channel from pos where item = 'PLAIN';"), "1|2\n");

  // The cases pin down the codes: 1 is equal, 3 is less than, 4 is within both limits with the
  // ends included, 5 is outside them, and 6 is not equal.
  struct Cond {
    uint8_t cond;
    const char *v1, *v2;
    double amount;
    int want;
  } conds[] = {{1, "5", "", 5, 1},      {1, "5", "", 6, 0},    {3, "5", "", 4, 1},   {4, "5", "9", 9, 1},
               {4, "5", "9", 10, 0},    {5, "5", "9", 7, 0},   {5, "5", "9", 9.5, 1}, {6, "5", "", 5, 0}};
  for (const Cond& c : conds) {
    memset(cfg_ + kPosGroupOn, 0, kPosGroupSize * 3);
    Exception(0, "AMT", c.cond, c.v1);
    strncpy(reinterpret_cast<char*>(cfg_ + kPosGroupOn + kPosExValue2), c.v2, kPosExTextLen - 1);
    EXPECT_EQ(POS_CheckException(c.amount, "AMT X"), c.want) << int(c.cond) << " " << c.amount;
  }
}

TEST_F(pos_module, TrimsOncePerDay) {
  // A midnight in UTC. day - 5 and day - 1 fall on the day before, so the second call does
  // nothing; day + 3 is the first call on the new day and trims, though midnight itself was never
  // passed in.
  const time_t day = 86400 * 1000;
  POS_TrimIfNewDay(day - 5);  // notes the day
  ASSERT_EQ(POS_OpenDB(1, nullptr), 0);
  // Recordings start 50 seconds into day 3. The row at second 10 is older than that and is
  // trimmed; the one at second 60 stays.
  POS_BoardOps()->playback_get_time_range = [](int32_t* a, int32_t* b) {
    *a = 86400 * 3 + 50, *b = 86400 * 4;
    return 0;
  };
  for (int t : {86400 * 3 + 10, 86400 * 3 + 60}) {
    tPosRow r{};
    memcpy(r.item, "OLD", 3);
    r.item_len = 3;
    r.channel = 1;
    r.dvr_time = t;
    ASSERT_EQ(POS_StoreRow(&r), 0);
  }
  EXPECT_EQ(POS_TrimIfNewDay(day - 1), 0);
  EXPECT_EQ(Sql("select count(*) from pos;"), "2\n");
  EXPECT_EQ(POS_TrimIfNewDay(day + 3), 1);  // the boundary's second itself was missed
  EXPECT_EQ(Sql("select count(*) from pos;"), "1\n");
  EXPECT_EQ(POS_TrimIfNewDay(day + 4), 0);
  EXPECT_EQ(POS_TrimIfNewDay(day + 86400), 1);
}

TEST_F(pos_module, InsertsGoOnWhileSearchesWalkEveryDisk) {
  StartPty();
  StartModule();
  std::atomic<bool> stop{false};
  std::atomic<int> searches{0};
  std::thread searcher([&] {
    tPosSearchCond q{};
    q.text_mode = 1;
    strcpy(q.item1, "LINE");
    while (!stop) {
      // The list belongs to the caller and is freed after each search. It starts as null, which
      // free accepts when a search returns nothing.
      tPosListEntry* list = nullptr;
      int count = 0;
      POS_search_list(&list, &count, &q);
      free(list);
      ++searches;
    }
  });
  constexpr int kBatches = 10, kPerBatch = 20;
  for (int b = 0; b < kBatches; ++b) {
    std::string batch;
    for (int i = 0; i < kPerBatch; ++i) batch += "LINE " + std::to_string(b * kPerBatch + i) + "\n";
    Send(batch);
    const int want = (b + 1) * kPerBatch;
    // A row that meets a running search waits in a queue, so stored and queued rows are added up.
    // The leading "0" keeps stoi from throwing when the shell prints nothing: "0" + "20\n" still
    // reads as 20.
    ASSERT_TRUE(testutil::WaitUntil([&] {
      return std::stoi("0" + Sql("select count(*) from pos;")) + POS_QueuedRows() >= want;
    }));
  }
  stop = true;
  searcher.join();
  EXPECT_GT(searches.load(), 0);
  // The last rows queued behind a search go in with the next record.
  Send("LINE END\n");
  ASSERT_TRUE(testutil::WaitUntil([&] { return Sql("select count(*) from pos;") == "201\n"; }));
  std::string want;
  for (int i = 0; i < kBatches * kPerBatch; ++i) want += "LINE " + std::to_string(i) + "\n";
  // Ordering by rowid compares the order of insertion with the order of sending, so a queued row
  // overtaken by a later one would fail here.
  EXPECT_EQ(Sql("select replace(item, char(10), '') from pos order by rowid;"), want + "LINE END\n");
}

}  // namespace
