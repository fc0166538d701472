// Configuration writes by item name: the command words of a write and the
// list of name=value pairs, each handed to the menu engine as an on-screen
// change would be; and the two one-item forms.
#include <pthread.h>

#include <atomic>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/dsp_setup.h"
#include "board/fpga.h"
#include "board/hx320_wrap.h"
#include "board/main_output.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_default.h"
#include "common/config_layout.h"
#include "common/config_store.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/menu_options.h"
#include "common/state/core_words.h"
#include "common/state/state_desc.h"
#include "common/system_log.h"
#include "core/config_accessors.h"
#include "core/core_accessors.h"
#include "core/prog_exit.h"
#include "core/rec_mode_limits.h"
#include "core/seq_mode.h"
#include "core/user_priv.h"
#include "net/ddns.h"
#include "net/ntp.h"
#include "serial/pos.h"
#include "ui/gui_presence.h"
#include "ui/menu_tree.h"
#include "ui/msg_box.h"
#include "ui/optcfg_http.h"
#include "web/rmt_config.h"
#include "web/rmt_disk_request.h"
#include "web/rmt_handler.h"
#include "web/rmt_main.h"
#include "web/rmt_request.h"
#include "web/rmt_session.h"
#include "web/rmt_video.h"

namespace {

// These four calls are reached only through g_ops, so swapping an entry there changes what the
// handlers use from their next call on.
constexpr tRmtCfgOps kCfgOps = {POS_SetReloadFlag, POS_ConfigState, get_ddns_parms, NTP_GetLastResult};
tRmtCfgOps g_ops = kCfgOps;

// Options of "Average Normal PPS" the quick record page may not offer.
std::atomic<uint32_t> g_valid_opt_mask{1};

constexpr uint32_t kLogRecModeChange = 0x07000001;
// Covers the resolution bits 0x300, bit 17, the format bits 0xC0000 and the four bits from 24 up
// that RMT_GetMaxPpsMask reads as v.
constexpr uint32_t kRecBitsLogged = 0x0FFE0300;
// exception_names sizes its buffer from these two as 16 * 76 = 1216 bytes and steps through it by
// the stride, so both must agree with the layout POS_ConfigState fills in.
constexpr int kPosEntries = 16;
constexpr size_t kPosNameStride = 76;

// A null on either side gives false, even when both are null, so labels and keys can be passed
// without a check.
bool is(const char* a, const char* b) { return a && b && !strcmp(a, b); }
bool starts(const char* s, const char* p) { return s && !strncmp(s, p, strlen(p)); }
void page_end(MaRequest* rq) { maWriteStr(rq, kRmtPageEnd); }

uint32_t rec_bits() { return rd_be32(pCfg->raw, kCfgRecMode); }

OptDesc* item(const char* label) { return FindOptByName(label); }
// Gives -1 when the item is missing, is not a value item, has no values or idx is past its count.
// Callers treat -1 as unknown, so it must stay outside the range of the real options.
int value_of(const char* label, int idx = 0) {
  const OptDesc* o = item(label);
  return o && o->kind == kOptValue && o->v.arg_vec && idx < o->v.count ? o->v.arg_vec[idx] : -1;
}

// A number of a request variable; 65535 when absent.
long var_number(MaRequest* rq, const char* name) {
  // Text that is not a number gives 0 through atol, the same as a real 0; only a missing variable
  // gives the 65535 that callers test for.
  const char* v = RMT_GetVar(rq, name, nullptr);
  return v ? atol(v) : 65535;
}

}  // namespace

tRmtCfgOps* RMT_CfgOps() { return &g_ops; }
void RMT_ResetCfgOps() { g_ops = kCfgOps; }

// ---- shared with the other setting forms

void RMT_ReportSetResult(MaRequest* rq, int result, char* name, int value, const int32_t* ip) {
  // The name is rewritten in place, so callers must pass a writable buffer and not a literal. The
  // value and ip arguments are used only for a success line.
  RMT_LabelToName(name);
  switch (result) {
    case kOptCfgOk:
      if (ip)
        maWriteFmt(rq, "<p>%s=[%d.%d.%d.%d] Success</p>\r\n", name, ip[0], ip[1], ip[2], ip[3]);
      else
        maWriteFmt(rq, "<p>%s=[%d] Success</p>\r\n", name, value);
      break;
    case kOptCfgNoItem: maWriteFmt(rq, "<p>The %s is not exist</p>\r\n", name); break;
    case kOptCfgBadIndex: maWriteFmt(rq, "<p>The %s Item Count error</p>\r\n", name); break;
    case kOptCfgBadValue: maWriteFmt(rq, "<p>The %s Value error</p>\r\n", name); break;
    case kOptCfgNoPriv: maWriteStr(rq, "<p>Privilege not enough</p>\r\n"); break;
    case kOptCfgBusy: maWriteStr(rq, "<p>There is another administrator online</p>\r\n"); break;
    // Other codes write nothing, so the page then carries no line for that item.
    default: break;
  }
}

