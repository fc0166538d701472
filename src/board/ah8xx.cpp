/*
 * Drives the AH84x encoder and decoder chips through ioctls on their device nodes, with all state
 * in one file-wide record. Ah8xxChipNr comes first: it opens the encoders and finds the chip kind,
 * on which the decoder count depends. Ah8xxEncInit then sets the video standard and the channel
 * map that the per-channel controls need. Decoders follow their own path: count, init, use, close.
 * Calls made before their device is open return -1.
 */
#include "board/ah8xx.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board/board_ioc.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/file_util.h"
#include "hal/root_path.h"
#include "common/state/state_desc.h"
#include "hal/hal.h"

namespace {

// Four chips of four inputs each give the 16 channels of kMaxCh.
constexpr int kMaxChips = 4;
constexpr int kMaxCh = 16;

struct Ah8xx {
  int enc_fd[kMaxChips] = {-1, -1, -1, -1};
  int enc_cnt = 0;
  // The same descriptor as enc_fd[0], not a second open, so it is reset on close but never closed
  // by itself; dec_ctrl_fd relates to dec_fd[0] in the same way.
  int ctrl_fd = -1;
  int dec_fd[kMaxChips] = {-1, -1, -1, -1};
  int dec_cnt = 0;
  int dec_ctrl_fd = -1;
  // 4 for an AH844, 3 for any other ah84 entry, 0 until one is found.
  int kind = 0;
  int vstd = 0;
  int size_mode = 0;
  uint32_t ch_mask = 0;
  int ch_enc[kMaxCh] = {};
  int ch_input[kMaxCh] = {};
  int ch_cnt = 0;
} g;

// Wraps the value in a be32, so the driver gets a big-endian word whatever the host's byte order;
// anything it writes back is dropped.
int word_req(int fd, unsigned long req, uint32_t v) {
  be32 w{v};
  return hal_ioctl(fd, req, &w);
}

// Turns a recorder channel into chip and input through the map built by Ah8xxEncInit. Until that
// has run ch_cnt is 0, so every channel is refused.
int set_ctrl(int channel, uint32_t id, uint32_t value) {
  if (g.ctrl_fd < 0 || channel < 0 || channel >= g.ch_cnt) return -1;
  int fd = g.enc_fd[g.ch_enc[channel]];
  tAh8xxCtrl c{};
  c.id = id;
  c.input = static_cast<uint32_t>(g.ch_input[channel]);
  c.channel = static_cast<uint32_t>(channel);
  c.value = value;
  return hal_ioctl(fd, kAIDIOC_S_CTRL, &c);
}

// Sends controls in order, stopping at the first failure with its message.
struct Ctl {
  uint32_t id;
  uint32_t value;
  // Used only in the failure message.
  const char* name;
};
// The caller passes its own __func__ so the message names the setting that failed. Controls sent
// before the failure stay in force.
int send_ctrls(const char* func, int channel, const Ctl* ctls, int n) {
  for (int i = 0; i < n; ++i) {
    if (set_ctrl(channel, ctls[i].id, ctls[i].value) != 0) {
      COM_DBG("[%s() %d] AIDIOC_S_CTRL fails to set %s\n", func, __LINE__, ctls[i].name);
      return -1;
    }
  }
  return 0;
}

// Results of the single chips are ignored: 0 means only that the decoders are open.
int play_mode_all(int32_t mode) {
  if (g.dec_ctrl_fd < 0) return -1;
  for (int d = 0; d < g.dec_cnt; ++d) word_req(g.dec_fd[d], kAIDIOC_PLAY_MODE, static_cast<uint32_t>(mode));
  return 0;
}

}  // namespace

// A null kind skips the /proc lookup and leaves g.kind as it was, which also decides whether
// Ah8xxDecChipNr reports decoders.
int Ah8xxChipNr(int* kind) {
  g.enc_cnt = 0;
  for (int n = 0; n < kMaxChips; ++n) {
    char path[32];
    snprintf(path, sizeof(path), kAhEncDevFmt, n);
    COM_MakeNode(path, S_IFCHR | 0664, makedev(kAhMajor, n));
    int fd = hal_open(path, O_RDWR);
    // The first node that won't open ends the count, so the open descriptors fill enc_fd from 0
    // without gaps.
    if (fd < 0) break;
    g.enc_fd[n] = fd;
    ++g.enc_cnt;
  }
  g.ctrl_fd = g.enc_cnt > 0 ? g.enc_fd[0] : -1;
  if (g.enc_cnt > 0 && kind) {
    DIR* dir = opendir(ROOT_Path("/proc").c_str());
    while (dir) {
      struct dirent* e = readdir(dir);
      if (!e) break;
      if (strncmp(e->d_name, "ah84", 4) != 0) continue;
      std::string path = std::string("/proc/") + e->d_name;
      struct stat st;
      if (ROOT_Stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // The fifth character decides: "ah844" gives 4, "ah840" gives 3. Only the first matching
        // entry is looked at, even if it is not a directory.
        g.kind = e->d_name[4] == '4' ? 4 : 3;
        COM_DBG(g.kind == 4 ? "AH844 found!! [%s]\n" : "AH840 found!! [%s]\n", path.c_str());
        *kind = g.kind;
      }
      break;
    }
    if (dir) closedir(dir);
  }
  COM_DBG("[%s() %d] Init ok. Total %d encoders found!\n", __func__, __LINE__, g.enc_cnt);
  return g.enc_cnt;
}

