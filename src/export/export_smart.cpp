// The smart search's reader rows: the export's normal reader in the shapes
// the board's search keeps, one channel's frames of a span, each handed out
// as its time, stream id, H.264 sub-code and format, and the data after
// the record and the stream header.
#include <memory>

#include "board/smart_search.h"
#include "export/export_readers.h"
#include "export/export_smart.h"

namespace {

constexpr size_t kStreamHeader = 32;

struct SmartReader {
  tExpNormalReader rd;
  tExpInfo info{};
};

int build_list(uint32_t start, uint32_t end, const char* path) {
  return avi_build_total_list(static_cast<int32_t>(start), static_cast<int32_t>(end), path);
}

int open_reader(int list_fd, tSmartReadState* st) {
  if (list_fd < 0 || !st) return -1;
  auto* p = new SmartReader;
  p->rd.list_fd = list_fd;
  p->info.bChFilter = 1;
  st->priv = p;
  return 0;
}

int read_frame(tSmartReadState* st, uint8_t* buf, tSmartFrame* out) {
  auto* p = st ? static_cast<SmartReader*>(st->priv) : nullptr;
  if (!p || !buf || !out) return -1;
  // The search moves the span's start past a match.
  p->info.sTime = static_cast<int32_t>(st->start);
  p->info.eTime = static_cast<int32_t>(st->end);
  p->info.sChannel = st->ch_mask;
  int len = 0;
  while (EXP_TestReadDataGetField(&p->rd, buf, &len, &p->info) == 0) {
    if (static_cast<size_t>(len) < kExpRecordLen + kStreamHeader) continue;
    const auto* r = reinterpret_cast<const record_index*>(buf);
    const size_t data_at = kExpRecordLen + kStreamHeader;
    *out = {static_cast<uint32_t>(r->rec_time), buf[kExpRecordLen + 3], r->rate_code, r->frame_type, buf + data_at,
            static_cast<size_t>(len) - data_at};
    return 0;
  }
  return -1;
}

void close_reader(tSmartReadState* st) {
  auto* p = st ? static_cast<SmartReader*>(st->priv) : nullptr;
  if (!p) return;
  EXP_TestReadClose(&p->rd);
  delete p;
  st->priv = nullptr;
}

}  // namespace

void EXP_InstallSmartReader() {
  tSmartSearchReader* r = DVR_SmartSearchReader();
  r->avi_build_total_list = build_list;
  r->EXP_TestReadAviList = open_reader;
  r->EXP_TestReadDataGetField = read_frame;
  r->EXP_TestReadClose = close_reader;
}
