#include "core/startup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "board/ah8xx.h"
#include "board/fpga.h"
#include "board/fpga_inputs.h"
#include "board/fpga_keys.h"
#include "board/fw_version.h"
#include "board/i2c_dev.h"
#include "board/main_board.h"
#include "board/spi_dsp.h"
#include "board/tw28xx.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/config_store.h"
#include "common/debug_print.h"
#include "common/net_info.h"
#include "common/state/state_desc.h"
#include "core/boot_reason.h"
#include "core/config_accessors.h"
#include "core/model_identity.h"
#include "core/startup_options.h"
#include "core/startup_platform.h"
#include "core/unit_config.h"
#include "hal/hal.h"
#include "hal/root_path.h"

namespace {

constexpr int kHdmiAddr = 0x98;

void print_build_record() {
  printf("COMPILE_CFLAGS = %s\n", "-std=c++20 -Wall -Wextra");
  printf("COMPILE_LDFLAGS = %s\n", "");
  printf("COMPILE_LIBS = %s\n", "pthread");
  printf("COMPILE_OBJS = %s\n", "dvr");
  printf("COMPILE_SOURCE_VER = %s\n", DVR_VersionText());
  printf("COMPILE_MODULES_VER = %s\n", DVR_VersionText());
  printf("COMPILE_HOST = %s\n", "stand-in");
  printf("COMPILE_USER = %s\n", "dvr");
  printf("COMPILE_URL = %s\n", "");
  printf("COMPILE_FOLDER = %s\n", "");
  printf("COMPILE_TIME = %s\n", __DATE__ " " __TIME__);
  printf("====================================\n");
}

// Ten reads of the panel keys, 100 ms apart, as the boot combinations need.
void read_keys(uint64_t keys[10]) {
  tFpgaKeyState st;
  for (int i = 0; i < 10; ++i) {
    int fresh = 0;
    keys[i] = FPGA_ReadPanelKeys(&st, &fresh);
    if (i < 9) CLK_SleepMs(100);
  }
}

// Channels the decoders found; a board whose decoders did not answer gives
// the main board's own count, so the unit still records what it has.
int detect_channels(int board_fd) {
  const int found = tw28xx_init();
  if (found > 0) return found;
  HalUnitFacts f{};
  if (hal_ioctl(board_fd, kHalReqUnitFacts, &f) == 0 && f.channels > 0) return f.channels;
  return 0;
}

// Without an HDMI transmitter its address would read as present until the
// first failures switch it off, forcing the BNC output on the first set-up.
void switch_off_absent_hdmi() {
  uint8_t v = 0;
  if (DVR_ReadI2CData(kHdmiAddr, 0, &v) != 0) DVR_SetI2CDevState(kHdmiAddr, kI2CFailLimit);
}

void correct_config(StateDesc* sd) {
  uint8_t* raw = sd->pCfg->raw;
  const uint32_t brand = sd->brand_id;
  if (brand != 14)
    raw[3238] |= 0x80;
  else
    raw[3238] &= static_cast<uint8_t>(~0x80);
  if (brand != 220)
    for (int ch = 0; ch < 32; ++ch)
      if (uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(ch)))
        wr_be32(cam, 0, rd_be32(cam, 0) & ~(1u << 23));
  snprintf(reinterpret_cast<char*>(raw + CFG_UserNameOff(0)), 15, "%s", "admin");
  raw[kCfgUsers + 1] = 8;
  if (raw[kCfgPassword] & 0x01)
    for (int m = 0; m < 6 && m < kMaxMonitors; ++m) {
      sd->mon[m].login = 0;
      sd->mon[m].auth_level = 0;
    }
}

void correct_after_check(StateDesc* sd, uint32_t version) {
  uint8_t* raw = sd->pCfg->raw;
  wr_be32(raw, kCfgVersion, version);
  if (raw[kCfgLanguage] > 25) raw[kCfgLanguage] = 0;
  const bool quad = sd->model_id >= 0x60 && sd->model_id <= 0x78;
  if ((sd->brand_id == 251 || sd->brand_id == 222) && quad && raw[kCfgLanguage] != 1 && raw[kCfgLanguage] != 19)
    raw[kCfgLanguage] = 19;
  if (sd->brand_id == 254) {
    raw[kCfgLanguage] = 2;
    for (int ch = 0; ch < 32; ++ch)
      if (uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(ch)))
        for (int w = 0; w < 18; ++w) wr_be32(cam, 48 + 4 * w, rd_be32(cam, 48 + 4 * w) & ~1u);
  }
  if (sd->test_mode) raw[kCfgLanguage] = 0;
}

}  // namespace

