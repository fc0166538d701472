/*
 * Turns the chip and channel counts found at start into working tables: units, channel masks,
 * camera rate levels, schedule fill bytes and one client record per channel. DVR_SetupUnits comes
 * first, since DVR_SetupChannels reads the chip counts it stores; DVR_SetupQuadModels may then
 * replace fill and quality values, and DVR_SetupIpChannels splits the channels into analog and IP.
 * g_fill and g_clients hold results for the whole program, have no lock, and are read through
 * small accessors.
 */
#include "core/startup_channels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/process_runner.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"
#include "core/core_accessors.h"
#include "core/ipcam_feed.h"
#include "core/unit_config.h"
#include "hal/hal.h"
#include "hal/root_path.h"

namespace {

tSchedFill g_fill = {{0, 0, 0, 0}, 0};

bool small_model(uint32_t m) { return m == 6 || m == 8 || m == 9 || m == 0x80; }

// A mask of the n lowest bits, so 4 gives 0xF. Counts of 32 and more are handled apart because
// shifting a 32-bit value by 32 is undefined.
uint32_t low_bits(int n) {
  if (n <= 0) return 0;
  return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
}

// Shares 60 per unit of capacity among the channels, in whole numbers. Capacity 4 on 16 channels
// gives 240 / 16 = 15, which is not above 15, so level 5; capacity 2 gives 7 and level 3. No
// channels gives the lowest level, 2.
int rate_level(int capacity, int channels) {
  const int per = channels > 0 ? capacity * 60 / channels : 0;
  if (per > 15) return 6;
  if (per > 8) return 5;
  if (per >= 5) return 3;
  return 2;
}

void set_cam_rates(int level) {
  for (int ch = 0; ch < 32; ++ch) {
    uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(ch));
    if (!cam) continue;
    // Each camera record has three groups of the same layout, 8 bytes apart, and all three get the
    // same values.
    for (int off : {20, 28, 36}) cam[off] = static_cast<uint8_t>(level);
    for (int off : {22, 30, 38}) cam[off] = 12;
    for (int off : {23, 31, 39}) cam[off] = 20;
  }
}

tIPCamClientSetup g_clients[kIPCamClients];

// The channel's client record: analog channels get no frame callback.
void setup_client(int ch, bool ip) {
  tIPCamClientSetup& c = g_clients[ch];
  // A pointer stored by DVR_StoreIPCamCfgPtrs is kept; the lookup serves callers that did not run
  // it first, such as DVR_DescribeUnit.
  if (!c.cfg) c.cfg = DVR_GetIPCamCfg(ch);
  c.ch = ch;
  c.state = 2;
  c.wait_start = DVR_WaitSysStartFlag;
  c.add_frame = ip ? DVR_AddRecBufCallback : nullptr;
}

void put_text(uint8_t* rec, int off, int cap, const char* text) {
  // The whole field is zeroed first so that nothing of a longer earlier text remains behind the
  // new one.
  memset(rec + off, 0, static_cast<size_t>(cap));
  snprintf(reinterpret_cast<char*>(rec + off), static_cast<size_t>(cap), "%s", text);
}

void trim(char* s) {
  size_t n = strlen(s);
  while (n > 0 && (s[n - 1] == '\n' || s[n - 1] == '\r')) s[--n] = '\0';
}

