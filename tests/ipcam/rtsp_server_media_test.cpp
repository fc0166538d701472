// The RTSP server's media: frame rings, media descriptions and the sender
// thread on a session set up by hand, its client socket one end of a
// socketpair that the test reads as an interleaved RTSP client would.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "ipcam/rtp.h"
#include "ipcam/rtsp_jpeg.h"
#include "ipcam/rtsp_server.h"
#include "ipcam/rtsp_server_pack.h"
#include "test_util.h"

namespace {

using testutil::Bound;
using testutil::Run;
using testutil::TempDir;

constexpr uint32_t kSsrc = 0x7792BE4E;

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A NAL unit of n bytes in all (start code included) with header hdr.
std::string Nal(int hdr, int n) {
  std::string s = Bytes({0, 0, 0, 1, hdr});
  for (int i = 0; static_cast<int>(s.size()) < n; ++i) s += static_cast<char>(0x10 + i % 200);
  return s;
}

struct Packet {
  int channel = -1;
  std::string bytes;  // RTP or RTCP packet
  int marker() const { return RTP_Marker(U8(bytes)); }
  int pt() const { return RTP_PayloadType(U8(bytes)); }
  int seq() const { return RTP_Seq(U8(bytes)); }
  uint32_t ts() const {
    const uint8_t* p = U8(bytes);
    return uint32_t{p[4]} << 24 | uint32_t{p[5]} << 16 | uint32_t{p[6]} << 8 | p[7];
  }
  uint32_t ssrc() const { return RTP_Ssrc(U8(bytes)); }
  std::string payload() const { return bytes.substr(kRtpHeaderLen); }
};

// A server record with every session's locks ready and nothing running.
struct MediaServer {
  tRTSPServer* srv = static_cast<tRTSPServer*>(calloc(1, sizeof(tRTSPServer)));
  MediaServer() {
    for (int i = 0; i < kRtspServerSessions; ++i) {
      tRTSPSession& s = srv->sessions[i];
      pthread_mutex_init(&s.mutex, nullptr);
      pthread_mutex_init(&s.send_mutex, nullptr);
      pthread_cond_init(&s.cmd_cond, nullptr);
      pthread_cond_init(&s.snd_cond, nullptr);
      s.index = static_cast<int8_t>(i);
      s.sock = -1;
      s.server = srv;
      for (tRTSPTrack& t : s.tracks) {
        pthread_mutex_init(&t.mutex, nullptr);
        pthread_cond_init(&t.cond, nullptr);
        t.rtp_sock = t.rtcp_sock = -1;
        t.state = kTrackStopped;
      }
    }
    RTSP_BuildDefaultMediaList(srv);
  }
  ~MediaServer() {
    for (tRTSPSession& s : srv->sessions)
      for (tRTSPTrack& t : s.tracks) RTSP_FreeTrackRing(&t);
    RTSP_FreeSdpMediaLists(srv);
    RTSP_FreeMediaList(srv);
    free(srv);
  }
};

// A session playing a channel's video, interleaved on channels 0 and 1.
class Viewer {
 public:
  Viewer(tRTSPServer* srv, int index, int ch) : s_(&srv->sessions[index]) {
    int fds[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    s_->sock = fds[0];
    peer_ = fds[1];
    memcpy(s_->ssrc, "\x77\x92\xBE\x4E", 4);
    s_->interleaved = 1;
    for (tRTSPTrack& t : s_->tracks) EXPECT_EQ(0, RTSP_CreateTrackRing(&t));
    tRTSPTrack& v = s_->tracks[0];
    v.channel = static_cast<uint8_t>(ch);
    v.rtp_port = 0;
    v.rtcp_port = 1;
    s_->run = kRunRunning;
  }
  ~Viewer() {
    if (started_) {
      pthread_mutex_lock(&s_->mutex);
      s_->run = kRunLeaving;
      pthread_cond_broadcast(&s_->snd_cond);
      pthread_mutex_unlock(&s_->mutex);
      pthread_mutex_lock(&s_->tracks[0].mutex);
      pthread_cond_broadcast(&s_->tracks[0].cond);
      pthread_mutex_unlock(&s_->tracks[0].mutex);
      shutdown(s_->sock, SHUT_RDWR);
      pthread_join(thread_, nullptr);
    }
    close(s_->sock);
    close(peer_);
    s_->sock = -1;
    s_->run = kRunStopped;
  }
  void Play() {
    pthread_mutex_lock(&s_->mutex);
    s_->tracks[0].state = kTrackPlaying;
    pthread_mutex_unlock(&s_->mutex);
  }
  void Start() {
    started_ = pthread_create(&thread_, nullptr, RTSP_SessionSenderThread, s_) == 0;
    ASSERT_TRUE(started_);
  }
  tRTSPTrack& video() { return s_->tracks[0]; }
  tRTSPSession& session() { return *s_; }
  bool PeerReadable() {
    struct pollfd pfd = {peer_, POLLIN, 0};
    return poll(&pfd, 1, 0) > 0;
  }
  int Queued() {
    pthread_mutex_lock(&video().mutex);
    const int n = (video().write_idx - video().read_idx + kRtspRingSlots) % kRtspRingSlots;
    pthread_mutex_unlock(&video().mutex);
    return n;
  }

  // The next interleaved message; false when none comes within the bound.
  bool Next(Packet* p) {
    uint8_t hdr[4];
    if (!ReadN(hdr, 4) || hdr[0] != '$') return false;
    p->channel = hdr[1];
    p->bytes.assign(static_cast<size_t>(hdr[2] << 8 | hdr[3]), '\0');
    return ReadN(reinterpret_cast<uint8_t*>(p->bytes.data()), static_cast<int>(p->bytes.size()));
  }
  // The RTP packets of the next frame, up to the one with the marker.
  std::vector<Packet> Frame() {
    std::vector<Packet> out;
    Packet p;
    while (Next(&p)) {
      if (p.channel != 0) continue;
      out.push_back(p);
      if (p.marker()) break;
    }
    return out;
  }

 private:
  bool ReadN(uint8_t* out, int n) {
    const int64_t deadline = CLK_HostMonoMs() + Bound(10000);
    for (int got = 0; got < n;) {
      struct pollfd pfd = {peer_, POLLIN, 0};
      const int64_t left = deadline - CLK_HostMonoMs();
      if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0) return false;
      const ssize_t r = read(peer_, out + got, static_cast<size_t>(n - got));
      if (r <= 0) return false;
      got += static_cast<int>(r);
    }
    return true;
  }

