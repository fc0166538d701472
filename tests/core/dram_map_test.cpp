// ctest-labels: core
#include "core/dram_map.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board/spi_dsp.h"
#include "hal/root_path.h"
#include "common/state/state_desc.h"
#include "core/ipcam_feed.h"
#include "hal/hal.h"
#include "sim/board.h"
#include "sim/mem_window.h"
#include "test_util.h"

namespace {

// Checks how the reserved memory is divided, first as plain arithmetic in DVR_ComputeDramLayout
// and then through a simulated board and memory window. In the device tests, Map writes the
// settings and calls ReservedDramMap, which fills the mapping, the descriptor sd and the tables
// for the DSP boards. The later checks compare those three with one another, so the fields of sd
// have to be set before Map is called. TearDown releases the mapping before it closes the device
// and drops the simulated memory.
constexpr uint32_t MB = 1024 * 1024;

// One row of input (size, units, k IP cameras out of total channels) and the expected result. The
// offsets count from the start of the region; the two header fields are counts of 256-byte
// headers, not bytes.
struct LayoutCase {
  const char* name;
  uint32_t size;
  int units, k, total;
  int32_t rec_hdr, ip_hdr;
  uint32_t rec_buf_off, rec_buf, ip_buf_off, ip_buf, pb_buf_off, pb_buf, aa_hdr_off, aa_buf_off;
};

TEST(dram_map, LayoutTable) {
  // The 16104 headers take 16104 * 256 = 0x3EE800 bytes, which is where the playback headers
  // start. Four cameras take 4 * 990 = 3960 of them and 8 MB of buffer, so 4 + 48 + 8 reaches the
  // playback buffer at 60 MB. With IP cameras only, the headers are split in half. One unit gets 1
  // MB of playback buffer, several get 512 KB each.
  const LayoutCase cases[] = {
      {"64 MB, no IP, one unit", 64 * MB, 1, 0, 8, 16104, 0, 4 * MB, 56 * MB, 60 * MB, 0, 60 * MB,
       1 * MB, 0x3EE800 + 2560, 61 * MB},
      {"four IP cameras", 64 * MB, 1, 4, 8, 16104 - 3960, 3960, 4 * MB, 48 * MB, 52 * MB, 8 * MB,
       60 * MB, 1 * MB, 0x3EE800 + 2560, 61 * MB},
      {"all IP", 64 * MB, 1, 8, 8, 8052, 8052, 4 * MB, 4 * MB, 8 * MB, 52 * MB, 60 * MB, 1 * MB,
       0x3EE800 + 2560, 61 * MB},
      {"three units", 64 * MB, 3, 0, 8, 16104, 0, 4 * MB, 56 * MB, 60 * MB, 0, 60 * MB,
       3 * 512 * 1024, 0x3EE800 + 3 * 2560, 60 * MB + 3 * 512 * 1024},
      {"smallest that fits", 10 * MB, 1, 0, 8, 16104, 0, 4 * MB, 4 * MB, 8 * MB, 0, 8 * MB, 1 * MB,
       0x3EE800 + 2560, 9 * MB},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    tDramLayout l{};
    ASSERT_EQ(DVR_ComputeDramLayout(c.size, c.units, c.k, c.total, &l), 0);
    EXPECT_EQ(l.rec_hdr_cnt, c.rec_hdr);
    EXPECT_EQ(l.ipcam_hdr_cnt, c.ip_hdr);
    EXPECT_EQ(l.rec_hdr_off, 0u);
    // The IP headers follow the record headers directly and share the same ring space.
    EXPECT_EQ(l.ipcam_hdr_off, static_cast<uint32_t>(c.rec_hdr) * 256);
    EXPECT_EQ(l.pb_hdr_off, 0x3EE800u);
    EXPECT_EQ(l.rec_buf_off, c.rec_buf_off);
    EXPECT_EQ(l.rec_buf_size, c.rec_buf);
    EXPECT_EQ(l.ipcam_buf_off, c.ip_buf_off);
    EXPECT_EQ(l.ipcam_buf_size, c.ip_buf);
    EXPECT_EQ(l.pb_buf_off, c.pb_buf_off);
    EXPECT_EQ(l.pb_buf_size, c.pb_buf);
    EXPECT_EQ(l.aa_hdr_off, c.aa_hdr_off);
    EXPECT_EQ(l.rcb_off, c.aa_hdr_off + 256);
    EXPECT_EQ(l.aa_buf_off, c.aa_buf_off);
  }
}

TEST(dram_map, LayoutsThatDoNotFitAreRefused) {
  // Two rows by the numbers: 17 cameras would need 17 * 990 = 16830 headers, more than the 16104
  // there are. In 10 MB, four units at 512 KB fill the last 2 MB from offset 8 MB, which leaves no
  // room for the buffer behind them.
  struct { const char* name; uint32_t size; int units, k, total; } cases[] = {
      {"3 MB", 3 * MB, 1, 0, 8},
      {"9 MB leaves no record buffer", 9 * MB, 1, 0, 8},
      {"8 MB with four IP cameras", 8 * MB, 1, 4, 8},
      {"18 MB minus the IP buffer", 17 * MB, 1, 4, 8},
      {"all IP with 12 MB", 12 * MB, 1, 8, 8},
      {"IP headers past the record ring", 64 * MB, 1, 17, 32},
      {"playback after the region", 10 * MB, 4, 0, 8},
  };
  for (auto& c : cases) {
    tDramLayout l{};
    EXPECT_EQ(DVR_ComputeDramLayout(c.size, c.units, c.k, c.total, &l), -1) << c.name;
  }
}

// A stand-in main board device that answers the core's requests.
int board_ioctl(void*, unsigned long req, void* arg) { return SIM_CoreBoardRequest(req, arg); }
const HalDeviceOps kDramBoardOps = {"main", nullptr, board_ioctl, nullptr, nullptr, nullptr, nullptr};

class dram_map_device : public ::testing::Test {
 protected:
  void SetUp() override {
    SIM_RegisterMemWindow();
    HAL_RegisterDevice("/dev/hx320_main", &kDramBoardOps, nullptr);
    sd = DVR_GetStateDesc();
    sd->model_id = 0x20;
    sd->total_chnr = 8;
    sd->total_ipcam = 0;
    sd->unit_cnt = 1;
    sd->TotalChips = 1;
    // Kind 2 is the one that gets a wait and an index callback in the record thread arguments; the
    // test of those switches to 5 to see them gone.
    sd->enc_kind = 2;
    sd->bPureNVR = 0;
  }
  void TearDown() override {
    // The mapping goes first, while the device is still open and the simulated memory behind it
    // still exists.
    DVR_ReleaseReservedDram();
    if (fd >= 0) hal_close(fd);
    SIM_ResetReservedDram();
    HAL_UnregisterDevice("/dev/hx320_main");
  }
  // Replaces the whole settings file, so a row never inherits a value from the one before. The
  // device is opened on the first call and kept for later ones; boards is the number of DSP boards
  // that get a memory map.
  int Map(const std::string& settings, int boards = 0) {
    testutil::WriteFile(root.path() + "/board/settings", settings);
    SIM_ReloadSettings();
    SIM_ResetReservedDram();
    if (fd < 0) fd = hal_open("/dev/hx320_main", O_RDWR);
    return ReservedDramMap(fd, sd, boards);
  }
  testutil::TempRoot root;
  StateDesc* sd = nullptr;
  int fd = -1;
};

TEST_F(dram_map_device, ErrorRows) {
  // 0x3E00000 is 62 MB. The two rows with that start address differ only in the model, so the
  // model alone decides between kDramOk and kDramSysNotEnough.
  struct { const char* name; uint32_t model; int k; std::string settings; int want; } rows[] = {
      {"3 MB", 0x20, 0, "board.dram_size = 0x300000\n", kDramNotEnough},
      {"8 MB with k = 4", 0x20, 4, "board.dram_size = 0x800000\n", kDramNotEnough},
      {"P 62 MB, model 0x10", 0x10, 0, "board.dram_phys = 0x3E00000\nboard.dram_size = 0x1000000\n",
       kDramOk},
      {"P 62 MB, model 0x60", 0x60, 0, "board.dram_phys = 0x3E00000\nboard.dram_size = 0x1000000\n",
       kDramSysNotEnough},
      {"/dev/mem refused", 0x20, 0, "board.dram_size = 0x1000000\nboard.mem_refuse = 1\n",
       kDramNoMem},
  };
  for (auto& r : rows) {
    sd->model_id = r.model;
    sd->total_ipcam = static_cast<int8_t>(r.k);
    EXPECT_EQ(Map(r.settings), r.want) << r.name;
    // Runs after refused rows too, so releasing has to cope with a mapping that was never made.
    DVR_ReleaseReservedDram();
  }
  EXPECT_EQ(kDramNoMem, -1);
}

// Turns hex text into bytes. Spaces may stand only between pairs of digits, and each group needs
// an even number of digits, because the pointer moves two characters at a time.
std::vector<uint8_t> Hex(const std::vector<const char*>& lines) {
  std::vector<uint8_t> out;
  for (const char* l : lines)
    for (const char* p = l; *p;) {
      if (*p == ' ') { ++p; continue; }
      out.push_back(static_cast<uint8_t>(strtoul(std::string(p, 2).c_str(), nullptr, 16)));
      p += 2;
    }
  return out;
}

TEST_F(dram_map_device, DspMemoryMapGoldenBytes) {
  ASSERT_EQ(Map("board.dram_phys = 0x4000000\nboard.dram_size = 0x4000000\n", 1), kDramOk);
  const tReservedDram* m = DVR_GetReservedDram();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->dsp_boards, 1);
  // kind, pad, count, header, data, size, slot size: one line per entry.
  const std::vector<uint8_t> want = Hex({
      "00 000000 00000001 043EF300 043EF300 00000400 00000100",
      "01 000000 00003EE8 04000000 04400000 03800000 00000100",
      "02 000000 000001F4 1FD00000 1EC00000 01000000 00000100",
      "03 000000 00000004 1FD1F400 1FD1F800 00010000 00000100",
      "04 000000 0000000A 043EE800 07C00000 00100000 00000100",
      "05 000000 00000001 1FCFFC00 1FCFFC00 00000400 00000400",
      "06 000000 00000001 043EF200 07D00000 00004000 00000100",
  });
  // Checked first, since the memcmp below reads 168 bytes from this vector.
  ASSERT_EQ(want.size(), 168u);
  EXPECT_EQ(memcmp(m->dsp_map[0], want.data(), 168), 0);

