// Value items and lists for the front end. An item goes with its head
// (ids, label, flags, limits) and a type area by its argument type; what
// does not fit one 20,736-byte body continues in further parts, values and
// option texts in order, so the front end can join them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"
#include "ui/arg_kinds.h"
#include "ui/gui_presence.h"
#include "ui/ipc_bodies.h"
#include "ui/ipc_link.h"
#include "ui/ipc_send_util.h"
#include "ui/menu_draw.h"
#include "ui/menu_tree.h"
#include "ui/opt_index.h"

using namespace ipc_send;

namespace {

constexpr int kValuesPerPart = 50;
constexpr int kSlots = 16;
constexpr int kTextArea = 128;
constexpr int kRowsPerPart = 32;
// When both pattern bits are set the year-first one wins; with neither, the day comes first.
// kDateBit9 sets the 12-hour flag of clocks and time columns.
constexpr uint32_t kDateBitYmd = 0x10, kDateBitMdy = 0x20, kDateBit9 = 0x200;

// Column types as the front end knows them.
constexpr int32_t kFeColText = 1, kFeColTime = 8, kFeColRange = 16;

// Rounds up: 33 rows at 32 a part make 2 parts. Zero items make 0 parts, which is why senders that
// must send something take the maximum with 1.
int ceil_div(int a, int b) { return b > 0 ? (a + b - 1) / b : 0; }

uint32_t date_word(const StateDesc* sd) { return sd->pCfg ? rd_be32(sd->pCfg->raw, kCfgDateTime) : 0; }

void put_date_pattern(const StateDesc* sd, char (&dst)[16]) {
  const uint32_t w = date_word(sd);
  const char* pat = (w & kDateBitYmd) ? "yyyy/MM/dd" : (w & kDateBitMdy) ? "MM/dd/yyyy" : "dd/MM/yyyy";
  memcpy(dst, pat, strlen(pat) + 1);
}

int32_t with_dst(int32_t v) {
  time_t t = v;
  DVR_ApplyDstShift(&t);
  return static_cast<int32_t>(t);
}

// Each first id opens a ring of four consecutive items, so 105 covers 105 to 108.
// serial_ring_first uses the same table, and the two must stay equal.
bool serial_port_item(int id) {
  static const int kFirst[] = {105, 134, 168, 354, 447};
  for (int f : kFirst)
    if (id >= f && id < f + 4) return true;
  return false;
}
int serial_ring_first(int id) {
  static const int kFirst[] = {105, 134, 168, 354, 447};
  for (int f : kFirst)
    if (id >= f && id < f + 4) return f;
  return -1;
}
bool per_channel_triple(int id) { return (id >= 283 && id <= 289) || id == 547; }

// Gives -1 for a missing vector or an index outside it. A count of 0 is read as 1, matching the
// count IPC_SendOptAction passes on, so element 0 is still sent.
int32_t arg(const OptDesc* o, int i) {
  const OptValueFields& v = o->v;
  return v.arg_vec && i >= 0 && i < std::max(v.count, 1) ? v.arg_vec[i] : -1;
}

// Option texts of an option-list item: one string per option.
std::vector<std::string> option_texts(StateDesc* sd, const OptDesc* o) {
  std::vector<std::string> out;
  const OptValueFields& v = o->v;
  if (!v.optlist) return out;
  // The strings lie at a fixed stride of L + 1 bytes, and the first string's length sets L for all
  // of them; shorter strings end at their own terminator.
  const size_t L = strlen(v.optlist);
  // An opt_last of 0 means unset, and the item's upper limit then gives the last option. Results
  // below 0 or above 1024 yield no texts.
  const int last = v.opt_last ? v.opt_last : v.arg_max;
  if (last < 0 || last > 1024) return out;
  const ArgKind* kind = ArgKindOf(o->v.argtype);
  const int lang = kind && kind->translated ? Language(sd) : 0;
  // One language's run of strings. With last = 2 and L = 5 a block is 18 bytes, so option 2 in
  // language 1 starts at 18 + 12 = 30.
  const size_t block = static_cast<size_t>(last + 1) * (L + 1);
  for (int k = 0; k <= last; ++k) {
    // The language item takes option k from block k, so each language's name is read from that
    // language's own block. Other items stay in the block chosen by lang, which is 0 for
    // untranslated kinds.
    const char* s = v.optlist + (o->id == kOptLanguage ? static_cast<size_t>(k) * block : lang * block) + k * (L + 1);
    out.emplace_back(s, strnlen(s, L));
  }
  return out;
}


// cap bytes of UCS-2 text at dst.
void put_text(StateDesc* sd, const OptDesc* rec, const std::string& s, uint8_t* dst, int cap, int lang_of_text = -1) {
  if (cap <= 0) return;
  // Text is converted in an aligned, zeroed buffer and then copied, because dst may be any byte
  // offset in a text area. All cap bytes are overwritten, zeros after the text included.
  std::vector<uint16_t> out(static_cast<size_t>(cap) / 2 + 1, 0);
  if (lang_of_text >= 0 && rec) {
    const int group = OptPaletteGroup(lang_of_text);
    // 0xFF means the record sets no palette for this group. The text's language then decides, not
    // the language now in use, since the language item's texts each belong to another language.
    const int pal = rec->palette[group] != 0xFF ? rec->palette[group] : OsdLanguagePalette(lang_of_text);
    OsdTextToUnicode(out.data(), cap, s.c_str(), pal);
  } else {
    IPC_ConvertText(sd, rec, s.c_str(), out.data(), cap);
  }
  memcpy(dst, out.data(), static_cast<size_t>(cap));
}

// Fills up to 16 text slots from option `*next`; each text takes 2 x len + 2 bytes.
void fill_texts(StateDesc* sd, const OptDesc* o, const std::vector<std::string>& texts, size_t* next,
                tFeTextSlots& t) {
  static_assert(sizeof t.off / sizeof t.off[0] == kSlots && sizeof t.area == kTextArea);
  int off = 0;
  for (int j = 0; j < kSlots; ++j) {
    if (*next >= texts.size()) {
      // All ones marks an unused slot; 0 can't serve because it is the offset of the first text.
      t.off[j] = ~0u;
      continue;
    }
    const std::string& s = texts[*next];
    const int need = 2 * static_cast<int>(s.size()) + 2;
    // A text that doesn't fit leaves *next alone, so the remaining slots of this part stay unused
    // unless the text fits, and the next part tries it again. That keeps the texts in order over
    // the parts.
    if (off + need > kTextArea) {
      t.off[j] = ~0u;
      continue;
    }
    t.off[j] = static_cast<uint32_t>(off);
    // For the language item the option number is also the language number, which picks the palette
    // for that text.
    put_text(sd, o, s, t.area + off, need, o->id == kOptLanguage ? static_cast<int>(*next) : -1);
    off += need;
    ++*next;
  }
}

// Counts parts for the worst case, every text as long as the longest. With 20 texts of up to 9
// characters, each takes 20 bytes, 6 fit in 128, and 4 parts are needed although 16 slots alone
// would need 2. Shorter texts may pack tighter, and the last parts then carry only unused slots.
int option_parts(const OptDesc* o, const std::vector<std::string>& texts) {
  if (texts.empty()) return std::max(1, ceil_div(o->v.count, kSlots));
  size_t L = 0;
  for (const std::string& s : texts) L = std::max(L, s.size());
  const int n = static_cast<int>(texts.size());
  const int per_part = std::max(1, kTextArea / (2 * static_cast<int>(L) + 2));
  return std::max({ceil_div(n, kSlots), ceil_div(o->v.count, kSlots), ceil_div(n, per_part), 1});
}

// The text after the item's label on its row of the parent page.
std::string row_text(const OptDesc* o) {
  // Recovers the value from the page's drawn cells, so the page must have been laid out before. On
  // a row reading "Name  CAM 1  " with the label "Name" the result is "CAM 1". Without a page, its
  // lines or a row for the item the result is empty.
  const OptDesc* par = o->parent;
  if (!par || !OptIsPage(par) || !par->p.lines) return "";
  for (int i = 0; i < par->p.line_count && i < 64; ++i) {
    const MenuLine& l = par->p.lines[i];
    if (l.item != o) continue;
    std::string row;
    for (int c = 0; c < kMenuLineCells; ++c) row += static_cast<char>(l.cells[c].glyph ? l.cells[c].glyph : ' ');
    const char* label = OptName(o);
    // An empty label, or one not found in the row, leaves at at 0 and the whole row is used.
    size_t at = *label ? row.find(label) : std::string::npos;
    at = at == std::string::npos ? 0 : at + strlen(label);
    std::string rest = row.substr(at);
    const size_t a = rest.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    const size_t z = rest.find_last_not_of(' ');
    return rest.substr(a, z - a + 1);
  }
  return "";
}

// Copies both records of each account straight from the configuration. Rows beyond kCfgUserCount
// are ignored, and without a configuration acc stays as the caller left it.
void put_accounts(const StateDesc* sd, tFeAccount (&acc)[kCfgUserCount], int rows) {
  if (!sd->pCfg) return;
  for (int i = 0; i < rows && i < kCfgUserCount; ++i) {
    memcpy(acc[i].record, sd->pCfg->raw + kCfgUsers + sizeof(tUserRecord) * i, sizeof(tUserRecord));
    memcpy(acc[i].second, sd->pCfg->raw + kCfgSecondPasswords + sizeof acc[i].second * i, sizeof acc[i].second);
  }
}

// The item head.
void put_item_head(StateDesc* sd, const OptDesc* o, tFeItemBody& m, int32_t min, int32_t max) {
  PutHead(sd, o, m.head, true);
  m.head.readonly = static_cast<int8_t>(o->readonly);
  m.optmask = sd->brand_idx < static_cast<uint32_t>(kOptBrandWords) ? o->brand_optmask[sd->brand_idx] : 0;
  const OptValueFields& v = o->v;
  m.argtype = v.argtype;
  m.min = min;
  m.max = max;
  m.delta = v.delta;
  m.width = v.width;
  m.count = v.count;
  const OptDesc* par = o->parent;
  // On a page with an active column cursor, an item of two or more values reports the page's
  // column as its current element; otherwise its own arg_idx counts.
  const bool col = par && OptIsPage(par) && par->p.col_cur != -1 && v.count >= 2;
  m.cur = col ? par->p.col_cur : v.arg_idx;
  char sep[8] = {};
  // Copying 7 of the 8 bytes leaves the last one zero, so the separator is terminated even when
  // v.sep fills its field.
  memcpy(sep, v.sep, 7);
  put_text(sd, o, sep, m.sep, sizeof m.sep);
}

// Bounds of the day/night boundary items from the schedule's four times.
void boundary_bounds(const StateDesc* sd, int id, int32_t* min, int32_t* max) {
  // Each boundary may move only between its neighbours in the ring day start, day end, night
  // start, night end. With these at 10, 20, 30 and 5, item 272 gets 10 to 30 and item 274 gets 30
  // to 10, so min above max is a range that wraps. Other items keep the limits passed in.
  if (id < 271 || id > 274 || !sd->pCfg) return;
  const uint8_t* c = sd->pCfg->raw;
  const int32_t ds = static_cast<int32_t>(rd_be32(c, kCfgDayStart)), de = static_cast<int32_t>(rd_be32(c, kCfgDayEnd));
  const int32_t ns = static_cast<int32_t>(rd_be32(c, kCfgNightStart)),
                ne = static_cast<int32_t>(rd_be32(c, kCfgNightEnd));
  // Four equal times leave no ring to bound by, so both limits become -1.
  if (ds == de && de == ns && ns == ne) {
    *min = *max = -1;
    return;
  }
  switch (id) {
    case 271: *min = ne, *max = de; break;
    case 272: *min = ds, *max = ns; break;
    case 273: *min = de, *max = ne; break;
    default: *min = ns, *max = ds; break;
  }
}

}  // namespace

