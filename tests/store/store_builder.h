// Lays out small stores as the record writers do: IDX/IMG pairs, the folder
// tables, event files and their table, on disks listed in the mount table;
// the record-file list loads them.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hal/root_path.h"
#include "store/playback_frame.h"
#include "store/file_list.h"
#include "sim/sim_disks.h"
#include "store/mount_table.h"
#include "store/system_boot.h"
#include "store/event_search.h"
#include "store/store_layout.h"
#include "store/store_state.h"

namespace storetest {

struct Frame {
  int32_t t;
  uint32_t ch = 0;
  uint32_t video = 100;
  uint32_t audio = 0;
  uint8_t type = 1;
  uint32_t serial = 0;
  uint32_t audio_mask = 0;
  uint32_t version = kRecordIndexVersion;
  uint8_t rate = 0;
  uint32_t channel_word = 0;  // 0: the writer's form of ch
};

// Byte i of a frame's video: tells frames apart when compared.
inline uint8_t VideoByte(int32_t t, uint32_t ch, uint32_t i) { return static_cast<uint8_t>(t * 7 + ch * 13 + i); }
inline uint8_t AudioByte(int32_t t, uint32_t i) { return static_cast<uint8_t>(t * 3 + i / 1024 + 1); }

// Frames from t0, one per step seconds, channels cycling over nch.
inline std::vector<Frame> Frames(int32_t t0, int count, int step = 1, uint32_t nch = 1) {
  std::vector<Frame> v;
  for (int i = 0; i < count; ++i) {
    Frame f;
    f.t = t0 + i * step;
    f.ch = i % nch;
    f.serial = 1000 + i;
    v.push_back(f);
  }
  return v;
}

inline std::string MountPoint(int mount) {
  char mp[16];
  snprintf(mp, sizeof mp, STORE_MOUNT_POINT_FMT, mount);
  return mp;
}

inline void MakeDirs(const std::string& board_path) {
  std::string p;
  for (size_t i = 1; i <= board_path.size(); ++i)
    if (i == board_path.size() || board_path[i] == '/') ROOT_Mkdir(board_path.substr(0, i).c_str(), 0755);
}

// Lists the disk in the root's "/proc/mounts", where the mount table reads it.
inline void AddMount(int mount) {
  const std::string mp = MountPoint(mount);
  std::string table;
  if (FILE* f = ROOT_Fopen("/proc/mounts", "r")) {
    char line[256];
    while (fgets(line, sizeof line, f)) table += line;
    fclose(f);
  }
  if (table.find(" " + mp + " ") != std::string::npos) return;
  MakeDirs("/proc");
  if (FILE* f = ROOT_Fopen("/proc/mounts", "a")) {
    fprintf(f, "/dev/sd%c1 %s ext3 rw 0 0\n", 'a' + mount % 16, mp.c_str());
    fclose(f);
  }
  // A stand-in disk behind the line, so the mount table keeps its row.
  SIM_DiskAttach({{"dev", std::string("sd") + static_cast<char>('a' + mount % 16)}});
  get_hd_mt_list(nullptr, nullptr, nullptr);
}

inline void WritePair(const char* idx_path, const char* img_path, const std::vector<Frame>& frames) {
  MakeDirs(std::string(idx_path).substr(0, std::string(idx_path).rfind('/')));
  MakeDirs(std::string(img_path).substr(0, std::string(img_path).rfind('/')));
  std::vector<uint8_t> img;
  std::vector<record_index> idx;
  for (const Frame& f : frames) {
    record_index r{};
    r.rec_time = static_cast<uint32_t>(f.t);
    r.image_offset = static_cast<uint32_t>(img.size());
    r.video_size = f.video;
    r.audio_size = f.audio;
    r.version = f.version;
    r.channel_word = f.channel_word ? f.channel_word : STORE_ChannelWord(f.ch);
    r.audio_mask = f.audio_mask;
    r.frame_type = f.type;
    r.live_serial = f.serial;
    r.rate_code = f.rate;
    r.width = 704;
    r.height = 480;
    for (uint32_t i = 0; i < f.video; ++i) img.push_back(VideoByte(f.t, f.ch, i));
    for (uint32_t i = 0; i < f.audio; ++i) img.push_back(AudioByte(f.t, i));
    if (f.version <= kRecordIndexExVersion) {
      record_index_ex ex{};
      ex.rate_code = 0x100 | 7;
      ex.skip_mask = 0x5;
      ex.std_bit = 2;
      memcpy(ex.title, "OLD-CAM", 7);
      const auto* b = reinterpret_cast<const uint8_t*>(&ex);
      img.insert(img.end(), b, b + sizeof ex);
    }
    idx.push_back(r);
  }
  int fd = ROOT_Open(idx_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!idx.empty()) (void)!write(fd, idx.data(), idx.size() * sizeof(record_index));
  close(fd);
  fd = ROOT_Open(img_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!img.empty()) (void)!write(fd, img.data(), img.size());
  close(fd);
}

// Writes size over the video size of count index records from record first
// of a normal file: what a damaged disk or another unit's may hold.
inline void PlantVideoSize(int mount, uint64_t file_no, int first, int count, uint32_t size) {
  char idx[128];
  STORE_IndexPath(idx, sizeof idx, MountPoint(mount).c_str(), false, file_no);
  const int fd = ROOT_Open(idx, O_WRONLY);
  const be32 v = size;
  for (int i = first; i < first + count; ++i)
    (void)!pwrite(fd, &v, sizeof v, off_t{256} * i + offsetof(record_index, video_size));
  close(fd);
}

class Store {
 public:
  ~Store() { FreeList(); }

