// Unit discovery between two network namespaces joined by a veth pair named
// eth0 on both sides: this test's (10.9.0.1) asks, the peer's (10.9.0.2)
// answers, either our own discovery server in a child process or a python
// peer that answers as several units.
#include "net/discovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/net_info.h"
#include "core/core_install.h"
#include "core/net_services.h"
#include "disk/nas.h"
#include "hal/root_path.h"
#include "netns_util.h"
#include "sim/board.h"
#include "sim/board_prepare.h"
#include "test_util.h"

namespace {

// Answers the k-th query it hears with the units listed for it: "all" or
// the query numbers, as a unit heard once or twice would be. "ping" is
// answered "pong" to its sender and not counted.
const char kPeer[] = R"PY(
import base64, socket
units = [
    ("02:00:00:00:00:AA", "all"), ("02:00:00:00:00:BB", "all"),
    ("02:00:00:00:00:CC", {1}), ("02:00:00:00:00:DD", {1, 4}),
]
def package(mac):
    t = ("VelQuarin,01,HX-9,IPCAM,cam,10.9.0.7,8080,255.255.255.0,10.9.0.1,10.9.0.1,%s,eth0,py" % mac).encode() + b"\0"
    return base64.b64encode(bytes(b ^ 0xFF for b in t)) + b"\0"
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("", 6666))
o = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
o.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
k = 0
while True:
    data, sender = s.recvfrom(65536)
    if data == b"ping":
        s.sendto(b"pong", sender)
        continue
    k += 1
    for mac, when in units:
        if when == "all" or k in when:
            o.sendto(package(mac), ("10.9.0.255", 6667))
)PY";

// Given to the peer's eth0 before it comes up, so tests can expect it in answers and address a
// set-up to it.
constexpr const char* kPeerMac = "02:00:00:00:00:02";
// The address and netmask equal those SetupText sends, so an accepted set-up changes just the
// gateway.
constexpr const char* kInterfaces =
    "iface lo inet loopback\n\niface eth0 inet static\n  address 10.9.0.2\n  netmask 255.255.255.0\n"
    "  gateway 10.9.0.1\n\nauto eth0 lo\n";
constexpr const char* kResolv = "nameserver 192.0.2.53\n";