  tRTSPSession* s_;
  int peer_ = -1;
  pthread_t thread_{};
  bool started_ = false;
};

// Annex B bytes back from RFC 6184 payloads.
std::string DepacketizeH264(const std::vector<Packet>& pkts) {
  std::string out;
  for (const Packet& p : pkts) {
    const std::string pl = p.payload();
    const int type = pl[0] & 0x1F;
    if (type == 28) {
      if (pl[1] & 0x80) out += Bytes({0, 0, 0, 1, (pl[0] & 0xE0) | (pl[1] & 0x1F)});
      out += pl.substr(2);
    } else {
      out += Bytes({0, 0, 0, 1}) + pl;
    }
  }
  return out;
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(RtspServerMedia, RingsRefuseWhenFullUnlessKeyAndFramesOverTheLimit) {
  MediaServer m;
  Viewer a(m.srv, 0, 2), b(m.srv, 1, 2);
  a.Play();
  for (int i = 0; i < 7; ++i) {
    const std::string f = Nal(0x41, 20 + i);
    EXPECT_EQ(0, RTSP_AddRawData(0, 2, 99, static_cast<int>(f.size()), U8(f), 0, m.srv));
  }
  EXPECT_EQ(7, a.Queued());
  b.Play();
  struct Case {
    const char* what;
    int size, key;
    int a_after, b_after;
  };
  const Case cases[] = {
      {"a P frame into a full ring is refused there, queued for the next session", 30, 0, 7, 1},
      {"a key frame over the limit is refused everywhere", kRtspMaxFrameBytes + 1, 1, 7, 1},
      {"a key frame empties the full ring", 40, 1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string f = Nal(c.key ? 0x65 : 0x41, c.size);
    testing::internal::CaptureStdout();
    RTSP_AddRawData(0, 2, 99, c.size, U8(f), c.key, m.srv);
    fflush(stdout);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.a_after, a.Queued());
    EXPECT_EQ(c.b_after, b.Queued());
    EXPECT_EQ(c.size > kRtspMaxFrameBytes, log.find("size too big=128001\n") != std::string::npos) << log;
  }
  // Another channel, and the audio track, leave the video ring alone.
  const std::string other = Nal(0x41, 30);
  RTSP_AddRawData(0, 3, 99, 30, U8(other), 0, m.srv);
  RTSP_AddRawData(1, 2, 8, 30, U8(other), 0, m.srv);
  EXPECT_EQ(1, a.Queued());

  a.Start();
  const std::vector<Packet> first = a.Frame();
  ASSERT_EQ(1u, first.size());
  EXPECT_EQ(Nal(0x65, 40).substr(4), first[0].payload()) << "the key frame is the next one sent";
}

// A reply of the commander and a packet of the sender share the client
// socket: the sender writes only while it holds the session's send lock.
TEST(RtspServerMedia, PacketsWaitForTheSendLockOfTheConnection) {
  MediaServer m;
  Viewer a(m.srv, 0, 1);
  a.Play();
  pthread_mutex_lock(&a.session().send_mutex);
  const std::string f = Nal(0x41, 100);
  ASSERT_EQ(0, RTSP_AddRawData(0, 1, 99, static_cast<int>(f.size()), U8(f), 0, m.srv));
  a.Start();
  ASSERT_TRUE(testutil::WaitUntil([&] { return a.Queued() == 0; }));
  EXPECT_FALSE(a.PeerReadable()) << "taken, and held back by the lock";
  pthread_mutex_unlock(&a.session().send_mutex);
  const std::vector<Packet> sent = a.Frame();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(f.substr(4), sent[0].payload());
}

TEST(RtspServerMedia, H264FramesAsSingleNalParameterSetsAndFuA) {
  const std::string idr = Nal(0x67, 14) + Nal(0x68, 8) + Nal(0x65, 3000);
  struct Case {
    const char* what;
    std::string frame;
    std::vector<int> payload_sizes;
    std::vector<int> fu_headers;  // second payload byte per packet, -1 for none
  };
  const Case cases[] = {
      {"P frame of 1456 bytes: one single NAL", Nal(0x41, 1456), {1452}, {-1}},
      {"P frame of 1457 bytes: two FU-A fragments", Nal(0x41, 1457), {2 + 1451, 2 + 1}, {0x81, 0x41}},
      {"IDR with SPS and PPS: the parameter sets, then the slice in FU-A",
       idr,
       {10 + 4 + 4, 2 + 1451, 2 + 1456, 2 + 88},
       {-1, 0x85, 0x05, 0x45}},
  };
  MediaServer m;
  Viewer v(m.srv, 5, 0);
  v.Play();
  v.Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RTSP_AddRawData(0, 0, 99, static_cast<int>(c.frame.size()), U8(c.frame), c.frame[4] != 0x41, m.srv);
    const std::vector<Packet> pkts = v.Frame();
    ASSERT_EQ(c.payload_sizes.size(), pkts.size());
    for (size_t i = 0; i < pkts.size(); ++i) {
      EXPECT_EQ(c.payload_sizes[i], static_cast<int>(pkts[i].payload().size())) << i;
      if (c.fu_headers[i] >= 0) {
        EXPECT_EQ(28, pkts[i].payload()[0] & 0x1F);
        EXPECT_EQ(c.fu_headers[i], static_cast<uint8_t>(pkts[i].payload()[1])) << i;
      }
      EXPECT_EQ(i + 1 == pkts.size(), pkts[i].marker() != 0) << i;
      EXPECT_EQ(99, pkts[i].pt());
      EXPECT_EQ(kSsrc, pkts[i].ssrc());
      EXPECT_EQ(pkts[0].ts(), pkts[i].ts());
      EXPECT_EQ(static_cast<uint16_t>(pkts[0].seq() + i), pkts[i].seq());
    }
    EXPECT_EQ(c.frame, DepacketizeH264(pkts));
  }
}

TEST(RtspServerMedia, PlainPayloadsAndTheSenderReportAfterThe90thPacket) {
  MediaServer m;
  Viewer v(m.srv, 0, 1);
  v.Play();
  v.Start();
  // G.711 on the video track: the bytes as they are, the audio SSRC.
  std::string alaw(2000, '\x55');
  RTSP_AddRawData(0, 1, 8, 2000, U8(alaw), 0, m.srv);
  std::vector<Packet> g = v.Frame();
  ASSERT_EQ(2u, g.size());
  EXPECT_EQ(alaw, g[0].payload() + g[1].payload());
  EXPECT_EQ(kSsrc + 1, g[0].ssrc());
  EXPECT_EQ(1456u, g[0].payload().size());

  // MPEG-4 frames of 60 packets each: packets 2 to 89 come before the report.
  std::string es;
  for (int i = 0; i < 60 * 1456; ++i) es += static_cast<char>(i * 31 / 7);
  uint32_t octets = static_cast<uint32_t>(g[0].bytes.size() + g[1].bytes.size() + 8);
  for (int f = 0; f < 2; ++f) RTSP_AddRawData(0, 1, 96, static_cast<int>(es.size()), U8(es), f == 0, m.srv);
  std::string got;
  Packet p;
  uint32_t last_ts = 0;
  for (int seq = 2; seq < 90; ++seq) {
    ASSERT_TRUE(v.Next(&p));
    ASSERT_EQ(0, p.channel) << "no report before packet " << seq;
    EXPECT_EQ(seq, p.seq());
    EXPECT_EQ(96, p.pt());
    got += p.payload();
    octets += static_cast<uint32_t>(p.bytes.size() + 4);
    last_ts = p.ts();
  }
  EXPECT_EQ(es, got.substr(0, es.size()));
  ASSERT_TRUE(v.Next(&p));
  ASSERT_EQ(1, p.channel) << "the report follows the 90th packet";
  ASSERT_EQ(sizeof(RtcpSenderReport), p.bytes.size());
  RtcpSenderReport sr;
  memcpy(&sr, p.bytes.data(), sizeof sr);
  EXPECT_EQ(200, sr.pt);
  EXPECT_EQ(kSsrc, static_cast<uint32_t>(sr.ssrc));
  EXPECT_EQ(last_ts, static_cast<uint32_t>(sr.rtp_ts));
  EXPECT_EQ(90u, static_cast<uint32_t>(sr.packets));
  EXPECT_EQ(octets, static_cast<uint32_t>(sr.octets));
  ASSERT_TRUE(v.Next(&p));
  EXPECT_EQ(90, p.seq());
}

// A picture from cjpeg with the sampling and restart options given.
std::string Cjpeg(const TempDir& dir, const std::string& opts) {
  const int w = 320, h = 240;
  std::string ppm = "P6\n320 240\n255\n";
  for (int i = 0; i < w * h; ++i) {
    const int x = i % w, y = i / w;
    ppm += static_cast<char>(x * 255 / w);
    ppm += static_cast<char>(y * 255 / h);
    ppm += static_cast<char>((x * y + i * 7919) % 251);
  }
  testutil::WriteFile(dir / "in.ppm", ppm);
  const testutil::RunResult r =
      Run({"/bin/sh", "-c", "cjpeg " + opts + " -outfile " + dir / "out.jpg" + " " + dir / "in.ppm"});
  EXPECT_EQ(0, r.exit_code) << r.err;
  return ReadAll(dir / "out.jpg");
}

std::string Djpeg(const TempDir& dir, const std::string& jpeg) {
  testutil::WriteFile(dir / "d.jpg", jpeg);
  const testutil::RunResult r = Run({"/usr/bin/djpeg", "-outfile", dir / "d.ppm", dir / "d.jpg"});
  EXPECT_EQ(0, r.exit_code) << r.err;
  return ReadAll(dir / "d.ppm");
}

TEST(RtspServerMedia, JpegTypesBySamplingAndRestartHeaders) {
  struct Case {
    const char* opts;
    int type, dri, q;
  };
  const Case cases[] = {
      {"-sample 2x2", 1, 0, 75},
      {"-sample 2x1", 0, 0, 75},
      {"-sample 2x2 -restart 1", 65, 20, 75},
      {"-sample 2x1 -restart 1", 64, 20, 75},
      {"-sample 2x2 -quality 80,60", 1, 0, 255},  // tables of no one Q: in band
  };
  TempDir dir;
  MediaServer m;
  Viewer v(m.srv, 0, 0);
  v.Play();
  v.Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opts);
    const std::string jpeg = Cjpeg(dir, c.opts);
    ASSERT_GT(jpeg.size(), 3000u);
    RTSP_AddRawData(0, 0, 26, static_cast<int>(jpeg.size()), U8(jpeg), 1, m.srv);
    const std::vector<Packet> pkts = v.Frame();
    ASSERT_GE(pkts.size(), 2u);
    std::string rebuilt;
    uint32_t expect_off = 0;
    for (const Packet& p : pkts) {
      const std::string pl = p.payload();
      const uint8_t* h = U8(pl);
      EXPECT_EQ(26, p.pt());
      EXPECT_EQ(c.type, h[4]);
      EXPECT_EQ(c.q, h[5]);
      EXPECT_EQ(320 / 8, h[6]);
      EXPECT_EQ(240 / 8, h[7]);
      EXPECT_EQ(expect_off, uint32_t{h[1]} << 16 | uint32_t{h[2]} << 8 | h[3]);
      const int hdr_len = (c.dri ? 12 : 8) + (c.q == 255 && expect_off == 0 ? 4 + 128 : 0);
      if (c.dri) {
        EXPECT_EQ(c.dri, h[8] << 8 | h[9]);
        EXPECT_EQ(0xFF, h[10]);
        EXPECT_EQ(0xFF, h[11]);
      }
      tRtpJpegWork work;
      int at = 0;
      ASSERT_EQ(static_cast<int>(expect_off),
                RTSP_ParseJpegRTPHeader(0, h, static_cast<int>(pl.size()), &at, &work));
      ASSERT_EQ(hdr_len, at);
      if (expect_off == 0) rebuilt.assign(reinterpret_cast<const char*>(work.hdr), static_cast<size_t>(work.hdr_len));
      rebuilt += pl.substr(static_cast<size_t>(hdr_len));
      expect_off += static_cast<uint32_t>(pl.size()) - static_cast<uint32_t>(hdr_len);
    }
    // The receiver's rebuilt picture decodes to the same pixels.
    EXPECT_EQ(Djpeg(dir, jpeg), Djpeg(dir, rebuilt));
  }
}

