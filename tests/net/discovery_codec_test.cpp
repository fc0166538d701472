// The discovery texts on their own: packages read field by field (a piece
// that cannot be its field is skipped), list replies and their room, the
// server's settings file, the filter and the remote set-up's file edits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_codec.h"
#include "common/net_info.h"
#include "net/discovery.h"
#include "test_util.h"

namespace {

// The wire form of a text: NUL included, complemented, base64.
std::string Encode(const std::string& text) {
  // The room is the codec's own limit for one text, so no case here fails for lack of space in the
  // buffer.
  std::vector<char> out(kDmTextRoom);
  // size() + 1 takes in the NUL that c_str() guarantees, and the parser gets it back as part of
  // the package.
  const int n = DM_EncodeText(reinterpret_cast<const uint8_t*>(text.c_str()), static_cast<int>(text.size() + 1),
                              out.data(), kDmTextRoom);
  // A failed encode comes back as an empty string. Callers pass the result on through c_str(),
  // which ends the text for the parser.
  return n < 0 ? "" : std::string(out.data(), static_cast<size_t>(n));
}

// Joins the eleven fields with bars in package order. Empty fields stay visible as adjacent bars,
// so a value that slid into a neighbouring field shows up in one comparison; a unit with nothing
// set gives ten bars.
std::string Fields(const UnitInfo& u) {
  return std::string(u.model) + "|" + u.proj + "|" + u.name + "|" + u.ip + "|" + u.trigger_port + "|" + u.netmask +
         "|" + u.gateway + "|" + u.dns + "|" + u.mac + "|" + u.dev + "|" + u.note;
}

// A complete record in which only the MAC and the address differ between calls, so a long list can
// be told apart by MAC alone.
UnitInfo Unit(const char* mac, const char* ip = "10.0.0.5") {
  UnitInfo u{};
  snprintf(u.model, sizeof u.model, "HX-8");
  snprintf(u.proj, sizeof u.proj, "NAS");
  snprintf(u.name, sizeof u.name, "box");
  snprintf(u.ip, sizeof u.ip, "%s", ip);
  snprintf(u.trigger_port, sizeof u.trigger_port, "80");
  snprintf(u.netmask, sizeof u.netmask, "255.255.255.0");
  snprintf(u.gateway, sizeof u.gateway, "10.0.0.1");
  snprintf(u.dns, sizeof u.dns, "10.0.0.1");
  snprintf(u.mac, sizeof u.mac, "%s", mac);
  snprintf(u.dev, sizeof u.dev, "eth0");
  // The length of this note matters: the list test needs 600 such records to overflow its room.
  snprintf(u.note, sizeof u.note, "%s", "a note long enough to make the record big");
  return u;
}

TEST(discovery_codec, TheScrambleIsTheComplementUnderBase64) {
  const std::string wire = Encode("VelQuarin,00,M");
  // The text is 14 characters plus its NUL, 15 bytes, which is 20 characters of base64; 64 bytes
  // leave ample room.
  std::vector<uint8_t> raw(64);
  const int n = COM_Base64Decode(raw.data(), wire.c_str(), 64);
  ASSERT_EQ(n, 15);
  // The last turn, i = 14, compares the literal's own NUL, which travels as 0xFF. 'V' (0x56)
  // travels as 0xA9.
  for (int i = 0; i < n; ++i) EXPECT_EQ(raw[i], static_cast<uint8_t>(~"VelQuarin,00,M"[i])) << i;
}

TEST(discovery_codec, PackagesAreReadFieldByField) {
  // Model to trigger port, the same in the first three cases, so that they differ from the netmask
  // on.
  const std::string tail = "HX-8,NAS,box,10.0.0.5,8080,";
  struct {
    std::string text;
    // The number after the name, or -1 where the package is refused: a wrong name, no number, or a
    // number such as 07 that is no known type.
    int type;
    std::string fields;
  } cases[] = {
      {"VelQuarin,01," + tail + "255.255.255.0,10.0.0.1,10.0.0.2,00:11,eth0,n", 1,
       "HX-8|NAS|box|10.0.0.5|8080|255.255.255.0|10.0.0.1|10.0.0.2|00:11|eth0|n"},
      // A netmask that is no address: the next piece becomes the netmask and the rest shift.
      {"VelQuarin,01," + tail + "mask,255.255.0.0,10.0.0.1,10.0.0.2,00:11,eth0,n", 1,
       "HX-8|NAS|box|10.0.0.5|8080|255.255.0.0|10.0.0.1|10.0.0.2|00:11|eth0|n"},
      {"VelQuarin,01," + tail + "255.255.0,10.0.0.1,10.0.0.2,00:11,eth0,n", 1,
       "HX-8|NAS|box|10.0.0.5|8080|10.0.0.1|10.0.0.2|00:11|eth0|n|"},
      {"VelQuarin,01,HX-8,NAS,box,10.0.0,10.0.0.9,70000,81,255.0.0.0", 1, "HX-8|NAS|box|10.0.0.9|81|255.0.0.0|||||"},
      {"VelQuarin,01,HX-8,NAS,box,010.000.000.005,80,255.255.255.000,\n", 1,
       "HX-8|NAS|box|010.000.000.005|80|255.255.255.000|||||"},
      {"VelQuarin,01," + std::string(40, 'm') + "," + std::string(40, 'p'), 1,
       std::string(31, 'm') + "|" + std::string(31, 'p') + "|||||||||"},
      {"VelQuarin,00,HX-8", 0, "HX-8||||||||||"},
      {"VelQuarin,02", 2, "||||||||||"},
      {"VelQuarin,07,HX-8", -1, ""},
      {"VelQuarin,", -1, ""},
      {"VelQuarin", -1, ""},
      {"VelQuarix,01,HX-8", -1, ""},
      {"", -1, ""},
  };
  for (const auto& c : cases) {
    // A new, zeroed unit for each case, so a field the package does not reach reads as empty and
    // not as the last case's value.
    UnitInfo u{};
    EXPECT_EQ(DM_ParserPackage(Encode(c.text).c_str(), &u), c.type) << c.text;
    // For a refused package only the return value is checked; the contents of the unit are left
    // open.
    if (c.type >= 0) {
      EXPECT_EQ(Fields(u), c.fields) << c.text;
    }
  }
  UnitInfo u{};
  // Passed without Encode, so the refusal comes from the wire form and not from the fields.
  EXPECT_EQ(DM_ParserPackage("not base64 at all !!", &u), -1);
}

TEST(discovery_codec, DottedAddresses) {
  // Leading zeros are allowed up to three digits a part; the package table relies on this for
  // 010.000.000.005.
  for (const char* ok : {"0.0.0.0", "255.255.255.255", "000.000.000.000", "10.9.0.1"})
    EXPECT_TRUE(DM_IsDottedAddr(ok)) << ok;
  // The whole text must be the address: four digits in a part, a blank or a newline after it all
  // fail. The set-up tests below need this strictness, as these texts end up as lines in
  // configuration files.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.0.0.1", "1.2.3.4 x", "1..2.3", "0001.2.3.4", "1.2.3.4\n",
                          "a.b.c.d", "1.2.3.-4"})
    EXPECT_FALSE(DM_IsDottedAddr(bad)) << bad;
}

