// The text grid fixture with the test tree registered and built on an NTSC
// unit of user-interface style 0 (menu rows 3 to 26), monitor 0 current.
#pragma once

#include <string>
#include <vector>

#include "fixtures/menu_test_tree.h"
#include "osd_fixture.h"
#include "ui/menu_draw.h"
#include "ui/menu_tree.h"

namespace osdtest {

class MenuDrawFixture : public OsdFixture {
 protected:
  void SetUp() override {
    OsdFixture::SetUp();
    saved_sd_ = Saved{sd_->ui_style, sd_->vstd, sd_->test_mode, sd_->brand_id, sd_->curr_list, sd_->vc_dir,
                      sd_->total_chnr, sd_->mon[0]};
    sd_->ui_style = 0, sd_->vstd = 0, sd_->test_mode = 0, sd_->brand_id = 0, sd_->vc_dir = 1;
    sd_->curr_list = nullptr;
    MonDesc& m = sd_->mon[0];
    m.login = 99;
    m.cur_state = nullptr;
    m.ptr_evt = 0, m.mouse = 0, m.ptr_x = 0, m.ptr_y = 0;
    m.pw_digits = 0, m.pw_stage = 0;
    root_ = MenuTestTree_Build();
    InitOptArray(root_);
    // Every page of the tree is a menu page, the root ("Live (Root)") aside.
    for (OptDesc* o : OptArray)
      if (OptIsPage(o) && o != root_) o->p.shown = 1;
    InitMenu(root_, sd_, 0);
    OsdResetKeypad();
  }
  void TearDown() override {
    FreeMenu(root_);
    for (OptDesc*& o : OptArray) o = nullptr;
    sd_->ui_style = saved_sd_.ui_style, sd_->vstd = saved_sd_.vstd, sd_->test_mode = saved_sd_.test_mode;
    sd_->brand_id = saved_sd_.brand_id, sd_->curr_list = saved_sd_.curr_list, sd_->vc_dir = saved_sd_.vc_dir;
    sd_->total_chnr = saved_sd_.total_chnr;
    MonDesc& m = sd_->mon[0];
    m.login = saved_sd_.mon0.login, m.cur_state = saved_sd_.mon0.cur_state;
    m.ptr_evt = 0, m.mouse = 0;
    m.pw_digits = saved_sd_.mon0.pw_digits, m.pw_stage = saved_sd_.mon0.pw_stage;
    gOsdTopRow = 3, gOsdBottomRow = 26, gOsdRowShift = 0;
    OsdFixture::TearDown();
  }
  static OptDesc* R(int id) { return MenuTestTree_Rec(id); }
  // Makes the page current on monitor 0 and draws it.
  void Show(OptDesc* page) {
    sd_->mon[0].cur_node = page;
    OsdRedrawMenu(0, sd_);
  }
  // Grid rows from..to of monitor 0, trailing blanks cut.
  static std::vector<std::string> Dump(int from, int to) {
    const std::vector<std::string> all = Rows();
    std::vector<std::string> out;
    for (int r = from; r <= to && r < static_cast<int>(all.size()); ++r) {
      std::string s = all[r];
      while (!s.empty() && s.back() == ' ') s.pop_back();
      out.push_back(s);
    }
    return out;
  }
  static std::string Row(int r) { return Dump(r, r).at(0); }
  // A pointer event at pixel (x, y) with wheel steps.
  void Pointer(float x, float y, int wheel = 0) {
    MonDesc& m = sd_->mon[0];
    m.ptr_x = x, m.ptr_y = y;
    m.mouse = static_cast<uint32_t>(wheel & 0x3F) << 8;
    m.ptr_evt = 1;
  }

  struct Saved {
    uint32_t ui_style;
    uint8_t vstd, test_mode;
    uint32_t brand_id;
    ListDesc* curr_list;
    int32_t vc_dir;
    int8_t total_chnr;
    MonDesc mon0;
  };
  Saved saved_sd_{};
  OptDesc* root_ = nullptr;
};

}  // namespace osdtest
