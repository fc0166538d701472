// ctest-labels: core
#include "core/model_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "board/upgrade_info.h"
#include "common/state/state_desc.h"
#include "hal/root_path.h"
#include "test_util.h"

namespace {

// Checks the model name, the card type and the upgrade block that DVR_GetModelName derives from
// StateDesc. Name() runs it with stdout captured, so tests can also look at the log. The block
// read by UPG_GetInfo follows from that run, so Name() must be called again after a change to the
// brand, the model or the server file.
class model_identity : public ::testing::Test {
 protected:
  void SetUp() override {
    sd = DVR_GetStateDesc();
    sd->model_id = 0x20;
    sd->brand_id = 0x0B;
    sd->total_chnr = 16;
    sd->TotalChips = 2;
    sd->vehicle_power = 0;
    sd->board_ident[3] = 0;
  }
  void TearDown() override { sd->board_ident[3] = 0; }
  std::string Name(std::string* card = nullptr, std::string* log = nullptr) {
    // The card buffer starts with a text no case expects, so "None" proves that it was written.
    char name[32] = "", type[16] = "untouched";
    testing::internal::CaptureStdout();
    DVR_GetModelName(name, type);
    const std::string out = testing::internal::GetCapturedStdout();
    if (card) *card = type;
    if (log) *log = out;
    return name;
  }
  testutil::TempRoot root_{false};
  StateDesc* sd = nullptr;
};

TEST_F(model_identity, CardLetterByChipCount) {
  struct Case {
    int chips, hw_variant;
    const char* name;
    const char* card;
    bool woops;
  };
  // Names join the series, the brand as two hex digits, the channel count and the card letter:
  // 0x0B with 16 channels and 2 chips gives HX930-0B16T. The variant byte matters here with one
  // chip, where 0 gives L and 4 gives S. Counts 0 and 7 get no letter and are logged.
  const Case cases[] = {
      {0, 0, "HX930-0B16", "None", true},   {1, 0, "HX930-0B16L", "None", false},
      {1, 4, "HX930-0B16S", "None", false}, {2, 0, "HX930-0B16T", "T Card", false},
      {3, 0, "HX930-0B16V", "V Card", false}, {4, 0, "HX930-0B16V", "V Card", false},
      {5, 0, "HX930-0B16U", "U Card", false}, {6, 0, "HX930-0B16U", "U Card", false},
      {7, 0, "HX930-0B16", "None", true},
  };
  for (const Case& c : cases) {
    sd->TotalChips = static_cast<uint8_t>(c.chips);
    sd->board_ident[3] = static_cast<uint8_t>(c.hw_variant);
    std::string card, log;
    EXPECT_EQ(Name(&card, &log), c.name) << c.chips;
    EXPECT_EQ(card, c.card) << c.chips;
    // Compared with the flag both ways, so a warning for a known chip count fails as well.
    EXPECT_EQ(log.find("Woops! undefined total_chips[" + std::to_string(c.chips) + "]") != std::string::npos,
              c.woops)
        << c.chips;
  }
}

TEST_F(model_identity, NoCardBufferIsLeftAlone) {
  char name[32] = "";
  EXPECT_EQ(DVR_GetModelName(name, nullptr), 0);
  EXPECT_STREQ(name, "HX930-0B16T");
}

TEST_F(model_identity, GoldenBlockWithServerFileAndMaskedPassword) {
  ROOT_Mkdir("/mtd0", 0755);
  ROOT_Mkdir("/mtd0/etc", 0755);
  ASSERT_TRUE(testutil::WriteFile(root_ / "mtd0/etc/upgrade_server", "server=upd.example.net\npassword=s3cret\n"));
  ROOT_Chmod(kUpgradeServerFile, 0600);
  std::string log;
  Name(nullptr, &log);
  // Zeroed first because the whole block is compared byte for byte, including what follows the end
  // of each string.
  tUpgradeInfo want{};
  want.model_id = 0x20;
  want.brand_id = 0x0B;
  strcpy(want.model_prefix, "hx930-");
  strcpy(want.upd_folder, "upd_930s");
  strcpy(want.ftp_server, "upd.example.net");
  strcpy(want.ftp_folder, "upd_930s");
  strcpy(want.ftp_user, "VelQuarin");
  strcpy(want.ftp_pwd, "s3cret");
  tUpgradeInfo got;
  UPG_GetInfo(&got);
  EXPECT_EQ(testutil::Hex(&got, sizeof(got)), testutil::Hex(&want, sizeof(want)));
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  EXPECT_NE(log.find("***"), std::string::npos);

  // Readable by others: not trusted.
  ROOT_Chmod(kUpgradeServerFile, 0644);
  // Runs again so that the block is rebuilt with the file's new mode; the server and password from
  // the first run must not survive.
  Name();
  UPG_GetInfo(&got);
  EXPECT_STREQ(got.ftp_pwd, "");
  EXPECT_STREQ(got.ftp_server, "");
}

TEST_F(model_identity, BrandsTwoAndSevenUseTheirAccount) {
  // Brand 5 is the counter-example that keeps the default account.
  for (uint32_t brand : {2u, 7u, 5u}) {
    sd->brand_id = brand;
    Name();
    tUpgradeInfo got;
    UPG_GetInfo(&got);
    EXPECT_STREQ(got.ftp_user, brand == 5 ? "VelQuarin" : "PEXAR") << brand;
  }
}

TEST_F(model_identity, UnknownModelStillGivesACompleteBlock) {
  sd->model_id = 0x33;
  std::string log;
  Name(nullptr, &log);
  EXPECT_NE(log.find("Warning! unknown series - (model, brand) = (0x33, 0xB)"), std::string::npos);
  tUpgradeInfo got;
  UPG_GetInfo(&got);
  EXPECT_EQ(got.model_id, 0x33u);
  // The prefix falls back to the model id in hex, 0x33 giving "33-", and the folders and user must
  // still be filled in.
  EXPECT_STREQ(got.model_prefix, "33-");
  EXPECT_STRNE(got.upd_folder, "");
  EXPECT_STRNE(got.ftp_folder, "");
  EXPECT_STRNE(got.ftp_user, "");
}

}  // namespace
