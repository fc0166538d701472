// The units' HTTP interface against a scripted unit: URLs, reply parsing,
// the query cache, the ready checks and the mount sources.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/clock.h"
#include "disk/nas.h"
#include "nas_peer.h"
#include "net/net_install.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

using nastest::Peer;
using nastest::Reply;
using nastest::Shares;
using nastest::Storage;

// Tests the query layer in two ways: Parsed hands reply text straight to NAS_Reply_Handler, and
// the fixture's peer answers real requests. Log lines are part of the expected results, so a test
// opens a stdout capture before the call and ends it here, after a flush that brings out text
// still buffered. The peer's request count tells whether an answer came from the cache or from the
// unit. Parsed records are released with NAS_Free_All_MD.
std::string Captured() {
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}
bool Has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

// Parses a reply as a query to one unit would.
struct Parsed {
  explicit Parsed(const std::string& body) {
    // The handler takes a writable buffer, so the text is copied first. The copy is gone when the
    // constructor ends, while q is read later.
    std::string copy = body;
    NAS_Reply_Handler(copy.data(), &q);
  }
  ~Parsed() { NAS_Free_All_MD(q.md); }
  tNASQuery q{};
};

class nas_protocol : public ::testing::Test {
 protected:
  void SetUp() override {
    NET_InstallOps();
    ASSERT_TRUE(peer_.ok());
    unit_ = peer_.Unit();
  }
  testutil::TempRoot root_;
  Peer peer_;
  UnitInfo unit_{};
};

TEST_F(nas_protocol, UrlFormsByPort) {
  // Port 80 is left out of the URL and 8080 is written into it. An address with a slash or a
  // question mark is refused, and so is a port that is empty, zero or not purely digits.
  struct Case {
    const char* ip;
    const char* port;
    const char* url;  // null: refused
  } cases[] = {
      {"127.0.0.1", "80", "127.0.0.1/info.get?MD=md0"}, {"127.0.0.1", "8080", "127.0.0.1:8080/info.get?MD=md0"},
      {"10.0.0.9/x?", "80", nullptr},                   {"evil:/a", "80", nullptr},
      {"127.0.0.1", "80/x", nullptr},                   {"127.0.0.1", "0", nullptr},
      {"127.0.0.1", "", nullptr},
  };
  for (const Case& c : cases) {
    UnitInfo u = unit_;
    snprintf(u.ip, sizeof u.ip, "%s", c.ip);
    snprintf(u.trigger_port, sizeof u.trigger_port, "%s", c.port);
    char* url = NAS_Make_URL(&u, "info.get?MD=md0", nullptr);
    if (c.url) EXPECT_STREQ(url, c.url);
    else EXPECT_EQ(url, nullptr) << c.ip << ":" << c.port;
    // A refused URL is null, which free accepts, so both kinds of case end here.
    free(url);
  }
  EXPECT_EQ(NAS_Make_URL(nullptr, "info.get?MD=md0", nullptr), nullptr);

  // A unit on port 80 is asked there.
  std::string why = testutil::EnterTestNetns();
  // The URL checks above have already run, so without a namespace just the part that needs port 80
  // is left out.
  if (!why.empty()) GTEST_SKIP() << why;
  Peer on80(80);
  ASSERT_TRUE(on80.ok());
  on80.SetReply(Reply(Shares(1)));
  UnitInfo u = on80.Unit();
  char mpt[16] = {};
  EXPECT_EQ(NAS_Getmd(&u, 0, nullptr, NAS_BIT(NAS_KEY_MDMPT), "%s", mpt), 1);
  EXPECT_STREQ(mpt, "/share0");
  ASSERT_EQ(on80.Count(), 1u);
  EXPECT_EQ(on80.Requests()[0], "/info.get?MD=md0");
}

TEST_F(nas_protocol, GrowingBufferTakesAPieceWhole) {
  char* buf = nullptr;
  int size = 0;
  std::string big(700, 'x');
  int off = NASsprintf(&buf, 0, &size, "%s", "ab");
  // The first piece returns 2, and the second adds 700 characters and a bar, which makes 703. The
  // size must be larger than that offset to leave room for the terminating zero.
  off += NASsprintf(&buf, off, &size, "%s|", big.c_str());
  EXPECT_EQ(off, 703);
  EXPECT_GT(size, off);
  EXPECT_EQ(std::string(buf), "ab" + big + "|");
  free(buf);
}

