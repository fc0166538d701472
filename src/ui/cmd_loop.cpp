// The command thread's key loop: one cycle takes the next key map, filters
// it, offers it to the front end, recognises the service combinations and
// hands it to the current monitor's state routine.
//
// The user-input lock is held from the moment a map is taken for dispatch
// to the start of the next cycle, so other threads that take it never see
// a half-processed key. A front-end map the loop drops is acknowledged at
// once, so the front end's receive thread never waits for a dispatch that
// will not come.
#include <cstdio>
#include <cstring>

#include "board/board_rec.h"
#include "board/fpga.h"
#include "board/fpga_display.h"
#include "board/hid_input.h"
#include "board/osd_text_rec.h"
#include "board/platform.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "core/alarm_out.h"
#include "core/buzzer.h"
#include "core/input_lock.h"
#include "core/ir_keymap.h"
#include "core/net_services.h"
#include "core/osd_redraw.h"
#include "core/playback.h"
#include "core/seq_mode.h"
#include "core/user_priv.h"
#include "ui/ch_info.h"
#include "ui/cmd_service.h"
#include "ui/cmd_thread.h"
#include "ui/export_ops.h"
#include "ui/gui_presence.h"
#include "ui/ipc_link.h"
#include "ui/keymap.h"
#include "ui/live_ops.h"
#include "ui/menu_draw.h"
#include "ui/mouse_ctl.h"
#include "ui/msg_box.h"
#include "ui/opt_index.h"
#include "ui/osd_text.h"
#include "ui/rec_status.h"
#include "ui/state_table.h"

