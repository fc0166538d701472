// The export lists and estimates over a disk carried over from another
// unit: two normal record files of one folder, the folder's event table and
// an event's own index file, with the event rows a request names. The
// names, sizes, times and ranges are the disk's, whatever they say.
//
// Input: format byte, span start and length bytes, row count byte, then
// per row an event slot byte and a channel byte; then pieces (16-bit
// length, bytes): IDX 256, IMG 256, IDX 257, ENT_LOCAL_DB.db, the pre IDX
// of event 256.
#include <string>
#include <vector>

#include "export/avi_build.h"
#include "fuzz_support.h"
#include "store/file_list.h"
#include "store/store_layout.h"
#include "store/system_boot.h"

namespace {

constexpr const char* kMount = "/ext_000";
constexpr uint32_t kT = 1600000000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FUZZ_OneDiskStore();
  for (const char* tree : {STORE_INDEX_DIR, STORE_IMAGE_DIR, STORE_PRE_INDEX_DIR, STORE_PRE_IMAGE_DIR})
    FUZZ_RemoveTree(std::string(kMount) + "/" + tree);
  FuzzInput in(data, size);
  const uint32_t format = in.U8() & 3;
  const int32_t s = static_cast<int32_t>(kT + in.U8());
  const int32_t e = s + in.U8();
  const int nrows = in.U8() % 9;
  std::vector<ent_list_row> rows(static_cast<size_t>(nrows));
  std::vector<uint32_t> sel(rows.size(), 1);
  for (ent_list_row& r : rows) {
    r.event_no = 256 + in.U8();
    r.channel = in.U8();
    r.event_time = s;
  }
  FUZZ_PutStoreFile(false, false, 256, in.Piece());
  FUZZ_PutStoreFile(false, true, 256, in.Piece());
  FUZZ_PutStoreFile(false, false, 257, in.Piece());
  const std::string ent = in.Piece();
  char db[128];
  STORE_TablePath(db, sizeof db, kMount, true, 1);
  FUZZ_WriteFile(db, ent.data(), ent.size());
  FUZZ_PutStoreFile(true, false, 256, in.Piece());
  playback_rebuild_file_list();

  uint64_t total = 0;
  tAviEstimate est{};
  est.sTime = static_cast<uint32_t>(s);
  est.eTime = e;
  est.pTotalSize = &total;
  est.sChannel = 0xFFFFFFFFu;
  est.channel_count = 4;
  est.bAudio = 1;
  est.ExpFormat = format;
  est.idx_per_second = 30;
  est.BufferSize = 1 << 20;
  est.bLimitSize = (1 << 20) + (1 << 16);
  if (avi_build_total_list(s, e, "/tmp/fuzz_n.lst") == 0) {
    avi_build_estimate_size(&est, "/tmp/fuzz_n.lst");
    total = 0;
    avi_build_estimate_size_reverse(&est, "/tmp/fuzz_n.lst");
  }
  if (avi_build_event_list(rows.data(), sel.data(), nrows, "/tmp/fuzz_e.lst") == 0) {
    total = 0;
    avi_build_event_estimate_size(&est, "/tmp/fuzz_e.lst", format == 2 ? 2 : 0);
  }
  release_playback_nodes();
  FUZZ_EndRun();
  return 0;
}