TEST_F(nas_protocol, RepeatedKeysFillSlotsAndOpenRecords) {
  testing::internal::CaptureStdout();
  // A second MDNFS goes into the next slot of the same record. MDSTATUS has one slot, so its
  // second value opens a further record that hangs on next. MDNAME=[md1] then moves on to the next
  // storage.
  Parsed p("<HTML><BODY>\nMDNAME=[md0]\nMDNFS=[10.0.0.1]\nMDNFS=[10.0.0.2]\nMDSTATUS=[Active]\n"
           "MDSTATUS=[Stopped]\nMDBOGUS=[1]\nMDNAME=[md1]\nMDSTATUS=[Running]\n</BODY></HTML>\n");
  std::string log = Captured();
  tNASMDInfo* md0 = p.q.md[0];
  ASSERT_TRUE(md0);
  EXPECT_STREQ(md0->mdnfs[0], "10.0.0.1");
  EXPECT_STREQ(md0->mdnfs[1], "10.0.0.2");
  EXPECT_STREQ(md0->mdstatus, "Active");
  ASSERT_TRUE(md0->next);
  EXPECT_STREQ(md0->next->mdstatus, "Stopped");
  ASSERT_TRUE(p.q.md[1]);
  EXPECT_STREQ(p.q.md[1]->mdstatus, "Running");
  EXPECT_EQ(p.q.md[2], nullptr);
  EXPECT_TRUE(Has(log, "Title(MDBOGUS) Not Found")) << log;
  // An unknown key is reported, but the HTML lines that wrap a reply are passed over without a
  // message.
  EXPECT_FALSE(Has(log, "Title(<HTML>")) << log;
  EXPECT_FALSE(Has(log, "Title(</BODY>")) << log;

  // NAS_Getmd reads a storage's first record.
  Storage s;
  s.extra = "MDSTATUS=[Stopped]\n";
  peer_.SetReply(Reply({s}));
  char status[16] = {};
  EXPECT_EQ(NAS_Getmd(&unit_, 0, nullptr, NAS_BIT(NAS_KEY_MDSTATUS), "%s", status), 1);
  EXPECT_STREQ(status, "Active");
}

TEST_F(nas_protocol, ValueRules) {
  testing::internal::CaptureStdout();
  std::string longkey(40, 'K');
  // Brackets around a value may be missing, as with RAID5, or doubled, as with [[2]]. The value of
  // "Input uri" contains an equals sign itself and must come through whole, and the carriage
  // return after the key's bracket is ignored.
  Parsed p("MDNAME=[md0]\nInput uri : [info.get?MD=md0]\nMDTYPE=RAID5\nMDDISK=[[2]]\n"
           "MDKEY=[" + longkey + "]\r\nMDMPT=[]\n");
  std::string log = Captured();
  tNASMDInfo* md0 = p.q.md[0];
  ASSERT_TRUE(md0);
  EXPECT_STREQ(md0->inputuri, "info.get?MD=md0");
  EXPECT_STREQ(md0->mdtype, "RAID5");
  EXPECT_STREQ(md0->mddisk, "2");
  // The 40 characters do not fit the 32-byte field, so 31 are kept and the last byte is the
  // terminating zero.
  EXPECT_EQ(std::string(md0->mdkey), longkey.substr(0, 31));
  EXPECT_TRUE(Has(log, "[" + longkey + "][40] EXCEEDS RESV BUFFER[32]")) << log;
  EXPECT_STREQ(md0->mdmpt, "");
  // Without text between the delimiter and '[' the uri has no value.
  Parsed q("MDNAME=[md0]\nInput uri =[x]\n");
  EXPECT_STREQ(q.q.md[0]->inputuri, "");
}

TEST_F(nas_protocol, FifthBlockAndNinthNfsValueAreDropped) {
  std::string body;
  // Blocks md0 to md3 fill the four places of a query, and md4 is the one dropped.
  for (int i = 0; i < 5; ++i) body += nastest::Block(i, Storage{});
  std::string nfs;
  // The values n0 to n7 fill the eight slots. Unlike a repeated MDSTATUS, the ninth value n8 opens
  // no further record, which is why next stays null below.
  for (int i = 0; i < 9; ++i) nfs += "MDNFS=[n" + std::to_string(i) + "]\n";
  testing::internal::CaptureStdout();
  Parsed p(body);
  Parsed q("MDNAME=[md0]\n" + nfs);
  std::string log = Captured();
  EXPECT_TRUE(Has(log, "rest is dropped")) << log;
  EXPECT_TRUE(Has(log, "[n8] dropped")) << log;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(p.q.md[i]) << i;
  EXPECT_STREQ(q.q.md[0]->mdnfs[7], "n7");
  EXPECT_EQ(q.q.md[0]->next, nullptr);
}

