/*
 * Takes the unit from parsed options to corrected settings and a menu built for its model.
 * DVR_StartupPlatform runs the sequence: it describes the board, derives the version, sets up
 * channels and option tables, loads the configuration and then fits it to the hardware and brand.
 * Results collect in the one StateDesc, and later steps read what earlier ones stored there, so
 * the calls cannot be reordered freely. DVR_DescribeUnit runs just the board and channel part,
 * without menu or configuration load.
 */
#include "core/startup.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "board/ah8xx.h"
#include "board/board_event.h"
#include "board/hx320_wrap.h"
#include "board/platform.h"
#include "board/board_up_ops.h"
#include "board/dsp_setup.h"
#include "common/atomic_file.h"
#include "common/menu_opt_index.h"
#include "common/menu_options.h"
#include "core/board_ops.h"
#include "core/ch_template.h"
#include "core/fpga_recovery.h"
#include "core/menu_ops.h"
#include "core/opt_tables.h"
#include "core/prog_exit.h"
#include "core/rec_callbacks.h"
#include "core/serial_ops.h"
#include "core/ui_ops.h"
#include "core/startup_channels.h"
#include "core/ui_ops.h"
#include "disk/raid.h"
#include "store/store_state.h"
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
#include "common/local_time.h"
#include "common/net_info.h"
#include "common/state/state_desc.h"
#include "core/boot_reason.h"
#include "core/config_accessors.h"
#include "core/model_identity.h"
#include "core/startup_options.h"
#include "core/startup_platform.h"
#include "core/startup_setup.h"
#include "core/unit_config.h"
#include "core/usb_err.h"
#include "hal/hal.h"
#include "hal/root_path.h"