TEST(RtspServerMedia, JpegWithoutAScanIsDroppedAndTheNextOneSent) {
  TempDir dir;
  const std::string good = Cjpeg(dir, "-sample 2x2");
  const size_t sos = good.find("\xFF\xDA");
  const size_t dqt = good.find("\xFF\xDB");
  ASSERT_NE(std::string::npos, sos);
  std::string overrun = good.substr(0, dqt + 2) + Bytes({0x7F, 0xFF}) + good.substr(dqt + 4);
  const std::string bad[] = {
      good.substr(0, sos),          // ends before its scan
      good.substr(0, sos + 10),     // ends inside the scan header
      overrun,                      // a table segment longer than the frame
      std::string("\xFF\xD8\xFF\xD9", 4),
  };
  MediaServer m;
  Viewer v(m.srv, 0, 0);
  v.Play();
  testing::internal::CaptureStdout();
  for (const std::string& b : bad) RTSP_AddRawData(0, 0, 26, static_cast<int>(b.size()), U8(b), 1, m.srv);
  RTSP_AddRawData(0, 0, 26, static_cast<int>(good.size()), U8(good), 1, m.srv);
  v.Start();
  const std::vector<Packet> pkts = v.Frame();
  ASSERT_FALSE(pkts.empty());
  EXPECT_EQ(0, pkts[0].payload()[1] | pkts[0].payload()[2] | pkts[0].payload()[3]);
  EXPECT_EQ(pkts.size(), static_cast<size_t>(pkts.back().seq() + 1)) << "the dropped frames sent nothing";
  fflush(stdout);
  const std::string log = testing::internal::GetCapturedStdout();
  size_t fails = 0;
  for (size_t at = 0; (at = log.find("locate_sos_marker failed\n", at)) != std::string::npos; ++at) ++fails;
  EXPECT_EQ(4u, fails) << log;
}

