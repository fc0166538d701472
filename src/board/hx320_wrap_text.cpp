// The board's on-screen text: run 0 of a text record goes to the FPGA grid
// at once, and the whole record to the board, which keeps it.
#include <cstddef>

#include "board/fpga_display.h"
#include "board/hx320_wrap.h"
#include "common/state/state_desc.h"

namespace {

constexpr int kRunsEnd = static_cast<int>(offsetof(tOsdTextRec, palette));

// Run 0 may spill into the runs after it, never into the palette and
// monitor words behind them; a bad length from a caller draws nothing.
int run0_len(const tOsdTextRec* rec) {
  const int len = rec->len[0];
  if (len < 0 || len > kRunsEnd - static_cast<int>(offsetof(tOsdTextRec, run))) return -1;
  return len;
}

uint8_t* run0(tOsdTextRec* rec) { return &rec->run[0][0]; }

// Sets and clears attribute bits of every cell of run 0 and draws it; the
// run's length, or -1 when the record cannot be drawn.
int draw_run0(tOsdTextRec* rec, uint8_t set, uint8_t clear) {
  if (!rec) return -1;
  const int mon = rec->mon;
  const int len = run0_len(rec);
  if (len < 0 || mon >= kMaxMonitors) return -1;
  uint8_t* cells = run0(rec);
  for (int i = 0; i + 1 < len; i += 2) cells[i] = static_cast<uint8_t>((cells[i] | set) & ~clear);
  fpga_osd_write(mon, cells, len, rec->col[0], rec->row[0]);
  return len;
}

}  // namespace

int HX320_ShowOsdText(tOsdTextRec* rec) {
  if (draw_run0(rec, 0x82, 0x01) < 0) return -1;
  rec->palette = DVR_GetStateDesc()->mon[rec->mon].palette;
  return HX320_Request(kReqOsdText, rec);
}

int DVR_ShowOsdTextMarked(tOsdTextRec* rec) { return draw_run0(rec, 0x0E, 0x01) < 0 ? -1 : 0; }

int DVR_OsdClearAll(int mon) {
  tOsdTextRec rec{};
  rec.mon = static_cast<uint16_t>(mon);
  return HX320_Request(kReqOsdText, &rec);
}