// Turns a position among the options this brand shows into the index the menu engine uses. A set
// bit in the brand's mask hides that option. With mask 0x2 and *value 2, the shown options are 0,
// 2, 3 and so on, so the third one is found at i = 3 and both *value and the return become 3.
int RMT_VisibleToOptIdx(int32_t* value, const char* label) {
  const OptDesc* o = FindOptByName(label);
  const int idx = DVR_GetBrandIdx();
  const uint32_t mask = o && idx >= 0 && idx < kOptBrandWords ? o->brand_optmask[idx] : 0;
  // No mask means nothing is hidden, so position and index are already the same.
  if (!mask) return *value;
  int seen = 0;
  for (int i = 0; i < 32; ++i) {
    if (mask & (1u << i)) continue;
    if (++seen == *value + 1) {
      *value = i;
      return i;
    }
  }
  // Fewer shown options than asked for: the value goes on unchanged, and the range check is left
  // to the write that follows.
  return *value;
}

// A set bit blocks an option, so this opens options 1 to n and blocks the rest. Option 0 stays
// blocked whatever n is: n = 2 gives 0xFFFFFFF9. The count stops at 31 to keep the shift within 32
// bits.
int RMT_SetValidOptMask(int n) {
  uint32_t mask = ~0u;
  for (int i = 1; i <= n && i < 32; ++i) mask &= ~(1u << i);
  g_valid_opt_mask = mask;
  return 0;
}
uint32_t RMT_GetValidOptMask() { return g_valid_opt_mask; }

// Builds the mask of "Max Rec. PPS" options to leave out for a resolution r and format f; clear
// bits are the ones offered. The steps move one index s, starting from the resolution, and the
// order matters because the model rules overwrite or cap what came before. With r = 0x200, f = 0,
// v = 3, bit 17 clear and a model with no rule of its own, s goes from 2 to 3 and the result is
// 0xFFFFFFF3, offering options 2 and 3.
uint32_t RMT_GetMaxPpsMask(const StateDesc* sd, uint32_t r, uint32_t f) {
  const uint32_t v = (rd_be32(sd->pCfg->raw, kCfgRecMode) >> 24) & 0xF;
  const int A = static_cast<int8_t>(sd->TotalChips), B = static_cast<int8_t>(sd->Chipsets);
  const OptDesc* total = FindOptByName("Total PPS");
  // T is the highest option of "Total PPS" and serves only the two models below, as a cap or a
  // fixed end point. It falls to 0 when the item is missing.
  const int T = total && total->kind == kOptValue ? total->v.arg_max : 0;
  int s = r == 0x100 ? 0 : r == 0x200 ? 2 : 1;
  if (f == 0) {
    if (v == 3 || v == 6 || v == 8) ++s;
  } else if (A == 1 && v >= 1 && v <= 4) {
    ++s;
  }
  if (v == 2 || v == 4) {
    ++s;
  } else if (!(v == 1 || v == 3 || v == 5 || v == 6 || v == 7 || v == 8 || v == 10)) {
    // Chip counts raise s only for values of v not named in either list, by one for each count
    // above one.
    if (A > 1) ++s;
    if (B > 1) ++s;
  }
  if (sd->model_id == 96 || sd->model_id == 104) {
    if (A == 2) s = s + 1 > T ? T : s + 1;
    else if (A == 3) s = T - 1;
    else if (A == 5) s = T;
  }
  // Applied after the model rules, so bit 17 also lowers an s that they set outright.
  if (rd_be32(sd->pCfg->raw, kCfgRecMode) & (1u << 17)) --s;
  // The guard is needed because s - 1 is -1 when s is 0, and shifting by a negative amount is
  // undefined; such an index simply offers nothing.
  auto bit = [](int b) { return b >= 0 && b < 32 ? 1u << b : 0u; };
  if (sd->model_id == 8 || sd->model_id == 6 || sd->model_id == 128) return ~bit(s);
  if (v == 1) return ~(bit(s) | bit(s + 1));
  return ~(bit(s - 1) | bit(s));
}

// Applies the resolution and format now held in the menu items, then restarts. The new mode word
// must be in place before the limits and defaults are worked out, and the configuration must be
// saved before the exit call, or the restart would come up with the old mode.
int RMT_RebootRecMode(StateDesc* sd) {
  const int res = value_of("Record Resolution"), fmt = value_of("Record Format");
  uint32_t rb = 0, fb = 0;
  // Option 1 is the case with no bit set, so rb stays 0. An unknown option is logged and then
  // handled as that same case.
  if (res == 0) rb = 0x100;
  else if (res == 2) rb = 0x200;
  else if (res != 1) COM_DBG("Warning! undefined resolution(%d)\n", res);
  if (fmt == 1) fb = 0x40000;
  else if (fmt == 2) fb = 0x80000;
  else if (fmt != 0) COM_DBG("Warning! undefined resolution(%d)\n", fmt);
  // Encoding is switched off and given 33 ms before the mode word changes, so the change does not
  // land while it is still being asked to run.
  DVR_SetEncode(0);
  CLK_SleepMs(33);
  // Both fields are cleared before the new bits go in; otherwise going from 0x100 to 0x200 would
  // leave 0x300.
  const uint32_t bits = (rec_bits() & ~0x300u & ~0xC0000u) | rb | fb;
  wr_be32(pCfg->raw, kCfgRecMode, bits);
  COM_DBG("record.bits_cfg = 0x%X\n", bits);
  COM_DBG("(0x%X, 0x%X)\n", rb, fb);
  DVR_GetRecModeLimits(fb, rb, &sd->rec_mode_limits[0], &sd->rec_mode_limits[1], &sd->rec_mode_limits[2]);
  static const uint16_t kNtsc[] = {30, 60, 120, 240, 480}, kPal[] = {25, 50, 100, 200, 400};
  const int pps = value_of("Max Rec. PPS");
  // Option 2 gives 100 when vstd is set and 120 when it is not. An option outside 0 to 4 keeps the
  // earlier budget, which the defaults below then use.
  if (pps >= 0 && pps < 5) sd->frame_budget = sd->vstd ? kPal[pps] : kNtsc[pps];
  // Needs the limits and the frame budget set just above, so it cannot move ahead of them.
  LoadDefaultRecConfig(sd->pCfg, sd->frame_budget, sd->rec_mode_limits[1], sd->rec_mode_limits[0]);
  system_log_add(kLogRecModeChange, bits & kRecBitsLogged);
  CFG_SaveCurrentConfig(sd->pCfg);
  fpga_set_leds_all(0);
  // A language byte beyond the message table falls back to language 0, which keeps the lookup
  // inside MsgTable.
  const int lang = rd_u8(pCfg->raw, kCfgLanguage);
  OsdShowMessageBox(sd->cur_mon, 1, 2, 0, 0, "%s",
                    MsgTable[lang >= 0 && lang < kMsgLanguages ? lang : 0][1]);
  PEX_CallOps()->ProgExitRoutine(kExitTypeReboot, 1);
  return 0;
}

