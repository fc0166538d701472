// Disk requests of the configuration form through curl on a real server:
// the refusals in their order, the commands run at once, the parked format
// that the disk-request thread runs, the slot that never mixes two requests
// and stays taken while its wipe runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/state/state_desc.h"
#include "core/user_priv.h"
#include "web/rmt_disk_request.h"
#include "web/rmt_forms.h"
#include "web/rmt_remote_burn.h"
#include "web_session_fixture.h"

namespace disk_req_t {

using namespace webtest;

struct DiskCall {
  int cmd, index, internal;
};

std::mutex g_mu;
std::vector<DiskCall> g_calls;
std::atomic<int> g_pb_state{0}, g_busy{0}, g_stage{0}, g_result{1};
std::atomic<bool> g_hold{false}, g_holding{false};

int PbState(const char*, int, int, int, const int*, int) { return g_pb_state; }
int OptBusy(StateDesc*, const OptDesc*) { return g_busy; }
int Stage(int*) { return g_stage; }
int DiskCommand(int cmd, int index, int internal) {
  {
    std::lock_guard<std::mutex> l(g_mu);
    g_calls.push_back({cmd, index, internal});
  }
  if (g_hold) {
    g_holding = true;
    while (g_hold) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_holding = false;
  }
  return g_result;
}

class disk_req : public SessionServer {
 protected:
  void SetUp() override {
    SessionServer::SetUp();
    tRmtDiskOps* ops = RMT_DiskOps();
    ops->Playback_IssueCommand = PbState;
    ops->CheckOptBusy = OptBusy;
    ops->EXP_GetStage = Stage;
    ops->RMT_SetHDDStatus = DiskCommand;
    g_calls.clear();
    g_pb_state = g_busy = g_stage = 0;
    g_result = 1;
    g_hold = false;
    // Settings for every user; the disk wipes stay the administrator's.
    reinterpret_cast<tPrivEntry*>(pCfg->raw + kCfgPrivs)[5].level = 0;
    port_ = Serve();
    for (const tRmtForm& f : kRmtForms)
      if (!strcmp(f.url, "/auth/config.set")) maDefineEgiForm(f.url, f.handler);
    admin_ = Between(Login("admin", "PW").body, "ID=[", "]");
    guest_ = Between(Login("guest", "GPW").body, "ID=[", "]");
  }
  void TearDown() override {
    g_hold = false;
    EXPECT_TRUE(WaitUntil([] { return RMT_HddRequestState() == 0 && !g_holding; }));
    SessionServer::TearDown();
    RMT_ResetDiskOps();
  }
  std::string Ask(const std::string& id, const std::string& pair) {
    return Curl("/auth/config.set?" + pair + "&THREAD_ID=" + id, {"-g", "--digest", "-u", "admin:PW"}).body;
  }
  std::vector<DiskCall> Calls() {
    std::lock_guard<std::mutex> l(g_mu);
    return g_calls;
  }
  std::string admin_, guest_;
};

const std::string kBegin = "<HTML><BODY>";

TEST_F(disk_req, RefusalsComeInOrder) {
  struct {
    int pb, owner, stage, busy;
    std::string answer;
  } cases[] = {
      {3, 1, 2, -1, "<H2>DVR is doing local playback</H2>\r\n"},
      {8, 1, 2, -1, "<H2>DVR is remote burning</H2>\r\n"},
      {0, -1, 2, -1, "<H2>Export module is under working now</H2>\r\n"},
      {0, -1, 0, -1, "<H2>There is another administrator online</H2>\r\n"},
  };
  for (const auto& c : cases) {
    g_pb_state = c.pb;
    g_stage = c.stage;
    g_busy = c.busy;
    RMT_ResetRemoteBurn(c.owner);
    EXPECT_EQ(Ask(admin_, "INTERNALHDD[0]=1"), kBegin + c.answer) << c.pb << " " << c.owner;
  }
  RMT_ResetRemoteBurn(-1);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(disk_req, CommandsRunAtOnceOrAreParked) {
  struct {
    std::string id;
    const char* pair;
    int result;
    std::string answer;
    int cmd, index, internal;  // the command run at once, cmd 0 for none
  } cases[] = {
      {admin_, "INTERNALHDD[2]=1", 1, "Success\r\n", 1, 2, 1},
      {admin_, "EXTERNALHDD[1]=2", 0, "Success\r\n", 2, 1, 0},
      {admin_, "INTERNALHDD[5]=2", -1, "Failed\r\n", 2, 5, 1},
      {admin_, "INTERNALHDD=x", -1, "Failed\r\n", 0, 0, 1},
      {admin_, "INTERNALHDD[0]=4", 0, "<H2>You can not repair HDD remotely.</H2>\r\n", -1, 0, 0},
      {guest_, "INTERNALHDD[0]=3", 0, kRmtPrivNotEnough, -1, 0, 0},
      {guest_, "EXTERNALHDD[0]=5", 0, kRmtPrivNotEnough, -1, 0, 0},
  };
  for (const auto& c : cases) {
    g_calls.clear();
    g_result = c.result;
    EXPECT_EQ(Ask(c.id, c.pair), kBegin + c.answer) << c.pair;
    const std::vector<DiskCall> calls = Calls();
    if (c.cmd < 0) {
      EXPECT_TRUE(calls.empty()) << c.pair;
      continue;
    }
    ASSERT_EQ(calls.size(), 1u) << c.pair;
    EXPECT_EQ(calls[0].cmd, c.cmd) << c.pair;
    EXPECT_EQ(calls[0].index, c.index) << c.pair;
    EXPECT_EQ(calls[0].internal, c.internal) << c.pair;
  }

  // A format is parked and the thread runs it with the kind's flag.
  g_calls.clear();
  EXPECT_EQ(Ask(admin_, "EXTERNALHDD[1]=3"), kBegin + kRmtPageEnd);
  ASSERT_TRUE(WaitUntil([&] { return Calls().size() == 1; }));
  EXPECT_EQ(Calls()[0].cmd, 3);
  EXPECT_EQ(Calls()[0].index, 1);
  EXPECT_EQ(Calls()[0].internal, 0);
}

TEST_F(disk_req, OneWipeAtATimeAndEveryRequestMeanwhileIsAnsweredBusy) {
  g_hold = true;
  // Two wipes at once: one takes the slot, the other is refused.
  std::string a, b;
  std::thread ta([&] { a = Ask(admin_, "INTERNALHDD[0]=3"); });
  std::thread tb([&] { b = Ask(admin_, "EXTERNALHDD[1]=5"); });
  ta.join();
  tb.join();
  const std::string parked = kBegin + kRmtPageEnd, busy = kBegin + "<H2>The function is working now</H2>\r\n";
  EXPECT_TRUE((a == parked && b == busy) || (a == busy && b == parked)) << a << " / " << b;
  ASSERT_TRUE(WaitUntil([] { return g_holding.load(); }));
  // The slot stays taken while the wipe runs: wipes, adds and removes are
  // answered at once, and none of them runs.
  for (const char* pair : {"INTERNALHDD[2]=3", "EXTERNALHDD[0]=5", "INTERNALHDD[1]=1", "EXTERNALHDD[0]=2"})
    EXPECT_EQ(Ask(admin_, pair), busy) << pair;
  EXPECT_NE(RMT_HddRequestState(), 0);
  ASSERT_EQ(Calls().size(), 1u);
  const DiskCall running = Calls()[0];
  // Index and command belong to the same request.
  EXPECT_TRUE((a == parked && running.cmd == 3 && running.index == 0 && running.internal == 1) ||
              (b == parked && running.cmd == 5 && running.index == 1 && running.internal == 0));
  g_hold = false;
  ASSERT_TRUE(WaitUntil([] { return RMT_HddRequestState() == 0 && !g_holding; }));
  EXPECT_EQ(Calls().size(), 1u);
  // The slot is free again: the next wipe is taken.
  EXPECT_EQ(Ask(admin_, "EXTERNALHDD[1]=3"), parked);
  ASSERT_TRUE(WaitUntil([&] { return Calls().size() == 2 && RMT_HddRequestState() == 0; }));
}

TEST_F(disk_req, WithoutADiskTheRealCommandFails) {
  RMT_DiskOps()->RMT_SetHDDStatus = RMT_SetHDDStatus;
  EXPECT_EQ(Ask(admin_, "INTERNALHDD[7]=1"), kBegin + "Failed\r\n");
  EXPECT_EQ(Ask(admin_, "EXTERNALHDD[7]=2"), kBegin + "Failed\r\n");
  EXPECT_EQ(RMT_SetHDDStatus(9, 0, 1), -1);
}

}  // namespace disk_req_t
