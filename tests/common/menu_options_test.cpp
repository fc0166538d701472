#include "common/menu_options.h"

#include <gtest/gtest.h>

namespace {

const char* const kRecordNames[kOptNameLanguages] = {"Record Setup"};
const char* const kAlarmNames[kOptNameLanguages] = {"Alarm", nullptr, "Alarme"};
const char* const kUnnamed[kOptNameLanguages] = {};

class MenuOptions : public ::testing::Test {
 protected:
  void TearDown() override {
    for (OptDesc*& o : OptArray) o = nullptr;
  }
  OptDesc record_{0x20, nullptr, 0, 0, kRecordNames};
  OptDesc alarm_{kOptKindInt, nullptr, 0, 0, kAlarmNames};
  OptDesc unnamed_{kOptKindInt, nullptr, 0, 0, kUnnamed};
  OptDesc no_names_{kOptKindInt, nullptr, 0, 0, nullptr};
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

TEST_F(MenuOptions, FindByFirstLanguageName) {
  OptArray[3] = &no_names_;
  OptArray[4] = &unnamed_;
  OptArray[7] = &alarm_;
  OptArray[200] = &record_;
  EXPECT_EQ(FindOptByName("Alarm"), &alarm_);
  EXPECT_EQ(FindOptByName("Record Setup"), &record_);
  EXPECT_EQ(FindOptByName("Alarme"), nullptr);  // another language's name
  EXPECT_EQ(FindOptByName("Record"), nullptr);  // whole names only
  EXPECT_EQ(FindOptByName(""), nullptr);
  EXPECT_EQ(FindOptByName(nullptr), nullptr);
}

}  // namespace
