// A temp root with stand-in disks "/ext_NNN" and writers of record files and
// tables, shared by the list, repair and web-list tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/clock.h"
#include "sim/sim_disks.h"
#include "store/disk_discovery.h"
#include "store/file_list.h"
#include "store/mount_table.h"
#include "store/store_fs.h"
#include "store/store_layout.h"
#include "store/store_records.h"
#include "store/store_state.h"
#include "test_util.h"

namespace fs = std::filesystem;

class StoreDisks : public ::testing::Test {
 protected:
  void SetUp() override {
    r_ = root_.path();
    // Mount reads this file back and adds to it, so it must exist before the first disk.
    testutil::WriteFile(r_ + "/proc/mounts", "rootfs / rootfs rw 0 0\n");
    SIM_DisksClear();
    ResetState();
  }
  void TearDown() override {
    SIM_DisksClear();
    // Faults and the fake clock outlive a test object, so a test that sets them would change the
    // next one.
    STORE_FsClearFaults();
    ResetState();
    CLK_FakeDisable();
  }
  // The loop moves local copies of the list ends: unlinking the first node advances h, and only
  // then is the node freed. The shared head and tail are cleared afterwards, or they would still
  // point at freed nodes.
  static void ResetState() {
    file_db_node* h = nullptr;
    file_db_node* t = nullptr;
    get_file_list_head(&h);
    get_file_list_tail(&t);
    while (h) {
      file_db_node* n = h;
      list_remove_node(&h, &t, n);
      list_free_node(n);
    }
    set_file_list_head(nullptr);
    set_file_list_tail(nullptr);
    MT_SetTable(nullptr, 0);
    clear_all_potential_damaged_disks();
    set_store_start_time(kTime2000);
    set_store_final_time(kTime2000);
    set_store_clearing(0);
    set_system_shutting_down(0);
    set_normal_file_no(0, 0);
    set_event_file_no(0, 0);
  }
  // Mount number m as "/ext_%03d" with its four trees, on stand-in disk
  // "sd%c" ('a' + m % 16) so that the mount table keeps its row.
  std::string Mount(int m) {
    // Disk letters repeat every 16 mounts: 1 and 17 both give "sdb", so a test should not mount
    // both.
    char mp[16];
    snprintf(mp, sizeof(mp), "/ext_%03d", m);
    for (const char* t : {"INDEX", "IMAGE", "PRE_INDEX", "PRE_IMAGE"}) fs::create_directories(r_ + mp + "/" + t);
    std::string mounts = testutil::ReadFile(r_ + "/proc/mounts");
    char line[64];
    snprintf(line, sizeof(line), "/dev/sd%c1 %s ext3 rw 0 0\n", 'a' + m % 16, mp);
    testutil::WriteFile(r_ + "/proc/mounts", mounts + line);
    EXPECT_EQ(SIM_DiskAttach({{"dev", std::string("sd") + static_cast<char>('a' + m % 16)}}), 0);
    // Must come after both the mounts line and the disk, since the row needs the two of them.
    get_hd_mt_list(nullptr, nullptr, nullptr);  // the table holds the disk, as after start-up
    return mp;
  }
  std::string Host(const std::string& board) const { return r_ + board; }
  // The first letter picks the tree, 'E' for events; the second picks 'X' for the index, else the
  // image. "EX" gives PRE_INDEX, "NG" gives IMAGE.
  static std::string Path(const char* fmt_kind, const std::string& mp, uint64_t n) {
    char p[256];
    const bool event = fmt_kind[0] == 'E';
    if (fmt_kind[1] == 'X')
      STORE_IndexPath(p, sizeof(p), mp.c_str(), event, n);
    else
      STORE_ImagePath(p, sizeof(p), mp.c_str(), event, n);
    return p;
  }
  // A record file with one frame of `frame` bytes per time; returns the
  // image length.
  size_t Record(const std::string& mp, uint64_t n, const std::vector<uint32_t>& times, bool event = false,
                uint32_t frame = 100, uint32_t event_bits = 0) {
    // Frames lie end to end: three times with 100-byte frames get offsets 0, 100 and 200, and the
    // result is 300.
    std::string idx, img;
    uint32_t off = 0;
    for (uint32_t t : times) {
      record_index r{};
      r.rec_time = t;
      r.image_offset = off;
      r.video_size = frame;
      r.version = kRecordIndexVersion;
      r.event_bits = event_bits;
      idx.append(reinterpret_cast<const char*>(&r), sizeof(r));
      img.append(frame, 'v');
      off += frame;
    }
    const std::string i = Host(Path(event ? "EX" : "NX", mp, n));
    const std::string g = Host(Path(event ? "EG" : "NG", mp, n));
    fs::create_directories(fs::path(i).parent_path());
    fs::create_directories(fs::path(g).parent_path());
    testutil::WriteFile(i, idx);
    testutil::WriteFile(g, img);
    return img.size();
  }
  std::string TableHost(const std::string& mp, int32_t dir, bool event = false) {
    char p[256];
    STORE_TablePath(p, sizeof(p), mp.c_str(), event, dir);
    return Host(p);
  }
  // LOCAL_DB.db of folder dir with the given slots (3,072 bytes unless size).
  void Table(const std::string& mp, int32_t dir, const std::map<unsigned, local_db_struct>& slots,
             size_t size = kLocalDbTableBytes) {
    // Built at full length first so that slot 255 (bytes 3060 to 3071) fits, then cut or grown. A
    // size of 100 leaves eight whole slots and 4 bytes of a ninth. Slot keys must stay below 256.
    std::string bytes(std::max(size, kLocalDbTableBytes), '\0');
    for (const auto& [i, s] : slots) memcpy(&bytes[12 * i], &s, 12);
    bytes.resize(size);
    const std::string p = TableHost(mp, dir);
    fs::create_directories(fs::path(p).parent_path());
    testutil::WriteFile(p, bytes);
  }
  std::vector<local_db_struct> ReadTable(const std::string& mp, int32_t dir) {
    std::string b = testutil::ReadFile(TableHost(mp, dir));
    std::vector<local_db_struct> t(256);
    // A short file leaves the remaining slots zero; bytes past slot 255 are dropped.
    memcpy(t.data(), b.data(), std::min(b.size(), kLocalDbTableBytes));
    return t;
  }
  void EventTable(const std::string& mp, int32_t dir, const std::vector<ent_local_db_struct>& e) {
    const std::string p = TableHost(mp, dir, true);
    fs::create_directories(fs::path(p).parent_path());
    testutil::WriteFile(p, std::string(reinterpret_cast<const char*>(e.data()), e.size() * 56));
  }
  std::vector<ent_local_db_struct> ReadEventTable(const std::string& mp, int32_t dir) {
    std::string b = testutil::ReadFile(TableHost(mp, dir, true));
    // A partial last entry is ignored: 130 bytes give two entries.
    std::vector<ent_local_db_struct> e(b.size() / 56);
    memcpy(e.data(), b.data(), e.size() * 56);
    return e;
  }
  static local_db_struct Slot(uint32_t s, uint32_t e, uint32_t f = kLocalDbUsed) {
    local_db_struct x;
    x.start_time = s;
    x.end_time = e;
    x.flags = f;
    return x;
  }
  static std::vector<main_db> Nodes() {
    std::vector<main_db> v;
    file_db_node* n = nullptr;
    get_file_list_head(&n);
    for (; n; n = n->next) v.push_back(n->main_db);
    return v;
  }
  off_t Size(const std::string& board) {
    struct stat st;
    // -1 tells a missing file from an empty one, which gives 0.
    return ::stat(Host(board).c_str(), &st) == 0 ? st.st_size : -1;
  }

  testutil::TempRoot root_;
  std::string r_;
};
