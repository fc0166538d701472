/*
 * Checks reading and writing menu items by name, as a web page asks for them, against a small
 * hand-built menu. SetUp puts the process-wide config and state into known values, builds the tree
 * in t_ and registers it with InitOptArray. A request then goes through SetOptCfg4Http or
 * GetOptCfg4Http, and the test looks at the return code, the item's storage and the request;
 * callbacks land in g_calls. TearDown has to follow each SetUp, because OptArray points into t_
 * and the config and state outlive the test.
 */
#include "ui/optcfg_http.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/pb_ops.h"
#include "core/ui_ops.h"
#include "menu_ring.h"

namespace {

// A small tree as the web pages see it: two "DHCP" items, a per-channel
// item, a text item, a rule word, a reboot button and a page that needs the
// top rank.
struct Tree {
  // Deques, because records point at each other and at the label and value arrays: emplace_back
  // leaves existing elements of a deque in place, while a growing vector would move them.
  std::deque<OptDesc> recs;
  std::deque<std::vector<const char*>> labels;
  std::deque<std::vector<int32_t>> vecs;
  std::vector<char> titles = std::vector<char>(16 * 16, 0);

  // Builds one record and links it under parent, or leaves it a root when parent is null. count
  // matters only to kOptValue items, which get that many zeroed values and a limit of 100.
  OptDesc* Add(int id, OptDesc* parent, uint32_t kind, const char* name, int count = 1) {
    OptDesc& o = recs.emplace_back();
    labels.emplace_back(kOptNameLanguages, nullptr);
    labels.back()[0] = name;
    o.kind = kind;
    o.label = labels.back().data();
    o.id = id;
    o.reserved = -1;
    memset(o.palette, 0xFF, sizeof(o.palette));
    if (kind == kOptValue) {
      vecs.emplace_back(count, 0);
      o.v.arg_vec = vecs.back().data();
      o.v.count = count;
      o.v.arg_max = 100;
      o.v.delta = 1;
      o.v.argtype = ARGTYPE_INT;
    }
    if (parent) {
      // Has to look before AppendChild fills child_head: the first child added becomes the
      // parent's cursor, and later ones leave it alone.
      if (!parent->p.child_head) parent->p.cursor = &o;
      menutest::AppendChild(parent, &o);
      o.home_parent = parent;
    }
    return &o;
  }
};

struct Call {
  int event, arg, remote;
};
std::vector<Call> g_calls;
// Samples remote_change during the call, since it is back at 0 when a test can look. The 7 shows
// whether a caller passes the callback's result on: a Reboot write returns it, a Per Channel write
// returns 0.
int32_t record_call(int, int event, StateDesc* sd, OptDesc*, int arg, int, int) {
  g_calls.push_back({event, arg, sd->remote_change.load()});
  return 7;
}

// The members are public because the lambdas in the case table reach them through an optcfg_http
// pointer, and C++ denies a derived test class protected access through a base pointer.
class optcfg_http : public ::testing::Test {
 public:
  void SetUp() override {
    sd_ = DVR_GetStateDesc();
    saved_cfg_ = *pCfg;
    saved_chnr_ = sd_->total_chnr;
    saved_bits_ = sd_->monbits_on;
    // With 8 channels the 32-element item takes a write at index 15 and turns down 16, so the
    // bound does not come from its element count.
    sd_->total_chnr = 8;
    sd_->monbits_on = 1;
    sd_->cur_mon = 0;
    for (MonDesc& m : sd_->mon) m.cur_node = nullptr;
    sd_->motion_bar_mode = 0;
    sd_->auth_page_busy = 0;
    pCfg->raw[kCfgLanguage] = 0;
    memset(pCfg->raw + kCfgPrivs, 0, 64);  // every entry: level 0, rank 0
    g_calls.clear();

    OptDesc* root = t_.Add(0, nullptr, kOptSubmenu, "Live (Root)");
    OptDesc* mm = t_.Add(4, root, kOptSubmenu, "Main Menu");
    OptDesc* sys = t_.Add(50, mm, kOptSubmenu, "System Setup");
    OptDesc* cam = t_.Add(70, mm, kOptSubmenu, "Camera Setup");
    OptDesc* net = t_.Add(80, mm, kOptSubmenu, "Network Setup");
    OptDesc* locked = t_.Add(90, mm, kOptSubmenu, "Locked Page");
    locked->priv_idx = 16;  // no privilege entry: the top rank
    // Two items share the name DHCP, this one holding 1 and the one under Network Setup 2, so the
    // value read tells which of them the lookup found.
    dhcp1_ = t_.Add(60, sys, kOptValue, "DHCP");
    dhcp1_->v.arg_vec[0] = 1;
    reboot_ = t_.Add(61, sys, kOptValue, "Reboot");
    reboot_->v.argtype = ARGTYPE_DOIT;
    reboot_->callback = record_call;
    dst_ = t_.Add(62, sys, kOptValue, "DST Start");
    dst_->v.argtype = ARGTYPE_DST;
    t_.Add(54, sys, kOptSubmenu, "Authority Setup");
    analog_ = t_.Add(71, cam, kOptSubmenu, "Analog Camera");
    title_ = t_.Add(72, analog_, kOptValue, "Camera Title", 16);
    title_->v.argtype = ARGTYPE_VIRTKB;
    title_->v.optlist = t_.titles.data();
    // For this text item the values are element sizes in bytes, so a write to index 2 belongs in
    // bytes 32 to 47 of titles.
    for (int i = 0; i < 16; ++i) title_->v.arg_vec[i] = 16;
    per_ch_ = t_.Add(73, analog_, kOptValue, "Per Channel", 32);
    per_ch_->callback = record_call;
    t_.Add(81, net, kOptValue, "DHCP")->v.arg_vec[0] = 2;
    secret_ = t_.Add(91, locked, kOptValue, "Top Secret");
    secret_->callback = record_call;
    for (OptDesc*& o : OptArray) o = nullptr;
    InitOptArray(root);
  }
  void TearDown() override {
    for (OptDesc*& o : OptArray) o = nullptr;
    for (MonDesc& m : sd_->mon) m.cur_node = nullptr;
    *pCfg = saved_cfg_;
    sd_->total_chnr = saved_chnr_;
    sd_->monbits_on = saved_bits_;
    sd_->motion_bar_mode = 0;
  }