// Reads the three items through the menu engine at the unit's own rank. A null output is still
// read but not stored. The first failure returns -1, and outputs stored before it keep their new
// values.
int RMT_GetDateTimeFormat(int* date_mode, int* time_mode, int* order) {
  static const char* const kItems[] = {"Date Display Mode", "Time Display Mode", "Date/Time Order"};
  int* outs[] = {date_mode, time_mode, order};
  for (int i = 0; i < 3; ++i) {
    OptCfgReq req{};
    req.name = kItems[i];
    req.rank = kOptCfgRankSelf;
    if (GetOptCfg4Http(&req) != kOptCfgOk) return -1;
    if (outs[i]) *outs[i] = req.value;
  }
  return 0;
}

// Stores a resolution code of 0 to 7 in the system flags and in the first monitor's output words,
// then applies it. The output words hold the code plus 2, so code 3 is stored as 5. The output
// call comes after all the words are set because it takes them as its input.
int RMT_SetGuiResolution(int code) {
  if (code < 0 || code > 7) return -1;
  StateDesc* sd = DVR_GetStateDesc();
  wr_be32(pCfg->raw, kCfgSysFlags, (rd_be32(pCfg->raw, kCfgSysFlags) & ~kOutFlagResMask) | static_cast<uint32_t>(code));
  uint32_t* out = sd->mon[0].out_cfg;
  out[kOutRes] = static_cast<uint32_t>(code + 2);
  if (out[kOutChoice] == 1)
    for (const char* l : {"Monitor Chrominance", "Monitor Brightness", "Monitor Contrast"})
      if (OptDesc* o = item(l)) o->disabled = code != 0 ? 1 : 0;
  OptDesc* freq = item("VGA Frequency");
  // Codes 2 to 4 go with frequency option 0, so the output word and the menu's own value are reset
  // together to keep them in step.
  if (code >= 2 && code <= 4) {
    out[kOutFreq] = 0;
    if (freq && freq->kind == kOptValue && freq->v.arg_vec) freq->v.arg_vec[0] = 0;
  }
  DVR_SetMain1Output(out);
  // Only with the GUI up is the display refreshed and the frequency item locked or unlocked,
  // locked from code 2 on.
  if (DVR_IsGuiMode(0, 1)) {
    DVR_SendGuiDisplayUpdate(0, 0);
    if (freq) freq->disabled = code >= 2 ? 1 : 0;
  }
  return 0;
}