// Writes text as 16-bit units and returns the bytes written as the converter counts them. The
// buffer is cleared first, so a null text gives an empty string; a null dst or a size below 2
// writes nothing.
int IPC_ConvertText(StateDesc* sd, const OptDesc* rec, const char* text, uint16_t* dst, int size) {
  if (!dst || size < 2) return 0;
  memset(dst, 0, static_cast<size_t>(size) & ~size_t{1});
  if (!text) return 0;
  static const int kGroupDefault[7] = {5, 6, 7, 8, 4, 3, 62};
  const int lang = Language(sd);
  const int group = OptPaletteGroup(lang);
  int pal = kGroupDefault[group];
  // The nearest record with a palette for this group wins, starting at rec and climbing through
  // its parents. Only when none sets one does the group's default stay in force.
  for (const OptDesc* r = rec; r; r = r->parent)
    if (r->palette[group] != 0xFF) {
      pal = r->palette[group];
      break;
    }
  int n = OsdTextToUnicode(dst, size, text, pal);
  if (n <= 0 && *text) {
    // No glyph table for the palette: the plain ASCII part, as every palette draws it.
    const int units = size / 2 - 1;
    n = 0;
    // Stops at the first byte of 0x80 or more. n grows by 2 for each character, as it counts bytes
    // and not units.
    for (int i = 0; i < units && text[i] && static_cast<uint8_t>(text[i]) < 0x80; ++i, n += 2)
      dst[i] = static_cast<uint8_t>(text[i]);
  }
  // Forces the last whole unit to zero whatever the converter wrote; for size 8 that is unit 3,
  // leaving room for three characters.
  dst[size / 2 - 1] = 0;
  return n;
}

