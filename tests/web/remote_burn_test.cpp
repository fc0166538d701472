// Remote burn through curl on a real server with a scripted device and
// export job: the setup's answer, the fit of a span and of an event list
// to the device, the result and progress pages, the owner rule, the rights,
// a burn that cannot start and the 120-s clearing of a setup.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/local_time.h"
#include "core/user_priv.h"
#include "disk/dev_info.h"
#include "hal/root_path.h"
#include "export/export_job.h"
#include "ui/state_table.h"
#include "web/rmt_forms.h"
#include "web/rmt_playback_forms.h"
#include "web/rmt_remote_burn.h"
#include "web_session_fixture.h"

namespace remote_burn_t {

using namespace webtest;

constexpr int64_t kMiB = 1 << 20;

struct Started {
  uint32_t type;
  int32_t s, e;
  int rows;
  std::vector<ent_list_row> list;
};

std::mutex g_mu;
std::vector<Started> g_started;
std::atomic<int64_t> g_free{0};
std::atomic<int> g_estimates{0};
std::atomic<bool> g_hold_estimate{false};
std::atomic<int> g_result{0};

int Rescan() { return 0; }
int OneDisk(tDevInfo* devs) {
  snprintf(devs[0].model, sizeof devs[0].model, "USB DISK");
  snprintf(devs[0].dev_path, sizeof devs[0].dev_path, "/dev/sdc");
  return 1;
}
int First(tDevInfo* list, int n, tDevInfo* out) {
  if (n < 1) return -1;
  *out = list[0];
  return 0;
}
uint64_t Free(tExpInfo*) { return static_cast<uint64_t>(g_free.load()); }
// A span costs 1 MiB a second; an event 100 MiB. Past the limit the
// estimate notes where it was passed.
uint64_t Estimate(tExpInfo* r) {
  ++g_estimates;
  while (g_hold_estimate) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  uint64_t size;
  r->eRealTime = 0;
  if (r->DataType == kExpDataEvent) {
    size = static_cast<uint64_t>(r->Arraysize) * 100 * kMiB;
  } else {
    size = static_cast<uint64_t>(r->eTime - r->sTime) * kMiB;
    if (static_cast<int64_t>(size) > r->LimitSize) r->eRealTime = r->sTime + static_cast<int32_t>(r->LimitSize / kMiB);
  }
  r->EstSize = size;
  return size;
}
int Start(tExpInfo* r) {
  Started s{r->DataType, r->sTime, r->eTime, r->Arraysize, {}};
  const auto* rows = static_cast<const ent_list_row*>(r->pAlmList);
  for (int i = 0; rows && i < r->Arraysize; ++i) s.list.push_back(rows[i]);
  std::lock_guard<std::mutex> l(g_mu);
  g_started.push_back(s);
  return 0;
}
int Idle(int* pct) {
  if (pct) *pct = 0;
  return 0;
}
int Result() { return g_result; }

constexpr int kEvents = 5;
int FiveEvents(ent_list_row* rows, int max, int, int start, uint32_t, int, int*, int32_t) {
  if (start != 0) return 0;
  int n = 0;
  for (; n < kEvents && n < max; ++n)
    rows[n] = ent_list_row{2000000 + n * 60, 1, static_cast<uint32_t>(n), 0, 0, static_cast<uint64_t>(700 + n)};
  return n;
}

class remote_burn : public SessionServer {
 protected:
  void SetUp() override {
    SessionServer::SetUp();
    *RMT_BurnOps() = {Rescan, OneDisk, First, Free, Estimate, Start, Idle, Result, pthread_create};
    RMT_PbFormOps()->search_event_forward = FiveEvents;
    g_started.clear();
    g_free = 2100 * kMiB;
    g_estimates = 0;
    g_hold_estimate = false;
    g_result = 0;
    RMT_ResetRemoteBurn(-1);
    port_ = Serve();
    for (const char* f : {"/auth/remoteBurn.set", "/auth/remoteBurn.get", "/event.get"})
      for (const tRmtForm& row : kRmtForms)
        if (!strcmp(row.url, f)) maDefineEgiForm(row.url, row.handler);
    UI_SetLiveStates(sd_);
    admin_ = Between(Login("admin", "PW").body, "ID=[", "]");
    // The timeout waits sleep on the pinned clock until a test lets them go.
    CLK_FakeAutoAdvance(false);
  }
  void TearDown() override {
    g_hold_estimate = false;
    Release();
    EXPECT_TRUE(WaitUntil([] { return RMT_RemoteBurnThreads() == 0; }));
    RMT_ResetRemoteBurn(-1);
    RMT_ResetBurnOps();
    RMT_ResetPbFormOps();
    RMT_ClearEventLists();
    SessionServer::TearDown();
  }
  std::string Set(const std::string& value, const std::string& id, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--digest", "-u", "admin:PW"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Curl("/auth/remoteBurn.set?" + value + (id.empty() ? "" : "&THREAD_ID=" + id), args).body;
  }
  std::string Get(const std::string& value) {
    return Curl("/auth/remoteBurn.get?" + value, {"--digest", "-u", "admin:PW"}).body;
  }
  // The pinned clock runs again: a sleeper already waiting is woken once.
  void Release() {
    CLK_FakeAutoAdvance(true);
    CLK_FakeAdvance(1000000000LL);
  }
  // The burn thread has ended its burn and waits for the unit's key.
  bool BurnEnded() {
    return WaitUntil([&] { return sd_->mon[sd_->cur_mon].cur_state.load() == &StateFunc_AnyKeyReturn; });
  }
  std::vector<Started> Jobs() {
    std::lock_guard<std::mutex> l(g_mu);
    return g_started;
  }
  std::string admin_;
};

const std::string kHead = "<HTML><TITLE>Remote Burn</TITLE><BODY>\r\n";
const std::string kTail = "</BODY></HTML>\r\n";
const std::string kStatusHead = "<HTML><Title>Remote Burn Status</Title><BODY>\r\n";
const std::string kNotSetUp = "<H2>Export info hasn't been setup successfully, please set it up first</H2>\r\n\r\n";

TEST_F(remote_burn, ASpanIsCutToTheDeviceAndBurnt) {
  const int32_t s = 1700000000;
  EXPECT_EQ(Set("ExportStart", admin_), kHead + kNotSetUp + kTail);
  const std::string setup =
      Set("ExportSetup&StartRealTime=" + std::to_string(s) + "&EndRealTime=" + std::to_string(s + 7200), admin_);
  EXPECT_EQ(setup, kHead +
                       "<p>DeviceName=[USB DISK]</p>\r\n<p>ExportFormat=[DRV]</p>\r\n<p>Signature=[1]</p>\r\n"
                       "<p>DiscErasing=[0]</p>\r\n<p>AvailSize=[2100 MB]</p>\r\n" +
                       kTail);
  // Another client waits its turn.
  const std::string boss = Between(Login("boss", "PW").body, "ID=[", "]");
  EXPECT_EQ(Set("ExportClear", boss), kHead + "<H2>This function is been using, please try it later</H2>\r\n" + kTail);

  EXPECT_EQ(Set("ExportStart", admin_), kHead + "<p>Exporting start successfully</p>\r\n" + kTail);
  ASSERT_TRUE(WaitUntil([&] { return Jobs().size() == 1; }));
  // 5 MiB reserve + 900 + 900 fit, the third chunk does not: the span ends
  // with it, then where the estimate passed the room.
  EXPECT_EQ(Jobs()[0].type, static_cast<uint32_t>(kExpDataNormal));
  EXPECT_EQ(Jobs()[0].s, s);
  EXPECT_EQ(Jobs()[0].e, s + 2100);
  EXPECT_EQ(g_estimates.load(), 3 + 2);
  EXPECT_EQ(Get("EstimateResult"), kStatusHead + "<p>EstimateSize=[2100 MB]</p>\r\n<p>VideoStartTime=[" +
                                       std::to_string(s) + "]</p>\r\n<p>VideoEndTime=[" + std::to_string(s + 2100) +
                                       "]</p>\r\n");
  ASSERT_TRUE(BurnEnded());
  EXPECT_EQ(Get("ExportResult"), kStatusHead + "<p>Success</p>");
  EXPECT_EQ(Get(""), kStatusHead + "<p>Video Exporting Finished Or No Video Under Exporting</p>\r\n" + kRmtPageEnd);

  // 120 s after the end the burn is cleared.
  Release();
  ASSERT_TRUE(WaitUntil([] { return RMT_RemoteBurnOwner() == -1; }));
  EXPECT_EQ(Get("EstimateResult"), kStatusHead + kNotSetUp + kRmtPageEnd);
}

// A burn answers its own result: one that found nothing to export has
// failed, whatever an earlier export left as the job's last result.
TEST_F(remote_burn, EachBurnAnswersItsOwnResult) {
  const int32_t s = 1700000000;
  const std::string span = "ExportSetup&StartRealTime=" + std::to_string(s) + "&EndRealTime=";
  Set(span + std::to_string(s + 600), admin_);
  EXPECT_EQ(Set("ExportStart", admin_), kHead + "<p>Exporting start successfully</p>\r\n" + kTail);
  ASSERT_TRUE(BurnEnded());
  EXPECT_EQ(Get("ExportResult"), kStatusHead + "<p>Success</p>");

  UI_SetLiveStates(sd_);
  Set(span + std::to_string(s), admin_);  // an empty span: nothing to export
  EXPECT_EQ(Get("ExportResult"), kStatusHead + "<H2>Last Export Result Failed!</H2>") << "not burnt yet";
  EXPECT_EQ(Set("ExportStart", admin_), kHead + "<p>Exporting start successfully</p>\r\n" + kTail);
  ASSERT_TRUE(BurnEnded());
  EXPECT_EQ(Jobs().size(), 1u);
  EXPECT_EQ(Get("EstimateResult"), kStatusHead + "<H2>No Data For Exporting</H2>");
  EXPECT_EQ(Get("ExportResult"), kStatusHead + "<H2>Last Export Result Failed!</H2>");
}

// The list files are board paths under the root.
bool BurnListExists(const char* board_path) { return std::filesystem::exists(ROOT_Path(board_path)); }

int NoBurnThread(pthread_t* t, const pthread_attr_t* attr, void* (*fn)(void*), void* arg) {
  return fn == remote_burn_start ? EAGAIN : pthread_create(t, attr, fn, arg);
}

TEST_F(remote_burn, ABurnThatCannotStartSaysSoAndLeavesNoSetup) {
  const std::string setup = "ExportSetup&StartRealTime=1700000000&EndRealTime=1700000600";
  RMT_BurnOps()->pthread_create = NoBurnThread;
  Set(setup, admin_);
  tExpInfo r{};
  RMT_RemoteBurnRequest(&r);
  ASSERT_TRUE(BurnListExists(r.NormalList) && BurnListExists(r.EventList));
  EXPECT_EQ(Set("ExportStart", admin_), kHead + "<H2>Exporting start failed</H2>\r\n" + kTail);
  EXPECT_FALSE(BurnListExists(r.NormalList) || BurnListExists(r.EventList));
  EXPECT_EQ(RMT_RemoteBurnOwner(), -1);
  EXPECT_EQ(RMT_GetRemoteBurnState(), 0);
  EXPECT_EQ(Get("EstimateResult"), kStatusHead + kNotSetUp + kRmtPageEnd);
  // Nothing is left that refuses the next burn.
  RMT_BurnOps()->pthread_create = pthread_create;
  Set(setup, admin_);
  EXPECT_EQ(Set("ExportStart", admin_), kHead + "<p>Exporting start successfully</p>\r\n" + kTail);
  ASSERT_TRUE(WaitUntil([&] { return Jobs().size() == 1; }));
}

TEST_F(remote_burn, ThreeOfFiveEventsFit) {
  ASSERT_NE(Curl("/event.get?THREAD_ID=" + admin_).body.find("<td>5</td>"), std::string::npos);
  g_free = 400 * kMiB;
  const std::string setup = Set("ExportSetup&Idx1=0&Idx2=1&Idx3=2&Idx4=3&Idx5=4&SelectChannel=5", admin_);
  EXPECT_NE(setup.find("<p>AvailSize=[400 MB]</p>"), std::string::npos) << setup;
  tExpInfo r{};
  RMT_RemoteBurnRequest(&r);
  EXPECT_EQ(r.Arraysize, 5);
  EXPECT_EQ(r.sChannel, 5u);
  EXPECT_EQ(r.sTime, -1);
  g_hold_estimate = true;
  EXPECT_EQ(Set("ExportStart", admin_), kHead + "<p>Exporting start successfully</p>\r\n" + kTail);
  // While it estimates, the command thread's row says so and setups wait.
  ASSERT_TRUE(WaitUntil([] { return g_estimates.load() > 0; }));
  EXPECT_EQ(RMT_GetRemoteBurnState(), 1);
  EXPECT_EQ(Get("EstimateResult"), kStatusHead + "<H2>Export module is busy on size estimating now</H2>\r\n\r\n" +
                                       kRmtPageEnd);
  g_hold_estimate = false;
  ASSERT_TRUE(WaitUntil([&] { return Jobs().size() == 1; }));
  EXPECT_EQ(RMT_GetRemoteBurnState(), 0);
  // 5 + 100 x 3 stays below 400; the fourth row reaches it.
  ASSERT_EQ(Jobs()[0].rows, 3);
  // The request's times are store times; the slot's list keeps local ones.
  ent_list_row shown{};
  ASSERT_EQ(RMT_EventRow(Slot(admin_), 0, &shown), 0);
  time_t local = 2000000;
  DVR_Apply_time_offset(&local);
  EXPECT_EQ(shown.event_time, static_cast<int32_t>(local));
  EXPECT_EQ(Jobs()[0].list[0].event_time, 2000000);
  EXPECT_EQ(Jobs()[0].list[0].event_no, 700u);
  EXPECT_EQ(Get("EstimateResult"), kStatusHead + "<p>EstimateSize=[300 MB]</p>\r\n<p>EventCount=[3]</p>\r\n");
}

TEST_F(remote_burn, EventsFromTheBodyAndRefusedEventSetups) {
  Curl("/event.get?THREAD_ID=" + admin_);
  Set("ExportSetup&ExportEvent", admin_, {"--data-binary", "Idx1=4\nIdx2=1\nIdx3=9\nIdx4=0"});
  tExpInfo r{};
  RMT_RemoteBurnRequest(&r);
  EXPECT_EQ(r.Arraysize, 2) << "the third line names no row";
  EXPECT_EQ(r.DataType, static_cast<uint32_t>(kExpDataEvent));
  EXPECT_EQ(Set("ExportClear", admin_), kHead + "<p>The remote burn setup has been clean up</p>\r\n" + kTail);
  EXPECT_EQ(RMT_RemoteBurnOwner(), -1);

  // Without a session the Digest user asks: no event list to take rows from.
  EXPECT_EQ(Set("ExportSetup&Idx1=0", ""), kHead + "<H2>No available items!</H2>" + kTail);
  // A Digest user without the export right.
  reinterpret_cast<tPrivEntry*>(pCfg->raw + kCfgPrivs)[kPrivItemExport].level = 8;
  EXPECT_EQ(Curl("/auth/remoteBurn.set?ExportSetup&Idx1=0", {"--digest", "-u", "guest:GPW"}).code, 403);
  // The local unit is in a menu.
  sd_->mon[sd_->cur_mon].cur_state = &StateFunc_Menu;
  EXPECT_EQ(Set("ExportSetup&StartRealTime=5&EndRealTime=9", admin_),
            kHead + "<H2>Please leaving menu as live on local machine</H2>\r\n\r\n" + kTail);
  UI_SetLiveStates(sd_);
  EXPECT_EQ(Set("ExportSetup&StartRealTime=0&EndRealTime=9", admin_),
            kHead + "<H2>Input Error, we cannot get correct video to export</H2>\r\n" + kTail);
  EXPECT_EQ(Set("ExportSetup&Other", admin_), kHead + "<p>Input Error, we cannot get correct video to export</p>\r\n" + kTail);
  EXPECT_EQ(RMT_RemoteBurnOwner(), -1);
}

TEST_F(remote_burn, ASetupLeftAloneIsCleared) {
  Set("ExportSetup&StartRealTime=1700000000&EndRealTime=1700000600", admin_);
  EXPECT_NE(RMT_RemoteBurnOwner(), -1);
  tExpInfo r{};
  RMT_RemoteBurnRequest(&r);
  const int64_t t0 = CLK_MonoMs();
  Release();
  ASSERT_TRUE(WaitUntil([] { return RMT_RemoteBurnOwner() == -1; }));
  EXPECT_GE(CLK_MonoMs() - t0, 120000);
  // Its list files go with it.
  EXPECT_FALSE(BurnListExists(r.NormalList) || BurnListExists(r.EventList));
  EXPECT_EQ(Get("EstimateResult"), kStatusHead + kNotSetUp + kRmtPageEnd);
}

TEST_F(remote_burn, ResetFreesTheEventList) {
  Curl("/event.get?THREAD_ID=" + admin_);
  Set("ExportSetup&Idx1=0&Idx2=1", admin_);
  tExpInfo r{};
  RMT_RemoteBurnRequest(&r);
  ASSERT_EQ(r.Arraysize, 2);
  // Under the leak checker a list left behind fails the run.
  RMT_ResetRemoteBurn(-1);
  RMT_RemoteBurnRequest(&r);
  EXPECT_EQ(r.Arraysize, 0);
  EXPECT_EQ(RMT_RemoteBurnOwner(), -1);
}

}  // namespace remote_burn_t
