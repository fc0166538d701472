// ctest-labels: core
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/port_assign.h"
#include "core/serial_ops.h"
#include "core_ops_reset.h"
#include "opt_tree_fixture.h"

namespace {

// What the device rows were asked, in order.
std::vector<std::string> g_port_calls;
// What the replaced GPS_DeInit returns. The replacement captures nothing, so a test sets its
// result through this global.
int g_gps_result = 0;

// Gives each test a zeroed config, a fresh option tree and an empty port table. The dial, POS and
// GPS calls are replaced by ones that only append a line to g_port_calls, so a test can tell which
// device was opened or closed, and in what order.
class port_assign : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCoreOps();
    memset(pCfg->raw, 0, kDVRConfigSize);
    sd = DVR_GetStateDesc();
    sd->brand_idx = 0;
    // With a step of 0 a sync keeps the choice it is given; the stepping test sets its own.
    sd->arg_step = 0;
    tree = opt_tree::Build();
    DVR_ResetPortTable();
    g_port_calls.clear();
    g_gps_result = 0;
    PORT_DialOps()->DIAL_Execute = [](int cmd, void (*cb)(UnitInfo*)) {
      // The callback shows as "cb" or "0", so "dial 0 0" is command 0 with a null callback.
      g_port_calls.push_back("dial " + std::to_string(cmd) + (cb ? " cb" : " 0"));
      return 0;
    };
    CORE_SerialOps()->POS_OpenFd = [] { g_port_calls.push_back("pos open"); return 0; };
    CORE_SerialOps()->POS_CloseFd = [] { g_port_calls.push_back("pos close"); return 0; };
    CORE_SerialOps()->GPS_DeInit = [] { g_port_calls.push_back("gps close"); return g_gps_result; };
  }
  void TearDown() override {
    ResetCoreOps();
    PORT_ResetDialOps();
    DVR_ResetPortTable();
    // TearDown runs before the fixture's members are destroyed, so the array is emptied while the
    // tree still exists.
    memset(OptArray, 0, sizeof(OptArray));
  }
  // The port item of a label on a service's page.
  OptDesc* item(const char* page, const char* label) {
    // Searches in two steps because labels such as "Serial Port" occur on several pages; the
    // second search begins at the page.
    return FindOptByNameFrom(FindOptByName(page), label);
  }
  const char* shown(const char* page) {
    OptDesc* menu = FindOptByNameFrom(FindOptByName(page), "Port Selection");
    // A missing menu or summary gives an empty string, so the comparison fails instead of
    // crashing.
    return menu && menu->p.summary ? menu->p.summary[0] : "";
  }
  StateDesc* sd = nullptr;
  std::unique_ptr<opt_tree::Tree> tree;
};

TEST_F(port_assign, mask_table_offers_by_entry) {
  // Bit n set withholds service n. 0x3C sets bits 2 to 5 and leaves 0 and 1 on offer; 0x2C sets 2,
  // 3 and 5, so 4 is offered too; 0x00 withholds nothing.
  const struct { int entry; uint32_t mask; } cases[] = {
      {0, 0x3C}, {4, 0x2C}, {5, 0x28}, {14, 0x04}, {15, 0x00},
  };
  for (const auto& c : cases) EXPECT_EQ(kPortServiceMask[c.entry], c.mask) << c.entry;
  for (uint32_t m : kPortServiceMask) EXPECT_EQ(m & 1, 0u);  // NONE is always offered
}

TEST_F(port_assign, stored_ports_by_service) {
  pCfg->raw[kCfgGpsPort] = 2;
  // Service 2 keeps its port from bit 2 up, here port 3. The low bit belongs to something else and
  // must survive a port change: 13 becomes 17 below.
  wr_be32(pCfg->raw, kCfgDialOut, 3u << 2 | 1);
  pCfg->raw[kCfgPosPort] = 4;
  pCfg->raw[kCfgDialPort] = 1;
  pCfg->raw[kCfgMobilePort] = 9;
  // Each port is looked up by the service that stores it; port 5 is stored by none and gives 0.
  const struct { int port, service; } cases[] = {{1, 1}, {2, 3}, {3, 2}, {4, 4}, {5, 0}};
  for (const auto& c : cases) EXPECT_EQ(DVR_GetPortService(c.port, sd), c.service) << c.port;
  // Service 6 is past the last one and is refused, whereas 2 is accepted.
  EXPECT_EQ(DVR_SetServicePortIdx(kOptEvApply, 6, 1, sd), -1);
  EXPECT_EQ(DVR_SetServicePortIdx(kOptEvApply, 2, 4, sd), 0);
  EXPECT_EQ(rd_be32(pCfg->raw, kCfgDialOut), 4u << 2 | 1);  // the other bits stay
}