namespace {

// A part of an item message: the head with the bounds, the type area zero.
tFeItemBody item_body(const ArgSend& s) {
  // Every part repeats the complete head, and the zeroed type area means a sender has to write
  // only the fields it uses.
  tFeItemBody m{};
  put_item_head(s.sd, s.o, m, s.min, s.max);
  return m;
}

int queue_item(const ArgSend& s, int part, int parts, const tFeItemBody& m) {
  std::vector<uint8_t> b = NewBody(s.ep);
  PutBody(b, m);
  return QueueBody(s.ep, s.cmd, part, parts, b, s.prio);
}

}  // namespace

// Entry point for sending one item: it refuses when the monitor's front end isn't configured or
// the send thread isn't running, passes list pages to IPC_SendListMenuAction and hands value items
// to the sender of their argument kind. Other record kinds give -1.
int IPC_SendOptAction(tIPC_Endpoint* ep, OptDesc* o, uint32_t action, int prio) {
  if (!ep || !DVR_IsGuiMode(ep->monitor, kGuiConfigured)) {
    COM_DBG("Error: pIPC[%p] GUI[%d]\n", static_cast<void*>(ep), ep ? DVR_IsGuiMode(ep->monitor, kGuiConfigured) : 0);
    return -1;
  }
  if (!ep->SendThread.bRun) {
    COM_DBG("SendThread->bRun = %d\n", static_cast<int>(ep->SendThread.bRun));
    return -1;
  }
  if (!o) {
    COM_DBG("ERROR********************************\n");
    return -1;
  }
  if (o->kind == kOptListPage) return IPC_SendListMenuAction(ep, o, action, prio);
  if (o->kind != kOptValue) return -1;
  StateDesc* sd = State(ep);
  const OptValueFields& v = o->v;
  // Sets bit 28, the mark of the recorder's numbering, so an action of 0x6000 goes out as
  // 0x10006000.
  const uint32_t cmd = action | 0x10000000u;
  int32_t min = v.arg_min, max = v.arg_max;
  boundary_bounds(sd, o->id, &min, &max);
  const int count = std::max(v.count, 1);
  const ArgKind* kind = ArgKindOf(v.argtype);
  const ArgSend s{ep, sd, o, cmd, prio, min, max, count};
  // An argument type with no entry or no sender is logged below, and the front end still gets the
  // head.
  if (kind && kind->send) return kind->send(s);
  COM_DBG("[%s]Unknown argtype = 0x%X\n", OptName(o), v.argtype);
  return ArgSendHead(s);
}