TEST(discovery_codec, ListReplyKeepsWholeRecordsWithinItsRoom) {
  std::vector<UnitInfo> units;
  for (int i = 0; i < 600; ++i) {
    char mac[24];
    // The index is spread over the last two bytes, so all 600 MACs differ: i = 258 gives
    // 02:00:00:00:01:02.
    snprintf(mac, sizeof mac, "02:00:00:00:%02X:%02X", i / 256, i % 256);
    units.push_back(Unit(mac));
  }
  // The first room is one byte less than the buffer, the second is the limit for a single
  // datagram; the reply has to respect the room even when the buffer is larger.
  for (int room : {kDmTextRoom - 1, kDmUdpMax}) {
    std::vector<char> out(kDmTextRoom);
    int included = 0;
    const int len = DM_BuildListReply(units.data(), 600, room, out.data(), kDmTextRoom, &included);
    ASSERT_GT(len, 0);
    EXPECT_LE(len, room);
    EXPECT_GT(included, 100);
    // Fewer than 600 proves that the room ended the list and not the supply of units.
    EXPECT_LT(included, 600);
    UnitInfo* back = nullptr;
    // The parser allocates the array and the caller frees it. Its count must equal what the
    // builder reported, which it could not if the last record were cut in the middle.
    ASSERT_EQ(DM_ParserListReply(out.data(), len, &back), included);
    for (int i = 0; i < included; ++i) EXPECT_EQ(Fields(back[i]), Fields(units[static_cast<size_t>(i)])) << i;
    free(back);
  }
  // Two records, and a record of another type in the run is passed over.
  const std::string run = std::string("VelQuarin,01,A,NAS,a,10.0.0.1,80,255.0.0.0,g,d,m1,eth0,n") + '\0' +
                          "VelQuarin,00,X" + '\0' + "VelQuarin,01,B,DVR,b,10.0.0.2,81,255.0.0.0,g,d,m2,eth0,n" + '\0';
  std::vector<char> out(kDmTextRoom);
  // The length comes from size(), since the run has NULs between its records and a C string length
  // would stop after the first.
  const int len = DM_EncodeText(reinterpret_cast<const uint8_t*>(run.data()), static_cast<int>(run.size()), out.data(),
                                kDmTextRoom);
  UnitInfo* back = nullptr;
  ASSERT_EQ(DM_ParserListReply(out.data(), len, &back), 2);
  EXPECT_STREQ(back[0].model, "A");
  // Port 81 belongs to the second record of type 01, so the one passed over leaves no gap in the
  // array.
  EXPECT_STREQ(back[1].trigger_port, "81");
  free(back);
  // An empty reply is a valid list of none. back still holds the freed pointer here, so the next
  // check also proves that the parser resets it.
  EXPECT_EQ(DM_ParserListReply("", 0, &back), 0);
  EXPECT_EQ(back, nullptr);
}

