/*
 * Sends ICMP echoes over a raw socket, one at a time, and derives a loss percentage from the
 * replies. myping_test_gateway zeroes the counters, picks the destination and calls myping; each
 * round there builds a packet, sends it and lets receive_reply pass incoming datagrams to
 * PING_ParseReply until one matches. The id and sequence number tie a reply to its request, and
 * the send time travels inside the packet. myping itself only adds to the sent and received
 * counts, so they run on across calls until the gateway test resets them.
 */
#include "common/ping.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/net_info.h"

namespace {

constexpr int kPacketSize = 64;
constexpr int kDataSize = 56;
constexpr int kWaitMs = 500;

int g_sent;
int g_received;
// Stays at total loss until a run that has sent something computes a figure.
int g_loss = 100;

// Ones' complement sum of big-endian 16-bit words; an odd last byte counts as the high half of a
// word. Carries are folded back in until 16 bits remain: a sum of 0x12345 becomes 0x2346 and the
// result is 0xDCB9.
uint16_t inet_checksum(const uint8_t* p, int len) {
  uint32_t sum = 0;
  for (int i = 0; i + 1 < len; i += 2) sum += (p[i] << 8) | p[i + 1];
  if (len & 1) sum += p[len - 1] << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

uint16_t our_id() { return static_cast<uint16_t>(getpid() & 0xFFFF); }

void build_echo(uint8_t* pkt, uint16_t seq) {
  memset(pkt, 0, kPacketSize);
  pkt[0] = 8;  // echo request
  wr_be16(pkt, 4, our_id());
  wr_be16(pkt, 6, seq);
  struct timeval tv;
  CLK_GetTimeOfDay(&tv);
  wr_be32(pkt, 8, static_cast<uint32_t>(tv.tv_sec));
  wr_be32(pkt, 12, static_cast<uint32_t>(tv.tv_usec));
  // Must come last: the sum covers the id, sequence and time stamp, and its own field has to be
  // zero while it is computed.
  wr_be16(pkt, 2, inet_checksum(pkt, kPacketSize));
}

// Receives until our reply to seq comes or the wait ends: other pings'
// replies, and on loopback our own request, must not use up the echo.
void receive_reply(int fd, const char* dest_text, uint16_t seq) {
  // One deadline for the whole call, so unrelated packets use up the wait instead of renewing it.
  const int64_t deadline = CLK_MonoMs() + kWaitMs;
  for (;;) {
    int w = CLK_PollFd(fd, POLLIN, deadline);
    if (w < 0) {
      printf("myping.c: Recv Error, %s\n", strerror(errno));
      return;
    }
    if (w == 0) {
      printf("myping.c: Time Out Recieving %s\n", dest_text);
      return;
    }
    uint8_t buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      perror("myping.c: recvfrom error");
      return;
    }
    struct timeval now;
    CLK_GetTimeOfDay(&now);
    PingReply r;
    const int got = PING_ParseReply(buf, static_cast<size_t>(n), our_id(), seq, now, &r);
    if (got < 0) {
      printf("myping.c: ICMP packets's length is less than 8\n");
      continue;
    }
    // A late reply to an earlier echo also ends here, because its sequence number differs; it is
    // not counted.
    if (got == 0) continue;
    printf("myping.c: %d byte from %s: icmp_seq=%2u ttl=%d rtt=%.3f ms\n", r.icmp_len, dest_text,
           seq, r.ttl, r.rtt_ms);
    ++g_received;
    return;
  }
}

}  // namespace

int PING_ParseReply(const uint8_t* buf, size_t n, uint16_t id, uint16_t seq, const struct timeval& now,
                    PingReply* reply) {
  // The header length is the datagram's own word: below the 20-byte
  // minimum the TTL would be read past what came.
  if (n < 1) return -1;
  // The low four bits give the header length in 32-bit words: 0x45 means 5 * 4 = 20 bytes.
  const size_t ip_len = (buf[0] & 0x0F) * 4u;
  // n < ip_len has to be tested before the subtraction, which is unsigned and would wrap.
  if (ip_len < 20 || n < ip_len || n - ip_len < 8) return -1;
  const uint8_t* icmp = buf + ip_len;
  const int icmp_len = static_cast<int>(n - ip_len);
  // Type 0 is an echo reply; our own request seen on loopback has type 8. *reply is not written in
  // this case.
  if (icmp[0] != 0 || rd_be16(icmp, 4) != id || rd_be16(icmp, 6) != seq) return 0;
  reply->icmp_len = icmp_len;
  reply->ttl = buf[8];
  reply->rtt_ms = 0;
  // The stamp takes the 8 bytes after the 8-byte ICMP header. Sent at 10 s 900000 us and back at
  // 11 s 100000 us gives 1000 - 800 = 200 ms.
  if (icmp_len >= 16)
    reply->rtt_ms = (now.tv_sec - static_cast<double>(rd_be32(icmp, 8))) * 1000.0 +
                    (now.tv_usec - static_cast<double>(rd_be32(icmp, 12))) / 1000.0;
  return 1;
}