// H.264 from ffmpeg fed frame by frame, taken apart as a client would, decodes whole.
TEST(RtspServerMedia, H264StreamDepacketizesToADecodableStream) {
  TempDir dir;
  const testutil::RunResult r =
      testutil::Run({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25", "-frames:v", "25",
           "-c:v", "libx264", "-g", "10", "-x264-params", "aud=1", "-f", "h264", dir / "in.h264"});
  ASSERT_EQ(0, r.exit_code) << r.err;
  std::vector<std::string> units = testutil::SplitAccessUnits(ReadAll(dir / "in.h264"));
  ASSERT_EQ(25u, units.size());
  MediaServer m;
  Viewer v(m.srv, 0, 0);
  v.Play();
  v.Start();
  std::string out;
  for (std::string& u : units) {
    u = u.substr(6);  // the delimiter stays behind; a P frame then starts 00 00 01
    const bool key = (u[4] & 0x1F) == 7;
    RTSP_AddRawData(0, 0, 99, static_cast<int>(u.size()), U8(u), key, m.srv);
    const std::vector<Packet> pkts = v.Frame();
    ASSERT_FALSE(pkts.empty());
    out += DepacketizeH264(pkts);
  }
  testutil::WriteFile(dir / "out.h264", out);
  const testutil::RunResult p =
      testutil::Run({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
           "stream=width,height,nb_read_frames", "-of", "csv=p=0", dir / "out.h264"});
  EXPECT_EQ("640,480,25\n", p.out) << p.err;
}