TEST(discovery_codec, FilterByKindAndNetwork) {
  const UnitInfo u = Unit("m", "192.168.7.20");
  uint32_t net = 0, mask = 0;
  // The filter takes the network as a number, so the dotted text is converted first. The mask is
  // filled in too but not used by the checks.
  COM_ConvertNetworkAddr("192.168.7.0", &net, &mask);
  uint32_t other = 0;
  COM_ConvertNetworkAddr("192.168.8.0", &other, &mask);
  // A null kind and a zero network each mean no restriction.
  EXPECT_EQ(DM_MatchUnit(&u, nullptr, 0), 1);
  // The kind is compared with the project field without regard to case.
  EXPECT_EQ(DM_MatchUnit(&u, "nas", 0), 1);
  EXPECT_EQ(DM_MatchUnit(&u, "DVR", 0), 0);
  EXPECT_EQ(DM_MatchUnit(&u, "NAS", net), 1);
  EXPECT_EQ(DM_MatchUnit(&u, "NAS", other), 0);
}

TEST(discovery_codec, ServerSettingsFile) {
  testutil::TempRoot root;
  ASSERT_TRUE(testutil::WriteFile(root.path() + "/mtd1/dm.conf",
                                  "# unit discovery\n"
                                  "netsetup = yes please\n"
                                  "NetFile = \"/mtd1/interfaces\"\n"
                                  "DNSFILE=\"/etc/resolv.conf\" trailing\n"
                                  "NETSCRIPT = \"/mtd1/net.sh restart\"\n"
                                  "USERSCRIPT = no quotes\n"
                                  "PWDFILE = \"" + std::string(200, 'x') + "\"\n"
                                  "NETSCRIPTX = \"/ignored\"\n"));
  tDMConfig cfg{};
  // The path is given without the test root, below which the file was written; the parser has to
  // put the root in front itself.
  snprintf(cfg.pCfgFile, sizeof cfg.pCfgFile, "/mtd1/dm.conf");
  ASSERT_EQ(DM_ParsetCfg(&cfg), 0);
  // Keys are read in either case, and a value that begins with yes is enough.
  EXPECT_EQ(cfg.netsetup, 1);
  EXPECT_STREQ(cfg.netfile, "/mtd1/interfaces");
  // A text value is what stands between the quotes; anything after the closing quote is dropped.
  EXPECT_STREQ(cfg.dnsfile, "/etc/resolv.conf");
  // A key is recognised by its beginning, so the NETSCRIPTX line counts as NETSCRIPT and replaces
  // the value read before it.
  EXPECT_STREQ(cfg.netscript, "/ignored") << "the later line of the key wins";
  // Without quotes there is no value, and the field stays as the zeroed struct had it.
  EXPECT_STREQ(cfg.userscript, "");
  // The line with 200 x's is 212 characters long.
  EXPECT_STREQ(cfg.pwdfile, "") << "a line past 127 characters is no setting";

  ASSERT_TRUE(testutil::WriteFile(root.path() + "/mtd1/dm.conf", "NETSETUP = NO\n"));
  tDMConfig off{};
  snprintf(off.pCfgFile, sizeof off.pCfgFile, "/mtd1/dm.conf");
  ASSERT_EQ(DM_ParsetCfg(&off), 0);
  EXPECT_EQ(off.netsetup, 0);
  snprintf(off.pCfgFile, sizeof off.pCfgFile, "/mtd1/none.conf");
  // A file that cannot be found is an error, unlike a file that merely lacks some keys.
  EXPECT_EQ(DM_ParsetCfg(&off), -1);
}

