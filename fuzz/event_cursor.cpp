// Event playback over a disk carried over from another unit: the input is
// the folder's event table (ENT_LOCAL_DB.db), the event's own pre-alarm
// files and two normal record files; the local event reader and a web event
// slot walk the event both ways. The table's file-number range and the
// index records are the disk's, whatever they say.
//
// Input: event slot byte, channel byte, pre-alarm word (16 bits), then
// pieces (16-bit length, bytes): ENT_LOCAL_DB.db, pre IDX, pre IMG, IDX 256,
// IMG 256, IDX 257, IMG 257; the rest are read steps (bit 0 direction).
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sim/sim_disks.h"
#include "store/event_reader.h"
#include "store/file_list.h"
#include "store/mount_table.h"
#include "store/store_layout.h"
#include "store/system_boot.h"
#include "store/web_reader.h"

namespace {

constexpr const char* kMount = "/ext_000";
constexpr uint64_t kFirst = 256;

void set_up() {
  static bool done = false;
  if (done) return;
  done = true;
  FUZZ_PlaybackStore();
}

void put_pair(bool event, uint64_t n, const std::string& idx_bytes, const std::string& img_bytes) {
  char idx[128], img[128];
  STORE_IndexPath(idx, sizeof idx, kMount, event, n);
  STORE_ImagePath(img, sizeof img, kMount, event, n);
  FUZZ_WriteFile(idx, idx_bytes.data(), idx_bytes.size());
  FUZZ_WriteFile(img, img_bytes.data(), img_bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  set_up();
  for (const char* tree : {STORE_INDEX_DIR, STORE_IMAGE_DIR, STORE_PRE_INDEX_DIR, STORE_PRE_IMAGE_DIR})
    FUZZ_RemoveTree(std::string(kMount) + "/" + tree);
  FuzzInput in(data, size);
  ent_list_row row{};
  row.event_no = in.U8();
  row.channel = in.U8();
  row.pre_alarm_word = in.U16();
  row.mount_no = 0;
  row.event_mask = 1;

  const std::string ent = in.Piece();
  char db[128];
  STORE_TablePath(db, sizeof db, kMount, true, STORE_DirNo(row.event_no));
  FUZZ_WriteFile(db, ent.data(), ent.size());
  const std::string pre_idx = in.Piece(), pre_img = in.Piece();
  put_pair(true, row.event_no, pre_idx, pre_img);
  std::string table(kLocalDbTableBytes, '\0');
  for (unsigned k = 0; k < 2; ++k) {
    const std::string ib = in.Piece(), gb = in.Piece();
    put_pair(false, kFirst + k, ib, gb);
    local_db_struct e{};
    if (ib.size() >= sizeof(record_index)) {
      record_index first{}, last{};
      memcpy(&first, ib.data(), sizeof first);
      memcpy(&last, ib.data() + (ib.size() / sizeof last - 1) * sizeof last, sizeof last);
      e.start_time = first.rec_time;
      e.end_time = last.rec_time;
    }
    e.flags = kLocalDbUsed;
    memcpy(&table[STORE_LocalDbOffset(STORE_Slot(kFirst + k))], &e, sizeof e);
  }
  char ndb[128];
  STORE_TablePath(ndb, sizeof ndb, kMount, false, STORE_DirNo(kFirst));
  FUZZ_WriteFile(ndb, table.data(), table.size());
  if (ent.size() >= STORE_EntLocalDbOffset(STORE_Slot(row.event_no)) + sizeof(ent_local_db_struct)) {
    ent_local_db_struct e;
    memcpy(&e, ent.data() + STORE_EntLocalDbOffset(STORE_Slot(row.event_no)), sizeof e);
    row.event_time = static_cast<int32_t>(static_cast<uint32_t>(e.event_time));
  }
  const std::string steps = in.Rest().substr(0, 256);

  playback_rebuild_file_list();
  sram_struct d{};
  std::vector<uint8_t> audio(kPbAudioArea), video(kPbMaxVideo);
  if (playback_event_open_file(&row) == 0)
    for (unsigned char s : steps) {
      d = {};
      if (playback_event_read_frame(&d, audio.data(), (s & 1) ? -1 : 1, ~0u, ~0u) == -1) break;
    }
  playback_event_close_file();
  int h = -1;
  if (pb_web_event_open_file(&h, &row) == 0) {
    const uint32_t gen = pb_web_handle_generation(h);
    for (unsigned char s : steps) {
      d = {};
      if (pb_web_event_read_frame(h, &d, audio.data(), video.data(), (s & 1) ? -1 : 1, ~0u, ~0u) == -1) break;
    }
    pb_web_event_close_if_current(h, gen);
  }
  release_playback_nodes();
  FUZZ_EndRun();
  return 0;
}
