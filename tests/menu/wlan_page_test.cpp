// "Wireless Network Setup": the scanned list, names copied from it, the
// WEP key checks, and the name and key on their way to the device.
#include <gtest/gtest.h>

#include <vector>

#include "net_page_fixture.h"
#include "ui/menu_draw.h"

namespace {

using nettest::S;

// Unset fields stay zero, so an entry is open and in mode 0 unless a test says otherwise. The name
// is copied as given, so the quotes that a scan puts around it must be part of the argument.
tWLANAP Ap(const char* essid, int mode = 0, int enc = 0) {
  tWLANAP a{};
  snprintf(a.essid, sizeof a.essid, "%s", essid);
  a.mode = mode;
  a.encryption = enc;
  return a;
}

class wlan_page : public nettest::NetPage {
 protected:
  void SetUp() override {
    NetPage::SetUp();
    S().wlans = {"rausb0"};
    sd_->mon[0].cur_node = GetOptPtr(kOptWlanSetup);
  }
  int32_t Scan() { return Event(kOptWireless, kOptEvEnter, 0, false); }
  // Needs a Scan first and gives -1 without a list. The event itself carries no row: the choice
  // travels in the list's sel, which must be set before the confirm event is sent.
  int32_t Choose(int row) {
    // The list registered by the scan is the monitor's current one.
    ListDesc* l = sd_->curr_list;
    if (!l) return -1;
    l->sel = row;
    return Event(kOptWireless, kOptEvListConfirm, 0, false);
  }
  int Rows() { return sd_->curr_list ? sd_->curr_list->count : -1; }
  std::string Row(int i, int col) { return sd_->curr_list->items[i].text[col]; }
};

TEST_F(wlan_page, AtMost32AccessPointsAreListed) {
  // Forty names are offered and 32 rows remain, so eight are dropped. The second scan shows that
  // no row of the first survives.
  for (int i = 0; i < 40; ++i) S().aps.push_back(Ap(("\"net" + std::to_string(i) + "\"").c_str()));
  Scan();
  EXPECT_EQ(Rows(), 32);
  S().aps.clear();
  Scan();
  EXPECT_EQ(Rows(), 0) << "a scan that finds nothing gives an empty list";
}

TEST_F(wlan_page, QuotesAreStrippedOnlyWhenBothAreThere) {
  // One name for each quoting case: a full pair, no quote, an opening quote alone, which is kept,
  // and a pair around nothing, which leaves an empty name but still a row.
  S().aps = {Ap("\"ab\""), Ap("a"), Ap("\"x"), Ap("\"\"")};
  Scan();
  ASSERT_EQ(Rows(), 4);
  EXPECT_EQ(Row(0, 1), "ab");
  EXPECT_EQ(Row(1, 1), "a");
  EXPECT_EQ(Row(2, 1), "\"x");
  EXPECT_EQ(Row(3, 1), "");
}

TEST_F(wlan_page, EncryptedAccessPointSwitchesToWepAndShowsTheKey) {
  S().aps = {Ap("\"cafe\"", 1, 1)};
  // Loading the option first leaves the key field disabled, so the later check proves that
  // choosing the row enabled it.
  Load(kOptWlanEncrypt);
  EXPECT_TRUE(GetOptPtr(kOptWlanKey)->disabled);
  Scan();
  EXPECT_EQ(Choose(0), 1);
  EXPECT_EQ(Value(kOptWlanEncrypt), 1);
  EXPECT_EQ(Value(kOptWlanMode), 1);
  EXPECT_FALSE(GetOptPtr(kOptWlanKey)->disabled);
  EXPECT_EQ(Text(kOptWlanEssid), "cafe");
  const uint32_t w = rd_be32(pCfg->raw, kCfgNet2);
  EXPECT_EQ(w & (kWlanWep | kWlanAdHoc), kWlanWep | kWlanAdHoc);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pCfg->raw + kCfgWlanEssid)), "cafe");
  EXPECT_EQ(sd_->mon[0].cur_node, GetOptPtr(kOptWlanSetup));
}

TEST_F(wlan_page, KeyOfTheWrongLevelIsReportedThenAcceptedAfterSwitching) {
  const std::string key = "0123456789abcdef0123456789";
  wr_be32(pCfg->raw, kCfgNet2, kWlanWep);
  SetText(kOptWlanKey, key);
  // Captured from before the key is applied until after the second update, so a log line from
  // either step would be caught.
  testing::internal::CaptureStdout();
  EXPECT_EQ(Apply(kOptWlanKey, GetOptPtr(kOptWlanKey)->v.arg_vec[0]), 99);
  EXPECT_TRUE(OnScreen("64 Bits Data Encryption")) << Screen();
  EXPECT_TRUE(OnScreen("Requires 26 Hexadecimal")) << Screen();
  int count = 0;
  EXPECT_EQ(Update_WLANSetting(0, sd_, &count), -1);
  // Only the level changes here. The key is not typed again, so the update that failed with -1 now
  // succeeds with the 26 digits entered before.
  Apply(kOptWlanKeyLevel, 1);
  EXPECT_EQ(Update_WLANSetting(0, sd_, &count), 1);
  EXPECT_EQ(count, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find(key), std::string::npos) << "no log holds the key";
  ASSERT_EQ(S().devs.size(), 1u);
  EXPECT_EQ(std::string(S().devs[0].hex_key), key);
  EXPECT_EQ(S().devs[0].key_level, 1u);
}

TEST_F(wlan_page, DhcpFlagReachesTheDevice) {
  for (uint32_t dhcp : {1u, 0u}) {
    // Emptied on each pass so that the size of 1 counts this pass's device alone.
    S().devs.clear();
    Apply(kOptWlanDhcp, static_cast<int>(dhcp));
    EXPECT_EQ(rd_be32(pCfg->raw, kCfgNet2) & kWlanDhcp, dhcp ? kWlanDhcp : 0u);
    int count = 0;
    ASSERT_EQ(Update_WLANSetting(0, sd_, &count), 1);
    ASSERT_EQ(S().devs.size(), 1u);
    EXPECT_EQ(S().devs[0].dhcp, dhcp);
  }
}

TEST_F(wlan_page, NetworkNameTravelsAsOneArgument) {
  SetText(kOptWlanEssid, "my net");
  Apply(kOptWlanEssid, GetOptPtr(kOptWlanEssid)->v.arg_vec[0]);
  int count = 0;
  ASSERT_EQ(Update_WLANSetting(0, sd_, &count), 1);
  ASSERT_EQ(S().devs.size(), 1u);
  std::vector<std::string> words;
  std::string key;
  EXPECT_EQ(WLAN_IwconfigWords(&S().devs[0], &words, &key), 0);
  // The space must not split the name: "my net" has to be one element, not "my" and "net".
  EXPECT_NE(std::find(words.begin(), words.end(), "my net"), words.end());
  SetText(kOptWlanEssid, "evil\nname");
  Apply(kOptWlanEssid, GetOptPtr(kOptWlanEssid)->v.arg_vec[0]);
  // The refused name leaves the earlier one in the configuration.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pCfg->raw + kCfgWlanEssid)), "my net")
      << "a name with control characters is refused";
}

}  // namespace
