// The menu records as the recorder links them: every record registered
// once, found by its English label and by its id.
#include <gtest/gtest.h>

#include <string>

#include "common/menu_options.h"
#include "menu/menu_records.h"

namespace {

class MenuData : public ::testing::Test {
 protected:
  void SetUp() override {
    for (OptDesc*& o : OptArray) o = nullptr;
    root_ = MENU_BuildTree();
  }
  void TearDown() override {
    for (OptDesc*& o : OptArray) o = nullptr;
  }
  OptDesc* root_ = nullptr;
};

TEST_F(MenuData, EveryRecordRegistersOnceWithItsParent) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(InitOptArray(root_), kMenuRecRowCount);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("overlap"), std::string::npos) << out;
  EXPECT_EQ(out.find("link to null"), std::string::npos) << out;
  EXPECT_EQ(out.find("greater than"), std::string::npos) << out;
  for (int i = 0; i < kMenuRecRowCount; ++i) {
    const MenuRecRow& r = kMenuRecRows[i];
    OptDesc* o = GetOptPtr(static_cast<uint32_t>(r.id));
    ASSERT_NE(o, nullptr) << r.id;
    EXPECT_EQ(o->parent, r.parent < 0 ? nullptr : GetOptPtr(static_cast<uint32_t>(r.parent))) << r.id;
    EXPECT_EQ(o->reserved, -1);
  }
}

TEST_F(MenuData, RootPagesAreFoundByLabelAndId) {
  InitOptArray(root_);
  const struct {
    int id;
    const char* label;
  } cases[] = {
      {0, "Live (Root)"},     {1, "Password Verification"}, {4, "Main Menu"},
      {506, "Dome Preset"},   {468, "Shutdown"},            {469, "Power Off"},
      {470, "Reboot"},        {471, "Auto Rebooting"},      {472, "Rebooting Time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    OptDesc* o = FindOptByName(c.label);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o, GetOptPtr(static_cast<uint32_t>(c.id)));
    EXPECT_EQ(o->id, c.id);
    for (int l = 0; l < kOptNameLanguages; ++l) EXPECT_NE(o->label[l], nullptr) << l;
  }
  // Records that carry their own label pointers point at them.
  for (int id : {0, 1, 4, 506}) {
    auto* d = reinterpret_cast<MenuDesc*>(GetOptPtr(static_cast<uint32_t>(id)));
    EXPECT_EQ(d->opt.label, d->labels) << id;
  }
}

TEST_F(MenuData, AutoRebootOptionsArePaddedOnTheLeftInEveryLanguage) {
  OptDesc* o = MENU_Rec(471);
  ASSERT_NE(o, nullptr);
  const int w = o->v.width, n = o->v.arg_max - o->v.arg_min + 1;
  ASSERT_EQ(w, 10);
  ASSERT_EQ(n, 9);
  for (int l : {0, 25}) {
    EXPECT_STREQ(o->v.optlist + (l * n + 0) * (w + 1), "       OFF");
    EXPECT_STREQ(o->v.optlist + (l * n + 1) * (w + 1), "  Everyday");
    EXPECT_STREQ(o->v.optlist + (l * n + 8) * (w + 1), "Every Sat.");
  }
}

}  // namespace
