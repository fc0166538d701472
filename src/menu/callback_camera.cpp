/*
 * Carries camera settings between the menu items, the camera records of the configuration and the
 * hardware. Events go first to the IP-camera code and are handled here when it declines them.
 * Loading fills the items from the records and already programs decoders, dome control and privacy
 * masks; a change updates record and hardware together, which leaves titles and the mask rows for
 * apply. Choosing a channel may swap the analog and IP sub-pages, and the per-channel items'
 * arg_idx must follow it, since changes are stored under that index. The mask editor alters the
 * record's rows and sends them out through the page's apply event.
 */
#include "menu/callback_camera.h"

#include <cstring>

#include "board/audio_route.h"
#include "board/fpga_inputs.h"
#include "board/platform.h"
#include "board/tw28xx.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/board_requests.h"
#include "core/buzzer.h"
#include "core/config_accessors.h"
#include "menu/ipcam_setup.h"
#include "menu/menu_records.h"
#include "menu/motion_setup.h"
#include "serial/dome_repeat.h"
#include "ui/ch_info.h"
#include "ui/gui_presence.h"
#include "ui/menu_draw.h"
#include "ui/menu_draw_util.h"
#include "ui/menu_states.h"
#include "ui/opt_index.h"
#include "ui/osd_text.h"
#include "ui/state_keys.h"
#include "ui/state_table.h"
#include "ui/value_change.h"

