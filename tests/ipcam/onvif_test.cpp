// The ONVIF client: ProbeMatch and SOAP reply readers as tables, the SOAP
// requests against a python camera on loopback, and the WS-Discovery probe
// and the ONVIF driver against python cameras behind a veth pair in a test
// network namespace (this test 10.9.1.1, the cameras 10.9.1.2 and .3).
#include "ipcam/onvif.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "common/net_info.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_config.h"
#include "ipcam/rtsp_drivers.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

// Both arguments are pasted in unescaped, so a case can put a CR LF inside an address. The
// endpoint is the same urn:uuid:1 in each answer built here.
std::string OnvifProbeMatch(const std::string& xaddrs, const std::string& scopes) {
  return "<d:ProbeMatch><wsa:EndpointReference><wsa:Address>urn:uuid:1</wsa:Address></wsa:EndpointReference>"
         "<d:Types>dn:NetworkVideoTransmitter</d:Types><d:Scopes>" + scopes + "</d:Scopes><d:XAddrs>" + xaddrs +
         "</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch>";
}

TEST(OnvifParse, ProbeMatchTakesOnePlainAddressPerDevice) {
  struct Case {
    const char* xaddrs;
    const char* ip;  // nullptr: not added
  } const cases[] = {
      {"http://192.168.1.20/onvif/device_service", "192.168.1.20"},
      {"http://169.254.1.2/onvif/device_service http://192.168.1.20:8080/onvif/device_service", "192.168.1.20"},
      {"http://169.254.1.2/onvif/device_service", "169.254.1.2"},  // nothing better listed
      {"https://192.168.1.20/onvif/device_service", nullptr},
      {"http://cam.local/onvif/device_service", nullptr},        // a name is no address
      {"http://1.2.3.4\r\nX: y/onvif", "1.2.3.4"},  // the address alone; the rest is checked where sent
      {"http://192.168.001.020/", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    // The parser allocates the array through this pointer and the caller frees it. The last
    // argument of the call is the number of devices already held, here 0.
    tOnvifDevice* devs = nullptr;
    const int added = ONVIF_ParseProbeMatch(OnvifProbeMatch(c.xaddrs, "onvif://www.onvif.org/name/A").c_str(), &devs, 0);
    EXPECT_EQ(added, c.ip ? 1 : 0) << c.xaddrs;
    // The added check keeps a failed row from reading devs[0] through a null pointer.
    if (c.ip && added) {
      EXPECT_STREQ(devs[0].ip, c.ip);
      EXPECT_STREQ(devs[0].types, "dn:NetworkVideoTransmitter");
      EXPECT_STREQ(devs[0].ep_address, "urn:uuid:1");
    }
    free(devs);
  }
}

// One array is carried through three calls: the first answer fills entry 0, its repeat adds
// nothing, and a different address goes to entry 1. The count passed in must match the entries
// held, since it tells the parser where the next one goes and which ones to compare with.
TEST(OnvifParse, RepeatedAnswerAndScopesAndLongFields) {
  tOnvifDevice* devs = nullptr;
  const std::string scopes =
      "onvif://www.onvif.org/type/video onvif://www.onvif.org/name/CamA onvif://www.onvif.org/hardware/X1";
  const std::string a = OnvifProbeMatch("http://192.168.1.20/onvif/device_service", scopes);
  ASSERT_EQ(ONVIF_ParseProbeMatch(a.c_str(), &devs, 0), 1);
  EXPECT_EQ(ONVIF_ParseProbeMatch(a.c_str(), &devs, 1), 0);
  UnitInfo u;
  ONVIF_DeviceToUnit(devs[0], &u);
  // The name ends at the blank before the next scope. The hardware scope is the last one, with no
  // blank to end it, so proj stays empty.
  EXPECT_STREQ(u.model, "CamA");
  EXPECT_STREQ(u.proj, "");  // no blank follows the hardware scope
  EXPECT_STREQ(u.ip, "192.168.1.20");
  // Texts longer than their fields are cut, the last byte a NUL.
  const std::string big(600, 'x');
  const std::string b = "<wsa:Address>" + big + "</wsa:Address>" +
                        OnvifProbeMatch("http://10.0.0.9/" + std::string(300, 'p'), big + "/name/" + big);
  ASSERT_EQ(ONVIF_ParseProbeMatch(b.c_str(), &devs, 1), 1);
  EXPECT_EQ(strlen(devs[1].ep_address), sizeof devs[1].ep_address - 1);
  EXPECT_EQ(strlen(devs[1].service), sizeof devs[1].service - 1);
  EXPECT_EQ(strlen(devs[1].scopes), sizeof devs[1].scopes - 1);
  // u still holds "CamA" from the first device, so an empty model here also shows that the
  // conversion clears the field when it finds no name.
  ONVIF_DeviceToUnit(devs[1], &u);
  EXPECT_EQ(strlen(u.model), 0u);  // the name lies beyond the kept scopes
  free(devs);
}

// The size counts the NUL: 5 leaves room for the four characters "rtsp". An empty element is a
// find with empty text, while an unclosed element, another tag or the bare name without brackets
// gives null.
TEST(OnvifParse, ElementText) {
  struct Case {
    const char* xml;
    int size;
    const char* want;  // nullptr: none
  } const cases[] = {
      {"<tt:Uri>rtsp://a/b</tt:Uri>", 64, "rtsp://a/b"},
      {"<tt:Uri>rtsp://a/b</tt:Uri>", 5, "rtsp"},
      {"<tt:Uri></tt:Uri>", 8, ""},
      {"<tt:Uri>open", 8, nullptr},
      {"<tt:Url>x</tt:Url>", 8, nullptr},
      {"tt:Uri", 8, nullptr},
  };
  for (const Case& c : cases) {
    // The filler text shows whether a failed lookup wrote to the buffer. No size in the table is
    // above these 64 bytes.
    char out[64] = "untouched";
    const char* at = ONVIF_GetStrByElement(c.xml, "tt:Uri", out, c.size);
    if (c.want) {
      ASSERT_NE(at, nullptr) << c.xml;
      EXPECT_STREQ(out, c.want);
    } else {
      EXPECT_EQ(at, nullptr) << c.xml;
      EXPECT_STREQ(out, "untouched");
    }
  }
}

TEST(OnvifParse, ProfilesAndStreamPath) {
  const std::string reply =
      "<trt:Profiles token=\"p0\"><tt:Encoding>H264</tt:Encoding></trt:Profiles>"
      "<trt:Profiles token=\"p1\"><tt:Encoding>JPEG</tt:Encoding></trt:Profiles>"
      "<trt:Profiles token=\"" + std::string(40, 't') + "\"><tt:Encoding>MPEG4</tt:Encoding></trt:Profiles>";
  ASSERT_EQ(ONVIF_ParseProfiles(reply.c_str()), 3);
  // These entries are read before the next parse, which fills the table behind ONVIF_Profile()
  // anew.
  EXPECT_STREQ(ONVIF_Profile()[0].token, "p0");
  EXPECT_STREQ(ONVIF_Profile()[0].encoding, "H264");
  EXPECT_STREQ(ONVIF_Profile()[1].encoding, "JPEG");
  // The 40-character token is cut to 31, and the encoding after it is still read from the right
  // place.
  EXPECT_EQ(strlen(ONVIF_Profile()[2].token), 31u);
  EXPECT_STREQ(ONVIF_Profile()[2].encoding, "MPEG4");
  std::string many;
  // The blocks have no closing tag and are counted all the same; counting stops at kOnvifProfiles
  // however many follow.
  for (int i = 0; i < 40; ++i) many += "<trt:Profiles token=\"t\"><tt:Encoding>H264</tt:Encoding>";
  EXPECT_EQ(ONVIF_ParseProfiles(many.c_str()), kOnvifProfiles);

  struct Case {
    const char* uri;
    const char* path;  // nullptr: -1
  } const cases[] = {
      {"rtsp://192.168.1.20:554/Streaming/Channels/1", "Streaming/Channels/1"},
      {"rtsp://192.168.1.20/", nullptr},
      {"rtsp://192.168.1.20", nullptr},
      {"rtsp://1.2.3.4/a\r\nCSeq: 9", nullptr},  // nothing that would split an RTSP request
      {"rtsp://1.2.3.4/a b", nullptr},
  };
  // What is kept is the text after the slash that ends host and port, without that slash. An empty
  // remainder is a failure, as is a blank or line break within it.
  for (const Case& c : cases) {
    char out[128] = "";
    const std::string r = std::string("<tt:Uri>") + c.uri + "</tt:Uri>";
    EXPECT_EQ(ONVIF_ParseStreamUri(r.c_str(), out), c.path ? 0 : -1) << c.uri;
    if (c.path) {
      EXPECT_STREQ(out, c.path);
    }
  }
}

// The shape is 8-4-4-4-12 characters: 32 plus 4 dashes make 36, with dashes at 8, 13, 18 and 23.
// The NUL needs a 37th byte.
TEST(OnvifParse, MessageIdKeepsItsShape) {
  char id[kOnvifMessageIdSize];
  ASSERT_EQ(ONVIF_MakeMessageID(id), 36);
  EXPECT_EQ(id[8], '-');
  EXPECT_EQ(id[13], '-');
  EXPECT_EQ(id[18], '-');
  EXPECT_EQ(id[23], '-');
  // Only the last group, twelve characters from index 24, is checked for hex digits.
  for (int i = 24; i < 36; ++i) EXPECT_TRUE(isxdigit(static_cast<unsigned char>(id[i]))) << id;
}

// A channel whose camera is the SOAP stub at host:port.
struct OnvifChannel {
  // ctx.cfg points at this member, so an OnvifChannel must stay where it was built; a copy's ctx
  // would still refer to the first object's record.
  tRTSPClientConfig rec{};
  RTSP_ClientContext ctx{};
  OnvifChannel(const char* host, int port, int ch = 0) {
    RTSP_InitConfigRecord(&rec);
    // Every channel starts from the same flags. RTSP_GetONVIF changes the variant kept in them,
    // which is how the driver test tells the two channels apart.
    rec.flags = 17u << 24 | kIpCamFlagOn;
    snprintf(rec.host, sizeof rec.host, "%s", host);
    rec.http_port = static_cast<uint16_t>(port);
    ctx.ch = static_cast<uint32_t>(ch);
    ctx.cfg = &rec;
    RTSP_ClientInit(&ctx);
    // Set after RTSP_ClientInit and zeroed, so path reads as an empty string until a driver writes
    // one.
    ctx.path = static_cast<char*>(calloc(1, kRtspPathSize));
  }
  ~OnvifChannel() { RTSP_ClientInit(&ctx); }
};

// Runs the SOAP client against a python stub on loopback. Start must come first: it writes the
// stub's configuration, launches it and learns its port, which the test then hands to an
// OnvifChannel. Requests end up in log_, so a test can compare what was really sent.
class OnvifSoap : public ::testing::Test {
 protected:
  // Starts the stub with cams (a JSON object) on loopback.
  void Start(const std::string& cams) {
    log_ = dir_.path() + "/requests";
    const std::string cfg = dir_.path() + "/cfg.json";
    // Port 0 lets the kernel pick a free port, which the stub reports in its "ready" line.
    ASSERT_TRUE(testutil::WriteFile(cfg, "{\"bind\": [\"127.0.0.1\", 0], \"log\": \"" + log_ +
                                             "\", \"cams\": {\"*\": " + cams + "}}"));
    peer_ = std::make_unique<testutil::Peer>(
        std::vector<std::string>{"/usr/bin/python3", std::string(DVR_SOURCE_DIR) + "/tests/ipcam/fixtures/onvif_camera.py",
                                 cfg},
        true);
    ASSERT_EQ(peer_->line().rfind("ready ", 0), 0u) << "the stub starts";
    // "ready " is 6 characters long, so the port number starts at index 6.
    port_ = std::stoi(peer_->line().substr(6));
  }
  // Declared before peer_ and so destroyed after it: the directory with the stub's configuration
  // and log outlives the Peer object.
  testutil::TempDir dir_;
  std::unique_ptr<testutil::Peer> peer_;
  std::string log_;
  int port_ = 0;
};

TEST_F(OnvifSoap, ProfilesAndStreamUriFromTheCamera) {
  Start(R"({"profiles": [["main", "H264"], ["sub", "JPEG"], ["old", "MPEG4"]],
            "uris": {"main": "rtsp://127.0.0.1:554/Streaming/Channels/1"}})");
  OnvifChannel ch("127.0.0.1", port_);
  // The service address names no port; the connection goes to the http_port of the channel's
  // record, where the stub listens.
  ASSERT_EQ(ONVIF_GetProfiles(&ch.ctx, "http://127.0.0.1/onvif/device_service"), 3);
  EXPECT_STREQ(ONVIF_Profile()[1].token, "sub");
  EXPECT_STREQ(ONVIF_Profile()[1].encoding, "JPEG");
  char out[128] = "";
  EXPECT_GT(ONVIF_GetStreamUri("main", &ch.ctx, out, "http://127.0.0.1/onvif/device_service"), 0);
  EXPECT_STREQ(out, "Streaming/Channels/1");
  // The stub was given no address for "sub", so the profile exists but its stream cannot be had.
  EXPECT_EQ(ONVIF_GetStreamUri("sub", &ch.ctx, out, "http://127.0.0.1/onvif/device_service"), -1);

  // The first request exactly as cameras expect it.
  const std::string log = testutil::ReadFile(log_);
  // The address appears in the request line just as the caller passed it. Content-Length is a
  // fixed 311 here, so a change to the request body's length has to be followed in this text.
  const std::string head = "POST http://127.0.0.1/onvif/device_service HTTP/1.1\r\n"
                           "Content-Type: text/xml; charset=utf-8\r\nAccept-Language: zh-tw\r\nContent-Length: 311\r\n"
                           "Accept: */*\r\nUser-Agent: Mozilla/4.0 (compatible; Win32; WinHttp.WinHttpRequest.5)\r\n"
                           "Host: 127.0.0.1\r\nConnection: Keep-Alive\r\n\r\n<?xml version='1.0' encoding='utf-8'?>";
  EXPECT_EQ(log.substr(0, head.size()), head);
  EXPECT_NE(log.find("<trt:ProfileToken>main</trt:ProfileToken>"), std::string::npos);
}