// Channel 0 becomes the factory's test camera; model 8 swaps its capture
// modules for the image processor the test reads.
void preset_test_camera(const StateDesc* sd) {
  tTestCamera cam{};
  // The result is not needed: the structure holds the factory values even when the file can be
  // neither read nor created.
  DVR_LoadTestCamera(&cam);
  uint8_t* rec = DVR_GetIPCamCfg(0);
  if (!rec) return;
  put_text(rec, kIpCamHost, 32, cam.address);
  put_text(rec, kIpCamUser, 16, cam.user);
  put_text(rec, kIpCamPassword, 16, cam.password);
  uint32_t flags = rd_be32(rec, kIpCamFlags);
  // The top byte becomes 7, bits 18 and 19 are cleared, and bits 17 and 0 are set, so a word of 0
  // becomes 0x07020001. Bit 0 switches the camera on, which keeps channel 0 out of the loss mask.
  flags = (flags & 0x00FFFFFFu) | 0x07000000u;
  flags &= ~(3u << 18);
  flags |= (1u << 17) | 1u;
  wr_be32(rec, kIpCamFlags, flags);
  COM_DBG("Test camera on channel 1: %s, user %s\n", cam.address, cam.user);
  if (sd->model_id != 8) return;
  // The old modules go first, as a module that is still loaded cannot be inserted again.
  for (const char* cmd : {"rmmod fcap1", "rmmod fcap100_tw2835_m2", "rmmod fImgProc1",
                          "insmod /lib/modules/fImgProc1.ko src=1"})
    COM_System(cmd, nullptr);
  if (hal_mknod("/dev/fImgProc1", S_IFCHR | 0660, makedev(10, 60)) != 0)
    COM_DBG("mknod(/dev/fImgProc1) failed: %s\n", strerror(errno));
}

}  // namespace

void DVR_StoreIPCamCfgPtrs() {
  for (int ch = 0; ch < kIPCamClients; ++ch) {
    g_clients[ch] = tIPCamClientSetup{};
    g_clients[ch].cfg = DVR_GetIPCamCfg(ch);
    // -1 marks a record that setup_client has not filled yet.
    g_clients[ch].ch = -1;
  }
}

const tIPCamClientSetup* DVR_IPCamClientSetup() { return g_clients; }

void DVR_SetupUnits(StateDesc* sd, const tChipScan& scan) {
  const int dsp = scan.dsp_boards > 0 ? scan.dsp_boards : 0;
  const int ah = scan.ah_chips > 0 ? scan.ah_chips : 0;
  sd->enc_kind = 2;
  // Kinds 3 and 4 occur only without DSP boards; as soon as one is found, the kind stays 2.
  if (dsp == 0 && ah > 0) sd->enc_kind = scan.ah_kind == 4 ? 4u : 3u;
  sd->TotalChips = static_cast<uint8_t>(dsp + ah);
  // Kind 4 implies no DSP boards, so dec_units is then 0 and unit_cnt comes from the AH decoder
  // chips alone.
  const bool per_board = sd->subsys == 1 || (ah > 0 && sd->enc_kind == 4);
  const int dec_units = per_board ? dsp : 1;
  sd->dsp_dec_units = static_cast<uint8_t>(dec_units);
  sd->unit_cnt = static_cast<uint8_t>(dec_units + (scan.ah_dec_chips > 0 ? scan.ah_dec_chips : 0));
  sd->total_chnr = static_cast<int8_t>(sd->TotalChNum);
  // Two units give 200 for PAL and 240 for NTSC.
  sd->frame_budget = static_cast<uint16_t>((sd->vstd ? 100 : 120) * sd->unit_cnt);
  // The board's hardware information byte 3 is its chip-set word: the
  // chip-set count in bits 0-1 (0 on boards of one set) and the secondary
  // chip in bit 2.
  const uint8_t word = sd->board_ident[3];
  // A word of 6 gives two chip-sets and a secondary chip; a word of 0 gives one set and none.
  sd->Chipsets = static_cast<uint8_t>((word & 3) ? (word & 3) : 1);
  sd->sec_chip = (word & 4) ? 1 : 0;
}