  Tree t_;
  StateDesc* sd_ = nullptr;
  tDVRConfig saved_cfg_{};
  int8_t saved_chnr_ = 0;
  uint32_t saved_bits_ = 0;
  OptDesc *dhcp1_, *reboot_, *dst_, *analog_, *title_, *per_ch_, *secret_;
};

TEST_F(optcfg_http, RequestsAndResults) {
  struct Case {
    const char* what;
    bool write;
    const char* name;
    uint64_t idx;
    int32_t value;
    int32_t rank;
    std::function<void(optcfg_http*)> before;
    // The call's return value. In this table 2 is an index out of bounds, 3 a value out of range
    // and 255 too low a rank, while an unknown name gives -1 on a read but 1 on a write.
    int result;
    std::function<void(optcfg_http*, const OptCfgReq&)> check;
  };
  // The top bit makes this -1711276032 as an int32_t, nowhere near the item's limit of 100, yet it
  // has to be stored unchanged.
  const int32_t dst_word = static_cast<int32_t>(0x9A000000u);  // month 9, past any range
  const std::vector<Case> cases = {
      {"DST rule word stored as it comes", true, "DST Start", 0, dst_word, 99, nullptr, 0,
       [&](optcfg_http* f, const OptCfgReq&) { EXPECT_EQ(f->dst_->v.arg_vec[0], dst_word); }},
      {"page shown on a monitor", true, "Camera Title", 3, 0, 99,
       [](optcfg_http* f) { f->sd_->mon[0].cur_node = f->analog_; }, -1, nullptr},
      {"32 elements on 8 channels: 15 fits", true, "Per Channel", 15, 5, 99, nullptr, 0,
       [](optcfg_http* f, const OptCfgReq&) { EXPECT_EQ(f->per_ch_->v.arg_vec[15], 5); }},
      {"32 elements on 8 channels: 16 does not", true, "Per Channel", 16, 5, 99, nullptr, 2,
       [](optcfg_http* f, const OptCfgReq&) { EXPECT_EQ(f->per_ch_->v.arg_vec[16], 0); }},
      {"value out of range", true, "Per Channel", 0, 101, 99, nullptr, 3, nullptr},
      {"PRIVAUTH level 9", true, "PRIVAUTH", 0, 9, 99, nullptr, 3, nullptr},
      {"PRIVAUTH index 16", true, "PRIVAUTH", 16, 1, 99, nullptr, 2, nullptr},
      {"PRIVAUTH busy", true, "PRIVAUTH", 0, 1, 99, [](optcfg_http* f) { f->sd_->auth_page_busy = 1; }, -1,
       nullptr},
      {"Reboot runs, stores nothing", true, "Reboot", 0, 42, 99, nullptr, 7,
       [](optcfg_http* f, const OptCfgReq&) {
         EXPECT_EQ(f->reboot_->v.arg_vec[0], 0);
         ASSERT_EQ(g_calls.size(), 1u);
         EXPECT_EQ(g_calls[0].event, kOptEvApply);
         EXPECT_EQ(g_calls[0].arg, 0);
       }},
      {"first DHCP read", false, "DHCP", 0, 0, 99, nullptr, 0,
       [](optcfg_http*, const OptCfgReq& r) { EXPECT_EQ(r.value, 1); }},
      {"first DHCP written", true, "DHCP", 0, 9, 99, nullptr, 0,
       [](optcfg_http* f, const OptCfgReq&) { EXPECT_EQ(f->dhcp1_->v.arg_vec[0], 9); }},
      {"rank below the item's", true, "Top Secret", 0, 3, 50, nullptr, 255,
       [](optcfg_http* f, const OptCfgReq&) {
         EXPECT_EQ(f->secret_->v.arg_vec[0], 0);
         EXPECT_TRUE(g_calls.empty());
       }},
      {"the read reports the rank", false, "Top Secret", 0, 0, 0, nullptr, 0,
       [](optcfg_http*, const OptCfgReq& r) { EXPECT_EQ(r.level, 99); }},
      {"read at count", false, "Per Channel", 32, 0, 99, nullptr, 2, nullptr},
      {"read past 64 bits' worth", false, "Per Channel", ~0ull, 0, 99, nullptr, 2, nullptr},
      {"SETMOTION index 40", false, "SETMOTION", 40, 0, 99, nullptr, 2,
       [](optcfg_http* f, const OptCfgReq&) { EXPECT_EQ(f->sd_->motion_bar_mode, 0) << "nothing opened"; }},
      {"SETMOTION below the page's rank", false, "SETMOTION", 0, 0, 50, nullptr, 255, nullptr},
      {"no such item, read", false, "No Such", 0, 0, 99, nullptr, -1, nullptr},
      {"no such item, write", true, "No Such", 0, 0, 99, nullptr, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // gtest has already run SetUp and will run TearDown at the end, so each case tears down first.
    // Two SetUps in a row would save the test's own config as the one to restore. The old tree
    // goes only after OptArray has let go of it.
    TearDown();
    t_ = Tree{};
    SetUp();
    if (c.before) c.before(this);
    OptCfgReq req{};
    req.name = c.name;
    req.arg_idx = c.idx;
    req.value = c.value;
    req.rank = c.rank;
    const int rc = c.write ? SetOptCfg4Http(&req) : GetOptCfg4Http(&req);
    EXPECT_EQ(rc, c.result);
    if (c.check) c.check(this, req);
  }
}

TEST_F(optcfg_http, WriteRunsBothCallbacksUnderTheRemoteFlag) {
  int cleared = 0, shown = 0;
  // The lambdas below capture nothing, so they reach the local counters through these statics.
  static int* pc = nullptr;
  static int* ps = nullptr;
  pc = &cleared, ps = &shown;
  CORE_PbUiOps()->OsdClearChInfo = [](int) { return ++*pc; };
  CORE_UiOps()->OsdShowChInfo = [](int, const uint8_t*) { return ++*ps; };
  sd_->monbits_on = 0x3;
  OptCfgReq req{};
  req.name = "Per Channel";
  req.arg_idx = 4;
  req.value = 12;
  req.rank = kOptCfgRankSelf;
  EXPECT_EQ(SetOptCfg4Http(&req), 0);
  // The hooks are put back before the asserts, because a failed ASSERT leaves the function and the
  // hooks would then write through pointers to dead locals.
  CORE_ResetPbUiOps();
  CORE_ResetUiOps();
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].event, kOptEvChanged);
  EXPECT_EQ(g_calls[1].event, kOptEvApply);
  for (const Call& c : g_calls) {
    EXPECT_EQ(c.arg, 1);
    EXPECT_EQ(c.remote, 1);
  }
  EXPECT_EQ(sd_->remote_change.load(), 0);
  EXPECT_EQ(per_ch_->v.arg_idx, 4);
  EXPECT_EQ(cleared, 2);
  EXPECT_EQ(shown, 2);
}