namespace {

constexpr Keymap kRebootMap = {0x5A5A5A5Au, 0x5A5A5A5Au};
constexpr Keymap kEscPressed = {0xFFFFFFFEu, 0xFFFFFFFFu};
constexpr int kMsgModeInUse = 130;
constexpr int kMsgModeUnsupported = 212;

bool pressed(Keymap m, uint32_t key) { return !(m.w0 & key); }
bool newly(Keymap cur, Keymap prev, uint32_t key) { return pressed(cur, key) && !pressed(prev, key); }

Keymap ch_mask(const StateDesc* sd, int key) {
  const Keymap m = sd->chkey_mask[key - 1];
  return (m.w0 | m.w1) ? m : KM_ChannelMask(key);
}
bool ch_pressed(const StateDesc* sd, Keymap map, int key) {
  const Keymap m = ch_mask(sd, key);
  return (m.w0 && !(map.w0 & m.w0)) || (m.w1 && !(map.w1 & m.w1));
}

bool enabled(const StateDesc* sd, int mon) { return sd->monbits_on & (1u << mon); }
int state_id(const MonDesc& m) {
  const StateRoutine* s = m.cur_state.load();
  return s ? s->sfidx : -1;
}
// The states that show the toolbar under the pointer.
bool toolbar_state(const MonDesc& m) {
  const StateRoutine* r = m.cur_state.load();
  const int id = r ? r->sfidx : -1;
  return id == kStateLiveIdx || id == kStatePlaybackIdx || id == kStatePbPauseIdx;
}
bool in_menu(const StateDesc* sd, const MonDesc& m) { return !sd->test_mode && m.cur_node && m.cur_node->parent; }
// The places an idle back-out leaves: a menu, live view, the remote-burn notice.
bool backs_out(const StateDesc* sd, const MonDesc& m) {
  const int id = state_id(m);
  return in_menu(sd, m) || id == kStateLiveIdx || id == kStateRemoteBurnNoticeIdx;
}

tIPC_Endpoint* command_ep(StateDesc* sd, int mon) {
  tIPC* link = mon >= 0 && mon < kMaxMonitors ? sd->mon[mon].ipc : nullptr;
  return link ? &link->CommandIPC : nullptr;
}

// Nothing goes out while no link exists.
void report_state(StateDesc* sd, int mon) {
  tIPC_Endpoint* ep = command_ep(sd, mon);
  if (ep && ep->IPC_SendState) ep->IPC_SendState(ep, sd->mon[mon].cur_state.load(), 0, 1);
}

int32_t call_routine(StateDesc* sd, int mon, Keymap cur, Keymap prev) {
  const StateRoutine* s = sd->mon[mon].cur_state.load();
  if (!s || !s->routine) return kStateRedrawNone;
  return s->routine(KM_ToU64(cur), KM_ToU64(prev), mon, sd);
}

const char* msg(const StateDesc* sd, int id) {
  const int lang = sd->pCfg ? sd->pCfg->raw[kCfgLanguage] : 0;
  const char* t = lang >= 0 && lang < kMsgLanguages ? MsgTable[lang][id] : nullptr;
  return t ? t : MsgTable[0][id];
}

// Any key goes back to where the user was.
int32_t refuse(StateDesc* sd, int mon, int msg_id) {
  MonDesc& m = sd->mon[mon];
  DVR_KeyBeep();
  m.prev_state = m.cur_state.load();
  sd->TwoMainAffectBits.fetch_or(0x10);
  m.cur_state = &StateFunc_AnyKeyReturn;
  m.redraw = 0;
  OsdShowMessageBox(mon, 1, 2, 0x10, 0, "%s", msg(sd, msg_id));
  return kStateBoxShown;
}

// Ack a front-end map the loop drops; the hand-shake needs the input mutex.
void ack_dropped(tCmdLoop* lp, Keymap map) {
  if (!lp->input_held) DVR_LockUserInput("CmdThread");
  DVR_SignalGuiKeyDone(map, "CmdThread");
  if (!lp->input_held) DVR_UnlockUserInput("CmdThread");
}

// Step 6: the next map from the ring, waiting while it is empty.
Keymap take_map(tCmdLoop* lp, StateDesc* sd) {
  if (lp->idle_esc > 0) return FAKE_KEYIN_KEYMAP;
  tBoardRec* br = static_cast<tBoardRec*>(sd->board_rec);
  Keymap map = RELEASE_KEYMAP;
  pthread_mutex_lock(&sd->StatusMutex);
  if (br && br->keys.rd == br->keys.wr && !ProgExit.load()) pthread_cond_wait(&sd->StatusCond, &sd->StatusMutex);
  if (br && br->keys.rd != br->keys.wr && br->keys.used[br->keys.rd]) {
    map = KM_FromU64(br->keys.map[br->keys.rd]);
    br->keys.used[br->keys.rd] = 0;
    br->keys.rd = (br->keys.rd + 1) % kBoardKeySlots;
  }
  pthread_mutex_unlock(&sd->StatusMutex);
  return map;
}

// Step 7. True when the map is dropped.
bool disk_filter(tCmdLoop* lp, StateDesc* sd, time_t now) {
  const int pd = sd->proc_disk.load();
  if (pd == 0) return false;
  const Keymap cur = lp->cur;
  if (cur == RELEASE_KEYMAP || cur == FAKE_KEYIN_KEYMAP) return true;
  if (sd->brand_id == 14 && pd == 1) {
    if (!pressed(cur, kKeyEsc)) {
      COM_DBG("[%s() %d] [QV] Discard any keyin when repairing. backdoor: hold ESC 10 sec\n", __func__, __LINE__);
      lp->esc_start = 0;
    } else if (!pressed(lp->prev, kKeyEsc) || lp->esc_start == 0) {
      lp->esc_start = now;
    } else if (now - lp->esc_start > kRepairEscHoldSec) {
      COM_DBG("[%s() %d] [QV] User cancels the disk repairing!\n", __func__, __LINE__);
      sd->proc_disk = 4;
      lp->esc_start = 0;
      UI_CmdThreadOps()->stop_repair_hd();
    }
    return true;
  }
  if (cur == lp->prev) {
    COM_DBG("[%s() %d] Discard the consective key in the disk repairing state\n", __func__, __LINE__);
    return true;
  }
  COM_DBG("[%s() %d] Valid keyin when repairing disks! keymap from %llx to %llx\n", __func__, __LINE__,
          static_cast<unsigned long long>(KM_ToU64(lp->prev)), static_cast<unsigned long long>(KM_ToU64(cur)));
  return false;
}

void redraw_after(tCmdLoop* lp, StateDesc* sd) {
  const int cm = sd->cur_mon;
  switch (lp->redraw) {
    case kStateRedrawAll:
      DVR_RedrawOsd();
      break;
    case kStateRedrawCursor: {
      const int block = cm == 1 ? 1 : 0;
      // The board's kept text only: the rows the cursor did not touch stay.
      if (state_id(sd->mon[block]) != kStateValueChangeIdx) DVR_OsdClearAll(block);
      OsdUpdateMenuCursor(cm, sd);
      OsdShowChInfo(cm, sd, nullptr);
      const int flag = sd->pCfg && (rd_be32(sd->pCfg->raw, kCfgSysFlags) & 0x10) ? 1 : 0;
      if (flag != lp->chinfo_flag) {
        if (flag) OsdShowChInfo(cm, sd, nullptr);
        else OsdClearChInfo(cm, sd);
        lp->chinfo_flag = flag;
      }
      break;
    }
    case kStateRedrawNone:
      if (pressed(lp->cur, kKeyPb) || pressed(lp->cur, kKeyCall) || pressed(lp->cur, kKeyMode) ||
          pressed(lp->cur, kKeyDome))
        DVR_ShowDiskStatusOsd(1);
      break;
    default:
      break;
  }
}

// A consumed cycle: the next compares with the last real key.
int consumed(tCmdLoop* lp) {
  lp->redraw = kStateRedrawNone;
  lp->notice = 0;
  lp->keep_prev = true;
  lp->cur = RELEASE_KEYMAP;
  return kCmdLoopGoOn;
}

// Idle with the front end: up to five ESC presses through the ring.
int idle_front_end(tCmdLoop* lp, StateDesc* sd, time_t now) {
  const int cm = sd->cur_mon;
  const MonDesc& m = sd->mon[cm];
  if (now - lp->last_key < kIdleBackOutSec || m.play_state == 2 || m.play_state == 3 || m.evt_full) {
    COM_DBG("Discard FAKE_KEYIN_KEYMAP\n");
    lp->idle_esc = 0;
  } else if (lp->idle_esc == 0 || !backs_out(sd, m)) {
    lp->idle_esc = backs_out(sd, m) ? 5 : 0;
  } else {
    DVR_PutKeymap(sd, kEscPressed);
    DVR_PutKeymap(sd, RELEASE_KEYMAP);
    COM_DBG("[%d]Mapping FAKE_KEYIN_KEYMAP to ESC\n", lp->idle_esc);
    --lp->idle_esc;
  }
  return consumed(lp);
}

// A unit left alone in live view with the automatic lock on locks its keys
// until the next login; without it the symbol only follows the lock.
void auto_key_lock(StateDesc* sd, bool cur_was_live) {
  const uint8_t* raw = sd->pCfg ? sd->pCfg->raw : nullptr;
  if (!raw) return;
  if (raw[kCfgKeyLock] & kKeyLockAuto) {
    if (!live::keys_locked(sd) && cur_was_live) {
      DVR_KeyBeep();
      live::set_keys_locked(sd, true);
      OsdShowKeyLockIcon(sd, 1);
    }
  } else {
    OsdShowKeyLockIcon(sd, live::keys_locked(sd) ? 1 : 0);
  }
  if (sd->key_lock_off) {
    live::set_keys_locked(sd, false);
    OsdShowKeyLockIcon(sd, 0);
  }
}

// Idle without the front end: after a minute every monitor backs out of its
// menus and the user is logged out.
int idle_local(tCmdLoop* lp, StateDesc* sd, time_t now) {
  // The next key is compared with keys up: against the idle map's words,
  // which read as every key held, a key pressed next would not be new.
  lp->cur = RELEASE_KEYMAP;
  if (now - lp->last_key < kIdleBackOutSec) {
    char t[32];
    COM_FormatTime(t, lp->last_key);
    COM_DBG("Discard FAKEKEY - Prev-Job End@[%s]\n", t);
    return kCmdLoopGoOn;
  }
  const int cm = sd->cur_mon >= 0 && sd->cur_mon < kMaxMonitors ? sd->cur_mon : 0;
  const bool cur_was_live = state_id(sd->mon[cm]) == kStateLiveIdx;
  uint8_t* raw = sd->pCfg ? sd->pCfg->raw : nullptr;
  if (raw) raw[kCfgPassword] &= kCfgPasswordKeep;
  const bool protect = raw && raw[kCfgPassword] != 0;
  for (int mon = 0; mon < 6; ++mon) {
    if (!enabled(sd, mon)) continue;
    MonDesc& m = sd->mon[mon];
    const bool was_live = state_id(m) == kStateLiveIdx;
    if (m.evt_full == 0 && backs_out(sd, m)) {
      for (int i = 0; i < 8; ++i) {
        call_routine(sd, mon, kEscPressed, RELEASE_KEYMAP);
        call_routine(sd, mon, RELEASE_KEYMAP, kEscPressed);
      }
      if (mon == 0) {
        lp->redraw = was_live ? kStateRedrawNone : kStateRedrawAll;
      } else {
        CMD_ClearOsdBlock(1);
        OsdRedrawMenu(mon, sd);
      }
      m.login = protect ? 0 : 99;
      m.auth_level = protect ? 0 : 8;
      if (!was_live) {
        OsdClearChInfo(mon, sd);
        OsdShowChInfo(mon, sd, nullptr);
        platform_split_disp(sd, mon);
      }
    } else if (!m.cur_node && !sd->test_mode) {
      m.login = protect ? 0 : 99;
      m.auth_level = protect ? 0 : 8;
    }
  }
  for (int mon = 0; mon < 6; ++mon) {
    if (!enabled(sd, mon)) continue;
    fpga_hide_cursor(mon);
    COM_DBG("Mon%02d : fpga_hide_cursor()\n", mon);
    // The back-out redrew the screen: the toolbar follows the pointer again.
    if (!sd->test_mode) DrawVirtualMenu(mon, sd, nullptr);
  }
  OsdUpdateStatusIcons(sd);
  fpga_apply_mon_leds(cm);
  auto_key_lock(sd, cur_was_live);
  return kCmdLoopGoOn;
}

// The service actions ask for the menus' authority while passwords guard
// them: the rank of the monitor's user against the item doing the same.
bool service_allowed(StateDesc* sd, int mon, OptDesc* item, const char* what) {
  if (!sd->pCfg || !(sd->pCfg->raw[kCfgPassword] & 1)) return true;
  const int rank = sd->mon[mon].login;
  const int need = item ? DVR_GetMenuItemPriv(item) : 0x7FFFFFFF;
  if (item && rank >= need) return true;
  COM_DBG("[%s() %d] %s refused: rank %d below %d\n", __func__, __LINE__, what, rank, need);
  if (mon >= 0 && mon < kMaxMonitors) {
    MonDesc& m = sd->mon[mon];
    m.prev_state = m.cur_state.load();
    m.cur_state = &StateFunc_AnyKeyReturn;
    OsdShowMessageBox(mon, 0x10, 2, 0, 0, "%s", msg(sd, kMsgNoAuthority));
  }
  return false;
}

enum { kSvcNone, kSvcEnd, kSvcRefused };

// Step 18, monitor 0 with ESC and ENTER held.
int service_keys(tCmdLoop* lp, StateDesc* sd, time_t now) {
  const Keymap cur = lp->cur, prev = lp->prev;
  const bool ch3 = ch_pressed(sd, cur, 3);
  if (!ch3) lp->ch3_start = 0;
  if (sd->cur_mon != 0) return kSvcNone;
  if (!(pressed(cur, kKeyEsc) && pressed(prev, kKeyEsc) && pressed(cur, kKeyEnter) && pressed(prev, kKeyEnter)))
    return kSvcNone;
  const uint32_t counted = cur.w0 == 0 ? 0xFFFFFFFFu : 0x7FFFFFFFu;
  if (__builtin_popcount(~cur.w1 & counted) > 4) return kSvcNone;
  auto ch_new = [&](int k) { return ch_pressed(sd, cur, k) && !ch_pressed(sd, prev, k); };

  if (ch_new(1) || (ch_pressed(sd, cur, 1) && !(cur.w1 & kKm1KbCode))) {
    if (!service_allowed(sd, 0, GetOptPtr(kOptReboot), "exit")) return kSvcRefused;
    DVR_KeyBeep();
    UI_CmdThreadOps()->ProgExitRoutine(kExitTypeExit, 1);
    return kSvcEnd;
  }
  if (ch_new(2)) {
    if (!service_allowed(sd, 0, GetOptPtr(kOptUpgradeLocal), "blind upgrade")) return kSvcRefused;
    CMD_BlindUpgrade(sd);
    return ProgExit.load() ? kSvcEnd : kSvcNone;
  }
  if (ch3) {
    if (lp->ch3_start == 0) {
      lp->ch3_start = now;
    } else if (now - lp->ch3_start > kCh3PurgeHoldSec) {
      lp->ch3_start = 0;
      if (!service_allowed(sd, 0, FindOptByName("Start To Purge"), "purge")) return kSvcRefused;
      CMD_PurgeAll(sd);
      return ProgExit.load() ? kSvcEnd : kSvcNone;
    }
    return kSvcNone;
  }
  if (ch_new(4)) {
    if (!service_allowed(sd, 0, GetOptPtr(kOptLoadDefault), "test mode")) return kSvcRefused;
    CMD_RebootToTestMode(sd);
    return kSvcEnd;
  }
  if (ch_new(5)) {
    DVR_KeyBeep();
    lp->sim_keys_on = !lp->sim_keys_on;
    HID_SetSimKeyFile(lp->sim_keys_on ? "/mtd0/keymap.txt" : "");
    return kSvcNone;
  }
  if (sd->test_mode && newly(cur, prev, kKeyDome)) DVR_NtpSyncShow(sd, 0);
  return kSvcNone;
}

void brand_convert(tCmdLoop* lp, StateDesc* sd) {
  Keymap& k = lp->cur;
  const uint32_t b = sd->brand_id, model = sd->model_id;
  if ((b == 3 || b == 5 || b == 254) && pressed(k, kKeyCopy)) {
    DVR_PrintKeymap("Convert COPY key to REC key", k);
    k.w0 |= kKeyCopy;
    k.w1 &= ~kKm1VirtMask;  // Virt 0
  } else if ((b == 2 || b == 7) && (model == 0x60 || model == 0x68 || model == 0x70 || model == 0x78) &&
             pressed(k, kKeyCopy)) {
    COM_DBG("Convert COPY key to DD key\n");
    k.w0 = (k.w0 | kKeyCopy) & ~kKeyDd;
  } else if (b == 14) {
    if (pressed(k, kKeyCall)) k = {k.w0 | kKeyCall, (k.w1 & ~kKm1VirtMask) | (1u << kKm1VirtShift)};
    if (pressed(k, kKeyDd)) k = {k.w0 | kKeyDd, (k.w1 & ~kKm1VirtMask) | (2u << kKm1VirtShift)};
  }
}

// Step 21: true when the map was consumed.
bool disk_full_ack(StateDesc* sd) {
  const uint32_t w = sd->disk_full_state.load();
  const bool full = RecDiskFull.load() != 0;
  if (!(w == 1 || (full && w != 3))) return false;
  DVR_KeyBeep();
  if (!full) {
    sd->disk_full_state = 2;
    return true;
  }
  sd->disk_full_state = 3;
  for (int mon = 0; mon < 6; ++mon) {
    if (!enabled(sd, mon)) continue;
    OsdShowStateInfo(mon, "DISK FULL", 11, 1);
    SetGuiStatusIcon(mon, 2, 1);
  }
  OsdShowRecStatus();
  return true;
}

bool on_dome(const MonDesc& m) {
  if (state_id(m) == kStateDomeIdx) return true;
  return m.cur_node && m.cur_node->label && m.cur_node->label[0] && !strcmp(m.cur_node->label[0], "Dome Preset");
}

// Step 23 for units with two main monitors: CALL held switches monitors.
void call_hold(tCmdLoop* lp, StateDesc* sd, time_t now) {
  const MonDesc& m = sd->mon[sd->cur_mon];
  if (on_dome(m)) return;
  const bool c = pressed(lp->cur, kKeyCall), p = pressed(lp->prev, kKeyCall);
  const bool long_enough = lp->call_press != 0 && now - lp->call_press >= 2;
  if (c && !p) {
    lp->call_press = now;
    lp->call_state = kCallPressed;
  } else if (c && p) {
    if (lp->call_state == kCallPressed && long_enough) lp->call_state = kCallSwitch;
  } else if (!c && p) {
    if (lp->call_state == kCallPressed && long_enough) lp->call_state = kCallSwitch;
    else if (lp->call_state == kCallPressed && sd->cur_mon == 0 &&
             (state_id(m) == kStatePlaybackIdx || state_id(m) == kStatePbPauseIdx))
      lp->call_state = kCallShortPb;
    else lp->call_state = kCallIdle;
  } else {
    lp->call_press = 0;
  }
  if (lp->call_state == kCallSwitch) lp->call_press = 0;
}

void switch_monitors(tCmdLoop* lp, StateDesc* sd) {
  const int mon = sd->cur_mon;
  MonDesc& m = sd->mon[mon];
  Keymap cur = lp->cur, prev = lp->prev;
  cur.w0 &= ~kKeyEsc;
  prev.w0 |= kKeyEsc;
  if (state_id(m) == kStatePasswdVerifyIdx) {
    call_routine(sd, mon, cur, prev);
    CMD_ClearOsdBlock(mon == 1 ? 1 : 0);
    OsdRedrawMenu(mon, sd);
    OsdShowChInfo(mon, sd, nullptr);
  }
  lp->cur = {(cur.w0 & ~kKeyCall) | kKeyEsc, cur.w1};
  lp->prev = {(prev.w0 & ~kKeyCall) | kKeyEsc, prev.w1};
  fpga_hide_cursor(mon);
  sd->cur_mon = mon == 0 ? 1 : 0;
  if (m.ptr_evt.load() == 1) {
    lp->cur.w0 |= kKeyCall;
    lp->prev.w0 |= kKeyCall;
    lp->call_state = kCallIdle;
  } else {
    lp->call_state = kCallSwitched;
  }
  fpga_apply_mon_leds(sd->cur_mon);
  DVR_KeyBeep();
  DVR_ShowDiskStatusOsd(1);
  OsdShowRecStatus();
  OsdUpdateStatusIcons(sd);
  lp->redraw = kStateRedrawNone;
}

// Step 24: the refusals of the other main, then the routine.
void dispatch(tCmdLoop* lp, StateDesc* sd) {
  const int mon = sd->cur_mon;
  const MonDesc& m = sd->mon[mon];
  const uint32_t bits = sd->TwoMainAffectBits.load();
  const bool two = sd->active_mon_cnt > 1;
  const bool virtkb = state_id(m) == kStateVirtKbIdx;
  const Keymap k = lp->cur;
  if (two && !(bits & 0x10) && !virtkb) {
    const bool held = mon == 0 ? ((pressed(k, kKeyMenu) && (bits & 0x04)) || (pressed(k, kKeyCall) && (bits & 0x80)) ||
                                  (pressed(k, kKeyDome) && (bits & 0x08)))
                               : ((pressed(k, kKeyMenu) && (bits & 0x01)) || (pressed(k, kKeyCall) && (bits & 0x40)) ||
                                  (pressed(k, kKeyDome) && (bits & 0x02)));
    if (mon != 0) COM_DBG("(cur_mon, TwoMainAffectBits) = (%d, 0x%X)\n", mon, bits);
    if (held) {
      lp->redraw = refuse(sd, mon, kMsgModeInUse);
      return;
    }
  }
  if (two && mon != 0 && !(bits & 0x30) && !virtkb &&
      (pressed(k, kKeyGoto) || pressed(k, kKeyPb) || pressed(k, kKeyDd))) {
    lp->redraw = refuse(sd, mon, kMsgModeUnsupported);
    return;
  }
  lp->redraw = call_routine(sd, mon, lp->cur, lp->prev);
}

void after_dispatch(tCmdLoop* lp, StateDesc* sd, time_t now) {
  const int mon = sd->cur_mon;
  DVR_UpdateChKeyLed(sd);
  if (!(lp->cur == RELEASE_KEYMAP)) lp->last_key = now;
  sd->mon[mon].ptr_evt = 0;
  lp->keep_prev = false;
  lp->notice = 0;
  report_state(sd, mon);
}

}  // namespace

