/*
 * Works out what the unit is and stores it in the state descriptor: the brand from the arguments
 * or the flash, channel count and subsys from the kernel's /proc texts, the model id from the
 * board. Later steps read what earlier ones stored: DVR_ApplyForcedChannels must follow
 * DVR_ReadKernelFacts, and DVR_SetupEth1 needs the model, brand and test mode settled. The key
 * checks work on ten samples handed in by the caller, in which a 0 bit is a pressed key. Marker
 * files under /mtd0 and /mtd1 carry modes and counts from one run to the next.
 */
#include "core/startup_platform.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/boot_logo.h"
#include "board/fpga.h"
#include "board/fpga_inputs.h"
#include "board/tw28xx.h"
#include "common/debug_print.h"
#include "common/net_info.h"
#include "common/process_control.h"
#include "common/process_runner.h"
#include "common/state/state_desc.h"
#include "core/disk_alarm.h"
#include "core/usb_err.h"
#include "hal/root_path.h"
#include "net/mobile.h"

// Rows 2 and 4-7 hold brands 2 and 4-7 and row 10 brand 254: the option
// tables address those brands by row. The front end has ten looks: brands
// that share their option tables share a look, network-only brands have
// their own, every other brand takes the plain one.
const BrandDesc kBrandTable[kBrandIdCount] = {
    {0, 0}, {1, 0}, {2, 1}, {3, 0}, {4, 2}, {5, 3},
    {6, 4}, {7, 1}, {8, 0}, {9, 0}, {254, 5}, {10, 0},
    {11, 9}, {12, 7}, {13, 0}, {14, 6}, {15, 0}, {16, 0},
    {17, 0}, {18, 0}, {19, 0}, {20, 0}, {21, 0}, {22, 0},
    {23, 0}, {24, 0}, {25, 0}, {26, 0}, {27, 0}, {28, 0},
    {29, 0}, {30, 0}, {31, 0}, {32, 0}, {33, 0}, {34, 0},
    {35, 0}, {36, 0}, {37, 0}, {38, 0}, {39, 0}, {40, 0},
    {41, 0}, {42, 0}, {43, 0}, {44, 0}, {45, 0}, {46, 0},
    {47, 0}, {48, 0}, {49, 0}, {50, 0}, {51, 0}, {52, 0},
    {53, 0}, {54, 0}, {55, 0}, {56, 0}, {57, 0}, {58, 0},
    {59, 0}, {60, 0}, {61, 0}, {62, 0}, {63, 0}, {64, 0},
    {65, 0}, {85, 0}, {195, 0}, {202, 8}, {220, 0}, {221, 0},
    {222, 0}, {225, 0}, {234, 0}, {239, 0}, {243, 8}, {245, 0},
    {246, 0}, {248, 0}, {250, 0}, {251, 0},
};

namespace {

bool is_quad_model(uint32_t m) { return m == 0x60 || m == 0x68 || m == 0x70 || m == 0x78; }

int write_text(const char* path, const char* text) {
  FILE* f = ROOT_Fopen(path, "w");
  if (!f) {
    COM_DBG("open(%s) failed: %s\n", path, strerror(errno));
    return -1;
  }
  // The text is still buffered here, so a failed write may only show at fclose; both results
  // count.
  const int rc = fputs(text, f) < 0 ? -1 : 0;
  return fclose(f) != 0 ? -1 : rc;
}

// Every read must show the combination.
bool held_all(const uint64_t keys[10], bool (*combo)(uint64_t)) {
  for (int i = 0; i < 10; ++i) {
    COM_DBG("[%s() %d] Read keymap:0x%llx\n", __func__, __LINE__, static_cast<unsigned long long>(keys[i]));
    if (!combo(keys[i])) return false;
  }
  return true;
}

}  // namespace

// The row is not the id: 254 sits in row 10, which moves id 10 to row 11. Code that needs a row
// must come through this search.
int DVR_BrandIndex(uint32_t id) {
  for (int i = 0; i < kBrandIdCount; ++i)
    if (kBrandTable[i].id == id) return i;
  return -1;
}

const BrandDesc* DVR_GetBrandDesc(int idx) {
  return idx >= 0 && idx < kBrandIdCount ? &kBrandTable[idx] : nullptr;
}