int ArgSendHead(const ArgSend& s) { return queue_item(s, 0, 1, item_body(s)); }

// Values, 50 a part.
int ArgSendValues(const ArgSend& s) {
  // With 120 values three parts go out, carrying 50, 50 and 20. The result is that of the last
  // part queued, as in the other senders that loop over parts.
  const OptDesc* o = s.o;
  const int count = s.count;
  int rc = -1;
  const int parts = count > kValuesPerPart ? ceil_div(count, kValuesPerPart) : 1;
  for (int p = 0; p < parts; ++p) {
    tFeItemBody m = item_body(s);
    for (int j = 0; j < kValuesPerPart && p * kValuesPerPart + j < count; ++j)
      m.u.value[j] = static_cast<uint32_t>(arg(o, p * kValuesPerPart + j));
    rc = queue_item(s, p, parts, m);
  }
  return rc;
}

namespace {

// Times with the date pattern and the 12-hour flag; a weekly time goes
// alone in one part.
int send_clock(const ArgSend& s, bool week) {
  StateDesc* sd = s.sd;
  const OptDesc* o = s.o;
  const int count = s.count;
  int rc = -1;
  // The day, night and weekend boundaries are sent exactly as stored; other times get the
  // daylight-saving shift first. Shifting a boundary would make it disagree with the limits in the
  // head, which are sent unshifted.
  const bool raw = week ? (o->id == kOptWeekendStart || o->id == kOptWeekendEnd)
                        : (o->id >= kOptDayStart && o->id <= kOptNightEnd);
  const int parts = !week && count > kValuesPerPart ? ceil_div(count, kValuesPerPart) : 1;
  for (int p = 0; p < parts; ++p) {
    tFeItemBody m = item_body(s);
    if (!week) put_date_pattern(sd, m.u.clock.pattern);
    m.u.clock.twelve_hour = (date_word(sd) & kDateBit9) ? 1 : 0;
    // For a weekly time the loop ends after the first value, and the pattern stays zero.
    for (int j = 0; j < kValuesPerPart && p * kValuesPerPart + j < count && (j == 0 || !week); ++j) {
      const int32_t t = arg(o, p * kValuesPerPart + j);
      m.u.clock.time[j] = raw ? t : with_dst(t);
    }
    rc = queue_item(s, p, parts, m);
  }
  return rc;
}

}  // namespace

