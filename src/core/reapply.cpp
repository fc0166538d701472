/*
 * Brings the running unit in line with a configuration block that has changed under it.
 * DVR_ReinitConfig runs the menu callbacks over the tree, rebuilds the menu, then sets output,
 * audio, web port, camera mask and monitors from the new values. DVR_GetIPCamCodecText separately
 * fills the IP camera text items from the chosen options and a live status report. The calls in
 * g_ops do nothing useful until they are filled.
 */
#include "core/reapply.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "board/board_up_ops.h"
#include "board/audio_route.h"
#include "board/main_output.h"
#include "board/platform.h"
#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/config_ops.h"
#include "common/debug_print.h"
#include "common/menu_opt_index.h"
#include "common/menu_options.h"
#include "common/net_info.h"
#include "common/state/state_desc.h"
#include "core/board_requests.h"
#include "core/config_accessors.h"
#include "core/menu_ops.h"
#include "core/opt_tables.h"
#include "core/startup_channels.h"
#include "core/startup_modules.h"
#include "core/ui_ops.h"
#include "core/unit_config.h"
#include "core/web_users.h"

namespace {

int free_menu_absent(OptDesc*) { return 0; }
// Failure is the default, so without a real report source the codec text shows configured values
// only.
int report_absent(int, tRtspStatusReport*) { return -1; }
constexpr tReapplyOps kOps = {free_menu_absent, report_absent};
tReapplyOps g_ops = kOps;

constexpr uint32_t kEvSubmenu = 0x1000;
constexpr uint32_t kEvValue = 0x3000;
// A ring that never closes must not hang the walk.
constexpr long kWalkLimit = 1L << 20;

bool is_submenu(const OptDesc* o) { return o->kind & kOptSubmenu; }

// Moves past node to the next record to walk: a later sibling, else the
// parent's; null at the end of the tree.
OptDesc* move_on(OptDesc* node) {
  // Siblings form a ring whose last record points back to the head. With children A and B, A leads
  // to B, while B's next is A again, so the walk climbs to the parent.
  while (node->parent) {
    if (node->next && node->next != node->parent->p.child_head) return node->next;
    node = node->parent;
  }
  return nullptr;
}

// Entry value of a value item's option list in a language: the entries
// are width characters and an end, a block of opt_last + 1 per language.
const char* opt_text(const OptDesc* o, int lang, int value) {
  if (!o || o->kind != kOptValue || !o->v.optlist || value < 0) return nullptr;
  // An opt_last of 0 means the list ends at arg_max. With last 3, language 1, value 2 and width
  // 10, the index is 1 * 4 + 2 = 6 and the text starts at byte 66.
  const int last = o->v.opt_last ? o->v.opt_last : o->v.arg_max;
  if (value > last) return nullptr;
  const size_t entry = static_cast<size_t>(o->v.width) + 1;
  const size_t index = static_cast<size_t>(lang) * static_cast<size_t>(last + 1) + static_cast<size_t>(value);
  return o->v.optlist + index * entry;
}

int item_value(const OptDesc* o, int ch) {
  if (!o || o->kind != kOptValue || !o->v.arg_vec) return -1;
  // A channel beyond the item's count shares the first value.
  return ch < o->v.count ? o->v.arg_vec[ch] : o->v.arg_vec[0];
}

// A channel's entry of an item's text buffer, cut to the entry's width.
void set_item_text(OptDesc* o, int ch, const char* text) {
  // The text is written into the option list itself, so that must be a writable buffer with an
  // entry for ch; the channel is not checked here.
  if (!o || o->kind != kOptValue || !o->v.optlist || o->v.width <= 0 || !text) return;
  const size_t entry = static_cast<size_t>(o->v.width) + 1;
  snprintf(o->v.optlist + static_cast<size_t>(ch) * entry, entry, "%s", text);
}

// Null passes through. The cast matters because isspace is undefined for negative char values.
const char* skip_space(const char* t) {
  while (t && *t && isspace(static_cast<unsigned char>(*t))) ++t;
  return t;
}

}  // namespace

tReapplyOps* CORE_ReapplyOps() { return &g_ops; }
void CORE_ResetReapplyOps() { g_ops = kOps; }

// Calls back all children of a submenu before going down into the first of them, so a level is
// applied before those below it. The callback of the starting node itself is not called.
int DVR_ReapplyMenuTree(OptDesc* node, int mon, StateDesc* sd) {
  for (long steps = 0; node && steps < kWalkLimit; ++steps) {
    if (!is_submenu(node) || !node->p.child_head) {
      node = move_on(node);
      continue;
    }
    OptDesc* c = node->p.child_head;
    for (long k = 0; c && k < kWalkLimit; ++k) {
      if (c->callback) {
        if (is_submenu(c)) c->callback(mon, kEvSubmenu, sd, c, 0, 0, 0);
        else if (c->kind == kOptValue) c->callback(mon, kEvValue, sd, c, 0, 0, 0);
      }
      // A callback may rebuild the children.
      OptDesc* first = node->p.child_head;
      // The head is read afresh after each callback, since the end of the ring is recognised by
      // it.
      c = c->next;
      if (!first || c == first) break;
    }
    node = node->p.child_head;
  }
  return 0;
}