namespace {

// ---- command words

void set_sequence(MaRequest* rq, const char* query) {
  uint8_t list[32] = {0xFF};
  const char* eq = strchr(query, '=');
  // A list needs at least one comma or a following variable. A single channel therefore passes
  // only when something such as the session's variable comes after it.
  if (!strchr(query, ',') && !strchr(query, '&')) {
    maWriteStr(rq, "Failed to set sequence, wrong command\n");
    return page_end(rq);
  }
  const int total = gRMT.channels;
  int n = 0;
  // Without an equals sign p starts at the end of the query, so the list is empty. Reading also
  // stops at the unit's channel count, and n < 32 keeps the writes inside list.
  for (const char* p = eq ? eq + 1 : query + strlen(query); *p && *p != '&' && n < total && n < 32;) {
    const size_t len = strcspn(p, ",&");
    char text[16];
    snprintf(text, sizeof text, "%.*s", static_cast<int>(len < 15 ? len : 15), p);
    const int ch = static_cast<int>(strtol(text, nullptr, 10) & 0xFF);
    if (ch >= total) {
      maWriteFmt(rq, "<H2>Failed to set sequence. The value %s is out of range</H2>\n", text);
      return page_end(rq);
    }
    // Two models may show the same channel more than once in a sequence; for the others a repeat
    // refuses the whole list before anything is stored.
    if (gRMT.model_id != 96 && gRMT.model_id != 104)
      for (int i = 0; i < n; ++i)
        if (list[i] == ch) {
          maWriteStr(rq, "<H2>Failed to set sequence. Select channel repeatly</H2>\n");
          return page_end(rq);
        }
    list[n++] = static_cast<uint8_t>(ch);
    p += len;
    if (*p == ',') ++p;
  }
  static const struct {
    const char* word;
    int node;
  } kWords[] = {{"MAIN1", 326}, {"MAIN2", 328}, {"CALL1", 330}, {"CALL2", 332},
                {"VIEW1", 335}, {"VIEW2", 337}, {"VIEW3", 339}, {"VIEW4", 341}};
  int node = -1;
  // The word sits right after the six letters of SETSEQ, so "SETSEQMAIN1=0,2,3&" picks node 326
  // and stores three channels. An unknown word leaves node at -1 and is refused below.
  for (const auto& k : kWords)
    if (!strncmp(query + 6, k.word, 5)) node = k.node;
  tSeqDesc d{};
  if (node < 0 || DVR_GetSeqDesc(node, &d) != 0) {
    maWriteStr(rq, "<H2>Set sequence Failed</H2>\r\n");
    return page_end(rq);
  }
  *d.count = static_cast<uint8_t>(n);
  // All 32 positions are written, not just the first n, so channels of a longer earlier list do
  // not linger. Positions the node lacks are null and are skipped.
  for (int i = 0; i < 32; ++i)
    if (d.pos[i]) *d.pos[i] = list[i];
  DVR_InitMonLayout(0);
  maWriteStr(rq, "<p>Set sequence Success</p>\r\n");
  page_end(rq);
}

// Lists the rates for a format and resolution the user is still choosing, from the request's
// variables and not the stored items. Format 1 with resolution 0 asks for 0x40000 and 0x100.
// Nothing is written to the configuration.
void max_pps_list(MaRequest* rq) {
  const long f = var_number(rq, "RECMODE_FORMAT"), r = var_number(rq, "RECMODE_RESOLUTION");
  if (f >= 65535 || r >= 65535) return page_end(rq);
  const uint32_t fb = f == 2 ? 0x80000 : f == 1 ? 0x40000 : 0;
  const uint32_t rb = r == 0 ? 0x100 : r == 2 ? 0x200 : 0;
  maWriteStr(rq, "Max_PPS=[");
  const uint32_t mask = RMT_GetMaxPpsMask(DVR_GetStateDesc(), rb, fb);
  if (const OptDesc* o = item("Max Rec. PPS"); o && o->kind == kOptValue && o->v.optlist)
    for (int j = o->v.arg_min; j <= o->v.arg_max; ++j)
      if (!(j >= 0 && j < 32 && (mask & (1u << j))))
        maWriteFmt(rq, "%.*s,", o->v.width, o->v.optlist + static_cast<size_t>(j - o->v.arg_min) * (o->v.width + 1));
  maWriteStr(rq, "]\r\n");
  page_end(rq);
}

void ddns_name(MaRequest* rq) {
  tDdnsParms p{};
  // The name is given only after a DDNS result of 0 and a successful read of the parameters;
  // otherwise the page ends with no name line. The host is printed with a bounded length, as it
  // may fill its field without a terminator.
  if (DVR_GetStateDesc()->ddns_result.load() == 0 && g_ops.get_ddns_parms(&p) == 0)
    maWriteFmt(rq, "DDNS_DOMAINNAME=[%.*s.%s]\r\n", static_cast<int>(strnlen(p.host, sizeof p.host)), p.host,
               DDNS_ServiceDomain(static_cast<unsigned>(gRMT.brand_id)).c_str());
  page_end(rq);
}

void quick_record_values(MaRequest* rq) {
  maWriteStr(rq, "<meta content=\"text/html; charset=UTF-8\" http-equiv=\"Content-type\"/>\r\n");
  const OptDesc* days = item("How Many Days To Record");
  if (days && days->kind == kOptValue && days->v.arg_vec)
    maWriteFmt(rq, "(%d,%d,%d,)", days->v.arg_vec[0], days->v.arg_min, days->v.arg_max);
  const OptDesc* pps = item("Average Normal PPS");
  char list[kRmtCfgText] = {};
  if (pps && pps->kind == kOptValue && pps->v.arg_vec && pps->v.optlist) {
    const OptValueFields& v = pps->v;
    const uint32_t mask = RMT_GetValidOptMask();
    // Starting at -1 makes this the zero-based place of the current option among those offered.
    // With options from 0, the mask blocking only option 0 and option 3 chosen, options 1, 2 and 3
    // count and the result is 2, which the page can use as a list position.
    int offered = -1;
    if (v.arg_vec[0] >= v.arg_min)
      for (int j = v.arg_min; j <= v.arg_vec[0]; ++j)
        if (!(j >= 0 && j < 32 && (mask & (1u << j)))) ++offered;
    size_t len = static_cast<size_t>(snprintf(list, sizeof list, "%d_", offered));
    // snprintf returns the length it wanted, which can exceed the room left. The len test ends the
    // loop before sizeof list - len could wrap round to a huge size.
    for (int j = v.arg_min; j <= v.arg_max && len < sizeof list; ++j)
      if (!(j >= 0 && j < 32 && (mask & (1u << j))))
        len += static_cast<size_t>(snprintf(list + len, sizeof list - len, "%.*s,", v.width,
                                            v.optlist + static_cast<size_t>(j - v.arg_min) * (v.width + 1)));
  }
  maWriteFmt(rq, ",(%s)", list);
  const OptDesc* q = item("Average Normal Quality");
  char qlist[kRmtCfgText] = {};
  if (q && q->kind == kOptValue && q->v.arg_vec) {
    const OptValueFields& v = q->v;
    size_t len = static_cast<size_t>(snprintf(qlist, sizeof qlist, "%d_", v.arg_vec[0]));
    for (int j = v.arg_min; v.optlist && j <= v.arg_max && len < sizeof qlist; ++j)
      len += static_cast<size_t>(snprintf(qlist + len, sizeof qlist - len, "%.*s,", v.width,
                                          v.optlist + static_cast<size_t>(j - v.arg_min) * (v.width + 1)));
  }
  char utf8[48] = {};
  const OptDesc* qo = item("qoRecord Setup");
  // The option texts are in the menu's font codes, so they are converted with the font page of the
  // quick record menu for the current language; page 0 is used when that menu is missing.
  RMT_FontTextToUtf8(utf8, sizeof utf8, qlist, sizeof qlist,
                     qo ? RMT_GetFontPage(qo, OptPaletteGroup(RMT_GetLanguage())) : 0);
  maWriteFmt(rq, ",(%s)\r\n", utf8);
  page_end(rq);
}

void host_name(MaRequest* rq) {
  maWriteStr(rq, "<meta content=\"text/html; charset=UTF-8\" http-equiv=\"Content-type\"/>\r\n");
  const OptDesc* h = item("Host Name");
  const OptDesc* ddns = item("DDNS Setup");
  char utf8[128] = {};
  if (h && h->kind == kOptValue && h->v.optlist && h->v.arg_vec)
    RMT_FontTextToUtf8(utf8, sizeof utf8, h->v.optlist, static_cast<size_t>(h->v.arg_vec[0]),
                       ddns ? RMT_GetFontPage(ddns, OptPaletteGroup(RMT_GetLanguage())) : 0);
  maWriteFmt(rq, "%s\r\n", utf8);
  page_end(rq);
}

void read_out_language(MaRequest* rq, long value) {
  const OptDesc* lang = item("Language");
  const int max = lang && lang->kind == kOptValue ? lang->v.arg_max : kRmtLanguages - 1;
  int v = static_cast<int>(value);
  // An unusable number becomes language 0 and is not refused. The brand rule comes after this, so
  // on brand 14 a bad number also ends up as 22.
  if (v > max || v < 0 || v >= kRmtLanguages) v = 0;
  if (gRMT.brand_id == 14 && v == 0) v = 22;
  RMT_SetLanguage(v);
  COM_DBG("Language=[%d] Success\n", v);
  maWriteFmt(rq, "Language=[%d] Success\r\n", v);
  page_end(rq);
}

void exception_names(MaRequest* rq) {
  uint8_t names[kPosEntries * kPosNameStride] = {};
  // If the read fails, the names print with length 0, so the reply still has its 16 commas and the
  // page can rely on the count.
  const bool have = g_ops.POS_ConfigState(0, names) == 0;
  maWriteStr(rq, "EXCEPTION=[");
  for (int i = 0; i < kPosEntries; ++i) {
    const char* n = reinterpret_cast<const char*>(names + i * kPosNameStride);
    if (gRMT.brand_id == 14) maWriteStr(rq, "POS,");
    else maWriteFmt(rq, "%.*s,", have ? static_cast<int>(strnlen(n, kPosNameStride)) : 0, n);
  }
  maWriteStr(rq, "]</BODY></HTML>\r\n\r\n");
}

// Writes a line for missing privilege or a second administrator only; other failures leave the
// page without a result line.
void write_result_common(MaRequest* rq, int rc) {
  if (rc == kOptCfgNoPriv) maWriteStr(rq, kRmtPrivNotEnough);
  else if (rc == kOptCfgBusy) maWriteStr(rq, "<p>There is another administrator online</p>\r\n");
}

void close_motion_bar(MaRequest* rq, int rank) {
  OptCfgReq req{};
  req.name = "MOTIONBAR_CLOSE";
  req.rank = rank;
  const int rc = SetOptCfg4Http(&req);
  if (rc == kOptCfgOk) maWriteStr(rq, "<p>MOTIONBAR_CLOSE=[0] Success</p>\r\n");
  else write_result_common(rq, rc);
  page_end(rq);
}

// Gathers area lists into one request and writes them in a single call. The parser adds each
// channel to mask, which becomes the request's value and then the reply: a mask of 0x5 prints
// "0,2,". Parsing stops at the session variable, at the end of the query or after 17 groups.
void set_areas(MaRequest* rq, const char* query, const char* word, int rank) {
  auto* req = new OptCfgReq{};
  req->name = word;
  // All ones stands for no single index, since the request covers the channels in the mask.
  req->arg_idx = ~0ULL;
  req->rank = rank;
  uint32_t mask = 0;
  const char* p = query;
  int groups = 0;
  for (; groups < 17 && p && *p && !starts(p, "THREAD_ID"); ++groups) p = RMT_ParseAreaList(p, req, &mask);
  if (groups == 17 && !starts(p, "THREAD_ID")) COM_DBG("[%s() %d] Setmotion error,channel flow\n", __func__, __LINE__);
  req->value = static_cast<int32_t>(mask);
  const int rc = SetOptCfg4Http(req);
  if (rc == kOptCfgOk) {
    maWriteFmt(rq, "<p>%s=[", word);
    for (int c = 0; c < gRMT.channels && c < 32; ++c)
      if (mask & (1u << c)) maWriteFmt(rq, "%d,", c);
    maWriteStr(rq, "] Success</p>\r\n");
  } else {
    COM_DBG("[%s() %d] Channel[%d] Setmotion memcpy error\n", __func__, __LINE__, groups + 1);
    write_result_common(rq, rc);
  }
  delete req;
  page_end(rq);
}

// ---- the list of item writes

bool alert_item(const char* label) {
  return starts(label, "Alert Notification") || starts(label, "Alert IP") || starts(label, "Alert Port");
}

// Copies an accepted alert setting into the custom configuration, under that object's mutex. idx
// selects a Destination entry directly, so write_one must have refused anything above 2 before
// this is called.
void alert_side_effect(const char* label, uint64_t idx, int value, const char* text) {
  tCustomObj* c = CFG_GetCustomObj();
  pthread_mutex_lock(&c->mutex);
  auto* cc = reinterpret_cast<tCustomConfig*>(c->data);
  tCustomDest& d = cc->Destination[idx];
  if (starts(label, "Alert Notification")) {
    // Only the low two bits are replaced: 0x0D with value 2 becomes 0x0E.
    d.opt[0] = static_cast<uint8_t>((d.opt[0] & ~3u) | static_cast<uint32_t>(value));
  } else if (starts(label, "Alert IP")) {
    int32_t ip[4] = {};
    // The address comes from the text because the numeric value holds just one number. If fewer
    // than four parts are read, those are stored and the remaining bytes keep their old values.
    const int k = RMT_ParseAlertIp(text, ip);
    OptDesc* ip_item = item("Alert IP");
    // The menu shows one alert set at a time, so its values are updated only when the set being
    // written is the one on display.
    const bool shown = static_cast<int>(idx) == value_of("Alert Configuration Set");
    for (int i = 0; i < k; ++i) {
      d.addr[i] = static_cast<uint8_t>(ip[i]);
      if (shown && ip_item && ip_item->kind == kOptValue && ip_item->v.arg_vec && i < ip_item->v.count)
        ip_item->v.arg_vec[i] = ip[i];
    }
    if (k < 4) COM_DBG("SET ALERT IP ERROR\n");
  } else if (starts(label, "Alert Port")) {
    d.port = static_cast<uint16_t>(value);
  }
  pthread_mutex_unlock(&c->mutex);
}

// Working space for one name=value pair. The key is what looks up the value and is shown in the
// reply, name is what becomes the menu label, and text holds the decoded form of a text item.
struct Pair {
  char name[kRmtCfgText];
  char key[kRmtCfgText];
  char value[kRmtCfgText];
  char text[kRmtCfgText];
  uint64_t idx;
};

// Takes one pair from its value to its reply line: read the item for its type and level, convert
// the value to the menu's form, write it, then carry out what must follow. Later steps depend on
// the write having succeeded.
void write_one(MaRequest* rq, const char* query, Pair& p, int rank) {
  const char* got = RMT_GetVar(rq, p.key, "");
  snprintf(p.value, sizeof p.value, "%s", got);
  // Chinese camera titles are taken as they stand in the query, up to the next ampersand, in place
  // of the looked-up value. The item then depends on the index: with 16 channels of which 4 are IP
  // cameras, index 12 and up goes to IP_Camera_Title.
  if (DVR_IsLangChinese() && is(p.name, "Camera_Title")) {
    char raw_key[kRmtCfgText + 2];
    snprintf(raw_key, sizeof raw_key, "%s=", p.key);
    const char* at = strstr(query, raw_key);
    if (at) {
      at += strlen(raw_key);
      snprintf(p.value, sizeof p.value, "%.*s", static_cast<int>(strcspn(at, "&")), at);
    }
    snprintf(p.name, sizeof p.name, "%s",
             p.idx < static_cast<uint64_t>(gRMT.channels - gRMT.ipcam) ? "Camera_Title" : "IP_Camera_Title");
  }
  char label[kRmtCfgText];
  snprintf(label, sizeof label, "%s", p.name);
  RMT_NameToLabel(label);
  // Decides only what the log shows; the value itself is still written in full.
  const bool secret = RMT_IsSecretItem(FindOptByName(label), label);
  COM_DBG("value=[%s] ", secret ? "********" : p.value);
  // Hidden items are dropped with no reply line, unlike unknown ones.
  if (RMT_IsHiddenItem(nullptr, p.name)) return;
  OptCfgReq req{};
  req.name = label;
  req.arg_idx = p.idx;
  req.rank = rank;
  // This read fills in req.argtype and req.level, which the checks below need. It is made inside
  // the log call's arguments, so taking out the log line would take out the read as well.
  COM_DBG("GetOptCfg4Http=[%d] ", GetOptCfg4Http(&req));
  // Set again so the write names the right item and index whatever the read left in the request.
  req.name = label;
  req.arg_idx = p.idx;
  const bool text_item = req.argtype == static_cast<int32_t>(ARGTYPE_VIRTKB);
  int rc;
  // Alert sets run from 0 to 2. The check must come before the write, since alert_side_effect uses
  // the index with no check of its own.
  if (alert_item(label) && p.idx > 2) {
    rc = kOptCfgBadIndex;
  } else if (!text_item && !p.value[0]) {
    rc = kOptCfgBadValue;  // an empty value never stands for a number
  } else {
    if (text_item) {
      snprintf(p.text, sizeof p.text, "%s", p.value);
      RMT_DecodeTitle(label, p.text);
      req.text = p.text;
      COM_DBG("set str =[%s] ", secret ? "********" : p.text);
    } else {
      int32_t v = static_cast<int32_t>(strtol(p.value, nullptr, 10));
      // The order of conversions matters: the daylight saving offset or field swap works on the
      // number as sent, and the mapping of visible options comes last, just before the value is
      // used.
      if (is(label, "Date") || is(label, "Time")) v -= DVR_GetDstOffset(v, nullptr);
      if (is(label, "DST Start") || is(label, "DST End"))
        v = static_cast<int32_t>(RMT_SwapDstFields(static_cast<uint32_t>(v), 0));
      RMT_VisibleToOptIdx(&v, label);
      req.value = v;
      COM_DBG("set int =[%d] ", secret ? 0 : v);
    }
    COM_DBG("auth_level=[%d] ", req.level);
    // Items of level 99 or 50 are refused openly; any other level above the caller's rank is
    // reported as if the item did not exist. A rank of 5 gets the privilege message for level 50
    // but "not exist" for level 30.
    if (rank < req.level)
      rc = req.level == 99 || req.level == 50 ? kOptCfgNoPriv : kOptCfgNoItem;
    else
      rc = SetOptCfg4Http(&req);
  }
  COM_DBG("ret=[%d]\n", rc);
  char shown[kRmtCfgText];
  snprintf(shown, sizeof shown, "%s", p.key);
  RMT_LabelToName(shown);
  if (rc != kOptCfgOk) return RMT_ReportSetResult(rq, rc, shown, req.value);
  if (text_item) {
    maWriteFmt(rq, "<p>%s=[%s] Success</p>\r\n", shown, p.text);
  } else if (starts(label, "Manually Time Sync")) {
    // An accepted write only shows that the sync was asked for, so the word in the reply comes
    // from the last NTP result, where 0 is success.
    maWriteFmt(rq, "<p>%s=[%d] %s</p>\r\n", shown, req.value, g_ops.NTP_GetLastResult() ? "Failed" : "Success");
  } else {
    maWriteFmt(rq, "<p>%s=[%d] Success</p>\r\n", shown, req.value);
    if (alert_item(label)) alert_side_effect(label, p.idx, req.value, p.value);
  }
  // Reached only after a successful write. The value has already been mapped to the menu's index,
  // which is the code RMT_SetGuiResolution expects.
  if (is(p.name, "VGA_Resolution")) RMT_SetGuiResolution(req.value);
}

// Walks the query pair by pair, with pos carrying the place between calls of getKeyName. A pair
// that fails gets its own line and the rest are still tried, so a list can be applied in part. The
// configuration is saved once, after the last pair.
void write_list(MaRequest* rq, const char* query, int rank) {
  auto* p = new Pair{};
  int pos = 0;
  for (;;) {
    memset(p, 0, sizeof *p);
    p->idx = getKeyName(query, &pos, p->name, sizeof p->name, p->key, sizeof p->key);
    // All ones marks the end of the query, so no item may use it as an index.
    if (p->idx == ~0ULL) break;
    if (is(p->key, "THREAD_ID")) continue;
    COM_DBG("http_cfg.name=[%s] idx=%llu ", p->name, static_cast<unsigned long long>(p->idx));
    if (!p->name[0]) {
      maWriteFmt(rq, "<p>The %s is not exist</p>\r\n", p->key);
      COM_DBG("The [%s] is not exist\n", p->key);
      continue;
    }
    write_one(rq, query, *p, rank);
  }
  delete p;
  COM_DBG("exit\n");
  DVR_SaveConfig();
  page_end(rq);
}

// The session of a request: its slot and rank; kRmtNoSlot when none.
int session_of(MaRequest* rq, int* rank) {
  // The lock covers only the lookup, so setConfig goes on without it; one_item instead keeps it
  // through its writes.
  pthread_mutex_lock(&gRMT.lock);
  const int slot = getAuthID(rq, rank);
  pthread_mutex_unlock(&gRMT.lock);
  return slot;
}

}  // namespace