int ArgSendClock(const ArgSend& s) { return send_clock(s, false); }
int ArgSendWeekTime(const ArgSend& s) { return send_clock(s, true); }

// The text the page shows on the item's row.
int ArgSendText(const ArgSend& s) {
  StateDesc* sd = s.sd;
  const OptDesc* o = s.o;
  tFeItemBody m = item_body(s);
  // Without a parent there is no row to read, so the message is still queued, with empty text.
  if (!o->parent) COM_DBG("[%s] parent is NULL\n", OptName(o));
  else put_text(sd, o, row_text(o), m.u.text, sizeof m.u.text);
  return queue_item(s, 0, 1, m);
}

int ArgSendDst(const ArgSend& s) {
  const OptDesc* o = s.o;
  tFeItemBody m = item_body(s);
  // Clears the low 11 bits: 0x12345FFF is sent as 0x12345800.
  m.u.dst_rule = static_cast<uint32_t>(arg(o, 0)) & ~0x7FFu;
  return queue_item(s, 0, 1, m);
}

// Keyboard texts, each with its index, length and offset in the text area.
int ArgSendVirtKb(const ArgSend& s) {
  StateDesc* sd = s.sd;
  const OptDesc* o = s.o;
  const OptValueFields& v = o->v;
  const int count = s.count;
  int rc = -1;
  if (o->id == kOptInputUserName) {
    tFeItemBody m = item_body(s);
    put_accounts(sd, m.u.account, kCfgUserCount);
    return queue_item(s, 0, 1, m);
  }
  // The first value gives the text length for the whole item: it is the stride in optlist, and 2 *
  // L is the room each text takes in the area.
  const int L = std::max(arg(o, 0), 1);
  // With L = 20 each text takes 40 bytes and 3 fit in 128, so 16 texts need 6 parts, although the
  // slots alone would need 1.
  const int parts = std::max({ceil_div(count, kSlots), ceil_div(count, std::max(1, kTextArea / (2 * L))), 1});
  const bool titles = o->id == kOptCamTitle || o->id == kOptIpCamTitle;
  const bool chinese = Language(sd) == 1;
  int k = 0;
  for (int p = 0; p < parts; ++p) {
    tFeItemBody m = item_body(s);
    uint8_t* area = m.u.kb.area;
    static_assert(sizeof m.u.kb.area == kTextArea);
    int off = 0;
    for (int j = 0; j < kSlots; ++j) {
      tFeKbSlot& slot = m.u.kb.slot[j];
      if (k >= count) {
        slot = {~0u, ~0u, ~0u};
        continue;
      }
      int32_t len = arg(o, k);
      // k isn't advanced here, so the text that found no room opens the next part; only its length
      // is put in this slot.
      if (off + L > kTextArea) {
        slot = {~0u, static_cast<uint32_t>(len), ~0u};
        continue;
      }
      // Limits the write to what is left of the 128 bytes.
      const int cap = std::min(2 * L, kTextArea - off);
      const uint8_t* cam = titles ? DVR_GetCamCfg(static_cast<unsigned>(k)) : nullptr;
      if (cam && chinese) {
        // In this language titles are copied as two-byte characters with the bytes of each pair
        // swapped, without passing through a palette. The length is halved below because it then
        // counts characters.
        for (int i = 0; i + 1 < static_cast<int>(kCamTitleSize) && i + 1 < cap; i += 2) {
          area[off + i] = cam[kCamTitle + i + 1];
          area[off + i + 1] = cam[kCamTitle + i];
        }
        len /= 2;
      } else if (cam) {
        // The buffer is one byte longer than the title field, so a title that fills the field is
        // still terminated.
        char t[kCamTitleSize + 1] = {};
        memcpy(t, cam + kCamTitle, kCamTitleSize);
        put_text(sd, o, t, area + off, cap);
      } else if (v.optlist) {
        // Keyboard texts lie L bytes apart with no room for a terminator, unlike option texts, so
        // the length is capped at L.
        std::string t(v.optlist + static_cast<size_t>(k) * static_cast<size_t>(L),
                      strnlen(v.optlist + static_cast<size_t>(k) * static_cast<size_t>(L), static_cast<size_t>(L)));
        put_text(sd, o, t, area + off, cap);
      }
      slot = {static_cast<uint32_t>(k), static_cast<uint32_t>(len), static_cast<uint32_t>(off)};
      off += 2 * L;
      ++k;
    }
    rc = queue_item(s, p, parts, m);
  }
  return rc;
}

