// The main board device's answers to the wrappers' 'D' requests: each is
// recorded with its payload and decoded for the console and the journal;
// the text request keeps each monitor's record as the board's kept text.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

#include "board/hx320_wrap.h"
#include "board/main_board_requests.h"
#include "common/byte_order.h"
#include "sim/board.h"
#include "sim/main_board_device.h"
#include "sim/mem_window.h"

namespace {

// Upper bound on the decoded lines kept; when it is reached the oldest line makes room for the new
// one.
constexpr size_t kLinesMax = 4096;
// Monitors 0 to 15 have a slot. keep_text and SIM_KeptOsdText both check against this before they
// index kept.
constexpr int kKeptMonitors = 16;

// mu guards the three fields below it. It is not recursive, so code that holds it must not call
// the SIM_ functions here, which take it themselves.
struct Wraps {
  std::mutex mu;
  std::deque<std::string> lines;
  uint32_t word96 = 0;
  std::optional<tOsdTextRec> kept[kKeptMonitors];
};

Wraps& w() {
  static Wraps* s = new Wraps;  // never destroyed: the hal may call in at exit
  return *s;
}

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 159 characters is cut, since vsnprintf always leaves room for the terminator.
std::string fmt(const char* f, ...) {
  char b[160];
  va_list ap;
  va_start(ap, f);
  vsnprintf(b, sizeof(b), f, ap);
  va_end(ap);
  return b;
}

// Payload words are big-endian whatever the host's order. There is no length check, so a decoder
// may only read as far as its request's payload reaches.
uint32_t word(const uint8_t* p) { return rd_be32(p, 0); }

// Two values share one word, the channel in the high half: 0x00030001 prints "alarm-in-type ch=3
// type=1". The next two decoders split their word the same way.
std::string dec_alarm_type(const uint8_t* p) { return fmt("alarm-in-type ch=%u type=%u", word(p) >> 16, word(p) & 0xFFFF); }
std::string dec_sched(const uint8_t* p) { return fmt("ch-sched-state ch=%u state=%u", word(p) >> 16, word(p) & 0xFFFF); }
std::string dec_vloss(const uint8_t* p) { return fmt("vloss-detect ch=%u on=%u", word(p) >> 16, word(p) & 0xFFFF); }
std::string dec_word86(const uint8_t* p) { return fmt("word86 %u", word(p)); }
std::string dec_duration(const uint8_t* p) { return fmt("event-duration ms=%u", word(p)); }
// The record is read in place through its struct, so the struct's layout must match the payload
// byte for byte.
std::string dec_motion_bar(const uint8_t* p) {
  const auto* r = reinterpret_cast<const tMotionBarRec*>(p);
  return fmt("motion-bar ch=%u level=%u threshold=%u mode=0x%02X flag=%u", unsigned{r->ch}, uint32_t(r->level),
             uint32_t(r->threshold), unsigned{r->mode}, unsigned{r->flag});
}
// A kNone row is passed the caller's argument unchecked, possibly null, so its decoder must not
// read through the pointer.
std::string dec_close_bar(const uint8_t*) { return "motion-bar-close"; }
std::string dec_clock(const uint8_t* p) {
  return fmt("clock %08X %08X %08X %08X", word(p), word(p + 4), word(p + 8), word(p + 12));
}
// All ones is the off value and is named as such, not printed as 4294967295 seconds.
std::string dec_wdt(const uint8_t* p) {
  return word(p) == 0xFFFFFFFFu ? std::string("watchdog off") : fmt("watchdog seconds=%u", word(p));
}
std::string dec_text(const uint8_t* p) {
  const auto* r = reinterpret_cast<const tOsdTextRec*>(p);
  return fmt("osd-text mon=%u lines=%u palette=%u", unsigned{r->mon}, unsigned{r->lines}, unsigned{r->palette});
}
std::string dec_keymap(const uint8_t* p) { return fmt("keymap 0x%016" PRIX64, rd_be64(p, 0)); }
std::string dec_word96(const uint8_t* p) { return fmt("word96 -> %u", word(p)); }
std::string dec_cmd98(const uint8_t*) { return "cmd98"; }
// The word read here is the one SIM_MainBoardRequest builds from the argument itself, not memory
// of the caller.
std::string dec_cmd99(const uint8_t* p) { return fmt("cmd99 arg=%u", word(p)); }
std::string dec_cmd100(const uint8_t* p) { return fmt("cmd100 arg=%u", word(p)); }
std::string dec_word102(const uint8_t* p) { return fmt("word102 %u", word(p)); }

// The board keeps a monitor's text as the record says; no lines clears it.
void keep_text(const uint8_t* p) {
  tOsdTextRec rec;
  // Copied out because the caller's buffer need not be aligned for the struct.
  memcpy(&rec, p, sizeof(rec));
  const int mon = rec.mon;
  // A record for a monitor without a slot is not kept, yet the request is still recorded and
  // answered with 0.
  if (mon >= kKeptMonitors) return;
  Wraps& s = w();
  std::lock_guard<std::mutex> lk(s.mu);
  if (rec.lines == 0)
    s.kept[mon].reset();
  else
    s.kept[mon] = rec;
}

void answer_word96(uint8_t* p) {
  Wraps& s = w();
  std::lock_guard<std::mutex> lk(s.mu);
  wr_be32(p, 0, s.word96);
}

// How the ioctl argument is used: kBytes points to a payload, kNone is ignored, and kValue is
// itself the value.
enum Arg { kBytes, kNone, kValue };
struct Row {
  unsigned long word;
  Arg arg;
  std::string (*decode)(const uint8_t* p);
};
// A new request needs a row here with the right Arg kind; a request word without a row is left to
// the caller of SIM_MainBoardRequest.
constexpr Row kRows[] = {
    {kReqAlarmInType, kBytes, dec_alarm_type},  {kReqChSchedState, kBytes, dec_sched},
    {kReqVlossDetect, kBytes, dec_vloss},       {kReqWord86, kBytes, dec_word86},
    {kReqEventDuration, kBytes, dec_duration},  {kReqMotionBar, kBytes, dec_motion_bar},
    {kReqCloseMotionBar, kNone, dec_close_bar}, {kHX320_SET_CLOCK, kBytes, dec_clock},
    {kReqWdtSetup, kBytes, dec_wdt},            {kReqOsdText, kBytes, dec_text},
    {kReqKeyMap, kBytes, dec_keymap},           {kReqWord96, kBytes, dec_word96},
    {kReqBeginCmd98, kNone, dec_cmd98},         {kReqEndCmd99, kValue, dec_cmd99},
    {kReqCmd100, kValue, dec_cmd100},           {kReqWord102, kBytes, dec_word102},
};

std::string printable_run(const uint8_t* cells, int len) {
  std::string s;
  // A cell is two bytes and the character is the second, so the loop takes the odd offsets: 00 48
  // 00 69 with len 4 gives "Hi". Bytes outside printable ASCII become dots, and an unpaired last
  // byte is skipped.
  for (int i = 1; i < len; i += 2) s += cells[i] >= 0x20 && cells[i] < 0x7F ? static_cast<char>(cells[i]) : '.';
  return s;
}

int cmd_main_requests(const std::vector<std::string>& args, std::vector<std::string>* reply) {
  long v = 0;
  // args[0] is the command's own name, so a size of one means no arguments.
  if (args.size() == 1) {
    for (const std::string& l : SIM_MainRequestLines()) reply->push_back(l);
  } else if (args.size() == 2 && args[1] == "clear") {
    SIM_ResetMainRequests();
  } else if (args.size() == 3 && args[1] == "word96" && SIM_ParseNumber(args[2], 0, 0xFFFFFFFFL, &v)) {
    SIM_SetMainWord96(static_cast<uint32_t>(v));
  } else {
    reply->push_back("ERR usage: main-requests [clear | word96 <n>]");
    return -1;
  }
  return 0;
}

}  // namespace