uint32_t DVR_GetBrandAttr() {
  const BrandDesc* b = DVR_GetBrandDesc(static_cast<int>(DVR_GetStateDesc()->brand_idx));
  return b ? b->attr : 0;
}

int DVR_ModelIndex(uint32_t id) {
  for (int i = 0; i < 8; ++i)
    if (kModelIdTable[i] == id) return i;
  return -1;
}

int DVR_ProcessSetup() {
  // Parents stand before their children, since mkdir makes one level at a time. A folder that
  // already exists is the normal case and is not logged.
  for (const char* dir : {"/mtd0", "/mtd0/data", "/mtd0/data/conf", "/mtd0/etc"})
    if (ROOT_Mkdir(dir, 0755) != 0 && errno != EEXIST) COM_DBG("mkdir(%s) failed: %s\n", dir, strerror(errno));
  setenv("HOME", ROOT_Path("/mtd1").c_str(), 1);
  // The results are OR-ed so that one failure does not keep the remaining files from being
  // written, yet still makes the return value -1.
  int rc = COM_SavePid(kPidFile);
  // Only the root's copies: the host kernel's write-back is not ours to tune.
  rc |= write_text("/proc/sys/vm/dirty_background_ratio", "10\n");
  rc |= write_text("/proc/sys/vm/dirty_expire_centisecs", "100\n");
  return rc ? -1 : 0;
}

// Arguments are read as hex and unlisted ones are skipped: "FE" gives 254, which is listed, so
// brand_idx becomes 10.
int DVR_SetupBrand(StateDesc* sd, int argc, char** argv, int rest) {
  long last = -1;
  bool found = false;
  for (int i = rest; i < argc; ++i) {
    last = strtol(argv[i], nullptr, 16);
    if (DVR_BrandIndex(static_cast<uint32_t>(last)) >= 0) {
      sd->brand_id = static_cast<uint32_t>(last);
      COM_DBG("Set brand id as [0x%X]\n", sd->brand_id);
      found = true;
      break;
    }
  }
  // The flash is asked only when there was no argument or the last one read as -1. With other
  // unlisted arguments the brand_id already in the descriptor stays.
  if (!found && (rest >= argc || last == -1)) sd->brand_id = static_cast<uint32_t>(GetBrandId_From_Flash());
  const int idx = DVR_BrandIndex(sd->brand_id);
  // An id outside the table leaves brand_idx as it was.
  if (idx >= 0) {
    sd->brand_idx = static_cast<uint32_t>(idx);
    COM_DBG("(brand_idx, brand_id) = (%d, 0x%02X)\n", idx, sd->brand_id);
  }
  return 0;
}

int DVR_ReadKernelFacts(StateDesc* sd) {
  if (FILE* f = ROOT_Fopen("/proc/cmdline", "r")) {
    char tok[256];
    while (fscanf(f, "%255s", tok) == 1) {
      if (strncmp(tok, "nvr=", 4) != 0) continue;
      char* end = nullptr;
      // Base 0 takes decimal and 0x forms alike. If end has not moved there were no digits, and
      // the word is ignored.
      const long n = strtol(tok + 4, &end, 0);
      if (end == tok + 4 || n < 0 || n > 32) continue;  // a count the unit cannot have
      // The value 2 is what DVR_ApplyForcedChannels tests to leave this count alone.
      sd->bPureNVR = 2;
      sd->total_ipcam = static_cast<int8_t>(n);
      sd->TotalChNum = static_cast<int32_t>(n);
      COM_DBG("[%s() %d] NVR channel number from /proc/cmdline: %d\n", __func__, __LINE__, static_cast<int>(n));
    }
    fclose(f);
  }
  if (FILE* f = ROOT_Fopen("/proc/cpuinfo", "r")) {
    char line[512];
    while (fgets(line, sizeof(line), f)) {
      // The value starts two characters after the colon, so a line without ": " has none to read.
      const char* colon = strstr(line, ": ");
      if (!colon) continue;
      if (strncasecmp(line, "bogomips", 8) == 0) {
        // atoi stops at the decimal point, so 1325.05 is kept as 1325.
        sd->cpu_speed = static_cast<uint16_t>(atoi(colon + 2));
        COM_DBG("[%s() %d] CPU MIPS: %d\n", __func__, __LINE__, sd->cpu_speed);
      } else if (strncmp(line, "modelid", 7) == 0) {
        const unsigned code = static_cast<unsigned>(strtoul(colon + 2, nullptr, 16));
        // The forced subsys is set aside because the branches below overwrite it; it is put back
        // after the log line, which therefore shows the detected value. The channel count they set
        // is kept even when subsys is forced, and replaces one taken from "nvr=".
        const int forced = sd->subsys_forced;
        const uint32_t kept = sd->subsys;
        if (code == 0x70) {
          sd->TotalChNum = 16;
          sd->subsys = 1;
        } else if (code == 0x78) {
          sd->TotalChNum = 4;
          sd->subsys = 2;
        } else {
          sd->subsys = 0;
        }
        COM_DBG("(modelid, subsys) = (0x%02X, 0x%08X)\n", code, sd->subsys);
        if (forced) sd->subsys = kept;
      }
    }
    fclose(f);
  }
  if (sd->subsys_forced) COM_DBG("Force set subsys as 0x%08X\n", sd->subsys);
  return 0;
}

