// Orbilux 2 (7 bytes, sum check) and Molynx (7-byte motion, 4-byte preset
// frames, no check). Both domes stop unless their motion frame keeps
// coming: the current motion lives in the camera's stored frame and the
// repeat thread re-sends it until a stop sets the mode to 4.
#include <cstdio>
#include <cstring>

#include "common/debug_print.h"
#include "serial/dome_protocol.h"
#include "serial/dome_repeat.h"

namespace {

constexpr long kOrbiluxPauseNs = 500'000'000;
constexpr tDomeInterval kOrbiluxMoving = {0, 400000};
constexpr tDomeInterval kOrbiluxStopped = {0, 500000};
constexpr tDomeInterval kMolynxRepeat = {0, 500000};

int cam_of(const tDome_Interface& rec) { return static_cast<int>(rec.cam); }

void last_of(const tDome_Interface& rec, tDomeFrame* frame, tDomeParam* param) {
  // Cleared first, so a camera without a stored frame reads as zeros; orb_move takes a zero byte
  // as nothing stored.
  memset(frame, 0, sizeof *frame);
  memset(param, 0, sizeof *param);
  Dome_Repeat_Cmd_Get_Last(cam_of(rec), frame, param, __FILE__, __LINE__);
}

// ---- Orbilux 2 ----

void orb_fill(const tDome_Interface& rec, uint8_t cmd, uint8_t d1, uint8_t d2, tDomeFrame* f) {
  // The id's low byte goes in byte 1. Above 99, byte 5 carries bits 8 to 11: id 300 (0x12C) gives
  // 0x2C and 0x21.
  const int id = rec.param.id;
  uint8_t b[7] = {0xA5, static_cast<uint8_t>(id), cmd, d1, d2,
                  static_cast<uint8_t>(id <= 99 ? 0x55 : ((id >> 8) & 0x0F) + 0x20), 0};
  // Byte 6 starts at 0 and collects the sum of the first six modulo 256. For id 1 with 0x10, 0x0D,
  // 0x88 and 0x55 the sum is 416, so the check byte is 0xA0.
  for (int i = 0; i < 6; ++i) b[6] = static_cast<uint8_t>(b[6] + b[i]);
  Dome_FillFrame(rec, Dome_RecFlags(rec), b, 7, f);
}

int orb_send(const tDome_Interface& rec, uint8_t cmd, uint8_t d1, uint8_t d2) {
  tDomeFrame f;
  tDomeSendCmd c;
  orb_fill(rec, cmd, d1, d2, &f);
  return Dome_Deliver(rec, &f, &c);
}

// A lens code only when exactly one lens field is set and the dome's lens
// byte is idle; otherwise the running lens motion stays.
uint8_t orb_lens(const tDome_Interface& rec, uint8_t d1) {
  const tDomeParam& p = rec.param;
  const int count = (p.multiple != 0) + (p.iris != 0) + (p.focus != 0);
  if (count != 1) {
    COM_DBG("%s, %d: control count = %d, prev_cmd.cmd[3] = %02x\n", COM_FILE_TAG, __LINE__, count, d1);
    return d1;
  }
  // Only the low nibble tells whether the lens is idle, so 0x4D and the whole-dome stop's 0x3D
  // count as idle too.
  if ((d1 & 0x0F) != 0x0D) {
    COM_DBG("%s, %d: control count = %d, prev_cmd.cmd[3] = %02x PBLM PBLM!!!!\n", COM_FILE_TAG, __LINE__, count,
            d1);
    return d1;
  }
  if (p.multiple) return p.multiple > 0 ? 0x0F : 0x0B;
  if (p.iris) return p.iris > 0 ? 0x06 : 0x05;
  return p.focus > 0 ? 0x03 : 0x04;
}

// Starts from the stored frame and changes only the axes the record names, so a tilt command keeps
// a pan already running. The result is stored before it is sent and becomes the base for the next
// move.
int orb_move(const tDome_Interface& rec) {
  tDomeFrame last;
  tDomeParam stored;
  last_of(rec, &last, &stored);
  // 0x0D is the idle lens and 0x88 is both axes still; they stand in when no frame is stored.
  uint8_t d1 = last.bytes[3] ? last.bytes[3] : 0x0D;
  uint8_t d2 = last.bytes[4] ? last.bytes[4] : 0x88;
  d1 = orb_lens(rec, d1);
  // Mode 2 is what orb_list_walk leaves behind. The first move after it carries 0x40 and then sets
  // the mode to 0, so the next move masks the bit away again. The mask also strips the 0x30 of a
  // whole-dome stop.
  if (Dome_Repeat_Cmd_Get_Seq_Stat(cam_of(rec), 0) == 2)
    d1 |= 0x40;
  else
    d1 &= 0x0F;
  // Speed nibbles count away from 8, the still value.
  const tDomeParam& p = rec.param;
  // Pan is the high nibble. Keyboard 50 gives speed 1 + 50 * 6 / 100 = 4, so right is 8 + 4 = 0xC
  // and left is 8 - 4 = 4. Speeds stay within 1 to 7, so the nibble cannot wrap or land on 8.
  if (p.x) {
    const int s = Dome_AxisSpeed(rec, kDomeOrbilux, false, p.x);
    d2 = static_cast<uint8_t>((d2 & 0x0F) | (((p.x > 0 ? 8 + s : 8 - s) & 0x0F) << 4));
  }
  // Tilt is the low nibble and runs the other way round: a positive value is subtracted from 8.
  if (p.y) {
    const int s = Dome_AxisSpeed(rec, kDomeOrbilux, true, p.y);
    d2 = static_cast<uint8_t>((d2 & 0xF0) | ((p.y > 0 ? 8 - s : 8 + s) & 0x0F));
  }
  tDomeFrame f;
  tDomeSendCmd cmd;
  orb_fill(rec, 0x10, d1, d2, &f);
  Dome_Setup_SendCmd(&rec, &cmd, &f, nullptr);
  Dome_Repeat_Cmd_Set_Dome_Ctrl(rec.source, &cmd, &rec.param, kOrbiluxMoving);
  const int r = Dome_Deliver(rec, &f, &cmd);
  Dome_Repeat_Cmd_Set_Seq_Stat(cam_of(rec), 0);
  return r;
}

// The front end stops only the axes it names; any other controller stops
// the dome whole.
int orb_stop(const tDome_Interface& rec) {
  tDomeFrame last;
  tDomeParam stored;
  last_of(rec, &last, &stored);
  const tDomeParam& p = rec.param;
  uint8_t d1 = 0x3D, d2 = 0x88;
  // Starting from stored bytes keeps the unnamed axes: with d2 at 0xC4 and only x given, the
  // result is 0x84. A stop of any lens field idles the whole lens byte, since it holds a single
  // code.
  if (rec.source == kDomeSourceFrontEnd) {
    d1 = last.bytes[3];
    if (p.multiple || p.iris || p.focus) d1 = 0x0D;
    if (Dome_Repeat_Cmd_Get_Seq_Stat(cam_of(rec), 0) == 2) d1 |= 0x40;
    d2 = last.bytes[4];
    if (p.x) d2 = static_cast<uint8_t>((d2 & 0x0F) | 0x80);
    if (p.y) d2 = static_cast<uint8_t>((d2 & 0xF0) | 0x08);
  }
  tDomeFrame f;
  tDomeSendCmd cmd;
  orb_fill(rec, 0x10, d1, d2, &f);
  Dome_Setup_SendCmd(&rec, &cmd, &f, nullptr);
  Dome_Repeat_Cmd_Set_Dome_Ctrl(rec.source, &cmd, &rec.param, kOrbiluxStopped);
  // The stop frame goes out twice, and the second result is returned. Mode 4 is set only after
  // both, which ends the repeating.
  Dome_Deliver(rec, &f, &cmd);
  const int r = Dome_Deliver(rec, &f, &cmd);
  Dome_Repeat_Cmd_Set_Seq_Stat(cam_of(rec), 4);
  return r;
}

int orb_point(const tDome_Interface& rec, uint8_t cmd) {
  // The number is split into two nibbles, each with 0x80 added: preset 20 (0x14) becomes 0x81 and
  // 0x84.
  const int p = rec.param.set_point;
  return orb_send(rec, cmd, static_cast<uint8_t>(0x80 + ((p >> 4) & 0x0F)), static_cast<uint8_t>(0x80 + (p & 0x0F)));
}
int orb_go_preset(const tDome_Interface& rec) { return rec.param.set_point < 1 ? 0 : orb_point(rec, 0x11); }
int orb_set_preset(const tDome_Interface& rec) { return rec.param.set_point < 1 ? 0 : orb_point(rec, 0x25); }
int orb_pattern(const tDome_Interface& rec) { return orb_point(rec, 0x15); }

int orb_exit_menu(const tDome_Interface& rec) {
  // The half-second pause comes before the exit frame, on the caller's thread.
  Dome_Pause(kOrbiluxPauseNs);
  const int r = orb_send(rec, 0x1F, 0x80, 0x80);
  Dome_Repeat_Cmd_Set_Seq_Stat(cam_of(rec), 0);
  return r;
}

// The moves and stops the list walk and the sequence end issue go through
// the dispatcher like any command, to the same dome.
void orb_issue(const tDome_Interface& rec, uint32_t func, int y) {
  // The type is copied unmapped because the dispatcher maps it again. Speed and set point stay 0,
  // not -1, so a move here uses the front-panel speed, which is 5 for this dome: y = 1 gives a
  // tilt nibble of 8 - 5 = 3.
  tDomeParam p{};
  p.type = rec.param.type;
  p.id = rec.param.id;
  p.y = y;
  tDome_Interface sub = Dome_SubCommand(rec, func, p);
  Dome_Decipher(&sub);
}

int orb_list_walk(const tDome_Interface& rec) {
  const int p = rec.param.set_point;
  // The list has three positions; any other number sends nothing.
  if (p < 1 || p > 3) return 0;
  const int r = orb_send(rec, 0x16, 0x80, 0x80);
  // Mode 1 replaces a 2 left by an earlier walk, so the moves below go out without the 0x40 bit.
  Dome_Repeat_Cmd_Set_Seq_Stat(cam_of(rec), 1);
  Dome_Pause(kOrbiluxPauseNs);
  int moves = 0;
  // Position 1 needs no move and position 3 needs two. Every step pauses half a second first, so
  // position 3 holds the caller for at least 1.5 seconds.
  for (; moves < p - 1; ++moves) {
    COM_DBG("***************** GOING DOWN THE LIST %d\n", moves);
    Dome_Pause(kOrbiluxPauseNs);
    orb_issue(rec, kDomeFuncMove, 1);
  }
  orb_issue(rec, kDomeFuncStop, 0);
  COM_DBG("END GOING DOWN THE LIST %d\n", moves);
  // Must come last: the moves set the mode to 0 and the stop sets it to 4, and either would
  // overwrite the 2.
  Dome_Repeat_Cmd_Set_Seq_Stat(cam_of(rec), 2);
  return r;
}

int orb_stop_set_sequence(const tDome_Interface& rec) {
  // Leaves the list mode before the stop is built, so the stop does not pick up 0x40. The stop
  // itself then sets mode 4.
  Dome_Repeat_Cmd_Set_Seq_Stat(cam_of(rec), 1);
  Dome_Pause(kOrbiluxPauseNs);
  orb_issue(rec, kDomeFuncStop, 0);
  return 0;
}

// ---- Molynx ----

struct MolynxMotion {
  // Frame bytes 2, 3, 5 and 6. In a, 0x02 and 0x04 are pan right and left, 0x10 and 0x08 tilt for
  // positive and negative y, 0x20 and 0x40 zoom tele and wide, 0x80 focus far. In b, 0x01 is focus
  // near, 0x04 and 0x02 iris open and close.
  uint8_t a, b, pan, tilt;
};

uint8_t molynx_id(const tDome_Interface& rec) { return static_cast<uint8_t>(rec.param.id - 1); }

void molynx_fill(const tDome_Interface& rec, MolynxMotion m, uint8_t aux, uint8_t flags, tDomeFrame* f) {
  // Ids count from 0 on the wire, and the second byte tells the ranges apart: id 300 goes as 0x2B
  // with 0xAB.
  const uint8_t b[7] = {molynx_id(rec), static_cast<uint8_t>(rec.param.id <= 255 ? 0x1B : 0xAB), m.a, m.b, aux,
                        m.pan, m.tilt};
  Dome_FillFrame(rec, flags, b, 7, f);
}

// "H" while the camera's auto flag is on; two toggles read it unchanged.
uint8_t molynx_aux(const tDome_Interface& rec) {
  Dome_Repeat_Cmd_Toggle_Auto(cam_of(rec));
  return Dome_Repeat_Cmd_Toggle_Auto(cam_of(rec)) == 1 ? 0x48 : 0;
}

MolynxMotion molynx_last(const tDome_Interface& rec, tDomeParam* stored) {
  tDomeFrame last;
  last_of(rec, &last, stored);
  // Byte 4 is left out because the auto byte is worked out anew for every motion frame.
  return {last.bytes[2], last.bytes[3], last.bytes[5], last.bytes[6]};
}

int molynx_record(const tDome_Interface& rec, MolynxMotion m, uint8_t aux, uint8_t flags, tDomeParam stored) {
  tDomeFrame f;
  tDomeSendCmd cmd;
  molynx_fill(rec, m, aux, flags, &f);
  Dome_Setup_SendCmd(&rec, &cmd, &f, nullptr);
  // Type and id are written again because the stored block is all zero for a camera without a
  // previous motion.
  stored.type = rec.param.type;
  stored.id = rec.param.id;
  Dome_Repeat_Cmd_Set_Dome_Ctrl(rec.source, &cmd, &stored, kMolynxRepeat);
  return Dome_Deliver(rec, &f, &cmd);
}

void set_clear(uint8_t* reg, uint8_t set, uint8_t clear) {
  *reg = static_cast<uint8_t>((*reg | set) & ~clear);
}

// Merges the named axes into the running motion, clearing the opposite direction bit whenever one
// is set. With pan left running (a = 0x04), a tilt of y = 50 gives a = 0x14 and a tilt speed of 1
// + 50 * 126 / 100 = 64; the pan speed stays.
int molynx_move(const tDome_Interface& rec) {
  tDomeParam stored;
  MolynxMotion m = molynx_last(rec, &stored);
  const tDomeParam& p = rec.param;
  if (p.x) {
    p.x > 0 ? set_clear(&m.a, 0x02, 0x04) : set_clear(&m.a, 0x04, 0x02);
    m.pan = static_cast<uint8_t>(Dome_AxisSpeed(rec, kDomeMolynx, false, p.x));
    stored.x = p.x;
  }
  if (p.y) {
    p.y > 0 ? set_clear(&m.a, 0x10, 0x08) : set_clear(&m.a, 0x08, 0x10);
    m.tilt = static_cast<uint8_t>(Dome_AxisSpeed(rec, kDomeMolynx, true, p.y));
    stored.y = p.y;
  }
  if (p.multiple) {
    p.multiple > 0 ? set_clear(&m.a, 0x20, 0x40) : set_clear(&m.a, 0x40, 0x20);
    stored.multiple = p.multiple;
  }
  if (p.focus) {
    // The two focus directions sit in different bytes, so set_clear, which works on one byte,
    // cannot switch between them.
    if (p.focus > 0) {
      m.a |= 0x80;
      m.b &= static_cast<uint8_t>(~0x01);
    } else {
      m.a &= static_cast<uint8_t>(~0x80);
      m.b |= 0x01;
    }
    stored.focus = p.focus;
  }
  if (p.iris) {
    p.iris > 0 ? set_clear(&m.b, 0x04, 0x02) : set_clear(&m.b, 0x02, 0x04);
    stored.iris = p.iris;
  }
  const int r = molynx_record(rec, m, molynx_aux(rec), Dome_RecFlags(rec), stored);
  Dome_Repeat_Cmd_Set_Seq_Stat(cam_of(rec), 0);
  return r;
}

int molynx_stop(const tDome_Interface& rec) {
  COM_DBG("%s, %d: KELVARO_DOME PROTOCOL\n", COM_FILE_TAG, __LINE__);
  tDomeParam stored;
  MolynxMotion m = molynx_last(rec, &stored);
  const tDomeParam& p = rec.param;
  // Clears both direction bits of each named axis and leaves the others: a = 0x12 with only x
  // given becomes 0x10, and the tilt speed is kept. The stored block follows, so frame and
  // parameters keep describing the same motion.
  if (p.x) {
    m.a &= static_cast<uint8_t>(~0x06);
    m.pan = 0;
    stored.x = 0;
  }
  if (p.y) {
    m.a &= static_cast<uint8_t>(~0x18);
    m.tilt = 0;
    stored.y = 0;
  }
  if (p.multiple) {
    m.a &= static_cast<uint8_t>(~0x60);
    stored.multiple = 0;
  }
  if (p.focus) {
    m.a &= static_cast<uint8_t>(~0x80);
    m.b &= static_cast<uint8_t>(~0x01);
    stored.focus = 0;
  }
  if (p.iris) {
    m.b &= static_cast<uint8_t>(~0x06);
    stored.iris = 0;
  }
  const int r = molynx_record(rec, m, molynx_aux(rec), Dome_RecFlags(rec), stored);
  Dome_Repeat_Cmd_Set_Seq_Stat(cam_of(rec), 4);
  return r;
}

// The auto flag rides in every motion frame; a dome left without motion
// needs no repeating.
int molynx_auto(const tDome_Interface& rec) {
  // A single toggle here really changes the flag, unlike the pair in molynx_aux. The last motion
  // is then sent again with the new auto byte and without FPGA flags.
  const uint8_t aux = Dome_Repeat_Cmd_Toggle_Auto(cam_of(rec)) == 1 ? 0x48 : 0;
  tDomeParam stored;
  const MolynxMotion m = molynx_last(rec, &stored);
  const int r = molynx_record(rec, m, aux, 0, stored);
  // Looks only at the direction bits. If one is set the mode is left as it was, so a running
  // motion goes on repeating.
  if (!m.a && !m.b) Dome_Repeat_Cmd_Set_Seq_Stat(cam_of(rec), 4);
  return r;
}

int molynx_preset(const tDome_Interface& rec, uint8_t cmd, uint8_t flags) {
  // The preset form has its own range marks, 0x10 up to id 255 and 0xA0 above.
  const uint8_t b[4] = {molynx_id(rec), static_cast<uint8_t>(rec.param.id <= 255 ? 0x10 : 0xA0), cmd,
                        static_cast<uint8_t>(rec.param.set_point)};
  return Dome_SendBytes(rec, flags, b, 4);
}
int molynx_go_preset(const tDome_Interface& rec) {
  // Recalling a preset passes no frame flags, while storing one passes the record's.
  return rec.param.set_point < 1 ? 0 : molynx_preset(rec, 0x12, 0);
}
int molynx_set_preset(const tDome_Interface& rec) {
  if (rec.param.set_point < 1) return 0;
  COM_DBG("%s, %d: KELVARO_DOME PROTOCOL\n", COM_FILE_TAG, __LINE__);
  return molynx_preset(rec, 0x13, Dome_RecFlags(rec));
}

}  // namespace

// Slots follow the function numbers. Menu is null and so ignored silently, while auto, flip and
// quick set are logged as unsupported.
const DomeProtocol kDomeOrbiluxRow = {
    "Orbilux 2",
    {nullptr, Dome_Unsupported, nullptr, orb_exit_menu, orb_stop, orb_move, orb_set_preset, orb_go_preset,
     orb_list_walk, orb_stop_set_sequence, orb_pattern, Dome_Unsupported, Dome_Unsupported},
};
// List walk and pattern are null here, so they return 0 without a log line.
const DomeProtocol kDomeMolynxRow = {
    "Molynx",
    {nullptr, molynx_auto, Dome_Unsupported, Dome_Unsupported, molynx_stop, molynx_move, molynx_set_preset,
     molynx_go_preset, nullptr, Dome_Unsupported, nullptr, Dome_Unsupported, Dome_Unsupported},
};