// Holds both ends of the link. Our side runs in the test process; the peer runs in a child with
// its own namespace and its own root directory, which the tests fill before the start and read
// afterwards to see what the server did.
class discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = testutil::EnterTestNetns();
    // Without the right to create namespaces the tests are skipped, not failed.
    if (!why.empty()) GTEST_SKIP() << why;
    SIM_PrepareRoot(peer_root_.path());
    // Written after the root is prepared, so these values stand. They are the model, project and
    // port that the callers' test expects back.
    Peer("/etc/Model", "NVR-B\n");
    Peer("/etc/Proj", "NAS\n");
    Peer("/etc/Port", "8080\n");
    Peer("/mtd1/interfaces", kInterfaces);
    Peer("/etc/resolv.conf", kResolv);
    // Remote set-up is allowed by default; a test that wants it off writes this file again before
    // starting the server.
    Peer("/mtd1/dm.conf", "NETSETUP = YES\nNETFILE = \"/mtd1/interfaces\"\nDNSFILE = \"/etc/resolv.conf\"\n"
                          "NETSCRIPT = \"touch /tmp/netscript_ran\"\n");
  }
  void Peer(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(peer_root_.path() + path).parent_path());
    ASSERT_TRUE(testutil::WriteFile(peer_root_.path() + path, text));
  }
  std::string PeerFile(const std::string& path) { return testutil::ReadFile(peer_root_.path() + path); }
  // Starts the peer's namespace with body in it, then brings our end up.
  void Start(const std::function<void()>& body) {
    child_ = std::make_unique<testutil::NetnsChild>(
        "eth0", "eth0",
        std::string("ip link set eth0 address ") + kPeerMac + " && ip addr add 10.9.0.2/24 brd + dev eth0 && ip link set eth0 up",
        body);
    // An ASSERT leaves only this helper, not the test, which is why callers look at
    // HasFatalFailure() after each start.
    ASSERT_TRUE(child_->ok()) << child_->why();
    ASSERT_TRUE(testutil::Sh("ip addr add 10.9.0.1/24 brd + dev eth0 && ip link set eth0 up"));
  }
  // Our own server in the peer's namespace, on the peer's root.
  void StartServer() {
    // A copy for the child's body to capture by value, so it needs nothing from the fixture.
    const std::string root = peer_root_.path();
    Start([root] {
      const int log = open((root + "/dm.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      // Standard output goes to a log in the peer's root, which failing checks print through
      // PeerFile.
      dup2(log, 1);
      // Output to a file would otherwise be held back in full blocks, and lines would be missing
      // when a check reads the log or the child is ended.
      setvbuf(stdout, nullptr, _IOLBF, 0);
      // The variable is inherited by commands the server starts; ROOT_Set covers this process
      // itself.
      setenv("DVR_ROOT", root.c_str(), 1);
      ROOT_Set(root);
      // Comes after ROOT_Set so that settings are read from the peer's root and not from the one
      // set up on our side.
      SIM_ReloadSettings();
      // Appears as the name in the server's answers, and a set-up has to carry it to be accepted.
      COM_SetHostName("peer-b");
      tDMConfig cfg{};
      snprintf(cfg.pCfgFile, sizeof cfg.pCfgFile, "/mtd1/dm.conf");
      DM_Server(nullptr, nullptr, &cfg);
    });
    if (HasFatalFailure()) return;
    // The server may not be listening yet when Start returns, and a datagram sent too early would
    // be lost without an error.
    ASSERT_TRUE(WaitAnswer()) << "the server answers a query";
  }
  // A socket of ours on the answer port (it sees broadcasts and whom they were sent to).
  int AnswerSocket() {
    int fd = -1;
    EXPECT_EQ(DM_CreateUDPBroadcastSocket(kDmAnswerPort, &fd, nullptr), 0);
    const int on = 1;
    // Makes the kernel pass the destination address along with each datagram, which recvfrom alone
    // would not tell.
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    return fd;
  }
  // The next datagram within ms: its text, sender and destination.
  struct Datagram {
    std::string text, from, to;
  };
  // Returns false on a timeout as well as on an error, so callers can loop until the line is
  // quiet.
  static bool Receive(int fd, int ms, Datagram* d) {
    // The poll takes a point in time, not a duration, hence the current clock plus ms.
    if (CLK_PollFd(fd, POLLIN, CLK_MonoMs() + ms) <= 0) return false;
    std::vector<char> buf(kDmTextRoom);
    char control[256];
    struct sockaddr_in from = {};
    struct iovec iov = {buf.data(), buf.size() - 1};
    struct msghdr msg = {};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &msg, 0);
    if (n < 0) return false;
    // Copied by length, so zero bytes in the datagram stay in the text; the list test tells
    // packages from list replies by them.
    d->text.assign(buf.data(), static_cast<size_t>(n));
    char text[INET_ADDRSTRLEN];
    d->from = inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    // Callers use one Datagram for many calls; without this an earlier destination could be taken
    // for the current one.
    d->to.clear();
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        // Copied out because the control data need not be aligned for the struct.
        memcpy(&info, CMSG_DATA(c), sizeof info);
        d->to = inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
      }
    return true;
  }
  // Waits until the python peer at addr answers a ping.
  static bool PythonUp(const char* addr) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDmQueryPort);
    inet_pton(AF_INET, addr, &to.sin_addr);
    bool up = false;
    // At most 150 tries of 200 ms each, about 30 seconds, for the interpreter to start.
    for (int i = 0; i < 150 && !up; ++i) {
      sendto(fd, "ping", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      char buf[8];
      // Four bytes are the "pong". Pings are not counted by the peer, so the number of tries does
      // not shift which query is its first.
      up = CLK_PollFd(fd, POLLIN, CLK_MonoMs() + 200) > 0 && recv(fd, buf, sizeof buf, 0) == 4;
    }
    close(fd);
    return up;
  }
  // Sends a text to the peer's query port as a package.
  static void SendToPeer(const std::string& text) {
    std::vector<char> out(kDmTextRoom);
    // The NUL is encoded with the text, as in every package.
    const int n = DM_EncodeText(reinterpret_cast<const uint8_t*>(text.c_str()), static_cast<int>(text.size() + 1),
                                out.data(), kDmTextRoom);
    ASSERT_GT(n, 0);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDmQueryPort);
    inet_pton(AF_INET, "10.9.0.2", &to.sin_addr);
    // One byte more than the encoded text: the zero that ends it goes along in the datagram.
    EXPECT_EQ(sendto(fd, out.data(), static_cast<size_t>(n) + 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), n + 1);
    close(fd);
  }
  // Queries the peer until its answer comes: everything it was sent before
  // has been handled by then (the server takes datagrams in order).
  bool WaitAnswer() {
    const int fd = AnswerSocket();
    bool got = false;
    // The query is repeated because it may arrive before the server listens. With no answer at all
    // this gives up after 50 waits of 200 ms, about 10 seconds.
    for (int i = 0; i < 50 && !got; ++i) {
      SendToPeer("VelQuarin,00,HX");
      Datagram d;
      while (!got && Receive(fd, 200, &d)) {
        UnitInfo u{};
        // The sender is checked because other units' answers can reach the same port; the package
        // must also parse as unit information.
        got = d.from == "10.9.0.2" && DM_ParserPackage(d.text.c_str(), &u) == DM_PACKAGE_UNIT_INFO;
      }
    }
    close(fd);
    return got;
  }
  // A set-up for the peer: its identity with the fields given replaced.
  static std::string SetupText(const std::string& name, const std::string& gateway, const std::string& dev) {
    // Type 03 is a set-up. The fields are in the usual package order, with the method in the place
    // of the note. Only the name, gateway and device vary, as these are what the tests spoil one
    // at a time.
    return "VelQuarin,03,NVR-B,NAS," + name + ",10.9.0.2,8080,255.255.255.0," + gateway + ",192.0.2.99," + kPeerMac +
           "," + dev + ",static";
  }

  // The root of our own side, apart from the peer's, so that neither side reads the other's files.
  testutil::TempRoot root_;
  testutil::TempDir peer_root_;
  // Declared last and so destroyed first, while the peer's root still exists.
  std::unique_ptr<testutil::NetnsChild> child_;
};

