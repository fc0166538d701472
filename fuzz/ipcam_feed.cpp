// Frames as camera clients queue them from the network: a list of nodes
// through the IP-camera ring feed, then the stored stream headers through
// the DTS reader, and the web layer's hand-back calls with the indexes it
// sends. Input: per node a kind, codec, picture type, receive-ring offset
// and the frame bytes; the reader's position first.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/state/state_desc.h"
#include "core/ipcam_feed.h"
#include "core/rec_callbacks.h"
#include "core/ring_slot.h"
#include "core/web_pb.h"
#include "fuzz_support.h"

namespace {
constexpr int kSlots = 16;
constexpr uint32_t kBuf = 1 << 20;
constexpr uint32_t kRx = 1 << 18;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  static HX320Hdr* hdr = static_cast<HX320Hdr*>(aligned_alloc(256, sizeof(HX320Hdr) * kSlots));
  static std::vector<uint8_t> buf(kBuf), rx(kRx);
  static bool once = [] {
    DVR_InitWebPbRecords();
    return true;
  }();
  (void)once;
  memset(hdr, 0, sizeof(HX320Hdr) * kSlots);
  tRecThreadArg a{};
  a.hdr_base = hdr;
  a.buf_base = buf.data();
  a.hdr_count = kSlots;
  a.buf_size = kBuf;
  DVR_IPCamFeedAttach(&a);
  FuzzInput in(data, size);
  DVR_IPCamIndexCallback(in.U16() * 16, 0, 0);
  tIPCamClientView c{};
  c.ch = in.U8() & 31;
  c.param[0] = c.param[1] = 1;
  c.ring_base = rx.data();
  c.ring_size = kRx;
  c.width = in.U16();
  c.height = in.U16();
  for (int k = 0; k < 16 && in.Left(); ++k) {
    auto* n = static_cast<tIPCamFrameNode*>(calloc(1, sizeof(tIPCamFrameNode)));
    n->kind = static_cast<int8_t>(in.U8());
    n->codec = in.U8() % 4;
    n->pic_type = in.U8();
    n->ready = 1;
    uint32_t at = in.U16() * 4u % kRx;
    std::string bytes = in.Piece();
    // The frame lies in the receive ring, maybe across its end.
    for (size_t i = 0; i < bytes.size(); ++i) rx[(at + i) % kRx] = uint8_t(bytes[i]);
    n->data = rx.data() + at;
    n->size = static_cast<uint32_t>(bytes.size());
    n->serial = k;
    if (!c.head) {
      c.head = c.tail = n;
    } else {
      c.tail->next = n;
      n->prev = c.tail;
      c.tail = n;
    }
  }
  if (c.head) DVR_AddRecBufCallback(&c);
  // The feed keeps what it cannot store yet (a last size-0 node, nodes not
  // ready) at the head for the client's next call: the client owns them.
  for (tIPCamFrameNode* n = c.head; n;) {
    tIPCamFrameNode* next = n->next;
    free(n);
    n = next;
  }
  for (int i = 0; i < kSlots; ++i)
    if (SLOT_GetSema(&hdr[i]) && uint32_t{hdr[i].voff} + 32 <= kBuf)
      pes_get_dts_ms(buf.data() + uint32_t{hdr[i].voff});
  // The web layer's slot and index words.
  for (int k = 0; k < 4 && in.Left(); ++k) {
    uint32_t slot = in.U8();
    int idx = static_cast<int8_t>(in.U8());
    WebPbLockBuffer(slot, idx);
    WebPbUnlockSema(slot, in.U16(), idx);
  }
  DVR_IPCamFeedAttach(nullptr);
  return 0;
}
