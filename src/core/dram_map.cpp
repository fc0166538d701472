/*
 * Maps the reserved memory region and hands its areas to the recorder and the DSP boards.
 * ReservedDramMap asks the board for the region, has DVR_ComputeDramLayout divide it, maps and
 * zeroes it, and fills one static record that the other routines read. The record threads'
 * arguments and the DSP maps are built from that record, so the mapping has to come first. The
 * threads get mapped pointers, while the DSP maps carry physical addresses. Releasing the region
 * invalidates every pointer taken from it.
 */
#include "core/dram_map.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "board/spi_dsp.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/ipcam_feed.h"
#include "hal/hal.h"

namespace {

tReservedDram g_dram{};

constexpr uint32_t kHdrAreaEnd = 4 * kMB;  // headers and the control block live below B + 4 MB

// Each unit gets 512 KB, but the total never falls below 1 MB: 0, 1 or 2 units give 1 MB, 4 units
// give 2 MB.
uint32_t pb_buf_total(int units) {
  return units <= 2 ? kMB : static_cast<uint32_t>(units) * 512 * 1024;
}

uint32_t phys_of(const tReservedDram* m, const void* p) {
  return m->phys + static_cast<uint32_t>(static_cast<const uint8_t*>(p) - m->base);
}

void set_entry(tDspMapEntry* e, uint8_t kind, uint32_t count, uint32_t hdr, uint32_t data,
               uint32_t size, uint32_t slot) {
  memset(e, 0, sizeof(*e));
  e->kind = kind;
  e->count = count;
  e->hdr_addr = hdr;
  e->data_addr = data;
  e->data_size = size;
  e->slot_size = slot;
}

void fill_pb_tables(tReservedDram* m, StateDesc* sd) {
  const tDramLayout& l = m->lay;
  int n = l.units;
  uint32_t per_unit = n > 0 ? l.pb_buf_size / static_cast<uint32_t>(n) : l.pb_buf_size;
  m->pb.hdr[0] = reinterpret_cast<HX320Hdr*>(m->base + l.pb_hdr_off);
  m->pb.buf[0] = m->base + l.pb_buf_off;
  for (int i = 1; i < n; ++i) {
    m->pb.hdr[i] = m->pb.hdr[i - 1] + kDramPbSlotsPerUnit;
    m->pb.buf[i] = m->pb.buf[i - 1] + per_unit;
    COM_DBG("[%d/%d] PB (Hdr, Buf) = (%p/%p, %p/%p)\n", i, n, static_cast<void*>(m->pb.hdr[i]),
            static_cast<void*>(m->pb.hdr[i - 1]), static_cast<void*>(m->pb.buf[i]),
            static_cast<void*>(m->pb.buf[i - 1]));
  }
  if (n == 1 && sd->TotalChips == 2) {
    // One decoding unit served by two chips: both decode from unit 0's slots.
    m->pb.hdr[1] = m->pb.hdr[0];
    m->pb.buf[1] = m->pb.buf[0];
    // Entry 1 now aliases entry 0, so channels sent to unit 1 still reach the only real slots.
    for (uint8_t& u : sd->ch_unit) u = 1;
    sd->shared_dec_mode = 2;
  } else if (sd->enc_kind == 4 && sd->TotalChips == 2) {
    sd->shared_dec_mode = 2;
  }
}

}  // namespace