// Checks session and privilege first, then tries the command words by prefix and in order, and
// treats whatever is left as a list of item writes. A new command word must be tested before
// write_list, or it would be taken for an item name.
void setConfig(MaRequest* rq, const char*, const char*, const char* query) {
  query = query ? query : "";
  {
    char shown[kRmtCfgText * 2];
    RMT_MaskQueryForLog(query, shown, sizeof shown);
    COM_DBG("%ld query=[%s]\n", static_cast<long>(CLK_Now(CLOCK_REALTIME).tv_sec), shown);
  }
  maWriteStr(rq, kRmtPageBeginBare);
  int rank = 0;
  const int slot = session_of(rq, &rank);
  // Must come before the slot is used as an index into gRMT.state further down.
  if (slot == kRmtNoSlot) return RMT_WriteAuthError(rq);
  if (DVR_CheckUserPriv("setConfig", rank, 5) != 0) return maSetResponseCode(rq, 403);
  // The motion bar is asked for again after a change of the settings.
  RMT_SetMotionBarRequest(0);

  if (starts(query, "SETSEQ")) return set_sequence(rq, query);
  if (starts(query, "INTERNALHDD"))
    return RMT_SetHDDRequest(rq, query, FindOptByName("Internal Disks"), 0, rank);
  if (starts(query, "EXTERNALHDD"))
    return RMT_SetHDDRequest(rq, query, FindOptByName("External Disks"), 1, rank);
  if (starts(query, "RECMODE_UPDATE_MAXPPS")) return max_pps_list(rq);
  if (starts(query, "CONFIRM_CHGRECMODE") || starts(query, "REBOOT")) {
    // Both restart the unit: the administrator's alone.
    if (rank < kRmtAdminRank) {
      maWriteStr(rq, kRmtPrivNotEnough);
      return page_end(rq);
    }
    if (starts(query, "CONFIRM_CHGRECMODE")) {
      RMT_RebootRecMode(DVR_GetStateDesc());
      return;
    }
    maWriteStr(rq, "Rebooting\r\n");
    // The page is finished before the reboot is requested, as nothing may be sent once the unit
    // goes down.
    page_end(rq);
    OptCfgReq req{};
    req.name = "Reboot";
    req.rank = rank;
    SetOptCfg4Http(&req);
    return;
  }
  if (starts(query, "DDNS_DOMAINNAME")) return ddns_name(rq);
  if (starts(query, "QORECORD_OPEN")) return quick_record_values(rq);
  if (starts(query, "HOST_NAME_UPDATE")) return host_name(rq);
  // Looked up as a variable and not by prefix, so it may stand anywhere in the query, but the
  // command words above still win over it.
  const long lang = var_number(rq, "PCLanguage");
  if (lang < 65535) return read_out_language(rq, lang);
  g_ops.POS_SetReloadFlag(1);
  if (starts(query, "GET_EXCEPTION")) return exception_names(rq);
  // Writes wait for the session's own stream to let go of the slot.
  pthread_mutex_lock(&gRMT.state[slot].mutex);
  pthread_mutex_unlock(&gRMT.state[slot].mutex);
  // Limits only the commands below; those handled above have already returned. A query of exactly
  // kRmtCfgText characters still passes.
  if (strlen(query) > kRmtCfgText) {
    maWriteStr(rq, "<p>the command to long ,command size must limit then 512</p>");
    return page_end(rq);
  }
  if (starts(query, "MOTIONBAR_CLOSE")) return close_motion_bar(rq, rank);
  if (starts(query, "SETMOTION")) return set_areas(rq, query, "SETMOTION", rank);
  if (starts(query, "SETPRIVACYMASK")) return set_areas(rq, query, "SETPRIVACYMASK", rank);
  write_list(rq, query, rank);
}