// Option lists: values and their option texts, 16 of each a part.
int ArgSendOptions(const ArgSend& s) {
  StateDesc* sd = s.sd;
  const OptDesc* o = s.o;
  const int count = s.count;
  int rc = -1;
  std::vector<std::string> texts = option_texts(sd, o);
  // These items hold three values per channel and go out one channel a part: part 5 carries values
  // 15, 16 and 17, and -1 stands for any that are missing.
  if (per_channel_triple(o->id)) {
    const int parts = std::max(1, std::min(static_cast<int>(sd->total_chnr), kMaxChannels));
    for (int p = 0; p < parts; ++p) {
      tFeItemBody m = item_body(s);
      m.u.triple.channel = static_cast<uint32_t>(p);
      for (int i = 0; i < 3; ++i)
        m.u.triple.part[i].value = static_cast<uint32_t>(3 * p + i < count ? arg(o, 3 * p + i) : -1);
      // The option texts are the same for all channels, so only the first part carries them; the
      // others mark each text slot unused.
      if (p == 0) {
        size_t next = 0;
        fill_texts(sd, o, texts, &next, m.u.triple.texts);
      } else {
        for (int j = 0; j < kSlots; ++j) m.u.triple.texts.off[j] = ~0u;
      }
      rc = queue_item(s, p, parts, m);
    }
    return rc;
  }
  uint32_t mask = sd->brand_idx < static_cast<uint32_t>(kOptBrandWords) ? o->brand_optmask[sd->brand_idx] : 0;
  if (serial_port_item(o->id)) {
    // No two serial ports may take one function: the others' choices are not offered.
    const int first = serial_ring_first(o->id);
    for (int id = first; id < first + 4; ++id) {
      const OptDesc* other = GetOptPtr(static_cast<uint32_t>(id));
      if (!other || other == o || other->kind != kOptValue || !other->v.arg_vec) continue;
      const int32_t c = other->v.arg_vec[0];
      // Choice 0 is never masked, so several ports may share it. A port set to 3 adds 0x8 to this
      // item's mask, and the upper bound keeps the shift inside 32 bits.
      if (c > 0 && c < 32) mask |= 1u << c;
    }
  }
  const int parts = option_parts(o, texts);
  // Values and texts advance separately: 16 values go into each part, while a part takes only as
  // many texts as fit its area. The receiver must join each series on its own.
  size_t next_text = 0;
  int next_val = 0;
  for (int p = 0; p < parts; ++p) {
    tFeItemBody m = item_body(s);
    // Replaces the brand mask from the head with the one that also hides the other ports' choices.
    m.optmask = mask;
    for (int j = 0; j < kSlots; ++j, ++next_val)
      m.u.options.value[j] = static_cast<uint32_t>(next_val < count ? arg(o, next_val) : -1);
    fill_texts(sd, o, texts, &next_text, m.u.options.texts);
    rc = queue_item(s, p, parts, m);
  }
  return rc;
}