int DVR_ComputeDramLayout(uint32_t size, int units, int k, int total_chnr, tDramLayout* out) {
  if (!out || units < 0 || units > kMaxPbUnits || k < 0 || k > total_chnr) return -1;
  tDramLayout l{};
  l.size = size;
  l.units = units;
  // Signed 64-bit arithmetic keeps a region under 6 MB from wrapping to a huge size. The result is
  // rounded down to steps of 4 MB: a 64 MB region gives 58, then 56 MB of ring data, and anything
  // below 10 MB gives 0 and is refused.
  int64_t r = (static_cast<int64_t>(size) - 6 * kMB) / (4 * kMB) * (4 * kMB);
  if (r <= 0) return -1;
  int64_t ip_buf = 0;
  int32_t ip_hdr = 0;
  if (k > 0 && k == total_chnr) {
    // With IP cameras only, they take half of the 16104 headers and all ring data but 4 MB, which
    // stays with the record ring.
    ip_hdr = 8052;
    ip_buf = r - 4 * kMB;
  } else if (k > 0) {
    // A mixed unit gives 990 headers per camera and a fixed 8 MB. Four cameras take 3960 headers
    // and leave 12144; 17 cameras would ask for 16830, more than the total, and the check below
    // refuses them.
    ip_hdr = 990 * k;
    ip_buf = 8 * kMB;
  }
  int64_t rec_buf = r - ip_buf;
  l.rec_hdr_cnt = static_cast<int32_t>(kDramRecHdrTotal) - ip_hdr;
  l.ipcam_hdr_cnt = ip_hdr;
  if (rec_buf <= 0 || (k > 0 && ip_buf <= 0) || l.rec_hdr_cnt <= 0) return -1;

  l.rec_hdr_off = 0;
  l.ipcam_hdr_off = static_cast<uint32_t>(l.rec_hdr_cnt) * 256;
  l.pb_hdr_off = kDramPbHdrOff;
  l.aa_hdr_off = kDramPbHdrOff + 2560 * static_cast<uint32_t>(units);
  l.rcb_off = l.aa_hdr_off + 256;
  l.rec_buf_off = 4 * kMB;
  l.rec_buf_size = static_cast<uint32_t>(rec_buf);
  l.ipcam_buf_off = l.rec_buf_off + l.rec_buf_size;
  l.ipcam_buf_size = static_cast<uint32_t>(ip_buf);
  l.pb_buf_off = 4 * kMB + static_cast<uint32_t>(r);
  l.pb_buf_size = pb_buf_total(units);
  l.aa_buf_off = l.pb_buf_off + l.pb_buf_size;

  // The playback headers start at 0x3EE800, so 28 units of 2560 bytes already reach 4 MB and fail
  // here, although kMaxPbUnits is higher.
  if (l.rcb_off + sizeof(RingCtrlBlock) > kHdrAreaEnd) return -1;
  // In a 64 MB region the playback data starts at 60 MB: seven units end at 63.5 MB and leave room
  // for the audio buffer, eight end at 64 MB and fail.
  if (static_cast<uint64_t>(l.aa_buf_off) + kDramAaBufSize > size) return -1;
  *out = l;
  return 0;
}