namespace {

// Writes one fixed item for a narrow form: key_word is the name accepted in the query and label
// the menu item it stands for, while other names are reported as missing. gRMT.lock is held from
// the session lookup to the end of the writes, so each early return has to release it. Values go
// to the engine as sent, without the brand mapping write_one applies.
void one_item(MaRequest* rq, const char* query, const char* caller, const char* key_word, const char* label) {
  maWriteStr(rq, kRmtPageBeginBare);
  pthread_mutex_lock(&gRMT.lock);
  int rank = 0;
  if (getAuthID(rq, &rank) == kRmtNoSlot) {
    pthread_mutex_unlock(&gRMT.lock);
    return RMT_WriteAuthError(rq);
  }
  if (DVR_CheckUserPriv(caller, rank, 5) != 0) {
    pthread_mutex_unlock(&gRMT.lock);
    return maSetResponseCode(rq, 403);
  }
  auto* p = new Pair{};
  int pos = 0;
  for (;;) {
    memset(p, 0, sizeof *p);
    p->idx = getKeyName(query ? query : "", &pos, p->name, sizeof p->name, p->key, sizeof p->key);
    if (p->idx == ~0ULL) break;
    if (is(p->key, "THREAD_ID")) continue;
    if (!is(p->name, key_word)) {
      RMT_ReportSetResult(rq, kOptCfgNoItem, p->key, 0);
      continue;
    }
    OptCfgReq req{};
    req.name = label;
    req.arg_idx = p->idx;
    req.rank = rank;
    COM_DBG("http_cfg.name=[%s] idx=%llu ", label, static_cast<unsigned long long>(p->idx));
    snprintf(p->value, sizeof p->value, "%s", RMT_GetVar(rq, p->key, ""));
    // Needed for req.level, which the rank test below compares; name and index are then set again
    // for the write.
    GetOptCfg4Http(&req);
    req.name = label;
    req.arg_idx = p->idx;
    req.value = static_cast<int32_t>(strtol(p->value, nullptr, 10));
    int rc;
    if (rank < req.level)
      rc = req.level == 99 || req.level == 50 ? kOptCfgNoPriv : kOptCfgNoItem;
    else
      rc = SetOptCfg4Http(&req);
    RMT_ReportSetResult(rq, rc, p->key, req.value);
  }
  delete p;
  pthread_mutex_unlock(&gRMT.lock);
  page_end(rq);
}

}  // namespace

void setVideoResolution(MaRequest* rq, const char*, const char*, const char* query) {
  // Stores the same item that RMT_RebootRecMode later reads to build the mode word; no restart is
  // started from here.
  one_item(rq, query, "setVideoResolution", "res", "Record Resolution");
}

void setPresetConfig(MaRequest* rq, const char*, const char*, const char* query) {
  one_item(rq, query, "setPresetConfig", "cfg", "Preset Config");
}
