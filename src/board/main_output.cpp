/*
 * Programs the main output: it picks VGA or BNC, sets resolution and frequency, loads the matching
 * encoder tables and then switches the output selector. Configuration changes come in through
 * DVR_ApplyMain1OutCfg, which fills the output record and runs the set-up. The watch thread runs
 * the same set-up again while the output-check word is set. The set-up itself writes that word, so
 * an automatic set-up keeps the checks going and a manual one ends them. The output mutex guards
 * the set-ups, and the board record's mutex guards the check word and its wake counter.
 */
#include "board/main_output.h"

#include <mutex>

#include "board/board_rec.h"
#include "board/board_up_ops.h"
#include "common/config_ops.h"
#include "board/ch7026_tables.h"
#include "board/fpga.h"
#include "board/i2c_dev.h"
#include "board/sm502.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"

namespace {

// Two more than kI2CFailLimit: with the device open, a write that keeps failing from a count of 0
// switches the address off at attempt 256, and the last two return at once.
constexpr int kChAttempts = 258;
constexpr int kMemInitPolls = 202;

std::mutex g_output_mu;  // taken before the board record's mutex

bool ch_write(uint8_t reg, uint8_t val) {
  for (int i = 0; i < kChAttempts; ++i)
    if (DVR_SendI2CData(kCh7026Addr, reg, val) == 0) return true;
  return false;
}

// A pair that never goes through ends its table: the rest would not take either.
void write_table(const tRegPair* t, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!ch_write(t[i].reg, t[i].val)) break;
}

uint8_t ch_read(uint8_t reg) {
  // The 0 stays when the read fails, and detect() then takes it as nothing connected.
  uint8_t v = 0;
  DVR_ReadI2CData(kCh7026Addr, reg, &v);
  return v;
}

void ch_bit(uint8_t reg, uint8_t bit, bool on) {
  const uint8_t v = ch_read(reg);
  DVR_SendI2CData(kCh7026Addr, reg, on ? (v | bit) : (v & ~bit));
}

void finish_hdmi_and_aux() {
  if (DVR_IsI2CDevOn(kHdmiAddr)) DVR_SetMain1HDMI(0);
  DVR_SendI2CData(kOutAux70Addr, 8, 7);
}

// Pulses the encoder's load detection and checks the selected output.
int detect(int vga) {
  ch_bit(125, 0x01, false);
  ch_bit(125, 0x01, true);
  CLK_SleepMs(300);
  const uint8_t seen = ch_read(127);
  // VGA needs all three bits of 0x15, while BNC is kept when either bit of 0x05 is set. With 0x04
  // seen, VGA changes to BNC and BNC stays; with 0x10, BNC changes to VGA.
  if (vga && (seen & 0x15) != 0x15) {
    COM_DBG("VGA not connected! Try BNC\n");
    vga = 0;
  } else if (!vga && (seen & 0x05) == 0) {
    COM_DBG("BNC not connected! Try VGA\n");
    vga = 1;
  }
  ch_bit(125, 0x01, false);
  return vga;
}

void write_ch7026_tables(int vga, bool pal, bool tv, uint32_t freq) {
  using namespace ch7026;
  if (vga) {
    write_table(kCh7026VgaFirst, std::size(kCh7026VgaFirst));
    if (freq == 2)
      write_table(kCh7026Vga85, std::size(kCh7026Vga85));
    else if (freq == 1)
      write_table(kCh7026Vga75, std::size(kCh7026Vga75));
    else
      write_table(kCh7026VgaOther, std::size(kCh7026VgaOther));
  } else if (pal) {
    if (tv)
      write_table(kCh7026BncPalTv, std::size(kCh7026BncPalTv));
    else if (freq == 1)
      write_table(kCh7026BncPal75, std::size(kCh7026BncPal75));
    else
      write_table(kCh7026BncPalOther, std::size(kCh7026BncPalOther));
  } else {
    if (tv)
      write_table(kCh7026BncNtscTv, std::size(kCh7026BncNtscTv));
    else if (freq == 1)
      write_table(kCh7026BncNtsc75, std::size(kCh7026BncNtsc75));
    else
      write_table(kCh7026BncNtscOther, std::size(kCh7026BncNtscOther));
  }
}