namespace {

using namespace menu_rec;

// Bounds the walk over a sibling ring that does not come back to its head.
constexpr int kRingLimit = 2 * kOptCount;
constexpr int kAudioNo = 5;  // "Audio Association" "No"

MotionCursor g_cur{0, 0};  // the mask editor's cursor, kept between uses
int g_mask_all = 1;        // 1: the next whole-grid action masks every cell

bool valid_mon(int mon) { return mon >= 0 && mon < kMaxMonitors; }
bool gui(int mon) { return DVR_IsGuiMode(mon, kGuiOwns) != 0; }
// A monitor without a channel list counts as showing channel 0.
int full_channel(const MonDesc& m) { return m.ch_list[0] ? *m.ch_list[0] : 0; }
// Capped at 32 because the channel masks are 32-bit words built with 1u << ch.
int channels(const StateDesc* sd) { return sd->total_chnr < 0 ? 0 : (sd->total_chnr > 32 ? 32 : sd->total_chnr); }
// Analog channels come first and IP cameras after them: with 16 channels of which 4 are IP, the
// result is 12, so 0 to 11 are analog and 12 to 15 are IP.
int analog_count(const StateDesc* sd) {
  const int n = sd->total_chnr - sd->total_ipcam;
  return n < 0 ? 0 : n;
}
// A negative channel gives null, and the lookup itself may too, so users of the result test it
// before use.
tCamCfg* cam_of(int ch) { return ch >= 0 ? CFG_Cam(DVR_GetCamCfg(static_cast<unsigned>(ch))) : nullptr; }
tCamRecCfg* recset_of(int ch) { return ch >= 0 ? CFG_CamRec(DVR_GetCamRecCfg(static_cast<unsigned>(ch))) : nullptr; }

// The channel a per-channel item shows, and its value there.
int item_ch(const OptDesc* o) { return o->v.arg_idx; }
// The value arrays are indexed by channel, so this must hold before arg_vec[ch] is read.
bool has_element(const OptDesc* o, int ch) { return o->v.arg_vec && ch >= 0 && ch < o->v.count; }

// Every row is written in both cases. Off, or a channel without a record, sends zero rows, which
// removes a mask set earlier.
void write_privacy(int ch, const tCamRecCfg* rs, bool on) {
  for (int r = 0; r < kCamAreaRows; ++r)
    fpga_set_privacy_mask_row(ch, r, on && rs ? static_cast<uint32_t>(rs->privacy[r]) : 0u);
}

// The platform call takes one word for all channels, so the mask is rebuilt from the records each
// time: flags on channels 0 and 3 give 0x9.
void send_termination(const StateDesc* sd) {
  uint32_t mask = 0;
  for (int ch = 0; ch < channels(sd); ++ch)
    if (const tCamCfg* cam = cam_of(ch); cam && (cam->flags & kCamFlagTerminate)) mask |= 1u << ch;
  platform_set_terminate(mask);
}

// The decoder control and camera byte of a picture item.
struct Picture {
  int id;
  int (*set)(int ch, int v);
  int8_t tCamCfg::*field;
};
// Load, change and apply all find picture items through this table, so a row here is enough to
// give a further control the same handling.
constexpr Picture kPictures[] = {
    {kOptBrightness, tw28xx_set_brightness, &tCamCfg::brightness},
    {kOptContrast, tw28xx_set_contrast, &tCamCfg::contrast},
    {kOptSaturation, tw28xx_set_saturation, &tCamCfg::saturation},
    {kOptHue, tw28xx_set_hue, &tCamCfg::hue},
};
const Picture* picture_of(const OptDesc* o) {
  for (const Picture& p : kPictures)
    if (is(o, p.id)) return &p;
  return nullptr;
}

bool dome_item(const OptDesc* o) { return is(o, kOptDomeProtocol) || is(o, kOptDomeProtocol2); }
bool title_item(const OptDesc* o) { return is(o, kOptCamTitle) || is(o, kOptIpCamTitle); }
bool covert_item(const OptDesc* o) { return is(o, kOptCovert) || is(o, kOptIpCovert); }
bool select_item(const OptDesc* o) { return is(o, kOptAnalogSelect) || is(o, kOptIpSelect); }

// Titles are copied whole: a Chinese title is 16-bit units with NUL bytes.
size_t title_bytes(int len) { return static_cast<size_t>(len) < sizeof(tCamCfg::title) ? static_cast<size_t>(len) : sizeof(tCamCfg::title); }

void load_title(OptDesc* o, int ch, const tCamCfg* cam) {
  // For a title item arg_vec[ch] is not a value but the width of a slot in bytes, and optlist
  // holds the slots back to back: channel 2 with width 24 starts at byte 48.
  const int len = o->v.arg_vec[ch];
  if (!o->v.optlist || len <= 0) return;
  char* slot = o->v.optlist + static_cast<size_t>(ch) * static_cast<size_t>(len);
  // Cleared first, so that a slot wider than the title field ends in zeros and not in old text.
  memset(slot, 0, static_cast<size_t>(len));
  memcpy(slot, cam->title, title_bytes(len));
}

int32_t load(StateDesc* sd, OptDesc* o) {
  if (is(o, kOptAnalogSelect)) {
    o->v.arg_min = 0;
    // The range ends at the last analog channel: 12 analog cameras give 0 to 11.
    o->v.arg_max = analog_count(sd) - 1;
    return 2;
  }
  if (!o->v.arg_vec) return 2;
  const Picture* pic = picture_of(o);
  // Bounded by the item's own count as well, since an item may hold fewer elements than there are
  // channels.
  for (int ch = 0; ch < channels(sd) && ch < o->v.count; ++ch) {
    tCamCfg* cam = cam_of(ch);
    if (!cam) continue;
    int32_t& v = o->v.arg_vec[ch];
    if (dome_item(o)) {
      // A stored protocol above the item's range is put back to its minimum in the record too, so
      // the record, the item and the dome control agree.
      if (cam->dome_protocol > o->v.arg_max) cam->dome_protocol = static_cast<uint8_t>(o->v.arg_min);
      v = cam->dome_protocol;
      Dome_Repeat_Cmd_Set_Cfg(ch, 1, v);
    } else if (is(o, kOptDomeId)) {
      v = cam->dome_id;
      Dome_Repeat_Cmd_Set_Cfg(ch, 0, v);
    } else if (title_item(o)) {
      load_title(o, ch, cam);
    } else if (covert_item(o)) {
      v = (cam->flags & kCamFlagCovert) ? 1 : 0;
      // Loading only adds bits to the mask; set_covert is what takes them out.
      if (v) sd->covert_mask |= 1u << ch;
    } else if (is(o, kOptPrivacyOn)) {
      const tCamRecCfg* rs = recset_of(ch);
      if (!rs) continue;
      v = (rs->flags & kRecSetPrivacyOn) ? 1 : 0;
      if (v) {
        COM_DBG("CH%02d - Privacy Mask Enabled\n", ch);
        for (int r = 0; r < kCamAreaRows; ++r) COM_DBG("L%02d - 0x%08X\n", r, static_cast<uint32_t>(rs->privacy[r]));
      }
      // Sent when the mask is off too, so that rows left in the hardware are cleared.
      write_privacy(ch, rs, v != 0);
    } else if (is(o, kOptTermination)) {
      v = (cam->flags & kCamFlagTerminate) ? 1 : 0;
    } else if (pic) {
      v = cam->*pic->field;
      // The load event is also what puts the stored picture settings into the decoder.
      pic->set(ch, v);
    }
  }
  // Sent once after the loop, as the word covers all channels.
  if (is(o, kOptTermination)) send_termination(sd);
  return 2;
}

// Covert on or off for a channel: viewers and playback lose or regain it.
void set_covert(int mon, StateDesc* sd, int ch, tCamCfg* cam, bool on) {
  MonDesc& m = sd->mon[mon];
  const uint32_t bit = 1u << ch;
  // A camera flagged both external and hidden stays covert: a request to turn it off takes the
  // branch that turns it on.
  const bool kept = (cam->flags & kCamFlagExternal) && (cam->flags & kCamFlagHidden);
  if (!on && !kept) {
    cam->flags = cam->flags & ~kCamFlagCovert;
    sd->covert_mask &= ~bit;
    // An empty playback set stays empty; the channel is added back only to a set that still has
    // others.
    if (m.chbits_pb) m.chbits_pb |= bit;
  } else {
    cam->flags = cam->flags | kCamFlagCovert;
    sd->covert_mask |= bit;
    m.chbits_pb &= ~bit;
  }
  // The playback states show a play status that depends on the channels left, so it is drawn
  // again.
  if (keys::in_state(m, kStatePlaybackIdx) || keys::in_state(m, kStatePbPauseIdx) ||
      keys::in_state(m, kStatePbZoomIdx))
    OsdShowPlayState(sd->cur_mon, nullptr);
  for (int i = 0; i < 6; ++i) {
    // Outputs that are off are skipped. For the others the split is laid out before the channel
    // texts are cleared and drawn anew.
    if (!(sd->monbits_on & (1u << i))) continue;
    platform_split_disp(sd, i);
    OsdClearChInfo(i, sd);
    OsdShowChInfo(i, sd, nullptr);
  }
}

// Presses channel key ch + 1 on the page now current, without its beep, so
// the page takes the channel as a key would.
void press_channel_key(int mon, StateDesc* sd, int ch) {
  uint8_t* raw = sd->pCfg->raw;
  const uint16_t word = rd_be16(raw, kCfgDstFlags);
  wr_be16(raw, kCfgDstFlags, static_cast<uint16_t>(word | kKeyBeepOff));
  const Keymap key = keys::ch_mask(sd, ch + 1);
  // Keymaps are active low: a cleared bit in the first map against all ones in the second reads as
  // a key that has just gone down.
  MenuState_Menu(~KM_ToU64(key), ~0ull, mon, sd);
  // The word is read again because the key handling may have changed other flags. Only the beep
  // bit is put back to what it was before, so a beep already turned off stays off.
  wr_be16(raw, kCfgDstFlags, static_cast<uint16_t>((rd_be16(raw, kCfgDstFlags) & ~kKeyBeepOff) | (word & kKeyBeepOff)));
}

// The first camera-select item of a page.
OptDesc* first_camsel(OptDesc* page) {
  if (!page || !OptIsPage(page)) return nullptr;
  OptDesc* head = page->p.child_head;
  OptDesc* c = head;
  // Ends after one round of the ring. The item returned has an arg_vec, which lets the caller
  // write element 0 without a test.
  for (int n = 0; c && n < kOptCount; ++n) {
    if (c->kind == kOptValue && c->v.argtype == ARGTYPE_CAMSEL && c->v.arg_vec) return c;
    c = c->next;
    if (c == head) break;
  }
  return nullptr;
}

// A channel of the other kind chosen: the sub-page of that kind takes over.
void switch_sub_page(int mon, StateDesc* sd, OptDesc* o, OptDesc* page0) {
  MonDesc& m = sd->mon[mon];
  const int ch = o->v.arg_vec ? o->v.arg_vec[0] : 0;
  // The items behind the selector must point at the new channel before any page change, or a later
  // edit would be stored under the old one.
  Set_SubMenuArgIdx(mon, sd, o, ch);
  MENU_IpCamStreamRule(mon, sd, ch);
  const int analog = analog_count(sd);
  OptDesc* setup = rec(kOptCameraSetup);
  OptDesc *to = nullptr, *to_sel = nullptr, *from = nullptr;
  // Going to the analog page also needs the full-screen channel to be analog; going to the IP page
  // has no such condition. With 12 analog channels, 13 chosen on the analog page switches, while 5
  // chosen on the IP page switches only if the monitor shows one of 0 to 11.
  if (ch < analog && full_channel(m) < analog && is(o, kOptIpSelect)) {
    to = rec(kOptAnalogCamera), to_sel = rec(kOptAnalogSelect), from = rec(kOptIpCamera);
  } else if (ch >= analog && is(o, kOptAnalogSelect)) {
    to = rec(kOptIpCamera), to_sel = rec(kOptIpSelect), from = rec(kOptAnalogCamera);
  }
  // The channel is of the kind already shown, or a record is absent: the page stays as it is.
  if (!to || !setup) return;
  COM_DBG("switch to [%s] for ch%02d\n", OptName(to), ch);
  setup->p.cursor = to;
  m.cur_node = to;
  // If the user stood on the old page's selector, the cursor lands on the new page's selector.
  // Otherwise the new page keeps its own cursor.
  if (from && from->p.cursor == o) to->p.cursor = to_sel;
  // Channels 0 to 15 have keys, so 15 is pressed as key 16 and 16 goes the other way below.
  if (ch < 16) {
    press_channel_key(mon, sd, ch);
    return;
  }
  // No key reaches these channels: the items are set as the key would.
  if (to_sel && to_sel->v.arg_vec) to_sel->v.arg_vec[0] = ch;
  // page0 is the page that was current before the switch, so its selector and columns follow the
  // channel as well.
  if (OptDesc* sel = first_camsel(page0)) {
    sel->v.arg_vec[0] = ch;
    OptFollowColumn(page0, sd, ch);
  }
  if (to_sel) Set_SubMenuArgIdx(mon, sd, to_sel, ch);
}

// Select changes nest: the channel key pressed on the new sub-page runs a
// second change. Without a front end the monitor's nested-event flag is
// clear while they run, and set again after when it was set before.
int g_select_nesting = 0;

int32_t select_channel(int mon, StateDesc* sd, OptDesc* o) {
  MonDesc& m = sd->mon[mon];
  // Read before switch_sub_page moves cur_node, and from monitor 0 whichever monitor the event
  // came from.
  OptDesc* page0 = sd->mon[0].cur_node;
  if (m.nested_evt) ++g_select_nesting;
  if (!DVR_IsGuiMode(mon, kGuiConfigured)) m.nested_evt = 0;
  switch_sub_page(mon, sd, o, page0);
  // The count is shared with the nested call, so the inner one may use it up and set the flag; the
  // outer one then finds 0 and leaves the flag set.
  if (g_select_nesting > 0) {
    m.nested_evt = 1;
    --g_select_nesting;
  }
  return 1;
}

int32_t changed(int mon, int event, StateDesc* sd, OptDesc* o) {
  // A selector's value is itself a channel in element 0, so it must not go through the per-channel
  // code below.
  if (select_item(o)) return valid_mon(mon) ? select_channel(mon, sd, o) : 2;
  const int ch = item_ch(o);
  tCamCfg* cam = cam_of(ch);
  if (!has_element(o, ch) || !cam) return 2;
  const int v = o->v.arg_vec[ch];
  const bool restore = event == kOptEvRestore;
  if (dome_item(o)) {
    cam->dome_protocol = static_cast<uint8_t>(v);
    Dome_Repeat_Cmd_Set_Cfg(ch, 1, v);
  } else if (is(o, kOptDomeId)) {
    cam->dome_id = static_cast<uint8_t>(v);
    Dome_Repeat_Cmd_Set_Cfg(ch, 0, v);
  } else if (covert_item(o)) {
    if (valid_mon(mon)) set_covert(mon, sd, ch, cam, v != 0);
  } else if (is(o, kOptPrivacyOn)) {
    tCamRecCfg* rs = recset_of(ch);
    if (!rs) return 2;
    rs->flags = v ? (rs->flags | kRecSetPrivacyOn) : (rs->flags & ~kRecSetPrivacyOn);
    write_privacy(ch, rs, v != 0);
    // The mask editor can be opened only while the channel's privacy mask is on.
    set_disabled(kOptPrivacyMask, v == 0);
  } else if (is(o, kOptTermination)) {
    cam->flags = v ? (cam->flags | kCamFlagTerminate) : (cam->flags & ~kCamFlagTerminate);
    send_termination(sd);
    return restore ? 1 : 2;
  } else if (const Picture* pic = picture_of(o)) {
    cam->*pic->field = static_cast<int8_t>(v);
    pic->set(ch, v);
    return restore ? 1 : 2;
  } else if (is(o, kOptAudioAssoc)) {
    const uint32_t bit = 1u << ch;
    // The "No" choice sets the channel's bit in both masks and any other choice clears it. This
    // branch records only whether there is audio, not which other choice was made.
    if (v == kAudioNo) {
      cam->no_audio = 1;
      sd->no_audio_mask |= bit;
      sd->audio.ch_mask |= bit;
    } else {
      cam->no_audio = 0;
      sd->no_audio_mask &= ~bit;
      sd->audio.ch_mask &= ~bit;
    }
    DVR_SetAudioState("Callback_CamSetup", 0, &sd->audio);
  }
  return 2;
}

int32_t apply(int mon, StateDesc* sd, OptDesc* o) {
  // The mask page has no value of its own. Its apply event sends the rows of the full-screen
  // channel with the mask forced on, which is how the editor shows each edit.
  if (is(o, kOptPrivacyMask)) {
    if (!valid_mon(mon)) return 2;
    const int ch = full_channel(sd->mon[mon]);
    write_privacy(ch, recset_of(ch), true);
    return 2;
  }
  // Past this point the value fields are read, so pages and items without storage must be gone.
  if (o->kind != kOptValue || !o->v.arg_vec) return 2;
  const int ch = item_ch(o);
  if (ch >= 0 && ch < o->v.count)
    COM_DBG("[%s() %d] (arg_idx, arg_int) = (%d, %d[%d/%d])\n", "Callback_CamSetup", __LINE__, ch, o->v.arg_vec[ch],
            o->v.arg_min, o->v.arg_max);
  if (title_item(o)) {
    tCamCfg* cam = cam_of(ch);
    const int len = has_element(o, ch) ? o->v.arg_vec[ch] : 0;
    if (!cam || !o->v.optlist || len <= 0) return 2;
    const char* slot = o->v.optlist + static_cast<size_t>(ch) * static_cast<size_t>(len);
    // The whole field is cleared first, so a slot shorter than the field leaves no tail of the old
    // title.
    memset(cam->title, 0, sizeof cam->title);
    memcpy(cam->title, slot, title_bytes(len));
    return 2;
  }
  if (is(o, kOptTermination) || picture_of(o)) return 1;
  return 2;
}

// "Camera Setup" itself: the sub-page of the channel shown opens at once.
int32_t enter_setup(int mon, StateDesc* sd, OptDesc* page) {
  const OptDesc* first = page->p.child_head;
  if (!valid_mon(mon) || !(is(first, kOptAnalogCamera) || is(first, kOptIpCamera))) return 2;
  const bool fe = gui(mon);
  // The copy items are usable only when the front end owns the monitor; otherwise they are hidden
  // and disabled.
  for (int id : {kOptCopyCam, kOptCopyIpCam}) {
    if (OptDesc* c = rec(id)) {
      c->vis_req = 1;
      c->vis_hidden = c->disabled = fe ? 0 : 1;
    }
  }
  MonDesc& m = sd->mon[mon];
  // The cursor is set before the simulated ENTER below, because that key opens whatever the cursor
  // stands on.
  page->p.cursor = rec(full_channel(m) < analog_count(sd) ? kOptAnalogCamera : kOptIpCamera);
  MenuState_Menu(~(uint64_t{kKeyEnter} << 32), ~0ull, mon, sd);
  return 2;
}

int32_t enter(int mon, StateDesc* sd, OptDesc* o) {
  if (is(o, kOptCameraSetup)) return enter_setup(mon, sd, o);
  if (!valid_mon(mon)) return 2;
  if (is(o, kOptCovertPage)) {
    const tCamRecCfg* rs = recset_of(full_channel(sd->mon[mon]));
    // Decided anew on each entry, as the full-screen channel may have changed since the last time.
    set_disabled(kOptPrivacyMask, !(rs && (rs->flags & kRecSetPrivacyOn)));
    return 2;
  }
  if (is(o, kOptPrivacyMask)) {
    OsdClearScreen(mon, 1, 0, 0, 0, 0);
    // Without a front end the hardware grid serves as the editor's picture. It is cleared before
    // the cursor cell is set, and the cursor stands where it was last left.
    if (!gui(mon)) {
      fpga_show_grid(mon, 1);
      fpga_clear_grid(mon);
      fpga_set_grid_cell(mon, g_cur.col, g_cur.row);
    }
    return kStateBoxShown;
  }
  return 2;
}

int32_t leave_editor(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  DVR_KeyBeep();
  CLK_SleepMs(100);
  const OptDesc* page = rec(kOptPrivacyMask);
  // The menu returns to the page above the editor, not to the editor's own page, which would have
  // nothing to draw.
  m.cur_node = page ? page->parent : m.cur_node;
  // The editor ran as a state of its own, so the state that was current before it is put back.
  m.cur_state = m.prev_state.load();
  // Taken from the configuration, to restore the date and time display.
  DVR_SetOsdDateTime(rd_be32(sd->pCfg->raw, kCfgDateTime));
  OsdClearScreen(mon, 0, 0, 0, 0, 0);
  // The palette is loaded before the menu is redrawn with it.
  menudraw::LoadPagePalette(mon, sd);
  OsdRedrawMenu(mon, sd);
  if (!gui(mon)) fpga_show_grid(mon, 0);
  return kStateBoxShown;
}

}  // namespace

