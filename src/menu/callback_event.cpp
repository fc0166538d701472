/*
 * Handles the event page and the pages below it, from detection and alarm outputs to deterrent
 * sounds, SMS notices and port selection. Callback_Event offers each event to MENU_MotionEvent
 * first and goes on only if the answer is negative. load copies stored settings into the items and
 * sends several of them to the hardware again, changed acts while the user is still choosing, and
 * apply stores the final choice. Page-wide items keep their value in arg_vec[0]; per-channel items
 * have one element per channel, with arg_idx naming the one being edited. Paths that swap the
 * monitor's state function for a message box return kStateBoxShown.
 */
#include "menu/callback_event.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "board/audio_route.h"
#include "board/board_evt.h"
#include "board/fpga.h"
#include "board/hx320_wrap.h"
#include "board/osd_text_rec.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "core/alarm_out.h"
#include "core/audio_path.h"
#include "core/config_accessors.h"
#include "core/port_assign.h"
#include "hal/root_path.h"
#include "menu/callback_camera.h"
#include "menu/menu_records.h"
#include "menu/motion_setup.h"
#include "menu/page_ops.h"
#include "ui/gui_presence.h"
#include "ui/live_ops.h"
#include "ui/menu_tables.h"
#include "ui/msg_box.h"
#include "ui/opt_index.h"
#include "ui/rec_status.h"
#include "ui/state_table.h"