int ReservedDramMap(int board_fd, StateDesc* sd, int dsp_boards) {
  uint8_t info[8] = {};
  if (hal_ioctl(board_fd, kReqReservedDram, info) != 0) {
    COM_DBG("ioctl(0x%08lX) fails: %s\n", kReqReservedDram, strerror(errno));
    return kDramNoInfo;
  }
  uint32_t phys = rd_be32(info, 0);
  uint32_t size = rd_be32(info, 4);
  COM_DBG("Reserved DRAM Info: %d MB at 0x%08x\n", static_cast<int>(size / kMB), phys);

  int k = sd->total_ipcam > 0 ? sd->total_ipcam : 0;
  tDramLayout lay{};
  if (size < 4 * kMB ||
      DVR_ComputeDramLayout(size, sd->unit_cnt, k, sd->total_chnr, &lay) != 0) {
    COM_DBG("Error: Reserved DRAM NOT Enough (Only %dMB)! Stop execution!\n",
            static_cast<int>(size / kMB));
    return kDramNotEnough;
  }
  // The region's physical start is taken as the amount of memory left to the system below it, so a
  // low address means too little.
  uint32_t min_phys = sd->model_id <= 31 ? 60 * kMB : 64 * kMB;
  if (phys < min_phys) {
    COM_DBG("Error: System DRAM NOT Enough (Only %dMB)! Stop execution!\n",
            static_cast<int>(phys / kMB));
    return kDramSysNotEnough;
  }
  // A count that does not fit dsp_map becomes zero boards, so no map is built and the call can
  // still succeed.
  if (dsp_boards < 0 || dsp_boards > static_cast<int>(sizeof(g_dram.dsp_map) / sizeof(g_dram.dsp_map[0])))
    dsp_boards = 0;

  int fd = hal_open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC);
  if (fd < 0) {
    COM_DBG("open(/dev/mem) fails : %s\n", strerror(errno));
    return kDramNoMem;
  }
  void* p = hal_mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, phys);
  // Closing may change errno, so the mmap error is kept first; the mapping itself outlives the
  // descriptor.
  int map_errno = errno;
  hal_close(fd);
  if (p == MAP_FAILED) {
    COM_DBG("mmap(%d, 0x%08X) to the reserved memory fails: %s\n", static_cast<int>(size), phys,
            strerror(map_errno));
    return kDramMapFailed;
  }

  // The previous region is dropped only once the new one is mapped, so the failures above leave it
  // in place. This has to come before the fields below are filled, because the release resets the
  // whole record and can clear the ring bases in the descriptor.
  DVR_ReleaseReservedDram();
  tReservedDram& m = g_dram;
  m.base = static_cast<uint8_t*>(p);
  m.phys = phys;
  m.lay = lay;
  SPI_SetInfoWindow(m.base + lay.rcb_off);
  memset(m.base + lay.rcb_off, 0, sizeof(RingCtrlBlock));
  memset(m.base, 0, size);
  fill_pb_tables(&m, sd);

  sd->rec_hdr_base = reinterpret_cast<HX320Hdr*>(m.base + lay.rec_hdr_off);
  sd->rec_hdr_cnt = lay.rec_hdr_cnt;
  sd->rec_buf_base = m.base + lay.rec_buf_off;
  sd->ring_ctrl = reinterpret_cast<RingCtrlBlock*>(m.base + lay.rcb_off);
  sd->pb_ctrl = &m.pb;
  COM_DBG("HdrBase (Rec, IPCam, Pb, AA) = (%p, %p, %p, %p)\n",
          static_cast<void*>(m.base + lay.rec_hdr_off), static_cast<void*>(m.base + lay.ipcam_hdr_off),
          static_cast<void*>(m.base + lay.pb_hdr_off), static_cast<void*>(m.base + lay.aa_hdr_off));
  COM_DBG("BufBase (Rec, IPCam, Pb, AA) = (%p, %p, %p, %p)\n",
          static_cast<void*>(m.base + lay.rec_buf_off), static_cast<void*>(m.base + lay.ipcam_buf_off),
          static_cast<void*>(m.base + lay.pb_buf_off), static_cast<void*>(m.base + lay.aa_buf_off));

  for (int b = 0; b < dsp_boards; ++b) {
    m.dsp_map[b] = static_cast<tDspMemMap*>(calloc(kDspMapEntries, sizeof(tDspMapEntry)));
    if (!m.dsp_map[b]) {
      COM_DBG("SPI[%d] MALLOC(0, %d * %d) error : %s\n", b, 24, kDspMapEntries, strerror(errno));
      return kDramDspMapFailed;
    }
    m.dsp_boards = b + 1;
    DVR_BuildDspMemMap(&m, b, m.dsp_map[b]);
  }
  return kDramOk;
}

const tReservedDram* DVR_GetReservedDram() { return g_dram.base ? &g_dram : nullptr; }

void DVR_ReleaseReservedDram() {
  tReservedDram& m = g_dram;
  for (tDspMemMap*& map : m.dsp_map) {
    free(map);
    map = nullptr;
  }
  SPI_SetInfoWindow(nullptr);
  if (m.base) hal_munmap(m.base, m.lay.size);
  StateDesc* sd = DVR_GetStateDesc();
  // The descriptor's fields are cleared only when they point into this region, so ring bases set
  // from elsewhere stay.
  if (sd->rec_hdr_base && m.base &&
      reinterpret_cast<uint8_t*>(sd->rec_hdr_base) == m.base + m.lay.rec_hdr_off) {
    sd->rec_hdr_base = nullptr;
    sd->rec_hdr_cnt = 0;
    sd->rec_buf_base = nullptr;
    sd->ring_ctrl = nullptr;
    sd->pb_ctrl = nullptr;
  }
  m = tReservedDram{};
}