TEST_F(discovery, UnitsHeardTwiceAreListedOnceInDescendingMacOrder) {
  // The interpreter replaces the child process, so the peer lives exactly as long as the child
  // does.
  Start([] { execlp("python3", "python3", "-c", kPeer, static_cast<char*>(nullptr)); });
  if (HasFatalFailure()) return;
  ASSERT_TRUE(PythonUp("10.9.0.2"));
  UnitInfo* units = nullptr;
  const int n = DM_GetAllUnit("eth0", &units, nullptr, 0);
  // The number of times heard decides: AA and BB answer every query, DD answers queries 1 and 4,
  // and CC answers query 1 alone and is dropped.
  ASSERT_EQ(n, 3) << "CC was heard once";
  // Queries 1 and 4 fall into different collections, so DD counts as heard twice only if the count
  // is kept from one to the next.
  EXPECT_STREQ(units[0].mac, "02:00:00:00:00:DD") << "heard once in each collection";
  EXPECT_STREQ(units[1].mac, "02:00:00:00:00:BB");
  EXPECT_STREQ(units[2].mac, "02:00:00:00:00:AA");
  EXPECT_STREQ(units[2].ip, "10.9.0.7");
  EXPECT_STREQ(units[2].trigger_port, "8080");
  EXPECT_STREQ(units[2].note, "py");
  free(units);
  // Another kind: nothing matches, though units answered.
  EXPECT_EQ(DM_GetAllUnit("eth0", &units, "NAS", 0), -1);
  // units still held the freed array before this call, so the null shows that a search without a
  // match resets it.
  EXPECT_EQ(units, nullptr);
}

TEST_F(discovery, NobodyAnswering) {
  // The child only keeps its namespace alive; nothing listens on the query port there.
  Start([] { pause(); });
  if (HasFatalFailure()) return;
  // A value that is not null, so the check below proves that the call clears the pointer itself.
  UnitInfo* units = reinterpret_cast<UnitInfo*>(1);
  EXPECT_EQ(DM_GetAllUnit("eth0", &units, nullptr, 0), -1);
  EXPECT_EQ(units, nullptr);
}

TEST_F(discovery, ServerAnswersOnTheLimitedBroadcastOnlyWithADefaultRoute) {
  StartServer();
  if (HasFatalFailure()) return;
  const int fd = AnswerSocket();
  // Sends one query and returns the set of addresses the server's answers were sent to. A set,
  // because the order of the answers does not matter.
  auto destinations = [&] {
    std::set<std::string> to;
    SendToPeer("VelQuarin,00,HX");
    Datagram d;
    // Both answers of one query leave together: a quiet half second ends it.
    while (Receive(fd, 500, &d)) {
      UnitInfo u{};
      if (d.from == "10.9.0.2" && DM_ParserPackage(d.text.c_str(), &u) == DM_PACKAGE_UNIT_INFO) {
        EXPECT_STREQ(u.name, "peer-b");
        EXPECT_STREQ(u.mac, kPeerMac);
        to.insert(d.to);
      }
    }
    return to;
  };
  // Without a default route only the subnet's own broadcast address is used.
  EXPECT_EQ(destinations(), (std::set<std::string>{"10.9.0.255"}));
  // The route is added while the server runs, so the next query shows that it looks at the routes
  // anew and not just at its start.
  ASSERT_TRUE(child_->InChild("ip route add default via 10.9.0.1"));
  EXPECT_EQ(destinations(), (std::set<std::string>{"10.9.0.255", "255.255.255.255"}));
  close(fd);
}

