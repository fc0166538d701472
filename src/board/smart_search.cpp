/*
 * Searches recorded video for motion in chosen picture cells, using levels stored as hex text
 * inside the frames. DVR_SmartSearch has the installed reader write a list of recordings to a
 * temporary file, opens that list and pulls frames one by one. For each frame
 * DVR_FindSmartValBlock locates the block by codec and checks its digits, matches compares the
 * cells with the request, and put_result stores the time and channel. The functions in g_reader do
 * the disk work, so a reader must be set through DVR_SmartSearchReader first. ListFile undoes
 * whatever was acquired on every return path.
 */
#include "board/smart_search.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "board/board_up_ops.h"
#include "board/smart_val.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/h264_parse.h"
#include "hal/root_path.h"

namespace {

int no_list(uint32_t, uint32_t, const char*) { return -1; }
int no_reader(int, tSmartReadState*) { return -1; }
int no_frame(tSmartReadState*, uint8_t*, tSmartFrame*) { return -1; }
void no_close(tSmartReadState*) {}

// The default reader refuses everything, so a search without an installed one stops at building
// the list and returns 0.
constexpr tSmartSearchReader kNoReader = {no_list, no_reader, no_frame, no_close};
tSmartSearchReader g_reader = kNoReader;

constexpr int kReportMs = 2000;

int hex_digit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Disks come from other units: only a whole block of hex digits counts.
bool whole_block(const tSmartFrame* f, size_t off) {
  // The offset is compared first because the unsigned subtraction would wrap if off were beyond
  // len.
  if (off > f->len || f->len - off < kSmartValBlockLen) return false;
  const uint8_t* d = f->data + off + kSmartValDataOff;
  for (uint32_t i = 0; i < kSmartValDataLen; ++i)
    if (hex_digit(d[i]) < 0) return false;
  return true;
}

bool starts(const tSmartFrame* f, size_t at, std::initializer_list<uint8_t> bytes) {
  if (f->len < at + bytes.size()) return false;
  return std::equal(bytes.begin(), bytes.end(), f->data + at);
}

// The SEI message of payload type 5 declaring 224 bytes, or -1.
int find_sei_block(const tSmartFrame* f) {
  size_t pos = 0;
  while (pos < f->len) {
    int type = 0, size = 0;
    const int off = COM_FindH264SEI(f->data + pos, static_cast<int>(f->len - pos), &type, &size);
    if (off < 0) return -1;
    const size_t at = pos + static_cast<size_t>(off);
    if (type == 5 && size == static_cast<int>(kSmartValBlockLen)) return static_cast<int>(at);
    // Offsets from the parser are relative to the pointer it was given, so they are added to pos.
    // Stepping 4 bytes past a rejected message makes the next search start beyond it and lets the
    // loop end.
    pos = at + 4;
  }
  return -1;
}

int block_offset(const tSmartFrame* f) {
  // The high nibble picks the codec. MPEG-4 needs its sequence header first and user data at byte
  // 5, JPEG puts the block right after the two-byte start marker, and H.264 either begins with the
  // SEI message or, for format 1, is searched for it.
  switch (f->codec & 0xF0) {
    case kSmartValMpeg4:
      return starts(f, 0, {0, 0, 1, 0xB0}) && starts(f, 5, {0, 0, 1, 0xB2}) ? 5 : -1;
    case kSmartValJpeg:
      return starts(f, 0, {0xFF, 0xD8}) ? 2 : -1;
    case kSmartValH264:
      if (f->format == 2 || f->format == 3)
        return starts(f, 0, {0, 0, 0, 1}) && f->len > 5 && (f->data[4] & 0x1F) == 6 && f->data[5] == 5 ? 0 : -1;
      if (f->format == 1 && f->sub_code < 5) return find_sei_block(f);
      return -1;
    default:
      COM_DBG("unknown prefix [0x%X]\n", f->codec);
      return -1;
  }
}

// Selected cells and those at or above the level.
bool matches(const uint8_t* text, const tSmartSearchReq* r) {
  int n = 0, hits = 0;
  for (int row = 0; row < kSmartAreaRows; ++row) {
    const uint32_t word = r->area[row];
    for (int col = 0; col < 16; ++col) {
      if (!(word & (1u << col))) continue;
      const int cell = row * 16 + col;
      // Two characters a byte, two cells a byte, the high nibble first:
      // one character is one cell's level.
      const int level = hex_digit(text[cell]);
      ++n;
      if (level >= r->level) ++hits;
    }
  }
  // With no cell selected nothing matches, which also avoids dividing by zero. The division rounds
  // down: 1 hit in 3 cells is 33, so it passes a pct of 33 but not 34.
  return n > 0 && hits * 100 / n >= r->pct;
}

int progress(uint32_t t, const tSmartSearchReq* r) {
  // An empty or reversed range counts as done and keeps the divisor below positive. Otherwise
  // start 1000, end 3000 and t 1500 give 25; the 64-bit product cannot overflow.
  if (r->end <= r->start) return 100;
  return static_cast<int>((static_cast<int64_t>(t) - r->start) * 100 / (static_cast<int64_t>(r->end) - r->start));
}

void put_result(uint8_t* slot, uint32_t t, uint32_t ch1) {
  // Copied bytewise because slot is a plain byte pointer with no promised alignment; the values
  // stay in native byte order.
  memcpy(slot + kSmartResultTime, &t, sizeof(t));
  memcpy(slot + kSmartResultCh, &ch1, sizeof(ch1));
}

// The list file and the reader, closed and removed however the search ends.
struct ListFile {
  std::string board_path;
  int make_fd = -1, read_fd = -1;
  bool reader_open = false;
  tSmartReadState st{};
  // The reader is closed before the descriptor it was given, and the file is removed last. Each
  // field starts as not acquired, so an early return releases only what was reached.
  ~ListFile() {
    if (reader_open) g_reader.EXP_TestReadClose(&st);
    if (read_fd >= 0) close(read_fd);
    if (make_fd >= 0) close(make_fd);
    if (!board_path.empty()) ROOT_Unlink(board_path.c_str());
  }
};

}  // namespace

