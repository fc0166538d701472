// ICMP echo client (64-byte echoes, 0.5-s waits, 0.5-s pace) and the
// gateway test of the factory self-test. One caller at a time: the
// counters are module words.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

// dest in network byte order. 0 when at least count * 4 / 10 replies came
// back, else -1.
int myping(uint32_t dest, int count);
// dest null: the default gateway of eth0. Stores the loss percentage.
int myping_test_gateway(int* loss, const uint32_t* dest);

// One datagram of the raw socket: the IP header, then the ICMP message.
struct PingReply {
  int icmp_len;   // bytes after the IP header
  int ttl;
  double rtt_ms;  // from the time stamp the echo carries back, 0 without one
};
// 1 when it is the echo reply to id and seq (*reply filled; now is the
// time it came), 0 for any other packet, -1 when it cannot hold an echo
// (no whole IP header, or fewer than 8 bytes after it).
int PING_ParseReply(const uint8_t* buf, size_t n, uint16_t id, uint16_t seq, const struct timeval& now,
                    PingReply* reply);
