// The whole program's web door: connections from one address that send
// nothing, and from another that send a header line now and then, keep no
// Digest login from its answer; a body declared too large is answered and
// the connection closed without a byte of it read.
// ctest-labels: web
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "dvr_run.h"
#include "test_util.h"

namespace {

int ConnectFrom(const char* from, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in src = {}, dst = {};
  src.sin_family = dst.sin_family = AF_INET;
  inet_pton(AF_INET, from, &src.sin_addr);
  dst.sin_port = htons(static_cast<uint16_t>(port));
  dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// What the server sends until it closes (false when it keeps the connection
// past ms).
bool ReadToClose(int fd, std::string* got, int ms) {
  const int64_t end = CLK_HostMonoMs() + ms;
  for (;;) {
    const int64_t left = end - CLK_HostMonoMs();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
    got->append(buf, static_cast<size_t>(n));
  }
}

TEST(web_door_e2e, HeldConnectionsKeepNoLoginWaitingAndARefusedBodyCloses) {
  e2e::Recorder rec("", {"--guioff"});
  ASSERT_TRUE(rec.WaitWeb()) << rec.Log();
  const int port = rec.web_port();
  std::vector<int> held;
  for (int i = 0; i < 200; ++i) held.push_back(ConnectFrom("127.0.0.2", port));
  for (int i = 0; i < 20; ++i) {
    const int fd = ConnectFrom("127.0.0.3", port);
    const char line[] = "GET /auth/login HTTP/1.1\r\nHost: x\r\n";
    if (fd >= 0) {
      EXPECT_EQ(write(fd, line, sizeof line - 1), static_cast<ssize_t>(sizeof line - 1));
    }
    held.push_back(fd);
  }
  for (int i = 0; i < 3; ++i) {
    const std::string out =
        testutil::Run({"/usr/bin/curl", "-s", "--max-time", "20", "--digest", "-u", "admin:1234",
                       "http://127.0.0.1:" + std::to_string(port) + "/auth/login"},
                      {}, 60000)
            .out;
    EXPECT_TRUE(out.find("<p>ID=[") != std::string::npos ||
                out.find("There is another administrator online") != std::string::npos)
        << out;
  }

  const int fd = ConnectFrom("127.0.0.1", port);
  ASSERT_GE(fd, 0);
  const std::string head = "POST /info.get HTTP/1.1\r\nHost: x\r\nContent-Length: 104857600\r\n\r\n";
  ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  std::string got;
  EXPECT_TRUE(ReadToClose(fd, &got, 30000)) << got;
  EXPECT_EQ(got.rfind("HTTP/1.1 413", 0), 0u) << got;
  close(fd);
  for (int h : held)
    if (h >= 0) close(h);
}

}  // namespace
