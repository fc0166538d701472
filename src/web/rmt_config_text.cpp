// The pieces the read-out and the writes share: which items are shown, the
// ranges written for them, and the text conversions of names and values.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/byte_order.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/menu_options.h"
#include "core/config_accessors.h"
#include "core/core_accessors.h"
#include "ui/optcfg_http.h"
#include "ui/osd_text.h"
#include "web/rmt_config.h"
#include "web/rmt_main.h"

// Rows of labels never shown; row 0 and the last one catch label-less
// separator items.
const char* const RMT_HiddenItemTable[kRmtHiddenRows] = {
    "", "Main Menu", "Estimated Rec Days", "Admin Password", "Admin1 Password", "Admin2 Password",
    "Admin3 Password", "Password", "User Password", "User1 Password", "User2 Password", "User3 Password",
    "Enable Password", "Load Factory Password", "User Management", "Password Protection", "Account Setup",
    "Edit Password", "Authority Setup", "Load Default Setting", "IP Camera Support", "Product ID",
    "Image Resolution", "Software Upgrade", "Software Upgrade Via Local Device", "FPGA Upgrade Via Local Device",
    "Power Off", "Video Export", "Select Device", "Select Ch:", "Start Time", "End Time", "Digital Signature",
    "Erase Disc", "Data Type", "Select Events", "Load Factory Default", "Export Config", "Import Deterrent",
    "Export Deterrent", "Config Name", "LAN Select", "LAN Setup", "DHCP", "IP", "Netmask", "Gateway", "DNS",
    "PPPoE Account", "PPPoE Password", "PPPoE Max Idle", "Connect At Booting", "Network Restart", "Modem Setup",
    "Dial-in Setup", "Dial-in Service", "Dial-in Account", "Dial-in Password", "Server IP", "Client IP",
    "Dial-in Idle Time", "Dial-in Max Time", "Dial Port Selection", "Send Test Message", "Port Selection",
    "Dial-out Setup", "Dial-out DHCP", "Dial-out IP", "Dial-out Netmask", "Dial-out Gateway", "Dial-out DNS",
    "Phone Number", "Dial-out Account", "Dial-out Password", "Dial-out Idle Time", "Dial-out Max Time", "Connect",
    "Trigger Port", "Record Mode", "Begin Export", "Purge Data", "Purge Event Items", "Monitor Brightness",
    "Monitor Contrast", "Monitor Chrominance", "Screen Center Adjust", "2nd VGA Resolution", "HDMI Resolution",
    "VGA Frequency", "2nd VGA Frequency", "Screen Center Adjust", "Show Color Bar", "Wireless Network Setup",
    "Operating Mode", "Choose A Wireless Network", "Network Name(ESSID)", "Network Authentication",
    "Data Encryption", "Data Encryption Level", "Key Index", "Enter Network Key", "Network Setting",
    "Router Setting", "Enter Network Key", "Downtime", "Mobile Internet Setup", "Mobile Network Setup",
    "Device Setup", "User Interface", "Copy Settings", "Copy Event Settings", "Calibrate Touch Screen",
    "RAID Disks", " ",
};

namespace {

// Null on either side counts as no match, so labels and record names can be passed in without a
// check first.
bool is(const char* a, const char* b) { return a && b && !strcmp(a, b); }

bool one_of(const char* label, std::initializer_list<const char*> list) {
  for (const char* s : list)
    if (is(label, s)) return true;
  return false;
}

}  // namespace

// Models 9 and 16 answer false, and RMT_IsHiddenItem then hides the six SMTP labels for them.
bool RMT_HasSmtp() { return gRMT.model_id != 16 && gRMT.model_id != 9; }

