// The two senders of bench/rtsp_serve.sh, fed at 25 fps from an H.264
// file cut at its access-unit delimiters (x264's aud=1):
//   rtsp_bench_server serve <file>            the RTSP server on port 554
//                                             (login user/pass), channel 0
//   rtsp_bench_server plain <file> <port> <n> a plain TCP sender writing the
//                                             same interleaved RTP bytes to n
//                                             connections it accepts
// Each prints "ready" once it listens, runs until its standard input
// closes, and then prints "cpu_s=<its user+system CPU seconds since ready>".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/md5.h"
#include "ipcam/rtsp_server.h"
#include "ipcam/rtsp_server_pack.h"

namespace {

// Cuts an H.264 file into access units in memory and sends them round and round, either through
// the RTSP server or as ready-cut packets over plain sockets. Both modes open their listener, call
// Ready, run Pace and finish with PrintCpu, which subtracts the reading Ready took. Pace sends
// from the calling thread while a helper waits on standard input and raises g_stop. A frame's key
// flag means that its first NAL after the delimiter is an SPS.
struct Frame {
  std::string bytes;
  int key;
};

std::vector<Frame> LoadFrames(const char* path) {
  std::ifstream f(path, std::ios::binary);
  const std::string es((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::string aud("\0\0\0\1\x09", 5);
  std::vector<Frame> out;
  for (size_t at = es.find(aud); at != std::string::npos;) {
    const size_t next = es.find(aud, at + 5);
    // Skips six bytes: the start code, the delimiter's NAL header and its one payload byte. The
    // unit then opens with the next four-byte start code, which puts that NAL's header at au[4];
    // 0x67 & 0x1F gives 7, an SPS.
    std::string au = es.substr(at + 6, next == std::string::npos ? std::string::npos : next - at - 6);
    const int key = au.size() > 4 && (au[4] & 0x1F) == 7;
    out.push_back({std::move(au), key});
    at = next;
  }
  return out;
}

// Gives the server the digest HA1, the MD5 of user:realm:password, as 32 hex digits and a
// terminator; any other user name gets -1.
int Lookup(void*, const char* user, const char* realm, char ha1[33]) {
  if (strcmp(user, "user") != 0) return -1;
  COM_MakeStrMD5(ha1, (std::string(user) + ":" + realm + ":pass").c_str());
  ha1[32] = '\0';
  return 0;
}

std::atomic<bool> g_stop{false};

// Calls each(frame) at 25 fps, round the frames, until stdin closes.
template <typename Fn>
void Pace(const std::vector<Frame>& frames, Fn each) {
  std::thread watch([] {
    char c;
    while (read(0, &c, 1) > 0) {
    }
    g_stop = true;
  });
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (size_t i = 0; !g_stop; i = (i + 1) % frames.size()) {
    each(frames[i]);
    // Each deadline is counted from the one before, not from now, so the time spent in each() does
    // not add up to drift. The carry keeps tv_nsec below a full second, as clock_nanosleep
    // requires: 980,000,000 + 40,000,000 becomes 20,000,000 in the next second.
    next.tv_nsec += 40000000;
    if (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
  watch.join();
}

double CpuSeconds() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double g_cpu_at_ready;

// Loading and cutting the file is no part of serving.
void Ready() {
  g_cpu_at_ready = CpuSeconds();
  printf("ready\n");
  // Output to a pipe is buffered, so without the flush a waiting script would not see the line.
  fflush(stdout);
}

void PrintCpu() { printf("cpu_s=%.3f\n", CpuSeconds() - g_cpu_at_ready); }

int Serve(const std::vector<Frame>& frames) {
  auto* srv = static_cast<tRTSPServer*>(calloc(1, sizeof(tRTSPServer)));
  snprintf(srv->address, sizeof srv->address, "127.0.0.1");
  if (RTSP_ServerCreate(srv, Lookup, nullptr) != 0) return 1;
  RTSP_AddSdpMedia(0, -1, 99, 1280, 720, nullptr, 0, srv);
  Ready();
  Pace(frames, [&](const Frame& f) {
    RTSP_AddRawData(0, 0, 99, static_cast<int>(f.bytes.size()), reinterpret_cast<const uint8_t*>(f.bytes.data()),
                    f.key, srv);
  });
  RTSP_ServerDestroy(srv);
  free(srv);
  PrintCpu();
  return 0;
}

// The interleaved RTP bytes of each frame, as the server cuts them.
std::vector<std::string> Interleave(const std::vector<Frame>& frames) {
  std::vector<std::string> out;
  uint16_t seq = 0;
  uint32_t ts = 0;
  for (const Frame& f : frames) {
    std::string bytes;
    tRtspPacker p;
    RTSP_PackerStart(&p, reinterpret_cast<const uint8_t*>(f.bytes.data()), static_cast<int>(f.bytes.size()), 99);
    uint8_t buf[kRtspPacketRoom];
    for (int last = 0; !last;) {
      // The payload goes in behind room for the interleaved prefix and the 12-byte RTP header,
      // which are written afterwards because they need its length and the last flag.
      const int n = RTSP_PackNext(&p, buf + kRtspInterleavedLen + 12, &last);
      if (n < 0) break;
      RTSP_WriteRtpHeader(buf + kRtspInterleavedLen, 99, last, seq++, ts, 0x7792BE4E);
      RTSP_WriteInterleaved(buf, 0, 12 + n);
      bytes.append(reinterpret_cast<char*>(buf), static_cast<size_t>(kRtspInterleavedLen + 12 + n));
    }
    // 90,000 clock ticks a second over 25 frames is 3,600 a frame.
    ts += 3600;
    out.push_back(std::move(bytes));
  }
  return out;
}

int Plain(const std::vector<Frame>& frames, int port, int n) {
  const std::vector<std::string> wire = Interleave(frames);
  const int ls = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(ls, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(ls, 64) != 0) return 1;
  Ready();
  std::vector<int> conns;
  while (static_cast<int>(conns.size()) < n) {
    const int c = accept(ls, nullptr, nullptr);
    if (c >= 0) conns.push_back(c);
  }
  size_t i = 0;
  Pace(frames, [&](const Frame&) {
    // The packets were cut in advance, so each round of the file repeats the same sequence numbers
    // and timestamps.
    const std::string& b = wire[i++ % wire.size()];
    for (int c : conns) {
      for (size_t done = 0; done < b.size();) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a fatal SIGPIPE; the error drops the rest of this frame for
        // that connection alone.
        const ssize_t w = send(c, b.data() + done, b.size() - done, MSG_NOSIGNAL);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
      }
    }
  });
  for (int c : conns) close(c);
  close(ls);
  PrintCpu();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "serve") == 0) return Serve(LoadFrames(argv[2]));
  if (argc >= 5 && strcmp(argv[1], "plain") == 0) return Plain(LoadFrames(argv[2]), atoi(argv[3]), atoi(argv[4]));
  fprintf(stderr, "usage: %s serve <file> | plain <file> <port> <connections>\n", argv[0]);
  return 2;
}
