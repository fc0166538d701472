/*
 * Writes stream data to newly made files. RTSP_SaveLinkList walks the pending list and has
 * RTSP_SaveRawData copy each ready frame out of the ring, while save_r_stream copies blocks
 * straight from a descriptor. Both get their file from make_file and close it themselves.
 */
#include "ipcam/rtsp_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/debug_print.h"
#include "hal/root_path.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_recv.h"

namespace {

// A new file under the root from a board-path template "<dir>/<name>_XXXXXX<suffix>".
// The name comes from the caller; it must stay a name.
int make_file(const char* dir, const char* name, const char* suffix) {
  if (!name || !*name || strchr(name, '/') || strstr(name, "..")) {
    COM_DBG("bad dump name\n");
    return -1;
  }
  std::string path = ROOT_ResolveForWrite(dir) + "/" + name + "_XXXXXX" + suffix;
  // mkstemps fills in the six X's in place and needs the suffix length to find them: 4 for ".raw".
  const int fd = mkstemps(path.data(), static_cast<int>(strlen(suffix)));
  if (fd < 0) COM_DBG("mkstemps(%s) failed : %s\n", path.c_str(), strerror(errno));
  return fd;
}

}  // namespace

int RTSP_SaveRawData(int fd, const RTSP_StreamRecord* st, const tIPCamFrameNode* n) {
  if (!st->view.ring_base || !n->data || n->size > static_cast<uint32_t>(st->view.ring_size)) return -1;
  const int size = st->view.ring_size, first = static_cast<int>(n->data - st->view.ring_base);
  if (first < 0 || first >= size) return -1;
  // A frame may wrap around the ring's end. In a ring of 1,000 bytes, a frame of 300 at offset 900
  // is written as 100 bytes, then 200 from the base.
  const int head = static_cast<int>(n->size) < size - first ? static_cast<int>(n->size) : size - first;
  if (write(fd, st->view.ring_base + first, static_cast<size_t>(head)) != head) return -1;
  const int rest = static_cast<int>(n->size) - head;
  if (rest > 0 && write(fd, st->view.ring_base, static_cast<size_t>(rest)) != rest) return -1;
  return static_cast<int>(n->size);
}

int RTSP_SaveLinkList(RTSP_StreamRecord* st, const char* name) {
  RTSP_ShowLinkList(st);
  const int fd = make_file("/ext_016", name, "");
  if (fd < 0) return -1;
  int n = 0;
  // Stops at the first frame that is not ready. A frame that can't be written is not counted.
  for (tIPCamFrameNode* cur = st->view.head; cur && cur->ready; cur = cur->next)
    if (RTSP_SaveRawData(fd, st, cur) >= 0) ++n;
  close(fd);
  return n;
}

int save_r_stream(int src, const char* name) {
  const int fd = make_file("/ext_000", name, ".raw");
  if (fd < 0) return -1;
  char block[kRtspBlockSize];
  int blocks = 0;
  for (ssize_t got; blocks < kRtspRawDumpBlocks && (got = read(src, block, sizeof block)) > 0; ++blocks)
    if (write(fd, block, static_cast<size_t>(got)) != got) break;
  close(fd);
  COM_DBG("Generate Raw Video Stream OK!\n");
  return blocks;
}
