// The PTZ forms through curl on a real server: named commands as the dome
// layer receives them, raw frames with their line word, the tunnel to an
// IP camera's PTZ page (a python3 peer), and the serial-number record.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <string>
#include <vector>

#include "common/http_net.h"
#include "core/web_dome.h"
#include "netns_util.h"
#include "serial/dome.h"
#include "web/rmt_form_ops.h"
#include "web/rmt_forms.h"
#include "web/rmt_handler.h"
#include "web/rmt_ptz_forms.h"
#include "web_session_fixture.h"

namespace ptz_forms_test {

using namespace webtest;

// Filled while a request is served and read after curl has returned.
std::vector<tDomeCall> g_calls;
int RecordCall(const tDomeCall* c) {
  g_calls.push_back(*c);
  return 0;
}
// Entry i here and entry i of g_lines belong to the same frame.
std::vector<std::vector<uint8_t>> g_frames;
std::vector<uint32_t> g_lines;
// Copies the bytes, since the frame is the caller's. Returning 1 makes the page say SENT OK.
int RecordSend(tDomeSendCmd* cmd) {
  g_frames.emplace_back(cmd->frame->bytes, cmd->frame->bytes + cmd->frame->length);
  g_lines.push_back(cmd->frame->line);
  return 1;
}
// The line's present settings by item: 1 baud, 2 data bits, 3 parity, 4 stop bits. They fill in
// what a request leaves out, so item must stay within 0 to 4.
int LineNow(int item, char* text) {
  static const char* const kNow[] = {"", "4800", "8", "NONE", "1"};
  strcpy(text, kNow[item]);
  return 0;
}
// Index 0 gives "[1][0x10]...", index 1 gives "[2][0x11]...", and -1 from index 2 on ends the
// list.
int TwoFrames(int index, char* text) {
  if (index > 1) return -1;
  sprintf(text, "[%d][0x%02x][2][0x0a 0x0b ]", index + 1, 0x10 + index);
  return 0;
}
// Answers for the loopback address alone and fails any other name, so the tunnel test cannot reach
// out to a real host.
int Loopback(const char* name, DNS_Entry* e) {
  if (strcmp(name, "127.0.0.1") != 0) return -1;
  e[0] = DNS_Entry{1, 0, 0, 1, htonl(INADDR_LOOPBACK)};
  return 0;
}

class ptz_forms : public SessionServer {
 protected:
  // The recording hooks go in before the server starts, so no request can reach the real serial
  // layer.
  void SetUp() override {
    SessionServer::SetUp();
    g_calls.clear();
    g_frames.clear();
    g_lines.clear();
    CORE_DomeOps()->Dome_Decipher = RecordCall;
    RMT_FormOps()->Dome_Repeat_Cmd_Send = RecordSend;
    RMT_FormOps()->COM2_Get_485_Cfg_Str = LineNow;
    // Four channels of which one is an IP camera. The tunnel test finds it at channel 3, counted
    // from 0, while channel 0 is analog.
    sd_->total_chnr = 4;
    sd_->total_ipcam = 1;
    port_ = Serve();
    for (const tRmtForm& f : kRmtForms)
      if (f.cond == kFormBrand4 || f.cond == kFormBrand10or234or200) maDefineEgiForm(f.url, f.handler);
    id_ = Between(Login("admin", "PW").body, "ID=[", "]");
    // Stops the test here if the login failed, instead of letting every later page check fail.
    ASSERT_EQ(id_.size(), 64u);
  }
  // The hook tables and sd_ are shared between tests, so each change made in SetUp or in a test
  // body is undone here.
  void TearDown() override {
    SessionServer::TearDown();
    CORE_ResetDomeOps();
    RMT_ResetFormOps();
    HTTP_ResetNetOps();
    sd_->total_ipcam = 0;
  }
  std::string Page(const std::string& form, const std::string& query) {
    return Curl(form + "?" + query + "&THREAD_ID=" + id_).body;
  }
  std::string id_;
};

const std::string kBegin = "<HTML><BODY>\r\n";
const std::string kEnd = "</BODY></HTML>\r\n\r\n";

// Two directions in one query make a single call. CH counts from 1 and cam from 0, so CH=1 arrives
// as cam 0.
TEST_F(ptz_forms, NamedCommandsReachTheDomeLayer) {
  EXPECT_EQ(Page("/dome.set", "UP&LEFT&CH=1&DOME_PROTOCOL=3&DOME_ID=1"), kBegin + "Success\r\n" + kEnd);
  ASSERT_EQ(g_calls.size(), 1u);
  const tDomeCall& move = g_calls[0];
  EXPECT_EQ(move.func, 5);
  EXPECT_EQ(move.cam, 0);
  EXPECT_EQ(move.block[0], 3);
  EXPECT_EQ(move.block[1], 1);
  EXPECT_EQ(move.block[2], -100) << "left at full speed";
  EXPECT_EQ(move.block[3], -100) << "up at full speed";

  g_calls.clear();
  // "CH=1&UP" fails because the scan gives up when the query does not start with a command. The
  // others name a channel above 4, channel 0, or none.
  for (const char* q : {"CH=1&UP", "UP&CH=9", "UP&CH=0", "UP"})
    EXPECT_EQ(Page("/dome.set", q), kBegin + kEnd) << q;
  EXPECT_TRUE(g_calls.empty());

  EXPECT_EQ(Page("/dome.set", "GO_PRESET=4&DOME_PRESET=9&CH=2"), kBegin + "Success\r\n" + kEnd);
  ASSERT_FALSE(g_calls.empty());
  EXPECT_EQ(g_calls.back().func, 7);
  EXPECT_EQ(g_calls.back().cam, 1);
  // The number given with GO_PRESET wins over DOME_PRESET=9.
  EXPECT_EQ(g_calls.back().block[8], 4);

  const std::string guest = Between(Login("guest", "GPW").body, "ID=[", "]");
  auto* privs = reinterpret_cast<tPrivEntry*>(pCfg->raw + kCfgPrivs);
  // Lifts the needed level above the guest's. One query serves all four forms, each picking the
  // parameters it knows.
  privs[1].level = 5;
  for (const char* form : {"/dome.set", "/customPtz.set", "/customPtz.get", "/post485cmd.set"})
    EXPECT_EQ(Curl(std::string(form) + "?UP&CH=1&MSG=0x01&THREAD_ID=" + guest).code, 403) << form;
}

// Commands add their bits: ZOOM_IN and SET_PRESET give 0x800 | 0x20. STOP and GO_PRESET end the
// scan, so an UP behind them adds nothing. STOP's word is 0, the same as for no command, which is
// why found is reported separately.
TEST_F(ptz_forms, CommandScan) {
  struct {
    const char* query;
    uint32_t word;
    bool found;
  } cases[] = {
      {"UP&LEFT&CH=1", 0x5, true},      {"CH=1&UP", 0, false},        {"STOP&UP", 0, true},
      {"GO_PRESET=4&UP", 0x1000, true}, {"ZOOM_IN&SET_PRESET=2", 0x820, true},
      {"", 0, false},                   {"&&&", 0, false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so a scan that leaves it unset fails.
    bool found = !c.found;
    EXPECT_EQ(RMT_ScanDomeCmds(c.query, &found), c.word) << c.query;
    EXPECT_EQ(found, c.found) << c.query;
  }
}

TEST_F(ptz_forms, RawFramesAndTheirLineWord) {
  EXPECT_EQ(Page("/customPtz.set", "MSG=0xA00x010x02&Baud=9600"),
            kBegin + "SENT OK: [0xa0 0x01 0x02 ] AT [9600/8/1/NONE]</p>\r\n" + kEnd);
  ASSERT_EQ(g_frames.size(), 1u);
  EXPECT_EQ(g_frames[0], (std::vector<uint8_t>{0xA0, 0x01, 0x02}));
  // No parity and one stop bit add nothing to the word.
  EXPECT_EQ(g_lines[0], 0x3u | 0x30u) << "9600 baud, eight bits, the rest as the line has it";

  RMT_FormOps()->COM2_Get_Income_Buffer = TwoFrames;
  EXPECT_EQ(Page("/customPtz.get", ""),
            kBegin + "<p>[1][0x10][2][0x0a 0x0b ]</p><p>[2][0x11][2][0x0a 0x0b ]</p>" + kEnd);
  const std::string dome = Curl("/dome.get").body;
  EXPECT_TRUE(dome.starts_with(kBegin + "<p>DOME_PROTOCOL=[")) << dome;
  EXPECT_TRUE(dome.ends_with("]</p>\r\n" + kEnd)) << dome;

  // Without a frame nothing is sent.
  EXPECT_EQ(Page("/customPtz.set", "Baud=2400&nParity=odd&nStop=2"),
            kBegin + "SENT FAILED: [] AT [2400/8/2/odd]</p>\r\n" + kEnd);
  // Still the frame from the 9600 baud request.
  EXPECT_EQ(g_frames.size(), 1u);

  // The decoder takes four characters at a time, skips two whatever they are, and reads the next
  // two as hex. So "0081" gives 0x81, "02030405" gives 3 and 5, "1g" reads as 1, and a short last
  // group is dropped. The eleventh group in the last row is over the limit of 10.
  struct {
    const char* msg;
    std::vector<uint8_t> bytes;
  } groups[] = {
      {"0081", {0x81}},
      {"0x810x8", {0x81}},
      {"0x01020304050607080910111213", {0x01, 0x03, 0x05, 0x07, 0x09, 0x11, 0x13}},
      {"FFFF0x1g", {0xFF, 0x01}},
      {"0x010x020x030x040x050x060x070x080x090x0A0x0B", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const auto& g : groups) {
    uint8_t out[10];
    const int n = RMT_DecodePtzMsg(g.msg, out, 10);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), g.bytes) << g.msg;
  }
  // Arguments are data bits, stop bits, parity, baud: six bits give 0x10, even parity 0x40, 57600
  // baud 6. In the next call only the two stop bits are known, giving 0x100.
  EXPECT_EQ(RMT_Rs485SetWord("6", "1", "EVEN", "57600"), 0x10u | 0x40u | 6u);
  EXPECT_EQ(RMT_Rs485SetWord("0", "2", "x", "0"), 0x100u);
}

// The camera: keeps every request and answers as an Active-X page does.
const char kCameraScript[] = R"PY(
import socket, sys
folder = sys.argv[1]
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(4)
print(s.getsockname()[1], flush=True)
n = 0
while True:
    c, _ = s.accept()
    data = b""
    while b"\r\n\r\n" not in data:
        data += c.recv(4096)
    head, _, body = data.partition(b"\r\n\r\n")
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            while len(body) < int(line.split(b":")[1]):
                body += c.recv(4096)
    n += 1
    open("%s/req-%d" % (folder, n), "wb").write(head + b"\r\n\r\n" + body)
    reply = b"<html>Active-X submitted</html>"
    c.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(reply) + reply)
    c.close()
)PY";