int DVR_StartupPlatform(int argc, char** argv, int rest, int* status) {
  StateDesc* sd = DVR_GetStateDesc();
  *status = 0;
  COM_SetNote(DVR_VersionText());
  printf("AP [%s] Start\n====================================\n", DVR_VersionText());
  print_build_record();

  DVR_ProcessSetup();
  tzset();
  DVR_SetupBrand(sd, argc, argv, rest);
  sd->total_ipcam = 0;
  COM_DBG("sizeof(StateDesc): %d bytes, sizeof(HX320Hdr): %d bytes\n", static_cast<int>(sizeof(StateDesc)), 256);
  COM_SetProj("DVR");
  const int ap_ver = GetApVer(nullptr);
  DVR_ReadKernelFacts(sd);

  if (DVR_OpenMainBoardDevice() < 0) {
    perror("main(): open(/dev/hx320_main) fails");
    *status = 1;
    return DVR_START_EXIT;
  }
  if (sd->bPureNVR != 2) sd->TotalChNum = detect_channels(DVR_GetMainBoardFd());
  DVR_ApplyForcedChannels(sd);

  int pal = 0;
  fpga_init(&pal, 12, 300);
  sd->vstd = static_cast<uint8_t>(pal);
  sd->board_ident[0] = static_cast<uint8_t>(fpga_get_hw_reg0());
  sd->board_ident[1] = static_cast<uint8_t>(fpga_get_hw_id());
  sd->board_ident[2] = static_cast<uint8_t>(fpga_get_board_rev());
  sd->board_ident[3] = static_cast<uint8_t>(fpga_get_hw_reg4());
  sd->enc_kind = 2;
  int ah_kind = 0;
  const int ah = Ah8xxChipNr(&ah_kind);
  int kinds[kSpiMaxBoards] = {};
  const int dsp = SPI_ScanPciBoards(kinds);
  sd->TotalChips = static_cast<uint8_t>((ah > 0 ? ah : 0) + (dsp > 0 ? dsp : 0));
  sd->model_id = static_cast<uint32_t>(fpga_get_model_id());
  switch_off_absent_hdmi();

  uint64_t keys[10];
  read_keys(keys);
  DVR_CheckTestMode(sd, keys);
  DVR_CountBurnIn(sd);

  const bool one_kind4 = dsp == 1 && ah <= 0 && kinds[0] == 4;
  const uint32_t version = DVR_ComposeVersion(ap_ver, sd->TotalChNum, sd->TotalChips, one_kind4);
  COM_DBG("Ver: 0x%08x, %dCH %s, TotalChips: %d, Chipsets: %d\n", version, sd->TotalChNum,
          sd->vstd ? "PAL" : "NTSC", sd->TotalChips, sd->Chipsets);
  const int midx = DVR_ModelIndex(sd->model_id);
  if (midx >= 0) sd->model_idx = static_cast<uint32_t>(midx);
  COM_DBG("(model_idx, model_id) = (%d, 0x%02X)\n", sd->model_idx, sd->model_id);

  if (sd->brand_id == 0xFE || sd->brand_id == 5) {
    read_keys(keys);
    DVR_CheckReinit(sd, keys);
  }
  DVR_SetupEth1(sd);
  if (DVR_CheckChannelCount(sd) != 0) {
    *status = -1;
    return DVR_START_EXIT;
  }
  DVR_GetModelName(sd->model_name, nullptr);

  wr_be32(sd->syslog_hdr, kHdrVersion, version);
  const int boot_flag = DVR_BootReason(sd, CLK_Time(nullptr));

  wr_be32(sd->pCfg->raw, kCfgVersion, version);
  if (ROOT_Access("/mtd0/config_data", F_OK) != 0)
    COM_DBG("[%s() %d] No valid config and default will be adopted later\n", __func__, __LINE__);
  CFG_StartupConfig(version, boot_flag == 0);
  correct_config(sd);
  correct_after_check(sd, version);

  if (DVR_CheckHybrid() != 0 || sd->test_mode) {
    if (sd->bPureNVR != 2) {
      sd->total_ipcam = 0;
      sd->pCfg->raw[kCfgByte2932] = 0;
    }
  }
  COM_DBG("[%s() %d] (disabled_chnr, total_ipcam, bPureNVR) = (%d, %d, %d)\n", __func__, __LINE__,
          sd->disabled_chnr, sd->total_ipcam, sd->bPureNVR);
  return DVR_START_CONTINUE;
}
