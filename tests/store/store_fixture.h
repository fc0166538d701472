// A temp root with stand-in disks "/ext_NNN" whose size and free space the
// test sets (the board's statfs figures, whole 4 KiB blocks), and frame
// builders for the writers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board/fpga.h"
#include "hal/root_path.h"
#include "sim/board.h"
#include "sim/mem_window.h"
#include "common/disk_space.h"
#include "sim/board_mounts.h"
#include "sim/sim_disks.h"
#include "store/file_list.h"
#include "store/mount_table.h"
#include "store/record_node.h"
#include "store/record_writer.h"
#include "store/record_splice.h"
#include "store/store_fs.h"
#include "store/store_layout.h"
#include "store/store_records.h"
#include "store/store_state.h"
#include "test_util.h"

namespace storetest {

inline std::string Mp(int m) {
  char b[16];
  snprintf(b, sizeof b, "/ext_%03d", m);
  return b;
}

class StoreRoot {
 public:
  explicit StoreRoot(std::vector<int> mounts, long long free_bytes = 1LL << 40) : root_(false) {
    for (const char* d : {"/proc", "/board", "/etc", "/tmp", "/mtd1"}) ROOT_Mkdir(d, 0755);
    // The writer asks the FPGA for the board revision.
    SIM_RegisterMemWindow();
    fpga_open();
    // Stand-in disks listed in "/proc/mounts", where the mount table reads them.
    SIM_DisksClear();
    std::string table;
    for (int m : mounts) {
      ROOT_Mkdir(Mp(m).c_str(), 0755);
      const std::string disk = "sd" + std::string(1, static_cast<char>('a' + m % 16));
      table += "/dev/" + disk + "1 " + Mp(m) + " ext3 rw 0 0\n";
      EXPECT_EQ(SIM_DiskAttach({{"dev", disk}}), 0);
      SetDisk(m, kDiskTotal, free_bytes);
    }
    testutil::WriteFile(ROOT_ResolveForWrite("/proc/mounts"), table);
    get_hd_mt_list(nullptr, nullptr, nullptr);
    ResetState();
  }
  ~StoreRoot() {
    record_close_normal_file();
    STORE_FsClearFaults();
    FreeList();
    MT_SetTable(nullptr, 0);
    SIM_DisksClear();
    for (const auto& [m, t] : total_) SIM_SetMountFigures(Mp(m).c_str(), 0, 0, 0);
  }
  // The figures are the process's, not the root's: the destructor drops them.
  void SetDisk(int m, long long total, long long free_bytes) {
    total_[m] = total;
    SIM_SetMountFigures(Mp(m).c_str(), static_cast<uint64_t>(total), static_cast<uint64_t>(free_bytes), 0);
  }
  void SetFree(int m, long long bytes) { SetDisk(m, total_.count(m) ? total_[m] : kDiskTotal, bytes); }
  std::string Path(const std::string& board) const { return ROOT_Path(board.c_str()); }
  static void FreeList() {
    file_db_node* head = nullptr;
    get_file_list_head(&head);
    while (head) {
      file_db_node* next = head->next;
      list_free_node(head);
      head = next;
    }
    set_file_list_head(nullptr);
    set_file_list_tail(nullptr);
    RNODE_Forget();
  }
  static void ResetState() {
    FreeList();
    set_normal_file_no(0, 0);
    set_event_file_no(0, 0);
    set_pre_alarm_time(0);
    set_cur_mp("");
    harddisk_info_set_write_test(0);
    RW_ResetBoardOps();
  }
  // The board revision the FPGA serves in register 3 (the board setting "board.rev").
  static void SetBoardRev(int rev) {
    const std::string path = ROOT_ResolveForWrite("/board/settings");
    std::string kept, line;
    std::istringstream in(testutil::ReadFile(path));
    while (std::getline(in, line))
      if (line.rfind("board.rev", 0) != 0) kept += line + "\n";
    testutil::WriteFile(path, kept + "board.rev = " + std::to_string(rev) + "\n");
    SIM_ReloadSettings();
    fpga_get_board_rev();  // as start-up reads it: the writer keeps the value read
  }

 private:
  static constexpr long long kDiskTotal = 1LL << 42;
  testutil::TempRoot root_;
  std::map<int, long long> total_;
};

// Arms the writes of one file to fail: after `partial` bytes written short
// once (0: no short write), every later write fails with err (0: none).
inline void ArmWriteFault(const char* board_path, size_t partial, int err) {
  StoreFsFault f;
  f.path = board_path;
  f.ops = kFsWrite;
  if (partial) {
    f.kind = StoreFsFaultKind::kShort;
    f.bytes = partial;
    f.times = 1;
    STORE_FsAddFault(f);
    f.kind = StoreFsFaultKind::kErrno;
    f.times = -1;
  }
  f.err = err;
  if (err) STORE_FsAddFault(f);
}

inline long long FileSize(const std::string& host_path) {
  struct stat st;
  return stat(host_path.c_str(), &st) == 0 ? st.st_size : -1;
}

inline std::vector<record_index> ReadIndex(const std::string& host_path) {
  std::string b = testutil::ReadFile(host_path);
  std::vector<record_index> v(b.size() / 256);
  if (!v.empty()) memcpy(v.data(), b.data(), v.size() * 256);
  return v;
}

// A video frame: the 32-byte stream header (stream id in byte 3), then the payload.
inline std::vector<uint8_t> Video(uint8_t kind, const std::vector<uint8_t>& es, size_t pad = 0) {
  std::vector<uint8_t> v(32 + es.size() + pad, 0);
  v[3] = kind;
  std::copy(es.begin(), es.end(), v.begin() + 32);
  for (size_t i = 0; i < pad; ++i) v[32 + es.size() + i] = static_cast<uint8_t>(0x11 + i % 200);
  return v;
}

inline sram_struct Desc(uint32_t ch, uint32_t t, uint32_t vsize, uint32_t asize = 0) {
  sram_struct d{};
  d.channel = ch;
  d.rec_time_t = t;
  d.video_size = vsize;
  d.audio_size = asize;
  d.frame_type = 2;
  d.width = 720;
  d.height = 480;
  return d;
}

}  // namespace storetest
