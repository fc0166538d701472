// A monitor's front-end link under a temp root with the stand-in front end
// connected, and small menu records made per test (registered under the
// ids the link's code knows, unregistered again at the end).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/config_store.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "menu_ring.h"
#include "sim/sim_front_end.h"
#include "test_util.h"
#include "ui/ipc_link.h"

namespace fetest {

// Standard output into a file the test can read while threads still write.
class LogFile {
 public:
  LogFile() {
    fflush(stdout);
    saved_ = dup(1);
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    dup2(fd_, 1);
  }
  ~LogFile() {
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    close(fd_);
  }
  std::string Text() {
    fflush(stdout);
    return testutil::ReadFile(path_);
  }
  bool Has(const std::string& s) { return Text().find(s) != std::string::npos; }
  bool WaitFor(const std::string& s) {
    return testutil::WaitUntil([&] { return Has(s); });
  }

 private:
  testutil::TempDir dir_;
  std::string path_ = dir_.path() + "/log";
  int saved_ = -1, fd_ = -1;
};

// Menu records owned by a test.
class Records {
 public:
  ~Records() {
    for (int id : ids_)
      if (id >= 0 && id < kOptCount) OptArray[id] = nullptr;
  }
  OptDesc* Value(int id, const char* name, uint32_t argtype, int count, OptDesc* parent = nullptr) {
    OptDesc* o = Rec(id, name, kOptValue, parent);
    vecs_.emplace_back(static_cast<size_t>(count > 0 ? count : 1), 0);
    o->v.argtype = argtype;
    o->v.count = count;
    o->v.arg_vec = vecs_.back().data();
    return o;
  }
  OptDesc* Page(int id, const char* name, uint32_t kind = kOptSubmenu, OptDesc* parent = nullptr) {
    OptDesc* o = Rec(id, name, kind, parent);
    o->p.col_cur = -1;
    return o;
  }
  // Equal-width texts, one block (or one per language when blocks > 1).
  char* Texts(const std::vector<std::string>& texts, int blocks = 1) {
    std::string all;
    for (int b = 0; b < blocks; ++b)
      for (const std::string& t : texts) all += t + '\0';
    bufs_.emplace_back(all.begin(), all.end());
    bufs_.back().resize(all.size() + 64, '\0');
    return bufs_.back().data();
  }
  char* Buffer(size_t n) {
    bufs_.emplace_back(n, '\0');
    return bufs_.back().data();
  }

 private:
  OptDesc* Rec(int id, const char* name, uint32_t kind, OptDesc* parent) {
    recs_.emplace_back();
    OptDesc* o = &recs_.back();
    labels_.emplace_back();
    labels_.back().fill(nullptr);
    labels_.back()[0] = name;
    o->kind = kind;
    o->label = labels_.back().data();
    o->id = id;
    o->reserved = -1;
    memset(o->palette, 0xFF, sizeof o->palette);
    if (parent) {
      menutest::AppendChild(parent, o);
      o->home_parent = parent;
    }
    if (id >= 0 && id < kOptCount) {
      OptArray[id] = o;
      ids_.push_back(id);
    }
    return o;
  }
  std::deque<OptDesc> recs_;
  std::deque<std::array<const char*, kOptNameLanguages>> labels_;
  std::deque<std::vector<int32_t>> vecs_;
  std::deque<std::vector<char>> bufs_;
  std::vector<int> ids_;
};

constexpr StateRoutine kLive = {kStateLiveIdx, nullptr};
constexpr StateRoutine kMenu = {15, nullptr};

// The link of monitor 0 with the front end configured (model 8).
class LinkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    sd_ = DVR_GetStateDesc();
    saved_model_ = sd_->model_id;
    saved_monbits_ = sd_->monbits_on;
    saved_chnr_ = sd_->total_chnr;
    sd_->model_id = 8;
    sd_->monbits_on = 1;
    sd_->cur_mon = 0;
    sd_->gui_shutdown = 0;
    sd_->system_ready = 1;
    sd_->total_chnr = 16;
    for (int m = 0; m < kMaxMonitors; ++m) sd_->mon[m].cur_node = nullptr;
    sd_->mon[0].cur_state = &kLive;
    if (pCfg) memset(pCfg->raw, 0, sizeof pCfg->raw);
    link_ = IPC_Create(sd_, 0);
    ASSERT_NE(link_, nullptr);
    sd_->mon[0].ipc = link_;
    ASSERT_TRUE(testutil::WaitUntil([&] { return IPC_IsAllListening(sd_) == 1; }));
  }
  void TearDown() override {
    fe_.Close();
    sd_->mon[0].ipc = nullptr;
    IPC_Destroy(link_);
    IPC_CloseTriggerLog();
    sd_->model_id = saved_model_;
    sd_->monbits_on = saved_monbits_;
    sd_->total_chnr = saved_chnr_;
    sd_->system_ready = 0;
    sd_->curr_list = nullptr;
    for (int m = 0; m < kMaxMonitors; ++m) sd_->mon[m].cur_node = nullptr;
  }
  void Connect() {
    ASSERT_EQ(fe_.Connect(0), 0);
    ASSERT_EQ(IPC_IsConnected(link_, 30), 1);
    ASSERT_TRUE(WaitCount(kIPC_State, 1));
  }
  bool WaitCount(uint32_t command, size_t n) {
    return fe_.WaitFor([&](const std::vector<FeMessage>& ms) {
      size_t c = 0;
      for (const FeMessage& m : ms) c += m.hdr.command == command;
      return c >= n;
    });
  }
  // A marker behind everything queued so far on an endpoint (lowest
  // priority, first in first out among equals).
  void Flush(int endpoint = kFeData) {
    tIPC_Endpoint* ep = endpoint == kFeData ? &link_->DataIPC : &link_->CommandIPC;
    const size_t n = fe_.Count(kIPC_CursorShow);
    ASSERT_EQ(IPC_SendSpecialCmd(ep, kIPC_CursorShow, 0), 1);
    ASSERT_TRUE(WaitCount(kIPC_CursorShow, n + 1));
  }
  // Messages of one command, in arrival order.
  std::vector<FeMessage> Of(uint32_t command) {
    std::vector<FeMessage> out;
    for (const FeMessage& m : fe_.Messages())
      if (m.hdr.command == command) out.push_back(m);
    return out;
  }

  StateDesc* sd_ = nullptr;
  tIPC* link_ = nullptr;
  testutil::TempRoot root_;
  SimFrontEnd fe_;
  uint32_t saved_model_ = 0, saved_monbits_ = 0;
  int8_t saved_chnr_ = 0;
};

// A UCS-2 text of a body as ASCII (up to the terminator or n units).
inline std::string Ucs2At(const FeMessage& m, size_t off, size_t n) {
  std::string s;
  for (size_t i = 0; i < n && off + 2 * i + 1 < m.body.size(); ++i) {
    uint16_t u;
    memcpy(&u, m.body.data() + off + 2 * i, 2);
    if (!u) break;
    s += static_cast<char>(u < 0x80 ? u : '?');
  }
  return s;
}

}  // namespace fetest
