// ctest-labels: core
// Re-applying a whole configuration: the menu walk and its callback order,
// the key-mask banks, the IP-camera status texts and the settings no single
// record owns (web port written back, users exported, channel masks).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"
#include "core/reapply.h"
#include "core/startup_channels.h"
#include "core/startup_modules.h"
#include "core/unit_config.h"
#include "core/web_users.h"
#include "core_ops_reset.h"
#include "sim/board.h"
#include "test_util.h"

namespace {

// Exercises configuration re-apply routines against process-wide state: the config block, the
// state descriptor, the menu item table and the core's replaceable hooks. The walk test builds a
// small menu tree and compares the order in which its callbacks ran. The camera test puts its own
// items in the table and reads the texts written into them, while the re-init test captures the
// port handed to the listen hook. Because that state outlives a test, replaced table entries and
// hooks are put back at the end.
std::vector<std::string> g_reapply_calls;

// Event 0x1000 is logged as a page call and any other event as a value call, so one list shows
// both the order and the kind of each call.
int32_t record_cb(int, int event, StateDesc*, OptDesc* o, int, int, int) {
  g_reapply_calls.push_back(std::string(o->label[0]) + (event == 0x1000 ? ":page" : ":value"));
  return 0;
}

// A node with its English label.
struct Node {
  OptDesc o{};
  const char* labels[1];
  // The label pointer aims at the node's own array, so a copied Node would still point into the
  // original. Passing cb as false leaves the callback null, for the node the walk must pass over
  // silently.
  Node(const char* name, uint32_t kind, bool cb = true) {
    labels[0] = name;
    o.label = labels;
    o.kind = kind;
    o.callback = cb ? record_cb : nullptr;
  }
};

// Links children into a ring under parent.
void LinkRing(Node& parent, std::vector<Node*> kids) {
  // Needs at least one child, since kids[0] is read unchecked. The last child links back to the
  // first, and an only child links to itself, so a walker has to stop at the head again rather
  // than at null.
  parent.o.p.child_head = &kids[0]->o;
  for (size_t i = 0; i < kids.size(); ++i) {
    kids[i]->o.parent = &parent.o;
    kids[i]->o.next = &kids[(i + 1) % kids.size()]->o;
  }
}

TEST(reapply, WalkAppliesEachPageBeforeDescending) {
  Node root("root", kOptSubmenu), a("A", kOptValue), b("B", kOptSubmenu), c("C", kOptSubmenu),
      d("D", kOptValue), c1("C1", kOptValue), c2("C2", kOptSubmenu), c21("C21", kOptValue),
      quiet("quiet", kOptValue, false), list("L", kOptListPage);
  LinkRing(root, {&a, &b, &c, &d, &quiet, &list});
  LinkRing(c, {&c1, &c2});
  LinkRing(c2, {&c21});
  g_reapply_calls.clear();
  EXPECT_EQ(DVR_ReapplyMenuTree(&root.o, 0, DVR_GetStateDesc()), 0);
  // All of root's children are called before C is entered, which is why D and L come ahead of C1.
  // The same holds one level down: C2 gets its page call first, then C21 its value call. B has no
  // children and adds only its page call.
  EXPECT_EQ(g_reapply_calls, (std::vector<std::string>{"A:value", "B:page", "C:page", "D:value", "L:page", "C1:value",
                                               "C2:page", "C21:value"}));
  g_reapply_calls.clear();
  EXPECT_EQ(DVR_ReapplyMenuTree(nullptr, 0, DVR_GetStateDesc()), 0);
  EXPECT_TRUE(g_reapply_calls.empty());
}

TEST(reapply, KeyMaskBanks) {
  // The table belongs to a bank of 16 channels, not to one channel: 0 and 15 share an address, and
  // 16 starts the second bank. Numbers outside 0 to 31 give null.
  EXPECT_EQ(DVR_GetChKeyMaskTable(0), pCfg->raw + 8484);
  EXPECT_EQ(DVR_GetChKeyMaskTable(15), pCfg->raw + 8484);
  EXPECT_EQ(DVR_GetChKeyMaskTable(16), pCfg->raw + 14388);
  EXPECT_EQ(DVR_GetChKeyMaskTable(31), pCfg->raw + 14388);
  EXPECT_EQ(DVR_GetChKeyMaskTable(32), nullptr);
  EXPECT_EQ(DVR_GetChKeyMaskTable(-1), nullptr);
}

TEST(reapply, StreamingFormatSuffixByProfile) {
  const struct {
    int profile;
    const char* text;
  } cases[] = {{66, "H.264(BL)"}, {77, "H.264(MP)"}, {100, "H.264(HP)"}, {110, "H.264(HP)"},
               {122, "H.264(HP)"}, {144, "H.264(HP)"}, {88, "H.264"}, {0, "H.264"}};
  char out[32];
  for (const auto& c : cases) {
    DVR_FormatWithProfile(out, sizeof out, "H.264", c.profile);
    EXPECT_STREQ(out, c.text) << c.profile;
  }
  // Six bytes hold "H.264" and its terminator exactly, so nothing of the "(HP)" suffix may be
  // written.
  char small[6];
  DVR_FormatWithProfile(small, sizeof small, "H.264", 100);
  EXPECT_STREQ(small, "H.264") << "cut to the destination";
}

// Value items with option texts of width w, a block per language.
struct Item {
  OptDesc o{};
  std::vector<char> texts;
  std::vector<int32_t> values;
  Item(int w, std::vector<std::string> opts, int channels) {
    o.kind = kOptValue;
    o.v.width = w;
    o.v.arg_max = static_cast<int32_t>(opts.size()) - 1;
    // With options there is a row per option and language; without them a row per channel, which
    // the code under test fills. Each row is w + 1 bytes to leave space for the terminator, so
    // with w = 12 option 1 of the first language starts at byte 13.
    texts.assign((opts.size() > 0 ? opts.size() : static_cast<size_t>(channels)) * (w + 1) * kOptNameLanguages, 0);
    for (int lang = 0; lang < kOptNameLanguages; ++lang)
      for (size_t i = 0; i < opts.size(); ++i)
        snprintf(&texts[(lang * opts.size() + i) * (w + 1)], static_cast<size_t>(w + 1), "%s", opts[i].c_str());
    o.v.optlist = texts.data();
    values.assign(static_cast<size_t>(channels), 0);
    o.v.arg_vec = values.data();
    o.v.count = channels;
  }
  // Reads the row at index ch of the first language block, so it gives a channel's text only for
  // items built without options.
  std::string Text(int ch) const { return &texts[static_cast<size_t>(ch) * (o.v.width + 1)]; }
};

TEST(reapply, IpCameraStatusTexts) {
  StateDesc* sd = DVR_GetStateDesc();
  sd->pCfg = pCfg;
  pCfg->raw[kCfgLanguage] = 0;
  Item model(12, {"   Generic", "  Vendor-X"}, 32), format(10, {"  H.264", " MPEG4", " MJPEG"}, 32);
  Item shown(8, {}, 32), fmt_shown(10, {}, 32), pps(6, {}, 32), res(10, {}, 32), bw(10, {}, 32), lost(6, {}, 32);
  struct Slot {
    int id;
    Item* item;
  } slots[] = {{221, &model}, {226, &format}, {245, &shown}, {246, &fmt_shown},
               {247, &res}, {248, &pps}, {249, &bw}, {250, &lost}};
  OptDesc* saved[8];
  for (int i = 0; i < 8; ++i) {
    // The table is global and the items are locals, so the old pointers are kept and must go back
    // before the items leave scope.
    saved[i] = OptArray[slots[i].id];
    OptArray[slots[i].id] = &slots[i].item->o;
  }
  // Channel 3 selects the second model, "  Vendor-X", and the third format, " MJPEG"; the leading
  // blanks are there to be stripped.
  model.values[3] = 1;
  format.values[3] = 2;
  // Only channel 3 has a report. Its last field, 100, is the profile that yields the "(HP)"
  // suffix.
  CORE_ReapplyOps()->RTSP_GetStatusReport = [](int ch, tRtspStatusReport* r) {
    if (ch != 3) return -1;
    *r = tRtspStatusReport{"25.0", "1920x1080", "4096kbps", "0.1%", 100};
    return 0;
  };
  uint8_t* rec = DVR_GetIPCamCfg(3);
  ASSERT_NE(rec, nullptr);
  wr_be32(rec, kIpCamFlags, 1);
  DVR_GetIPCamCodecText(sd, 3);
  EXPECT_EQ(shown.Text(3), "Vendor-X") << "white space skipped, cut to the item's width";
  EXPECT_EQ(fmt_shown.Text(3), "MJPEG(HP)");
  // The shift binds tighter than the or, so this is 0x80001: format option 2 stored from bit 18
  // up, with bit 0 kept from before the call.
  EXPECT_EQ(rd_be32(rec, kIpCamFlags), 1u | 2u << 18);
  EXPECT_EQ(pps.Text(3), "25.0");
  EXPECT_EQ(res.Text(3), "1920x1080");
  EXPECT_EQ(bw.Text(3), "4096kbps");
  EXPECT_EQ(lost.Text(3), "0.1%");
  // A channel without a report keeps its report items.
  DVR_GetIPCamCodecText(sd, 4);
  EXPECT_EQ(pps.Text(4), "");
  // An item that does not exist is skipped.
  OptArray[245] = nullptr;
  DVR_GetIPCamCodecText(sd, 3);
  for (int i = 0; i < 8; ++i) OptArray[slots[i].id] = saved[i];
  wr_be32(rec, kIpCamFlags, 0);
  CORE_ResetReapplyOps();
}

TEST(reapply, ReinitWritesTheWebPortBackAndExportsTheUsers) {
  testutil::TempRoot root;
  ASSERT_EQ(SIM_RegisterDevices(), 0);
  StateDesc* sd = DVR_GetStateDesc();
  sd->pCfg = pCfg;
  sd->monbits_on = 0;
  sd->total_chnr = 4;
  // Channels 4 to 31 start out marked and 0 to 3 clear, so bits added for the four channels in use
  // stand out.
  sd->absent_mask[1] = 0xFFFFFFF0;
  // Static, because a lambda without captures can reach it and still convert to the hook's plain
  // function pointer.
  static std::vector<std::pair<int, std::string>> ports;
  ports.clear();
  CORE_StartupUpOps()->RMT_SetListenPort = [](int p, const char* conf) { return ports.push_back({p, conf}), 0; };
  // Channels 1 and 3 get 1, channels 0 and 2 get 0. Their bits, 2 + 8 = 0xA, turn the mask into
  // 0xFFFFFFFA.
  for (unsigned ch = 0; ch < 4; ++ch) wr_be32(DVR_GetCamCfg(ch), 0, ch % 2);
  // A zero port forces the fallback: 80 must reach both the config word and the listen hook.
  wr_be16(pCfg->raw, kCfgWord2188, 0);
  testing::internal::CaptureStdout();
  DVR_ReinitConfig(sd);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Woops!! http_port == 0!"), std::string::npos);
  EXPECT_EQ(rd_be16(pCfg->raw, kCfgWord2188), 80);
  EXPECT_EQ(ports, (std::vector<std::pair<int, std::string>>{{80, "/mtd1/conf/httpd.conf"}}));
  EXPECT_TRUE(std::filesystem::exists(root.path() + "/mtd1/conf/users.db"));
  EXPECT_EQ(sd->absent_mask[1], 0xFFFFFFF0u | 0xA) << "channels 1 and 3 have their camera on";
  wr_be16(pCfg->raw, kCfgWord2188, 8080);
  ports.clear();
  DVR_ReinitConfig(sd);
  EXPECT_EQ(ports.at(0).first, 8080);
  for (unsigned ch = 0; ch < 4; ++ch) wr_be32(DVR_GetCamCfg(ch), 0, 0);
  sd->absent_mask[1] = 0;
  CORE_ResetStartupUpOps();
}

}  // namespace