// A label item with no options sends its text; others are option lists.
int ArgSendLabelOptions(const ArgSend& s) {
  StateDesc* sd = s.sd;
  const OptDesc* o = s.o;
  const OptValueFields& v = o->v;
  int rc = -1;
  // A text item: the text in 63-character parts.
  if (v.arg_min == 0 && v.arg_max == 0) {
    const std::string text = v.optlist ? v.optlist : "";
    const int len = static_cast<int>(text.size());
    const int parts = len / 64 + 1;
    // Spreads the text evenly: 100 characters make 2 parts of 50. An empty text still makes one
    // part, with per held at 1.
    const int per = std::min(63, std::max(1, ceil_div(len, parts)));
    for (int p = 0; p < parts; ++p) {
      tFeItemBody m = item_body(s);
      const int from = p * per;
      put_text(sd, o, from < len ? text.substr(static_cast<size_t>(from), static_cast<size_t>(per)) : "", m.u.text,
               sizeof m.u.text);
      rc = queue_item(s, p, parts, m);
    }
    return rc;
  }
  return ArgSendOptions(s);
}

namespace {

// Columns past the list's count get -1, and kinds other than time and number are shown as text.
int32_t fe_col_type(const ListDesc* l, int c) {
  if (c >= l->col_cnt) return -1;
  if (l->kind[c] == kListColTime) return kFeColTime;
  if (l->kind[c] == kListColNumber) return kFeColRange;
  return kFeColText;
}

static_assert(sizeof(tFeListRow::value) / sizeof(int32_t) == kListMaxCols);
static_assert(sizeof(std::declval<tFeListBody&>().u.rows.row) / sizeof(tFeListRow) == kRowsPerPart);

// A list body starts with the record's head; the rest of it is too large
// for a sender's stack.
std::unique_ptr<tFeListBody> list_body(StateDesc* sd, const OptDesc* rec) {
  // make_unique zeroes the body, so fields a sender leaves out go as zero.
  auto m = std::make_unique<tFeListBody>();
  PutHead(sd, rec, m->head, false);
  return m;
}

int queue_list(tIPC_Endpoint* ep, uint32_t cmd, int part, int parts, const tFeListBody& m, int prio) {
  std::vector<uint8_t> b = NewBody(ep);
  PutBody(b, m);
  return QueueBody(ep, cmd, part, parts, b, prio);
}

// Fills one row, with index giving its place in the whole list. Values are sent for text columns
// too, and only time columns are shifted for daylight saving.
void put_row(StateDesc* sd, const OptDesc* rec, const ListDesc* l, int row, tFeListRow& r) {
  const ListItem& it = l->items[row];
  r.index = static_cast<uint32_t>(row);
  const int cols = std::min<int>(l->col_cnt, kListMaxCols);
  for (int c = 0; c < kListMaxCols; ++c) {
    const int32_t type = fe_col_type(l, c);
    if (c >= cols) {
      r.value[c] = -1;
      continue;
    }
    if (type == kFeColText && it.text[c]) put_text(sd, rec, it.text[c], r.text[c], sizeof r.text[c]);
    r.value[c] = type == kFeColTime ? with_dst(it.value[c]) : it.value[c];
    // Equal limits mean the cell has no range, and min and max then stay zero.
    if (type == kFeColRange && it.range[c].min != it.range[c].max) {
      r.min[c] = it.range[c].min;
      r.max[c] = it.range[c].max;
    }
    // The flag of every column depends on the row's first value alone.
    if (rec->id == kOptAuthority) r.authority[c] = (it.value[0] == 5 || it.value[0] == 16) ? 1 : 0;
  }
}

void rows_words(const ListDesc* l, tFeListBody& m, int rows) {
  // Tells the front end how to read the body: 0 for columns, 1 for rows, 2 for accounts. count is
  // the length of the whole list, not of this part.
  m.what = 1;
  m.u.rows.count = static_cast<uint32_t>(rows);
  m.u.rows.page_pos = static_cast<uint32_t>(l->page_pos);
  m.u.rows.paged = static_cast<uint32_t>(l->paged);
}

// The list comes from the shared state and not from the record being sent, so curr_list must
// already belong to that record when a list sender is called.
ListDesc* current_list(tIPC_Endpoint* ep) {
  ListDesc* l = State(ep)->curr_list;
  if (!l) COM_DBG("Error no list header found\n");
  return l;
}

int row_count(const ListDesc* l) { return l->items ? std::max(0, l->count) : 0; }

}  // namespace

