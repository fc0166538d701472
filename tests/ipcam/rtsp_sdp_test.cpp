// The camera replies the client reads: DESCRIBE with its SDP (base URL,
// control URLs, parameter sets, MPEG-4 configuration, a Digest challenge)
// and SETUP (session, server ports, interleaved channels), as tables of
// reply texts and what they leave in the channel.
#include "ipcam/rtsp_sdp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_codec.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_config.h"

namespace {

// What GStreamer's RTSP server answered to DESCRIBE (an x264 stream).
const char kGstDescribe[] =
    "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Type: application/sdp\r\n"
    "Content-Base: rtsp://127.0.0.1:18554/cam/\r\nServer: GStreamer RTSP server\r\n"
    "Content-Length: 525\r\n\r\n"
    "v=0\r\no=- 15649962757867374081 1 IN IP4 127.0.0.1\r\ns=Session streamed with GStreamer\r\n"
    "i=rtsp-server\r\nt=0 0\r\na=tool:GStreamer\r\na=type:broadcast\r\na=control:*\r\na=range:npt=now-\r\n"
    "m=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\nb=AS:2097\r\na=rtpmap:96 H264/90000\r\na=framerate:10\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAFdoFB+wFqDAwNSgAAAMACAAAAwCkeLF1,aM48gA==;"
    "profile-level-id=42c015;level-asymmetry-allowed=1\r\n"
    "a=control:stream=0\r\na=ts-refclk:local\r\na=mediaclk:sender\r\n";

std::string Bytes(const std::string& b64) {
  std::string out(256, '\0');
  const int n = COM_Base64Decode(reinterpret_cast<uint8_t*>(out.data()), b64.c_str(), 256);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  out.resize(static_cast<size_t>(
      COM_Base64Encode(out.data(), reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()))));
  return out;
}

const std::string kSC("\0\0\0\1", 4);

class RtspReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    RTSP_InitConfigRecord(&rec_);
    strcpy(rec_.host, "10.1.2.3");
    ctx_.ch = 4;
    ctx_.cfg = &rec_;
    RTSP_ClientInit(&ctx_);
    ctx_.path = static_cast<char*>(calloc(1, kRtspPathSize));
    strcpy(ctx_.path, "live.sdp");
    testing::internal::CaptureStdout();
  }
  void TearDown() override {
    testing::internal::GetCapturedStdout();
    for (RTSP_StreamRecord& st : ctx_.stream) free(st.mp4_config);
    free(ctx_.path);
    ctx_.path = nullptr;
  }
  tRTSPClientConfig rec_;
  RTSP_ClientContext ctx_{};
};

TEST_F(RtspReplies, ParameterSetsLandInTheChannelStore) {
  const std::string sps_200(200, '\x67'), pps_60(60, '\x68');
  struct Case {
    const char* what;
    std::string sdp;
    int codec;
    uint32_t sprop;
    std::string store;  // checked when sprop is 1
  } cases[] = {
      {"GStreamer's SDP: both sets, the fmtp parameters after them left out", kGstDescribe, 2, 1,
       kSC + Bytes("Z0LAFdoFB+wFqDAwNSgAAAMACAAAAwCkeLF1") + kSC + Bytes("aM48gA==")},
      {"sets at the line end, carriage return cut", "a=rtpmap:96 H264/90000\r\na=fmtp:96 sprop-parameter-sets=Z2QAKA==,aO48gA==\r\n",
       2, 1, kSC + Bytes("Z2QAKA==") + kSC + Bytes("aO48gA==")},
      {"200- and 60-byte sets: texts over 127 characters are not taken", "H264/90000 sprop-parameter-sets=" +
       Base64(sps_200) + "," + Base64(pps_60) + "\r\n", 2, 0, ""},
      {"H.264 without sets", "a=rtpmap:96 H264/90000\r\n", 2, 0, ""},
      {"MPEG-4", "a=rtpmap:96 MP4V-ES/90000\r\n", 0, 0, ""},
      {"JPEG", "a=rtpmap:26 JPEG/90000\r\n", 1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tRtspParamSets* ps = RTSP_GetParamSets(4);
    *ps = tRtspParamSets{};
    ps->sprop = 7;
    RTSP_ParseSpropParameterSets(c.sdp.c_str(), 4);
    EXPECT_EQ(ps->codec, c.codec);
    EXPECT_EQ(ps->sprop, c.sprop);
    if (c.sprop) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(ps->buf), ps->len), c.store);
    }
  }
  EXPECT_EQ(RTSP_GetParamSets(32), nullptr);
}

