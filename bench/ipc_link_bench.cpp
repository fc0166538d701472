// One 20,856-byte message to the front end through the link's road (queue
// insert, sender thread, Unix socket, read whole by the front end) against
// a plain write and read of the same bytes over a socket pair. The figure
// to watch is the ratio of the two times.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/state/state_desc.h"
#include "hal/root_path.h"
#include "sim/sim_front_end.h"
#include "ui/ipc_link.h"

namespace {

bool read_full(int fd, void* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = read(fd, static_cast<uint8_t*>(buf) + got, n - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

std::vector<uint8_t> Message() {
  std::vector<uint8_t> m(kIPC_MaxMessage, 0x5A);
  tIPC_Header h;
  IPC_InitHeader(&h, kIPC_MenuPage, 0, 1);
  h.bodysize = kIPC_BodySize;
  memcpy(m.data(), &h, sizeof h);
  return m;
}

void BM_PlainSocketPair(benchmark::State& state) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  const std::vector<uint8_t> m = Message();
  std::vector<uint8_t> in(m.size());
  for (auto _ : state) {
    size_t put = 0;
    while (put < m.size()) put += static_cast<size_t>(write(sv[0], m.data() + put, m.size() - put));
    read_full(sv[1], in.data(), in.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.size()));
  close(sv[0]);
  close(sv[1]);
}
BENCHMARK(BM_PlainSocketPair);

void BM_LinkRoad(benchmark::State& state) {
  char dir[] = "/tmp/ipcbench-XXXXXX";
  const std::string root = mkdtemp(dir);
  mkdir((root + "/var").c_str(), 0755);
  ROOT_Set(root);
  StateDesc* sd = DVR_GetStateDesc();
  tIPC* link = IPC_Create(sd, 0);
  int fd = -1;
  for (int i = 0; i < 1000 && (fd = FE_ConnectPath("/var/MONITOR_00_IPC_DATA")) < 0; ++i) usleep(1000);
  if (fd < 0) {
    state.SkipWithError("no link");
    return;
  }
  while (!link->DataIPC.SendThread.active) usleep(1000);
  const std::vector<uint8_t> m = Message();
  tIPC_Header h;
  memcpy(&h, m.data(), sizeof h);
  std::vector<uint8_t> in(m.size());
  for (auto _ : state) {
    IPC_QueueMessage(&link->DataIPC.SendThread, &h, m.data() + sizeof h, 1);
    read_full(fd, in.data(), in.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.size()));
  close(fd);
  IPC_Destroy(link);
  IPC_CloseTriggerLog();
  std::string rm = "rm -rf " + root;
  if (system(rm.c_str()) != 0) state.SkipWithError("cleanup");
}
BENCHMARK(BM_LinkRoad);

}  // namespace
