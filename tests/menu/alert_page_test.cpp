// The "Alert Notification Setup" page: three TCP alert destinations of the
// custom section, shown and edited one set at a time.
#include <gtest/gtest.h>

#include <cstring>

#include "event_page_fixture.h"
#include "menu/callback_alert.h"

namespace {

// Each test starts from three known destinations written straight into the raw configuration and
// then loaded into the option records. A test changes or applies an option and checks either the
// record or the stored bytes, so both directions are covered.
class alert_page : public evttest::EventPage {
 protected:
  void SetUp() override {
    EventPage::SetUp();
    // Three distinct destinations: address k.k.k.k, port 1000 + k, mode k, interval 10 + k.
    for (int k = 0; k < 3; ++k) {
      tCustomDest& d = Dest(k);
      for (uint8_t& b : d.addr) b = static_cast<uint8_t>(10 + k);
      d.port = static_cast<uint16_t>(1000 + k);
      // The stored modes are 1, 2 and 3, which is why set 1 reads back as mode 2 below.
      d.opt[0] = static_cast<uint8_t>(k + 1);
      d.opt[1] = static_cast<uint8_t>(10 + k);
    }
    // The records take their values from the section, so loading has to follow the writes above.
    for (int id : {kOptAlertMode, kOptAlertIp, kOptAlertPort, kOptAliveInterval}) Load(id);
  }
  // The reference points into the live configuration, so a write through it changes the bytes the
  // page loads from.
  static tCustomDest& Dest(int k) {
    return reinterpret_cast<tCustomConfig*>(pCfg->raw + kCfgCustom)->Destination[k];
  }
  void ChooseSet(int k) { Change(kOptAlertSet, 0, k); }
};

TEST_F(alert_page, ChoosingASetShowsItAndEditsOnlyIt) {
  ChooseSet(1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Value(kOptAlertIp, i), 11);
  EXPECT_EQ(Value(kOptAlertMode, 1), 2);
  EXPECT_EQ(Value(kOptAlertPort, 1), 1001);
  EXPECT_EQ(Value(kOptAliveInterval, 1), 11);
  for (int id : {kOptAlertMode, kOptAlertPort, kOptAliveInterval}) EXPECT_EQ(Rec(id)->v.arg_idx, 1) << id;

  // A copy of the whole section lets the loop below catch a write that lands in another set.
  uint8_t before[sizeof(tCustomConfig)];
  memcpy(before, pCfg->raw + kCfgCustom, sizeof before);
  Apply(kOptAlertPort, 1, 0x1234);
  // Destination 2 sits at 32 + 8 of the section, its port 4 bytes in.
  for (size_t i = 0; i < sizeof before; ++i) {
    // 32 + 8 + 4 = 44, and the port is stored high byte first: 0x1234 gives 0x12 at 44 and 0x34 at
    // 45.
    const uint8_t want = i == 44 ? 0x12 : i == 45 ? 0x34 : before[i];
    EXPECT_EQ(pCfg->raw[kCfgCustom + i], want) << "byte " << i;
  }
}

TEST_F(alert_page, EnteringThePageShowsTheChosenSet) {
  // The set is put in the record without a change event, so only the enter event can bring the
  // other items to set 2.
  Rec(kOptAlertSet)->v.arg_vec[0] = 2;
  Rec(kOptAlertIp)->v.arg_idx = 3;
  EXPECT_EQ(OptCall(Rec(kOptAlertSetup), 0, kOptEvEnter, sd_, 0), 1);
  EXPECT_EQ(Value(kOptAlertIp, 0), 12);
  EXPECT_EQ(Rec(kOptAlertPort)->v.arg_idx, 2);
  EXPECT_EQ(Rec(kOptAlertIp)->v.arg_idx, 3);  // its own cursor stays
}

TEST_F(alert_page, AliveIntervalIsOfferedOnlyForAliveModes) {
  const struct {
    int mode;
    uint8_t disabled;
  } cases[] = {{0, 1}, {1, 1}, {2, 0}, {3, 0}};
  Dest(0).opt[0] = 4;  // an address was entered: the bit stays
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Apply(kOptAlertMode, 0, c.mode);
    // The mode is replaced under bit 4: mode 2 is stored as 6.
    EXPECT_EQ(Dest(0).opt[0], 4 | c.mode);
    EXPECT_EQ(Rec(kOptAliveInterval)->disabled, c.disabled);
    // 9 matches no case, so choosing the set must write the flag again.
    Rec(kOptAliveInterval)->disabled = 9;
    ChooseSet(0);
    EXPECT_EQ(Rec(kOptAliveInterval)->disabled, c.disabled);
  }
}

TEST_F(alert_page, AStoredZeroIntervalLoadsAndStoresAs120) {
  Dest(2).opt[1] = 0;
  Load(kOptAliveInterval);
  EXPECT_EQ(Value(kOptAliveInterval, 2), 120);
  EXPECT_EQ(Dest(2).opt[1], 120);
  Event(kOptAliveInterval, kOptEvApply, 2);
  EXPECT_EQ(Dest(2).opt[1], 120);
}

TEST_F(alert_page, AnAddressMarksTheChosenSet) {
  ChooseSet(2);
  const int addr[4] = {192, 168, 1, 20};
  for (int i = 0; i < 4; ++i) Rec(kOptAlertIp)->v.arg_vec[i] = addr[i];
  // The event names only octet 3, yet octet 0 is stored as well.
  Event(kOptAlertIp, kOptEvApply, 3);
  EXPECT_EQ(Dest(2).addr[0], 192);
  EXPECT_EQ(Dest(2).addr[3], 20);
  // Set 2 keeps its mode 3 and gains bit 4, giving 7.
  EXPECT_EQ(Dest(2).opt[0], 3 | 4);
  EXPECT_EQ(Dest(1).addr[0], 11);
}

}  // namespace
