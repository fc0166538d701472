// Remote playback forms through curl on a real server with a scripted
// worker: the commands and what they leave in the session, the channel
// selections, the event pages and the event start.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "common/local_time.h"
#include "store/frame_header.h"
#include "web/rmt_forms.h"
#include "web/rmt_handler.h"
#include "web/rmt_playback_forms.h"
#include "web/rmt_stream.h"
#include "web_session_fixture.h"

namespace remote_pb_t {

using namespace webtest;

// Sends playback, channel and event requests over HTTP and checks the page text together with what
// the session is left with in gRMT and gRmtStream. The fixture puts PbWorker in place of the
// playback worker and FakeSearch in place of the event search, so a request runs from Form through
// the real handler to these two. PbWorker appends what it was given to g_issued, and the tests
// read that log back through Issues. Slot turns the ID from a login into the index of the
// session's state.
struct Issued {
  int cmd;
  int32_t time;
  uint32_t slot;
  int32_t speed;
  uint64_t event_no;
};

// Guards g_issued between the worker and a reading test. The bare clear() calls in the tests rely
// on no request being under way.
std::mutex g_mu;
std::vector<Issued> g_issued;
// A refused command still shows up in the log, because PbWorker looks at this flag after the
// append.
std::atomic<bool> g_refuse{false};
// Handshake for a stuck command: the test sets g_hold, waits for g_holding, then clears g_hold to
// let the worker return.
std::atomic<bool> g_hold{false};
std::atomic<bool> g_holding{false};

int PbWorker(int cmd, int, int32_t t, uint32_t slot, const ent_list_row* row, int32_t* speed) {
  {
    // The lock ends with this block, before the hold loop, so Issues() can still be read while a
    // command is held.
    std::lock_guard<std::mutex> l(g_mu);
    g_issued.push_back({cmd, t, slot, speed ? *speed : 0, row ? row->event_no : 0});
  }
  if (g_hold) {
    g_holding = true;
    while (g_hold) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_holding = false;
  }
  return g_refuse ? -1 : 0;
}

// A store of 130 events, newest last; a page reads back from its position.
constexpr int kStoreEvents = 130;
// Here start is a distance from the newest event, not an event number: start 0 gives e = 129 with
// event_no 629, and start 120 leaves the ten rows e = 9 down to 0.
int FakeSearch(ent_list_row* rows, int max, int, int start, uint32_t, int, int*, int32_t) {
  // A position before the newest or past the oldest event gives no rows, which is what paging off
  // either end meets.
  if (start < 0 || start >= kStoreEvents) return 0;
  int n = 0;
  for (int i = start; i < kStoreEvents && n < max; ++i, ++n) {
    const int e = kStoreEvents - 1 - i;  // newest first
    // Odd events carry the value 2 and even ones bit 5, so a page of neighbouring events shows
    // both kinds.
    rows[n] = ent_list_row{1000000 + e * 60, e % 2 ? 2u : 1u << 5, static_cast<uint32_t>(e % 4), 0, 0,
                           static_cast<uint64_t>(500 + e)};
  }
  return n;
}
int NoDays() { return 0; }

class remote_pb : public SessionServer {
 protected:
  void SetUp() override {
    SessionServer::SetUp();
    // The hooks go in after the base SetUp, so nothing it installs can replace them, and before
    // Serve, so the first request already meets them.
    RMT_PbOps()->WebPlayback_IssueCommand = PbWorker;
    RMT_PbFormOps()->search_event_forward = FakeSearch;
    RMT_PbFormOps()->DVR_GetDataKeepDays = NoDays;
    RMT_ClearEventLists();
    // No lock is needed yet, since the server starts below.
    g_issued.clear();
    g_refuse = g_hold = false;
    port_ = Serve();
    for (const char* f : {"/Playback.set", "/showch.set", "/showch.get", "/showpbch.set", "/showpbch.get",
                          "/event.get", "/event.set"})
      for (const tRmtForm& row : kRmtForms)
        if (!strcmp(row.url, f)) maDefineEgiForm(row.url, row.handler);
  }
  void TearDown() override {
    // Released first: a worker still in its hold loop could not return while the server is being
    // taken down.
    g_hold = false;
    RMT_ResetPbFormOps();
    RMT_ClearEventLists();
    SessionServer::TearDown();
  }
  std::string Id(const char* user = "guest", const char* pw = "GPW") {
    return Between(Login(user, pw).body, "ID=[", "]");
  }
  // The ID goes last, and an empty query adds no stray '&': "PAUSE" becomes ?PAUSE&THREAD_ID=...,
  // while "" becomes ?THREAD_ID=...
  SessReply Form(const std::string& form, const std::string& id, const std::string& query) {
    return Curl(form + "?" + query + (query.empty() ? "" : "&") + "THREAD_ID=" + id);
  }
  // Hands out a copy made under the lock, so callers may index it freely.
  std::vector<Issued> Issues() {
    std::lock_guard<std::mutex> l(g_mu);
    return g_issued;
  }
};

const std::string kOk = "<HTML><BODY>SPEED=[> *1] Success\r\n</BODY></HTML>\r\n\r\n";

// The rows run in order in one session and build on each other. PreBwOfPBAdv notes what to go back
// to after a pause: 1 when P and B were both off, 2 when P alone was on, 0 when nothing is lent.
TEST_F(remote_pb, PauseLendsBandwidthAndResumeOrStopTakesItBack) {
  const std::string id = Id();
  const int slot = Slot(id);
  RMT_Session& s = gRMT.state[slot];
  // Both flags off is the state that the first PAUSE has to save as 1 and that RESUME has to bring
  // back.
  s.bAllowP = s.bAllowB = 0;  // LOW

  struct {
    const char* value;
    int cmd;
    int pre_bw, paused, view, p, b;
  } cases[] = {
      {"START&StartTime=0", 1, 0, 0, 1, 0, 0},
      {"PAUSE", 3, 1, 1, 1, 1, 1},
      {"RESUME", 4, 0, 0, 1, 0, 0},
      {"PAUSE", 3, 1, 1, 1, 1, 1},
      {"STOP", 2, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Form("/Playback.set", id, c.value).body, kOk) << c.value;
    EXPECT_EQ(Issues().back().cmd, c.cmd) << c.value;
    EXPECT_EQ(s.PreBwOfPBAdv, c.pre_bw) << c.value;
    EXPECT_EQ(gRmtStream[slot].paused, c.paused) << c.value;
    EXPECT_EQ(s.viewMode, c.view) << c.value;
    EXPECT_EQ(s.bAllowP, c.p) << c.value;
    EXPECT_EQ(s.bAllowB, c.b) << c.value;
  }
  // A MIDDLE session keeps P after its pause ends.
  s.bAllowP = 1;
  Form("/Playback.set", id, "PAUSE");
  EXPECT_EQ(s.PreBwOfPBAdv, 2);
  // STOP without a RESUME must give back the saved flags as well: B, lent by the pause, goes off
  // and P stays on.
  Form("/Playback.set", id, "STOP");
  EXPECT_EQ(s.bAllowP, 1);
  EXPECT_EQ(s.bAllowB, 0);
}

// Words the form does not turn into a command, such as JUMP or a speed of x, reach the worker as
// 254 and still answer Success, because the worker returned 0. The speed shown belongs to one
// request: after PBSpeed=-2 the next rows are back at "> *1".
TEST_F(remote_pb, CommandsSpeedsAndRefusals) {
  const std::string id = Id();
  struct {
    const char* value;
    int cmd;
    int32_t speed_in;
    std::string answer;
  } cases[] = {
      {"PBSpeed=2", 13, 2, "SPEED=[> *4] Success\r\n"},
      {"PBSpeed=-2", 13, -2, "SPEED=[< *2] Success\r\n"},
      {"PBSpeed=x", 254, 0, "SPEED=[> *1] Success\r\n"},
      {"FastForward", 5, 0, "SPEED=[> *1] Success\r\n"},
      {"StepBackward", 8, 0, "SPEED=[> *1] Success\r\n"},
      {"MADSEND&StartTime=0", 9, 0, "SPEED=[> *1] Success\r\n"},
      {"JUMP", 254, 0, "SPEED=[> *1] Success\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Form("/Playback.set", id, c.value).body, "<HTML><BODY>" + c.answer + kRmtPageEnd) << c.value;
    EXPECT_EQ(Issues().back().cmd, c.cmd) << c.value;
    EXPECT_EQ(Issues().back().speed, c.speed_in) << c.value;
  }
  // The worker refuses: nothing in the session changes.
  g_refuse = true;
  EXPECT_EQ(Form("/Playback.set", id, "STOP").body, std::string("<HTML><BODY>Command error\r\n") + kRmtPageEnd);
  // An accepted STOP would have set viewMode to 0.
  EXPECT_EQ(gRMT.state[Slot(id)].viewMode, 1);
  g_refuse = false;

  // A purge refuses before the session is looked at.
  const size_t before = Issues().size();
  gRMT.bPurge = 1;
  EXPECT_EQ(Form("/Playback.set", id, "STOP").body,
            std::string("<HTML><BODY><p>DVR is purging and can't playback</p>\r\n") + kRmtPageEnd);
  gRMT.bPurge = 0;
  EXPECT_EQ(Issues().size(), before);
  // No session; no playback right (authority item 0).
  EXPECT_NE(Form("/Playback.set", "nobody", "STOP").body.find("Authentication Error"), std::string::npos);
  // The level is raised after the login, and the same ID that was accepted above now gets 403, so
  // the right is checked on the request and not just at login.
  reinterpret_cast<tPrivEntry*>(pCfg->raw + kCfgPrivs)[0].level = 8;  // playback: the top level only
  EXPECT_EQ(Form("/Playback.set", id, "STOP").code, 403);
  EXPECT_EQ(Issues().size(), before);
}

TEST_F(remote_pb, StartTimeLosesTheZoneAndIsRaisedToTheOldest) {
  const std::string id = Id();
  const time_t local = 1700000000;
  time_t store = local;
  DVR_RemoveTimeZoneOffset(&store);
  Form("/Playback.set", id, "START&StartTime=" + std::to_string(local));
  // START takes a local time, so the zone offset and the daylight offset both come off, the latter
  // looked up at the local time. STARTREAL below already carries store time and passes through
  // unchanged.
  EXPECT_EQ(Issues().back().time, static_cast<int32_t>(store - DVR_GetDstOffset(local, nullptr)));
  Form("/Playback.set", id, "STARTREAL&StartTime=" + std::to_string(store));
  EXPECT_EQ(Issues().back().time, static_cast<int32_t>(store));
}

// The query counts channels from 1 and the masks and answers from 0: ch1 and ch3 become bits 0 and
// 2, mask 0x5, listed as ch0 and ch2.
TEST_F(remote_pb, ChannelSelections) {
  const std::string id = Id();
  const int slot = Slot(id);
  RMT_Session& s = gRMT.state[slot];
  gRMT.channels = 16;
  const std::string set = "<HTML><BODY>\r\n<p>ch0=1</p>\r\n<p>ch2=1</p>\r\nSet Success\r\n" + std::string(kRmtPageEnd);
  EXPECT_EQ(Form("/showpbch.set", id, "ch1=1&ch3=1").body, set);
  // Bit 16 is set on top of the two chosen channels, and the get page does not list it.
  EXPECT_EQ(s.pbChMask, 0x10005u);
  EXPECT_EQ(Form("/showpbch.get", id, "").body,
            "<HTML><BODY>\r\n<p>ch0=1</p>\r\n<p>ch2=1</p>\r\n" + std::string(kRmtPageEnd));
  // Channel bit 0 is already showing, so of the new mask 0x5 just bit 2 is new, and iwait must be
  // 0x4.
  s.liveChMask = 0x1;
  EXPECT_EQ(Form("/showch.set", id, "ch1=1&ch3=1&CO=99999").body, set);
  EXPECT_EQ(s.liveChMask, 0x5u);
  EXPECT_EQ(gRmtStream[slot].iwait, 0x4u) << "the newly shown channel waits for its I frame";
  // 99999 is 0x1869F, whose low 16 bits are 0x869F. The result 0xFFFF means the value is capped,
  // not cut.
  EXPECT_EQ(s.coMask, 0xFFFFu);
  EXPECT_EQ(Form("/showch.get", id, "").body, "<HTML><BODY>\r\n<p>ch0=1</p>\r\n<p>ch2=1</p>\r\n" + std::string(kRmtPageEnd));

  // No channel: all of them, except on brands 4 and 14.
  struct {
    int brand;
    uint32_t live;
  } cases[] = {{0, 0xFFFFFFFFu}, {4, 0}, {14, 0}};
  for (const auto& c : cases) {
    gRMT.brand_id = c.brand;
    Form("/showch.set", id, "");
    EXPECT_EQ(s.liveChMask, c.live) << c.brand;
  }
  // The page address checked below carries brand=0.
  gRMT.brand_id = 0;

  // The HTML viewer is sent on to its page with the chosen channel.
  s.loginKind = 1;
  const std::string page = Form("/showch.set", id, "channel=3").body;
  EXPECT_NE(page.find("location.href=\"liveview.html?model=" + std::to_string(gRMT.model_id) + "&brand=0&id=" + id +
                      "&all=16&sel=3&pal="),
            std::string::npos)
      << page;
  EXPECT_EQ(s.liveChMask, 0x4u);
  Form("/showch.set", id, "channel=40");
  EXPECT_EQ(s.liveChMask, 0x4u) << "out of range keeps the mask";
}

TEST_F(remote_pb, EventPagesAndEventStart) {
  const std::string id = Id();
  const int slot = Slot(id);
  const std::string first = Form("/event.get", id, "").body;
  ASSERT_EQ(first.rfind("<BODY><HTML>\r\n<table border=\"1\" >\r\n", 0), 0u) << first;
  EXPECT_EQ(RMT_EventCount(slot), 120);
  // The first row is the list's last record, counted as No. 1.
  time_t t = 1000000 + (kStoreEvents - 120) * 60;
  // The record is e = 10, at position 119: time 1000000 + 600, even and so Exc.02, and 10 % 4 = 2
  // shown as channel 3.
  DVR_Apply_time_offset(&t);
  int outside = 0;
  const int dst = DVR_GetDstOffset(t, &outside);
  const std::string row1 = "<tr><td>" + std::to_string(outside) + "</td><td>1</td><td>" + std::to_string(t + dst) +
                           "</td><td>3</td><td>119</td><td>Exc.02</td></tr>";
  EXPECT_NE(first.find(row1), std::string::npos) << first.substr(0, 400);
  EXPECT_NE(first.find("<td>M</td>"), std::string::npos);
  EXPECT_EQ(first.substr(first.size() - 26), "</table></BODY></HTML>\r\n\r\n");

  // PRE on the first page finds nothing and falls back to it.
  EXPECT_EQ(Form("/event.get", id, "PRE").body, first);
  EXPECT_EQ(RMT_EventCount(slot), 120);
  // Reads on from position 120, so ten rows are left, and their numbering continues at 121.
  const std::string next = Form("/event.get", id, "NEXT").body;
  EXPECT_EQ(RMT_EventCount(slot), 10);
  EXPECT_NE(next.find("<td>121</td>"), std::string::npos);

  // Another session's listing leaves this one's rows alone.
  const std::string other = Id("boss", "PW");
  Form("/event.get", other, "");
  EXPECT_EQ(RMT_EventCount(slot), 10);
  EXPECT_EQ(RMT_EventCount(Slot(other)), 120);

  struct {
    const char* index;
    bool started;
  } cases[] = {{"Index=3", true}, {"Index=10", false}, {"Index=-1", false}, {"Index=70000", false}, {"", false}};
  for (const auto& c : cases) {
    // The sizes checked below count the commands of this one request.
    g_issued.clear();
    const std::string body = Form("/event.set", id, c.index).body;
    if (c.started) {
      EXPECT_EQ(body, "<HTML><BODY>\r\nSPEED=[> *1] Success\r\n" + std::string(kRmtPageEnd));
      ASSERT_EQ(Issues().size(), 2u);
      EXPECT_EQ(Issues()[0].cmd, 2);
      EXPECT_EQ(Issues()[1].cmd, 1);
      // Index counts within the page on display: 3 on the second page is position 123, so e = 129
      // - 123 = 6 and event_no is 506. The ten rows end at index 9, which makes 10 the first one
      // refused.
      EXPECT_EQ(Issues()[1].event_no, 500u + kStoreEvents - 1 - 123);
      EXPECT_EQ(gRMT.state[slot].viewMode, 1);
    } else {
      EXPECT_NE(body.find("<p>Command error </p><p>Example: "), std::string::npos) << c.index;
      // A refused index still lets one command through, but not the pair that a start needs.
      EXPECT_EQ(Issues().size(), 1u) << c.index;
    }
  }
  EXPECT_NE(Form("/event.set", id, "Index=10").body.find("No available items!"), std::string::npos);
}

TEST_F(remote_pb, ANewSessionInTheSlotStartsWithoutTheLastOnesEvents) {
  const std::string id = Id();
  const int slot = Slot(id);
  Form("/event.get", id, "");
  ASSERT_EQ(RMT_EventCount(slot), 120);
  RMT_CloseAllSessions();
  const std::string next = Id();
  // In another slot the checks below would pass without proving anything.
  ASSERT_EQ(Slot(next), slot);
  EXPECT_EQ(RMT_EventCount(slot), 0);
  g_issued.clear();
  EXPECT_NE(Form("/event.set", next, "Index=3").body.find("No available items!"), std::string::npos);
  // Other commands may be logged here; just the start, 1, must be missing.
  for (const Issued& i : Issues()) EXPECT_NE(i.cmd, 1);
}

TEST_F(remote_pb, AnEmptyListRefusesEventStarts) {
  RMT_PbFormOps()->search_event_forward = [](ent_list_row*, int, int, int, uint32_t, int, int*, int32_t) { return 0; };
  const std::string id = Id();
  // The login itself calls the worker, so the log is emptied after Id().
  g_issued.clear();
  EXPECT_NE(Form("/event.get", id, "").body.find("No available items!</table>"), std::string::npos);
  EXPECT_EQ(Form("/event.set", id, "Index=0").body, "<HTML><BODY>\r\nNo available items!" + std::string(kRmtPageEnd));
  EXPECT_TRUE(Issues().empty());
}

TEST_F(remote_pb, AFrameOfferNeverWaitsForAHeldCommand) {
  const std::string id = Id();
  const int slot = Slot(id);
  gRMT.state[slot].bStreaming = 1;
  g_hold = true;
  std::thread asker([&] { Form("/Playback.set", id, "PAUSE"); });
  // The frame must be offered while the PAUSE is inside the worker; offered earlier, it would test
  // nothing.
  ASSERT_TRUE(WaitUntil([] { return g_holding.load(); }));
  uint8_t hdr[32] = {};
  wr_be32(hdr, 0, kHdr0Magic);
  // Matches the 16 payload bytes passed to RMT_AddFrame.
  wr_be32(hdr, 4, 16);
  wr_be32(hdr, 12, 1u << kHdr12FrameTypeShift);
  const uint8_t payload[16] = {};
  testutil::MustReturn([&] { RMT_AddFrame(hdr, payload, 16, 0, nullptr, 1u << slot, 1); }, "RMT_AddFrame");
  g_hold = false;
  // The hold has to be lifted before the join, or the PAUSE would not come back. Once it does, the
  // session must be paused as usual.
  asker.join();
  EXPECT_EQ(gRmtStream[slot].paused, 1);
}

}  // namespace remote_pb_t
