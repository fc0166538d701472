// A web layer on a real server on loopback with three accounts (admin and
// boss administrators, guest a user), a fake remote-playback worker and a
// pinned clock: the fixture of the session and stream-form tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "core/web_users.h"
#include "hal/root_path.h"
#include "sim/board.h"
#include "test_util.h"
#include "web/http_server.h"
#include "web/rmt_conf.h"
#include "web/rmt_main.h"
#include "web/rmt_session.h"

namespace webtest {

using testutil::ReadFile;
using testutil::WaitUntil;
using testutil::WriteFile;

// Runs the real web layer against a temporary root directory, so that tests can talk to it over
// loopback with curl. SetUp prepares the configuration, accounts, clock and fake worker but starts
// nothing; a test adjusts what it needs, calls Serve and stores the returned port in port_ before
// using Curl or the login helpers. Configuration and state are process-wide, so SetUp saves them
// and TearDown puts them back. The free functions compute digests, cut text out of replies and
// check session IDs.
inline const char kLoopbackUp[] =
    "answer.ifconfig.output = eth0      Link encap:Ethernet\\n\\nlo        Link encap:Local Loopback\\n\n";

inline int ReadyAtOnce(int64_t) { return 1; }

// The stop a closing session sends: answered at once, or held until let go.
inline std::atomic<bool> g_hold_stop{false};
// Counts held stops as well as answered ones, since it is raised before g_hold_stop is looked at.
inline std::atomic<int> g_stops_seen{0};
inline int SessionWorker(int cmd, int timeout_ms, int32_t, uint32_t, const ent_list_row*, int32_t*) {
  // Commands other than 2 succeed at once and are not counted.
  if (cmd != 2) return 0;
  ++g_stops_seen;
  if (!g_hold_stop) return 0;
  // A worker that never answers: the caller's time-out runs out.
  CLK_SleepMs(timeout_ms);
  return -1;
}

// The text travels as a shell argument, not as part of the script, so quotes and dollar signs in
// it stay literal. printf adds no newline that would change the digest.
inline std::string Md5(const std::string& text) {
  return testutil::Run({"/bin/sh", "-c", "printf '%s' \"$0\" | md5sum", text}).out.substr(0, 32);
}
inline std::string HmacMd5(const std::string& key, const std::string& text) {
  const std::string out =
      testutil::Run({"/bin/sh", "-c", "printf '%s' \"$1\" | openssl dgst -md5 -hmac \"$0\"", key, text}).out;
  // The digest is the last 32 characters before the final newline, whatever label openssl prints
  // ahead of it.
  return out.substr(out.size() - 33, 32);
}

// Gives the text between the first "from" and the next "to": "ID=[abc]" with "ID=[" and "]" gives
// "abc". A missing marker gives an empty string, the same as an empty span.
inline std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t a = text.find(from);
  if (a == std::string::npos) return "";
  const size_t b = text.find(to, a + from.size());
  return b == std::string::npos ? "" : text.substr(a + from.size(), b - a - from.size());
}

struct SessReply {
  int code = 0;
  std::string body;
};

class SessionServer : public testing::Test {
 protected:
  void SetUp() override {
    saved_cfg_ = *pCfg;
    sd_ = DVR_GetStateDesc();
    saved_model_ = sd_->model_id;
    saved_brand_ = sd_->brand_id;
    saved_chips_ = sd_->TotalChips;
    saved_dual_ = sd_->dual_stream;
    sd_->model_id = 0;
    sd_->brand_id = 0;
    wr_be16(pCfg->raw, kCfgWord2188, 0);
    for (const char* d : {"/mtd1/conf", "/etc/appWeb", "/upgrade/net", "/var/run", "/mtd0/data/web"})
      std::filesystem::create_directories(root_.path() + d);
    // The settings must be on disk before the reload reads them. The escaped line breaks keep the
    // answer on one line of the file.
    WriteFile(root_.path() + "/board/settings", kLoopbackUp);
    SIM_ReloadSettings();
    RMT_PbOps()->WebPlayback_IssueCommand = SessionWorker;
    RMT_ForgetLoginKeys();
    g_hold_stop = false;
    g_stops_seen = 0;
    CLK_FakeEnable(CLK_Now(CLOCK_REALTIME));
    CLK_FakeAutoAdvance(true);
    auto* users = reinterpret_cast<tUserRecord*>(pCfg->raw + kCfgUsers);
    // Clears all records first, so no account from the earlier configuration remains beside the
    // three below.
    for (int i = 0; i < kCfgUserCount; ++i) users[i] = tUserRecord{};
    users[0] = tUserRecord{1, 8, 0, 0, "admin", "PW"};
    users[1] = tUserRecord{1, 8, 0, 0, "boss", "PW"};
    users[2] = tUserRecord{1, 4, 0, 0, "guest", "GPW"};
    // Sets the lowest bit and keeps the others.
    pCfg->raw[kCfgPassword] |= 1;
  }
  void TearDown() override {
    // Runs before the clock and the worker hook are reset, so sessions closed here still meet the
    // fakes. A test that never called Serve has nothing to destroy.
    if (created_) RMT_Destroy();
    CLK_FakeDisable();
    RMT_ResetPbOps();
    CORE_ResetWebUsersOps();
    *pCfg = saved_cfg_;
    sd_->model_id = saved_model_;
    sd_->brand_id = saved_brand_;
    sd_->TotalChips = saved_chips_;
    sd_->dual_stream = saved_dual_;
  }