  // The descriptor points into the mapping; the region starts zeroed.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(sd->rec_hdr_base), m->base);
  EXPECT_EQ(sd->rec_buf_base, m->base + 4 * MB);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(sd->ring_ctrl), m->base + 0x3EF300);
  EXPECT_EQ(SPI_InfoWindow(), m->base + 0x3EF300) << "the board reads its versions there";
  EXPECT_EQ(sd->rec_hdr_cnt, 16104);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(sd->pb_ctrl->hdr[0]), m->base + 0x3EE800);
  EXPECT_EQ(sd->pb_ctrl->buf[0], m->base + 60 * MB);
  DVR_ReleaseReservedDram();
  // The window points into the mapping, so it must be gone once the mapping is released.
  EXPECT_EQ(SPI_InfoWindow(), nullptr);
}

TEST_F(dram_map_device, PlaybackUnitTables) {
  sd->unit_cnt = 3;
  ASSERT_EQ(Map("board.dram_size = 0x4000000\n", 3), kDramOk);
  const tReservedDram* m = DVR_GetReservedDram();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reinterpret_cast<uint8_t*>(m->pb.hdr[i]), m->base + 0x3EE800 + 2560 * i);
    EXPECT_EQ(m->pb.buf[i], m->base + 60 * MB + 512 * 1024 * i);
    // Each board is told its own unit.
    EXPECT_EQ(uint32_t{m->dsp_map[i]->e[4].hdr_addr}, 0x4000000u + 0x3EE800 + 2560 * i);
    EXPECT_EQ(uint32_t{m->dsp_map[i]->e[4].data_size}, 512u * 1024);
  }
}