void DVR_BuildDspMemMap(const tReservedDram* m, int board, tDspMemMap* out) {
  const tDramLayout& l = m->lay;
  int unit = board < kMaxPbUnits ? board : 0;
  uint32_t per_unit = l.units > 0 ? l.pb_buf_size / static_cast<uint32_t>(l.units) : l.pb_buf_size;
  uint32_t rcb = m->phys + l.rcb_off;
  // Uses the unit's own table entry, which for one unit with two chips sends board 1 to unit 0's
  // slots; an empty entry falls back to the start of the area.
  uint32_t pb_hdr = m->pb.hdr[unit] ? phys_of(m, m->pb.hdr[unit]) : m->phys + l.pb_hdr_off;
  uint32_t pb_buf = m->pb.buf[unit] ? phys_of(m, m->pb.buf[unit]) : m->phys + l.pb_buf_off;
  // Kinds 2, 3 and 5 are fixed places of the boards' own, wherever the region lies.
  set_entry(&out->e[0], 0, 1, rcb, rcb, 1024, 256);
  set_entry(&out->e[1], 1, static_cast<uint32_t>(l.rec_hdr_cnt), m->phys + l.rec_hdr_off,
            m->phys + l.rec_buf_off, l.rec_buf_size, 256);
  set_entry(&out->e[2], 2, 500, 0x1FD00000, 0x1EC00000, 16 * kMB, 256);
  set_entry(&out->e[3], 3, 4, 0x1FD00000 + 500 * 256, 0x1FD00000 + 504 * 256, 64 * 1024, 256);
  set_entry(&out->e[4], 4, kDramPbSlotsPerUnit, pb_hdr, pb_buf, per_unit, 256);
  set_entry(&out->e[5], 5, 1, 0x1FCFFC00, 0x1FCFFC00, 1024, 1024);
  set_entry(&out->e[6], 6, 1, m->phys + l.aa_hdr_off, m->phys + l.aa_buf_off, kDramAaBufSize, 256);
}

// The channels are split at total_chnr - k with the cameras last: 16 channels with 4 cameras give
// the first and end pairs 0, 12 and 12, 16. The two records can point at each other through peer,
// so both must stay in place while either is used.
void DVR_BuildRecThreadArgs(const StateDesc* sd, tRecThreadArg* analog, tRecThreadArg* ipcam) {
  const tReservedDram& m = g_dram;
  const tDramLayout& l = m.lay;
  int k = sd->total_ipcam > 0 ? sd->total_ipcam : 0;
  bool enc_cb = sd->enc_kind >= 2 && sd->enc_kind <= 4;
  *analog = tRecThreadArg{};
  analog->hdr_base = m.base ? reinterpret_cast<HX320Hdr*>(m.base + l.rec_hdr_off) : nullptr;
  analog->buf_base = m.base ? m.base + l.rec_buf_off : nullptr;
  analog->hdr_count = l.rec_hdr_cnt;
  analog->buf_size = static_cast<int32_t>(l.rec_buf_size);
  analog->thread_id = kThRec;
  analog->first_ch = 0;
  analog->end_ch = sd->total_chnr - k;
  analog->wait_cb = enc_cb ? hx930_enc_wait_sema : nullptr;
  analog->index_cb = enc_cb ? DVR_RecIndexCallback : nullptr;
  analog->frame_cb = DVR_RecFrameNop;
  analog->peer = k > 0 ? ipcam : nullptr;

  *ipcam = tRecThreadArg{};
  ipcam->hdr_base = m.base ? reinterpret_cast<HX320Hdr*>(m.base + l.ipcam_hdr_off) : nullptr;
  ipcam->buf_base = m.base ? m.base + l.ipcam_buf_off : nullptr;
  ipcam->hdr_count = l.ipcam_hdr_cnt;
  ipcam->buf_size = static_cast<int32_t>(l.ipcam_buf_size);
  ipcam->thread_id = kThRecIPcam;
  ipcam->first_ch = sd->total_chnr - k;
  ipcam->end_ch = sd->total_chnr;
  ipcam->wait_cb = DVR_IPCamRecWait;
  ipcam->index_cb = DVR_IPCamIndexCallback;
  ipcam->frame_cb = DVR_IPCamLiveNotify;
  ipcam->peer = sd->bPureNVR ? nullptr : analog;
  DVR_IPCamFeedAttach(ipcam);  // the camera clients fill this ring
}
