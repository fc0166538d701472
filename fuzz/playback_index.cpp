// Playback over a disk carried over from another unit: the input is the
// index and image files of two record files, read by the local reader and a
// web slot in both directions. Sizes, offsets and channels in the index
// records are the disk's, whatever they say.
//
// Input: query offset byte, table flags byte, then pieces (16-bit length,
// bytes) IDX 256, IMG 256, IDX 257, IMG 257; the rest are read steps (bit 0
// direction, bits 1-3 web speed).
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sim/sim_disks.h"
#include "store/file_list.h"
#include "store/mount_table.h"
#include "store/playback_reader.h"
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
  playback_set_func_table();
}

uint32_t record_time(const std::string& idx, size_t k) {
  record_index r{};
  if (idx.size() < (k + 1) * sizeof r) return 0;
  memcpy(&r, idx.data() + k * sizeof r, sizeof r);
  return r.rec_time;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  set_up();
  for (const char* tree : {STORE_INDEX_DIR, STORE_IMAGE_DIR}) FUZZ_RemoveTree(std::string(kMount) + "/" + tree);
  FuzzInput in(data, size);
  const uint8_t q_off = in.U8();
  const uint8_t flags = in.U8();
  std::string table(kLocalDbTableBytes, '\0');
  uint32_t t0 = 0;
  for (unsigned k = 0; k < 2; ++k) {
    const uint64_t n = kFirst + k;
    char idx[128], img[128];
    STORE_IndexPath(idx, sizeof idx, kMount, false, n);
    STORE_ImagePath(img, sizeof img, kMount, false, n);
    const std::string ib = in.Piece(), gb = in.Piece();
    FUZZ_WriteFile(idx, ib.data(), ib.size());
    FUZZ_WriteFile(img, gb.data(), gb.size());
    local_db_struct e{};
    e.start_time = record_time(ib, 0);
    e.end_time = record_time(ib, ib.size() / sizeof(record_index) ? ib.size() / sizeof(record_index) - 1 : 0);
    e.flags = kLocalDbUsed | ((flags >> (4 * k)) & 0xE);
    if (k == 0) t0 = e.start_time;
    memcpy(&table[STORE_LocalDbOffset(STORE_Slot(n))], &e, sizeof e);
  }
  char db[128];
  STORE_TablePath(db, sizeof db, kMount, false, STORE_DirNo(kFirst));
  FUZZ_WriteFile(db, table.data(), table.size());
  const std::string steps = in.Rest().substr(0, 256);

  playback_rebuild_file_list();
  const int32_t q = static_cast<int32_t>(t0 + q_off);
  sram_struct d{};
  std::vector<uint8_t> audio(kPbAudioArea), video(kPbMaxVideo);
  if (playback_open_file(q) == 0)
    for (unsigned char s : steps) {
      d = {};
      if (playback_read_frame(&d, audio.data(), (s & 1) ? -1 : 1, ~0u, ~0u) == -1) break;
    }
  playback_close_file();
  int h = -1;
  if (pb_web_open(&h, q) == 0) {
    const uint32_t gen = pb_web_handle_generation(h);
    for (unsigned char s : steps) {
      d = {};
      const int32_t speed = ((s >> 1) & 7) + 1;
      if (pb_web_read_frame(h, &d, audio.data(), video.data(), (s & 1) ? -speed : speed, ~0u, ~0u) == -1) break;
    }
    pb_web_close_if_current(h, gen);
  }
  release_playback_nodes();
  FUZZ_EndRun();
  return 0;
}