namespace {

constexpr int kHdmiAddr = 0x98;

// The version text is looked up, the date and time are those of this file's own compilation, and
// the other values are fixed strings.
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
  // One key state serves all ten reads. There is no pause after the last one, so a call takes at
  // least 900 ms.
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

// DVR_SetupQuadModels tests the same four ids, so a new model of this kind has to be added in both
// places.
bool quad_model(uint32_t m) { return m == 0x60 || m == 0x68 || m == 0x70 || m == 0x78; }

// Clearing comes before setting, so a bit named in both masks ends up set; bits in neither keep
// their value.
void set_bits32(uint8_t* raw, size_t off, uint32_t clear, uint32_t set) {
  wr_be32(raw, off, (rd_be32(raw, off) & ~clear) | set);
}

// Board revisions above 244 keep a per-channel record of the board's own.
void alloc_board_table(StateDesc* sd) {
  // The pointer test keeps an existing table when the board is described again.
  if (sd->board_ident[2] <= 244 || sd->ch_board_tbl) return;
  // At least one record is asked for, because calloc of zero elements may return null and would
  // then be reported as a failure.
  const int n = sd->total_chnr > 0 ? sd->total_chnr : 1;
  sd->ch_board_tbl = static_cast<uint8_t*>(calloc(static_cast<size_t>(n), 240));
  if (!sd->ch_board_tbl) COM_DBG("CALLOC(%d, %d) failed!\n", n, 240);
}

// The model's and the brand's menu records, in the order the later builders
// rely on.
void build_option_tables(StateDesc* sd) {
  // This runs after DVR_SetupChannels, whose fill bytes, channel map and quality steps
  // DVR_SetupQuadModels replaces on the quad models.
  DVR_InitMonLayout(0);
  DVR_GetModelName(sd->model_name, nullptr);
  DVR_SetupQuadModels(sd);
  const uint32_t b = sd->brand_id;
  // The RAID builder reads the mode, so it is known first.
  set_raid_mode(static_cast<uint32_t>(JMB393_CheckRaidSupport()));
  DVR_BuildOptionTables(sd);
  DVR_StartMobileWatcher();
  if (b == 12 || b == 14) sd->brand_opt = 1;
  if (b == 202 || b == 243) {
    // With the value 2 every channel is an IP channel. The later hybrid check leaves this value
    // and its IP count alone, whatever it finds.
    sd->bPureNVR = 2;
    sd->total_ipcam = static_cast<int8_t>(sd->total_chnr);
  }
}

// The IP-camera count stays inside its menu item's range; channels the
// analog board lacks and no IP camera fills are disabled.
void fit_ip_count(StateDesc* sd) {
  uint8_t* raw = sd->pCfg->raw;
  if (const OptDesc* o = GetOptPtr(kOptIpCamCount)) {
    const int v = raw[kCfgByte2932];
    if (v < o->v.arg_min) raw[kCfgByte2932] = static_cast<uint8_t>(o->v.arg_min);
    if (v > o->v.arg_max) raw[kCfgByte2932] = static_cast<uint8_t>(o->v.arg_max);
  }
  if (sd->total_chnr != sd->TotalChNum) {
    // With 16 channels, 8 of them analog, and 4 IP cameras configured, d is 16 - (8 + 4) = 4
    // disabled channels; with 8 cameras it is 0. A negative result counts as none.
    const int d = sd->total_chnr - (sd->TotalChNum + raw[kCfgByte2932]);
    sd->disabled_chnr = static_cast<int8_t>(d > 0 ? d : 0);
    if (sd->disabled_chnr) DVR_InitMonLayout(0);
  }
}

// Runs after the configuration load, so what is forced here wins over the stored settings at every
// start.
void correct_brands(StateDesc* sd) {
  uint8_t* raw = sd->pCfg->raw;
  const uint32_t brand = sd->brand_id;
  const uint32_t m = sd->model_id;
  if (brand == 12) {
    if (m == 9) {
      const uint8_t q0[8] = {2, 4, 7, 7, 7, 7, 7, 10};
      memcpy(sd->rec_quality[0], q0, 8);
      memset(sd->rec_quality[1], 1, 8);
    }
    // Bits 18 and 19 go to the value 2: bit 18 is cleared and bit 19 set.
    set_bits32(raw, kCfgRecMode, 0x40000, 0x80000);
  }
  // correct_monitors reads bit 0x4000 afterwards and then drops one active monitor, so this must
  // be set before it runs.
  if ((brand == 2 || brand == 7) && m == 0x60) set_bits32(raw, kCfgSysFlags, 0, 0x4000);
  if (brand == 14) {
    if (m == 0x60) set_bits32(raw, kCfgSysFlags, 0, 0x6000);
    // Equal counts leave no channel for an IP camera, so the count goes to 0 and each existing
    // camera record loses bit 0, its on switch.
    if (sd->total_chnr == sd->TotalChNum) {
      raw[kCfgByte2932] = 0;
      for (int ch = 0; ch < 32; ++ch)
        if (uint8_t* rec = DVR_GetIPCamCfg(ch)) wr_be32(rec, kIpCamFlags, rd_be32(rec, kIpCamFlags) & ~1u);
    }
    set_bits32(raw, kCfgRecMode, 3u << 18, 0);
    if (!sd->test_mode) {
      uint8_t* pos = raw + kCfgPos;
      pos[0] = 1;
      pos[5] = 1;
      pos[2] = 3;
      pos[1304] = 0;
      // The POS bytes above are filled in before they are handed over. Until the peripherals
      // install their routines, the table's default forms answer 0 and these three calls do
      // nothing.
      CORE_SerialOps()->POS_ConfigState(1, pos);
      CORE_SerialOps()->POS_OpenFd();
      CORE_SerialOps()->POS_Create();
    }
    raw[kCfgUser0Flags] &= static_cast<uint8_t>(~0x80);
    // This brand's "Sensitivity" never offers 0: its minimum becomes the
    // limit word that follows the maximum.
    if (OptDesc* o = GetOptPtr(kOptSensitivity); o && o->v.arg_min == 0) o->v.arg_min = o->v.delta;
  } else {
    // Bit 7 depends on the brand alone: brand 14 clears it and the others set it, whatever was
    // stored.
    raw[kCfgUser0Flags] |= 0x80;
  }
  if (brand == 246) set_bits32(raw, kCfgSysFlags, 0, kSysFlagGui);
  // Bit 23 of the first word survives only for brand 220. Channels without a camera record are
  // skipped.
  if (brand != 220)
    for (int ch = 0; ch < 32; ++ch)
      if (uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(ch)))
        wr_be32(cam, 0, rd_be32(cam, 0) & ~(1u << 23));
}

