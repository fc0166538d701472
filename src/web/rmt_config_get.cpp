// The configuration read-out: one pre-order walk over the "Main Menu"
// subtree, rendered as XML or as an HTML table, rows sent as they are
// formed; and the raw block with its secrets blanked.
#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/platform.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/config_io.h"
#include "common/debug_print.h"
#include "common/menu_opt_index.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "core/config_accessors.h"
#include "core/core_accessors.h"
#include "core/reapply.h"
#include "core/user_priv.h"
#include "ui/arg_kinds.h"
#include "ui/menu_tables.h"
#include "ui/menu_tree.h"
#include "ui/opt_args.h"
#include "ui/optcfg_http.h"
#include "common/text_util.h"
#include "web/http_page_text.h"
#include "web/rmt_config.h"
#include "web/rmt_handler.h"
#include "web/rmt_main.h"
#include "web/rmt_request.h"
#include "web/rmt_session.h"

namespace {

// Renders the menu tree's settings for web clients and hands out the stored configuration block as
// raw bytes. A request is logged with its secrets masked and its rank is checked. The read-out
// then builds one Walk on the heap, and the walk sends each record under "Main Menu" to a heading,
// list-page or value writer. Those writers append to the Walk's buffer, which goes out at the end
// of each row. The read-out language is shared by all requests, so it is read and changed under
// this mutex.
pthread_mutex_t g_lang_mu = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

// The language is one word, owned by access by name; requests copy it once.
int RMT_GetLanguage() {
  pthread_mutex_lock(&g_lang_mu);
  const int lang = gOptWebLang;
  pthread_mutex_unlock(&g_lang_mu);
  // The shared word can also be set by other code, so it is checked again here. Anything outside
  // the label tables reads as language 0, which keeps later indexing by language in range.
  return lang >= 0 && lang < kRmtLanguages ? lang : 0;
}

int RMT_SetLanguage(int lang) {
  // A refused value leaves the previous language in force.
  if (lang < 0 || lang >= kRmtLanguages) return -1;
  pthread_mutex_lock(&g_lang_mu);
  gOptWebLang = lang;
  pthread_mutex_unlock(&g_lang_mu);
  return 0;
}

namespace {

constexpr size_t kName = 128;  // names and labels
constexpr size_t kEntry = 48;  // one list entry
constexpr size_t kBig = 640;   // one escaped piece (an entry of up to 128 bytes, escaped)

bool is(const char* a, const char* b) { return a && b && !strcmp(a, b); }

// One request's walk: where rows go and what the walk needs of the request.
struct Walk {
  MaRequest* rq;
  bool xml;
  bool mobile;  // the request came through "/mconfig.get"
  int rank;
  int lang;
  int group;
  int page;  // the font page of the record being written
  char out[4096];
  size_t len;
};

// Sends what has gathered and empties the buffer. With nothing gathered no write is made, so it
// may be called freely.
void flush(Walk& w) {
  if (w.len) maFlushWrite(w.rq, w.out, static_cast<int>(w.len), 0);
  w.len = 0;
}

// Copies in as many pieces as the buffer needs. With an empty buffer and 5000 bytes, 4096 are
// copied, then flushed, and the other 904 stay. A buffer that has just become full is sent only by
// the next put or flush, so the last text of a page needs a flush after it.
void put(Walk& w, const char* s) {
  for (size_t n = strlen(s); n;) {
    if (w.len == sizeof w.out) flush(w);
    const size_t k = n < sizeof w.out - w.len ? n : sizeof w.out - w.len;
    memcpy(w.out + w.len, s, k);
    w.len += k, s += k, n -= k;
  }
}

// The attribute lets the compiler check the arguments against the format string, counting the Walk
// as parameter 1.
void putf(Walk& w, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The format is the page's markup; its %s values go in as text.
void putf(Walk& w, const char* fmt, ...) {
  std::string b;
  va_list ap;
  va_start(ap, fmt);
  WEB_AppendPageFmt(&b, fmt, ap);
  va_end(ap);
  put(w, b.c_str());
}

// Text as content, escaped in either rendering: no stored title, name or
// address can break the document or bring script into the page.
void put_text(Walk& w, const char* utf8) {
  if (w.xml) {
    // The escaped copy is bounded by kBig. A longer text is cut at a whole character or entity, so
    // the markup stays well formed.
    char b[kBig] = {};
    RMT_XmlEscape(b, sizeof b, utf8);
    return put(w, b);
  }
  std::string b;
  COM_AppendHtmlText(&b, utf8, strlen(utf8));
  put(w, b.c_str());
}

void indent(Walk& w, int depth) {
  // Counting starts at 1, so depths 0 and 1 get no indent and depth 3 gets two steps.
  for (int i = 1; i < depth; ++i) put(w, w.xml ? "  " : "==");
}

// ---- the record's texts

void english_name(const OptDesc* rec, bool converted, char* out) {
  memset(out, 0, kName);
  if (converted)
    RMT_FontTextToUtf8(out, kName, OptName(rec), kName, kPalLatin);
  else
    snprintf(out, kName, "%s", OptName(rec));
}

void lang_name(const Walk& w, const OptDesc* rec, char* out) {
  memset(out, 0, kName);
  // A record without a label in the read-out language falls back to its English name. The
  // conversion uses w.page, so font_page must have run for this record first.
  const char* l = rec->label && rec->label[w.lang] ? rec->label[w.lang] : OptName(rec);
  RMT_FontTextToUtf8(out, kName, l, kName, w.page);
}

// Opening and closing tags are both built here from the same name, which is what makes them match.
// "Alert IP" gives "Alert_IP" in both places.
void xml_tag(const char* name, char* tag) {
  snprintf(tag, kName, "%s", name);
  RMT_LabelToName(tag);
  RMT_MakeXmlTag(tag);
}

// ---- entries. A field is (name, content); the renderings differ only in
// how a field is wrapped.

void field_open(Walk& w, const char* field, int depth) {
  // Field names are written as tags without passing through xml_tag, so callers must give names
  // that are already valid XML. The table rendering ignores the name and relies on the order of
  // the calls to hit the right column.
  if (w.xml) {
    indent(w, depth + 1);
    putf(w, "<%s>", field);
  } else {
    put(w, "<td>");
  }
}
void field_close(Walk& w, const char* field) {
  if (w.xml)
    putf(w, "</%s>\r\n", field);
  else
    put(w, "</td>");
}
void field(Walk& w, const char* f, const char* text, int depth) {
  field_open(w, f, depth);
  put_text(w, text);
  field_close(w, f);
}

void entry_open(Walk& w, const char* name, int depth) {
  if (w.xml) {
    char tag[kName];
    xml_tag(name, tag);
    indent(w, depth);
    putf(w, "<%s>\r\n", tag);
  } else {
    put(w, "<tr><td>");
    indent(w, depth);
    put(w, "[");
    put_text(w, name);
    put(w, "]</td>");
  }
}
void entry_close(Walk& w, const char* name, int depth) {
  if (w.xml) {
    char tag[kName];
    xml_tag(name, tag);
    indent(w, depth);
    putf(w, "</%s>\r\n", tag);
  } else {
    put(w, "</tr>\r\n");
  }
  // Each finished row is sent at once, so a long read-out never has to be held whole in memory.
  flush(w);
}

// A heading: the name and LangName1 only; in XML its end tag comes after
// its children.
void heading_open(Walk& w, const char* name, const char* lname, int depth) {
  entry_open(w, name, depth);
  if (w.xml) {
    field(w, "LangName1", lname, depth);
  } else {
    // Nine empty cells stand for Value through Unit. With the name, LangName1 and the empty
    // LangItem1 cell that makes the twelve columns of the header row.
    for (int i = 0; i < 9; ++i) put(w, "<td></td>");
    put(w, "<td>");
    put_text(w, lname);
    put(w, "</td><td></td></tr>\r\n");
  }
  flush(w);
}
void heading_close(Walk& w, const char* name, int depth) {
  // A table heading was already a complete row when it was opened, so only XML has something left
  // to close.
  if (w.xml) entry_close(w, name, depth);
}

// The contents of an entry whose fields are known before writing starts. The texts are borrowed
// pointers and must live until fixed_entry returns.
struct Fixed {
  const char* value;
  const char* items;
  int count;  // -1: no count
  const char* type;
  int min, max, delta;
  int enable;
  const char* unit;
  const char* lname;
  const char* litem;
  // Null selects the usual "LangItem1" tag. The schedule rows give "LanItem1" instead, and clients
  // see that spelling in the XML.
  const char* litem_tag;
};

void fixed_entry(Walk& w, const char* name, const Fixed& f, int depth) {
  entry_open(w, name, depth);
  char n[16];
  snprintf(n, sizeof n, "%d", f.count);
  char mm[3][16];
  // Range fields carry their number in square brackets, so a max of 7 is sent as "[7]".
  snprintf(mm[0], 16, "[%d]", f.min), snprintf(mm[1], 16, "[%d]", f.max), snprintf(mm[2], 16, "[%d]", f.delta);
  char en[8];
  snprintf(en, sizeof en, "%d", f.enable);
  field(w, "Value", f.value, depth);
  field(w, "Items", f.items, depth);
  field(w, "Item_Count", n, depth);
  field(w, "Type", f.type, depth);
  field(w, "Min", mm[0], depth);
  field(w, "Max", mm[1], depth);
  field(w, "Delta", mm[2], depth);
  field(w, "Enable", en, depth);
  field(w, "Unit", f.unit, depth);
  field(w, "LangName1", f.lname, depth);
  field(w, f.litem_tag ? f.litem_tag : "LangItem1", f.litem, depth);
  entry_close(w, name, depth);
}

// The check returns 0 for permission, which is turned into 1 here for the Enable field. A negative
// rank is never enabled and does not reach the check.
int priv_enable(const Walk& w, const OptDesc* rec) {
  return w.rank >= 0 && DVR_CheckMenuItemPriv("getConfig", w.rank, rec) == 0 ? 1 : 0;
}

void doit_entry(Walk& w, const OptDesc* rec, int depth) {
  char name[kName], lname[kName];
  english_name(rec, false, name);
  lang_name(w, rec, lname);
  fixed_entry(w, name, {"(null)", "(null)", 1, "DOIT", 0, 0, 1, priv_enable(w, rec), "(null)", lname, "(null)", nullptr},
              depth);
}

// An entry whose value is the address of another form that the client calls for the details. The
// XML leaves out the fields that do not apply, while the table writes empty cells for them to keep
// its twelve columns aligned.
void callback_entry(Walk& w, const OptDesc* rec, const char* form, bool count, int depth) {
  char name[kName], lname[kName];
  english_name(rec, false, name);
  lang_name(w, rec, lname);
  const int en = priv_enable(w, rec);
  if (w.xml) {
    entry_open(w, name, depth);
    field(w, "Value", form, depth);
    if (count) field(w, "Item_Count", "16", depth);
    field(w, "Type", "CALLBACK", depth);
    field(w, "Enable", en ? "1" : "0", depth);
    field(w, "LangName1", lname, depth);
    entry_close(w, name, depth);
    return;
  }
  put(w, "<tr><td>");
  indent(w, depth);
  putf(w, "[%s]</td><td>%s</td><td></td><td>%s</td><td>CALLBACK</td><td></td><td></td><td></td><td>%d</td><td></td>",
       name, form, count ? "16" : "", en);
  put(w, "<td>");
  put_text(w, lname);
  put(w, "</td><td></td></tr>\r\n");
  flush(w);
}

// ---- sequence schedules

struct SeqRow {
  const char* label;
  int out;  // kCfgSeqOutputs row
};
constexpr SeqRow kSeqRows[] = {
    {"Main Monitor Schedule", 0}, {"2nd Main Monitor Schedule", 1}, {"Call Monitor Schedule", 2},
    {"Sec Call Monitor Schedule", 3}, {"Matrix View 1 Schedule", 4}, {"Matrix View 2 Schedule", 5},
    {"Matrix View 3 Schedule", 6}, {"Matrix View 4 Schedule", 7},
};

// Null means the record is an ordinary submenu, which visit then writes as a heading.
const SeqRow* seq_row(const OptDesc* rec) {
  for (const SeqRow& r : kSeqRows)
    if (is(OptName(rec), r.label)) return &r;
  return nullptr;
}

void seq_entry(Walk& w, const OptDesc* rec, const SeqRow& s, int depth) {
  const uint8_t* raw = pCfg->raw;
  const tCfgSeqWords& at = kCfgSeqOutputs[s.out];
  int n = raw[at.count];
  // The stored count is a raw byte, so it is limited before it is used to index the position
  // bytes.
  if (n > kMaxChannels) n = kMaxChannels;
  char value[kBig] = {};
  size_t len = 0;
  for (int i = 0; i < n; ++i) {
    // The positions lie in two separate runs: entries 0 to 15 in the first, 16 and up in the
    // second. Entry 20 is read from pos_hi + 4. One position takes at most four characters with
    // its comma, so kBig has room for 160.
    const int pos = i < 16 ? raw[at.pos_lo + i] : raw[at.pos_hi + i - 16];
    len += static_cast<size_t>(snprintf(value + len, sizeof value - len, "%d,", pos));
  }
  // The first schedule may use every channel, the others only those that are not IP cameras. With
  // 16 channels of which 4 are IP cameras, Max is 15 for the first and 11 for the others.
  const int c = s.out == 0 ? gRMT.channels : gRMT.channels - gRMT.ipcam;
  char name[kName], lname[kName];
  english_name(rec, false, name);
  lang_name(w, rec, lname);
  fixed_entry(w, name, {value, "(null)", 1, "DOIT", 0, c - 1, 1, priv_enable(w, rec), "(null)", lname, "(null)", "LanItem1"},
              depth);
}

// ---- value items

bool listed(uint32_t t) { return t == ARGTYPE_STR || t == ARGTYPE_YESNO || t == ARGTYPE_ONOFF; }
bool timed(uint32_t t) {
  return t == ARGTYPE_HOUR_MIN || t == ARGTYPE_TIMEONLY || t == ARGTYPE_WEEKTIME || t == ARGTYPE_DATEONLY ||
         t == ARGTYPE_DATETIME;
}
bool has_values(uint32_t t) { return t == ARGTYPE_INT || listed(t) || timed(t) || t == ARGTYPE_DST; }

uint32_t brand_mask(const OptDesc* rec) {
  const int idx = DVR_GetBrandIdx();
  // One mask of hidden options per brand. A brand index outside the table gives 0, which hides
  // nothing.
  return idx >= 0 && idx < kOptBrandWords ? rec->brand_optmask[idx] : 0;
}
// The mask has 32 bits, so options from 32 up cannot be hidden. The range check also keeps the
// shift defined.
bool option_hidden(uint32_t mask, int j) { return j >= 0 && j < 32 && (mask & (1u << j)); }

// Option k of language block lang, as the menus address it.
const char* option_text(const OptValueFields& v, int lang, int texts, int k) {
  if (!v.optlist || v.width <= 0 || k < 0 || k >= texts) return nullptr;
  // The list is one block of texts per language, each text taking width + 1 bytes. Language 2 with
  // 3 texts of width 8 finds option 1 at (2 * 3 + 1) * 9 = 63.
  return v.optlist + (static_cast<size_t>(lang) * texts + k) * (v.width + 1);
}

// Turns a stored option index into its place among the options this brand shows. With option 1
// hidden, stored 3 counts options 0, 2 and 3 and gives 2. A hidden option takes the place of the
// visible one before it, but never less than arg_min; a negative value gives -1.
int visible_index(const OptDesc* rec, int v) {
  if (v < 0) return -1;
  const uint32_t mask = brand_mask(rec);
  int n = 0;
  for (int j = 0; j <= v; ++j)
    if (!option_hidden(mask, j)) ++n;
  n -= 1;
  return n < rec->v.arg_min ? rec->v.arg_min : n;
}

// The option list of an item: English (Items) or the read-out language (LangItem1).
void option_list(Walk& w, const OptDesc* rec, bool english) {
  const OptValueFields& v = rec->v;
  const bool language = is(OptName(rec), "Language");
  // The number of texts in one language block, which is the step between languages and not the
  // number of options offered. With arg_min 0, arg_max 2 and opt_last 5, three options are offered
  // but a block holds six texts. Using three as the step would land in the wrong language.
  const int texts = language ? v.arg_max + 1 : (v.opt_last ? v.opt_last : v.arg_max) - v.arg_min + 1;
  const uint32_t mask = brand_mask(rec);
  int page = 0;
  for (int j = v.arg_min; j <= v.arg_max; ++j) {
    // The list skips the same options that visible_index leaves out of its count, so the sent
    // index and the sent list agree.
    if (option_hidden(mask, j)) continue;
    const char* t = option_text(v, english ? 0 : w.lang, texts, j - v.arg_min);
    if (!t) break;
    int p = english ? kPalLatin : w.page;
    if (!english && language) {
      // Each language name is written in its own script, so the font page follows the option and
      // not the read-out language. An option without a page of its own keeps the page of the one
      // before it, starting from 0.
      const int fp = RMT_GetFontPage(rec, OptPaletteGroup(j));
      if (fp >= 0) page = fp;
      p = page;
    }
    char e[kEntry] = {};
    RMT_FontTextToUtf8(e, sizeof e, t, static_cast<size_t>(v.width), p);
    put_text(w, e);
    put(w, ",");
  }
}

void value_list(Walk& w, OptDesc* rec, int n) {
  const OptValueFields& v = rec->v;
  const char* name = OptName(rec);
  if (is(name, "Time") || is(name, "Date")) {
    // These two items report the current time as local seconds and not a stored value.
    putf(w, "%d,", RMT_GetLocalNow(static_cast<int32_t>(CLK_Now(CLOCK_REALTIME).tv_sec)));
    return;
  }
  if (is(name, "Alert IP")) {
    tCustomObj* c = CFG_GetCustomObj();
    uint8_t ip[3][4] = {};
    // The three addresses are copied out first and formatted after the unlock. putf may flush to
    // the client, and a slow connection must not hold up the alert sender.
    pthread_mutex_lock(&c->mutex);
    const auto* cc = reinterpret_cast<const tCustomConfig*>(c->data);
    for (int d = 0; d < 3; ++d) memcpy(ip[d], cc->Destination[d].addr, 4);
    pthread_mutex_unlock(&c->mutex);
    for (auto& a : ip) putf(w, "%d.%d.%d.%d,", a[0], a[1], a[2], a[3]);
    return;
  }
  if (!v.arg_vec) return;
  // The caller's number may exceed what the record stores, so it is limited to the vector's
  // length.
  if (n > v.count) n = v.count;
  for (int i = 0; i < n; ++i) {
    const int32_t x = v.arg_vec[i];
    int out = x;
    // Only plain integers go out as stored. The daylight-saving word is rearranged to its web
    // form, and the other types pass through visible_index.
    if (v.argtype == ARGTYPE_DST) out = static_cast<int32_t>(RMT_SwapDstFields(static_cast<uint32_t>(x), 1));
    else if (v.argtype != ARGTYPE_INT) out = visible_index(rec, x);
    putf(w, "%d,", out);
    if ((i + 1) % 16 == 0) put(w, " ");
  }
}

void virtkb_list(Walk& w, const OptDesc* rec, int n) {
  const OptValueFields& v = rec->v;
  // For text items the first word of arg_vec is the number of bytes per text, so text i starts at
  // i times that. A missing vector or a stride of 0 leaves the list empty.
  const int stride = v.arg_vec ? v.arg_vec[0] : 0;
  if (!v.optlist || stride <= 0) return;
  // In Chinese the camera titles are read as UTF-16. The other texts, and the titles in other
  // languages, are font codes that need the record's font page.
  const bool utf16 = DVR_IsLangChinese() && (rec->id == kOptCamTitle || rec->id == kOptIpCamTitle ||
                                             is(OptName(rec), "Camera Title") || is(OptName(rec), "IP Camera Title"));
  for (int i = 0; i < n; ++i) {
    const char* s = v.optlist + static_cast<size_t>(i) * stride;
    char e[kBig] = {};
    if (utf16)
      RMT_Utf16ToUtf8(e, sizeof e, reinterpret_cast<const uint8_t*>(s), static_cast<size_t>(stride));
    else
      RMT_FontTextToUtf8(e, sizeof e, s, static_cast<size_t>(stride), w.page);
    put_text(w, e);
    put(w, ",");
  }
}

void value_entry(Walk& w, OptDesc* rec, int depth) {
  const OptValueFields& v = rec->v;
  const uint32_t t = v.argtype;
  const char* label = OptName(rec);
  const bool alert_ip = is(label, "Alert IP");
  char name[kName], lname[kName];
  english_name(rec, true, name);
  lang_name(w, rec, lname);

  // n is how many values are written, while count below is the number reported in Item_Count. They
  // are worked out separately because some types write one value whatever the record's count says.
  int n = 0;  // values of the Value field
  if (has_values(t)) n = RMT_GetAnalogOptNr(rec, timed(t) || t == ARGTYPE_DST ? 1 : v.count);
  else if (t == ARGTYPE_VIRTKB) n = RMT_GetAnalogOptNr(rec, v.count);
  int count;
  if (timed(t) || t == ARGTYPE_DST) count = 1;
  else if (alert_ip) count = 3;
  else if (v.count <= 15) count = v.count;
  else count = RMT_GetAnalogOptNr(rec, n);

  const char* type = "";
  // The special labels come before the type table: "Alert IP" is announced as a text field
  // whatever its own argument type is.
  if (is(label, "Alert Configuration Set")) type = "ALTSEL";
  else if (alert_ip) type = "VIRTKB";
  else if (t != ARGTYPE_STRLBL)
    if (const ArgKind* k = ArgKindOf(t)) type = k->name;

  // A delta of 0 is reported as 1. For a text item the range describes its length, so 16 bytes per
  // text give Min 0 and Max 15.
  int min = v.arg_min, max, delta = v.delta ? v.delta : 1;
  if (t == ARGTYPE_VIRTKB) min = 0, max = (v.arg_vec ? v.arg_vec[0] : 0) - 1;
  else if (alert_ip) max = 15;
  else max = RMT_GetAnalogArgMax(rec);

  int enable = 0;
  // Enable needs all of these: the rank may change the item, it is not display text, the platform
  // does not report 1 for its id, and the record is not read-only.
  if (priv_enable(w, rec) && t != ARGTYPE_TEXT && platform_has_property(DVR_GetStateDesc(), rec->id) != 1)
    enable = rec->readonly ? 0 : 1;

  entry_open(w, name, depth);
  field_open(w, "Value", depth);
  if (has_values(t)) {
    value_list(w, rec, n);
  } else if (t == ARGTYPE_VIRTKB) {
    virtkb_list(w, rec, n);
  } else if (t == ARGTYPE_TEXT) {
    char text[128] = {};
    GetOptDisplayText(rec, text);
    char e[kBig] = {};
    RMT_FontTextToUtf8(e, sizeof e, text, sizeof text, w.page);
    put_text(w, e);
    put(w, ",");
  } else {
    put(w, "(null)");
  }
  field_close(w, "Value");
  field_open(w, "Items", depth);
  if (listed(t)) option_list(w, rec, true);
  else put(w, "(null)");
  field_close(w, "Items");
  char b[16];
  snprintf(b, sizeof b, "%d", count);
  field(w, "Item_Count", b, depth);
  if (w.xml || *type) field(w, "Type", type, depth);
  snprintf(b, sizeof b, "[%d]", min), field(w, "Min", b, depth);
  snprintf(b, sizeof b, "[%d]", max), field(w, "Max", b, depth);
  snprintf(b, sizeof b, "[%d]", delta), field(w, "Delta", b, depth);
  field(w, "Enable", enable ? "1" : "0", depth);
  if (v.unit_flag) {
    char u[kName] = {};
    RMT_FontTextToUtf8(u, sizeof u, GetOptUnitText(rec, w.lang), 16, w.page);
    field(w, "Unit", u, depth);
  } else {
    field(w, "Unit", "(null)", depth);
  }
  field(w, "LangName1", lname, depth);
  field_open(w, "LangItem1", depth);
  if (listed(t)) option_list(w, rec, false);
  else put(w, "(null)");
  field_close(w, "LangItem1");
  entry_close(w, name, depth);
}

// ---- the data-lifetime pages

void names_list(Walk& w, const char* table, int width, int per_lang, int n, int lang, int page) {
  for (int i = 0; i < n; ++i) {
    char e[kEntry] = {};
    RMT_FontTextToUtf8(e, sizeof e, table + (static_cast<size_t>(lang) * per_lang + i) * width, width, page);
    put_text(w, e);
    put(w, ",");
  }
}

// The list entry of a data-lifetime page: what the client offers to pick.
void lifetime_list(Walk& w, const OptDesc* page, const char* name, const char* lname, const char* table, int width,
                   int per_lang, int n, int depth) {
  entry_open(w, name, depth);
  const int en = priv_enable(w, page);
  // The pick list has no stored choice, so it starts at the first entry. Max is n - 1, which is 6
  // for the seven weekdays.
  field(w, "Value", "0,", depth);
  field_open(w, "Items", depth);
  names_list(w, table, width, per_lang, n, 0, kPalLatin);
  field_close(w, "Items");
  char b[16];
  snprintf(b, sizeof b, "%d", n), field(w, "Item_Count", b, depth);
  field(w, "Type", "LSTSEL", depth);
  field(w, "Min", "[0]", depth);
  snprintf(b, sizeof b, "[%d]", n - 1), field(w, "Max", b, depth);
  field(w, "Delta", "[1]", depth);
  field(w, "Enable", en ? "1" : "0", depth);
  field(w, "Unit", "(null)", depth);
  field(w, "LangName1", lname, depth);
  field_open(w, "LangItem1", depth);
  names_list(w, table, width, per_lang, n, w.lang, w.page);
  field_close(w, "LangItem1");
  entry_close(w, name, depth);
}

// The value entry under the page's own name: day counts or on/off per channel.
void lifetime_values(Walk& w, const OptDesc* page, const char* name, const char* lname, const int* vals, int n,
                     bool onoff, int depth) {
  entry_open(w, name, depth);
  const int en = priv_enable(w, page);
  field_open(w, "Value", depth);
  // In on/off mode a day count becomes a flag: 30 gives 1 and 0 stays 0.
  for (int i = 0; i < n; ++i) putf(w, "%d,", onoff ? (vals[i] ? 1 : 0) : vals[i]);
  field_close(w, "Value");
  field_open(w, "Items", depth);
  if (onoff) names_list(w, g_OnOffOpts, 9, 2, 2, 0, kPalLatin);
  else put(w, "(null)");
  field_close(w, "Items");
  char b[16];
  snprintf(b, sizeof b, "%d", n), field(w, "Item_Count", b, depth);
  field(w, "Type", onoff ? "ONOFF" : "INT", depth);
  field(w, "Min", "[0]", depth);
  field(w, "Max", onoff ? "[1]" : "[365]", depth);
  field(w, "Delta", "[1]", depth);
  field(w, "Enable", en ? "1" : "0", depth);
  field(w, "Unit", onoff ? "(null)" : "day(s)", depth);
  field(w, "LangName1", lname, depth);
  field_open(w, "LangItem1", depth);
  if (onoff) names_list(w, g_OnOffOpts, 9, 2, 2, w.lang, w.page);
  else put(w, "(null)");
  field_close(w, "LangItem1");
  entry_close(w, name, depth);
}

void lifetime_page(Walk& w, const OptDesc* page, bool by_day, int depth) {
  char name[kName], lname[kName];
  english_name(page, true, name);
  lang_name(w, page, lname);
  int vals[kMaxChannels] = {};
  int n = 0;
  if (by_day) {
    // The seven day counts are big-endian 16-bit words lying four bytes apart.
    for (int d = 0; d < 7; ++d) vals[n++] = rd_be16(pCfg->raw, kCfgWeekdayDays + 4 * d);
    heading_open(w, name, lname, depth);
    // The XML rendering gets a name already in tag form. xml_tag would turn "DLT(By Day) Menu"
    // into "DLT_By_Day__Menu", with two underscores before "Menu".
    lifetime_list(w, page, w.xml ? "DLT_By_Day_Menu" : "DLT(By Day) Menu", "[DLT(By Day) Menu]", g_WeekdayOpts, 4, 7, 7, depth + 1);
    lifetime_values(w, page, name, lname, vals, 7, false, depth + 1);
    heading_close(w, name, depth);
    return;
  }
  int chs = DVR_GetStateDesc()->total_chnr;
  if (chs > kMaxChannels) chs = kMaxChannels;
  for (int c = 0; c < chs; ++c)
    if (const uint8_t* rec = DVR_GetCamRecCfg(static_cast<unsigned>(c))) vals[n++] = rd_be16(rec, 4);
  heading_open(w, name, lname, depth);
  lifetime_list(w, page, w.xml ? "DLT_By_Channel_Menu" : "DLT(By Channel) Menu", "DLT(By Channel) Menu",
                g_ChannelOpts, 5, 32, chs, depth + 1);
  lifetime_values(w, page, name, lname, vals, n, false, depth + 1);
  heading_close(w, name, depth);
  // A second heading under the same page name. It shows the values gathered above again, this time
  // as on/off, so nothing is read twice.
  heading_open(w, name, lname, depth);
  lifetime_list(w, page, w.xml ? "DLT_Mixed_Menu" : "DLT(Mixed) Menu", "DLT(Mixed) Menu", g_ChannelOpts, 5, 32, chs,
                depth + 1);
  lifetime_values(w, page, name, lname, vals, n, true, depth + 1);
  heading_close(w, name, depth);
}

// ---- the walk

void custom_page(Walk& w, OptDesc* rec, int depth) {
  const char* l = OptName(rec);
  if (RMT_IsHiddenItem(rec, l)) return;
  if (is(l, "Software Upgrade Via Internet") || is(l, "Internal Disks") || is(l, "External Disks") ||
      is(l, "NAS Devices") || is(l, "RAID Disks") || is(l, "Import Config"))
    return doit_entry(w, rec, depth);
  if (is(l, "Copy Destination")) {
    // This page is represented by its parent: the row carries the parent's name and stands one
    // level up.
    if (rec->parent) doit_entry(w, rec->parent, depth - 1);
    return;
  }
  if (is(l, "Device Search"))
    return callback_entry(w, rec, w.mobile ? "mupnp.get" : "/auth/upnp.get", true, depth);
  if (is(l, "Data Protection"))
    return callback_entry(w, rec, w.mobile ? "mdataprotection.get" : "/auth/dataprotection.get", false, depth);
  if (is(l, "System Log")) return callback_entry(w, rec, "/auth/log.get?FORMAT=READABLE", false, depth);
  if (is(l, "Data Lifetime By Day")) return lifetime_page(w, rec, true, depth);
  if (is(l, "Data Lifetime By Channel")) return lifetime_page(w, rec, false, depth);
}

void font_page(Walk& w, const OptDesc* rec) {
  const int p = RMT_GetFontPage(rec, w.group);
  // A record without a font page uses page 0. The result stays in the Walk for the texts written
  // after it, so this must run before any of them.
  w.page = p < 0 ? 0 : p;
  if (w.xml) COM_DBG("(FontPageIdx, RMT_language) = (%d, %d)\n", w.page, w.lang);
}

// Visits one record; true when a heading was opened that its children close.
bool visit(Walk& w, OptDesc* rec, int depth) {
  font_page(w, rec);
  const char* l = OptName(rec);
  if (rec->kind == kOptSubmenu) {
    if (is(l, "Status") && rec->parent && is(OptName(rec->parent), "IP Camera"))
      for (int c = 0; c < gRMT.channels; ++c) DVR_GetIPCamCodecText(DVR_GetStateDesc(), c);
    if (RMT_IsHiddenItem(rec, l)) return false;
    // A schedule submenu is written as one complete entry, so no heading is left for the walk to
    // close.
    if (const SeqRow* s = seq_row(rec)) {
      seq_entry(w, rec, *s, depth);
      return false;
    }
    char name[kName], lname[kName];
    english_name(rec, true, name);
    lang_name(w, rec, lname);
    heading_open(w, name, lname, depth);
    return true;
  }
  if (rec->kind == kOptListPage) {
    custom_page(w, rec, depth);
    return false;
  }
  const OptDesc* par = rec->parent;
  // The walk goes down into a submenu even when visit wrote no heading for it. Checking the parent
  // here keeps the values of a hidden page from appearing on their own.
  if (RMT_IsHiddenItem(rec, l) || (par && RMT_IsHiddenItem(par, OptName(par)))) return false;
  if (RMT_IsSecretItem(rec, l)) return false;
  value_entry(w, rec, depth);
  return false;
}

void close_heading(Walk& w, const OptDesc* rec, int depth) {
  char name[kName];
  // Must convert the name the same way as visit did, or the end tag would differ from the start
  // tag.
  english_name(rec, true, name);
  heading_close(w, name, depth);
}

constexpr int kMaxDepth = 32;

// Goes through the tree without recursion, following child, next and parent links. The root itself
// is not written and its children have depth 1. open[d] remembers whether the record now at depth
// d has a heading waiting for its end tag.
void walk(Walk& w, OptDesc* root) {
  if (!root) return;
  bool open[kMaxDepth + 1] = {};
  OptDesc* o = root;
  int depth = 0;
  // The step limit ends the walk even if damaged links form a loop.
  for (int steps = 0; o && steps < 16 * kOptCount; ++steps) {
    if (o != root) open[depth] = visit(w, o, depth);
    // The depth test keeps depth at 32 or less, the last index of open. A submenu at that depth is
    // written without its children.
    if (o->kind == kOptSubmenu && o->p.child_head && depth < kMaxDepth) {
      o = o->p.child_head;
      ++depth;
      continue;
    }
    // Reached for records without children to visit, such as an empty submenu whose heading closes
    // straight away.
    if (o != root && open[depth]) close_heading(w, o, depth), open[depth] = false;
    // The next sibling; where a ring closes, up to the parent and its next.
    for (;;) {
      if (o == root) return;
      OptDesc* par = o->parent;
      if (!par) return;
      // Siblings form a ring, so a next link that points back to the parent's first child marks
      // the end. A null link ends the level too.
      if (o->next && o->next != par->p.child_head) {
        o = o->next;
        break;
      }
      o = par;
      --depth;
      if (o == root || depth < 0) return;
      // All children of this parent are done, so its end tag goes out before its own next sibling
      // is looked for.
      if (open[depth]) close_heading(w, o, depth), open[depth] = false;
    }
    // Moving on to a top-level "Search" page ends the read-out, so neither it nor the pages after
    // it are sent. Only the root is above depth 1, so no heading is left open.
    if (o->kind == kOptSubmenu && is(OptName(o), "Search") && depth <= 1) return;
  }
}

}  // namespace

void getConfig(MaRequest* rq, const char*, const char* path, const char* query) {
  {
    char shown[kRmtCfgText * 2];
    RMT_MaskQueryForLog(query, shown, sizeof shown);
    COM_DBG("REMOTE_ADDR=[%s] HTTP_USER_AGENT=[%s] query=[%s]\n", RMT_GetVar(rq, "REMOTE_ADDR", ""),
            RMT_GetVar(rq, "HTTP_USER_AGENT", ""), shown);
  }
  // The request's own language, when it names one, is the one it is answered
  // in, and stays for the requests after it.
  const long asked = atol(RMT_GetVar(rq, "LANGUAGE", "0"));
  const bool own = asked != 0 && RMT_SetLanguage(static_cast<int>(asked)) == 0;
  if (asked != 0 && !own) COM_DBG("LANGUAGE=[%ld] ignored\n", asked);
  pthread_mutex_lock(&gRMT.lock);
  int rank = 0;
  // Without a session slot the rank comes from the digest login instead. A negative rank is
  // refused with 403 before anything is written. The lock covers the session lookup and the
  // privilege check, and both ways out release it.
  if (getAuthID(rq, &rank) == kRmtNoSlot) rank = RMT_DigestRank(rq);
  if (rank < 0 || DVR_CheckUserPriv("getConfig", rank, 5) != 0) {
    pthread_mutex_unlock(&gRMT.lock);
    maSetResponseCode(rq, 403);
    return;
  }
  pthread_mutex_unlock(&gRMT.lock);

  Walk* w = new Walk{};
  w->rq = rq;
  // Only the first three characters count, so "xml" with anything after it also selects XML.
  w->xml = query && !strncmp(query, "xml", 3);
  w->mobile = path && !strncmp(path, "/mconfig.get", 12);
  w->rank = rank;
  // The request's own choice is taken directly, because another client may have changed the shared
  // setting since. The Walk then keeps this copy, so one answer never mixes languages.
  w->lang = own ? static_cast<int>(asked) : RMT_GetLanguage();
  w->group = OptPaletteGroup(w->lang);
  OptDesc* main_menu = FindOptByName("Main Menu");
  if (w->xml) {
    put(*w, "<?xml version=\"1.0\"?>\r\n<Config_Setting>\r\n");
    walk(*w, main_menu);
    put(*w, "</Config_Setting>\r\n");
  } else {
    put(*w, "<HTML><BODY><meta content=\"text/html; charset=UTF-8\" http-equiv=\"Content-type\"/>");
    put(*w, "<table  height=\"100%\" border=\"1\" >\r\n");
    put(*w, "<tr><td width=300>Name</td><td>Value</td><td>Items</td><td>Item Count</td><td>Type</td><td>Min</td>"
            "<td>Max</td><td>Delta</td><td>Enable</td><td>Unit</td><td>LangName1</td><td>LangItem1</td></tr>\r\n");
    walk(*w, main_menu);
    put(*w, "</table></BODY></HTML>\r\n\r\n");
  }
  // Sends the closing markup, which no entry_close follows.
  flush(*w);
  delete w;
}

namespace {

// Where the raw copy carries zeros: every stored password, PIN and key.
struct Secret {
  size_t at, len;
};
constexpr Secret kSecrets[] = {
    {kCfgSecondPasswords, 16 * 16}, {kCfgPppoePassword, 16}, {kCfgSmtpPassword, 16}, {kCfgDialInPassword, 16},
    {kCfgDialOutPassword, 16},      {kCfgSmsPin, 16},        {kCfgMobilePassword, 16}, {kCfgMobilePin, 16},
    {kCfgWlanKey, 64},
};

void blank_secrets(uint8_t* raw) {
  // s.at is a byte offset into the block. The user passwords are not in the table because they
  // repeat once per user record and are cleared by the loop below.
  for (const Secret& s : kSecrets) memset(raw + s.at, 0, s.len);
  for (int u = 0; u < kCfgUserCount; ++u)
    memset(raw + kCfgUsers + sizeof(tUserRecord) * u + offsetof(tUserRecord, password), 0,
           sizeof(tUserRecord::password));
}

}  // namespace

void getAllConfig(MaRequest* rq, const char* script, const char* path, const char* query) {
  const char* posted = RMT_GetVar(rq, "POST_DATA", "");
  {
    char shown[kRmtCfgText * 2], shown_post[kRmtCfgText * 2];
    RMT_MaskQueryForLog(query, shown, sizeof shown);
    RMT_MaskQueryForLog(posted, shown_post, sizeof shown_post);
    COM_DBG("[%s][%s][%s][%s][%d]\n", script ? script : "", path ? path : "", shown, shown_post,
            static_cast<int>(strlen(posted)));
  }
  pthread_mutex_lock(&gRMT.lock);
  int rank = 0;
  // Unlike getConfig, a request without a session slot is refused here with no digest fallback.
  if (getAuthID(rq, &rank) == kRmtNoSlot || DVR_CheckUserPriv("getAllConfig", rank, 5) != 0) {
    pthread_mutex_unlock(&gRMT.lock);
    maSetResponseCode(rq, 403);
    return;
  }
  pthread_mutex_unlock(&gRMT.lock);
  // A query names a single item, which is passed on with the caller's rank. The raw block is then
  // not read at all.
  if (query && *query) {
    OptCfgReq req{};
    req.name = query;
    req.rank = rank;
    GetOptCfg4Http(&req);
    return;
  }
  COM_DBG("getConfig [%d]\n", static_cast<int>(kDVRConfigSize));
  // The stored bytes as they are: the loader's start-up fix-ups would also
  // touch the running block.
  auto* block = new tDVRConfig{};
  // On a read failure the copy is freed and nothing is written to the client.
  if (CFGIO_ReadFile("/mtd0/config_data", block->raw, kDVRConfigSize) != 0) {
    delete block;
    return;
  }
  // Must come before the write. It works on the private copy, so the running configuration and the
  // stored file keep their passwords.
  blank_secrets(block->raw);
  maWriteStr(rq, "<HTML><BODY>\r\n");
  // The block is binary and may contain zero bytes, so it is sent with an explicit length and not
  // as a string.
  const int sent = maWrite(rq, reinterpret_cast<const char*>(block->raw), static_cast<int>(kDVRConfigSize));
  if (sent == static_cast<int>(kDVRConfigSize))
    COM_DBG("send [%d]byte\n", sent);
  else
    COM_DBG("send error\n");
  maWriteStr(rq, "</BODY></HTML>\r\n\r\n");
  delete block;
}