int DVR_SetupChannels(StateDesc* sd) {
  const int n = sd->TotalChNum;
  sd->cur_mon = 0;
  sd->total_chnr = static_cast<int8_t>(n);
  COM_DBG("SPI total_chnr = %d\n", sd->total_chnr);
  sd->ch_state = tChStateBlock{};
  sd->ch_state.vloss_mask = 0xFFFF;
  // Channels beyond the count are marked absent: for 8 channels the mask is 0xFFFFFF00.
  sd->absent_mask[0] = sd->absent_mask[1] = ~low_bits(n);
  if (sd->vstd) {
    const float pal[5] = {3.125f, 6.25f, 9.375f, 12.5f, 25.0f};
    memcpy(sd->rec_fps_steps, pal, sizeof(pal));
  }

  const int chips = sd->TotalChips;
  // With a secondary chip the chip-sets do not multiply the capacity: 2 chips in 2 sets count as 4
  // without it and as 2 with it.
  const int capacity = sd->sec_chip ? chips : chips * sd->Chipsets;
  set_cam_rates(rate_level(capacity, n));
  for (int ch = 0; ch < kMaxChannels; ++ch) sd->pes_ch[ch] = static_cast<uint8_t>(ch);
  if (sd->vstd) {
    uint8_t* raw = sd->pCfg->raw;
    wr_be32(raw, kCfgDstStartRule, DST_Rule(2, 4, 0, 1, 0, 60));
    wr_be32(raw, kCfgDstEndRule, DST_Rule(9, 4, 0, 1, 0, 60));
  }

  // Other counts are refused only here, after masks and rates are set; g_fill keeps its earlier
  // value.
  if (n != 4 && n != 8 && n != 16) return -1;
  // Bytes no case names keep the channel count.
  tSchedFill f = {{static_cast<uint8_t>(n), static_cast<uint8_t>(n), static_cast<uint8_t>(n),
                   static_cast<uint8_t>(n)},
                  0};
  const uint32_t m = sd->model_id;
  if (n == 8) {
    if (small_model(m)) {
      f.fill[0] = 7;
      if (chips == 2) f.fill[0] = 3, f.fill[1] = 7;
    } else if (chips == 1 && m != 0x20) {
      f.fixed = 1;
    } else {
      f.fill[0] = 0;
      f.fixed = 1;
      if (chips == 2) {
        f.fill[0] = f.fill[1] = 7;
        // Two neighbouring channels share one entry: 0 and 1 map to 0, 2 and 3 to 1.
        for (int ch = 0; ch < kMaxChannels; ++ch) sd->pes_ch[ch] = static_cast<uint8_t>(ch / 2);
        if (sd->Chipsets == 2 && !sd->sec_chip) {
          f.fill[2] = f.fill[3] = 0;
          sd->rec_quality[0][1] = 2;
          sd->rec_quality[1][1] = 3;
        }
      } else {
        // Reached by model 0x20 with one chip, or by chip counts other than 1 and 2. The first
        // eight entries move up by one, 0 to 1 and 7 to 8.
        for (int ch = 0; ch < 8; ++ch) sd->pes_ch[ch] = static_cast<uint8_t>(ch + 1);
      }
    }
  } else if (n == 4) {
    if (small_model(m))
      f.fill[0] = 3;
    else
      f.fixed = 1;
  }
  g_fill = f;
  return 0;
}

void DVR_SetupQuadModels(StateDesc* sd) {
  const uint32_t m = sd->model_id;
  if (m != 0x60 && m != 0x68 && m != 0x70 && m != 0x78) return;
  const uint8_t q0[8] = {1, 2, 4, 6, 8, 9, 11, 15};
  const uint8_t q1[8] = {1, 2, 2, 2, 2, 2, 2, 2};
  memcpy(sd->rec_quality[0], q0, 8);
  memcpy(sd->rec_quality[1], q1, 8);
  g_fill = {{16, 16, 16, 16}, 1};
  // Restores the one-to-one map, which DVR_SetupChannels may have changed.
  for (int ch = 0; ch < kMaxChannels; ++ch) sd->pes_ch[ch] = static_cast<uint8_t>(ch);
}