void correct_monitors(StateDesc* sd) {
  const uint32_t m = sd->model_id;
  // These two models drive a single monitor, so the 0x4000 flag is not consulted for them.
  if (m == 0x70 || m == 0x78) {
    sd->monbits_on = 0x01;
    sd->active_mon_cnt = 1;
    sd->live_variant = 0;
  } else {
    sd->live_variant = 1;
    const bool simultaneous = rd_be32(sd->pCfg->raw, kCfgSysFlags) & 0x4000;
    // 0x43 is bits 0, 1 and 6. With the flag set, bit 1 goes, and the active count drops from 2 to
    // 1 along with it.
    sd->monbits_on = simultaneous ? 0x41 : 0x43;
    sd->active_mon_cnt = simultaneous ? 1 : 2;
  }
  // Added to whichever mask was chosen above, for example 0x43 becomes 0xF43. It has to happen
  // before the monitor menus are adjusted from the mask.
  if (CORE_BoardOps()->fpga_ext_audio_box_present()) sd->monbits_on |= 0xF00;
  DVR_SetExtIOOutput(1, 1);
  platform_init_state(sd);
  // The hook is optional; without one the menus stay as they are.
  if (BOARD_UpOps()->DVR_AdjustMonitorMenus) BOARD_UpOps()->DVR_AdjustMonitorMenus(sd->monbits_on);
}

void correct_users(StateDesc* sd) {
  uint8_t* raw = sd->pCfg->raw;
  // The first user's name and the byte 8 are written at every start, so changes to them do not
  // outlast a restart.
  snprintf(reinterpret_cast<char*>(raw + CFG_UserNameOff(0)), 15, "%s", "admin");
  raw[kCfgUsers + 1] = 8;
  // With bit 0 set the monitors start logged out. The second loop limit keeps the index inside the
  // array should kMaxMonitors be below 6.
  if (raw[kCfgPassword] & 0x01)
    for (int mon = 0; mon < 6 && mon < kMaxMonitors; ++mon) {
      sd->mon[mon].login = 0;
      sd->mon[mon].auth_level = 0;
    }
}

void correct_after_check(StateDesc* sd, uint32_t version) {
  uint8_t* raw = sd->pCfg->raw;
  DVR_SetChannelTemplate(sd);
  // The version was already written before the load, but the load may have put other contents in
  // the block, so it is written again.
  wr_be32(raw, kCfgVersion, version);
  // The range check comes before the brand rules: a stored 30 becomes 0, and on a quad model of
  // brand 251 or 222 that 0 then becomes 19.
  if (raw[kCfgLanguage] > 25) raw[kCfgLanguage] = 0;
  if ((sd->brand_id == 251 || sd->brand_id == 222) && quad_model(sd->model_id) && raw[kCfgLanguage] != 1 &&
      raw[kCfgLanguage] != 19)
    raw[kCfgLanguage] = 19;
  if (sd->brand_id == 254) {
    raw[kCfgLanguage] = 2;
    for (int ch = 0; ch < 32; ++ch)
      if (uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(ch)))
        for (int w = 0; w < 18; ++w) wr_be32(cam, kCamMotionArea + 4 * w, rd_be32(cam, kCamMotionArea + 4 * w) & ~1u);
  }
  // Placed last so that test mode overrides the language a brand rule has just chosen.
  if (sd->test_mode) raw[kCfgLanguage] = 0;
}