// Returns 1 at the first rule that hides the label. The record's own visibility flag is read last,
// so it cannot bring back a label that the table or a brand or model rule has already hidden.
// Matching is by exact text, so a renamed menu label drops out of its rule until the string here
// is changed too.
int RMT_IsHiddenItem(const OptDesc* rec, const char* L) {
  if (!L) return 1;
  for (const char* row : RMT_HiddenItemTable)
    if (is(L, row)) return 1;
  const int brand = gRMT.brand_id, model = gRMT.model_id;
  if (is(L, "Audio Output") && gRMT.nAudioModule) return 1;
  if (gRMT.analog == 0 && one_of(L, {"Analog Camera", "Covert/Privacy Mask", "Covert", "Privacy Mask",
                                     "Privacy Mask Select"}))
    return 1;
  if (gRMT.ipcam == 0 && one_of(L, {"IP Camera", "Status", "Device Search", "Connection Setup", "Device Setup"}))
    return 1;
  // Brands 254 and 5 skip both lists, and brand 14 skips only the inner one. Brand 14 thus hides
  // "NAS Devices" but keeps "Time Zone", while brand 4 hides both.
  if (brand != 254 && brand != 5) {
    if (one_of(L, {"Power Down Time", "Used Time", "NAS Devices", "3rd Party NAS Devices"})) return 1;
    if (brand != 14 &&
        one_of(L, {"Date", "Time", "VGA Resolution", "Time Zone", "Daylight Saving Time Setup",
                   "Network Time Protocol Setup", "NTP Server", "Automatically Time Sync", "Manually Time Sync",
                   "Internal Disks", "External Disks"}))
      return 1;
  }
  if (!RMT_HasSmtp() &&
      one_of(L, {"SMTP Setup", "Email Via SMTP", "SMTP Server", "SMTP Port", "SMTP Account", "SMTP Password"}))
    return 1;
  // Both branches hide "Upgrade" for brand 4, so past this step it survives for brand 14 alone.
  // What the first branch adds is hiding "Network Setup" on model 16.
  if (model == 16 && brand == 4) {
    if (one_of(L, {"Network Setup", "Upgrade"})) return 1;
  } else if (brand != 14 && is(L, "Upgrade")) {
    return 1;
  }
  if (brand != 14 && brand != 15 && one_of(L, {"Import Config", "Copy Destination"})) return 1;
  // vis_hidden counts only when vis_req is set; a null record or one without vis_req is shown.
  if (rec && rec->vis_req) return rec->vis_hidden ? 1 : 0;
  return 0;
}

// Any one test is enough: the record's flag, an exact label, or a fragment of the label. A null
// record is allowed, so a name that matches no menu item is still judged by its text.
bool RMT_IsSecretItem(const OptDesc* rec, const char* label) {
  if (rec && rec->password) return true;
  if (one_of(label, {"SMTP Password", "DDNS Password", "PIN Code Setup"})) return true;
  // The log masks a value of any password or key item, by its name alone.
  return label && (strstr(label, "Password") || strstr(label, "Network Key") || strstr(label, "PIN Code"));
}

// A palette byte of 0xFF means "inherit", so the search climbs the parents until one holds a real
// page, and ends at 0. The limit of 64 steps stops it on a looped parent chain. Bytes from 0x80 to
// 0xFE come back negative, which RMT_FontTextToUtf8 treats as page 0.
int RMT_GetFontPage(const OptDesc* rec, int group) {
  if (group < 0 || group > 6) group = 0;
  // A page's own bytes are its children's: the page itself is drawn in its parent's.
  if (OptIsPage(rec) && rec->parent) rec = rec->parent;
  for (int n = 0; rec && n < 64; ++n, rec = rec->parent)
    if (rec->palette[group] != 0xFF) return static_cast<int8_t>(rec->palette[group]);
  return 0;
}

namespace {

int analog_ch() { return DVR_GetAnalogChNum(); }
int ipcam_ch() { return DVR_GetIPCamChNum(); }

// A brand index outside the record's words gives 0, which RMT_GetAnalogArgMax reads as "no option
// masked".
uint32_t brand_mask(const OptDesc* rec) {
  const int idx = DVR_GetBrandIdx();
  return idx >= 0 && idx < kOptBrandWords ? rec->brand_optmask[idx] : 0;
}

}  // namespace