// Sends part 0 with the column titles and types, then the rows, 32 a part. Accounts go as one body
// of their own form, and the dome preset list as a bare head.
int IPC_SendListMenuAction(tIPC_Endpoint* ep, OptDesc* rec, uint32_t action, int prio) {
  if (!rec || !CanSend(ep, kGuiConfigured)) return -1;
  COM_DBG("[%s] = Listmenu[%d][%s] action[0x%x]\n", ep->path, rec->id, OptName(rec), action);
  const ListDesc* l = current_list(ep);
  if (!l) return -1;
  StateDesc* sd = State(ep);
  const uint32_t cmd = action | 0x10000000u;
  const int rows = row_count(l);
  if (rec->id == kOptAccounts) {
    auto m = list_body(sd, rec);
    m->what = 2;
    put_accounts(sd, m->u.account, rows);
    return queue_list(ep, cmd, 0, 1, *m, prio);
  }
  if (rec->id == kOptDomePreset) return queue_list(ep, cmd, 0, 1, *list_body(sd, rec), prio);
  // One part is added for the columns: 70 rows make 3 + 1 = 4 parts.
  const int parts = ceil_div(rows, kRowsPerPart) + 1;
  const int cols = std::min<int>(std::max<int>(l->col_cnt, 0), kListMaxCols);
  auto m = list_body(sd, rec);
  m->what = 0;
  m->u.columns.count = static_cast<uint32_t>(cols);
  m->u.columns.no_edit = l->no_edit;
  for (int c = 0; c < kListMaxCols; ++c) {
    tFeListColumn& col = m->u.columns.col[c];
    const int32_t type = fe_col_type(l, c);
    if (c < cols) {
      const char* title = l->header[c] ? l->header[c] : "";
      put_text(sd, rec, title, col.title, sizeof col.title);
      col.no_select = l->no_select[c];
      COM_DBG("ListMenu: column[%d/%d] = %s\n", c, cols, title);
    }
    col.type = type;
    if (type == kFeColTime) {
      put_date_pattern(sd, col.pattern);
      col.twelve_hour = (date_word(sd) & kDateBit9) ? 1 : 0;
    }
  }
  int rc = queue_list(ep, cmd, 0, parts, *m, prio);
  // An empty list gets a second message, a rows body with count 0, so that the front end is told
  // there are no rows and not just given the columns.
  if (rows == 0) {
    auto e = list_body(sd, rec);
    rows_words(l, *e, 0);
    return queue_list(ep, cmd, 0, 1, *e, prio);
  }
  for (int p = 1; p < parts; ++p) {
    auto r = list_body(sd, rec);
    rows_words(l, *r, rows);
    for (int i = 0; i < kRowsPerPart; ++i) {
      // Part 0 held the columns, so part 1 starts at row 0 and part 2 at row 32.
      const int row = (p - 1) * kRowsPerPart + i;
      if (row >= rows) break;
      put_row(sd, rec, l, row, r->u.rows.row[i]);
    }
    rc = queue_list(ep, cmd, p, parts, *r, prio);
  }
  return rc;
}

int IPC_SendListMenuItemAction(tIPC_Endpoint* ep, OptDesc* rec, uint32_t action, int prio) {
  if (!rec || !CanSend(ep, kGuiConfigured)) return -1;
  const ListDesc* l = current_list(ep);
  if (!l) return -1;
  const int rows = row_count(l);
  // Also refuses an empty list, where no selection can be in range.
  if (l->sel < 0 || l->sel >= rows) return -1;
  StateDesc* sd = State(ep);
  auto m = list_body(sd, rec);
  rows_words(l, *m, rows);
  // The selected row always takes the first slot; its index field tells where it belongs.
  put_row(sd, rec, l, l->sel, m->u.rows.row[0]);
  // The part count is the one a full send of this list would have, although only this part is
  // queued.
  return queue_list(ep, action | 0x10000000u, 0, ceil_div(rows, kRowsPerPart) + 1, *m, prio);
}