int myping(uint32_t dest, int count) {
  struct protoent entry, *proto = nullptr;
  char pbuf[1024];
  if (getprotobynumber_r(IPPROTO_ICMP, &entry, pbuf, sizeof pbuf, &proto) != 0 || !proto) {
    perror("myping.c: Get ICMP protocol failed");
    return -1;
  }
  int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, proto->p_proto);
  if (fd < 0) {
    perror("myping.c: socket(SOCK_RAW) error");
    return -1;
  }
  int rcvbuf = 50 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);

  struct sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = dest;
  char dest_text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &to.sin_addr, dest_text, sizeof dest_text);
  printf("myping.c: PING 0x%08lX(%s): %d bytes data in ICMP packets.\n",
         static_cast<unsigned long>(dest), dest_text, kDataSize);

  for (int i = 0; i < count; ++i) {
    uint8_t pkt[kPacketSize];
    // g_sent grows after a successful send, so a failed round leaves its number to the next one.
    uint16_t seq = static_cast<uint16_t>(g_sent);
    build_echo(pkt, seq);
    int w = CLK_PollFd(fd, POLLOUT, CLK_MonoMs() + kWaitMs);
    if (w < 0) {
      printf("myping.c: Sendpacket, %s\n", strerror(errno));
    } else if (w == 0) {
      printf("myping.c: Time Out Sending To %s\n", dest_text);
    } else if (sendto(fd, pkt, sizeof pkt, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
      perror("myping.c: sendto error");
    } else {
      ++g_sent;
      receive_reply(fd, dest_text, seq);
    }
    // The pause follows failed rounds too, so five echoes take about 2.5 s or more.
    struct timespec pace = {0, kWaitMs * 1000 * 1000};
    if (CLK_NanoSleep(&pace, nullptr) != 0) printf("myping.c: nanosleep error!\n");
  }

  printf("\n--------------------PING statistics-------------------\n");
  if (g_sent == 0) {
    printf("0 packets transmitted, 0 received , 100%% lost\n");
  } else {
    // Whole percent, rounded down: 5 sent and 3 received give 40.
    g_loss = (g_sent - g_received) * 100 / g_sent;
    printf("%d packets transmitted, %d received , %d%% lost\n", g_sent, g_received, g_loss);
  }
  close(fd);
  // With count 5 the limit is 20 / 10 = 2 replies. g_received must have been zeroed before the run
  // for this to judge the run alone.
  return g_received < count * 4 / 10 ? -1 : 0;
}

int myping_test_gateway(int* loss, const uint32_t* dest) {
  g_sent = 0;
  g_received = 0;
  int rc;
  if (dest) {
    // All ones is what inet_addr returns for text it cannot read. It is refused before a packet
    // goes out, and *loss is left as it was.
    if (*dest == 0xFFFFFFFFu) {
      printf("myping.c: INPUT ERROR TO strtoul\n");
      printf("myping.c: NETWORK FAILURE\n");
      return -1;
    }
    rc = myping(*dest, 5);
    if (loss) *loss = g_loss;
  } else {
    uint32_t gateway = 0;
    if (COM_GetNetInfo(NETINFO_GATEWAY_WORD, "eth0", &gateway) != 0) {
      printf("myping.c: UNABLE TO FIND GATEWAY!!\n");
      printf("myping.c: NETWORK FAILURE\n");
      return -1;
    }
    rc = myping(gateway, 5);
    if (loss) *loss = g_loss;
    printf("Socket Lost : %d%%\n", g_loss);
  }
  printf(rc == 0 ? "myping.c: NETWORK SUCCESS\n" : "myping.c: NETWORK FAILURE\n");
  return rc;
}
