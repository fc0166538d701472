// LAN camera discovery: the ACTi answer reader as a table, and the SSDP
// search with the ACTi probe against python devices behind a veth pair in
// a test network namespace (this test 10.9.2.1/24, the devices .2 to .8),
// alone and merged by the core's device search with ONVIF and units.
#include "ipcam/upnpc_search.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/net_info.h"
#include "core/net_services.h"
#include "ipcam/ipcam_install.h"
#include "net/net_install.h"
#include "netns_util.h"
#include "test_util.h"

namespace {

// Builds a packet of exactly size bytes with the maker at byte 12, the model at 36 and the URL at
// 92, which leaves them 24, 56 and, in a packet of 176, 84 bytes. Fields shorter than their room
// end in the zeros the string starts with.
std::string ActiAnswer(size_t size, const char* head, const std::string& maker, const std::string& model,
                       const std::string& url) {
  std::string a(size, '\0');
  memcpy(a.data(), head, strlen(head));
  a.replace(12, maker.size(), maker);
  a.replace(36, model.size(), model);
  // Writing past the end would lengthen the string, and the size is what some cases test.
  if (92 + url.size() <= size) a.replace(92, url.size(), url);
  return a;
}

TEST(UpnpcActi, AnswerReader) {
  // A null maker is not checked; a null model or URL stands for a text cut at 63 or 31 characters.
  struct Case {
    std::string data;
    int rc;
    const char* maker;
    const char* model;
    const char* url;
  } const cases[] = {
      {ActiAnswer(176, "ACTi", "ACTi Corp", "ACM-4200", "http://10.0.0.5/"), 0, "ACTi Corp", "ACM-4200",
       "http://10.0.0.5/"},
      // Fields that fill their room end at their limits, not at the next NUL.
      {ActiAnswer(176, "ACTi", std::string(24, 'M'), std::string(56, 'D'), std::string(84, 'U')), 0,
       "MMMMMMMMMMMMMMM", nullptr, nullptr},
      {ActiAnswer(175, "ACTi", "A", "B", ""), -1, nullptr, nullptr, nullptr},
      {ActiAnswer(177, "ACTi", "A", "B", ""), -1, nullptr, nullptr, nullptr},
      {ActiAnswer(176, "ACTx", "A", "B", ""), -1, nullptr, nullptr, nullptr},
      {ActiAnswer(176, "ACTiv", "A", "B", ""), -1, nullptr, nullptr, nullptr},
  };
  // An answer has to be 176 bytes, no fewer and no more, and the byte after ACTi has to be zero,
  // so ACTiv is turned down as ACTx is.
  for (const Case& c : cases) {
    tUpnpcDevice d{};
    EXPECT_EQ(UPNPC_ReadACTiAnswer(reinterpret_cast<const uint8_t*>(c.data.data()), static_cast<int>(c.data.size()), &d),
              c.rc);
    if (c.rc != 0) continue;
    if (c.maker) {
      EXPECT_STREQ(d.manufacturer, c.maker);
    }
    // In the full case 56 D's run straight into the URL's U's without a NUL, so the 63 characters
    // are the D's and seven U's.
    EXPECT_EQ(strlen(d.model_name), c.model ? strlen(c.model) : 63u);
    EXPECT_STREQ(d.model_name, d.model_number);
    EXPECT_EQ(strlen(d.presentation_url), c.url ? strlen(c.url) : 31u);
  }
}

TEST(UpnpcSsdp, ReplyWithoutUsableLocationAddsNothing) {
  const uint32_t own = inet_addr("10.9.2.1"), mask = inet_addr("255.255.255.0");
  for (const char* reply : {"HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n\r\n",
                            "HTTP/1.1 200 OK\r\nLOCATION: ftp://10.9.2.2/d.xml\r\n\r\n",
                            "HTTP/1.1 200 OK\r\nLOCATION: http://router.lan/d.xml\r\n\r\n",
                            "HTTP/1.1 200 OK\r\nLOCATION: http://10.8.0.5:80/d.xml\r\n\r\n",
                            "HTTP/1.1 200 OK\r\nLOCATION: http://10.9.2.2.7:80/d.xml\r\n\r\n"}) {
    tUpnpcDevice* devs = nullptr;
    EXPECT_EQ(UPNPC_ParseSearchReply(reply, nullptr, &devs, 0, own, mask), 0) << reply;
    free(devs);
  }
}

constexpr const char* kUpnpcDesc =
    "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
    "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
    "<manufacturer>RouterCo</manufacturer><modelName>Home Router</modelName><modelNumber>RT-1</modelNumber>"
    "<presentationURL>http://10.9.2.2/</presentationURL></device></root>";
constexpr const char* kUpnpcNoPresentation =
    "<root><device><manufacturer>Printer</manufacturer><modelNumber>P1</modelNumber></device></root>";

// Start has to run before a search: it puts seven addresses in a second namespace and returns when
// the devices there listen. A test whose namespace cannot be entered is skipped with the reason.
class UpnpcLan : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = testutil::EnterTestNetns();
    if (!why.empty()) GTEST_SKIP() << why;
    NET_InstallOps();  // the description fetch resolves through the program's resolver
  }
  // The devices' namespace runs the SSDP/ACTi peer, and the ONVIF stub
  // when onvif is given.
  void Start(const std::string& ssdp, const std::string& acti, const std::string& onvif = "") {
    const std::string cfg = dir_.path() + "/lan.json";
    ASSERT_TRUE(testutil::WriteFile(cfg, "{\"group_if\": \"10.9.2.2\", \"http\": [\"0.0.0.0\", 8080], \"ssdp\": " + ssdp +
                                             ", \"acti\": " + acti + ", \"docs\": " + Json(kUpnpcDesc, kUpnpcNoPresentation) + "}"));
    const std::string ready = dir_.path() + "/lan.ready";
    std::string ocfg;
    if (!onvif.empty()) {
      ocfg = dir_.path() + "/onvif.json";
      ASSERT_TRUE(testutil::WriteFile(ocfg, onvif));
    }
    const std::string lan = Fixture("lan_devices.py"), cam = Fixture("onvif_camera.py");
    child_ = std::make_unique<testutil::NetnsChild>(
        "eth0", "eth0",
        "ip link set eth0 up && for a in 2 3 4 5 6 7 8; do ip addr add 10.9.2.$a/24 brd + dev eth0; done",
        [=] {
          // The ONVIF camera ends with the devices' process, which ends with the test.
          if (!ocfg.empty() && fork() == 0) {
            // The setting lasts through execl, so the python process is killed when its parent,
            // the devices' process, ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execl("/usr/bin/python3", "python3", cam.c_str(), ocfg.c_str(), static_cast<char*>(nullptr));
            _exit(127);
          }
          const int out = open(ready.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          // The device script's standard output goes into the ready file, which the loop below
          // watches; the ONVIF script was forked earlier and does not write there.
          dup2(out, 1);
          execl("/usr/bin/python3", "python3", lan.c_str(), cfg.c_str(), static_cast<char*>(nullptr));
        });
    ASSERT_TRUE(child_->ok()) << child_->why();
    ASSERT_TRUE(testutil::Sh("ip addr add 10.9.2.1/24 brd + dev eth0 && ip link set eth0 up && "
                             "ip route add default via 10.9.2.2"));
    bool up = false;
    // Up to 500 rounds with 20 ms of sleep, about ten seconds. The ready file must begin with
    // ready, and with ONVIF in use port 8081 must accept a connection as well.
    for (int i = 0; i < 500 && !up; ++i) {
      up = testutil::ReadFile(dir_.path() + "/lan.ready").rfind("ready", 0) == 0 &&
           (onvif.empty() || Reach(8081));
      if (!up) usleep(20000);
    }
    ASSERT_TRUE(up) << "the devices listen";
  }
  static std::string Fixture(const char* name) { return std::string(DVR_SOURCE_DIR) + "/tests/ipcam/fixtures/" + name; }
  // Escapes double quotes and nothing else, so the text must hold no backslash or line break; the
  // two descriptions have neither.
  static std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out + "\"";
  }
  static std::string Json(const char* desc, const char* nopres) {
    return "{\"/desc.xml\": " + Quote(desc) + ", \"/nopres.xml\": " + Quote(nopres) + "}";
  }
  static bool Reach(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = inet_addr("10.9.2.2");
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
  }
  testutil::TempDir dir_;
  // Declared after dir_ and so destroyed before it, while the files still exist.
  std::unique_ptr<testutil::NetnsChild> child_;
};

