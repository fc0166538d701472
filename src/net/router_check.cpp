// The router port check against the check server.
#include "net/router_check.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/dns_entry.h"
#include "hal/hal_board.h"
#include "net/ddns.h"
#include "net/dns_resolver.h"

namespace {

constexpr int kWriteWaitS = 30;
constexpr long kReplyWaitDefaultS = 30;

// Gives 1 when ready, 0 on timeout and -1 for any error. With seconds at 0 or below the deadline
// is already now, so it only checks the present state.
int wait_for(int fd, short events, int seconds) {
  const int rc = CLK_PollFd(fd, events, CLK_MonoMs() + (seconds > 0 ? seconds * 1000LL : 0));
  return rc < 0 ? -1 : rc;
}

// Connects with the 30-s bound of a send, so an unanswered SYN cannot hold
// the menu thread for minutes.
int connect_bounded(int fd, const struct sockaddr_in* sa) {
  const int flags = fcntl(fd, F_GETFL);
  // The flag is not put back, so the socket stays non-blocking after the connect. ROUTER_NetSend
  // therefore waits before each send and accepts EAGAIN.
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(sa), sizeof *sa) == 0) return 0;
  if (errno != EINPROGRESS) return -1;
  // Timeout and poll error are both reported as ETIMEDOUT, because the callers print errno.
  if (ROUTER_WaitWritable(fd) != 1) {
    errno = ETIMEDOUT;
    return -1;
  }
  // A refused connect also makes the socket writable; only SO_ERROR tells whether the connection
  // stands.
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
  if (err != 0) {
    errno = err;
    return -1;
  }
  return 0;
}

// The check server's host: the default DDNS service's, without its port.
std::string server_host() {
  // "name:80" becomes "name"; a host without a colon is kept whole.
  std::string host = DDNS_ServiceHost(0);
  const size_t colon = host.find(':');
  if (colon != std::string::npos) host.resize(colon);
  return host;
}

}  // namespace

// The port goes low byte first but the time high byte first: port 8080 (0x1F90) gives 0x90, 0x1F.
// Bytes 8 to 10 stay zero. The check byte is set last because it covers the bytes before it.
void ROUTER_BuildRequest(uint16_t port, uint32_t now, uint8_t req[kRouterRequestLen]) {
  memset(req, 0, kRouterRequestLen);
  req[0] = '@';
  req[1] = '2';
  req[2] = static_cast<uint8_t>(port & 0xFF);
  req[3] = static_cast<uint8_t>(port >> 8);
  req[4] = static_cast<uint8_t>(now >> 24);
  req[5] = static_cast<uint8_t>(now >> 16);
  req[6] = static_cast<uint8_t>(now >> 8);
  req[7] = static_cast<uint8_t>(now);
  req[11] = ROUTER_CheckByte(req);
}

// XOR of all bytes but the last. For port 8080 and time 0: 0x40 ^ 0x32 ^ 0x90 ^ 0x1F = 0xFD. A
// null request or another header gives 0.
uint8_t ROUTER_CheckByte(const uint8_t* req) {
  if (!req || req[0] != '@' || req[1] != '2') return 0;
  uint8_t x = 0;
  for (int i = 0; i < kRouterRequestLen - 1; ++i) x ^= req[i];
  return x;
}

// The reply carries no terminator, so it is compared by length. A failed recv (-1) or a partial
// reply ends in the size check with -5.
int ROUTER_ReplyResult(const char* reply, int len) {
  if (!reply || len != kRouterReplyLen) {
    COM_DBG("Client recv size not correct\n");
    return -5;
  }
  if (memcmp(reply, "__Success__", kRouterReplyLen) == 0) {
    COM_DBG("Connect DVR success!\n");
    return 0;
  }
  if (memcmp(reply, "Fail_Attemp", kRouterReplyLen) == 0) {
    COM_DBG("Fail to connect DVR!\n");
    return -3;
  }
  if (memcmp(reply, "Overloading", kRouterReplyLen) == 0) {
    COM_DBG("Server AP Overloading!\n");
    return -4;
  }
  COM_DBG("Returned value incorrect!\n");
  return -5;
}