TEST_F(RtspReplies, Mpeg4ConfigurationFromTheFirstVideoObjectStartCode) {
  struct Case {
    const char* what;
    const char* hex;
    int rc;
    std::string bytes;
    int ends_with_start_code;
  } cases[] = {
      {"VOS and VO headers skipped, runs to the semicolon", "000001B0F5000001B50900000100000001200086C4;x=1", 0,
       std::string("\x00\x00\x01\x00\x00\x00\x01\x20\x00\x86\xC4", 11), 0},
      {"trailing start code", "0000010000000120008440FA282C2090A21F000001\r\n", 0,
       std::string("\x00\x00\x01\x00\x00\x00\x01\x20\x00\x84\x40\xFA\x28\x2C\x20\x90\xA2\x1F\x00\x00\x01", 21), 1},
      {"no video-object start code", "000001B0F5000001B509", -1, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RTSP_StreamRecord& st = ctx_.stream[0];
    EXPECT_EQ(RTSP_ParserVideoObjectDataInHexStr(c.hex, &st), c.rc);
    if (c.rc == 0) {
      ASSERT_NE(st.mp4_config, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(st.mp4_config), static_cast<size_t>(st.mp4_config_len)), c.bytes);
      EXPECT_EQ(st.mp4_config_sc, c.ends_with_start_code);
    }
  }
}