TEST_F(ptz_forms, TunnelToTheCameraPage) {
  testutil::TempDir dir;
  testutil::WriteFile(dir.path() + "/cam.py", kCameraScript);
  // The script binds port 0 and prints the port it was given as its first line, which is then
  // written into the camera's record.
  testutil::Peer cam({"python3", dir.path() + "/cam.py", dir.path()}, true);
  ASSERT_FALSE(cam.line().empty());
  HTTP_NetOps()->DNS_GetA = Loopback;
  auto* rec = reinterpret_cast<tRTSPClientConfig*>(pCfg->raw + CFG_IpCamOff(3));
  strcpy(rec->host, "127.0.0.1");
  rec->http_port = static_cast<uint16_t>(atoi(cam.line().c_str()));

  // Here ch counts from 0, unlike CH in /dome.set, and the answer prints it with two digits.
  const SessReply r = Curl("/post485cmd.set?ch=3&THREAD_ID=" + id_, {"--data-binary", "PTZ=UP"});
  EXPECT_EQ(r.body, kBegin + "SEND OK\r\nCh=03 PostCmd=[PTZ=UP]\r\n" + kEnd);
  // The camera writes the request down before it answers, so the file is there once curl returns.
  const std::string req = testutil::ReadFile(dir.path() + "/req-1");
  EXPECT_TRUE(req.starts_with("POST /ptz.htm")) << req;
  EXPECT_NE(req.find("use_tcp=true; use_http=false"), std::string::npos) << req;
  EXPECT_TRUE(req.ends_with("\r\n\r\nPTZ=UP")) << req;

  // An analog channel has no camera to post to.
  EXPECT_EQ(Curl("/post485cmd.set?ch=0&THREAD_ID=" + id_, {"--data-binary", "PTZ=UP"}).body,
            kBegin + "SEND FAIL\r\nCh=00 PostCmd=[PTZ=UP]\r\n" + kEnd);
  // A second request would have been kept as req-2; its absence shows that the camera was not
  // contacted.
  EXPECT_EQ(access((dir.path() + "/req-2").c_str(), F_OK), -1);
}