TEST_F(nas_protocol, MaskPairsTokensInKeyOrder) {
  Storage s;
  s.mpt = "/vol";
  s.extra = "MDCAPACITYBYTE=[0x10]\nMDDISKNUM=[3]\n";
  // The status line before the path: the pairing follows the key order.
  std::string body = "MDNAME=[md0]\nMDSTATUS=[Active]\nMDMPT=[/vol]\nMDCAPACITYBYTE=[0x10]\nMDDISKNUM=[3]\n";
  peer_.SetReply(body);
  char a[16] = {}, b[16] = {};
  // The first token gets the path although the status comes first in the reply. The result counts
  // the values stored.
  EXPECT_EQ(NAS_Getmd(&unit_, 0, nullptr, NAS_BIT(NAS_KEY_MDMPT) | NAS_BIT(NAS_KEY_MDSTATUS), "%s %s", a, b), 2);
  EXPECT_STREQ(a, "/vol");
  EXPECT_STREQ(b, "Active");

  unsigned long long bytes = 0;
  int32_t disks = 0;
  // Three keys meet four tokens. "%llu" takes the capacity, where 0x10 is read as 16, "%d" takes
  // the disk number 3, "%c" uses up the path, and "%s" has no key left. Two values are stored, so
  // the result is 2.
  uint64_t m = NAS_BIT(NAS_KEY_MDCAPACITYBYTE) | NAS_BIT(NAS_KEY_MDDISKNUM) | NAS_BIT(NAS_KEY_MDMPT);
  // "%c" uses its key and stores nothing; a token past the last key is skipped.
  EXPECT_EQ(NAS_Getmd(&unit_, 0, nullptr, m, "%llu %d %c %s", &bytes, &disks, a), 2);
  EXPECT_EQ(bytes, 16u);
  EXPECT_EQ(disks, 3);
  testing::internal::CaptureStdout();
  EXPECT_EQ(NAS_Getmd(&unit_, 0, nullptr, NAS_BIT(NAS_KEY_MDMPT), "%x"), 0);
  EXPECT_TRUE(Has(Captured(), "Unsupported format [%x]"));
  size_t before = peer_.Count();
  EXPECT_EQ(NAS_Getmd(&unit_, 4, nullptr, NAS_BIT(NAS_KEY_MDMPT), "%s", a), 0);
  EXPECT_EQ(peer_.Count(), before);  // no storage 4: nothing asked
  EXPECT_EQ(NAS_Get_Inter_nas_device_info(nullptr, 1), nullptr);
  tNASMDInfo rec{};
  // MDNFS has eight slots in a record, and the lookup gives null for it even though the record is
  // there.
  EXPECT_EQ(NAS_Get_Inter_nas_device_info(&rec, NAS_KEY_MDNFS), nullptr);
  EXPECT_EQ(NAS_Get_Inter_nas_device_info(&rec, 18), nullptr);
  EXPECT_EQ(NAS_Get_Inter_nas_device_info(&rec, NAS_KEY_MDSTATUS), rec.mdstatus);
}