// The caller holds g_output_mu. The record is also written here: mode and frequency are adjusted
// to what was really set up.
int set_main1_output_locked(uint32_t* out) {
  // While the HDMI address is not switched off, the output is forced to manual BNC, whatever the
  // configuration chose.
  if (DVR_IsI2CDevOn(kHdmiAddr)) {
    out[kOutMode] = 0;
    out[kOutChoice] = 0;
  }
  const bool sim = out[kOutSim] != 0;
  int vga;
  if (sim || out[kOutMode] == 0) {
    vga = out[kOutChoice] ? 1 : 0;
    // Takes the board record's mutex while the output mutex is held, so no caller may come in with
    // the record's mutex locked.
    DVR_RequestOutputCheck(0);
  } else {
    const int was = fpga_get_out_sel();
    vga = detect(was);
    DVR_RequestOutputCheck(1);
    // Mode 2 forces a full set-up even when detection agrees with the selector. The mode then
    // becomes 1, and later rounds program the encoder again only when the output changes.
    const bool changed = vga != was || out[kOutMode] == 2;
    out[kOutMode] = 1;
    if (!changed) {
      finish_hdmi_and_aux();
      return vga;
    }
  }
  if (sim) vga = 0;

  // Resolution: BNC alone takes the TV timing unless the front end draws
  // monitor 0; the others go by the resolution choice.
  const bool pal = out[kOutPal] != 0;
  bool tv = false, res5 = false;
  int w = 800, h = 600;
  if (!vga && !sim) {
    if (!CFG_UiOps()->DVR_IsGuiMode(0, 1)) {
      tv = true;
      w = 720;
      h = pal ? 576 : 480;
      out[kOutFreq] = 0;
    }
  } else if (out[kOutRes] == 3) {
    w = 1024, h = 768;
  } else if (out[kOutRes] == 4) {
    w = 1280, h = 1024;
    out[kOutFreq] = 0;
  } else if (out[kOutRes] == 5) {
    w = 1280, h = 720;
    out[kOutFreq] = 0;
    res5 = true;
  }
  DVR_SetMainResolution(0, static_cast<int>(out[kOutArg]), w, h);
  const uint32_t freq = out[kOutFreq];
  // PAL gives 50 Hz only with TV timing or resolution choice 5; PAL on VGA at 800x600 with
  // frequency 0 runs at 60 Hz.
  const long hz = freq == 1 ? 75 : freq == 2 ? 85 : (pal && (tv || res5)) ? 50 : 60;
  DVR_SetMainFreq(0, hz);
  DVR_SetMainHighResMode(sim ? 1 : 0);

  if (!ch_write(2, 1)) COM_DBG("CH7026 reset failed\n");
  CLK_SleepMs(500);
  write_ch7026_tables(vga, pal, tv, freq);
  ch_bit(4, 0x01, false);
  if (!vga) {
    ch_bit(6, 0x02, true);
    ch_bit(6, 0x02, false);
    // Waits about two seconds at most (202 polls of 10 ms); the set-up goes on even if the bit
    // never appears.
    for (int i = 0; i < kMemInitPolls; ++i) {
      if (ch_read(126) & 0x08) {
        COM_DBG("CH7026 MEM INIT complete.\n");
        break;
      }
      CLK_SleepMs(10);
    }
  }
  ch_bit(6, 0x01, false);
  DVR_SendI2CData(kCh7026Addr, 2, 2);
  DVR_SendI2CData(kCh7026Addr, 2, 3);
  fpga_set_out_sel(vga);
  // Automatic mode finds the output again at each start; only a choice is kept.
  if (out[kOutMode] == 0 || sim) DVR_SaveMain1OutCfgInEeprom(vga);
  // With keep set, these write the last picture values again after the tables; a setting that was
  // never written is skipped.
  DVR_SetMainBrightness(0, 0, 1);
  DVR_SetMainContrast(0, 0, 1);
  DVR_SetMainSaturate(0, 0, 1);
  COM_PrintTimestamp(COM_FILE_TAG, __LINE__);
  COM_DBG("[%s] (PAL, VGA, Freq, Res, Sim) = (%d, %d, %d, %d, %d)[%dx%d]\n",
          out[kOutMode] ? "Auto" : "Manually", pal ? 1 : 0, vga, static_cast<int>(freq),
          static_cast<int>(out[kOutRes]), sim ? 1 : 0, w, h);
  finish_hdmi_and_aux();
  return vga;
}

}  // namespace

int DVR_SetMain1Output(uint32_t* out) {
  if (!out) return -1;
  std::lock_guard<std::mutex> lk(g_output_mu);
  return set_main1_output_locked(out);
}