// These forms take a Digest login instead of a session id, and the whole query is the number,
// without a name.
TEST_F(ptz_forms, SerialNumberRecord) {
  const std::vector<std::string> digest = {"--digest", "-u", "admin:PW"};
  const std::string length = "<p>In-Correct Serial Number : Must Be 20 Characters Long</p>\r\n";
  const std::string chars = "<p>In-Correct Serial Number : Each Character Must Be Value Between 0x0 To 0xF</p>\r\n";
  EXPECT_EQ(Curl("/auth/serial.get", digest).body, kBegin + "<p>No Serial Number File</p>\r\n" + kEnd);
  // Characters are checked before the length: "01234g" is too short as well but gets the character
  // error. The valid number comes last, so the file read below holds what it stored.
  struct {
    std::string number;
    std::string answer;
  } cases[] = {
      {std::string(19, 'a'), length},
      {std::string(21, 'a'), length},
      {"0123456789abcdefABCg", chars},
      {"01234g", chars},
      {"", length},
      {"0123456789abcdefABCD", kRmtSuccess},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Curl("/auth/serialvarnock.set?" + c.number, digest).body, kBegin + c.answer + kEnd) << c.number;
  EXPECT_EQ(testutil::ReadFile(root_.path() + "/mtd0/serial.record"), "0123456789abcdefABCD");
  EXPECT_EQ(Curl("/auth/serial.get", digest).body, kBegin + "<p>0123456789abcdefABCD</p>\r\n" + kEnd);
  // The number itself is valid, so the 403 is about the user, and the record must keep the earlier
  // one.
  EXPECT_EQ(Curl("/auth/serialvarnock.set?FFFFFFFFFFFFFFFFFFFF", {"--digest", "-u", "guest:GPW"}).code, 403);
  EXPECT_EQ(testutil::ReadFile(root_.path() + "/mtd0/serial.record"), "0123456789abcdefABCD");
}

}  // namespace ptz_forms_test