tSmartSearchReader* DVR_SmartSearchReader() { return &g_reader; }
void DVR_ResetSmartSearchReader() { g_reader = kNoReader; }

int DVR_FindSmartValBlock(const tSmartFrame* f) {
  if (!f || !f->data) return -1;
  const int off = block_offset(f);
  return off >= 0 && whole_block(f, static_cast<size_t>(off)) ? off : -1;
}

int DVR_SmartSearch(const tSmartSearchReq* req, int max, uint8_t* slots, StateDesc*, int mon) {
  // Bad arguments give 0, the same answer as a search that found nothing; the channel limit also
  // keeps the shift by req->ch defined.
  if (!req || !req->area || max <= 0 || !slots || req->ch < 0 || req->ch >= 32) return 0;
  ListFile list;
  std::string path = ROOT_ResolveForWrite("/var/SS_XXXXXX");
  list.make_fd = mkstemp(path.data());
  if (list.make_fd < 0) {
    COM_DBG("mkstemp(%s) error : %s\n", "/var/SS_XXXXXX", strerror(errno));
    return 0;
  }
  // mkstemp has filled in the real name in path; it is turned back into a board path because
  // ROOT_Open and ROOT_Unlink are given that form.
  list.board_path = ROOT_BoardPath(path.c_str());
  if (g_reader.avi_build_total_list(req->start, req->end, list.board_path.c_str()) != 0) {
    COM_DBG("avi_build_total_list() failed\n");
    return 0;
  }
  list.read_fd = ROOT_Open(list.board_path.c_str(), O_RDONLY);
  if (list.read_fd < 0) {
    COM_DBG("open(%s) error : %s\n", list.board_path.c_str(), strerror(errno));
    return 0;
  }
  list.st = {req->start, req->end, 1u << req->ch, nullptr};
  if (g_reader.EXP_TestReadAviList(list.read_fd, &list.st) < 0) {
    COM_DBG("EXP_TestReadAviList() : failed\n");
    return 0;
  }
  // Set only after the reader accepted the list, so a failed start is not followed by a reader
  // close.
  list.reader_open = true;

  std::unique_ptr<uint8_t[]> buf(new uint8_t[kSmartFrameBuf]);
  tBoardUpOps* up = BOARD_UpOps();
  int found = 0;
  int64_t last_report = CLK_MonoMs();
  tSmartFrame f;
  // The count is tested first, so no further frame is read once all slots are used.
  while (found < max && g_reader.EXP_TestReadDataGetField(&list.st, buf.get(), &f) == 0) {
    if (CLK_MonoMs() - last_report > kReportMs) {
      last_report = CLK_MonoMs();
      char text[160];
      snprintf(text, sizeof(text), "%s\n%d%%\n%d found!\n", up->MsgTable(kMsgBuildingLists), progress(f.time, req),
               found);
      up->OsdShowMessageBox(mon, 1, 10, 0, 0, text);
    }
    if (f.time < list.st.start) continue;  // inside the skip after a match
    const int off = DVR_FindSmartValBlock(&f);
    if (off < 0 || !matches(f.data + off + kSmartValDataOff, req)) continue;
    COM_DBG("ch%d matched at %u\n", req->ch + 1, f.time);
    // Slots fill from the end: with max 10 and three matches, slots 9, 8 and 7 are written in that
    // order, then moved to 2, 1 and 0.
    put_result(slots + static_cast<size_t>(max - 1 - found) * kSmartResultSize, f.time,
               static_cast<uint32_t>(req->ch + 1));
    ++found;
    // A match at 500 with skip 10 ignores frames before 510. With skip 0 or less, another frame at
    // 500 can still match. Progress is unaffected, as it is worked out from req and not from this
    // moving start.
    list.st.start = f.time + static_cast<uint32_t>(req->skip > 0 ? req->skip : 0);
  }
  COM_DBG("%d/%d found!\n", found, max);
  // Filled from the last slot back: the found ones move to the front, so
  // slot 0 holds the latest match.
  if (found > 0 && found < max)
    memmove(slots, slots + static_cast<size_t>(max - found) * kSmartResultSize,
            static_cast<size_t>(found) * kSmartResultSize);
  return found;
}