// Finds the row, settles where the payload lies and how long it is, then records, decodes and
// journals it. False means the request is not in the table and *rc was not touched; true means *rc
// holds the answer, even when that is an error.
bool SIM_MainBoardRequest(unsigned long request, void* arg, int* rc) {
  const Row* row = nullptr;
  for (const Row& r : kRows)
    if (r.word == request) row = &r;
  if (!row) return false;
  const size_t len = HX320_RequestSize(static_cast<uint32_t>(request));
  uint8_t value[4];
  const uint8_t* payload = static_cast<const uint8_t*>(arg);
  size_t n = len;
  // The argument is turned into a four-byte payload, so 5 is recorded as 00 00 00 05. This branch
  // comes before the null test because a null argument is simply the value 0 here.
  if (row->arg == kValue) {
    wr_be32(value, 0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)));
    payload = value;
    n = sizeof(value);
  } else if (row->arg == kNone) {
    n = 0;
  } else if (!arg) {
    *rc = -EFAULT;
    return true;
  }
  // The answer goes into the caller's buffer before the recording below, so both the recorded
  // payload and the decoded line show the word that was returned.
  if (request == kReqWord96) answer_word96(static_cast<uint8_t*>(arg));
  if (request == kReqOsdText) keep_text(payload);
  // This takes the lock of the other list. No lock of this file is held here, so the two are never
  // nested.
  SIM_NoteBoardRequest(static_cast<uint32_t>(request), payload, n);
  const std::string line = row->decode(payload);
  {
    Wraps& s = w();
    std::lock_guard<std::mutex> lk(s.mu);
    // Dropping one before adding one keeps the deque at kLinesMax entries at most.
    if (s.lines.size() >= kLinesMax) s.lines.pop_front();
    s.lines.push_back(line);
  }
  SIM_Journal("main-request", "%s", line.c_str());
  *rc = 0;
  return true;
}

