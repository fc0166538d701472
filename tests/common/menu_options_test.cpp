#include "common/menu_options.h"

#include <gtest/gtest.h>

namespace {

const char* const kRootNames[kOptNameLanguages] = {"Live (Root)"};
const char* const kRecordNames[kOptNameLanguages] = {"Record Setup"};
const char* const kAlarmNames[kOptNameLanguages] = {"Alarm", nullptr, "Alarme"};
const char* const kUnnamed[kOptNameLanguages] = {};

OptDesc Rec(int id, uint32_t kind, const char* const* label) {
  OptDesc o{};
  o.kind = kind;
  o.id = id;
  o.label = label;
  return o;
}

class MenuOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Root -> {unnamed, no names, record setup -> {alarm}}.
    root_.p.child_head = &unnamed_;
    Ring(&root_, {&unnamed_, &no_names_, &record_});
    record_.p.child_head = &alarm_;
    Ring(&record_, {&alarm_});
  }
  void TearDown() override {
    for (OptDesc*& o : OptArray) o = nullptr;
  }
  static void Ring(OptDesc* parent, std::initializer_list<OptDesc*> kids) {
    const auto* k = kids.begin();
    const size_t n = kids.size();
    for (size_t i = 0; i < n; ++i) {
      k[i]->parent = parent;
      k[i]->next = k[(i + 1) % n];
      k[i]->prev = k[(i + n - 1) % n];
    }
  }
  OptDesc root_ = Rec(0, kOptSubmenu, kRootNames);
  OptDesc record_ = Rec(200, kOptSubmenu, kRecordNames);
  OptDesc alarm_ = Rec(7, kOptValue, kAlarmNames);
  OptDesc unnamed_ = Rec(4, kOptValue, kUnnamed);
  OptDesc no_names_ = Rec(3, kOptValue, nullptr);
};

TEST_F(MenuOptions, SlotsByIndexStayNullUntilFilled) {
  for (int i : {0, 10, kOptCount - 1}) EXPECT_EQ(GetOptPtr(i), nullptr) << i;
  OptArray[0] = &alarm_;
  OptArray[kOptCount - 1] = &record_;
  EXPECT_EQ(GetOptPtr(0), &alarm_);
  EXPECT_EQ(GetOptPtr(kOptCount - 1), &record_);
  EXPECT_EQ(GetOptPtr(1), nullptr);
  EXPECT_EQ(GetOptPtr(-1), nullptr);
  EXPECT_EQ(GetOptPtr(kOptCount), nullptr);
}

TEST_F(MenuOptions, FindByEnglishLabelFromTheRoot) {
  EXPECT_EQ(InitOptArray(&root_), 5);
  EXPECT_EQ(FindOptByName("Alarm"), &alarm_);
  EXPECT_EQ(FindOptByName("Record Setup"), &record_);
  EXPECT_EQ(FindOptByName("Alarme"), nullptr);  // another language's name
  EXPECT_EQ(FindOptByName("Record"), nullptr);  // whole names only
  EXPECT_EQ(FindOptByName(""), nullptr);
  EXPECT_EQ(FindOptByName(nullptr), nullptr);
}

}  // namespace