TEST_F(optcfg_http, ChineseTitleFromAShortTextLeavesTheCallerAlone) {
  pCfg->raw[kCfgLanguage] = 1;
  memset(t_.titles.data(), 'x', t_.titles.size());
  // Exactly three bytes: the stored title ends in two zero bytes, and writing that longer end into
  // the caller's buffer would run past it.
  char text[3] = {'A', 'B', '\0'};
  OptCfgReq req{};
  req.name = "Camera Title";
  req.arg_idx = 2;
  req.text = text;
  req.rank = kOptCfgRankSelf;
  ASSERT_EQ(SetOptCfg4Http(&req), 0);
  EXPECT_EQ(std::string(text, 3), std::string("AB\0", 3));
  const char* el = t_.titles.data() + 2 * 16;
  EXPECT_EQ(std::string(el, 4), std::string("AB\0\0", 4));
  EXPECT_EQ(t_.titles[3 * 16], 'x') << "the next element is untouched";
  // A text longer than the element keeps L - 2 bytes and the 16-bit end.
  const std::string longer(40, 'y');
  req.text = const_cast<char*>(longer.c_str());
  ASSERT_EQ(SetOptCfg4Http(&req), 0);
  EXPECT_EQ(std::string(el, 16), std::string(14, 'y') + std::string(2, '\0'));
}

TEST_F(optcfg_http, DisplayTextComesFromTheCallbackUnderTheMutex) {
  per_ch_->callback = [](int, int event, StateDesc* sd, OptDesc*, int, int, int) -> int32_t {
    if (event == kOptEvDisplayText) snprintf(sd->text_buf, sizeof(sd->text_buf), "shown");
    return 0;
  };
  snprintf(sd_->text_buf, sizeof(sd_->text_buf), "stale");
  char buf[128];
  ASSERT_EQ(GetOptDisplayText(per_ch_, buf), 0);
  EXPECT_STREQ(buf, "shown");
  // dhcp1_ has no callback to write text_buf, which still holds "shown" from the call before, so
  // without the clearing that text would come back here.
  ASSERT_EQ(GetOptDisplayText(dhcp1_, buf), 0);
  EXPECT_STREQ(buf, "") << "the buffer is cleared first";
}

}  // namespace