void DVR_ApplyForcedChannels(StateDesc* sd) {
  // Below 1 covers the -1 that the option parser stores for a count out of range.
  if (sd->forced_chnr < 1 || sd->bPureNVR == 2) return;
  COM_DBG("Fix channel cnt @ %d (real : %d)\n", sd->forced_chnr, sd->TotalChNum);
  sd->TotalChNum = sd->forced_chnr;
}

void DVR_FormatHwId(StateDesc* sd) {
  const uint8_t* b = sd->board_ident;
  const uint32_t m = sd->model_id;
  if (m == 0x68 || m == 0x70 || m == 0x78)
    snprintf(sd->hw_id, sizeof(sd->hw_id), "%02X-%02X-%02X-%02X", b[0], b[1], b[2], b[3]);
  else
    snprintf(sd->hw_id, sizeof(sd->hw_id), "%02X-%02X-%02X", b[0], b[1], b[2]);
}

void DVR_IdentifyBoard(StateDesc* sd, int first_dsp_kind) {
  fpga_set_spare_option(sd->subsys);
  if (first_dsp_kind == 3 && sd->board_ident[2] != 181) tw2864_output_setup();
  fpga_set_status_led6(1);
  fpga_set_status_led7(1);
  sd->model_id = static_cast<uint32_t>(fpga_get_model_id());
  fpga_set_leds_all(0);
  // Must come after model_id is stored, as the model decides between three and four bytes in the
  // text.
  DVR_FormatHwId(sd);
  tw28xx_setup_std(sd->vstd, static_cast<int>(sd->model_id));
}

int DVR_StartMobileWatcher() {
  // Static, so the pointer handed over stays valid after the return.
  static const tMobileCallbacks kCallbacks = {DVR_MobilePresentCallback, DVR_MobileShutdownCallback};
  return Mobile_Create(&kCallbacks);
}

// The low 16 bits are ap_ver, bit 16 marks 16 channels and the chip count starts at bit 17. With
// ap_ver 0x0123, 16 channels and 2 chips the word is 0xD6010123 | 0x40000 = 0xD6050123. A single
// chip is counted only when one_kind4_board is set; otherwise it adds nothing.
uint32_t DVR_ComposeVersion(int ap_ver, int total_ch, int chips, bool one_kind4_board) {
  uint32_t v = (total_ch == 16 ? 0xD6010000u : 0xD6000000u) | (static_cast<uint32_t>(ap_ver) & 0xFFFFu);
  if (chips > 1)
    v |= static_cast<uint32_t>(chips) << 17;
  else if (chips == 1 && one_kind4_board)
    v |= 0x20000u;
  return v;
}