TEST_F(dram_map_device, RecordThreadArgs) {
  sd->total_ipcam = 4;
  ASSERT_EQ(Map("board.dram_size = 0x4000000\n"), kDramOk);
  const tReservedDram* m = DVR_GetReservedDram();
  tRecThreadArg a, ip;
  // Each argument's peer is the address of the other struct passed in, so both must stay in place
  // for as long as either is used.
  DVR_BuildRecThreadArgs(sd, &a, &ip);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(a.hdr_base), m->base);
  EXPECT_EQ(a.buf_base, m->base + 4 * MB);
  EXPECT_EQ(a.hdr_count, 12144);
  EXPECT_EQ(a.buf_size, static_cast<int32_t>(48 * MB));
  EXPECT_EQ(a.thread_id, 0);
  EXPECT_EQ(a.first_ch, 0);
  EXPECT_EQ(a.end_ch, 4);
  // The end channel is exclusive: the analog thread takes channels 0 to 3 and the IP thread 4 to
  // 7.
  EXPECT_EQ(a.wait_cb, &hx930_enc_wait_sema);
  EXPECT_EQ(a.index_cb, &DVR_RecIndexCallback);
  EXPECT_EQ(a.frame_cb, &DVR_RecFrameNop);
  EXPECT_EQ(a.reserved, 0u);
  EXPECT_EQ(a.peer, &ip);

  EXPECT_EQ(reinterpret_cast<uint8_t*>(ip.hdr_base), m->base + 12144 * 256);
  EXPECT_EQ(ip.buf_base, m->base + 52 * MB);
  EXPECT_EQ(ip.hdr_count, 3960);
  EXPECT_EQ(ip.buf_size, static_cast<int32_t>(8 * MB));
  EXPECT_EQ(ip.thread_id, 8);
  EXPECT_EQ(ip.first_ch, 4);
  EXPECT_EQ(ip.end_ch, 8);
  EXPECT_EQ(ip.wait_cb, &DVR_IPCamRecWait);
  EXPECT_EQ(ip.index_cb, &DVR_IPCamIndexCallback);
  EXPECT_EQ(ip.frame_cb, &DVR_IPCamLiveNotify);
  EXPECT_EQ(ip.peer, &a);

  // Other encoder kinds have no wait or index callback; a pure NVR has no analog peer.
  sd->enc_kind = 5;
  sd->bPureNVR = 1;
  DVR_BuildRecThreadArgs(sd, &a, &ip);
  EXPECT_EQ(a.wait_cb, nullptr);
  EXPECT_EQ(a.index_cb, nullptr);
  EXPECT_EQ(ip.peer, nullptr);
  // Without IP cameras there is no second thread to pair with, so the analog side loses its peer.
  sd->total_ipcam = 0;
  DVR_BuildRecThreadArgs(sd, &a, &ip);
  EXPECT_EQ(a.peer, nullptr);
}