// Two chip-sets sharing the work, then whether IP channels are offered.
void setup_chip_sets_and_hybrid(StateDesc* sd) {
  uint8_t* raw = sd->pCfg->raw;
  // Applies only to two chip-sets without a secondary chip. The mode word is read before bit
  // 0x40000 is cleared, and bit 0x20000, tested next, is not changed by that.
  if (sd->Chipsets == 2 && !sd->sec_chip) {
    const uint32_t mode = rd_be32(raw, kCfgRecMode);
    set_bits32(raw, kCfgRecMode, 0x40000, 0);
    if (mode & 0x20000) {
      if (sd->model_id == 0x21) DVR_SetSchedFillTail(7, sd->TotalChNum == 16 ? 0 : 1);
      // A value other than 0 counts as a choice already made, and the slot settings are then left
      // as stored.
      if (raw[kCfgByte2938] == 0) {
        wr_be16(raw, kCfgChipSlotMode, 1);
        raw[kCfgByte2938] = 4;
        raw[kCfgByte2938 + 1] = 5;
        // The slot tables are filled for at most 16 channels, each getting 2 for both rate and
        // quantity.
        for (int c = 0; c < sd->TotalChNum && c < 16; ++c) raw[kCfgChipSlotRate + c] = raw[kCfgChipSlotQty + c] = 2;
      }
    }
  }
  // A non-zero hybrid check or test mode removes the IP channels, except on a unit whose bPureNVR
  // is 2.
  if (DVR_CheckHybrid() != 0 || sd->test_mode) {
    if (sd->bPureNVR != 2) {
      sd->total_ipcam = 0;
      raw[kCfgByte2932] = 0;
    }
  } else if (sd->bPureNVR == 0) {
    // Disabled channels count as IP channels too. With 16 channels, 8 analog and 4 cameras
    // configured, 4 + 4 gives 8, so DVR_SetupIpChannels makes channels 8 to 15 IP channels.
    sd->total_ipcam = static_cast<int8_t>(sd->disabled_chnr + raw[kCfgByte2932]);
    const uint32_t m = sd->model_id;
    // A unit with nothing but IP channels is marked with 1, apart from the three models named;
    // 0x70 is not among them.
    if (sd->total_ipcam == sd->total_chnr && m != 0x60 && m != 0x68 && m != 0x78) sd->bPureNVR = 1;
  }
  COM_DBG("[%s() %d] (disabled_chnr, total_ipcam, bPureNVR) = (%d, %d, %d)\n", __func__, __LINE__,
          sd->disabled_chnr, sd->total_ipcam, sd->bPureNVR);
}

}  // namespace

// Needs the loaded settings and the finished option tables, because the IP count is held to a menu
// item's range and brand_opt is set while the tables are built. correct_brands must precede
// correct_monitors, which reads a flag it may set.
void DVR_CorrectConfig(StateDesc* sd) {
  uint8_t* raw = sd->pCfg->raw;
  fit_ip_count(sd);
  if ((raw[kCfgPassword] & 0x01) || sd->brand_opt) raw[kCfgKeyLock] &= static_cast<uint8_t>(~kKeyLockOn);
  if (quad_model(sd->model_id)) DVR_DetectPcbVer(sd);
  sd->format_opt = 0;
  DVR_HideAllIpPerCameraItem(sd);
  CORE_UiOps()->DVR_GetRecResolution(&sd->rec_res[0], &sd->rec_res[1]);
  correct_brands(sd);
  correct_monitors(sd);
  correct_users(sd);
}

void DVR_StartupFirmwareNote(StateDesc* sd) {
  const uint32_t none[4] = {0, 0, 0, 0};
  DVR_SetDstCache(none);
  DVR_SetDstCacheYear(0);
  char fw[sizeof sd->fw_version] = {};
  // The buffer starts zeroed, so a call that reports success but writes nothing is caught by the
  // empty-text test and also gets the program's version text.
  if (CORE_UiOps()->DVR_GetFirmwareVersion(fw) != 0 || !fw[0]) snprintf(fw, sizeof fw, "%s", DVR_VersionText());
  snprintf(sd->fw_version, sizeof sd->fw_version, "%s", fw);
  COM_SetNote(sd->fw_version);
}

