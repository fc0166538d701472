// The export's readers and frame writers over a disk carried over from
// another unit: a normal record file and an event's own files, whose
// records, sizes, audio masks, titles and "$GPRMC" texts are the disk's,
// exported as DRV clips with both track files and as RAW streams.
//
// Input: flags byte (bit 0 audio, bit 2 skip flagged), the event's
// pre-alarm byte (bit 7: in the normal files, bits 0-4 its seconds), then
// pieces (16-bit length, bytes): IDX 256, IMG 256, the event's PRE IDX 256,
// PRE IMG 256.
#include <cstring>
#include <string>
#include <vector>

#include "export/export_gen.h"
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
  FUZZ_RemoveTree("/exp");
  FuzzInput in(data, size);
  const uint8_t flags = in.U8();
  const uint8_t pre = in.U8();
  FUZZ_PutStoreFile(false, false, 256, in.Piece());
  FUZZ_PutStoreFile(false, true, 256, in.Piece());
  FUZZ_PutStoreFile(true, false, 256, in.Piece());
  FUZZ_PutStoreFile(true, true, 256, in.Piece());
  local_db_struct slot{};
  slot.start_time = kT;
  slot.end_time = kT + 60;
  slot.flags = kLocalDbUsed;
  char db[128];
  STORE_TablePath(db, sizeof db, kMount, false, 1);
  std::string table(kLocalDbTableBytes, '\0');
  memcpy(&table[0], &slot, sizeof slot);
  FUZZ_WriteFile(db, table.data(), table.size());
  ent_local_db_struct e{};
  e.event_time = kT + 1;
  e.end_time = kT + 30;
  e.pre_alarm_word = static_cast<uint16_t>((pre & 0x80) ? kPreAlarmInNormal | (pre & 0x1F) : 0);
  e.start_normal_no = 256;
  e.end_normal_no = 256;
  e.event_no = 256;
  STORE_TablePath(db, sizeof db, kMount, true, 1);
  FUZZ_WriteFile(db, &e, sizeof e);
  playback_rebuild_file_list();
  FUZZ_MakeDir("/exp");
  FUZZ_MakeDir("/tmp");

  std::vector<ent_list_row> rows = {{static_cast<int32_t>(kT + 1), 1, 0, 0, e.pre_alarm_word, 256}};
  std::vector<uint32_t> sel = {1};
  for (int format = 0; format < 2; ++format) {
    tExpInfo info{};
    snprintf(info.TmpDir, sizeof info.TmpDir, "/exp/");
    snprintf(info.NormalList, sizeof info.NormalList, "/tmp/n.lst");
    snprintf(info.EventList, sizeof info.EventList, "/tmp/e.lst");
    info.DataType = kExpDataNormal | kExpDataEvent;
    info.sTime = static_cast<int32_t>(kT);
    info.eTime = static_cast<int32_t>(kT + 60);
    info.sChannel = 0xFFFFFFFFu;
    info.bAudio = flags & 1;
    info.bSkipFlagged = (flags >> 2) & 1;
    info.ChannelCount = 16;
    info.GpsTrackMask = 3;
    info.pAlmList = rows.data();
    info.Selected = sel.data();
    info.Arraysize = 1;
    if (format == 0)
      EXP_GenDrv(&info);
    else
      EXP_GenRaw(&info);
  }
  release_playback_nodes();
  FUZZ_EndRun();
  return 0;
}