TEST_F(RtspReplies, DescribeGivesBaseAndControlUrls) {
  const std::string head = "RTSP/1.0 200 OK\r\nCSeq: 2\r\n";
  struct Case {
    const char* what;
    std::string reply;
    int rc;
    const char* base;
    const char* video;
    const char* audio;
    int pt;
  } cases[] = {
      {"GStreamer", kGstDescribe, 0, "rtsp://127.0.0.1:18554/cam/", "rtsp://127.0.0.1:18554/cam/stream=0", "", 96},
      {"base without its slash, relative tracks, audio",
       head + "Content-Base: rtsp://10.1.2.3/live.sdp  \r\n\r\nm=video 0 RTP/AVP 96\r\na=control:trackID=1\r\n"
              "m=audio 0 RTP/AVP 0\r\na=control:trackID=2\r\n",
       0, "rtsp://10.1.2.3/live.sdp/", "rtsp://10.1.2.3/live.sdp/trackID=1", "rtsp://10.1.2.3/live.sdp/trackID=2", 96},
      {"no Content-Base, a control taken whole",
       head + "\r\nm=video 0 RTP/AVP 26\r\na=control:rtsp://10.1.2.3:554/v1\r\n", 0, "rtsp://10.1.2.3/live.sdp/",
       "rtsp://10.1.2.3:554/v1", "", 26},
      {"Content-Base of two slashes", head + "Content-Base: //\r\n\r\nm=video 0 RTP/AVP 96\r\na=control:t1\r\n", 0,
       "rtsp://10.1.2.3/live.sdp/", "rtsp://10.1.2.3/live.sdp/t1", "", 96},
      {"no m=video", head + "\r\nm=audio 0 RTP/AVP 0\r\na=control:trackID=2\r\n", -1, nullptr, "", "", 0},
      {"a control URL longer than its field", head + "\r\nm=video 0 RTP/AVP 96\r\na=control:rtsp://" +
       std::string(90, 'x') + "\r\n", -1, nullptr, "", "", 96},
      {"a base URL longer than its field", head + "Content-Base: rtsp://" + std::string(95, 'b') +
       "/\r\n\r\nm=video 0 RTP/AVP 96\r\na=control:t\r\n", -1, "", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (RTSP_StreamRecord& st : ctx_.stream) st.control_url[0] = '\0', st.payload_type = 0;
    ctx_.base_url[0] = '\0';
    EXPECT_EQ(RTSP_ParseDescribeReply(c.reply.c_str(), &ctx_), c.rc);
    if (c.base) {
      EXPECT_STREQ(ctx_.base_url, c.base);
    }
    EXPECT_STREQ(ctx_.stream[0].control_url, c.video);
    EXPECT_STREQ(ctx_.stream[1].control_url, c.audio);
    EXPECT_EQ(ctx_.stream[0].payload_type, c.pt);
  }
}

TEST_F(RtspReplies, DescribeAnswered401KeepsTheDigestChallenge) {
  const char* reply =
      "RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\n"
      "WWW-Authenticate: Digest realm=\"GStreamer RTSP Server\", nonce=\"847adc271af9f601\"\r\n\r\n";
  ctx_.auth_kind = HTTP_AUTH_BASIC;
  EXPECT_EQ(RTSP_ParseDescribeReply(reply, &ctx_), -1);
  EXPECT_STREQ(ctx_.auth.nonce, "");
  ctx_.auth_kind = HTTP_AUTH_DIGEST;
  EXPECT_EQ(RTSP_ParseDescribeReply(reply, &ctx_), -1);
  EXPECT_STREQ(ctx_.auth.nonce, "847adc271af9f601");
  EXPECT_STREQ(ctx_.auth.realm, "GStreamer RTSP Server");
  EXPECT_STREQ(ctx_.stream[0].control_url, "");
}

TEST_F(RtspReplies, SetupGivesSessionAndPorts) {
  struct Case {
    const char* what;
    std::string reply;
    int idx;
    int rc;
    const char* session;
    int p0, p1;
  } cases[] = {
      {"server ports, session cut at its time-out",
       "RTSP/1.0 200 OK\r\nCSeq: 3\r\nTransport: RTP/AVP;unicast;client_port=980-981;server_port=6970-6971\r\n"
       "Session: 6E1A0B2C;timeout=60\r\n\r\n", 0, 0, "6E1A0B2C", 6970, 6971},
      {"interleaved channels of the audio stream",
       "RTSP/1.0 200 OK\r\nCSeq: 4\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\nSession: s1\r\n\r\n", 1, 0, "s1",
       2, 3},
      {"interleaved without numbers", "RTSP/1.0 200 OK\r\nTransport: RTP/AVP/TCP;interleaved=x\r\nSession: s1\r\n\r\n",
       0, 0, "s1", 0, 0},
      {"a status other than 200", "RTSP/1.0 454 Session Not Found\r\nSession: s9\r\n\r\n", 0, -1, "", 0, 0},
      {"a session longer than its field", "RTSP/1.0 200 OK\r\nSession: " + std::string(80, 's') + "\r\n\r\n", 0, -1, "",
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ctx_.session[0] = '\0';
    for (RTSP_StreamRecord& st : ctx_.stream) st.server_port[0] = st.server_port[1] = 0;
    EXPECT_EQ(RTSP_ParserSetupReply(c.reply.c_str(), &ctx_, c.idx), c.rc);
    EXPECT_STREQ(ctx_.session, c.session);
    EXPECT_EQ(ctx_.stream[c.idx].server_port[0], c.p0);
    EXPECT_EQ(ctx_.stream[c.idx].server_port[1], c.p1);
  }
  // The first session stays for the second SETUP.
  strcpy(ctx_.session, "first");
  EXPECT_EQ(RTSP_ParserSetupReply("RTSP/1.0 200 OK\r\nSession: second\r\n\r\n", &ctx_, 1), 0);
  EXPECT_STREQ(ctx_.session, "first");
}

TEST_F(RtspReplies, ExtractSdpValueGivesTheLineAndTheNext) {
  char* value = strdup("old");
  const char* text = "v=0\r\nA=Control:trackID=1  \r\nm=video 0\r\n";
  const char* next = RTSP_ExtractSDPValue(text, "a=control:", &value);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "trackID=1");
  EXPECT_STREQ(next, "m=video 0\r\n");
  EXPECT_EQ(RTSP_ExtractSDPValue(text, "m=audio", &value), nullptr);
  EXPECT_EQ(value, nullptr);
}

}  // namespace