int DVR_DetectChannels(StateDesc* sd) {
  // A network-only unit does not ask the decoders, whose answer would overwrite its count.
  if (sd->bPureNVR == 2) return sd->TotalChNum;
  sd->TotalChNum = detect_channels(DVR_GetMainBoardFd());
  return sd->TotalChNum;
}

void DVR_DescribeBoard(StateDesc* sd, tChipScan* scan, int* kinds) {
  // A forced count has to be in TotalChNum before DVR_SetupUnits copies it to total_chnr.
  DVR_ApplyForcedChannels(sd);
  int pal = 0;
  fpga_init(&pal, 12, 300);
  sd->vstd = static_cast<uint8_t>(pal);
  // The identity bytes are filled before their readers run: DVR_SetupUnits takes the chip-set
  // count from byte 3, and alloc_board_table checks the revision in byte 2.
  sd->board_ident[0] = static_cast<uint8_t>(fpga_get_hw_reg0());
  sd->board_ident[1] = static_cast<uint8_t>(fpga_get_hw_id());
  sd->board_ident[2] = static_cast<uint8_t>(fpga_get_board_rev());
  sd->board_ident[3] = static_cast<uint8_t>(fpga_get_hw_reg4());
  *scan = tChipScan{};
  scan->ah_chips = Ah8xxChipNr(&scan->ah_kind);
  scan->dsp_boards = SPI_ScanPciBoards(kinds);
  // The first entry is used only when the scan found a board; otherwise the kind is 0.
  scan->first_dsp_kind = scan->dsp_boards > 0 ? kinds[0] : 0;
  scan->ah_dec_chips = scan->ah_chips > 0 ? Ah8xxDecChipNr() : 0;
  DVR_SetupUnits(sd, *scan);
  // Follows DVR_SetupUnits because the table is sized by the total_chnr set there.
  alloc_board_table(sd);
  DVR_IdentifyBoard(sd, scan->first_dsp_kind);
}

int DVR_DescribeUnit(StateDesc* sd) {
  if (DVR_GetMainBoardFd() < 0 && DVR_OpenMainBoardDevice() < 0) return -1;
  DVR_DetectChannels(sd);
  tChipScan scan{};
  int kinds[kSpiMaxBoards] = {};
  DVR_DescribeBoard(sd, &scan, kinds);
  // The result is held back rather than returned at once, so the IP masks are set even for a
  // channel count that is refused.
  const int rc = DVR_SetupChannels(sd);
  DVR_SetupIpChannels(sd);
  return rc;
}