// Gives each set-up test an interfaces file and a resolver file below a private root, and a
// configuration naming both. The scripts only touch a mark, so whether they ran can be read from
// the file system.
class discovery_setup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testutil::WriteFile(Path("/mtd1/interfaces"), kInterfaces));
    ASSERT_TRUE(testutil::WriteFile(Path("/etc/resolv.conf"), kResolv));
    snprintf(cfg_.netfile, sizeof cfg_.netfile, "/mtd1/interfaces");
    snprintf(cfg_.dnsfile, sizeof cfg_.dnsfile, "/etc/resolv.conf");
    snprintf(cfg_.netscript, sizeof cfg_.netscript, "touch /tmp/net_ran");
    snprintf(cfg_.userscript, sizeof cfg_.userscript, "touch /tmp/user_ran");
  }
  std::string Path(const std::string& p) { return root_.path() + p; }
  // The set-up method, static or dhcp, travels in the note field. The dns is the same in all
  // set-ups, so the resolver check can name it.
  static UnitInfo Setup(const char* ip, const char* mask, const char* gw, const char* method, const char* name,
                        const char* dev = "eth0") {
    UnitInfo u{};
    snprintf(u.ip, sizeof u.ip, "%s", ip);
    snprintf(u.netmask, sizeof u.netmask, "%s", mask);
    snprintf(u.gateway, sizeof u.gateway, "%s", gw);
    snprintf(u.dns, sizeof u.dns, "192.0.2.99");
    snprintf(u.note, sizeof u.note, "%s", method);
    snprintf(u.name, sizeof u.name, "%s", name);
    snprintf(u.dev, sizeof u.dev, "%s", dev);
    return u;
  }
  // The eth0 stanza stands between other entries, so a rewrite that reaches too far in either
  // direction changes the text around it.
  static constexpr const char* kInterfaces =
      "iface lo inet loopback\n\niface eth0 inet static\n  address 10.9.0.2\n  netmask 255.255.255.0\n"
      "  gateway 10.9.0.1\n\nauto eth0 lo\n";
  // Two nameserver lines in different spelling: both must give way to the single new one, while
  // the search line stays.
  static constexpr const char* kResolv = "search lan\nnameserver 192.0.2.53\nNameServer 192.0.2.54\n";
  testutil::TempRoot root_;
  tDMConfig cfg_{};
};