// Camera selectors are limited by the number of channels, other values by how many options the
// brand mask leaves. The record must not be null, and it is not const because one branch below
// writes the new maximum back into it.
int RMT_GetAnalogArgMax(OptDesc* rec) {
  const OptValueFields& v = rec->v;
  const char* name = OptName(rec);
  if (v.argtype == ARGTYPE_CAMSEL) {
    int max = v.arg_max;
    if (is(name, "IP Camera Select")) {
      // Only a selector that starts at 0 is cut down: with 4 IP channels a range of 0 to 15 gives
      // 3, while 1 to 15 keeps 15.
      if (v.arg_max > ipcam_ch() - 1 && v.arg_min == 0) max = ipcam_ch() - 1;
    } else {
      if (!one_of(name, {"Analog Camera Select", "Camera Select", "Channel Select"}))
        COM_DBG("Warning!! undefined [%s]\n", name);
      const int brand = gRMT.brand_id;
      // Here the IP channel count replaces the maximum whatever the record's range was, and the
      // result is stored, so later readers of this record see it too. The other branches only
      // return their value.
      if (brand == 243 || brand == 202 || analog_ch() == 0) {
        max = ipcam_ch() - 1;
        rec->v.arg_max = max;
      } else if (v.arg_max > analog_ch() - 1 && v.arg_min == 0) {
        max = analog_ch() - 1;
      }
    }
    COM_DBG("=> [%s] (min, max) = (%d, %d)\n", name, v.arg_min, max);
    return max;
  }
  const uint32_t mask = brand_mask(rec);
  if (!mask) return v.arg_max;
  // An inverted range would make the loop count nothing and return arg_min - 1, so it is answered
  // here.
  if (v.arg_min > v.arg_max) return v.arg_min;
  int visible = 0;
  // A set bit hides that option. With a range of 0 to 4 and mask 0x6, options 1 and 2 drop out, 3
  // stay visible and the result is 0 + 3 - 1 = 2: the last position in the shortened list, not an
  // original option number. Values outside 0 to 31 have no bit, count as visible, and must not
  // reach the shift.
  for (int j = v.arg_min; j <= v.arg_max; ++j)
    if (j < 0 || j > 31 || !(mask & (1u << j))) ++visible;
  return v.arg_min + visible - 1;
}

namespace {

bool is_camsel(const OptDesc* o) { return o && o->kind == kOptValue && o->v.argtype == ARGTYPE_CAMSEL; }

}  // namespace

// Gives the number of entries to use for an item kept per channel. The caller's n is the answer
// unless the record's count is a multiple of 32 and the item sits below a page that opens with a
// camera selector; then the channel count can replace it.
int RMT_GetAnalogOptNr(const OptDesc* rec, int n) {
  if (!rec || rec->kind != kOptValue || rec->v.count % 32 != 0 || !rec->parent) return n;
  const OptDesc* anc = rec->parent;
  // Stops at the nearest ancestor page whose first child is a camera selector. Only the first
  // child is looked at, so a selector placed further down its page is not found.
  for (int k = 0; anc && k < 64; ++k, anc = anc->parent)
    if (OptIsPage(anc) && is_camsel(anc->p.child_head)) break;
  if (!anc || !OptIsPage(anc)) return n;
  const OptDesc* sel = anc->p.child_head;
  int c;
  if (is(OptName(anc), "IP Camera")) {
    c = ipcam_ch();
  } else {
    if (!one_of(OptName(anc), {"Camera Setup", "Analog Camera", "Per Camera Config", "Per Channel Config"}))
      COM_DBG("Warning!! undefined [%s]\n", OptName(anc));
    const int brand = gRMT.brand_id;
    c = (brand == 243 || brand == 202 || analog_ch() == 0) ? ipcam_ch() : analog_ch();
  }
  // Our page records carry no channel multiplier: the camera-select rule decides.
  if (sel->v.arg_max < c - 1) return n;
  // With 8 channels, a selector of 0 to 15 covers them all and gives 8. A selector of 0 to 3 fails
  // the test above, since 3 is less than 7, and one that starts at 1 falls through; both give n.
  if (sel->v.arg_min == 0) return c;
  return n;
}

// ---- texts

size_t RMT_PutUtf8(char* out, size_t cap, uint32_t cp) {
  // Text is appended at the terminator already in out, so the buffer must hold a string, even an
  // empty one, before the first call. With no terminator within cap nothing is written.
  size_t len = strnlen(out, cap);
  if (cap == 0 || len >= cap) return len;
  char b[3];
  size_t n;
  if (cp < 0x80) {
    b[0] = static_cast<char>(cp), n = 1;
  } else if (cp < 0x800) {
    // U+00E9 takes this branch: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits 0x29 give 0xA9.
    b[0] = static_cast<char>(0xC0 | (cp >> 6)), b[1] = static_cast<char>(0x80 | (cp & 0x3F)), n = 2;
  } else if (cp < 0x10000) {
    b[0] = static_cast<char>(0xE0 | (cp >> 12)), b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (cp & 0x3F)), n = 3;
  } else {
    return len;
  }
  // A character goes in whole or not at all, with one byte kept for the terminator. With cap 8 and
  // 5 bytes used, a two-byte character fits and a three-byte one is dropped.
  if (len + n > cap - 1) return len;
  memcpy(out + len, b, n);
  out[len + n] = '\0';
  return len + n;
}