int DVR_StartupPlatform(int argc, char** argv, int rest, int* status) {
  StateDesc* sd = DVR_GetStateDesc();
  *status = 0;
  DVR_StartupFirmwareNote(sd);
  printf("AP [%s] Start\n====================================\n", DVR_VersionText());
  print_build_record();

  COM_DBG("Total %d page found!\n", InitOptArray(CORE_MenuOps()->menu_root()));
  InitOptArray(CORE_MenuOps()->test_root());  // a second root, its ids apart from the main tree's
  DVR_ProcessSetup();
  // tzset reads the TZ variable as it stands now, so a change to the environment has to come
  // earlier.
  tzset();
  DVR_SetupBrand(sd, argc, argv, rest);
  sd->first_ide_letter = static_cast<uint8_t>(DVR_GetFirstIdeLetter());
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
  // Started only once the board device is open.
  DVR_StartBoardEvtThread(sd, 60'000);
  const int found = DVR_DetectChannels(sd);
  if (DVR_NeedFpgaRecovery(found, sd->bPureNVR)) {
    DVR_FpgaRecovery(found);  // returns only when the image could not be restored
    *status = -1;
    return DVR_START_EXIT;
  }
  tChipScan scan{};
  int kinds[kSpiMaxBoards] = {};
  DVR_DescribeBoard(sd, &scan, kinds);
  switch_off_absent_hdmi();

  uint64_t keys[10];
  read_keys(keys);
  DVR_CheckTestMode(sd, keys);
  DVR_CountBurnIn(sd);

  // True for exactly one DSP board, of kind 4, and no AH chips; it goes into the composed version.
  const bool one_kind4 = scan.dsp_boards == 1 && scan.ah_chips <= 0 && kinds[0] == 4;
  const uint32_t version = DVR_ComposeVersion(ap_ver, sd->TotalChNum, sd->TotalChips, one_kind4);
  COM_DBG("Ver: 0x%08x, %dCH %s, TotalChips: %d, Chipsets: %d\n", version, sd->TotalChNum,
          sd->vstd ? "PAL" : "NTSC", sd->TotalChips, sd->Chipsets);
  const int midx = DVR_ModelIndex(sd->model_id);
  // A negative index means the model was not found, and model_idx then keeps its earlier value.
  if (midx >= 0) sd->model_idx = static_cast<uint32_t>(midx);
  COM_DBG("(model_idx, model_id) = (%d, 0x%02X)\n", sd->model_idx, sd->model_id);

  if (sd->brand_id == 0xFE || sd->brand_id == 5) {
    // The keys are sampled afresh, so this check sees what is held now and not what was held for
    // the test-mode check. It costs these two brands another 0.9 s or more.
    read_keys(keys);
    DVR_CheckReinit(sd, keys);
  }
  DVR_SetupEth1(sd);
  if (DVR_CheckChannelCount(sd) != 0) {
    *status = -1;
    return DVR_START_EXIT;
  }
  // Must come before build_option_tables, which overrides parts of its result for the quad models.
  DVR_SetupChannels(sd);
  build_option_tables(sd);

  wr_be32(sd->syslog_hdr, kHdrVersion, version);
  const int boot_flag = DVR_BootReason(sd, CLK_Time(nullptr));

  // Resets all client records, so it has to run before DVR_SetupIpChannels fills them in.
  DVR_StoreIPCamCfgPtrs();
  wr_be32(sd->pCfg->raw, kCfgVersion, version);
  // A power cut in the middle of a save leaves its temporary file beside the
  // settings; nothing writes there yet.
  for (const char* dir : {"/mtd0", "/mtd1"}) COM_RemoveAtomicLeftovers(dir);
  DVR_NoteConfigMissing(ROOT_Access("/mtd0/config_data", F_OK) != 0);
  if (ROOT_Access("/mtd0/config_data", F_OK) != 0)
    COM_DBG("[%s() %d] No valid config and default will be adopted later\n", __func__, __LINE__);
  platform_fixup_config(sd);
  // The version check runs inside the load, so the corrections below hold
  // whether the stored block or the defaults were taken.
  CFG_StartupConfig(version, boot_flag == 0);
  DVR_CorrectConfig(sd);
  correct_after_check(sd, version);

  // Uses disabled_chnr from the corrections above and settles total_ipcam, which
  // DVR_SetupIpChannels needs to split the channels.
  setup_chip_sets_and_hybrid(sd);
  DVR_SetupIpChannels(sd);

  // The menu is built for this unit's model, brand and loaded settings.
  if (sd->test_mode) {
    // The test menu comes in addition to the main one, which is built below in either case.
    CORE_UiOps()->EnterTestMenu(sd, GetOptPtr(kOptFactoryTest));
    CORE_UiOps()->InitMenu(GetOptPtr(kOptFactoryTest), sd, 1);
  }
  CORE_UiOps()->SetOptLinkByModel(sd);
  if (CORE_UiOps()->InitMenu(CORE_MenuOps()->menu_root(), sd, 1) < 0) {
    COM_DBG("PANIC!! InitMenu() failed - term. AP directly!!\n");
    ProgExitRoutine(kExitTypeExit, 0);
  }
  return DVR_START_CONTINUE;
}