TEST_F(port_assign, gps_moved_to_rear_top_frees_the_front_port_on_load) {
  pCfg->raw[kCfgGpsPort] = 2;
  OptDesc* front = item("GPS Setup", "USB Port-Front");
  OptDesc* rear = item("GPS Setup", "USB Port-Rear Top");
  DVR_PortSelectCallback(kOptEvLoad, front, sd);
  EXPECT_EQ(DVR_PortTableService(2), 3);
  // The summary text is padded on the left to 12 characters.
  EXPECT_STREQ(shown("GPS Setup"), "       USB F");

  // Moves the stored port behind the table's back; the table still has GPS on port 2 until the
  // next load.
  pCfg->raw[kCfgGpsPort] = 3;
  // The -1 does not mean that nothing happened: the table and the summary have both changed by the
  // lines below.
  EXPECT_EQ(DVR_PortSelectCallback(kOptEvLoad, rear, sd), -1);
  // A port freed by a load reads -1, while one set to none by an apply reads 0, as the modem test
  // shows.
  EXPECT_EQ(DVR_PortTableService(2), -1);
  EXPECT_EQ(DVR_PortTableService(3), 3);
  EXPECT_STREQ(shown("GPS Setup"), "     USB R-T");
  EXPECT_EQ(pCfg->raw[kCfgGpsPort], 3);  // a page load stores nothing
  // The rear-top item shows GPS on every page.
  for (const char* page :
       {"Modem Setup", "SMS Setup", "GPS Setup", "Input Setup", "Mobile Internet Setup"}) {
    OptDesc* o = item(page, "USB Port-Rear Top");
    ASSERT_NE(o, nullptr) << page;
    EXPECT_EQ(o->v.arg_vec[0], 3) << page;
  }
  EXPECT_TRUE(g_port_calls.empty());  // nothing opened or closed on load
}

TEST_F(port_assign, stepping_skips_masked_and_held_services_and_always_ends) {
  // Services are tried in the step's direction, wrapping after 5, past those masked or held by
  // another port. From 5 upward with 0 and 3 masked and 1 and 5 held: 0 is masked, 1 is held, 2 is
  // taken. If nothing fits, the search still ends on 0, even when bit 0 is masked. A step of 0
  // keeps the start value although another port holds it.
  const struct {
    const char* name;
    uint32_t mask;
    int others[3];  // front, rear top, rear bottom on the POS page
    int start, step, want;
  } cases[] = {
      {"masked skipped", kPortServiceMask[5], {2, 0, 0}, 2, 1, 4},
      {"wrap past masked NONE and held", (1u << 0) | (1u << 3), {1, 5, 0}, 5, 1, 2},
      {"down over held", 0, {4, 3, 0}, 4, -1, 2},
      {"no step keeps the choice", 0, {4, 0, 0}, 4, 0, 4},
      {"only held offers end on NONE", kPortServiceMask[4], {0, 1, 4}, 4, 1, 0},
      {"only held offers end on NONE going down", kPortServiceMask[4], {0, 1, 4}, 4, -1, 0},
      {"everything masked ends on NONE", 0xFFFFFFFF, {1, 0, 0}, 1, 1, 0},
  };
  for (const auto& c : cases) {
    // A new tree for each row, so choices and masks of the row before do not leak in. Items must
    // be looked up after this, as the old tree is freed.
    tree = opt_tree::Build();
    // Makes the sync read brand_optmask[2], the entry filled below.
    sd->brand_idx = 2;
    sd->arg_step = c.step;
    OptDesc* serial = item("Input Setup", "Serial Port");
    for (OptDesc* o : opt_tree::All(*tree, "Serial Port")) o->brand_optmask[2] = c.mask;
    const char* others[3] = {"USB Port-Front", "USB Port-Rear Top", "USB Port-Rear Bottom"};
    for (int i = 0; i < 3; ++i) item("Input Setup", others[i])->v.arg_vec[0] = c.others[i];
    DVR_PortSelectSync(serial, c.start, sd);
    // The choice must appear on the port's item on each page, not just on the one that was
    // stepped.
    for (OptDesc* o : opt_tree::All(*tree, "Serial Port")) EXPECT_EQ(o->v.arg_vec[0], c.want) << c.name;
  }
}