int ROUTER_WaitWritable(int fd) { return wait_for(fd, POLLOUT, kWriteWaitS); }
int ROUTER_WaitReadable(int fd, int seconds) { return wait_for(fd, POLLIN, seconds); }

// Gives 1 when all bytes are sent, 0 when there is nothing to send and -1 on failure. The 30
// seconds apply to each wait, not to the whole buffer.
int ROUTER_NetSend(int fd, const void* buf, int len) {
  if (len <= 0) return 0;
  const auto* p = static_cast<const uint8_t*>(buf);
  int sent = 0;
  while (sent < len) {
    if (ROUTER_WaitWritable(fd) != 1) return -1;
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a SIGPIPE
    // that would end the process.
    const ssize_t n = send(fd, p + sent, static_cast<size_t>(len - sent), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return -1;
    sent += static_cast<int>(n);
  }
  return 1;
}

// Takes a dotted IPv4 address only; names are not resolved. The caller owns the returned
// descriptor, which is non-blocking, and must close it.
int ROUTER_TcpConnect(const char* host, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    printf("Create TCP/IP ERROR\n");
    return -1;
  }
  printf("CREATE TCP/IP SOCKET OK\n");
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (!host || inet_pton(AF_INET, host, &sa.sin_addr) != 1 || connect_bounded(fd, &sa) != 0) {
    printf("connect failed errno = %s, ip= %s:%hu\n", strerror(errno), host ? host : "", port);
    close(fd);
    return -1;
  }
  return fd;
}

// Gives 0 when the server reached the port. Otherwise -1 means no connection, -2 no usable socket
// or a failed send, -3 to -5 come from ROUTER_ReplyResult, -6 is a reply timeout and -7 a failed
// lookup.
int32_t CheckPortByApServer(uint16_t port) {
  uint8_t req[kRouterRequestLen];
  ROUTER_BuildRequest(port, static_cast<uint32_t>(CLK_Time(nullptr)), req);

  DNS_Entry entries[DNS_MAX_ENTRIES] = {};
  const std::string host = server_host();
  if (DNS_GetA(host.c_str(), entries) != 0) {
    COM_DBG("DNS_GetA() return error\n");
    return -7;
  }
  COM_DBG("Pass DNS_GetA()\n");

  int fd = -1;
  for (const DNS_Entry& e : entries) {
    // Empty entries and failed sockets are passed over, leaving fd negative. The first entry that
    // gets a socket decides: a failed connect returns -1 at once.
    if (!e.valid || (fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) < 0) {
      COM_DBG("socket() error : %s\n", e.valid ? strerror(errno) : "no address");
      continue;
    }
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kRouterCheckPort);
    // Copied without htonl, so the entry's address must already be in network byte order.
    sa.sin_addr.s_addr = e.addr;
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &sa.sin_addr, ip, sizeof ip);
    COM_DBG("ip = %s\n", ip);
    if (connect_bounded(fd, &sa) != 0) {
      COM_DBG("connect() error : %s\n", strerror(errno));
      close(fd);
      return -1;
    }
    break;
  }
  if (fd < 0) return -2;
  COM_DBG("Pass Connection to AP\n");
  if (ROUTER_NetSend(fd, req, sizeof req) != 1) {
    COM_DBG("Fail to client NetSend!\n");
    close(fd);
    return -2;
  }
  COM_DBG("Pass send info to AP\n");

  const int wait_s = static_cast<int>(HAL_BoardSettingInt("router.reply_wait", kReplyWaitDefaultS));
  if (ROUTER_WaitReadable(fd, wait_s) != 1) {
    COM_DBG("Client recv timeout %d seconds\n", wait_s);
    close(fd);
    return -6;
  }
  // The zero fill ends the string for the log line below, since recv adds no NUL.
  std::vector<char> reply(65536, 0);
  const ssize_t n = recv(fd, reply.data(), kRouterReplyLen, 0);
  const int rc = ROUTER_ReplyResult(reply.data(), static_cast<int>(n));
  COM_DBG("Returned string= %s\n\n", reply.data());
  close(fd);
  return rc;
}