// -2 means that the camera answered and refused; -1 covers a request that was not sent and a
// camera that could not be reached.
TEST_F(OnvifSoap, RefusalsAndUnreachableCamera) {
  Start(R"({"deny": true})");
  OnvifChannel ch("127.0.0.1", port_);
  EXPECT_EQ(ONVIF_GetProfiles(&ch.ctx, "/onvif/device_service"), -2);
  // A service address that would split the request line is not sent.
  EXPECT_EQ(ONVIF_GetProfiles(&ch.ctx, "/onvif\r\nX: 1"), -1);
  OnvifChannel gone("127.0.0.1", testutil::FreeTcpPort());
  EXPECT_EQ(ONVIF_GetProfiles(&gone.ctx, "/onvif/device_service"), -1);
  // The filler shows that a failed call leaves the caller's path alone.
  char out[128] = "kept";
  EXPECT_EQ(ONVIF_GetStreamUri("main", &gone.ctx, out, "/onvif/device_service"), -1);
  EXPECT_STREQ(out, "kept");
}

class OnvifLan : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = testutil::EnterTestNetns();
    // A skip in SetUp also keeps the test body from running, so Start never sets addresses or
    // routes on an eth0 outside the test's namespace.
    if (!why.empty()) GTEST_SKIP() << why;
  }
  // Cameras on 10.9.1.2 and 10.9.1.3, SOAP on port 8080 of both.
  void Start(const std::string& probe, const std::string& cams, double delay = 0) {
    const std::string cfg = dir_.path() + "/cfg.json";
    ASSERT_TRUE(testutil::WriteFile(cfg, "{\"bind\": [\"0.0.0.0\", 8080], \"group_if\": \"10.9.1.2\", \"delay\": " +
                                             std::to_string(delay) + ", \"probe\": " + probe +
                                             ", \"cams\": " + cams + "}"));
    const std::string script = std::string(DVR_SOURCE_DIR) + "/tests/ipcam/fixtures/onvif_camera.py";
    // Both ends of the pair can be called eth0 because each lies in its own namespace. The exec
    // replaces the child with python, so the stub runs inside the cameras' namespace.
    child_ = std::make_unique<testutil::NetnsChild>(
        "eth0", "eth0",
        "ip addr add 10.9.1.2/24 dev eth0 && ip addr add 10.9.1.3/24 dev eth0 && ip link set eth0 up",
        [script, cfg] {
          execl("/usr/bin/python3", "python3", script.c_str(), cfg.c_str(), static_cast<char*>(nullptr));
        });
    ASSERT_TRUE(child_->ok()) << child_->why();
    // The default route covers multicast destinations, which the /24 of eth0 does not. It comes
    // last because its gateway is reachable only once the address is set and the link is up.
    ASSERT_TRUE(testutil::Sh("ip addr add 10.9.1.1/24 dev eth0 && ip link set eth0 up && "
                             "ip route add default via 10.9.1.2"));
    // The stub listens once its probe socket is in the group.
    bool up = false;
    // At most 500 tries with 20 ms between them, so about 10 seconds of waiting before the test
    // gives up.
    for (int i = 0; i < 500 && !up; ++i) {
      // A new socket for each try, since the state of one whose connect failed is not specified
      // for another attempt.
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      struct sockaddr_in sa = {};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(8080);
      sa.sin_addr.s_addr = htonl(0x0A090102);
      up = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
      close(fd);
      if (!up) usleep(20000);
    }
    ASSERT_TRUE(up) << "the cameras listen";
  }
  testutil::TempDir dir_;
  std::unique_ptr<testutil::NetnsChild> child_;
};