TEST_F(port_assign, applying_none_to_the_modem_port_stops_dial_up) {
  pCfg->raw[kCfgDialPort] = 1;
  OptDesc* serial = item("Modem Setup", "Serial Port");
  // The load puts service 1 on port 1 in the table, so the apply below has something to free.
  DVR_PortSelectCallback(kOptEvLoad, serial, sd);
  ASSERT_EQ(DVR_PortTableService(1), 1);
  serial->v.arg_vec[0] = 0;
  DVR_PortSelectCallback(kOptEvApply, serial, sd);
  EXPECT_EQ(g_port_calls, std::vector<std::string>{"dial 0 0"});
  EXPECT_EQ(pCfg->raw[kCfgDialPort], 0);
  EXPECT_EQ(DVR_PortTableService(1), 0);
}

TEST_F(port_assign, text_opens_the_pos_port_on_apply_only) {
  pCfg->raw[kCfgPosPort] = 2;
  OptDesc* front = item("Input Setup", "USB Port-Front");
  DVR_PortSelectCallback(kOptEvLoad, front, sd);
  EXPECT_TRUE(g_port_calls.empty());
  EXPECT_STREQ(shown("Input Setup"), "       USB F");

  OptDesc* rear = item("Input Setup", "USB Port-Rear Bottom");
  DVR_PortSelectCallback(kOptEvLoad, rear, sd);
  rear->v.arg_vec[0] = 4;
  // A changed choice alone opens nothing; the device is touched at the apply that follows.
  DVR_PortSelectCallback(kOptEvChanged, rear, sd);
  EXPECT_TRUE(g_port_calls.empty());
  DVR_PortSelectCallback(kOptEvApply, rear, sd);
  // Exactly one open and no close, although the stored port moves from 2 to 4.
  EXPECT_EQ(g_port_calls, std::vector<std::string>{"pos open"});
  EXPECT_EQ(static_cast<int8_t>(pCfg->raw[kCfgPosPort]), 4);
}

TEST_F(port_assign, freeing_a_service_closes_its_device) {
  // A null call means no device is touched: services 2 and 5 have nothing to close here. The
  // second row makes the GPS close fail.
  const struct { int service, gps_result; const char* call; bool logged; } cases[] = {
      {3, 0, "gps close", false}, {3, -1, "gps close", true}, {4, 0, "pos close", false},
      {2, 0, nullptr, false}, {5, 0, nullptr, false},
  };
  for (const auto& c : cases) {
    g_port_calls.clear();
    g_gps_result = c.gps_result;
    testing::internal::CaptureStdout();
    // Port 0 frees the service. The result is 0 even when the close fails; that failure is only
    // logged.
    EXPECT_EQ(DVR_SetServicePortIdx(kOptEvApply, c.service, 0, sd), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_port_calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
    EXPECT_EQ(out.find("GPS_CloseSerialPort() return error") != std::string::npos, c.logged);
  }
}

TEST_F(port_assign, a_record_that_is_no_port_item_is_refused) {
  testing::internal::CaptureStdout();
  // The main menu record carries no port choice, so it is refused like the null record after it.
  EXPECT_EQ(DVR_PortSelectCallback(kOptEvLoad, (*tree)[opt_tree::kMainMenu], sd), -1);
  EXPECT_EQ(DVR_PortSelectCallback(kOptEvLoad, nullptr, sd), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("no valid arg_vec found"), std::string::npos);
  // Here the item is a real one and the event is unknown, which gives -1 as well.
  EXPECT_EQ(DVR_PortSelectCallback(0x9999, item("GPS Setup", "Serial Port"), sd), -1);
}

}  // namespace