TEST_F(discovery, NoAddressSendsNoPackage) {
  ASSERT_TRUE(testutil::Sh("ip link add eth0 type veth peer name eth0p && ip link add eth1 type veth peer name eth1p && "
                           "ip addr add 10.9.1.1/24 brd + dev eth1 && ip link set eth0 up && ip link set eth0p up && "
                           "ip link set eth1 up && ip link set eth1p up"));
  std::vector<char> out(kDmTextRoom);
  EXPECT_EQ(DM_CreatePackage("eth0", DM_PACKAGE_UNIT_INFO, out.data(), kDmTextRoom), -1);
  // Asked of eth1, which has an address, so the type alone is the reason for the refusal.
  EXPECT_EQ(DM_CreatePackage("eth1", 2, out.data(), kDmTextRoom), -1) << "undefined type";
  // Success is 0, not the length of the package.
  ASSERT_EQ(DM_CreatePackage("eth1", DM_PACKAGE_UNIT_INFO, out.data(), kDmTextRoom), 0);
  // Opened before the broadcast, as it could not hear a datagram sent earlier.
  const int fd = AnswerSocket();
  // A null device means all interfaces. The result is -1 although eth1's package does go out, as
  // the datagrams received below show.
  EXPECT_EQ(DM_BroadcastPackage(nullptr, DM_PACKAGE_UNIT_INFO, kDmAnswerPort), -1) << "no default route";
  std::vector<std::string> devs;
  Datagram d;
  while (Receive(fd, 500, &d)) {
    UnitInfo u{};
    if (DM_ParserPackage(d.text.c_str(), &u) == DM_PACKAGE_UNIT_INFO) devs.push_back(u.dev);
  }
  // Exactly one package, from the one interface that has an address for the network; eth0 and the
  // two far ends stay silent.
  EXPECT_EQ(devs, std::vector<std::string>{"eth1"});
  close(fd);
}

