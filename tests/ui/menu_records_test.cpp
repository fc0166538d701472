/*
 * Exercises the option registry: filling it from a whole tree, adding single records, and finding
 * records by index or by label. Every test builds its own tree in SetUp, and TearDown empties the
 * global OptArray so that no pointer into that tree reaches the next test. Warnings go to stdout,
 * so a test captures the output around the calls and then searches the text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/menu_options.h"
#include "fixtures/menu_test_tree.h"

namespace {

class menu_records : public ::testing::Test {
 protected:
  void SetUp() override { root_ = MenuTestTree_Build(); }
  void TearDown() override {
    for (OptDesc*& o : OptArray) o = nullptr;
  }
  OptDesc* root_ = nullptr;
};

TEST_F(menu_records, RegistryCountsTheTreeAndFindsByIndex) {
  testing::internal::CaptureStdout();
  const int n = InitOptArray(root_);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(n, 78);  // every record below "Live (Root)", the root included
  EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
  EXPECT_EQ(GetOptPtr(476), MenuTestTree_Rec(476));
  EXPECT_EQ(GetOptPtr(507), nullptr);  // the test tree is not registered
}

TEST_F(menu_records, OversizeAndOverlappingIdsAreLoggedAndLeftOut) {
  OptDesc* a = MenuTestTree_Rec(101);
  OptDesc* b = MenuTestTree_Rec(102);
  // Both records now claim slot 101. The first one registered keeps it, and the second is only
  // logged.
  b->id = 101;
  OptDesc* c = MenuTestTree_Rec(103);
  c->id = 600;
  testing::internal::CaptureStdout();
  SetOptArray(a);
  SetOptArray(b);
  SetOptArray(c);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(GetOptPtr(101), a);
  EXPECT_NE(log.find("Warning: Option index[101] overlap for [Str Item] and [Int Item]."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Warning: Option index[600] greater than array size[559]."), std::string::npos)
      << log;
}

TEST_F(menu_records, OutOfRangeIndexesLogAndAnswerNull) {
  // 559 is the first index past the end. UINT32_MAX is logged as -1, so the expected text casts
  // the index to int.
  for (uint32_t index : {559u, UINT32_MAX}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetOptPtr(index), nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[0 =< [" + std::to_string(static_cast<int>(index)) + "] < 559]: Invalid index."),
              std::string::npos)
        << log;
  }
}

TEST_F(menu_records, DeviceSetupItemsAnswerBeforeTheArrayIsFilled) {
  // Nothing has been registered here, yet 232, 235 and 242 answer while 243 does not.
  const OptDesc* o = GetOptPtr(235);
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(OptName(o), "Compression");
  EXPECT_EQ(o->id, 235);
  EXPECT_STREQ(OptName(GetOptPtr(232)), "Product ID");
  EXPECT_STREQ(OptName(GetOptPtr(242)), "Apply");
  EXPECT_EQ(GetOptPtr(243), nullptr);
}

TEST_F(menu_records, FindByNameIsPreOrderOwnLabelFirst) {
  InitOptArray(root_);
  // Two records share "Dome Protocol": the one inside "RS485 Setup" comes first.
  EXPECT_EQ(FindOptByName("Dome Protocol"), MenuTestTree_Rec(186));
  EXPECT_EQ(FindOptByName("Live (Root)"), root_);
  EXPECT_EQ(FindOptByName("Key Test"), nullptr);  // only the main tree
}

}  // namespace
