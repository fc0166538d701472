// Wi-Fi on the stand-in stick wlan0: scans answered by the board's numbered
// iwlist answers (the fuzz seeds' texts), iwconfig journaled as an argument
// vector, WEP keys kept by the stand-in's SIOCSIWENCODE and never on a
// command line, and the RT73 driver's station file.
#include "net/wlan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "netns_util.h"
#include "net/interfaces_file.h"
#include "sim/board.h"
#include "sim/net_wireless.h"
#include "test_util.h"

namespace {

// Sets up a temporary root with an interface list and board settings, calls the Wi-Fi functions on
// wlan0 and checks what they return, which commands the journal lists, which key the driver
// received and which files appear. Settings() must come before the step under test: it loads the
// answers the commands will give and marks the journal's end, so that Journal() later shows just
// the lines written since. The scan tests pin the clock and let it advance by itself, so the
// pauses between scans cost no real time. Keys are kept outside the root and are therefore
// forgotten before and after a test.
std::string Seed(const char* name) {
  return testutil::ReadFile(std::string(DVR_SOURCE_DIR) + "/fuzz/corpus/wlan_scan/" + name);
}

// A board setting's value: new lines written as \n.
std::string Escaped(const std::string& text) {
  // A raw new line would end the setting's line in the file, so an a and a b with a new line
  // between them become the four characters a\nb.
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

const char kNetDev[] =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier "
    "compressed\n"
    "    lo:       0       0    0    0    0     0          0         0        0       0    0    0    0     0       0"
    "          0\n"
    "  eth0:       0       0    0    0    0     0          0         0        0       0    0    0    0     0       0"
    "          0\n"
    " wlan0:       0       0    0    0    0     0          0         0        0       0    0    0    0     0       0"
    "          0\n";

class wlan : public ::testing::Test {
 protected:
  void SetUp() override {
    SIM_WirelessForgetKeys();
    // The board's interfaces as the stick's driver lists them beside eth0.
    ASSERT_TRUE(testutil::WriteFile(root_.path() + "/proc/net/dev", kNetDev));
    Settings("");
  }
  void TearDown() override { SIM_WirelessForgetKeys(); }
  void Settings(const std::string& text) {
    ASSERT_TRUE(testutil::WriteFile(root_.path() + "/board/settings", text));
    SIM_ReloadSettings();
    seen_ = SIM_JournalLines().size();
  }
  // The journal lines since the last settings load.
  std::vector<std::string> Journal() {
    const std::vector<std::string> all = SIM_JournalLines();
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
  }
  // A managed-mode device with key slot 1, key level 0 and no key text; tests change the fields
  // they need.
  static tWLANDev Dev(const char* essid, uint32_t encryption, uint32_t auth = 0) {
    tWLANDev d{};
    snprintf(d.name, sizeof d.name, "wlan0");
    snprintf(d.essid, sizeof d.essid, "%s", essid);
    d.encryption = encryption;
    d.auth = auth;
    d.key_index = 1;
    return d;
  }
  testutil::TempRoot root_;
  size_t seen_ = 0;
};

TEST_F(wlan, ThreeScansListAccessPointsSeenTwiceInDescendingMacOrder) {
  Settings("answer.iwlist.1.output = " + Escaped(Seed("scan1.txt")) + "\n" +
           "answer.iwlist.2.output = " + Escaped(Seed("scan2.txt")) + "\n" +
           "answer.iwlist.3.output = " + Escaped(Seed("scan3.txt")) + "\n");
  // Auto-advance lets the waits inside WLAN_ListAP pass at once while still moving the clock,
  // which makes their total measurable.
  CLK_FakeEnable({1700000000, 0});
  CLK_FakeAutoAdvance(true);
  const int64_t t0 = CLK_MonoMs();
  tWLANAP* list = nullptr;
  const int n = WLAN_ListAP("wlan0", &list);
  const int64_t paused = CLK_MonoMs() - t0;
  CLK_FakeAutoAdvance(false);
  CLK_FakeDisable();
  ASSERT_EQ(n, 3) << "00:1A:2B:3C:4D:5E and F0:9F:C2:00:00:01 answered one scan each";
  EXPECT_EQ(paused, 1800);
  struct Want {
    const char* mac;
    int mode;
    const char* essid;
    int encryption, channel;
  };
  // Highest address first: C8 before 00:24 before 00:0E. The names keep the quotation marks of the
  // iwlist text, so an empty name is two quotes and not an empty string.
  const Want want[] = {{"C8:3A:35:10:20:30", 1, "\"\"", 1, 13},
                       {"00:24:01:AA:BB:CC", 1, "\"peer\"", 0, 11},
                       {"00:0E:2E:11:22:33", 0, "\"My Net\"", 1, 6}};
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(want[i].mac);
    EXPECT_STREQ(list[i].mac, want[i].mac);
    EXPECT_EQ(list[i].mode, want[i].mode);
    EXPECT_STREQ(list[i].essid, want[i].essid);
    EXPECT_EQ(list[i].encryption, want[i].encryption);
    EXPECT_EQ(list[i].channel, want[i].channel);
  }
  free(list);
  int scans = 0;
  for (const std::string& l : Journal()) scans += l == "run /sbin/iwlist wlan0 scan";
  EXPECT_EQ(scans, 3);

  // The last numbered answer repeats: the same scan three times lists all.
  list = nullptr;
  CLK_FakeEnable({1700000000, 0});
  CLK_FakeAutoAdvance(true);
  EXPECT_EQ(WLAN_ListAP("wlan0", &list), 3) << "scan3 answered three times";
  CLK_FakeAutoAdvance(false);
  CLK_FakeDisable();
  free(list);
}

TEST_F(wlan, ScanRefusals) {
  Settings("answer.iwlist.output = " + Escaped(Seed("none.txt")) + "\n");
  tWLANAP* list = nullptr;
  EXPECT_EQ(WLAN_SubListAP(nullptr, &list), -1);
  // One scan without an access point is a valid empty result, 0; the three-scan call below turns
  // the same finding into -1.
  EXPECT_EQ(WLAN_SubListAP("wlan0", &list), 0);
  CLK_FakeEnable({1700000000, 0});
  CLK_FakeAutoAdvance(true);
  EXPECT_EQ(WLAN_ListAP("wlan0", &list), -1) << "no scan found anything";
  CLK_FakeAutoAdvance(false);
  CLK_FakeDisable();
  tWLANAP one{};
  list = &one;
  EXPECT_EQ(WLAN_SubListAP("wlan0", &list), -1) << "the list must come in empty";
  EXPECT_EQ(WLAN_ParseScan("x", 1, &list), -1);
}

TEST_F(wlan, SetDevRunsIwconfigAsAnArgumentVector) {
  struct Case {
    const char* name;
    tWLANDev dev;
    std::vector<std::string> words;
  };
  // auth 1 selects restricted where 0 gives open, mode 1 selects Ad-Hoc, and encryption 0 ends the
  // words with off.
  tWLANDev adhoc = Dev("", 0, 1);
  adhoc.mode = 1;
  const Case cases[] = {
      {"name with a blank", Dev("My Net", 0),
       {"/sbin/iwconfig", "wlan0", "essid", "My Net", "mode", "Managed", "key", "open", "off"}},
      {"empty name is any", adhoc,
       {"/sbin/iwconfig", "wlan0", "essid", "any", "mode", "Ad-Hoc", "key", "restricted", "off"}},
      {"option-like name", Dev("-x; reboot", 0),
       {"/sbin/iwconfig", "wlan0", "essid", "-x; reboot", "mode", "Managed", "key", "open", "off"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words;
    std::string key;
    // The journal joins arguments with blanks and cannot show whether My Net was one or two;
    // comparing the words here proves that it is one.
    EXPECT_EQ(WLAN_IwconfigWords(&c.dev, &words, &key), 0);
    EXPECT_EQ(words, c.words);
    EXPECT_TRUE(key.empty());
    Settings("");
    EXPECT_EQ(WLAN_SetDev(&c.dev), 0);
    std::string line = "run";
    for (const std::string& w : c.words) line += " " + w;
    EXPECT_EQ(Journal(), std::vector<std::string>{line});
  }
}

TEST_F(wlan, WepKeyGoesToTheDriverNeverOnTheCommandLine) {
  struct Case {
    const char* name;
    uint32_t level, index;
    const char *hex, *phrase;
    // Hex keys are built with an explicit length, since the 128-bit one starts with a zero byte,
    // where a C string would end.
    std::string key;
  };
  // Level 0 wants 5 bytes (10 hex digits or 5 characters), level 1 wants 13 (26 digits or 13
  // characters). In the last case the hex text has 10 digits, which does not fit level 1, so the
  // phrase is used.
  const Case cases[] = {
      {"64-bit takes the hex key over the phrase", 0, 2, "0a1B2c3D4e", "abcde", std::string("\x0a\x1b\x2c\x3d\x4e", 5)},
      {"64-bit phrase", 0, 4, "", "abcde", "abcde"},
      {"128-bit hex", 1, 1, "00112233445566778899aabbcc", "", std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc", 13)},
      {"128-bit phrase", 1, 3, "0a1b2c3d4e", "thirteen-char", "thirteen-char"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SIM_WirelessForgetKeys();
    Settings("");
    tWLANDev d = Dev("My Net", 1, 1);
    d.key_level = c.level;
    d.key_index = c.index;
    snprintf(d.hex_key, sizeof d.hex_key, "%s", c.hex);
    snprintf(d.phrase, sizeof d.phrase, "%s", c.phrase);
    ASSERT_EQ(WLAN_SetDev(&d), 0);
    int slot = 0;
    std::string key;
    ASSERT_TRUE(SIM_WirelessKey("wlan0", &slot, &key));
    EXPECT_EQ(slot, static_cast<int>(c.index));
    EXPECT_EQ(key, c.key);
    const std::string slot_word = "[" + std::to_string(c.index) + "]";
    // The key reaches the driver first, masked in the journal; the command afterwards names its
    // slot alone, so index 2 gives key [2].
    const std::vector<std::string> want = {
        "wlan key wlan0 " + slot_word + " ***",
        "run /sbin/iwconfig wlan0 essid My Net mode Managed key restricted key " + slot_word};
    EXPECT_EQ(Journal(), want);
    for (const std::string& l : SIM_JournalLines()) {
      // find() of an empty string matches at 0, so an unused key text must be left out.
      if (c.hex[0]) {
        EXPECT_EQ(l.find(c.hex), std::string::npos) << l;
      }
      if (c.phrase[0]) {
        EXPECT_EQ(l.find(c.phrase), std::string::npos) << l;
      }
    }
  }
}

TEST_F(wlan, RefusedSettingsRunNothing) {
  struct Case {
    const char* name;
    tWLANDev dev;
    const char* settings;
  };
  // Each of these fails for one reason: 6 digits fit neither 10 nor 26, the z spoils a text of the
  // right length, and level 2 and the refusing driver get a phrase that would otherwise do.
  tWLANDev short_key = Dev("My Net", 1);
  snprintf(short_key.hex_key, sizeof short_key.hex_key, "0a1b2c");
  tWLANDev not_hex = Dev("My Net", 1);
  snprintf(not_hex.hex_key, sizeof not_hex.hex_key, "0a1b2c3d4z");
  tWLANDev bad_level = Dev("My Net", 1);
  bad_level.key_level = 2;
  snprintf(bad_level.phrase, sizeof bad_level.phrase, "abcde");
  tWLANDev refused = Dev("My Net", 1);
  snprintf(refused.phrase, sizeof refused.phrase, "abcde");
  const Case cases[] = {
      {"WPA is not offered", Dev("My Net", 2), ""},
      {"WPA on an RT73 stick writes no file", Dev("My Net", 2), "wlan.rt73 = 1\n"},
      {"undefined auth", Dev("My Net", 0, 7), ""},
      {"undefined encryption", Dev("My Net", 3), ""},
      {"key of neither length", short_key, ""},
      {"hex key with a letter past f", not_hex, ""},
      {"undefined key level", bad_level, ""},
      {"the driver refuses the key", refused, "wlan.refuse_key = 1\n"},
  };
  // The station file's folder is there: only a refusal keeps the file away.
  ASSERT_TRUE(testutil::Sh("mkdir -p " + root_.path() + "/mtd1/Wireless/RT73STA"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings(c.settings);
    EXPECT_EQ(WLAN_SetDev(&c.dev), -1);
    // rfind from position 0 can match at the start alone, so this fails for a line that begins
    // with run; other journal lines are allowed.
    for (const std::string& l : Journal()) EXPECT_NE(l.rfind("run ", 0), 0u) << l;
    struct stat st {};
    EXPECT_NE(lstat((root_.path() + "/mtd1/Wireless/RT73STA/rt73sta.dat").c_str(), &st), 0);
  }
}

TEST_F(wlan, Rt73StickGetsItsStationFile) {
  Settings("wlan.rt73 = 1\n");
  char(*names)[16] = nullptr;
  ASSERT_EQ(WLAN_Init(&names), 1) << "the link's folder is made too";
  free(names);
  tWLANDev d = Dev("", 1, 1);
  d.key_index = 2;
  snprintf(d.hex_key, sizeof d.hex_key, "0a1b2c3d4e");
  // The result is -1 although the file was written: no iwconfig follows, as the journal check
  // below confirms.
  EXPECT_EQ(WLAN_SetDev(&d), -1) << "the driver reads the file itself";
  const std::string path = root_.path() + "/mtd1/Wireless/RT73STA/rt73sta.dat";
  // The empty name becomes any, auth 1 becomes SHARED, and key_index 2 sets DefaultKeyID and fills
  // Key2Str while the other slots stay empty.
  EXPECT_EQ(testutil::ReadFile(path),
            "[Default]\nCountryRegion=0\nCountryRegionABand=7\nWirelessMode=0\nSSID=any\nNetworkType=Infra\n"
            "Channel=0\nAuthMode=SHARED\nEncrypType=WEP\nDefaultKeyID=2\n"
            "Key1Type=0\nKey1Str=\nKey2Type=0\nKey2Str=0a1b2c3d4e\nKey3Type=0\nKey3Str=\nKey4Type=0\nKey4Str=\n"
            "WPAPSK=qmzvkwtrpxnjhlgfdbycsoeiua\nTxBurst=0\nPktAggregate=0\nTurboRate=0\nWmmCapable=0\n"
            "AckPolicy=0;0;0;0\nBGProtection=0\nIEEE80211H=0\nTxRate=0\nRTSThreshold=2347\nFragThreshold=2346\n"
            "PSMode=CAM\nTxPreamble=0\nAdhocOfdm=0\nFastRoaming=0\nRoamThreshold=70\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The file holds the key in plain text, so nobody but the owner may read it; the mask drops the
  // file-type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const std::string& l : Journal()) EXPECT_EQ(l.find("iwconfig"), std::string::npos) << l;

  // A phrase in the slot, and an invalid key counted.
  snprintf(d.hex_key, sizeof d.hex_key, "%s", "");
  snprintf(d.phrase, sizeof d.phrase, "abcde");
  EXPECT_EQ(WLAN_WriteRT73Config(&d), 0);
  EXPECT_NE(testutil::ReadFile(path).find("Key2Type=1\nKey2Str=abcde\n"), std::string::npos);
  snprintf(d.phrase, sizeof d.phrase, "abc");
  // Three characters fit no key length: the call returns the number of invalid keys, 1, and leaves
  // the slot empty in the file.
  EXPECT_EQ(WLAN_WriteRT73Config(&d), 1);
  EXPECT_NE(testutil::ReadFile(path).find("Key2Type=0\nKey2Str=\n"), std::string::npos);
}

// The board's root lists only the stick's wireless side; the interface
// list is the kernel's, here of a namespace without any wlan0.
TEST_F(wlan, InitFindsTheStickWithoutTheRootsInterfaceList) {
  const std::string why = testutil::EnterTestNetns();
  if (!why.empty()) GTEST_SKIP() << why;
  // With the file gone and the namespace holding no wlan0, neither interface list names the stick,
  // yet it must be found.
  ASSERT_EQ(unlink((root_.path() + "/proc/net/dev").c_str()), 0);
  char(*names)[16] = nullptr;
  ASSERT_EQ(WLAN_Init(&names), 1);
  EXPECT_STREQ(names[0], "wlan0");
  free(names);
}

TEST_F(wlan, InitListsTheStandInStick) {
  char(*names)[16] = nullptr;
  ASSERT_EQ(WLAN_Init(&names), 1);
  EXPECT_STREQ(names[0], "wlan0");
  EXPECT_EQ(WLAN_Init(&names), -1) << "the list must come in empty";
  free(names);
  struct stat st {};
  ASSERT_EQ(stat((root_.path() + "/mtd1/Wireless/RT73STA").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // The interfaces file the start-up writes carries its stanza.
  StateDesc* sd = DVR_GetStateDesc();
  sd->pCfg = pCfg;
  // The settings are stored as big-endian words, hence wr_be32; with these two the stick's stanza
  // uses DHCP.
  wr_be32(pCfg->raw, kCfgNet1, 0x4 | 1);
  wr_be32(pCfg->raw, kCfgNet2, 0x80);
  NET_ResetIfaceFileOps();
  ASSERT_EQ(DVR_WriteInterfacesFile(), 0);
  EXPECT_NE(testutil::ReadFile(root_.path() + "/mtd1/interfaces").find("iface wlan0 inet dhcp\n"), std::string::npos);
  wr_be32(pCfg->raw, kCfgNet1, 0);
  wr_be32(pCfg->raw, kCfgNet2, 0);
}

TEST_F(wlan, AssociatedAccessPoint) {
  struct Case {
    const char* output;
    int state;
    const char* mac;
  };
  // A real address gives 1, the all-zero address gives 0 but is still copied, and a text without
  // an access point gives -1 and no address. The texts hold \n already escaped, so Escaped() is
  // not used.
  const Case cases[] = {
      {"wlan0  IEEE 802.11bg  ESSID:\"My Net\"\\n          Mode:Managed  Access Point: 00:0E:2E:11:22:33 \\n", 1,
       "00:0E:2E:11:22:33"},
      {"wlan0  Mode:Managed  Access Point: 00:00:00:00:00:00 \\n", 0, "00:00:00:00:00:00"},
      {"wlan0  unassociated\\n", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    Settings(std::string("answer.iwconfig.output = ") + c.output + "\n");
    char mac[64] = "";
    EXPECT_EQ(WLAN_GetpDevAssociateAPMAC("wlan0", mac), c.state);
    EXPECT_STREQ(mac, c.mac);
  }
  EXPECT_EQ(WLAN_GetpDevAssociateAPMAC(nullptr, nullptr), -1);
}

}  // namespace