// Run after Ah8xxChipNr, since it loops over the chips found there, and before Ah8xxRecStart,
// which sends the size mode and channel mask kept here.
int Ah8xxEncInit(const StateDesc* sd) {
  if (!sd) return -1;
  g.vstd = sd->vstd;
  g.ch_mask = sd->analog_mask;
  uint32_t mode = sd->pCfg ? rd_be32(reinterpret_cast<const uint8_t*>(sd->pCfg), kCfgRecMode) : 0;
  // Bits 8 and 9 pick the size: 0x100 gives 1, 0x200 gives 2, and both or neither give 0.
  g.size_mode = (mode & 0x300) == 0x100 ? 1 : (mode & 0x300) == 0x200 ? 2 : 0;
  int rc = 0;
  for (int n = 0; n < g.enc_cnt; ++n) {
    if (word_req(g.enc_fd[n], kAIDIOC_S_STD, g.vstd ? 1 : 0) != 0) {
      fprintf(stderr, "!#ERROR! (%s, %d), %s: ", __FILE__, __LINE__, __func__);
      fprintf(stderr, "\n #USR> AIDIOC_S_STD failes to set encoder[%d]!\n", g.enc_fd[n]);
      rc = -1;
    }
  }
  // The cap keeps the loop below inside the 16-entry map arrays.
  g.ch_cnt = sd->total_chnr < kMaxCh ? sd->total_chnr : kMaxCh;
  for (int c = 0; c < g.ch_cnt; ++c) {
    // Channel 6, for example, is input 2 of chip 1.
    g.ch_enc[c] = c / 4;
    g.ch_input[c] = c % 4;
  }
  return rc;
}

int Ah8xxEncOfChannel(int c) { return c >= 0 && c < g.ch_cnt ? g.ch_enc[c] : -1; }

// Goes on past a failed close so that each descriptor is given up. A second call returns -1.
int Ah8xxEncClose() {
  if (g.ctrl_fd < 0) return -1;
  int rc = 0;
  for (int n = 0; n < g.enc_cnt; ++n) {
    if (hal_close(g.enc_fd[n]) != 0) {
      COM_DBG("[%s() %d] close(%d) fails\n", __func__, __LINE__, g.enc_fd[n]);
      rc = -1;
    }
    g.enc_fd[n] = -1;
  }
  g.ctrl_fd = -1;
  g.enc_cnt = 0;
  return rc;
}

// One chip's failure doesn't hold back the others; it only turns the result into -1.
int Ah8xxRecStart() {
  if (g.ctrl_fd < 0) return -1;
  int rc = 0;
  for (int n = 0; n < g.enc_cnt; ++n) {
    be32 w[7] = {};
    w[0] = static_cast<uint32_t>(g.size_mode);
    w[1] = 1, w[2] = 1, w[3] = 1, w[4] = 1;
    w[5] = g.ch_mask;
    if (hal_ioctl(g.enc_fd[n], kAIDIOC_REC_START, w) != 0) {
      COM_DBG("[%s() %d] AIDIOC_REC_START fails to start encoder[%d]\n", __func__, __LINE__, g.enc_fd[n]);
      rc = -1;
    }
  }
  // Sent once through the first chip, after each chip has had its own start request; its result is
  // not reported.
  hal_ioctl(g.ctrl_fd, kAIDIOC_START_ALL, nullptr);
  return rc;
}

int Ah8xxRecStop() {
  int rc = 0;
  for (int n = 0; n < g.enc_cnt; ++n) {
    if (word_req(g.enc_fd[n], kAIDIOC_STOP, 0) != 0) {
      COM_DBG("[%s() %d] AIDIOC_STOP fails to stop encoder[%d]\n", __func__, __LINE__, g.enc_fd[n]);
      rc = -1;
    }
  }
  return g.ctrl_fd < 0 ? -1 : rc;
}