void DVR_SetupIpChannels(StateDesc* sd) {
  const int total = sd->total_chnr;
  const int ipcam = sd->total_ipcam > 0 ? sd->total_ipcam : 0;
  // IP channels take the upper end: 16 channels with 4 IP cameras give first_ip 12, an analog mask
  // of 0x0FFF and an IP mask of 0xF000.
  const int first_ip = total - ipcam > 0 ? total - ipcam : 0;
  sd->ipcam_mask = 0;
  sd->ipcam_vloss_mask = 0;
  if (ipcam > 0) {
    // Done before the loop, which reads the on bit that the preset writes.
    if (sd->test_mode && sd->bPureNVR == 2) preset_test_camera(sd);
    for (int ch = 0; ch < total && ch < 32; ++ch) {
      uint8_t* rec = DVR_GetIPCamCfg(ch);
      const uint32_t bit = 1u << ch;
      if (ch < first_ip) {
        // An analog channel's camera record is switched off, so a leftover setting cannot make it
        // count as an IP camera.
        if (rec) wr_be32(rec, kIpCamFlags, rd_be32(rec, kIpCamFlags) & ~1u);
        setup_client(ch, false);
        continue;
      }
      setup_client(ch, true);
      sd->ipcam_mask |= bit;
      // A camera that is missing or switched off starts as lost. One that is on starts as present,
      // and the soft watchdog can then expect video from it.
      if (!rec || !(rd_be32(rec, kIpCamFlags) & 1u)) sd->ipcam_vloss_mask |= bit;
    }
  }
  // Analog channels are masked even without IP channels: the record road
  // takes its channels from these masks.
  sd->analog_mask = low_bits(first_ip);
  sd->all_ch_mask = sd->ipcam_mask | sd->analog_mask;
}

uint32_t DVR_SchedFillWord() {
  // The first fill byte ends up highest: 3, 7, 8, 8 gives 0x03070808.
  return (static_cast<uint32_t>(g_fill.fill[0]) << 24) | (static_cast<uint32_t>(g_fill.fill[1]) << 16) |
         (static_cast<uint32_t>(g_fill.fill[2]) << 8) | g_fill.fill[3];
}
int DVR_SchedFillFixed() { return g_fill.fixed; }
const tSchedFill& DVR_SchedFill() { return g_fill; }
// Changes only the last two fill bytes and the fixed flag, so it must follow DVR_SetupChannels,
// which replaces the whole record.
void DVR_SetSchedFillTail(uint8_t fill, int fixed) {
  g_fill.fill[2] = g_fill.fill[3] = fill;
  g_fill.fixed = fixed;
}

int DVR_LoadTestCamera(tTestCamera* out) {
  *out = tTestCamera{};
  snprintf(out->address, sizeof(out->address), "%s", "192.168.1.168");
  snprintf(out->user, sizeof(out->user), "%s", "Admin");
  snprintf(out->password, sizeof(out->password), "%s", "7093");
  FILE* f = ROOT_Fopen(kTestCameraFile, "r");
  if (!f) {
    // The factory values, kept where only root reads them.
    const int fd = ROOT_Open(kTestCameraFile, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return -1;
    char text[128];
    const int len = snprintf(text, sizeof(text), "address=%s\nuser=%s\npassword=%s\n", out->address, out->user,
                             out->password);
    // A short write counts as a failure too.
    const bool ok = write(fd, text, static_cast<size_t>(len)) == len;
    close(fd);
    return ok ? 0 : -1;
  }
  char line[128];
  while (fgets(line, sizeof(line), f)) {
    trim(line);
    // Each key replaces its factory value, and a key that is absent leaves it in place. The
    // precision cuts longer text to the field, and if a key appears twice the later line wins.
    if (strncmp(line, "address=", 8) == 0) snprintf(out->address, sizeof(out->address), "%.*s", static_cast<int>(sizeof(out->address) - 1), line + 8);
    if (strncmp(line, "user=", 5) == 0) snprintf(out->user, sizeof(out->user), "%.*s", static_cast<int>(sizeof(out->user) - 1), line + 5);
    if (strncmp(line, "password=", 9) == 0) snprintf(out->password, sizeof(out->password), "%.*s", static_cast<int>(sizeof(out->password) - 1), line + 9);
  }
  fclose(f);
  return 0;
}
