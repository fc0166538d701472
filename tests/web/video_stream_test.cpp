// The "/video.vdo" reader on a real server: frames offered to the
// distributor come out as checked blocks on a socket, with the channels,
// keys, access rules, keep-alive, single pictures and extension records a
// viewer relies on; and the audio, time and MAC forms beside the stream.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/local_time.h"
#include "core/rec_callbacks.h"
#include "core/ring_slot.h"
#include "core/user_priv.h"
#include "core/web_pb.h"
#include "serial/pos.h"
#include "netns_util.h"
#include "vdo_stream.h"
#include "web/rmt_stream.h"
#include "web/rmt_video.h"
#include "web_session_fixture.h"

namespace {

using namespace webtest;

constexpr int kVI = 1, kVP = 2;

// One HTTP request whose answer is read as it comes.
class VdoClient {
 public:
  VdoClient(int port, const std::string& path) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    const std::string rq = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (send(fd_, rq.data(), rq.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(rq.size())) return;
    reader_ = std::thread([this] {
      char buf[65536];
      for (;;) {
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        std::lock_guard<std::mutex> lk(mu_);
        if (n <= 0) {
          eof_ = true;
          return;
        }
        data_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  ~VdoClient() { Close(); }
  void Close() {
    if (fd_ < 0) return;
    shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    close(fd_);
    fd_ = -1;
  }
  std::string Head() {
    std::lock_guard<std::mutex> lk(mu_);
    return data_.substr(0, data_.find("\r\n\r\n"));
  }
  std::string Body() {
    std::lock_guard<std::mutex> lk(mu_);
    const size_t at = data_.find("\r\n\r\n");
    return at == std::string::npos ? "" : data_.substr(at + 4);
  }
  bool Eof() {
    std::lock_guard<std::mutex> lk(mu_);
    return eof_;
  }
  vdo::Parsed Blocks() { return vdo::Parse(Body()); }
  bool WaitBlocks(size_t n) {
    return testutil::WaitUntil([&] { return Blocks().blocks.size() >= n; }, 20000);
  }

 private:
  int fd_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::string data_;
  bool eof_ = false;
};

// The playback worker of these tests: answers, fails, or holds command 14.
std::atomic<bool> g_vs_fail{false};
std::atomic<bool> g_vs_hold{false};
std::atomic<bool> g_vs_held{false};
std::atomic<int> g_vs_last_cmd{0};
int VsWorker(int cmd, int, int32_t, uint32_t, const ent_list_row*, int32_t*) {
  if (cmd == 2) return 0;
  g_vs_last_cmd = cmd;
  if (cmd == 14 && g_vs_hold) {
    g_vs_held = true;
    while (g_vs_hold) std::this_thread::yield();
  }
  return g_vs_fail ? -1 : 0;
}

std::deque<std::string> g_pos_lines;
int g_pos_reloads = 0;
int PosReload(int value) {
  g_pos_reloads += value == 0;
  return 1;
}
int PosLine(int, int, char* text, int) {
  if (g_pos_lines.empty()) return -1;
  snprintf(text, kPosWebTextBytes, "%s", g_pos_lines.front().c_str());
  g_pos_lines.pop_front();
  return 0;
}
int GpsSentence(char* out) {
  snprintf(out, 96, "$GPRMC,101010,A,2502.1,N,12130.2,E");
  return 0;
}
std::atomic<bool> g_vs_no_fix{false};
int GpsSentenceOrNone(char* out) {
  if (g_vs_no_fix) return -1;
  return GpsSentence(out);
}
class video_stream : public SessionServer {
 protected:
  void SetUp() override {
    SessionServer::SetUp();
    RMT_ResetVideoOps();
    saved_sd_all_ = sd_->all_ch_mask;
    sd_->all_ch_mask = 0;
    g_vs_fail = g_vs_hold = g_vs_held = false;
    port_ = Serve();
    // Rows of other brands' units, for their handlers here.
    maDefineEgiForm("/iframe.get", getIframe);
    maDefineEgiForm("/mac.get", getMAC);
    RMT_PbOps()->WebPlayback_IssueCommand = VsWorker;
    // Time moves only when a test moves it: the reader's 4-s wait included.
    CLK_FakeAutoAdvance(false);
  }
  void TearDown() override {
    clients_.clear();
    CLK_FakeAutoAdvance(true);
    CLK_FakeAdvance(10'000'000'000LL);
    RMT_ResetVideoOps();
    memset(sd_->gps.wp_text, 0, sizeof sd_->gps.wp_text);
    g_vs_no_fix = false;
    DVR_SetRecStateMask(0);
    sd_->all_ch_mask = saved_sd_all_;
    SessionServer::TearDown();
  }
  std::string AdminId() { return Between(Login("admin", "PW").body, "ID=[", "]"); }
  VdoClient& Open(const std::string& path) {
    clients_.push_back(std::make_unique<VdoClient>(port_, path));
    return *clients_.back();
  }
  // A stream of the session, once the reader has started it: its idle and
  // unit-name times count from the clock as it is now.
  VdoClient& Stream(const std::string& id, const std::string& keys) {
    VdoClient& c = Open("/video.vdo?THREAD_ID=" + id + "&action=live" + (keys.empty() ? "" : "&" + keys));
    const int slot = Slot(id);
    EXPECT_TRUE(WaitUntil([&] { return gRMT.state[slot].bStreaming != 0; })) << slot;
    return c;
  }
  // The session ends as a logout would end it; its reader sees it within a turn.
  void EndSession(const std::string& id) {
    const int slot = Slot(id);
    if (slot == kRmtNoSlot) return;
    pthread_mutex_lock(&gRMT.lock);
    pthread_mutex_lock(&gRMT.state[slot].mutex);
    const bool closed = force_close_connect(slot, id.c_str()) == 0;
    pthread_mutex_unlock(&gRMT.state[slot].mutex);
    pthread_mutex_unlock(&gRMT.lock);
    if (closed) RMT_FinishClose(slot);
    CLK_FakeAdvance(1'100'000'000LL);
  }
  // A live frame in a record-ring slot of its own, offered as the record thread does.
  void Offer(int ch, int type, uint32_t seq, size_t size = 200, uint16_t no_video = 0) {
    HX320Hdr& h = ring_[next_++ % ring_.size()];
    h = HX320Hdr{};
    h.sn = seq;
    h.vsz = static_cast<uint32_t>(size);
    SLOT_SetSema(&h, kSemaRecord);
    std::string& p = payloads_.emplace_back(size, '\0');
    for (size_t i = 0; i < size; ++i) p[i] = static_cast<char>(ch * 31 + seq * 7 + i);
    uint8_t hdr[32] = {};
    wr_be32(hdr, 0, kHdr0Magic);
    wr_be32(hdr, 4, static_cast<uint32_t>(size));
    wr_be32(hdr, 8, 1000);
    wr_be32(hdr, 12, static_cast<uint32_t>(type) << kHdr12FrameTypeShift | static_cast<uint32_t>(ch) << kHdr12ChannelShift |
                         30u << kHdr12RateShift);
    wr_be32(hdr, 20, seq);
    hdr[26] = static_cast<uint8_t>(no_video);
    hdr[27] = static_cast<uint8_t>(no_video >> 8);
    hdr[15] = DB_GetHdrChecksum(reinterpret_cast<const FrameHeader*>(hdr));
    RMT_AddFrame(hdr, reinterpret_cast<const uint8_t*>(p.data()), static_cast<uint32_t>(size), 0, &h, 0xFFFF, 1);
  }

  std::vector<std::unique_ptr<VdoClient>> clients_;
  std::vector<HX320Hdr> ring_ = std::vector<HX320Hdr>(256);
  std::deque<std::string> payloads_;
  size_t next_ = 0;
  uint32_t saved_sd_all_ = 0;
};

TEST_F(video_stream, SelectedChannelsComeAsCheckedBlocks) {
  const std::string id = AdminId();
  VdoClient& c = Stream(id, "ch2=1&ch4=1");
  for (int ch = 0; ch < 4; ++ch) Offer(ch, kVI, 1);
  for (int ch = 0; ch < 4; ++ch) Offer(ch, kVP, 2);
  ASSERT_TRUE(c.WaitBlocks(4)) << c.Blocks().error;
  const vdo::Parsed p = c.Blocks();
  EXPECT_EQ(p.error, "");
  ASSERT_EQ(p.blocks.size(), 4u);
  const int want_ch[] = {1, 3, 1, 3};
  const int want_type[] = {kVI, kVI, kVP, kVP};
  for (size_t i = 0; i < 4; ++i) {
    const vdo::Block& b = p.blocks[i];
    EXPECT_EQ(b.channel(), want_ch[i]) << i;
    EXPECT_EQ(b.type(), want_type[i]) << i;
    EXPECT_EQ(b.gap(), 0) << i;
    EXPECT_EQ(b.payload, payloads_[static_cast<size_t>(want_type[i] - 1) * 4 + static_cast<size_t>(want_ch[i])]) << i;
  }
  EXPECT_NE(c.Head().find("200"), std::string::npos) << c.Head();
  EndSession(id);
  EXPECT_TRUE(WaitUntil([&] { return c.Eof(); }));
}

TEST_F(video_stream, ChannelKeysAndTheCovertMask) {
  struct {
    const char* keys;
    uint32_t mask, co;
  } cases[] = {
      {"ch2=1&ch4=1", 0xA, 0},
      {"", 0xF, 0},
      {"ch1=0&ch3=7", 0x4, 0},
      {"CO=99", 0xF, 0xF},  // clamped to every channel
      {"CO=-3", 0xF, 0},    // and to none
      {"CO=5", 0xF, 5},
  };
  for (const auto& k : cases) {
    const std::string id = AdminId();
    ASSERT_EQ(id.size(), 64u);
    Stream(id, k.keys);
    const RMT_Session& s = gRMT.state[Slot(id)];
    EXPECT_EQ(s.liveChMask, k.mask) << k.keys;
    EXPECT_EQ(s.pbChMask, k.mask) << k.keys;
    EXPECT_EQ(s.coMask, k.co) << k.keys;
    EndSession(id);
    clients_.clear();
  }
}

TEST_F(video_stream, SlotsFromFiveOnTakeOneChannel) {
  // A unit with six slots: the sixth login streams one channel only.
  gRMT.slot_count = 6;
  std::vector<std::string> ids = {AdminId()};
  for (int i = 0; i < 5; ++i) ids.push_back(Between(Login("guest", "GPW").body, "ID=[", "]"));
  ASSERT_EQ(Slot(ids[5]), 5);
  Stream(ids[5], "ch2=1&ch4=1");
  EXPECT_EQ(gRMT.state[5].liveChMask, 0x2u);
  EXPECT_TRUE(gRMT.state[5].bSingleCh);
  Stream(ids[4], "ch2=1&ch4=1");
  EXPECT_EQ(gRMT.state[4].liveChMask, 0xAu);
  EXPECT_FALSE(gRMT.state[4].bSingleCh);
  for (const std::string& id : ids) EndSession(id);
  clients_.clear();
  gRMT.slot_count = 4;
}

TEST_F(video_stream, PlaybackFramesAreCopiedBetweenLockAndRelease) {
  DVR_InitWebPbRecords();
  const std::string id = AdminId();
  const int slot = Slot(id);
  VdoClient& c = Stream(id, "ch1=1");
  std::vector<uint8_t> ring(kWebPbRingSize);
  WebPB& w = WebPb[slot];
  w.ring = ring.data();
  w.PbStart = kWebPbPlay;
  pthread_mutex_lock(&gRMT.state[slot].mutex);
  gRMT.state[slot].viewMode = 1;
  pthread_mutex_unlock(&gRMT.state[slot].mutex);
  // A frame the worker hands out at idx, with its lock word as given.
  auto offer = [&](int type, uint32_t seq, int idx, uint32_t word) {
    uint8_t* data = ring.data() + idx * 1000;
    for (int i = 0; i < 300; ++i) data[i] = static_cast<uint8_t>(seq + i);
    w.lock[idx] = word;
    uint8_t hdr[32] = {};
    wr_be32(hdr, 0, kHdr0Magic);
    wr_be32(hdr, 4, 300);
    wr_be32(hdr, 12, static_cast<uint32_t>(type) << kHdr12FrameTypeShift | kHdr12Recorded);
    wr_be32(hdr, 20, seq);
    hdr[15] = DB_GetHdrChecksum(reinterpret_cast<const FrameHeader*>(hdr));
    RMT_AddFrame(hdr, data, 300, idx, nullptr, 1u << slot, 0);
  };
  offer(kVI, 1, 0, kWebPbHanded);
  ASSERT_TRUE(c.WaitBlocks(1));
  offer(kVP, 2, 1, 0);  // taken back by the worker: cannot be copied
  ASSERT_TRUE(WaitUntil([&] { return (gRmtStream[slot].pb_iwait & 1) != 0; }));
  offer(kVP, 3, 2, kWebPbHanded);  // waits for the next I frame
  offer(kVI, 4, 3, kWebPbHanded);
  ASSERT_TRUE(c.WaitBlocks(2));
  const vdo::Parsed p = c.Blocks();
  ASSERT_EQ(p.error, "");
  ASSERT_EQ(p.blocks.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(p.blocks[i].w12() & kHdr12Recorded);
    EXPECT_EQ(p.blocks[i].seq(), i ? 4u : 1u);
    EXPECT_EQ(p.blocks[i].payload, std::string(reinterpret_cast<char*>(ring.data()) + (i ? 3000 : 0), 300));
  }
  // Every frame handed out went back to the worker, copied or not.
  EXPECT_TRUE(WaitUntil([&] { return w.consumed.load() == 4 * 300u; }));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w.lock[i].load(), 0u) << i;
  EXPECT_EQ(gRmtStream[slot].pb_iwait & 1, 0u);
  w.PbStart = kWebPbIdle;
  EndSession(id);
  w.ring = nullptr;
}

TEST_F(video_stream, AccessNeedsAnActionAndASession) {
  const std::string admin = AdminId();
  const std::string guest = Between(Login("guest", "GPW").body, "ID=[", "]");
  int guest_rank = 0;
  pthread_mutex_lock(&gRMT.lock);
  getAuthIDbyString(guest.c_str(), &guest_rank);
  pthread_mutex_unlock(&gRMT.lock);
  // Remote playback for administrators only.
  reinterpret_cast<tPrivEntry*>(pCfg->raw + kCfgPrivs)[0].level = 8;
  ASSERT_NE(DVR_CheckUserPriv("test", guest_rank, 0), 0);
  struct {
    std::string query;
    int code;
    std::string body;
  } cases[] = {
      {"THREAD_ID=" + admin, 403, ""},
      {"THREAD_ID=" + admin + "&action=none", 403, ""},
      {"THREAD_ID=" + guest + "&action=playback", 403, ""},
      {"THREAD_ID=NOPE&action=live",
       200,
       "<HTML><TITLE>Authertication Error</TITLE><BODY>\r\n<H2>Authentication Error:Access Denied, authentication "
       "error</H2>\r\n</BODY></HTML>\r\n\r\n"},
  };
  for (const auto& k : cases) {
    const SessReply r = Curl("/video.vdo?" + k.query, {"--max-time", "20"});
    EXPECT_EQ(r.code, k.code) << k.query;
    EXPECT_EQ(r.body, k.body) << k.query;
  }
  EXPECT_FALSE(gRMT.state[Slot(admin)].bStreaming);
}

TEST_F(video_stream, KeepAliveAfterFourSecondsWithoutFrames) {
  DVR_SetRecStateMask(0x51234);
  const std::string id = AdminId();
  VdoClient& c = Stream(id, "");
  CLK_FakeAdvance(3'000'000'000LL);
  // A frame of a channel without video is dropped: it does not count.
  const int64_t dropped = gRmtStream[Slot(id)].loss_bytes;
  Offer(0, kVI, 1, 200, 0x1);
  ASSERT_TRUE(WaitUntil([&] { return gRmtStream[Slot(id)].loss_bytes > dropped || c.Body().size() > 0; }));
  CLK_FakeAdvance(2'000'000'000LL);
  ASSERT_TRUE(c.WaitBlocks(1));
  const std::string body = c.Body();
  ASSERT_EQ(body.size(), 32u);
  uint8_t want[32] = {'@', '6'};
  want[26] = 0x34;
  want[27] = 0x12;
  want[15] = '@' ^ '6';
  EXPECT_EQ(body, std::string(reinterpret_cast<char*>(want), 32));
  EndSession(id);
}

TEST_F(video_stream, SinglePictures) {
  struct {
    const char* form;
    const char* keys;
    int frames;       // I frames of channel 3 offered
    size_t blocks;    // blocks received
    bool returns;     // the handler returned (the session stays)
    bool no_video;
  } cases[] = {
      {"/iframe.get", "file=intra3.mp4", 2, 1, true, false},
      {"/ivop.get", "file=intra3.mp4", 1, 1, true, false},
      {"/iframe.get", "file=intra3.mp4&Stream=1", 2, 2, false, false},
      {"/iframe.get", "file=intra3.mp4", 0, 0, true, true},
  };
  uint32_t seq = 1;
  for (const auto& k : cases) {
    const std::string id = AdminId();
    const int slot = Slot(id);
    VdoClient& c = Open(std::string(k.form) + "?THREAD_ID=" + id + "&action=live&" + k.keys);
    ASSERT_TRUE(WaitUntil([&] { return gRMT.state[slot].bStreaming != 0; })) << k.keys;
    EXPECT_EQ(gRMT.state[slot].liveChMask, 0x4u);
    for (int i = 0; i < k.frames; ++i) {
      Offer(1, kVI, seq);
      Offer(2, kVI, seq++);
      if (i == 0) {
        ASSERT_TRUE(c.WaitBlocks(1)) << k.keys;
      }
    }
    if (k.no_video) CLK_FakeAdvance(5'000'000'000LL);
    if (k.returns) {
      ASSERT_TRUE(WaitUntil([&] { return c.Eof(); })) << k.keys;
    }
    if (k.blocks > 1) {
      ASSERT_TRUE(c.WaitBlocks(k.blocks));
    }
    if (k.no_video) {
      EXPECT_EQ(c.Body(), "<HTML><TITLE>NO VIDEO</TITLE><BODY>\r\n<p>NO VIDEO</p>\n</BODY></HTML>\r\n\r\n");
    } else {
      const vdo::Parsed p = c.Blocks();
      EXPECT_EQ(p.error, "");
      ASSERT_EQ(p.blocks.size(), k.blocks) << k.keys;
      for (const vdo::Block& b : p.blocks) EXPECT_EQ(b.channel(), 2);
    }
    EXPECT_EQ(gRMT.state[slot].oneShot, k.returns ? 2 : 1) << k.keys;
    EXPECT_TRUE(gRMT.state[slot].bUsed);
    EndSession(id);
    clients_.clear();
  }
}

TEST_F(video_stream, ExtensionRecordsFromUnitNamePosGpsAndMotionBar) {
  wr_be32(pCfg->raw, kCfgSysFlags, rd_be32(pCfg->raw, kCfgSysFlags) | 0x40);
  memcpy(pCfg->raw + kCfgUnitName, "GATE-7\0", 7);
  pCfg->raw[kCfgGpsEnable] = 1;
  RMT_VideoOps()->POS_SetReloadFlag = PosReload;
  RMT_VideoOps()->POS_WebGetPOSLiveData = PosLine;
  RMT_VideoOps()->GPS_GetLastSentence = GpsSentence;
  g_pos_lines.clear();
  g_pos_reloads = 0;
  const std::string id = AdminId();
  VdoClient& c = Stream(id, "ch1=1");
  CLK_FakeAdvance(2'000'000'000LL);
  Offer(0, kVI, 1);  // the unit name, and nothing else
  ASSERT_TRUE(c.WaitBlocks(1));
  g_pos_lines = {"SALE 1\r\n", "TOTAL 9.99\n\x01"};
  Offer(0, kVP, 2);  // the POS lines
  ASSERT_TRUE(c.WaitBlocks(2));
  Offer(0, kVP, 3);  // no POS line left: the GPS sentence
  ASSERT_TRUE(c.WaitBlocks(3));
  pCfg->raw[kCfgGpsEnable] = 0;
  RMT_SetMotionBarRequest(1);
  Offer(0, kVP, 4);  // the administrator asked for the motion bar
  ASSERT_TRUE(c.WaitBlocks(4));
  RMT_SetMotionBarRequest(0);
  const vdo::Parsed p = c.Blocks();
  ASSERT_EQ(p.error, "");
  struct Want {
    uint8_t kind, ch;
    const char* text;
  };
  const std::vector<std::vector<Want>> want = {
      {{kStreamExtUnitName, 0, "GATE-7"}},
      {{kStreamExtPos, 0, "SALE 1"}, {kStreamExtPos, 0, "TOTAL 9.99"}},
      {{kStreamExtGps, 0, "$GPRMC,101010,A,2502.1,N,12130.2,E"}},
      {{kStreamExtMotionBar, 0, ""}},
  };
  for (size_t b = 0; b < want.size(); ++b) {
    ASSERT_EQ(p.blocks[b].records.size(), want[b].size()) << b;
    EXPECT_EQ(rd_be32(p.blocks[b].hdr, 16) & 0xFFFF, 116u * want[b].size()) << b;
    for (size_t r = 0; r < want[b].size(); ++r) {
      const tStreamExtRecord& rec = p.blocks[b].records[r];
      EXPECT_EQ(rec.kind, want[b][r].kind) << b;
      EXPECT_EQ(rec.channel, want[b][r].ch) << b;
      EXPECT_STREQ(rec.text, want[b][r].text) << b;
      EXPECT_EQ(rec.motion, 0xFF) << b;
    }
    EXPECT_EQ(p.blocks[b].payload, payloads_[b]) << b;
  }
  EXPECT_GE(g_pos_reloads, 2);
  EndSession(id);
}

// Live frames one after another, each row the way point, the setting and
// the fix it is read with, and the record it must carry.
TEST_F(video_stream, WayPointShownOnceThenClearedBySentence) {
  constexpr const char* kFix = "$GPRMC,101010,A,2502.1,N,12130.2,E";
  wr_be32(pCfg->raw, kCfgSysFlags, rd_be32(pCfg->raw, kCfgSysFlags) & ~0x40u);
  pCfg->raw[kCfgGpsEnable] = 1;
  RMT_VideoOps()->POS_WebGetPOSLiveData = PosLine;
  RMT_VideoOps()->GPS_GetLastSentence = GpsSentenceOrNone;
  g_pos_lines.clear();
  struct Row {
    bool show;
    const char* wp;
    bool fix;
    int kind;  // -1: no record
    const char* text;
    int text_len;
  };
  const Row rows[] = {
      {false, "WP-A", true, kStreamExtGps, kFix, 34},        // setting off: the sentence
      {true, "WP-A", true, kStreamExtWayPoint, "WP-A", 4},   // shown once ...
      {true, "WP-A", true, kStreamExtGps, kFix, 34},         // ... then sentences
      {true, "WP-A", true, kStreamExtGps, kFix, 34},
      {true, "", true, kStreamExtWayPoint, kFix, 0},         // gone: cleared, holding the sentence
      {true, "", true, kStreamExtGps, kFix, 34},
      {true, "WP-B", false, kStreamExtWayPoint, "WP-B", 4},  // shown without a fix
      {true, "", false, -1, "", 0},                          // no fix: nothing, state kept
      {true, "", true, kStreamExtGps, kFix, 34},             // just shown: a sentence first
      {false, "", true, kStreamExtWayPoint, kFix, 0},        // then the clear, setting or not
      {true, "WP-C", true, kStreamExtWayPoint, "WP-C", 4},
  };
  const std::string id = AdminId();
  VdoClient& c = Stream(id, "ch1=1");
  uint32_t seq = 1;
  for (const Row& row : rows) {
    pCfg->raw[kCfgShowWayPoints] = row.show ? 1 : 0;
    snprintf(sd_->gps.wp_text, sizeof sd_->gps.wp_text, "%s", row.wp);
    g_vs_no_fix = !row.fix;
    Offer(0, seq == 1 ? kVI : kVP, seq);
    ASSERT_TRUE(c.WaitBlocks(seq)) << seq;
    ++seq;
  }
  const vdo::Parsed p = c.Blocks();
  ASSERT_EQ(p.error, "");
  for (size_t b = 0; b < std::size(rows); ++b) {
    const Row& row = rows[b];
    if (row.kind < 0) {
      EXPECT_TRUE(p.blocks[b].records.empty()) << b;
      continue;
    }
    ASSERT_EQ(p.blocks[b].records.size(), 1u) << b;
    const tStreamExtRecord& rec = p.blocks[b].records[0];
    EXPECT_EQ(rec.kind, row.kind) << b;
    EXPECT_STREQ(rec.text, row.text) << b;
    EXPECT_EQ(rec.text_len, row.text_len) << b;
  }
  pCfg->raw[kCfgGpsEnable] = 0;
  EndSession(id);
}

TEST_F(video_stream, AudioAndLastSendForms) {
  const std::string id = AdminId();
  const int slot = Slot(id);
  RMT_Session& s = gRMT.state[slot];
  s.liveChMask = 0x5;
  const std::string ok = "<HTML><BODY>\r\n<p>Success</p>\r\n</BODY></HTML>\r\n\r\n";
  struct {
    const char* value;
    bool fail;
    std::string answer;
    int cmd;
    uint8_t audio, view;
    const char* get;
  } cases[] = {
      {"ON", false, ok, 15, 1, 0, "ON"},
      {"ALL", false, ok, 14, 1, 2, "ON"},
      {"OFF", false, ok, 15, 0, 0, "OFF"},
      {"FOLLOW", false, ok, 15, 1, 0, "FOLLOW"},
      {"LOUD", false, "<HTML><BODY>\r\n<p>command error: must be ALL, ON , FOLLOW or OFF</p>\r\n</BODY></HTML>\r\n\r\n", 0,
       1, 0, "ON"},
      {"ALL", true, "<HTML><BODY>\r\n<p>command error: timeout</p>\r\n</BODY></HTML>\r\n\r\n", 14, 1, 0, "ON"},
  };
  for (const auto& k : cases) {
    g_vs_fail = k.fail;
    g_vs_last_cmd = 0;
    EXPECT_EQ(Curl("/audio.set?THREAD_ID=" + id + "&" + k.value).body, k.answer) << k.value;
    EXPECT_EQ(g_vs_last_cmd.load(), k.cmd) << k.value;
    EXPECT_EQ(s.bAudio, k.audio) << k.value;
    EXPECT_EQ(s.viewMode, k.view) << k.value;
    EXPECT_EQ(Curl("/audio.get?THREAD_ID=" + id).body,
              std::string("<HTML><BODY>\r\n<p>Audio:[") + k.get + "]</p>\r\n</BODY></HTML>\r\n\r\n")
        << k.value;
    if (std::string(k.value) == "FOLLOW") {
      EXPECT_EQ(s.audioMap[0], 0);
      EXPECT_EQ(s.audioMap[1], 2);
      EXPECT_EQ(s.audioMap[2], -1);
    }
  }
  s.lastSend = 1700000000;
  time_t shown = 1700000000;
  DVR_ToLocalTime(&shown);
  EXPECT_EQ(Curl("/livetime.get?THREAD_ID=" + id).body, std::to_string(shown));
  EXPECT_EQ(Curl("/livetime.get?THREAD_ID=NOPE").body, "");
}

// "/mac.get" needs no session and names eth0's address: an eth0 of the
// test's own, in a network namespace entered before the server listens.
class video_stream_mac : public video_stream {
 protected:
  void SetUp() override {
    const std::string why = testutil::EnterTestNetns();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(testutil::Sh("ip link add eth0 type veth peer name eth0p && ip link set eth0 address 00:11:22:ab:cd:ef"));
    video_stream::SetUp();
  }
  void TearDown() override {
    if (port_) video_stream::TearDown();
  }
};

TEST_F(video_stream_mac, MacFormNamesEth0) {
  EXPECT_EQ(Curl("/mac.get").body, "<HTML><BODY>\r\n<p>MAC=00:11:22:ab:cd:ef</p>\r\n</BODY></HTML>\r\n\r\n");
}

TEST_F(video_stream, AudioCommandNeverHoldsTheDistributor) {
  const std::string id = AdminId();
  const int slot = Slot(id);
  g_vs_hold = true;
  std::thread form([&] { Curl("/audio.set?THREAD_ID=" + id + "&ALL"); });
  ASSERT_TRUE(WaitUntil([] { return g_vs_held.load(); }));
  testutil::MustReturn([&] { Offer(0, kVI, 1); }, "RMT_AddFrame while the worker holds ALL");
  (void)slot;
  g_vs_hold = false;
  form.join();
}

TEST_F(video_stream, GpsSentenceStore) {
  const std::string id = AdminId();
  const int slot = Slot(id);
  const std::string long_rmc = "$GPRMC," + std::string(200, '9');
  struct {
    std::string text;
    int rc;
    std::string stored;
  } cases[] = {
      {"$GPGGA,1,2", -1, ""},
      {"$GPRMC,123519,A,4807.038,N", 0, "$GPRMC,123519,A,4807.038,N"},
      {"$GPRM", -1, "$GPRMC,123519,A,4807.038,N"},
      {long_rmc, 0, long_rmc.substr(0, 95)},
  };
  char out[96];
  EXPECT_EQ(RMT_GetGPRMC(out, slot), -1);
  for (const auto& k : cases) {
    EXPECT_EQ(RMT_PutGPRMC(slot, k.text.c_str()), k.rc) << k.text;
    if (k.stored.empty()) continue;
    ASSERT_EQ(RMT_GetGPRMC(out, slot), 0);
    EXPECT_EQ(std::string(out), k.stored);
  }
  EXPECT_EQ(RMT_PutGPRMC(kRmtMaxSlots, "$GPRMC,1"), -1);
}

}  // namespace