TEST_F(nas_protocol, CacheServesSixtySecondsUnlessStale) {
  CLK_FakeEnable({1000000, 0});
  CLK_FakeAutoAdvance(true);  // the client's short pause passes at once
  peer_.SetReply(Reply(Shares(2)));
  tNASMDCache cache{};
  char mpt[16] = {};
  EXPECT_EQ(NAS_Getmd(&unit_, 0, &cache, NAS_BIT(NAS_KEY_MDMPT), "%s", mpt), 1);
  EXPECT_EQ(peer_.Count(), 1u);
  // The client's pause may already have moved the clock since the cache was filled, so the step is
  // shortened by that time. If 1 s has passed, the clock moves by 59 s and the age is exactly 60.
  CLK_FakeAdvance((60 * 1000000000LL) - (CLK_Time(nullptr) - cache.fillTime) * 1000000000LL);
  ASSERT_EQ(CLK_Time(nullptr) - cache.fillTime, 60);
  // Storage 1 is asked for here for the first time, yet the peer is not: the reply fetched for
  // storage 0 filled the cache for the whole unit.
  EXPECT_EQ(NAS_Getmd(&unit_, 1, &cache, NAS_BIT(NAS_KEY_MDMPT), "%s", mpt), 1);  // exactly 60 s: read
  EXPECT_STREQ(mpt, "/share1");
  EXPECT_EQ(peer_.Count(), 1u);
  // The stale mark forces a new request even though the cached reply is still within its sixty
  // seconds.
  cache.stale = 1;
  EXPECT_EQ(NAS_Getmd(&unit_, 0, &cache, NAS_BIT(NAS_KEY_MDMPT), "%s", mpt), 1);
  EXPECT_EQ(peer_.Count(), 2u);
  CLK_FakeAdvance(61 * 1000000000LL);
  EXPECT_EQ(NAS_Getmd(&unit_, 0, &cache, NAS_BIT(NAS_KEY_MDMPT), "%s", mpt), 1);
  EXPECT_EQ(peer_.Count(), 3u);
  NAS_Free_All_MD(cache.md);
  // Freeing also clears the pointers, so the same cache can be filled or freed again.
  for (tNASMDInfo* m : cache.md) EXPECT_EQ(m, nullptr);
  CLK_FakeAutoAdvance(false);
  CLK_FakeDisable();
}

TEST_F(nas_protocol, ReadyChecks) {
  std::vector<Storage> two = Shares(2);
  peer_.SetReply(Reply(two));
  testing::internal::CaptureStdout();
  // Two storages are enough for 0, which means ready. The absence of a third is logged and does
  // not count against the unit.
  EXPECT_EQ(NAS_ALL_MD_IS_Ready(&unit_), 0);
  EXPECT_TRUE(Has(Captured(), "There is no storage 3 on NAS"));
  two[1].status = "Formating";
  peer_.SetReply(Reply(two));
  // A positive result is the one-based number of the storage that is not ready: index 1 gives 2
  // here, and index 0 with no mount path gives 1 below. An empty reply or a unit that can't be
  // reached gives -1.
  EXPECT_EQ(NAS_ALL_MD_IS_Ready(&unit_), 2);
  two[1].status = "Active";
  two[0].mpt = "Not available";
  peer_.SetReply(Reply(two));
  EXPECT_EQ(NAS_ALL_MD_IS_Ready(&unit_), 1);
  peer_.SetReply("");  // answers with nothing
  EXPECT_EQ(NAS_ALL_MD_IS_Ready(&unit_), -1);
  UnitInfo gone = unit_;
  snprintf(gone.trigger_port, sizeof gone.trigger_port, "%d", testutil::FreeTcpPort());
  EXPECT_EQ(NAS_ALL_MD_IS_Ready(&gone), -1);
}

TEST_F(nas_protocol, MountSources) {
  struct Case {
    const char* status;
    const char* mpt;
    int rc;
    const char* src;
  } cases[] = {
      {"Resyncing", "/share1", 17, "127.0.0.1:/share1"}, {"Active", "/share1", 17, "127.0.0.1:/share1"},
      {"Running", "/s", 12, "127.0.0.1:/s"},              {"Recovering", "/s", 12, "127.0.0.1:/s"},
      {"Stopped", "/share1", -1, ""},                     {"Formating", "/share1", -1, ""},
      {"Active", "share1", -1, ""},                       {"Active", "/a b", -1, ""},
  };
  for (const Case& c : cases) {
    std::vector<Storage> s = Shares(2);
    s[1].status = c.status;
    s[1].mpt = c.mpt;
    peer_.SetReply(Reply(s));
    char src[256] = {};
    EXPECT_EQ(NAS_Get_MD_Mount_Src(&unit_, 1, src, nullptr), c.rc) << c.status << " " << c.mpt;
    EXPECT_STREQ(src, c.src);
  }
  // Without a buffer the result is 0 and not a length, so the call can't be used to ask for the
  // size needed.
  EXPECT_EQ(NAS_Get_MD_Mount_Src(&unit_, 1, nullptr, nullptr), 0);
  peer_.SetReply("");
  char src[256] = {};
  EXPECT_EQ(NAS_Get_MD_Mount_Src(&unit_, 0, src, nullptr), -1);
}

}  // namespace