uint8_t* DVR_GetChKeyMaskTable(int ch) {
  if (ch < 0 || ch >= 32 || !pCfg) return nullptr;
  return pCfg->raw + CFG_KeyMaskBase(ch);
}

// Profile 77 turns "H.264" into "H.264(MP)"; an unlisted profile, such as the 0 used without a
// report, adds nothing.
void DVR_FormatWithProfile(char* out, int cap, const char* t, int profile) {
  const char* fmt = "%s";
  switch (profile) {
    case 66: fmt = "%s(BL)"; break;
    case 77: fmt = "%s(MP)"; break;
    case 100: case 110: case 122: case 144: fmt = "%s(HP)"; break;
    default: break;
  }
  snprintf(out, static_cast<size_t>(cap), fmt, t);
}

void DVR_GetIPCamCodecText(StateDesc* sd, int ch) {
  if (!sd->pCfg || ch < 0 || ch >= 32) return;
  const int lang = sd->pCfg->raw[kCfgLanguage];
  tRtspStatusReport rep{};
  const bool have = g_ops.RTSP_GetStatusReport(ch, &rep) == 0;
  if (const char* t = opt_text(GetOptPtr(kOptIpModelSelect), lang, item_value(GetOptPtr(kOptIpModelSelect), ch)))
    set_item_text(GetOptPtr(kOptIpModel), ch, skip_space(t));
  const int fmt = item_value(GetOptPtr(kOptIpFormatSelect), ch);
  if (fmt >= 0) {
    // The format goes into bits 18 and 19 of the camera's flags, leaving the others alone: format
    // 2 sets 0x80000.
    if (uint8_t* rec = DVR_GetIPCamCfg(ch))
      wr_be32(rec, kIpCamFlags, (rd_be32(rec, kIpCamFlags) & ~(3u << 18)) | (static_cast<uint32_t>(fmt & 3) << 18));
    if (const char* t = opt_text(GetOptPtr(kOptIpFormatSelect), lang, fmt)) {
      char text[64];
      DVR_FormatWithProfile(text, sizeof text, skip_space(t), have ? rep.profile : 0);
      set_item_text(GetOptPtr(kOptIpStreamFormat), ch, text);
    }
  }
  // Without a report the live items keep their previous text.
  if (!have) return;
  set_item_text(GetOptPtr(kOptIpPps), ch, rep.fps);
  set_item_text(GetOptPtr(kOptIpResolution), ch, rep.resolution);
  set_item_text(GetOptPtr(kOptIpBandwidth), ch, rep.bandwidth);
  set_item_text(GetOptPtr(kOptIpLostRate), ch, rep.lost_rate);
}

void DVR_ReinitConfig(StateDesc* sd) {
  if (!sd->pCfg) return;
  uint8_t* raw = sd->pCfg->raw;
  OptDesc* root = CORE_MenuOps()->menu_root();
  DVR_ReapplyMenuTree(root, 0, sd);
  BOARD_UpOps()->Update_RecSchedule();
  // The callbacks above need the old tree, so it is freed only now. FreeMenu must leave the root
  // record usable, because InitMenu builds on it.
  g_ops.FreeMenu(root);
  const int pal = CFG_UiOps()->GetOptPalette(0, sd);
  if (pal != sd->mon[0].palette) CFG_UiOps()->SetMonPalette(0, sd, pal);
  CORE_UiOps()->InitMenu(root, sd, 1);
  DVR_SetMain1Output(sd->mon[0].out_cfg);
  DVR_SetupAudioAssociation(sd);
  DVR_SetOsdDateTime(rd_be32(raw, kCfgDateTime));

  int port = rd_be16(raw, kCfgWord2188);
  if (port == 0) {
    printf("Woops!! http_port == 0!\n");
    port = 80;
    wr_be16(raw, kCfgWord2188, 80);  // the uploaded block keeps a port that works
  }
  COM_SetPort(port);
  CORE_StartupUpOps()->RMT_SetListenPort(port, "/mtd1/conf/httpd.conf");
  DVR_ExportWebUsers(sd, 0);

  for (int ch = 0; ch < sd->total_chnr && ch < 32; ++ch) {
    const uint8_t* cam = DVR_GetCamCfg(static_cast<unsigned>(ch));
    // The loop stops below 32, which keeps this shift in range; channel 5 gives 0x20.
    const uint32_t bit = 1u << ch;
    if (cam && (rd_be32(cam, 0) & 1)) sd->absent_mask[1] |= bit;
    else sd->absent_mask[1] &= ~bit;
  }
  for (int m = 0; m < 6 && m < kMaxMonitors; ++m) {
    if (!(sd->monbits_on & (1u << m))) continue;
    platform_split_disp(sd, m);
    if (m != sd->cur_mon) continue;
    const MonDesc& mon = sd->mon[m];
    // An index outside the layout table falls back to layout 0.
    const int idx = mon.sp_mode_idx >= 0 && mon.sp_mode_idx < kMaxLayouts ? mon.sp_mode_idx : 0;
    // Works on a copy, so the shared state is not altered here before DVR_SetAudioState receives
    // the new one.
    tAudioState a = sd->audio;
    a.dsp_mode = 0;
    a.route = mon.win_cnt[idx] == 1 ? 0 : 1;
    a.ach = mon.ch_list[idx] ? mon.ch_list[idx][0] : 0;
    DVR_SetAudioState("DVR_ReinitConfig", m, &a);
  }
}