TEST_F(discovery, ServerAnswersListRequestsOverTcpAndUdp) {
  // One more unit on our side for the server to hear.
  testutil::Peer py({"python3", "-c", kPeer});
  // Reached over loopback, since our eth0 has no address until StartServer has run.
  ASSERT_TRUE(PythonUp("127.0.0.1"));
  StartServer();
  if (HasFatalFailure()) return;
  // Used for both transports. Fewer than two records is no success, since the server's own and at
  // least one it heard must be there.
  auto check = [](const std::string& reply) {
    UnitInfo* units = nullptr;
    const int n = DM_ParserListReply(reply.data(), static_cast<int>(reply.size()), &units);
    if (n < 2) return false;
    EXPECT_STREQ(units[n - 1].name, "peer-b") << "the server's own record comes last";
    EXPECT_STREQ(units[n - 1].ip, "10.9.0.2");
    // The python peer's note is "py", so the first record is a unit the server heard and not
    // itself.
    EXPECT_STREQ(units[0].note, "py");
    free(units);
    return true;
  };
  std::vector<char> request(256);
  const std::string list = "VelQuarin,02";
  const int len = DM_EncodeText(reinterpret_cast<const uint8_t*>(list.c_str()), static_cast<int>(list.size() + 1),
                                request.data(), 256);
  // TCP: the reply ends with the connection.
  const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(kDmQueryPort);
  inet_pton(AF_INET, "10.9.0.2", &sa.sin_addr);
  ASSERT_EQ(connect(tcp, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << strerror(errno);
  ASSERT_EQ(send(tcp, request.data(), static_cast<size_t>(len), 0), len);
  std::string reply;
  char buf[4096];
  // The reply may come in pieces, so it is gathered until recv returns 0 at the server's close.
  // Each wait may last 30 seconds, as the server has to listen for units before it can reply.
  for (ssize_t n; CLK_PollFd(tcp, POLLIN, CLK_MonoMs() + 30000) > 0 && (n = recv(tcp, buf, sizeof buf, 0)) > 0;)
    reply.append(buf, static_cast<size_t>(n));
  close(tcp);
  EXPECT_TRUE(check(reply)) << reply << PeerFile("/dm.log");
  // UDP: one datagram from the server to our answer port.
  const int fd = AnswerSocket();
  SendToPeer(list);
  bool got = false;
  Datagram d;
  // Single packages arrive on this port as well. A datagram with a zero byte in it is passed over,
  // and only a bare text from the server is tried as a list.
  while (!got && Receive(fd, 30000, &d))
    if (d.from == "10.9.0.2" && d.text.find('\0') == std::string::npos) got = check(d.text);
  EXPECT_TRUE(got);
  close(fd);
}

TEST_F(discovery, CallersListThePeer) {
  StartServer();
  if (HasFatalFailure()) return;
  // Done before the search so that the DVR_ call below has the operations it goes through.
  CORE_InstallOps();
  UnitInfo* list = nullptr;
  // The result is the number of units; the list belongs to the caller, who frees it.
  ASSERT_EQ(DVR_DiscoverNetDevices(kDiscoverUnits, &list), 1);
  EXPECT_STREQ(list[0].ip, "10.9.0.2");
  EXPECT_STREQ(list[0].model, "NVR-B");
  free(list);
  UnitInfo* nas = nullptr;
  // This search is for the NAS kind, which the peer meets through its Proj file.
  ASSERT_EQ(NAS_Search_All_NAS("eth0", &nas), 1);
  EXPECT_STREQ(nas[0].proj, "NAS");
  EXPECT_STREQ(nas[0].ip, "10.9.0.2");
  EXPECT_STREQ(nas[0].trigger_port, "8080");
  free(nas);
}

TEST_F(discovery, RemoteSetupOnlyForThisUnitWithPlainValues) {
  StartServer();
  if (HasFatalFailure()) return;
  struct stat st {};
  // One fault in each: another unit's name, text after the gateway address, and a device name with
  // a semicolon.
  for (const std::string& bad : {SetupText("other", "10.9.0.254", "eth0"), SetupText("peer-b", "1.2.3.4 x", "eth0"),
                                 SetupText("peer-b", "10.9.0.254", "eth0;x")}) {
    SendToPeer(bad);
    // A refused set-up gives no reply. The answer to a later query shows that the server is done
    // with it, so the unchanged files below are not just files not yet written.
    ASSERT_TRUE(WaitAnswer());
    EXPECT_EQ(PeerFile("/mtd1/interfaces"), kInterfaces) << bad;
    EXPECT_EQ(PeerFile("/etc/resolv.conf"), kResolv) << bad;
    EXPECT_NE(stat((peer_root_.path() + "/tmp/netscript_ran").c_str(), &st), 0) << bad;
  }
  SendToPeer(SetupText("peer-b", "10.9.0.254", "eth0"));
  // The script runs after both files are rewritten, so once its mark exists they can be compared
  // without a race.
  ASSERT_TRUE(testutil::WaitUntil([&] { return stat((peer_root_.path() + "/tmp/netscript_ran").c_str(), &st) == 0; }))
      << PeerFile("/dm.log");
  EXPECT_EQ(PeerFile("/mtd1/interfaces"),
            "iface lo inet loopback\n\niface eth0 inet static\n  address 10.9.0.2\n  netmask 255.255.255.0\n"
            "  gateway 10.9.0.254\n\nauto eth0 lo\n");
  EXPECT_EQ(PeerFile("/etc/resolv.conf"), "nameserver 192.0.2.99\n");
}

TEST_F(discovery, RemoteSetupIsOffUnlessTheSettingsAllowIt) {
  // Has to be written before StartServer, so that the server starts with these settings.
  Peer("/mtd1/dm.conf", "NETSETUP = NO\nNETFILE = \"/mtd1/interfaces\"\nNETSCRIPT = \"touch /tmp/netscript_ran\"\n");
  StartServer();
  if (HasFatalFailure()) return;
  // The same text that the test above sees accepted, so only the setting can make the difference
  // here.
  SendToPeer(SetupText("peer-b", "10.9.0.254", "eth0"));
  ASSERT_TRUE(WaitAnswer());
  EXPECT_EQ(PeerFile("/mtd1/interfaces"), kInterfaces);
  struct stat st {};
  EXPECT_NE(stat((peer_root_.path() + "/tmp/netscript_ran").c_str(), &st), 0);
}

}  // namespace