// The router at .2 answers SSDP and the ACTi probe; .8 has no presentation
// URL; a LOCATION in another subnet; ACTi answers from .5 (good), .6 (175
// bytes) and .7 (not ACTi).
TEST_F(UpnpcLan, SearchListsEachDeviceOnce) {
  Start(R"([["10.9.2.2", "http://10.9.2.2:8080/desc.xml"], ["10.9.2.8", "http://10.9.2.8:8080/nopres.xml"],
            ["10.9.2.3", "http://10.8.0.5:8080/desc.xml"], ["10.9.2.2", "http://10.9.2.2:8080/desc.xml"]])",
        R"([["10.9.2.2", "ok:ACTi:KCM-5111:http://10.9.2.2/"], ["10.9.2.5", "ok:ACTi Corp:ACM-4200:http://10.9.2.5/"],
            ["10.9.2.6", "short"], ["10.9.2.7", "other"]])");
  UnitInfo* list = nullptr;
  testing::internal::CaptureStdout();
  const int n = UPNPC_Search(&list);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(list[0].ip, "10.9.2.2");
  EXPECT_STREQ(list[0].model, "RouterCo");
  EXPECT_STREQ(list[0].proj, "RT-1");
  EXPECT_STREQ(list[1].ip, "10.9.2.5");
  EXPECT_STREQ(list[1].model, "ACTi Corp");
  EXPECT_STREQ(list[1].proj, "ACM-4200");
  EXPECT_NE(log.find("not in the same network"), std::string::npos);
  free(list);
}