int DVR_RequestOutputCheck(int value) {
  tBoardRec* br = DVR_GetBoardRec();
  // Without the watch flag nobody would act on the word, so it is left unchanged.
  if (!br || !(BREC_RunFlags(br).load() & kRunFlagWatch)) return -1;
  pthread_mutex_lock(&br->mutex);
  br->out_check = static_cast<uint32_t>(value);
  // The counter tells the waiting thread that a request came, even when the stored value is the
  // same as before.
  br->out_wakes++;
  pthread_cond_signal(&br->cond);
  pthread_mutex_unlock(&br->mutex);
  return value;
}

int DVR_ApplyMain1OutCfg(StateDesc* sd) {
  if (!sd || !sd->pCfg) return -1;
  const uint32_t flags = rd_be32(sd->pCfg->raw, kCfgSysFlags);
  uint32_t* out = sd->mon[0].out_cfg;
  {
    std::lock_guard<std::mutex> lk(g_output_mu);
    // Exactly one of the two bits is a manual choice; none or both (0x1080) means automatic.
    const uint32_t sel = flags & (kOutFlagBnc | kOutFlagVga);
    if (sel == kOutFlagBnc || sel == kOutFlagVga) {
      out[kOutMode] = 0;
      out[kOutChoice] = sel == kOutFlagVga ? 1 : 0;
    } else {
      out[kOutMode] = 2;  // detect again: the settings may have changed
      out[kOutChoice] = 0;
    }
    out[kOutFreq] = (flags & kOutFlagFreq75) ? 1 : (flags & kOutFlagFreq85) ? 2 : 0;
    // Field values 0 to 7 become choices 2 to 9; a field of 1 gives 3, which is 1024x768.
    out[kOutRes] = (flags & kOutFlagResMask) + 2;
    out[kOutSim] = (flags & kOutFlagSim) ? 1 : 0;
  }
  // Simultaneous output takes monitor 1's picture to the main output.
  sd->monbits_on &= ~0x2u;
  // With simultaneous output, 0x3 becomes 0x1 and the count below is 1; without it, bit 1 is set
  // and both monitors count.
  if (!out[kOutSim]) sd->monbits_on |= 0x2u;
  sd->active_mon_cnt = static_cast<uint8_t>(__builtin_popcount(sd->monbits_on & 0x3F));
  BOARD_UpOps()->DVR_AdjustMonitorMenus(sd->monbits_on);
  return DVR_SetMain1Output(out);
}

int DVR_OutputWatchThread(StateDesc* sd) {
  tBoardRec* br = DVR_GetBoardRec();
  if (!sd || !br || BREC_RunFlags(br).load() == 0) return 0;
  // The watch flag is part of the run flags that the loop tests, so stopping the thread takes
  // clearing the whole word, not just the other bits.
  BREC_RunFlags(br).fetch_or(kRunFlagWatch);
  uint32_t* out = sd->mon[0].out_cfg;
  pthread_mutex_lock(&br->mutex);
  while (BREC_RunFlags(br).load() != 0) {
    // One second, or until a request comes (the wait may return early).
    const uint32_t wakes = br->out_wakes;
    const struct timespec deadline = CLK_Deadline(CLOCK_MONOTONIC, 1000);
    while (BREC_RunFlags(br).load() != 0 && br->out_wakes == wakes &&
           CLK_CondTimedWait(&br->cond, &br->mutex, &deadline, CLOCK_MONOTONIC) != ETIMEDOUT) {
    }
    if (BREC_RunFlags(br).load() == 0) break;
    // The word is copied, not cleared, so detection repeats each second until a set-up stores 0.
    uint32_t requested = br->out_check;
    // Released before the output mutex is taken: the set-up locks the record's mutex again through
    // DVR_RequestOutputCheck, and holding it here would deadlock.
    pthread_mutex_unlock(&br->mutex);
    {
      std::lock_guard<std::mutex> lk(g_output_mu);
      // A dead encoder cannot tell VGA from BNC: drive both.
      if (!DVR_IsI2CDevOn(kCh7026Addr) && !out[kOutSim]) {
        // Setting the word also makes the test above fail next time, so the fallback runs once and
        // not every second.
        out[kOutSim] = 1;
        requested = 1;
      }
      if (requested) set_main1_output_locked(out);
    }
    pthread_mutex_lock(&br->mutex);
  }
  BREC_RunFlags(br).fetch_and(~kRunFlagWatch);
  pthread_mutex_unlock(&br->mutex);
  return 0;
}