void Set_SubMenuArgIdx(int mon, StateDesc* sd, OptDesc* start, int ch) {
  if (!sd || !start || !start->parent || !valid_mon(mon)) return;
  MonDesc& m = sd->mon[mon];
  const OptDesc* head = start->parent->p.child_head;
  const int chs = sd->total_chnr;
  // An item is per-channel when it has an element for every channel. With 16 channels, an item of
  // 16 elements follows ch and one of 4 keeps its own index.
  auto points = [&](OptDesc* c) { return c->kind == kOptValue && c->v.count >= chs && ch < c->v.count; };
  OptDesc* c = start->next;
  // Only the siblings behind start are visited, up to the head of the ring; start itself is left
  // alone.
  for (int i = 0; c && c != head && i < kRingLimit; ++i, c = c->next) {
    if (points(c)) {
      c->v.arg_idx = ch;
    } else if (c->kind == kOptSubmenu && c->p.child_head) {
      // The sub-page stands as the monitor's current node while its items are walked, and the old
      // node is put back after.
      OptDesc* saved = m.cur_node;
      m.cur_node = c;
      OptDesc* first = c->p.child_head;
      // The recursion skips the item it starts from, so the first child is set here.
      if (points(first)) first->v.arg_idx = ch;
      Set_SubMenuArgIdx(mon, sd, first, ch);
      m.cur_node = saved;
    }
  }
}