TEST_F(UpnpcLan, NoAnswersLeaveTheListUntouched) {
  Start("[]", "[]");
  // The address of a local row shows whether the search changed list; it must not be freed.
  UnitInfo mark{};
  UnitInfo* list = &mark;
  EXPECT_EQ(UPNPC_Search(&list), 0);
  EXPECT_EQ(list, &mark);
}

int UpnpcScriptedUnits(const char*, UnitInfo** units, const char*, unsigned) {
  *units = static_cast<UnitInfo*>(calloc(2, sizeof(UnitInfo)));
  snprintf((*units)[0].ip, sizeof(*units)[0].ip, "10.9.2.4");
  snprintf((*units)[0].model, sizeof(*units)[0].model, "Unit");
  snprintf((*units)[1].ip, sizeof(*units)[1].ip, "10.9.2.2");  // already found by UPnP
  return 2;
}

TEST_F(UpnpcLan, CoreSearchMergesTheLayersRows) {
  Start(R"([["10.9.2.2", "http://10.9.2.2:8080/desc.xml"]])", "[]",
        R"({"bind": ["0.0.0.0", 8081], "group_if": "10.9.2.2", "cams": {},
            "probe": [["http://10.9.2.2:8081/onvif/device_service", "onvif://www.onvif.org/name/R"],
                      ["http://10.9.2.3:8081/onvif/device_service", "onvif://www.onvif.org/name/Cam3"]]})");
  IPCAM_InstallOps();
  CORE_NetServiceOps()->DM_GetAllUnit = UpnpcScriptedUnits;
  UnitInfo* list = nullptr;
  const int n = DVR_DiscoverNetDevices(kDiscoverUpnp | kDiscoverUnits | kDiscoverOnvif, &list);
  // The ops are shared by the whole program. They are reset before the first assertion, since a
  // failing ASSERT_EQ ends the test at once and would leave the scripted search to later tests.
  CORE_ResetNetServiceOps();
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(list[0].ip, "10.9.2.2");
  EXPECT_STREQ(list[0].model, "RouterCo/Onvif");
  EXPECT_STREQ(list[1].ip, "10.9.2.3");
  EXPECT_STREQ(list[1].model, "Cam3");
  EXPECT_STREQ(list[2].ip, "10.9.2.4");
  free(list);
}

}  // namespace