namespace {

int keys_down(uint64_t keys) {
  // Key bits read 0 while pressed.
  return __builtin_popcountll(~keys);
}
bool pressed(uint64_t keys, int bit) { return ((keys >> bit) & 1u) == 0; }

// Keys 32 and 34 plus the key of chkey_mask[3], with no more than three down in total. The mask's
// bits must all read 0, that is, be pressed.
bool test_combo(uint64_t keys) {
  if (keys_down(keys) > 3 || !pressed(keys, 32) || !pressed(keys, 34)) return false;
  const StateDesc* sd = DVR_GetStateDesc();
  const uint64_t ch4 = KM_ToU64(sd->chkey_mask[3]);
  return (keys & ch4) == 0;
}

// Two keys at most and both of these pressed means exactly these two: one more key held breaks the
// combination.
bool reinit_combo(uint64_t keys) { return keys_down(keys) <= 2 && pressed(keys, 41) && pressed(keys, 43); }

}  // namespace

// Null keys are allowed and leave the marker file as the only way in. A test_mode set earlier is
// not cleared, only returned.
int DVR_CheckTestMode(StateDesc* sd, const uint64_t keys[10]) {
  const bool held = keys && held_all(keys, test_combo);
  if (held || ROOT_Access(kRunTestFile, F_OK) == 0) {
    COM_DBG("[%s() %d] Go into the test mode\n", __func__, __LINE__);
    sd->test_mode = 1;
    ROOT_Unlink(kRun240CifFile);
  }
  return sd->test_mode;
}

int DVR_CountBurnIn(StateDesc* sd) {
  FILE* f = ROOT_Fopen(kBurnInFile, "r");
  if (!f) {
    // Without the file there is no burn-in: -1 marks that, and the file is not created here.
    sd->burn_in = -1;
    return -1;
  }
  char buf[512] = "";
  // One byte is held back for the terminator that atoi needs. An empty file counts as 0 and is
  // rewritten as 1.
  const size_t n = fread(buf, 1, sizeof(buf) - 1, f);
  fclose(f);
  buf[n] = '\0';
  const int count = atoi(buf);
  sd->burn_in = count;
  COM_DBG("BurnIn test - %d times\n", count);
  char out[16];
  snprintf(out, sizeof(out), "%d", count + 1);
  return write_text(kBurnInFile, out);
}

int DVR_CheckReinit(StateDesc* sd, const uint64_t keys[10]) {
  if (sd->brand_id != 0xFE && sd->brand_id != 5) return 0;
  if (!keys || !held_all(keys, reinit_combo)) return 0;
  COM_DBG("Force enter the re-init mode\n");
  const int fd = ROOT_Open(kReinitFile, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd >= 0) {
    // Stored as the raw four bytes of the integer, not as text.
    const int32_t minus_one = -1;
    if (write(fd, &minus_one, sizeof(minus_one)) != sizeof(minus_one))
      COM_DBG("write(%s) failed: %s\n", kReinitFile, strerror(errno));
    close(fd);
  }
  // Set even when the marker could not be written, so this run still takes the re-init path.
  sd->reinit_mode = 1;
  return 1;
}

int DVR_SetupEth1(StateDesc* sd) {
  char(*list)[16] = nullptr;
  const int n = COM_GetNetDevices(&list);
  sd->eth1_present = 0;
  for (int i = 0; i < n; ++i)
    if (strcmp(list[i], "eth1") == 0) sd->eth1_present = 1;
  // The names come as one block that belongs to the caller; free also accepts the null left when
  // no list was made.
  free(list);
  // The brand rules below apply to the models 0x60, 0x68, 0x70 and 0x78 only. In the test mode the
  // interface keeps its detected state, whatever the brand.
  if (!is_quad_model(sd->model_id) || sd->test_mode) return 0;
  const uint32_t b = sd->brand_id;
  if (b == 2 || b == 7 || b == 14) {
    sd->eth1_present = 0;
    COM_System("ifdown eth1", nullptr);
    COM_System("ifconfig eth1 down", nullptr);
  } else if (b == 85 || b == 221 || b == 222) {
    // Set whether or not eth1 was found above. DVR_BootStore passes this value on to system_boot.
    sd->eth1_present = 3;
  }
  return 0;
}

int DVR_CheckChannelCount(const StateDesc* sd) {
  const int n = sd->TotalChNum;
  if (n == 4 || n == 8 || n == 16) return 0;
  COM_DBG("[%s() %d] ERROR! Illegal channel number %d!\n", __func__, __LINE__, n);
  return -1;
}