int32_t Callback_CamSetup(int mon, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (!sd || !sd->pCfg || !opt) return 2;
  // A negative result means the IP-camera code did not take the event; anything else is the final
  // answer.
  const int32_t ip = MENU_IpCamEvent(mon, event, sd, opt);
  if (ip >= 0) return ip;
  switch (event) {
    case kOptEvLoad:
      return load(sd, opt);
    case kOptEvChanged:
    case kOptEvRestore:
      return changed(mon, event, sd, opt);
    case kOptEvApply:
      return apply(mon, sd, opt);
    case kOptEvEnter:
      return enter(mon, sd, opt);
    case kOptEvLeave:
      // Out of a camera sub-page straight on past "Camera Setup".
      if ((is(opt, kOptAnalogCamera) || is(opt, kOptIpCamera)) && valid_mon(mon)) sd->mon[mon].cur_node = opt->parent;
      return 2;
    default:
      return 2;
  }
}

int32_t Routine_PrivacyMaskArea(uint64_t nk, uint64_t ok, int mon, StateDesc* sd) {
  if (!sd || !valid_mon(mon)) return kStateBoxShown;
  MonDesc& m = sd->mon[mon];
  tCamRecCfg* rs = recset_of(full_channel(m));
  // The pointer is read before the clicks are tested, so a click acts on the cell just picked.
  MENU_GridPointerPick(mon, sd, &g_cur);
  const uint32_t ptr = m.mouse.load();
  if (keys::pressed(nk, ok, kKeyEsc) || keys::right_click(m)) return leave_editor(mon, sd);
  if (keys::pressed(nk, ok, kKeyEnter) || keys::left_click(m)) {
    DVR_KeyBeep();
    // Flips one cell: column 5 of row 2 toggles bit 0x20 of privacy[2].
    if (rs) rs->privacy[g_cur.row] = static_cast<uint32_t>(rs->privacy[g_cur.row]) ^ (1u << g_cur.col);
  } else if (MENU_GridCursorKeys(mon, nk, &g_cur)) {
    // Moving the cursor changes no row, so it returns before the apply event.
    return kStateBoxShown;
  } else if (keys::pressed(nk, ok, kKeyMode) || ((ptr >> 14) & 0x3F) == 1) {
    DVR_KeyBeep();
    if (rs)
      for (auto& row : rs->privacy) row = g_mask_all ? 0xFFFFFFFFu : 0u;
    // The whole-grid action alternates: the first masks everything, the next clears it. Single
    // cell edits do not affect the turn.
    g_mask_all = !g_mask_all;
  } else {
    return kStateBoxShown;
  }
  // Reached only after an edit. The page's apply event rewrites all rows in the hardware.
  if (OptDesc* page = rec(kOptPrivacyMask)) OptCall(page, mon, kOptEvApply, sd, 0);
  return kStateBoxShown;
}

MotionCursor MENU_PrivacyCursor() { return g_cur; }
void MENU_ResetPrivacyEditor() {
  g_cur = {0, 0};
  g_mask_all = 1;
}