// Each input byte is an index into the font page, and the glyph found there supplies the code
// point; a byte without a glyph stands for itself. Pages out of range fall back to 0 so that the
// table is never indexed outside its rows.
size_t RMT_FontTextToUtf8(char* out, size_t cap, const char* text, size_t max_len, int page) {
  size_t len = strnlen(out, cap);
  if (page < 0 || page >= kOsdPalettes) page = 0;
  for (size_t i = 0; text && i < max_len && text[i]; ++i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    const OsdGlyph* g = OsdPaletteTable[page][c];
    // The glyph stores its code with the high byte first: 0x04, 0x10 becomes U+0410.
    uint32_t cp = g ? (static_cast<uint32_t>(g->code[0]) << 8 | g->code[1]) : c;
    if (cp == 0) cp = c < 0x80 ? c : 0xFFFD;  // a glyph without a code point keeps the text readable
    len = RMT_PutUtf8(out, cap, cp);
  }
  return len;
}

// Reads 16-bit units with the low byte first, so 0x2D, 0x4E becomes U+4E2D. A zero unit ends the
// text early, and an odd last byte is ignored.
size_t RMT_Utf16ToUtf8(char* out, size_t cap, const uint8_t* text, size_t len_bytes) {
  size_t len = strnlen(out, cap);
  for (size_t i = 0; text && i + 1 < len_bytes; i += 2) {
    const uint32_t u = text[i] | static_cast<uint32_t>(text[i + 1]) << 8;
    if (!u) break;
    len = RMT_PutUtf8(out, cap, u);
  }
  return len;
}

void RMT_LabelToName(char* t) {
  for (; t && *t; ++t)
    if (*t == ' ') *t = '_';
}

// Undoes RMT_LabelToName for labels made of words and spaces; an underscore that belonged to the
// label itself also turns into a space.
void RMT_NameToLabel(char* t) {
  for (; t && *t; ++t)
    if (*t == '_') *t = ' ';
}