  // A normal record file; its table entry says flags and its frames' times.
  void AddFile(int mount, uint64_t file_no, const std::vector<Frame>& frames, uint32_t flags = kLocalDbUsed) {
    AddMount(mount);
    std::string mp = MountPoint(mount);
    char idx[128], img[128], db[128];
    STORE_IndexPath(idx, sizeof idx, mp.c_str(), false, file_no);
    STORE_ImagePath(img, sizeof img, mp.c_str(), false, file_no);
    WritePair(idx, img, frames);
    STORE_TablePath(db, sizeof db, mp.c_str(), false, STORE_DirNo(file_no));
    int fd = ROOT_Open(db, O_RDWR | O_CREAT, 0644);
    struct stat st;
    fstat(fd, &st);
    if (st.st_size < static_cast<off_t>(kLocalDbWriterBytes)) (void)!ftruncate(fd, kLocalDbWriterBytes);
    local_db_struct e{};
    e.start_time = static_cast<uint32_t>(frames.empty() ? 0 : frames.front().t);
    e.end_time = static_cast<uint32_t>(frames.empty() ? 0 : frames.back().t);
    e.flags = flags;
    (void)!pwrite(fd, &e, sizeof e, STORE_LocalDbOffset(STORE_Slot(file_no)));
    close(fd);
  }

  // An event's own files and its ENT_LOCAL_DB.db entry.
  void AddEvent(int mount, uint64_t event_no, const std::vector<Frame>& pre, const ent_local_db_struct& entry) {
    AddMount(mount);
    std::string mp = MountPoint(mount);
    char idx[128], img[128], db[128];
    STORE_IndexPath(idx, sizeof idx, mp.c_str(), true, event_no);
    STORE_ImagePath(img, sizeof img, mp.c_str(), true, event_no);
    if (!pre.empty()) WritePair(idx, img, pre);
    STORE_TablePath(db, sizeof db, mp.c_str(), true, STORE_DirNo(event_no));
    MakeDirs(std::string(db).substr(0, std::string(db).rfind('/')));
    int fd = ROOT_Open(db, O_RDWR | O_CREAT, 0644);
    (void)!pwrite(fd, &entry, sizeof entry, STORE_EntLocalDbOffset(STORE_Slot(event_no)));
    close(fd);
  }

  // The list as the store loads it after disks changed.
  void BuildList() {
    playback_rebuild_file_list();
    nodes_.clear();
    file_db_node* n = nullptr;
    get_file_list_head(&n);
    for (; n; n = n->next) nodes_.push_back(n);
  }

  file_db_node* Node(size_t i) { return nodes_.at(i); }
  size_t NodeCount() const { return nodes_.size(); }

  void FreeList() {
    release_playback_nodes();
    nodes_.clear();
  }

 private:
  std::vector<file_db_node*> nodes_;
};

}  // namespace storetest