namespace {

using namespace menu_rec;

constexpr int kMinSeconds = 5;        // event and block-out durations
constexpr int kMsgProcessing = 116, kMsgSmsResult = 117, kMsgPortWarning = 153, kMsgNoSound = 192;
constexpr int kDialTestSms = 5;
// -1 means the test is still going. 5 is the last text used from the result table and stands for a
// timeout and for codes above it.
constexpr int kSmsRunning = -1, kSmsOtherError = 5;
// A dial-up worker held by another long command never answers: the test
// gives up after this long and reports "Unknown error".
constexpr int64_t kSmsPollLimitMs = 120000;
constexpr int kClipDefault = 99;      // the deterrent's built-in sound
constexpr const char* kClipPath = "/mtd0/digital_deterrent/deterrent_%02d.adpcm";

uint8_t* raw(StateDesc* sd) { return sd->pCfg->raw; }
bool valid_mon(int mon) { return mon >= 0 && mon < kMaxMonitors; }
// Held to 0..32 because channels are also bits of 32-bit masks, and a shift by 32 or more is
// undefined.
int channels(const StateDesc* sd) { return sd->total_chnr < 0 ? 0 : (sd->total_chnr > 32 ? 32 : sd->total_chnr); }
int full_channel(const MonDesc& m) { return m.ch_list[0] ? *m.ch_list[0] : 0; }
// A negative channel is turned away before the cast would make it a huge number. Callers must
// still test the result for null.
tCamCfg* cam_of(int ch) { return ch >= 0 ? CFG_Cam(DVR_GetCamCfg(static_cast<unsigned>(ch))) : nullptr; }
uint32_t evt_word(StateDesc* sd) { return rd_be32(raw(sd), kCfgWord2104); }
// Changes the masked bits and keeps the rest of the word, which several items share. Bits given
// outside the mask are dropped.
void set_evt_bits(StateDesc* sd, uint32_t mask, uint32_t bits) {
  wr_be32(raw(sd), kCfgWord2104, (evt_word(sd) & ~mask) | (bits & mask));
}
void set_flag(tCamCfg* cam, uint32_t mask, bool on) { cam->flags = on ? (cam->flags | mask) : (cam->flags & ~mask); }

// The single-flag items of the event word.
struct EvtFlag {
  int id;
  uint32_t bit;
};
// An item listed here is loaded from its bit and stored as soon as it changes, with no further
// code. Inverting the alarm outputs needs more and has its own branch in apply.
constexpr EvtFlag kEvtFlags[] = {{kOptInternalBuzzer, kEvtFlagBuzzer},
                                 {kOptEventIcon, kEvtFlagIcon},
                                 {kOptEmailNotice, kEvtFlagEmail},
                                 {kOptAlarmOutInvert, kEvtFlagRelayInvert}};
const EvtFlag* evt_flag(const OptDesc* o) {
  for (const EvtFlag& f : kEvtFlags)
    if (is(o, f.id)) return &f;
  return nullptr;
}

// The three deterrent periods: item and camera byte.
constexpr int kDeterItems[3] = {kOptDeterDay, kOptDeterNight, kOptDeterWeekend};
// The result, 0 to 2, indexes the camera's deterrent array and also gives the bit position in its
// "no clip" flags, so the order of kDeterItems matters. -1 means another item.
int deter_period(const OptDesc* o) {
  for (int p = 0; p < 3; ++p)
    if (is(o, kDeterItems[p])) return p;
  return -1;
}

bool port_item(const OptDesc* o) {
  return is(o, kOptSerialPort) || is(o, kOptUsbFront) || is(o, kOptUsbRearTop) || is(o, kOptUsbRearBottom);
}

void send_duration(int seconds) { HX320_SetEventDuration(static_cast<uint32_t>(seconds) * 1000u); }

// Per-channel items an IP channel has no use for.
void enable_for_channel(StateDesc* sd, int ch) {
  const tCamCfg* cam = cam_of(ch);
  // IP cameras take the last channels: with 16 channels and 4 IP cameras, channels 12 to 15 count
  // as IP.
  const bool ip = ch >= channels(sd) - sd->total_ipcam;
  for (int id : {kOptVlossDetect, kOptMotionDetect}) set_disabled(id, false);
  for (int id : {kOptMotionIndicator, kOptDetectConfig, kOptDeterDay, kOptDeterNight, kOptDeterWeekend})
    set_disabled(id, ip);
  if (!cam) return;
  // Block-out detection can be set only while motion detection is on. apply_channel_item does the
  // same when motion is switched, so the two must agree.
  const bool motion = (cam->flags & kCamFlagMotion) != 0;
  set_disabled(kOptBlockOutDetect, !motion);
  set_disabled(kOptBlockOutDuration, !motion);
}

// Ends a preview. With live_audio set it also takes the audio route back from the preview and
// gives it to the monitor's first channel, or to channel 0 if the monitor is not valid.
void stop_manual_clips(StateDesc* sd, bool live_audio, int mon) {
  DVR_PlayDeterrentClip(channels(sd), 0, 0);
  DVR_SetDeterrentMode(0);
  if (!live_audio) return;
  sd->audio.dsp_mode = 0;
  sd->audio.route = kAudioLiveSingle;
  sd->audio.ach = static_cast<uint8_t>(valid_mon(mon) ? full_channel(sd->mon[mon]) : 0);
  DVR_SetAudioState("Callback_Event", 0, &sd->audio);
}

// A choice of the clip lists played on channel 0 for listening.
void preview_clip(StateDesc* sd, int v) {
  if (v == 0) {
    DVR_PlayDeterrentClip(channels(sd), 0, 0);
    return;
  }
  // Choice 1 is the built-in sound, and choices from 2 up are custom clips numbered one lower:
  // choice 4 plays clip 3.
  DVR_PlayDeterrentClip(0, 2, v == 1 ? kClipDefault : v - 1);
  DVR_SetDeterrentMode(1);
  // The audio stays on this route after the clip ends; stop_manual_clips with live_audio set puts
  // it back.
  sd->audio.route = 5;
  sd->audio.dsp_mode = 1;
  DVR_SetAudioState("Callback_Event", 0, &sd->audio);
}

bool clip_exists(int n) {
  char path[64];
  snprintf(path, sizeof path, kClipPath, n);
  struct stat st{};
  return ROOT_Stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

void text_in(OptDesc* o, const uint8_t* src, size_t size) {
  if (!o->v.optlist || !o->v.arg_vec || o->v.arg_vec[0] <= 0) return;
  // For text items arg_vec[0] is the size of the text buffer, not a value. With a buffer of 20 and
  // a field of 16, n is 16 and at most 15 characters are copied, leaving room for the zero.
  const size_t n = static_cast<size_t>(o->v.arg_vec[0]) < size ? static_cast<size_t>(o->v.arg_vec[0]) : size;
  memset(o->v.optlist, 0, static_cast<size_t>(o->v.arg_vec[0]));
  memcpy(o->v.optlist, src, strnlen(reinterpret_cast<const char*>(src), n - 1));
}
// The field is zeroed first and its last byte is never written, so the stored text ends in a zero
// and holds nothing of a longer old one.
void text_out(const OptDesc* o, uint8_t* dst, size_t size) {
  if (!o->v.optlist) return;
  memset(dst, 0, size);
  memcpy(dst, o->v.optlist, strnlen(o->v.optlist, size - 1));
}

// Refreshes the item's element for each channel, not just the selected one. A channel without a
// camera record keeps its old element.
int32_t load_channel_item(StateDesc* sd, OptDesc* o) {
  if (!o->v.arg_vec) return 2;
  if (is(o, kOptAlarmOut) && sd->brand_idx < static_cast<uint32_t>(kOptBrandWords)) {
    const int relays = DVR_GetRelayOutCnt();
    // Choices are sums of relay bits, so the mask leaves clear those the board can drive: choices
    // 0 and 1 with one relay, 0 to 3 with two. With more relays nothing is masked.
    o->brand_optmask[sd->brand_idx] = relays <= 1 ? 0xFFFCu : (relays == 2 ? 0xFFF0u : 0u);
  }
  for (int ch = 0; ch < channels(sd) && ch < o->v.count; ++ch) {
    tCamCfg* cam = cam_of(ch);
    if (!cam) continue;
    int32_t& v = o->v.arg_vec[ch];
    const uint32_t f = cam->flags;
    if (is(o, kOptVlossDetect)) {
      v = (f & kCamFlagVloss) ? 1 : 0;
      // Loading also sets the detector, so the hardware follows the stored setting without the
      // user touching the item.
      HX320_SetVlossDetect(ch, v);
    } else if (is(o, kOptMotionDetect)) {
      v = (f & kCamFlagMotion) ? 1 : 0;
    } else if (is(o, kOptBlockOutDetect)) {
      v = (f & kCamFlagBlockOut) ? 1 : 0;
    } else if (is(o, kOptBlockOutDuration)) {
      // A stored duration that is too short is raised in the camera record itself, not just on the
      // page.
      if (cam->blockout_sec < kMinSeconds) cam->blockout_sec = kMinSeconds;
      v = cam->blockout_sec;
    } else if (is(o, kOptEventPreset)) {
      v = cam->preset;
    } else if (is(o, kOptAlarmIn)) {
      // If both flags are set, the first one wins; apply_channel_item clears both before setting
      // one.
      v = (f & kCamFlagAlarmNO) ? 1 : ((f & kCamFlagAlarmNC) ? 2 : 0);
      HX320_SetAlarmInType(ch, v);
    } else if (is(o, kOptAlarmOut)) {
      // Each relay is one bit of the choice: relays A and C together give 5.
      v = ((f & kCamFlagRelayA) ? 1 : 0) | ((f & kCamFlagRelayB) ? 2 : 0) | ((f & kCamFlagRelayC) ? 4 : 0);
    } else if (const int p = deter_period(o); p >= 0) {
      v = cam->deterrent[p];
    } else if (is(o, kOptExternalEnable)) {
      v = (f & kCamFlagExternal) ? 1 : 0;
      if (v && (f & kCamFlagHidden)) {
        // A hidden camera with external enable must leave the live view on all monitors here,
        // while apply_external changes just the monitor in use.
        sd->covert_mask |= 1u << ch;
        for (MonDesc& m : sd->mon) m.chbits_live &= ~(1u << ch);
      }
    }
  }
  // The scheduler is told once, after the loop, and not before the system is ready.
  if (is(o, kOptMotionDetect) && sd->system_ready.load()) MENU_RecOps()->DVR_RecSchedControl(nullptr, 4);
  return 2;
}

int32_t load(StateDesc* sd, OptDesc* o) {
  uint8_t* r = raw(sd);
  if (o->kind != kOptValue || !o->v.arg_vec) return 2;
  int32_t& v = o->v.arg_vec[0];
  if (const EvtFlag* f = evt_flag(o)) {
    v = (evt_word(sd) & f->bit) ? 1 : 0;
    if (is(o, kOptInternalBuzzer) && sd->brand_id != 2 && sd->brand_id != 7) {
      // Other brands have no deterrent output: no camera keeps a clip kind.
      for (int ch = 0; ch < channels(sd); ++ch)
        if (tCamCfg* cam = cam_of(ch)) set_flag(cam, kCamFlagDeterDefault | kCamFlagDeterCustom, false);
    }
    if (is(o, kOptAlarmOutInvert)) fpga_set_relay_polarity(v);
  } else if (is(o, kOptEmailAttach)) {
    // The stored byte means "no attachment", so it is the reverse of the item; apply reverses it
    // again.
    v = r[kCfgNoMailAttach] == 0 ? 1 : 0;
  } else if (is(o, kOptEventFullScreen)) {
    v = static_cast<int32_t>((evt_word(sd) >> kEvtFlagFullShift) & 3);
  } else if (is(o, kOptEventDuration)) {
    // The stored value is raised to the minimum before it is shown and sent, so page, block and
    // hardware agree.
    if (rd_be16(r, kCfgEvtHold) < kMinSeconds) wr_be16(r, kCfgEvtHold, kMinSeconds);
    v = rd_be16(r, kCfgEvtHold);
    send_duration(v);
  } else if (is(o, kOptEvtChannelSelect)) {
    v = 0;
  } else if (is(o, kOptSmsNotice)) {
    v = rd_be32(r, kCfgDialOut) & 1;
  } else if (is(o, kOptPinAuth)) {
    v = (rd_be32(r, kCfgDialOut) & kDialOutPin) ? 1 : 0;
  } else if (is(o, kOptPinCode)) {
    text_in(o, r + kCfgSmsPin, kCfgSmsPinSize);
  } else if (is(o, kOptSmsNumber)) {
    text_in(o, r + kCfgSmsNumber, kCfgSmsNumberSize);
  } else if (is(o, kOptOverSpeed)) {
    v = r[kCfgSpeedAlarm];
  } else if (is(o, kOptSpeedLimit)) {
    v = static_cast<int8_t>(r[kCfgSpeedLimit]);
    COM_DBG("speed_limit = %d\n", v);
  } else if (is(o, kOptSpeedDuration)) {
    v = rd_be16(r, kCfgSpeedDuration);
  } else if (is(o, kOptSpeedChannel)) {
    // The setting is a channel mask, but the item shows one channel: the lowest bit wins, so
    // 0x0014 shows channel 2. An empty mask shows channel 0.
    const uint16_t mask = rd_be16(r, kCfgSpeedAlarmValue);
    v = 0;
    for (int ch = 0; ch < channels(sd) && ch < 16; ++ch)
      if (mask & (1u << ch)) {
        v = ch;
        break;
      }
  } else if (port_item(o)) {
    DVR_PortSelectCallback(kOptEvLoad, o, sd);
  } else {
    return load_channel_item(sd, o);
  }
  return 2;
}

int32_t changed(int mon, int event, StateDesc* sd, OptDesc* o) {
  if (!o->v.arg_vec) return 2;
  if (is(o, kOptEvtChannelSelect)) {
    const int ch = o->v.arg_vec[0];
    if (valid_mon(mon)) Set_SubMenuArgIdx(mon, sd, o, ch);
    // What can be edited depends on the camera, so it is worked out again for each newly selected
    // channel.
    enable_for_channel(sd, ch);
    return 2;
  }
  if (const EvtFlag* f = evt_flag(o)) {
    set_evt_bits(sd, f->bit, o->v.arg_vec[0] ? f->bit : 0);
    return 2;
  }
  if (is(o, kOptEventDuration)) {
    const int v = o->v.arg_vec[0];
    wr_be16(raw(sd), kCfgEvtHold, static_cast<uint16_t>(v));
    send_duration(v);
    return 2;
  }
  if (port_item(o)) {
    // The ports are touched only while the port page is the current node, so a change event
    // arriving elsewhere has no effect on them.
    if (valid_mon(mon) && is(sd->mon[mon].cur_node, kOptPortSelection)) {
      DVR_PortSelectSync(o, o->v.arg_vec[0], sd);
      DVR_PortSelectCallback(event, o, sd);
    }
    return 2;
  }
  const int ch = o->v.arg_idx;
  if (ch < 0 || ch >= o->v.count) return 2;
  const int v = o->v.arg_vec[ch];
  if (is(o, kOptVlossDetect)) {
    // Video loss detection is stored and switched here, as apply_channel_item has no branch for
    // it.
    if (tCamCfg* cam = cam_of(ch)) set_flag(cam, kCamFlagVloss, v != 0);
    HX320_SetVlossDetect(ch, v);
  } else if (deter_period(o) >= 0) {
    // The choice is only played here. apply_deterrent stores it later, once it is confirmed.
    preview_clip(sd, v);
  }
  return 2;
}

// A custom clip with no file behind it: the choice falls back to the
// built-in sound and the user is told.
int32_t refuse_clip(int mon, StateDesc* sd, OptDesc* o, tCamCfg* cam, int period, int n) {
  char path[64];
  snprintf(path, sizeof path, kClipPath, n);
  // Drops the extension from the name in the debug line. This relies on kClipPath ending in
  // ".adpcm" and on the buffer holding the whole path.
  path[strlen(path) - strlen(".adpcm")] = '\0';
  COM_DBG("%s not exist!!\n", path);
  o->v.arg_vec[o->v.arg_idx] = 1;
  cam->deterrent[period] = 1;
  if (!valid_mon(mon)) return 2;
  MonDesc& m = sd->mon[mon];
  OsdShowMessageBox(mon, 1, 2, 16, 0, "%s", MsgTable[live::language(sd)][kMsgNoSound]);
  m.prev_state = m.cur_state.load();
  m.cur_state = &StateFunc_AnyKeyReturn;
  return kStateBoxShown;
}

int32_t apply_deterrent(int mon, StateDesc* sd, OptDesc* o, tCamCfg* cam, int period, int v) {
  // The preview stops before the file check, so a refused clip also leaves live audio running.
  stop_manual_clips(sd, true, mon);
  if (v >= 2 && !clip_exists(v - 1)) return refuse_clip(mon, sd, o, cam, period, v - 1);
  cam->deterrent[period] = static_cast<uint8_t>(v);
  set_flag(cam, kCamFlagDeterDefault | kCamFlagDeterCustom, false);
  if (v == 1) set_flag(cam, kCamFlagDeterDefault, true);
  if (v >= 2) set_flag(cam, kCamFlagDeterCustom, true);
  uint32_t none = 0;
  for (int p = 0; p < 3; ++p)
    if (cam->deterrent[p] == 0) none |= 1u << p;
  // Bits 28 to 30 mark the periods without a clip. If only the second period is off, none is 2 and
  // the flag is 0x20000000.
  cam->flags = (cam->flags & ~kCamFlagNoClip) | (none << 28);
  return 1;
}

// The hidden channel of an external-enabled camera leaves the viewers.
void apply_external(int mon, StateDesc* sd, tCamCfg* cam, int ch, bool on) {
  const uint32_t bit = 1u << ch;
  set_flag(cam, kCamFlagExternal, on);
  MonDesc* m = valid_mon(mon) ? &sd->mon[mon] : nullptr;
  if (on) {
    // External enable alone does not hide a channel; the camera must also be flagged hidden.
    if (cam->flags & kCamFlagHidden) {
      sd->covert_mask |= bit;
      if (m) m->chbits_live &= ~bit;
    }
  } else if (!(cam->flags & kCamFlagCovert)) {
    // The channel comes back into view only if the camera is not covert for its own sake.
    sd->covert_mask &= ~bit;
    if (m) m->chbits_live |= bit;
  }
  RS485Cmd_to_RedrawDisp(sd);
}

// Holds up the caller until the test ends: two seconds at first, then one poll a second until a
// result comes or the limit passes.
int32_t sms_test(int mon, StateDesc* sd) {
  MENU_DialOps()->DIAL_Execute(kDialTestSms, nullptr);
  const bool fe = valid_mon(mon) && DVR_IsGuiMode(mon, kGuiOwns);
  const int lang = live::language(sd);
  if (valid_mon(mon)) OsdShowMessageBox(mon, fe ? 0 : 1, 10, 0x40000, 0x100, "%s", MsgTable[lang][kMsgProcessing]);
  CLK_SleepMs(2000);
  // Measured on the monotonic clock, so setting the date meanwhile neither shortens nor stretches
  // the wait.
  const int64_t give_up = CLK_MonoMs() + kSmsPollLimitMs;
  int result = MENU_DialOps()->DIAL_GetSMSResult();
  while (result == kSmsRunning && CLK_MonoMs() < give_up) {
    CLK_SleepMs(1000);
    result = MENU_DialOps()->DIAL_GetSMSResult();
  }
  if (result == kSmsRunning) COM_DBG("no SMS result after %lld s\n", static_cast<long long>(kSmsPollLimitMs / 1000));
  // The low byte is the result code and the upper 16 bits carry a detail number: 0x00230001 is
  // code 1 with detail 35. Codes above 5 are cut to 5, which keeps the table lookup in range.
  int r = result == kSmsRunning ? kSmsOtherError : (result & 0xFF);
  if (r > kSmsOtherError) r = kSmsOtherError;
  char text[160];
  // Text 1 is itself a format that takes the detail number. The others are printed through "%s",
  // so a percent sign in them is harmless.
  if (r == 1) snprintf(text, sizeof text, g_SmsResultText[lang][1], (static_cast<uint32_t>(result) >> 16) & 0xFFFF);
  else snprintf(text, sizeof text, "%s", g_SmsResultText[lang][r]);
  if (!valid_mon(mon)) return 2;
  DVR_OsdClearAll(mon);
  MonDesc& m = sd->mon[mon];
  OsdShowMessageBox(mon, 1, 2, 16, 0, MsgTable[lang][kMsgSmsResult], text);
  m.prev_state = m.cur_state.load();
  m.cur_state = &StateFunc_AnyKeyReturn;
  return kStateBoxShown;
}

int32_t apply_channel_item(int mon, StateDesc* sd, OptDesc* o) {
  const int ch = o->v.arg_idx;
  tCamCfg* cam = cam_of(ch);
  if (!cam || ch < 0 || ch >= o->v.count) return 2;
  const int v = o->v.arg_vec[ch];
  if (is(o, kOptMotionDetect)) {
    // On keeps the periods already chosen; a channel with none detects in all.
    const uint32_t periods = cam->flags & kCamFlagMotion;
    cam->flags = (cam->flags & ~kCamFlagMotion) | (v ? (periods ? periods : kCamFlagMotion) : 0u);
    MENU_RecOps()->DVR_RecSchedControl(nullptr, 4);
    set_disabled(kOptBlockOutDetect, v == 0);
    set_disabled(kOptBlockOutDuration, v == 0);
  } else if (is(o, kOptBlockOutDetect)) {
    set_flag(cam, kCamFlagBlockOut, v == 1);
  } else if (is(o, kOptBlockOutDuration)) {
    cam->blockout_sec = static_cast<uint16_t>(v);
  } else if (is(o, kOptEventPreset)) {
    cam->preset = static_cast<uint8_t>(v);
  } else if (is(o, kOptAlarmIn)) {
    // Both contact types are cleared first, so a camera never ends up with the two set together;
    // choices other than 1 and 2 leave the input off.
    cam->flags = (cam->flags & ~(kCamFlagAlarmNO | kCamFlagAlarmNC)) |
                 (v == 1 ? kCamFlagAlarmNO : (v == 2 ? kCamFlagAlarmNC : 0u));
    HX320_SetAlarmInType(ch, v);
  } else if (is(o, kOptAlarmOut)) {
    set_flag(cam, kCamFlagRelayA, v & 1);
    set_flag(cam, kCamFlagRelayB, v & 2);
    set_flag(cam, kCamFlagRelayC, v & 4);
  } else if (is(o, kOptExternalEnable)) {
    apply_external(mon, sd, cam, ch, v != 0);
  } else if (const int p = deter_period(o); p >= 0) {
    return apply_deterrent(mon, sd, o, cam, p, v);
  }
  return 2;
}

int32_t apply(int mon, StateDesc* sd, OptDesc* o) {
  uint8_t* r = raw(sd);
  if (is(o, kOptPortSelection)) {
    if (valid_mon(mon))
      OsdShowMessageBox(mon, DVR_IsGuiMode(mon, kGuiOwns) ? 0 : 1, 10, 0x40000, 0x100, "%s",
                        MsgTable[live::language(sd)][kMsgProcessing]);
    return 2;
  }
  if (o->kind != kOptValue || !o->v.arg_vec) return 2;
  const int v = o->v.arg_vec[0];
  if (is(o, kOptAlarmOutInvert)) {
    // The outputs keep their logical state: only the line levels flip.
    const int bits = fpga_get_relay();
    set_evt_bits(sd, kEvtFlagRelayInvert, v ? kEvtFlagRelayInvert : 0);
    // The relay state has to be read before this call and written back after it. A state of 5
    // switches the first and third outputs on again at the new level.
    fpga_set_relay_polarity(v);
    fpga_set_relay(bits & 1, (bits >> 1) & 1, (bits >> 2) & 1);
  } else if (is(o, kOptEmailAttach)) {
    r[kCfgNoMailAttach] = v ? 0 : 1;
  } else if (is(o, kOptSmsNotice) || is(o, kOptPinAuth)) {
    // Both items live in one dial-out word, so each changes its own bit and keeps the rest.
    const uint32_t bit = is(o, kOptSmsNotice) ? 1u : kDialOutPin;
    const uint32_t w = rd_be32(r, kCfgDialOut);
    wr_be32(r, kCfgDialOut, v ? (w | bit) : (w & ~bit));
  } else if (is(o, kOptPinCode)) {
    text_out(o, r + kCfgSmsPin, kCfgSmsPinSize);
  } else if (is(o, kOptSmsNumber)) {
    text_out(o, r + kCfgSmsNumber, kCfgSmsNumberSize);
  } else if (is(o, kOptSendTestSms)) {
    return sms_test(mon, sd);
  } else if (is(o, kOptEventFullScreen)) {
    // The choice fills a two-bit field. set_evt_bits masks it, so a larger value cannot spill into
    // neighbouring flags.
    set_evt_bits(sd, 3u << kEvtFlagFullShift, static_cast<uint32_t>(v) << kEvtFlagFullShift);
  } else if (is(o, kOptOverSpeed)) {
    r[kCfgSpeedAlarm] = static_cast<uint8_t>(v);
  } else if (is(o, kOptSpeedLimit)) {
    r[kCfgSpeedLimit] = static_cast<uint8_t>(v);
  } else if (is(o, kOptSpeedDuration)) {
    wr_be16(r, kCfgSpeedDuration, static_cast<uint16_t>(v));
  } else if (is(o, kOptSpeedChannel)) {
    // Replaces the whole mask with a single channel. The & 15 keeps the shift inside the 16-bit
    // word.
    wr_be16(r, kCfgSpeedAlarmValue, static_cast<uint16_t>(1u << (v & 15)));
  } else if (port_item(o)) {
    DVR_PortSelectCallback(kOptEvApply, o, sd);
  } else {
    return apply_channel_item(mon, sd, o);
  }
  return 2;
}

int32_t enter(int mon, StateDesc* sd, OptDesc* o) {
  if (!valid_mon(mon)) return 2;
  MonDesc& m = sd->mon[mon];
  if (is(o, kOptPerChannel)) {
    const bool fe = DVR_IsGuiMode(mon, kGuiOwns) != 0;
    if (OptDesc* copy = rec(kOptCopyEvent)) {
      copy->vis_req = 1;
      // Hidden and disabled are set together, so the copy item can be reached only while the GUI
      // owns the monitor.
      copy->vis_hidden = copy->disabled = fe ? 0 : 1;
    }
    const int ch = full_channel(m);
    if (!cam_of(ch)) COM_DBG("(ch, pCam) = (%d, %p)\n", ch, static_cast<void*>(cam_of(ch)));
    enable_for_channel(sd, ch);
    // Passing false leaves the audio route alone on the way in. IP channels skip this, as their
    // deterrent items are disabled.
    if (ch < channels(sd) - sd->total_ipcam) stop_manual_clips(sd, false, mon);
    return 1;
  }
  if (is(o, kOptPortSelection)) return MENU_PortSelectionNotice(mon, sd);
  return 2;
}

}  // namespace

// mon must be valid, since it indexes sd->mon unchecked; enter tests it before calling.
int32_t MENU_PortSelectionNotice(int mon, StateDesc* sd) {
  MonDesc& m = sd->mon[mon];
  m.prev_state = m.cur_state.load();
  m.cur_state = &StateFunc_MenuNotice;
  OsdShowMessageBox(mon, 1, 2, 0x1100000, 0, "%s", MsgTable[live::language(sd)][kMsgPortWarning]);
  return kStateBoxShown;
}

int32_t Callback_Event(int mon, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (!sd || !sd->pCfg || !opt) return 2;
  const int32_t motion = MENU_MotionEvent(mon, event, sd, opt);
  // Zero or more is a final answer from the motion code, and the event goes no further.
  if (motion >= 0) return motion;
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
      // A preview may still be playing when the user leaves without applying, so it is stopped and
      // live audio restored here.
      if (is(opt, kOptPerChannel)) stop_manual_clips(sd, true, mon);
      return 2;
    default:
      return 2;
  }
}