TEST(RtspServerMedia, MediaDescriptions) {
  MediaServer m;
  char audio[256];
  EXPECT_EQ(-1, RTSP_GenSdpAudioConfig(0, 3, audio, sizeof audio));
  ASSERT_GT(RTSP_GenSdpAudioConfig(4, 8, audio, sizeof audio), 0);
  EXPECT_STREQ("m=audio 7878 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:AudiotrackID=4\r\n", audio);

  // MPEG-4 headers: from the visual object sequence, or from a video object alone.
  const std::string vos = Bytes({0, 0, 1, 0xB0, 0x03, 0, 0, 1, 0xB5, 0x09, 0, 0, 1, 0x20, 0x08, 0xC8,
                                 0, 0, 1, 0xB6, 0x10});
  const std::string vo = Bytes({0, 0, 1, 0x01, 0, 0, 1, 0x20, 0xAA, 0, 0, 1, 0xB6});
  struct Case {
    int ch, audio, pt, w, h;
    std::string header;
    int result;
    const char* text;  // the channel's last description, when result is 0
  };
  const Case cases[] = {
      {0, 0, 26, 640, 480, "", 0,
       "m=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\na=control:VideotrackID=0\r\n"
       "m=audio 7878 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:AudiotrackID=0\r\n"},
      {1, -1, 99, 640, 480, "", 0,
       "m=video 0 RTP/AVP 99\r\nb=AS:50000\r\na=framerate:30.0\r\na=control:VideotrackID=1\r\n"
       "a=rtpmap:99 H264/90000\r\na=fmtp:99 packetization-mode=1\r\n"},
      {2, -1, 96, 352, 288, vos, 0,
       "m=video 0 RTP/AVP 96\r\nb=AS:1200\r\na=rtpmap:96 MP4V-ES/90000\r\na=control:VideotrackID=2\r\n"
       "a=fmtp:96 profile-level-id=3;config=000001B003000001B5090000012008C8\r\n"},
      {3, -1, 96, 352, 288, vo, 0,
       "m=video 0 RTP/AVP 96\r\nb=AS:1200\r\na=rtpmap:96 MP4V-ES/90000\r\na=control:VideotrackID=3\r\n"
       "a=fmtp:96 profile-level-id=245;config=000001B0F5000001B5090000010100000120AA\r\n"},
      {4, -1, 96, 352, 288, vos.substr(0, 15), -1, nullptr},  // no VOP start code
      {5, 3, 99, 640, 480, "", -1, nullptr},                  // unknown audio kind
      {6, -1, 8, 640, 480, "", -1, nullptr},                  // audio has no description
      {7, -1, 77, 640, 480, "", -1, nullptr},
      {16, -1, 99, 640, 480, "", -1, nullptr},  // no such channel
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ch);
    EXPECT_EQ(c.result, RTSP_AddSdpMedia(c.ch, c.audio, c.pt, c.w, c.h, U8(c.header),
                                         static_cast<int>(c.header.size()), m.srv));
    if (c.ch < kRtspServerChannels) {
      tRTSPSdpMedia* d = m.srv->sdp[c.ch];
      ASSERT_EQ(c.text != nullptr, d != nullptr);
      if (d) {
        EXPECT_STREQ(c.text, d->text);
      }
    }
  }
  // The same stream again changes nothing; another size rebuilds the node in place.
  EXPECT_EQ(0, RTSP_AddSdpMedia(1, -1, 99, 640, 480, nullptr, 0, m.srv));
  EXPECT_EQ(0, RTSP_AddSdpMedia(1, 8, 99, 320, 240, nullptr, 0, m.srv));
  tRTSPSdpMedia* d = m.srv->sdp[1];
  EXPECT_EQ(d, d->next);
  EXPECT_EQ(320, d->width);
  EXPECT_NE(nullptr, strstr(d->text, "PCMA"));
  // A failed header leaves the channel to be described by the next one.
  EXPECT_EQ(0, RTSP_AddSdpMedia(4, -1, 96, 352, 288, U8(vos), static_cast<int>(vos.size()), m.srv));

  // The media list: 16 default paths; the alternative set from the flags.
  tRTSPMedia* e = m.srv->media;
  EXPECT_STREQ("video.ch1", e->path);
  EXPECT_STREQ("video.ch16", e->prev->path);
  EXPECT_EQ(15u, e->prev->channel);
  tRTSPServer* alt = static_cast<tRTSPServer*>(calloc(1, sizeof(tRTSPServer)));
  alt->media_flags = 1u << 1 | 1u << 3 | 2u << 27;
  strcpy(alt->path_prefix, "axis-cgi/mjpg");
  EXPECT_EQ(7, RTSP_BuildAlternativeMediaList(alt));
  std::vector<std::string> paths;
  tRTSPMedia* it = alt->media;
  do {
    paths.push_back(std::string(it->path) + " " + std::to_string(it->payload_type) + " " +
                    std::to_string(it->width) + "x" + std::to_string(it->height) + " " +
                    std::to_string(it->res_index));
    it = it->next;
  } while (it != alt->media);
  const std::vector<std::string> want = {
      "axis-cgi/mjpg/media.amp?videocodec=jpeg&resolution=640x480 26 640x480 1",
      "axis-cgi/mjpg/media.amp?videocodec=jpeg&resolution=160x120 26 160x120 3",
      "axis-cgi/mjpg/media.amp?videocodec=jpeg 26 320x240 2",
      "axis-cgi/mjpg/media.amp?videocodec=h264&resolution=640x480 99 640x480 1",
      "axis-cgi/mjpg/media.amp?videocodec=h264&resolution=160x120 99 160x120 3",
      "axis-cgi/mjpg/media.amp?videocodec=h264 99 320x240 2",
      "axis-cgi/mjpg/media.amp 99 320x240 2",
  };
  EXPECT_EQ(want, paths);
  EXPECT_EQ(7, RTSP_FreeMediaList(alt));
  free(alt);
}

}  // namespace