TEST_F(discovery_setup, RewritesTheStanzaAndTheResolverThenRunsTheScripts) {
  struct {
    UnitInfo setup;
    const char* stanza;
    // Whether the resolver file is expected to change: it does for static and is left untouched
    // for dhcp.
    bool resolver;
  } cases[] = {
      {Setup("10.9.0.7", "255.255.255.0", "10.9.0.254", "static", "(none)"),
       "iface eth0 inet static\n  address 10.9.0.7\n  netmask 255.255.255.0\n  gateway 10.9.0.254\n\n", true},
      // A gateway outside the new subnet is left out.
      {Setup("10.9.0.7", "255.255.255.0", "10.8.0.1", "static", "(none)"),
       "iface eth0 inet static\n  address 10.9.0.7\n  netmask 255.255.255.0\n\n", true},
      {Setup("0.0.0.0", "0.0.0.0", "0.0.0.0", "dhcp", "unit-7"), "iface eth0 inet dhcp\n  hostname unit-7\n\n", false},
      {Setup("0.0.0.0", "0.0.0.0", "0.0.0.0", "dhcp", "(none)"), "iface eth0 inet dhcp\n", false},
  };
  for (const auto& c : cases) {
    // Called by hand to put both files back, since the case before has rewritten them.
    SetUp();
    // A mark left by the previous case would make the check below pass even if no script ran.
    unlink(Path("/tmp/net_ran").c_str());
    unlink(Path("/tmp/user_ran").c_str());
    ASSERT_EQ(DM_SetupNetwork(&cfg_, &c.setup), 0) << c.stanza;
    EXPECT_EQ(testutil::ReadFile(Path("/mtd1/interfaces")),
              std::string("iface lo inet loopback\n\n") + c.stanza + "auto eth0 lo\n");
    EXPECT_EQ(testutil::ReadFile(Path("/etc/resolv.conf")),
              c.resolver ? std::string("search lan\nnameserver 192.0.2.99\n") : std::string(kResolv));
    struct stat st {};
    EXPECT_EQ(stat(Path("/tmp/net_ran").c_str(), &st), 0) << "the net script ran";
    EXPECT_EQ(stat(Path("/tmp/user_ran").c_str(), &st), 0) << "the user script ran";
  }
}

TEST_F(discovery_setup, RefusesValuesThatReachBeyondTheirPlace) {
  // Each entry has one bad value: text after an address, a newline that would start a line of its
  // own in the interfaces file, an empty method, a host name with a blank, or a device name with a
  // semicolon.
  const UnitInfo cases[] = {
      Setup("10.9.0.7", "255.255.255.0", "1.2.3.4 x", "static", "(none)"),
      Setup("10.9.0.7\n  up", "255.255.255.0", "10.9.0.1", "static", "(none)"),
      Setup("10.9.0.7", "255.255.255.0", "10.9.0.1", "static\n", "(none)"),
      Setup("10.9.0.7", "255.255.255.0", "10.9.0.1", "", "(none)"),
      Setup("0.0.0.0", "0.0.0.0", "0.0.0.0", "dhcp", "a b"),
      Setup("0.0.0.0", "0.0.0.0", "0.0.0.0", "dhcp", "x\n  pre-up reboot"),
      Setup("0.0.0.0", "0.0.0.0", "0.0.0.0", "dhcp", "unit", "eth0;x"),
  };
  for (const UnitInfo& c : cases) {
    EXPECT_EQ(DM_SetupNetwork(&cfg_, &c), -1) << c.gateway << c.ip << c.note << c.name << c.dev;
    // Refusal has to come before the first write: both files must be unchanged, not just one of
    // them.
    EXPECT_EQ(testutil::ReadFile(Path("/mtd1/interfaces")), kInterfaces);
    EXPECT_EQ(testutil::ReadFile(Path("/etc/resolv.conf")), kResolv);
    struct stat st {};
    EXPECT_NE(stat(Path("/tmp/net_ran").c_str(), &st), 0) << "nothing ran";
  }
  tDMConfig none{};
  // These values are acceptable, so only the empty netfile can be the cause of the refusal.
  const UnitInfo ok = Setup("0.0.0.0", "0.0.0.0", "0.0.0.0", "dhcp", "unit");
  EXPECT_EQ(DM_SetupNetwork(&none, &ok), -1) << "no interfaces file named";
}

TEST_F(discovery_setup, PasswordFileHoldsTheDigestOnly) {
  ASSERT_EQ(DM_SavePwdFile("/mtd1/dm.pwd", "admin", "s3cret"), 0);
  // The whole file is compared, so not even a newline may follow the digest.
  EXPECT_EQ(testutil::ReadFile(Path("/mtd1/dm.pwd")), "173fa8250d9f5dca1e00709f19b22ee3") << "md5 of admin|s3cret";
  struct stat st {};
  ASSERT_EQ(stat(Path("/mtd1/dm.pwd").c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits in the comparison, so exactly read and write for the
  // owner must be set.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(DM_SavePwdFile("/mtd1/dm.pwd", nullptr, "x"), -1);
}

}  // namespace