TEST_F(OnvifLan, ProbeFindsEachCameraOnce) {
  Start(R"([["http://169.254.1.2/onvif/device_service http://10.9.1.2:8080/onvif/device_service",
             "onvif://www.onvif.org/name/CamA onvif://www.onvif.org/hardware/X1"],
            ["http://10.9.1.2:8080/onvif/device_service", "onvif://www.onvif.org/name/CamA"],
            ["http://10.9.1.3:8080/onvif/device_service", "onvif://www.onvif.org/hardware/H2 x"]])",
        "{}");
  UnitInfo* list = nullptr;
  tOnvifDevice* found = nullptr;
  // Three answers make two devices, because the first two both resolve to 10.9.1.2. The call
  // allocates both arrays, which share their order, and the caller frees them.
  ASSERT_EQ(ONVIF_SubDiscoverDevice(&list, &found, 1), 2);
  ASSERT_NE(list, nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(list[0].ip, "10.9.1.2");
  EXPECT_STREQ(list[0].model, "CamA");
  EXPECT_STREQ(list[0].proj, "");
  EXPECT_STREQ(list[1].ip, "10.9.1.3");
  // Here a blank and an "x" follow the hardware scope, so "H2" has an end and is taken, unlike X1
  // in the first camera's answer.
  EXPECT_STREQ(list[1].proj, "H2");
  EXPECT_NE(strstr(found[0].service, "http://10.9.1.2:8080/"), nullptr);
  free(list);
  free(found);
}