void SIM_RegisterMainRequestCommand() {
  SIM_RegisterCommand("main-requests", "main board requests seen: main-requests [clear | word96 <n>]",
                      cmd_main_requests);
}

std::vector<std::string> SIM_MainRequestLines() {
  Wraps& s = w();
  std::lock_guard<std::mutex> lk(s.mu);
  // A copy is returned, so callers can walk the lines while new requests arrive.
  return {s.lines.begin(), s.lines.end()};
}

void SIM_SetMainWord96(uint32_t v) {
  Wraps& s = w();
  std::lock_guard<std::mutex> lk(s.mu);
  s.word96 = v;
}

// The payload list in mem_window.cpp is separate and stays as it is; SIM_ClearCoreBoardRequests
// empties that one.
void SIM_ResetMainRequests() {
  Wraps& s = w();
  std::lock_guard<std::mutex> lk(s.mu);
  s.lines.clear();
  s.word96 = 0;
  for (auto& k : s.kept) k.reset();
}

bool SIM_KeptOsdText(int mon, tOsdTextRec* out) {
  if (mon < 0 || mon >= kKeptMonitors) return false;
  Wraps& s = w();
  std::lock_guard<std::mutex> lk(s.mu);
  if (!s.kept[mon]) return false;
  // out may be null when the caller only wants to know whether a text is kept.
  if (out) *out = *s.kept[mon];
  return true;
}

std::string SIM_FormatKeptText(int mon) {
  tOsdTextRec rec;
  // Works on a copy, so the lock is not held while formatting.
  if (!SIM_KeptOsdText(mon, &rec)) return "";
  std::string out;
  // The line count comes from the caller's record and may exceed the arrays, hence the limit.
  const int lines = std::min<int>(rec.lines, kOsdTextRuns);
  for (int i = 0; i < lines; ++i) {
    // A run may reach into the runs after it, never past them.
    const int room = static_cast<int>(kOsdTextRunBytes) * (kOsdTextRuns - i);
    int len = rec.len[i];
    // A negative length prints as an empty text after the row and column.
    if (len < 0) len = 0;
    if (len > room) len = room;
    out += fmt("r%u c%u ", unsigned{rec.row[i]}, unsigned{rec.col[i]}) + printable_run(rec.run[i], len) + "\n";
  }
  return out;
}
