// A unit set up to mail its alarms to the tests' SMTP peer on loopback.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/byte_order.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "test_util.h"

namespace e2e {

// The mail server of the tests (see the script).
inline const std::string kMailPeer = std::string(DVR_SOURCE_DIR) + "/tests/net/fixtures/smtp_peer.py";

inline int g_smtp_port = 0;

inline void SetText(uint8_t* b, size_t off, size_t len, const char* text) {
  memset(b + off, 0, len);
  memcpy(b + off, text, strlen(text));
}

// The factory configuration with camera 1's alarm input on, e-mail notices
// on and the SMTP settings of the peer; the clip as g_mail_clip says.
inline bool g_mail_clip = false;

inline void StoreMailConfig(const std::string& root) {
  tDVRConfig cfg;
  CFG_FactoryImage(&cfg);
  uint8_t* b = cfg.raw;
  const size_t rec = CFG_CamRecOff(0);
  wr_be32(b, rec + kCamEvtWord, rd_be32(b, rec + kCamEvtWord) | kCamFlagAlarmNO);
  wr_be32(b, kCfgWord2104, rd_be32(b, kCfgWord2104) | kEvtFlagEmail);
  SetText(b, kCfgMailTo, kCfgMailToLen, "ops@example.com");
  SetText(b, kCfgSmtpServer, kCfgSmtpServerLen, "127.0.0.1");
  SetText(b, kCfgSmtpAccount, kCfgSmtpAccountLen, "alarm");
  SetText(b, kCfgSmtpPassword, kCfgSmtpPasswordLen, "s3cret:pw");
  wr_be16(b, kCfgSmtpPort, static_cast<uint16_t>(g_smtp_port));
  b[kCfgSmtpAuth] = 0;
  b[kCfgNoMailAttach] = g_mail_clip ? 0 : 1;
  // A clip needs recordings: the normal rate and qualities the start-up
  // gives a fresh unit's cameras (day, night and weekend blocks).
  for (int ch = 0; g_mail_clip && ch < kCfgChannels; ++ch)
    for (size_t block : {16, 24, 32}) {
      uint8_t* cam = b + CFG_CamRecOff(ch) + block;
      cam[4] = 3, cam[6] = 12, cam[7] = 20;
    }
  b[kCfgSmtpSsl] = 0;
  std::filesystem::create_directories(root + "/mtd0");
  testutil::WriteFile(root + "/mtd0/config_data", std::string(reinterpret_cast<char*>(b), kDVRConfigSize));
}

// Closes alarm 0's contact until the peer has taken the alarm's mail into
// inbox (as msg0), then opens it again: whether the mail came.
template <typename Rec>
bool AlarmMailArrives(Rec& rec, const std::filesystem::path& inbox) {
  rec.Console({"alarm", "0", "on"});
  const bool sent = testutil::WaitUntil([&] { return std::filesystem::exists(inbox / "msg0"); }, 240000);
  rec.Console({"alarm", "0", "off"});
  return sent;
}

}  // namespace e2e