TEST_F(dram_map_device, SlotWrittenByTheEncoderReadsBackThroughTheMap) {
  ASSERT_EQ(Map("board.dram_size = 0x1000000\n"), kDramOk);
  size_t size = 0;
  // A second mapping of the same memory, at an address of its own, plays the encoder's side.
  void* view = SIM_ReservedDramMap(&size);
  ASSERT_NE(view, nullptr);
  std::thread encoder([view] {
    HX320Hdr* slot = static_cast<HX320Hdr*>(view) + 5;
    slot->frame = 0x02030000u;  // video, channel 3
    slot->vsz = 4096u;
    slot->rec_time = 1700000000u;
    // Set last, because the reader takes this value as the sign that the other fields are
    // complete.
    SLOT_SetSema(slot, kSemaFilled);
  });
  HX320Hdr* mine = &sd->rec_hdr_base[5];
  EXPECT_TRUE(testutil::WaitUntil([&] { return SLOT_GetSema(mine) == kSemaFilled; }));
  encoder.join();
  EXPECT_EQ(HDR_Ch(mine), 3u);
  EXPECT_EQ(uint32_t{mine->vsz}, 4096u);
  EXPECT_EQ(uint32_t{mine->rec_time}, 1700000000u);
  // Only after the join, since the encoder thread writes through this view.
  munmap(view, size);
}

}  // namespace