int Ah8xxEncStopAll() { return g.ctrl_fd < 0 ? -1 : hal_ioctl(g.ctrl_fd, kAIDIOC_STOP_ALL, nullptr); }
int Ah8xxEncStartAll() { return g.ctrl_fd < 0 ? -1 : hal_ioctl(g.ctrl_fd, kAIDIOC_START_ALL, nullptr); }
int Ah8xxEncCtl16(uint32_t v) { return g.ctrl_fd < 0 ? -1 : word_req(g.ctrl_fd, kAIDIOC_ENC16, v); }
int Ah8xxEncCtl19(uint32_t v) { return g.ctrl_fd < 0 ? -1 : word_req(g.ctrl_fd, kAIDIOC_ENC19, v); }
int Ah8xxEncGetInfo(void* info) { return g.ctrl_fd < 0 ? -1 : hal_ioctl(g.ctrl_fd, kAIDIOC_ENC_INFO, info); }

int Ah8xxDecGetInfo(int d, void* info) {
  if (d < 0 || d >= g.dec_cnt || g.dec_fd[d] < 0) return -1;
  return hal_ioctl(g.dec_fd[d], kAIDIOC_DEC_INFO, info);
}

// Packs the three numbers into one word: channel 2, mode 1, value 5 give 0x20105. They are added
// without masking, so mode and value must each fit in 8 bits. A failed request still returns 0.
int Ah8xxEncSetChMode(int channel, int mode, int value) {
  if (g.ctrl_fd < 0) return -1;
  word_req(g.ctrl_fd, kAIDIOC_CH_MODE,
           (static_cast<uint32_t>(channel) << 16) + (static_cast<uint32_t>(mode) << 8) + static_cast<uint32_t>(value));
  return 0;
}

int Ah8xxEncSetKeyframeMode(int channel, int value) {
  const Ctl c[] = {{AH_CID_VENC_ETYPE, static_cast<uint32_t>(value), "AH_CID_VENC_ETYPE"}};
  return send_ctrls(__func__, channel, c, 1);
}

int Ah8xxEncSetCBR(int channel, int rate) {
  // The rate is an amount per frame, scaled by 25 or 30 frames a second: 100 gives 2500 with vstd
  // set, else 3000.
  uint32_t bps = static_cast<uint32_t>(rate * (g.vstd ? 25 : 30));
  const Ctl c[] = {{AH_CID_VENC_RC_TYPE, 1, "AH_CID_VENC_RC_TYPE"},
                   {AH_CID_VENC_CBR_BPS, bps, "AH_CID_VENC_CBR_BPS"}};
  return send_ctrls(__func__, channel, c, 2);
}

// A higher level means lower QPs, so finer pictures. A level outside 0 to 4 is logged but still
// sent, with 22 and 27. Level 2 at rate 100 with vstd set gives QPs 31 and 34, low QP 42, rate
// 2500 and upper rate 3700.
int Ah8xxEncSetHVBR(int channel, int rate, int level) {
  static const int kQp[5][2] = {{35, 38}, {32, 34}, {29, 32}, {26, 29}, {23, 26}};
  int qi = 22, qp = 27;
  if (level >= 0 && level <= 4) {
    qi = kQp[level][0];
    qp = kQp[level][1];
  } else {
    COM_DBG("[%s() %d] Error! not defined QP level\n", __func__, __LINE__);
  }
  uint32_t bps, headroom;
  if (g.vstd) {
    qi += 2;
    qp += 2;
    bps = static_cast<uint32_t>(rate * 25);
    // Both headrooms come to 48 per frame: 48 * 25 here, 48 * 30 below.
    headroom = 1200;
  } else {
    bps = static_cast<uint32_t>(rate * 30);
    headroom = 1440;
  }
  const Ctl c[] = {{AH_CID_VENC_RC_TYPE, 2, "AH_CID_VENC_RC_TYPE"},
                   {AH_CID_VENC_CBR_BPS, bps, "AH_CID_VENC_CBR_BPS"},
                   {AH_CID_VENC_UP_BPS, bps + headroom, "AH_CID_VENC_UP_BPS"},
                   {AH_CID_VENC_IQP, static_cast<uint32_t>(qi), "AH_CID_VENC_LOW_QP"},
                   {AH_CID_VENC_PQP, static_cast<uint32_t>(qp), "AH_CID_VENC_LOW_QP"},
                   {AH_CID_VENC_LOW_QP, static_cast<uint32_t>(qp + 8), "AH_CID_VENC_LOW_QP"}};
  return send_ctrls(__func__, channel, c, 6);
}

