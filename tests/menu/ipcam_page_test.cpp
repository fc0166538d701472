// "IP Camera": the connection record a channel streams from, its start and
// stop, the search for cameras and the camera's own settings, against a
// fixture camera that keeps one context per channel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/net_info.h"
#include "core/net_services.h"
#include "event_page_fixture.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_lookup.h"
#include "menu/callback_camera.h"
#include "menu/page_ops.h"
#include "ui/menu_draw.h"

namespace {

// Eight channels in all, numbered from 0, so channel 5 lies in the upper four; the tests work on
// this one throughout.
constexpr int kIpcAnalog = 4, kIpcIp = 4, kIpcCh = 5;

// The fixture camera: the commands queued, the settings it offers and
// whether it takes new ones; the devices discovery answers.
struct FixtureCamera {
  // Kept in the order queued and not cleared within a test, so a later command is read with
  // back().
  std::vector<std::pair<int, int>> cmds;  // {command, channel}
  uint32_t offered = 0;
  int applies = 1;
  uint32_t applied_mask = 0;
  int applied_value = 0;  // of slot 2
  // The kDiscover bits of the methods that ran, gathered with OR because one search may call
  // several.
  int methods_asked = 0;
  std::vector<UnitInfo> devices;
} g_cam;

int AddCmd(int cmd, RTSP_ClientContext* c) {
  g_cam.cmds.emplace_back(cmd, static_cast<int>(c->ch));
  return 0;
}
// Slot i reads as 10 * i, so slot 2 starts at 20. The return value is a bit mask with bit i for
// slot i: 0b0110 offers slots 1 and 2, and 0 stands for a camera whose settings can't be read.
int ReadSettings(RTSP_ClientContext*, tRtspCamSettingsCopy* out) {
  for (int i = 0; i < kRtspCamSettings; ++i) {
    out->slot[i] = RTSP_CamSetting{};
    out->slot[i].max = 100;
    out->slot[i].value = 10 * i;
    out->slot[i].argtype = ARGTYPE_INT;
    out->slot[i].width = 3;
  }
  return static_cast<int>(g_cam.offered);
}
// Keeps the mask of changed slots and the value of slot 2 for the test to check; setting applies
// to 0 makes the camera refuse.
int ApplySettings(RTSP_ClientContext*, const tRtspCamSettingsCopy* copy, uint32_t changed) {
  g_cam.applied_mask = changed;
  g_cam.applied_value = copy->slot[2].value;
  return g_cam.applies;
}
// Each discovery method hands over its own copy of the fixture list.
int Found(UnitInfo** list, int method) {
  g_cam.methods_asked |= method;
  *list = static_cast<UnitInfo*>(calloc(g_cam.devices.size() + 1, sizeof(UnitInfo)));
  // With no devices there is nothing to copy, and data() of an empty vector may be null, which
  // memcpy must not be given. The extra element in the calloc keeps the requested size above zero
  // in that case.
  if (!g_cam.devices.empty()) memcpy(*list, g_cam.devices.data(), g_cam.devices.size() * sizeof(UnitInfo));
  return static_cast<int>(g_cam.devices.size());
}

UnitInfo Device(const char* brand, const char* ip) {
  UnitInfo u{};
  snprintf(u.model, sizeof u.model, "%s", brand);
  snprintf(u.proj, sizeof u.proj, "%s", "IPCAM");
  // Copies no terminator: a shorter address ends at the zeros from u{}, while one that fills the
  // field has no end mark.
  memcpy(u.ip, ip, strnlen(ip, sizeof u.ip));
  return u;
}

class ipcam_page : public evttest::EventPage {
 protected:
  void SetUp() override {
    EventPage::SetUp();
    // The fixture camera is a global, so without this a test would see the commands and settings
    // of the one before.
    g_cam = FixtureCamera{};
    sd_->total_chnr = kIpcAnalog + kIpcIp;
    sd_->total_ipcam = kIpcIp;
    sd_->chbits_ipcamloss = sd_->ipcam_menu_stop = 0;
    MENU_IpcamOps()->RTSP_AddCmd = AddCmd;
    MENU_IpcamOps()->RTSP_ReadCamSettingsCopy = ReadSettings;
    MENU_IpcamOps()->RTSP_ApplyCamSettingsCopy = ApplySettings;
    tNetServiceOps* net = CORE_NetServiceOps();
    net->UPNPC_Search = [](UnitInfo** l) { return Found(l, kDiscoverUpnp); };
    net->DM_GetAllUnit = [](const char*, UnitInfo** l, const char*, unsigned) { return Found(l, kDiscoverUnits); };
    net->ONVIF_DiscoverDevice = [](UnitInfo** l) { return Found(l, kDiscoverOnvif); };
    Conn()->flags = kIpCamFlagOn;
    // Seven bytes, the six letters and their terminator.
    memcpy(Conn()->password, "secret", 7);
    set(kOptIpSelect, kIpcCh);
    // Monitor 0 starts inside the camera's settings page, so that a fall back to the parent shows
    // as a change of cur_node.
    MonDesc& m = sd_->mon[0];
    m.cur_state = &StateFunc_Menu;
    m.cur_node = Rec(kOptDeviceSetup);
  }
  void TearDown() override {
    // The leave event goes out while sd_ and the fixture's operations are still in place; both
    // resets and the base TearDown come after it.
    OptCall(Rec(kOptDeviceSearch), 0, kOptEvLeave, sd_, 0);
    MENU_ResetIpcamOps();
    CORE_ResetNetServiceOps();
    EventPage::TearDown();
  }
  // Points straight into the raw configuration, so a write through it changes the record the page
  // itself reads.
  static tRTSPClientConfig* Conn(int ch = kIpcCh) { return reinterpret_cast<tRTSPClientConfig*>(pCfg->raw + CFG_IpCamOff(ch)); }
  static void set(int id, int v) { MENU_Rec(id)->v.arg_vec[0] = v; }
  // The channel's text starts at ch times that channel's own arg_vec entry, which holds the cell
  // size here and not a value.
  static char* Slot(int id, int ch) { return MENU_Rec(id)->v.optlist + ch * MENU_Rec(id)->v.arg_vec[ch]; }
  int32_t Enter(int id) { return OptCall(Rec(id), 0, kOptEvEnter, sd_, 0); }
  std::string LastBox() const { return sent_.empty() ? "" : sent_.back().text; }
};

TEST_F(ipcam_page, StoppingAChannelQueuesStopAndOpensItsConnectionForEditing) {
  Apply(kOptActivated, kIpcCh, 0);
  // Comparing the whole list also proves that stopping queues a single command.
  EXPECT_EQ(g_cam.cmds, (std::vector<std::pair<int, int>>{{11, kIpcCh}}));
  EXPECT_FALSE(Conn()->flags & kIpCamFlagOn);
  EXPECT_EQ(sd_->chbits_ipcamloss, 1u << kIpcCh);
  EXPECT_EQ(sd_->ipcam_menu_stop, 1u << kIpcCh);
  // The connection can be edited while the channel is stopped and is locked once it runs; the
  // status item goes the other way.
  for (int id : {kOptIpHost, kOptIpModelSelect, kOptConnSetup, kOptDeviceSearch}) EXPECT_EQ(Rec(id)->disabled, 0) << id;
  EXPECT_EQ(Rec(kOptStatus)->disabled, 1);

  Apply(kOptActivated, kIpcCh, 1);
  EXPECT_EQ(g_cam.cmds.back(), std::make_pair(10, kIpcCh));
  EXPECT_TRUE(Conn()->flags & kIpCamFlagOn);
  EXPECT_EQ(sd_->chbits_ipcamloss, 0u);
  EXPECT_EQ(sd_->ipcam_menu_stop, 0u);
  for (int id : {kOptIpHost, kOptIpModelSelect, kOptConnSetup, kOptDeviceSearch}) EXPECT_EQ(Rec(id)->disabled, 1) << id;
  EXPECT_EQ(Rec(kOptStatus)->disabled, 0);
}

TEST_F(ipcam_page, AnOnvifCameraIsSearchedByOnvifAloneAndKeepsItsStreamFormat) {
  const struct {
    int model, methods;
    uint8_t format_off;
  } cases[] = {{17, kDiscoverOnvif, 1}, {2, kDiscoverUpnp | kDiscoverUnits | kDiscoverOnvif, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    // The model sits in the top byte of flags. The plain assignment also zeroes the bits below it
    // that SetUp may have set.
    Conn()->flags = static_cast<uint32_t>(c.model) << 24;
    // Found adds bits and never clears them, so the ONVIF bit of the first case would hide a
    // missing ONVIF call in the second.
    g_cam.methods_asked = 0;
    Enter(kOptDeviceSearch);
    EXPECT_EQ(g_cam.methods_asked, c.methods);
    Enter(kOptConnSetup);
    EXPECT_EQ(Rec(kOptIpFormatSelect)->disabled, c.format_off);
  }
}

TEST_F(ipcam_page, ALongBrandIsCutToSeventeenCharacters) {
  // Twenty letters and nineteen, either side of the limit: the first becomes 17 letters and three
  // dots, again 20 characters, and the second stays whole.
  g_cam.devices = {Device("ABCDEFGHIJKLMNOPQRST", "10.0.0.7"), Device("ABCDEFGHIJKLMNOPQRS", "10.0.0.8")};
  // Model 17 asks a single method, so each device is handed over once and the list has two rows.
  Conn()->flags = 17u << 24;
  Enter(kOptDeviceSearch);
  ASSERT_NE(sd_->curr_list, nullptr);
  ASSERT_EQ(sd_->curr_list->count, 2);
  EXPECT_STREQ(sd_->curr_list->items[0].text[0], "ABCDEFGHIJKLMNOPQ...");
  EXPECT_STREQ(sd_->curr_list->items[1].text[0], "ABCDEFGHIJKLMNOPQRS");
  EXPECT_STREQ(sd_->curr_list->items[0].text[2], "10.0.0.7");
}

TEST_F(ipcam_page, AChosenDeviceBecomesTheHostUnlessItsAddressHoldsABlank) {
  g_cam.devices = {Device("Cam", "10.0.0.7"), Device("Odd", "10.0.0.9 x")};
  Conn()->flags = 17u << 24;
  memcpy(Conn()->host, "old", 4);
  Rec(kOptIpHost)->v.arg_idx = kIpcCh;
  const struct {
    int row;
    const char* host;
  } cases[] = {{1, "old"}, {0, "10.0.0.7"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    Enter(kOptDeviceSearch);
    sd_->curr_list->sel = c.row;
    // Sets by hand what an open list looks like, with the menu as the state to return to.
    // Confirming closes the list and goes to the parent page for the refused address too.
    MonDesc& m = sd_->mon[0];
    m.cur_node = Rec(kOptDeviceSearch);
    m.prev_state = &StateFunc_Menu;
    m.cur_state = &StateFunc_ListMenu;
    EXPECT_EQ(OptCall(Rec(kOptDeviceSearch), 0, kOptEvListConfirm, sd_, 0), 1);
    EXPECT_STREQ(Conn()->host, c.host);
    EXPECT_EQ(m.cur_node, Rec(kOptIpCamera));
    EXPECT_EQ(m.cur_state.load(), &StateFunc_Menu);
  }
}

TEST_F(ipcam_page, AdvancedOptionsWriteThePortAndProtocolOrLeaveThemToTheModel) {
  // Both values are typed before the switch is applied, since turning it on is what writes them to
  // the record.
  Rec(kOptIpRtspPort)->v.arg_vec[kIpcCh] = 8554;
  Rec(kOptIpProtocol)->v.arg_vec[kIpcCh] = 2;
  Apply(kOptIpAdvanced, kIpcCh, 1);
  EXPECT_EQ(Conn()->rtsp_port, 8554);
  EXPECT_EQ(IPCAM_Method(Conn()->flags), 2);
  EXPECT_FALSE(Conn()->flags & kIpCamFlagModelTable);
  EXPECT_EQ(Rec(kOptIpRtspPort)->disabled, 0);
  Apply(kOptIpAdvanced, kIpcCh, 0);
  EXPECT_TRUE(Conn()->flags & kIpCamFlagModelTable);
  EXPECT_EQ(Rec(kOptIpRtspPort)->disabled, 1);
  EXPECT_EQ(Rec(kOptIpProtocol)->disabled, 1);
}

TEST_F(ipcam_page, AnUnreadableCameraAndARefusedApplyGoBackToTheParent) {
  FrontEndOwns();
  g_cam.offered = 0;
  EXPECT_EQ(Enter(kOptDeviceSetup), kStateBoxShown);
  EXPECT_EQ(LastBox(), "Cannot get config from the IP device");
  EXPECT_EQ(sd_->mon[0].cur_node, Rec(kOptIpCamera));
  EXPECT_EQ(sd_->mon[0].cur_state.load(), &StateFunc_AnyKeyReturn);

  // The failed read left the monitor at the parent page waiting for a key, so it is put back for
  // the second half.
  sd_->mon[0].cur_state = &StateFunc_Menu;
  sd_->mon[0].cur_node = Rec(kOptDeviceSetup);
  g_cam.offered = 0b0110;
  EXPECT_EQ(Enter(kOptDeviceSetup), 1);
  EXPECT_EQ(Rec(kOptDevSetupFirst + 2)->disabled, 0);
  EXPECT_EQ(Value(kOptDevSetupFirst + 2, kIpcCh), 20);
  EXPECT_EQ(Rec(kOptDevSetupFirst + 3)->vis_hidden, 1);
  // Slot 2 goes from 20 to 25. Slot 1 is offered as well but untouched, so the mask handed to the
  // camera is 0b0100 and not 0b0110.
  Apply(kOptDevSetupFirst + 2, kIpcCh, 25);
  g_cam.applies = 0;
  EXPECT_EQ(Apply(kOptDevApply, 0, 1), kStateBoxShown);
  EXPECT_EQ(g_cam.applied_mask, 0b0100u);
  EXPECT_EQ(g_cam.applied_value, 25);
  EXPECT_EQ(LastBox(), "Cannot set the IP device");
  EXPECT_EQ(sd_->mon[0].cur_node, Rec(kOptIpCamera));
}

TEST_F(ipcam_page, AnAccountTheRecordCannotHoldIsRefused) {
  const struct {
    const char* typed;
    const char* stored;
  } cases[] = {{"abcdefghijklmnop", "admin"}, {"abcdefghijklmno", "abcdefghijklmno"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    memset(Conn()->user, 0, sizeof Conn()->user);
    // Copies five letters without a terminator; the memset before it supplies the end.
    memcpy(Conn()->user, "admin", 5);
    Rec(kOptIpAccount)->v.arg_idx = kIpcCh;
    snprintf(Slot(kOptIpAccount, kIpcCh), 32, "%s", c.typed);
    Event(kOptIpAccount, kOptEvApply, kIpcCh);
    EXPECT_EQ(std::string(Conn()->user, strnlen(Conn()->user, sizeof Conn()->user)), c.stored);
    EXPECT_EQ(Conn()->user[15], '\0');
    // After a refusal the edit text goes back to the stored name, so the page doesn't show an
    // account that was not taken.
    EXPECT_STREQ(Slot(kOptIpAccount, kIpcCh), c.stored);
    EXPECT_STREQ(Conn()->password, "secret");
  }
}

}  // namespace