  // The users file through the real row, then the server on a free port.
  int Serve() {
    // Must be installed before the export on the next line, which goes through this table.
    CORE_WebUsersOps()->RMT_ChangePassword = RMT_ChangePassword;
    EXPECT_EQ(DVR_ExportWebUsers(sd_, 1), kWebUsers);
    RMT_RebuildConf(kRmtConfPath);
    // Port 0 lets the system choose a free port; the server reports its choice in web.port.
    RMT_SetListenPort(0, kRmtConfPath);
    // Removes any old port file, so the wait below cannot be satisfied by a stale number.
    unlink((root_.path() + "/var/run/web.port").c_str());
    param_ = {4, 0, 120, sd_, nullptr, ReadyAtOnce, 0, nullptr};
    EXPECT_EQ(RMT_Create(&param_), 0);
    created_ = true;
    EXPECT_TRUE(WaitUntil([&] { return !ReadFile(root_.path() + "/var/run/web.port").empty(); }));
    EXPECT_EQ(gRMT.slot_count, 4);
    return atoi(ReadFile(root_.path() + "/var/run/web.port").c_str());
  }
  SessReply Curl(const std::string& path, const std::vector<std::string>& extra = {}) {
    // The status code is written after a newline behind the body, so the last newline separates
    // the two even if the body has line breaks. Without a response curl reports 000, which becomes
    // code 0.
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "--max-time", "60", "-w", "\n%{http_code}"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("http://127.0.0.1:" + std::to_string(port_) + path);
    const std::string out = testutil::Run(argv, {}, 90000).out;
    const size_t nl = out.rfind('\n');
    return {atoi(out.c_str() + nl + 1), out.substr(0, nl)};
  }
  SessReply Login(const std::string& user, const std::string& pw) {
    return Curl("/auth/login", {"--digest", "-u", user + ":" + pw});
  }
  // The values go into the query unescaped, so they must already be fit for a URL.
  SessReply MLogin(const std::string& user, const std::string& answer, const std::string& key) {
    return Curl("/mlogin.get?account=" + user + "&passwd=" + answer + "&key=" + key);
  }
  std::string Key() {
    char key[kRmtIdLen + 1];
    EXPECT_EQ(RMT_IssueLoginKey(key), 0);
    return key;
  }
  // Takes the lock around the lookup because the running server uses the same session table.
  int Slot(const std::string& id) {
    pthread_mutex_lock(&gRMT.lock);
    const int slot = getAuthIDbyString(id.c_str(), nullptr);
    pthread_mutex_unlock(&gRMT.lock);
    return slot;
  }

  testutil::TempRoot root_;
  tDVRConfig saved_cfg_;
  StateDesc* sd_ = nullptr;
  uint32_t saved_model_ = 0, saved_brand_ = 0;
  uint8_t saved_chips_ = 0, saved_dual_ = 0;
  tRmtCreateParam param_{};
  bool created_ = false;
  int port_ = 0;
};

// Accepts exactly 64 characters from a set of 59: ten digits, 26 capitals and the 23 small letters
// a to w.
inline bool IsSessionId(const std::string& id) {
  if (id.size() != 64) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'w'))) return false;
  return true;
}

}  // namespace webtest
