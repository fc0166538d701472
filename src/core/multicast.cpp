/*
 * Cuts frames into UDP datagrams and sends them to multicast groups, with one socket per channel
 * and stream held in a fixed table. MULTICAST_SetupSocket has to open a pair before
 * MULTICAST_SendData puts anything on the wire for it. Opening and closing both swap the
 * descriptor out of its atomic before calling close, so two callers never close the same one.
 * Playback audio uses a slot of the same table and the same two calls.
 */
#include "core/multicast.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "hal/hal_board.h"

namespace {

struct Pair {
  // 0 marks a closed pair, hence the tests for fd > 0.
  std::atomic<int> fd{0};
  sockaddr_in dst{};
  char group[20] = {};
};

Pair g_pairs[kMcastChannels * 2];
std::atomic<int64_t> g_last_fail{-1};  // second of the last printed failure, all pairs

// Null outside channels 0 to 31 and streams 0 to 1, which callers take as nothing to do. Channel
// 16, stream 1 is slot 33.
Pair* pair_of(int ch, int stream) {
  if (ch < 0 || ch >= kMcastChannels || stream < 0 || stream > 1) return nullptr;
  return &g_pairs[2 * ch + stream];
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace

int MULTICAST_AudioModel(uint32_t model_id) {
  return model_id == 6 || model_id == 8 || model_id == 0x80;
}

// Channel 3 gives .40 and .41. Channel 24, with .250 and .251, is the last whose text is a valid
// address; from 25 up inet_pton refuses it and the setup returns -1.
void MULTICAST_GroupOf(int ch, int stream, char out[20]) {
  snprintf(out, 20, "224.192.168.%d", 10 * ch + 10 + (stream ? 1 : 0));
}

int MULTICAST_SetupSocket(int ch, int stream, const char* group, int port, int close_only) {
  Pair* p = pair_of(ch, stream);
  if (!p) return -1;
  // The old socket goes before the group is checked, so a refused group leaves the pair closed,
  // not on its former group.
  int old = p->fd.exchange(0);
  if (old > 0) close(old);
  if (close_only) return 0;
  // A group past .255 would read as the broadcast address: only a true
  // multicast group is accepted.
  in_addr a{};
  if (!group || inet_pton(AF_INET, group, &a) != 1 || !IN_MULTICAST(ntohl(a.s_addr))) {
    COM_DBG("[%s() %d] CH%02d: not a multicast group: %s\n", __func__, __LINE__, ch,
            group ? group : "(null)");
    return -1;
  }
  p->dst = sockaddr_in{};
  p->dst.sin_family = AF_INET;
  p->dst.sin_port = htons(static_cast<uint16_t>(port));
  p->dst.sin_addr = a;
  snprintf(p->group, sizeof p->group, "%s", group);
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    COM_DBG("Create MultiCast ERROR\n");
    return -1;
  }
  unsigned char ttl = kMcastTtl;
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  // The board sends where its routing table says; a board setting may name
  // the interface (the stand-in board keeps the stream on loopback).
  std::string ifa = HAL_BoardSetting("net.multicast_if");
  in_addr ia{};
  if (!ifa.empty() && inet_pton(AF_INET, ifa.c_str(), &ia) == 1)
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &ia, sizeof ia);
  // Stored last, because a sender that loads a positive descriptor goes straight on to use dst.
  p->fd = fd;
  return 0;
}

void MULTICAST_SendData(int ch, int stream, int type, uint32_t serial, uint32_t len,
                        const uint8_t* data) {
  Pair* p = pair_of(ch, stream);
  if (!p) return;
  const bool hx84 = MULTICAST_AudioModel(DVR_GetStateDesc()->model_id);
  // One buffer per thread keeps concurrent senders from mixing their datagrams and keeps this
  // large array off the stack.
  static thread_local uint8_t buf[kMcastHeaderLen + kMcastChunk];
  uint32_t done = 0;
  uint8_t frag = 0;
  // The test sits at the end so that a frame of length 0 still sends one datagram, the bare
  // header.
  do {
    // A frame of 120,000 bytes goes out as 57,344, 57,344 and 5,312 bytes, numbered 0, 1 and 2.
    uint32_t chunk = len - done > kMcastChunk ? kMcastChunk : len - done;
    // Loaded again for each fragment, so a pair closed in mid-frame sends no further fragments.
    int fd = p->fd.load();
    if (fd > 0) {
      auto* h = reinterpret_cast<McastHeader*>(buf);
      memcpy(h->magic, hx84 ? "HX84" : "HX94", 4);
      h->zero[0] = h->zero[1] = 0;
      h->fragment = frag;
      h->type = static_cast<uint8_t>(type);
      put_be32(h->serial, serial);
      put_be32(h->total, len);
      if (chunk) memcpy(buf + kMcastHeaderLen, data + done, chunk);
      size_t n = kMcastHeaderLen + chunk;
      ssize_t w = sendto(fd, buf, n, 0, reinterpret_cast<const sockaddr*>(&p->dst),
                         sizeof p->dst);
      if (w < static_cast<ssize_t>(n)) {
        // Saved first, since the clock call and the print may change errno.
        int err = errno;
        int64_t now = CLK_Time(nullptr);
        // The exchange lets one failure per second through to the log, whichever pair it came
        // from.
        if (g_last_fail.exchange(now) != now)
          COM_DBG("[%s() %d] CH%02d: sendto(%dbytes) fails on %s: %s\n", __func__, __LINE__, ch,
                  int(n), p->group, strerror(err));
        return;
      }
    }
    done += chunk;
    ++frag;
  } while (done < len);
}

void MULTICAST_CloseAll() {
  for (auto& p : g_pairs) {
    int fd = p.fd.exchange(0);
    if (fd > 0) close(fd);
  }
}

namespace {
constexpr int kPbAudioCh = 16;
constexpr uint32_t kAudioBlock = 1024;
constexpr uint32_t kAudioSend = 1000;

bool pb_audio_on() {
  const StateDesc* sd = DVR_GetStateDesc();
  return sd->brand_id == kMcastBrand && MULTICAST_AudioModel(sd->model_id);
}
}  // namespace

void MULTICAST_PbAudioStart() {
  if (pb_audio_on()) MULTICAST_SetupSocket(kPbAudioCh, 1, "224.192.168.1", kMcastPort, 0);
}

void MULTICAST_PbAudioSend(uint32_t serial, const uint8_t* audio, uint32_t size) {
  if (!audio || !pb_audio_on()) return;
  // A size of 4,096 gives four datagrams, from offsets 0, 1,024, 2,048 and 3,072. A last block is
  // sent only if it holds at least 1,000 bytes.
  for (uint32_t off = 0; off + kAudioSend <= size; off += kAudioBlock)
    MULTICAST_SendData(kPbAudioCh, 1, 1, serial, kAudioSend, audio + off);
}