// Only the I-frame QP follows the level; the P-frame QP stays 24. An unknown level is logged and
// uses 20, finer than level 4.
int Ah8xxEncSetVBR(int channel, int level) {
  static const int kIqp[5] = {40, 36, 33, 28, 24};
  int iqp = 20;
  if (level >= 0 && level <= 4) iqp = kIqp[level];
  else COM_DBG("[%s() %d] Error! not defined QP level\n", __func__, __LINE__);
  const Ctl c[] = {{AH_CID_VENC_RC_TYPE, 0, "AH_CID_VENC_RC_TYPE"},
                   {AH_CID_VENC_PQP, 24, "AH_CID_VENC_PQP"},
                   {AH_CID_VENC_IQP, static_cast<uint32_t>(iqp), "AH_CID_VENC_IQP"}};
  return send_ctrls(__func__, channel, c, 3);
}

int Ah8xxEncFpsCtl(int channel, int divisor, int rate) {
  if (divisor <= 0) return -1;
  // Adding half the divisor rounds to the nearest whole: rate 30 over 4 is (30 + 2) / 4 = 8, sent
  // as 7.
  const Ctl c[] = {{AH_CID_VENC_GOPSIZE, static_cast<uint32_t>((rate + divisor / 2) / divisor - 1),
                    "AH_CID_VENC_GOPSIZE"}};
  return send_ctrls(__func__, channel, c, 1);
}

// Decoders are not probed: an AH844 counts one for each open encoder, any other kind none.
int Ah8xxDecChipNr() {
  g.dec_cnt = g.kind == 4 ? g.enc_cnt : 0;
  return g.dec_cnt;
}

int Ah8xxDecChNr() { return 4; }

// On a failed open the earlier decoders stay open and dec_ctrl_fd is not set; Ah8xxDecClose
// releases them.
int Ah8xxDecInit() {
  if (g.kind != 4) return -1;
  for (int d = 0; d < g.dec_cnt; ++d) {
    char path[32];
    snprintf(path, sizeof(path), kAhDecDevFmt, d);
    // Decoders share the encoders' major number, with minors from 64 up.
    COM_MakeNode(path, S_IFCHR | 0664, makedev(kAhMajor, 64 + d));
    int fd = hal_open(path, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
      COM_DBG("[%s() %d] open(%s) fails: %s\n", __func__, __LINE__, path, strerror(errno));
      return -1;
    }
    g.dec_fd[d] = fd;
  }
  g.dec_ctrl_fd = g.dec_cnt > 0 ? g.dec_fd[0] : -1;
  return 0;
}

int Ah8xxDecClose() {
  // Walks the whole array rather than dec_cnt, so a half-finished init is cleaned up too. dec_cnt
  // is kept, so Ah8xxDecInit can run again.
  for (int d = 0; d < kMaxChips; ++d) {
    if (g.dec_fd[d] >= 0) hal_close(g.dec_fd[d]);
    g.dec_fd[d] = -1;
  }
  g.dec_ctrl_fd = -1;
  return 0;
}

int Ah8xxDecPbMode1() { return play_mode_all(1); }
int Ah8xxDecPbMode0() { return play_mode_all(0); }
int Ah8xxDecPbMode2() { return play_mode_all(2); }
// Negative modes travel as two's complement: -2 is sent as 0xFFFFFFFE.
int Ah8xxDecPbModeM2() { return play_mode_all(-2); }
int Ah8xxDecPbModeM1() { return play_mode_all(-1); }
int Ah8xxDecCtl41Clear() { return g.dec_ctrl_fd < 0 ? -1 : word_req(g.dec_ctrl_fd, kAIDIOC_DEC41, 0); }
int Ah8xxDecCtl41Set() { return g.dec_ctrl_fd < 0 ? -1 : word_req(g.dec_ctrl_fd, kAIDIOC_DEC41, 1); }

int Ah8xxDecResetAll() {
  if (g.dec_ctrl_fd < 0) return -1;
  for (int d = 0; d < g.dec_cnt; ++d) hal_ioctl(g.dec_fd[d], kAIDIOC_DEC_RESET, nullptr);
  return 0;
}

int Ah8xxDecWaitHeader(int d, int slot) {
  if (d < 0 || d >= g.dec_cnt || g.dec_fd[d] < 0) return -1;
  return word_req(g.dec_fd[d], kAIDIOC_HDR_WAIT, static_cast<uint32_t>(slot));
}

int Ah8xxDecWaitBuffer(void* record) {
  if (!record) return -1;
  // The caller puts the decoder number in the record beforehand, as a big-endian word at byte 8;
  // the same buffer then goes to the driver.
  int d = static_cast<int>(rd_be32(static_cast<uint8_t*>(record), 8));
  if (d < 0 || d >= g.dec_cnt || g.dec_fd[d] < 0) return -1;
  return hal_ioctl(g.dec_fd[d], kAIDIOC_BUF_QUERY, record);
}

int Ah8xxDecEnable(int on) {
  return g.dec_ctrl_fd < 0 ? -1 : word_req(g.dec_ctrl_fd, kAIDIOC_DEC_ENABLE, on ? 1 : 0);
}