namespace {

// Non-ASCII code points an XML 1.0 name may hold after its first character.
bool xml_name_char(uint32_t c) {
  return c == 0xB7 || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || c == 0x200C || c == 0x200D || c == 0x203F || c == 0x2040 ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// The code point at s and its length in bytes; 0 for a broken sequence.
uint32_t utf8_at(const unsigned char* s, int* len) {
  // The lead byte gives the length, and 0x7F >> n keeps its payload bits. For 0xE4 0xB8 0xAD, n is
  // 3 and the value grows from 0x4 to 0x138 to 0x4E2D.
  int n = s[0] >= 0xF0 ? 4 : s[0] >= 0xE0 ? 3 : s[0] >= 0xC0 ? 2 : 0;
  // A broken sequence reports a length of 1, so the caller moves on by one byte and tries again
  // from there.
  if (n == 0 || s[0] >= 0xF8) return *len = 1, 0;
  uint32_t c = s[0] & (0x7F >> n);
  for (int i = 1; i < n; ++i) {
    // The string's terminator fails this test as well, so a sequence cut short at the end is not
    // read past it.
    if ((s[i] & 0xC0) != 0x80) return *len = 1, 0;
    c = c << 6 | (s[i] & 0x3F);
  }
  *len = n;
  return c;
}

}  // namespace

// Turns a label into an element name in place: "2nd VGA Resolution" becomes "_nd_VGA_Resolution".
// Digits, dots and underscores are kept only after the first character. Different labels can end
// up with the same name, since each rejected character becomes the same "_".
void RMT_MakeXmlTag(char* t) {
  if (!t || !*t) return;
  auto letter = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // Whole characters are kept or become one "_", so a name never holds a
  // broken UTF-8 sequence; the text only shrinks, so this works in place.
  const unsigned char* in = reinterpret_cast<const unsigned char*>(t);
  char* out = t;
  for (bool first = true; *in; first = false) {
    const unsigned char c = *in;
    if (c < 0x80) {
      const bool keep = letter(c) || (!first && ((c >= '0' && c <= '9') || c == '.' || c == '_'));
      *out++ = keep ? static_cast<char>(c) : '_';
      ++in;
      continue;
    }
    int len = 1;
    const uint32_t cp = utf8_at(in, &len);
    // A non-ASCII first character becomes "_" even if it could stand later in the name, because
    // xml_name_char covers only the positions after the first.
    if (!first && cp && xml_name_char(cp)) {
      // Source and target lie in the same buffer and can overlap once an earlier character has
      // shrunk, hence memmove.
      memmove(out, in, static_cast<size_t>(len));
      out += len;
    } else {
      *out++ = '_';
    }
    in += len;
  }
  *out = '\0';
}

// Appends to the string already in out, which must be terminated, with cap at least 1. Each
// character is replaced on its own, so text that is already escaped would be escaped again.
size_t RMT_XmlEscape(char* out, size_t cap, const char* text) {
  size_t len = strnlen(out, cap);
  for (const char* s = text; s && *s; ++s) {
    const char* rep = nullptr;
    switch (*s) {
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '&': rep = "&amp;"; break;
      case '\'': rep = "&apos;"; break;
      case '"': rep = "&quot;"; break;
      // Line ends stay inside their element's line; other controls have no
      // place in an XML document at all.
      case '\r': rep = "&#13;"; break;
      case '\n': rep = "&#10;"; break;
      default:
        // An empty replacement has length 0, so the control character simply disappears. The
        // unsigned cast keeps UTF-8 bytes, which are negative where char is signed, from being
        // taken for controls.
        if (static_cast<unsigned char>(*s) < 0x20 && *s != '\t') rep = "";
        break;
    }
    const size_t n = rep ? strlen(rep) : 1;
    // An entity is never split. With cap 8 and 3 bytes used, "&amp;" would need 3 + 5 = 8, more
    // than 7, so the output ends there instead of going on with shorter characters.
    if (len + n > cap - 1) break;
    memcpy(out + len, rep ? rep : s, n);
    len += n;
    out[len] = '\0';
  }
  return len;
}

namespace {

// Stored fields from the most significant end: their first bit and width;
// the web word holds them in reverse order from bit 0.
struct DstField {
  int at, width;
};
// The widths add up to 32 and the fields touch without gaps, so each bit has one place in both
// layouts and the two directions undo each other. A changed entry has to keep that true.
constexpr DstField kDstFields[] = {{28, 4}, {25, 3}, {22, 3}, {17, 5}, {11, 6}, {3, 8}, {0, 3}};

}  // namespace

// Direction 1 goes from the stored word to the web word, other values go back. Stored 0x32000000
// holds 3 in the top field and 1 in the next; they land at bits 0 and 4, giving 0x13.
uint32_t RMT_SwapDstFields(uint32_t word, int direction) {
  uint32_t out = 0;
  int web_at = 0;
  for (const DstField& f : kDstFields) {
    const uint32_t m = (1u << f.width) - 1;
    if (direction == 1)
      out |= ((word >> f.at) & m) << web_at;
    else
      out |= ((word >> web_at) & m) << f.at;
    web_at += f.width;
  }
  return out;
}

// The daylight saving offset is looked up with the time already shifted to local, so the two steps
// cannot change places.
int32_t RMT_GetLocalNow(int32_t t) {
  time_t local = t;
  DVR_Apply_time_offset(&local);
  return static_cast<int32_t>(local + DVR_GetDstOffset(local, nullptr));
}

// ---- the write's value parsers

void RMT_DecodeTitle(const char* label, char* buf) {
  // The buffer must really be kRmtCfgText bytes long, since all of it is cleared. The text is
  // copied out first because the result is written over it, and the cleared bytes serve as the
  // terminator.
  char in[kRmtCfgText];
  snprintf(in, sizeof in, "%s", buf);
  memset(buf, 0, kRmtCfgText);
  // Room for the terminator: two zero bytes for 16-bit text.
  if (DVR_IsLangChinese() && (is(label, "Camera Title") || is(label, "IP Camera Title"))) {
    size_t o = 0;
    auto hex = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    for (size_t i = 0; in[i] && o + 2 < kRmtCfgText - 1;) {
      // Each %XX is one raw byte, while a plain character becomes itself plus a zero byte, so
      // "%2D%4EA" gives 2D 4E 41 00. The checks run left to right, so a "%" near the end is taken
      // as text without reading past the terminator.
      if (in[i] == '%' && in[i + 1] && in[i + 2] && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
        buf[o++] = static_cast<char>(hex(in[i + 1]) << 4 | hex(in[i + 2]));
        i += 3;
      } else {
        buf[o++] = in[i++];
        buf[o++] = '\0';
      }
    }
    return;
  }
  size_t o = 0;
  for (size_t i = 0; in[i] && o < kRmtCfgText - 1;) {
    if (!strncmp(in + i, "%20", 3)) {
      i += 3;
      if (!in[i]) break;
    }
    buf[o++] = in[i++];
  }
}

// Reads one group of the form name_channel=number,number, and returns the start of the next, so it
// can be called until the text ends. "x_3=5,7," sets mask bit 2 and puts 5 and 7 into the first
// two words of area[2].
const char* RMT_ParseAreaList(const char* pos, OptCfgReq* req, uint32_t* mask) {
  if (!pos || !*pos) return pos;
  const char* us = strchr(pos, '_');
  const char* eq = us ? strchr(us, '=') : nullptr;
  const char* amp = strchr(pos, '&');
  if (!us || !eq || (amp && amp < eq)) {
    // Not a group: step over it.
    if (!amp) return pos + strlen(pos);
    while (*amp == '&') ++amp;
    return amp;
  }
  const long ch = strtol(us + 1, nullptr, 10);
  // Channels count from 1 in the text and from 0 in the mask and the areas. A group with a channel
  // out of range is still read to its end, but stores nothing.
  const bool valid = ch >= 1 && ch <= kMaxChannels;
  if (valid && mask) *mask |= 1u << (ch - 1);
  const char* p = eq + 1;
  int n = 0;
  while (*p && *p != '&') {
    char* end = nullptr;
    const long v = strtol(p, &end, 10);
    // strtol found no number here; without the step forward the loop would stay on this character
    // forever.
    if (end == p) {
      ++p;
      continue;
    }
    // A number is taken only when a comma follows it directly, so "5,7" without a closing comma
    // stores just the 5.
    if (*end != ',') {
      p = end;
      continue;
    }
    if (valid && n < kOptAreaBytes / 4) {
      // The areas are the camera records' words, stored big-endian.
      wr_be32(req->area[ch - 1], 4 * static_cast<size_t>(n), static_cast<uint32_t>(v));
    }
    p = end + 1;
    // Stops once the area is full; the loop below skips any further numbers in the group.
    if (++n == kOptAreaBytes / 4) break;
  }
  while (*p && *p != '&') ++p;
  while (*p == '&') ++p;
  return p;
}

int RMT_ParseAlertIp(const char* value, int32_t out[4]) {
  const char* p = value ? value : "";
  int k = 0;
  for (; k < 4; ++k) {
    char* end = nullptr;
    const long v = strtol(p, &end, 10);
    if (end == p || v < 0 || v > 255) break;
    out[k] = static_cast<int32_t>(v);
    if (*end != '.') {
      // The break skips the loop's own increment, so the octet just stored is counted here.
      ++k;
      break;
    }
    p = end + 1;
  }
  return k;
}

// Copies the query piece by piece, split at "&", and replaces the values of secret items. With
// ordinary items A and B, "A=1&SMTP_Password=abc&B=2" becomes "A=1&SMTP_Password=********&B=2".
// The number of stars is fixed, so it does not show the value's length.
void RMT_MaskQueryForLog(const char* query, char* out, size_t cap) {
  if (!out || cap == 0) return;
  out[0] = '\0';
  size_t len = 0;
  const char* p = query ? query : "";
  while (*p) {
    const size_t n = strcspn(p, "&");
    const char* eq = static_cast<const char*>(memchr(p, '=', n));
    char label[kRmtCfgText];
    size_t klen = eq ? static_cast<size_t>(eq - p) : 0;
    // An index such as "[3]" is cut off before the lookup, which needs the bare item name; the log
    // still shows it.
    const char* bracket = eq ? static_cast<const char*>(memchr(p, '[', klen)) : nullptr;
    if (bracket) klen = static_cast<size_t>(bracket - p);
    snprintf(label, sizeof label, "%.*s", static_cast<int>(klen), p);
    // Compared with the raw text, since the label has already lost its underscore to
    // RMT_NameToLabel. The length test keeps longer names with the same start from matching.
    RMT_NameToLabel(label);
    // The session key opens the session to whoever reads it: a secret too.
    const bool key = klen == 9 && strncasecmp(p, "THREAD_ID", 9) == 0;
    const bool secret = eq && (key || RMT_IsSecretItem(FindOptByName(label), label));
    const int shown = static_cast<int>(secret ? eq + 1 - p : n);
    const int w = snprintf(out + len, cap - len, "%.*s%s%s", shown, p, secret ? "********" : "", p[n] ? "&" : "");
    // snprintf returns the length it wanted to write, so a result that reaches the remaining room
    // means the text was cut. The log then ends here, still terminated.
    if (w < 0 || static_cast<size_t>(w) >= cap - len) {
      out[cap - 1] = '\0';
      return;
    }
    len += static_cast<size_t>(w);
    p += n;
    if (*p) ++p;
  }
}
