/*
 * Turns a command word into calls of the installed Dome_Decipher. Bits 0 to 9 hold the directions
 * now pressed; comparing them with the word the same source sent before gives the releases, so a
 * caller repeats the bits it holds and later sends them cleared. A release goes out first, then a
 * press, a preset or tour, and auto focus, all under one mutex so that calls from different
 * sources do not mix.
 */
#include "core/web_dome.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"

namespace {

int no_dome(const tDomeCall*) { return 0; }
const tCoreDomeOps kDefaultOps = {no_dome};
tCoreDomeOps g_ops = kDefaultOps;

// The bits each source sent last: a release is a bit that went away.
std::mutex g_mu;
uint32_t g_prev[kDomeSources];

int dome_path(const StateDesc* sd) {
  const int brand = DVR_GetBrandId();
  const uint32_t model = sd->model_id;
  const bool big = model == 96 || model == 104 || model == 112 || model == 120;
  return (brand == 2 || brand == 7) && big ? 1 : 3;
}

struct Pair {
  int word;
  int32_t low, high;  // press values of the low and high bit; 0: the speed
};
// Bit 2k is the low and bit 2k+1 the high bit of pair k: 0x10 writes -1 to word 4 and 0x20 writes
// 1. Pairs 0 and 1 take the speed instead.
constexpr Pair kPairs[5] = {{2, 0, 0}, {3, 0, 0}, {4, -1, 1}, {5, 1, -1}, {6, 1, -1}};

}  // namespace

tCoreDomeOps* CORE_DomeOps() { return &g_ops; }
void CORE_ResetDomeOps() { g_ops = kDefaultOps; }

int WebDomeCmd(int source, int channel, uint32_t cmd, int protocol, int address, int preset,
               int speed) {
  StateDesc* sd = DVR_GetStateDesc();
  const int chnr = sd->total_chnr < kCfgChannels ? sd->total_chnr : kCfgChannels;
  if (source < 0 || source >= kDomeSources || channel < 1 || channel > chnr) {
    COM_DBG("[%s() %d] refused: source %d channel %d\n", __func__, __LINE__, source, channel);
    return -1;
  }
  const int cam = channel - 1;
  const uint8_t* rec = DVR_GetCamCfg(static_cast<unsigned>(cam));
  if (protocol == -1 && rec) {
    protocol = rec[kCamDomeProtocol];
    address = rec[kCamDomeAddress];
  }
  std::lock_guard<std::mutex> lock(g_mu);
  const uint32_t past = g_prev[source];
  COM_DBG("WebDomeCmd(%d,%d,%x,%d,%d)\n", source, channel, cmd, protocol, address);
  COM_DBG("[%s() %d] (past, present) = (%04x, %04x)\n", __func__, __LINE__, past, cmd);

  tDomeCall base{};
  base.source = source;
  base.cam = cam;
  base.two = 2;
  base.path = dome_path(sd);
  base.path_word = rd_be32(pCfg->raw, kCfgRs485Set);
  // Channels from the analog count up are IP cameras: their configured protocol and address
  // replace those the caller gave.
  if (cam >= DVR_GetAnalogChNum() && rec) {
    protocol = rec[kCamDomeProtocol];
    address = rec[kCamDomeAddress];
    base.ip_cam = pCfg->raw + CFG_IpCamOff(cam);
    COM_DBG("IPDOME\n");
  }
  base.block[0] = protocol;
  base.block[1] = address;
  tDomeCall r = base, p = base;
  bool release = false, press = false;
  for (int k = 0; k < 5; ++k) {
    const Pair& pr = kPairs[k];
    for (int hi = 0; hi < 2; ++hi) {
      const uint32_t bit = 1u << (2 * k + hi);
      // A bit is released if it was set before and is clear now: past 0x01 with cmd 0x04 releases
      // pair 0 and presses pair 1.
      if ((past & bit) && !(cmd & bit)) {
        r.block[pr.word] = 1;
        release = true;
      }
      if (cmd & bit) {
        press = true;
        if (k < 2) {
          // At speed 40 the low bit gives -40 and the high bit 40; with both set the high bit
          // wins, as it is written last.
          p.block[pr.word] = hi ? speed : -speed;
          p.block[7] = -1;
        } else {
          p.block[pr.word] = hi ? pr.high : pr.low;
        }
      }
    }
  }
  if (release) {
    COM_DBG("[%s() %d] relesase cmd=%x\n", __func__, __LINE__, cmd);
    r.func = 4;
    g_ops.Dome_Decipher(&r);
    g_prev[source] = cmd;
  }
  if (press) {
    COM_DBG("[%s() %d] press cmd=%x Dome_Setup_tDome_Interface(,%d,%d,%d,dpress,%d) \n", __func__,
            __LINE__, cmd, source, cam, 5, 2);
    p.func = 5;
    g_ops.Dome_Decipher(&p);
    g_prev[source] = cmd;
  }
  // p is reused, so a preset sent together with a press carries the press values too; func 0 means
  // that no preset or tour bit was set and nothing is sent.
  if (preset != -1) {
    p.block[8] = preset;
    p.func = 0;
    if (cmd & 0x800) {
      COM_DBG("[%s() %d] Set Dome Preset %d\n", __func__, __LINE__, preset);
      p.func = 6;
    } else if (cmd & 0x1000) {
      COM_DBG("[%s() %d] Go Dome Preset %d\n", __func__, __LINE__, preset);
      p.func = 7;
    } else if (cmd & 0x2000) {
      COM_DBG("[%s() %d] Go Dome Tour%d\n", __func__, __LINE__, preset);
      p.func = 24;
    }
    if (p.func) g_ops.Dome_Decipher(&p);
  }
  if (cmd & 0x400) {
    tDomeCall f = base;
    f.func = 1;
    g_ops.Dome_Decipher(&f);
  }
  return 0;
}
