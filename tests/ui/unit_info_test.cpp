// The remote stream limit, the recording picture size, the firmware
// version text and the delayed opening of the POS database.
#include "ui/unit_info.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/serial_ops.h"
#include "test_util.h"

namespace {

class unit_info : public ::testing::Test {
 protected:
  void SetUp() override {
    sd_ = DVR_GetStateDesc();
    // The values are stored in the order of the fields of saved_, which TearDown reads by name.
    saved_ = {sd_->model_id, sd_->brand_id, sd_->TotalChips, sd_->cpu_speed, sd_->vstd};
    saved_cfg_ = *pCfg;
    calls_.clear();
  }
  void TearDown() override {
    sd_->model_id = saved_.model, sd_->brand_id = saved_.brand, sd_->TotalChips = saved_.chips;
    sd_->cpu_speed = saved_.mips, sd_->vstd = saved_.vstd;
    *pCfg = saved_cfg_;
    // These flags are set to 0 and not to a saved value, so each test ends with no exit requested
    // and the unit not ready.
    ProgExit = 0;
    sd_->system_ready = 0;
    DVR_GetStateDesc()->proc_disk = 0;
    CORE_ResetSerialOps();
  }
  struct {
    uint32_t model, brand;
    uint8_t chips;
    uint16_t mips;
    uint8_t vstd;
  } saved_{};
  StateDesc* sd_ = nullptr;
  tDVRConfig saved_cfg_{};
  // Static, because the hooks below are lambdas without a capture and cannot reach a member of the
  // test object.
  static inline std::string calls_;
};

TEST_F(unit_info, RemoteStreamLimitByModel) {
  struct Case {
    uint32_t brand, model;
    uint8_t chips;
    uint16_t mips;
    int want;
    bool logged;
  } cases[] = {
      {2, 9, 1, 100, 0, false},   {7, 0x55, 1, 100, 0, false}, {0, 9, 1, 100, 2, false},
      {0, 33, 1, 100, 2, false},  {0, 8, 1, 100, 1, false},    {0, 8, 2, 399, 2, false},
      {0, 128, 4, 400, 1, false}, {0, 6, 3, 200, 2, false},    {0, 104, 1, 100, 0, false},
      {0, 120, 1, 100, 0, false}, {0, 0x55, 1, 100, 2, true},
  };
  // The brand is looked at before the model: 0x55 under brand 7 gives 0 silently, under brand 0 it
  // gives 2 with the log line. Model 8 also depends on chips and speed: one chip at 100 gives 1,
  // two at 399 give 2.
  for (const Case& c : cases) {
    sd_->brand_id = c.brand, sd_->model_id = c.model, sd_->TotalChips = c.chips, sd_->cpu_speed = c.mips;
    testing::internal::CaptureStdout();
    EXPECT_EQ(DVR_RmtLimitBandwidthCount(), c.want) << c.brand << "/" << c.model;
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("No limitation specified for model_id 0x55! Assign it 2!") != std::string::npos, c.logged)
        << log;
  }
}

TEST_F(unit_info, FirmwareVersionJoinsTheParts) {
  testutil::TempRoot root;
  testutil::WriteFile(root / "proc/version", "Linux version 2.6.23.62445 (builder) #1\n");
  testutil::WriteFile(root / "mtd1/http.ver", "$Rev: 123 $\n");
  // 19 characters and the terminator fill this exactly. The first four are not compared; after
  // them 62445 is cut to 6244 and revision 123 is padded to 0123.
  char out[20];
  memset(out, 'z', sizeof out);
  EXPECT_EQ(DVR_GetFirmwareVersion(out), 0);
  const std::string v(out);
  ASSERT_EQ(v.size(), 19u) << v;
  EXPECT_EQ(v.substr(4), "-6244-0123-6244");
}

TEST_F(unit_info, PosDatabaseOpensOnceReadyAndIdle) {
  CORE_SerialOps()->POS_CloseDB = [] { return calls_ += "close ", 0; };
  // A null path is recorded as "-", so "open1-" means first argument 1 and no path. The comma
  // makes the hook return 0.
  CORE_SerialOps()->POS_OpenDB = [](int a, const char* mp) { return calls_ += "open" + std::to_string(a) + (mp ? mp : "-"), 0; };
  ProgExit = 1;
  EXPECT_EQ(DVR_OpenPosDbWhenReady(), -1);
  ProgExit = 0;
  sd_->system_ready = 1;
  DVR_GetStateDesc()->proc_disk = 5;
  EXPECT_EQ(DVR_OpenPosDbWhenReady(), -1);
  EXPECT_EQ(calls_, "");
  // Not ready yet: the call waits until the start-up finishes.
  DVR_GetStateDesc()->proc_disk = -1;
  sd_->system_ready = 0;
  int rc = -9;
  std::thread waiter([&] { rc = DVR_OpenPosDbWhenReady(); });
  // The waiter may see system_ready at 1 while proc_disk is still -1. It must go on waiting then,
  // whereas the 5 above was refused at once.
  sd_->system_ready = 1;
  DVR_GetStateDesc()->proc_disk = 0;
  waiter.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(calls_, "close open1-");
}

}  // namespace