// Two channels run the whole driver at the same time, each against its own camera. Paths and
// variants differ between the cameras, so state mixed up between the threads would show in the
// results.
TEST_F(OnvifLan, DriversOfTwoChannelsAtOnceGetTheirOwnCamera) {
  Start(R"([["http://10.9.1.2:8080/onvif/device_service", "onvif://www.onvif.org/name/A"],
            ["http://10.9.1.3:8080/onvif/device_service", "onvif://www.onvif.org/name/B"]])",
        R"({"10.9.1.2": {"profiles": [["a_jpeg", "JPEG"], ["a_h264", "H264"]],
                          "uris": {"a_jpeg": "rtsp://10.9.1.2/a/jpeg", "a_h264": "rtsp://10.9.1.2/a/h264"}},
            "10.9.1.3": {"profiles": [["b_mp4", "MPEG4"], ["b_jpeg", "JPEG"], ["b_none", "H264"],
                                      ["b_none2", "H264"], ["b_fifth", "MPEG4"]],
                          "uris": {"b_mp4": "rtsp://10.9.1.3/b/mp4", "b_jpeg": "rtsp://10.9.1.3/b/jpeg",
                                   "b_fifth": "rtsp://10.9.1.3/b/fifth"}}})",
        0.3);
  OnvifChannel a("10.9.1.2", 8080, 0), b("10.9.1.3", 8080, 1);
  std::thread ta([&] { RTSP_GetONVIF(&a.ctx); });
  std::thread tb([&] { RTSP_GetONVIF(&b.ctx); });
  // Both threads must have ended before the contexts and records they write are read.
  ta.join();
  tb.join();
  // Each stream address that a camera gives replaces the one before: a_jpeg answers first, then
  // a_h264, which stays.
  EXPECT_STREQ(a.ctx.path, "a/h264");
  EXPECT_EQ(IPCAM_Variant(a.rec.flags), 2) << "the last answering profile is H.264";
  // b_mp4 and b_jpeg answer, b_none and b_none2 have no address, and these four are all that is
  // asked. The last answer is therefore b_jpeg; asking for b_fifth would have left "b/fifth".
  EXPECT_STREQ(b.ctx.path, "b/jpeg") << "a fifth profile is not asked for";
  EXPECT_EQ(IPCAM_Variant(b.rec.flags), 1);
}

}  // namespace