int CMD_KeyCycle(tCmdLoop* lp, StateDesc* sd) {
  // 1-4: leave, redraw, acknowledge the front end, release the input lock.
  if (ProgExit.load()) return kCmdLoopEnd;
  redraw_after(lp, sd);
  if (lp->input_held) {
    if (DVR_IsGuiMode(lp->prev_mon, kGuiOwns)) DVR_SignalGuiKeyDone(lp->last_dispatched, "CmdThread");
    lp->prev_mon = sd->cur_mon;
    DVR_UnlockUserInput("CmdThread");
    lp->input_held = false;
  } else {
    lp->prev_mon = sd->cur_mon;
  }
  // 5-8: take the map and filter it.
  if (!lp->keep_prev) lp->prev = lp->cur;
  lp->cur = take_map(lp, sd);
  if (ProgExit.load()) return kCmdLoopEnd;
  const time_t now = CLK_Time(nullptr);
  if (disk_filter(lp, sd, now)) {
    ack_dropped(lp, lp->cur);
    return kCmdLoopGoOn;
  }
  if (lp->notice && (lp->cur == RELEASE_KEYMAP || lp->cur == FAKE_KEYIN_KEYMAP)) {
    COM_DBG("[%s() %d] Discard fake key to preserve the initial notification messages\n", __func__, __LINE__);
    ack_dropped(lp, lp->cur);
    return kCmdLoopGoOn;
  }
  // 9-10: the input lock, then the front end's turn.
  DVR_LockUserInput("CmdThread");
  lp->input_held = true;
  lp->last_dispatched = lp->cur;
  const int cm = sd->cur_mon;
  MonDesc& mon = sd->mon[cm];
  const bool idle = lp->cur == FAKE_KEYIN_KEYMAP;
  if (!idle) {
    if (sd->disk_full_ind) sd->disk_full_ind = 0;
    if (sd->no_space_ind) sd->no_space_ind = 0;
    Keymap& k = lp->cur;
    if (k.w1 & kKm1Gui) {
      tIPC_Endpoint* ep = command_ep(sd, cm);
      if (ep && ep->IPC_SendKeymap && ep->IPC_SendKeymap(ep, KM_ToU64(k), mon.cur_state.load(), 1) != -1)
        return consumed(lp);
    } else if (!(k.w1 & kKm1Fake)) {
      k.w1 |= kKm1Gui;
    } else {
      const uint32_t v = k.w1 & ~kKm1Fake;
      if (k.w0 == 0 && (v == 0 || v == 1 || v == 2 || v == 99)) {
        tIPC_Endpoint* ep = command_ep(sd, cm);
        if (ep && ep->IPC_SendState) ep->IPC_SendState(ep, mon.cur_state.load(), 0, 1);
        consumed(lp);
        lp->redraw = static_cast<int32_t>(v);
        return kCmdLoopGoOn;
      }
      k.w1 |= kKm1Fake | kKm1Gui;
    }
  }
  // 11: idle with the front end.
  if (idle) {
    if (sd->test_mode) {
      COM_DBG("No FAKE_KEYIN_KEYMAP under TestMode\n");
      return kCmdLoopGoOn;
    }
    if (DVR_IsGuiMode(cm, kGuiConfigured)) return idle_front_end(lp, sd, now);
  }
  // 12-14: mouse fields, export and burning, the first key.
  if (mon.ptr_evt.load() == 0) mon.mouse.store(mon.mouse.load() & 0xFFu);
  if (UI_ExportOps()->EXP_GetStage(nullptr) != 0 || UI_ExportOps()->RMT_GetRemoteBurnState() != 0) {
    COM_DBG("No action while we are under remote burning\n");
    ack_dropped(lp, lp->last_dispatched);
    return kCmdLoopGoOn;
  }
  // A click is a first key too: a user may start on the toolbar.
  const uint32_t mw = mon.mouse.load();
  const bool click = mon.ptr_evt.load() != 0 && (live::left_change(mw) == 1 || live::right_change(mw) == 1);
  if (lp->first_key && !idle && (!(lp->cur == RELEASE_KEYMAP) || click)) {
    COM_DBG("keymap=0x%llu mouse=(%d, %d)\n", static_cast<unsigned long long>(KM_ToU64(lp->cur)),
            static_cast<int>(mon.ptr_x), static_cast<int>(mon.ptr_y));
    if (!sd->test_mode) mon.redraw = 3;
    OsdRedrawMenu(cm, sd);
    OsdShowChInfo(cm, sd, nullptr);
    // The redraw erased the toolbar the pointer may be resting on.
    if (!sd->test_mode && toolbar_state(mon)) DrawVirtualMenu(cm, sd, nullptr);
    lp->first_key = 0;
  }
  // 15-16: the reboot map, the infrared codes.
  if (lp->cur == kRebootMap) {
    if (!service_allowed(sd, cm, GetOptPtr(kOptReboot), "reboot map")) {
      lp->redraw = kStateBoxShown;
      after_dispatch(lp, sd, now);
      return kCmdLoopGoOn;
    }
    UI_CmdThreadOps()->ProgExitRoutine(kExitTypeReboot, 3);
    return kCmdLoopEnd;
  }
  if (lp->cur.w0 == 0xFFFFFFFFu && (lp->cur.w1 & 0xFFFFFF00u) == 0xFFFFFF00u && KM_Irda(lp->cur) != 0xFF) {
    uint32_t w[2] = {lp->cur.w0, lp->cur.w1};
    DVR_IrCodeToKeymap(w, static_cast<int>(KM_Irda(lp->cur)));
    lp->cur = {w[0], w[1]};
  }
  // 17: disk jobs waiting for the user.
  const int32_t r17 = CMD_ProcDiskKeys(lp, sd);
  if (r17 == kProcDiskDropped) {
    ack_dropped(lp, lp->last_dispatched);
    return kCmdLoopGoOn;
  }
  if (r17 != kProcDiskGoOn) {
    lp->redraw = r17;
    after_dispatch(lp, sd, now);
    return kCmdLoopGoOn;
  }
  // 18-19: service combinations, then idle without the front end.
  const int svc = service_keys(lp, sd, now);
  if (svc == kSvcEnd) return kCmdLoopEnd;
  if (svc == kSvcRefused) {
    lp->redraw = kStateBoxShown;
    after_dispatch(lp, sd, now);
    return kCmdLoopGoOn;
  }
  if (idle) return idle_local(lp, sd, now);
  // 20-22: brand keys, the disk-full notice, the any-key handlers.
  brand_convert(lp, sd);
  if (disk_full_ack(sd)) {
    lp->redraw = kStateRedrawNone;
    after_dispatch(lp, sd, now);
    return kCmdLoopGoOn;
  }
  if (!(lp->cur == RELEASE_KEYMAP)) DVR_RunPressAnyKeyHandlers();
  // 23-25: CALL hold on two mains, the dispatch, the report.
  if (sd->active_mon_cnt > 1 && !sd->test_mode) call_hold(lp, sd, now);
  switch (lp->call_state) {
    case kCallSwitch:
      switch_monitors(lp, sd);
      after_dispatch(lp, sd, now);
      return kCmdLoopGoOn;
    case kCallPressed:
    case kCallSwitched:
      after_dispatch(lp, sd, now);
      return kCmdLoopGoOn;
    default:
      break;
  }
  const bool short_press = lp->call_state == kCallShortPb || (lp->call_state == kCallIdle && lp->call_press != 0);
  if (short_press && !sd->test_mode) {
    lp->cur.w0 &= ~kKeyCall;
    lp->prev.w0 |= kKeyCall;
  }
  dispatch(lp, sd);
  if (short_press && !sd->test_mode) {
    lp->cur.w0 |= kKeyCall;
    if (lp->call_state == kCallShortPb) lp->call_state = kCallIdle;
  }
  after_dispatch(lp, sd, now);
  return kCmdLoopGoOn;
}

void CMD_LoopFinish(tCmdLoop* lp) {
  if (lp->input_held) {
    DVR_UnlockUserInput("CmdThread");
    lp->input_held = false;
  }
  COM_DBG("[%s() %d] Exit.\n", "CmdThread", __LINE__);
}
