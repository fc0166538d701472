// QV RS-485 (11-byte motion, 9-byte lens and preset frames, a check that
// zeroes the sum after the sync byte) and QV RS-422 (ten 3-byte messages in
// one 30-byte frame). Both always take the keyboard speed, and the domes
// keep moving on their own, so their frames never end the FPGA transmission.
#include <cstring>

#include "serial/dome_protocol.h"
#include "serial/dome_repeat.h"

namespace {

// Seconds and microseconds: a moving frame is due again after 75 ms, a stop frame after 80 ms.
constexpr tDomeInterval kQv422Moving = {0, 75000};
constexpr tDomeInterval kQv422Stopped = {0, 80000};
constexpr int kQv422Messages = 10;

int cam_of(const tDome_Interface& rec) { return static_cast<int>(rec.cam); }

// The record goes on without the end-of-transmission flag.
tDome_Interface qv_record(const tDome_Interface& in) {
  // Works on a copy because builders receive the record as const. Each builder that sends must go
  // on with this copy and not with its argument, or the flag would come back.
  tDome_Interface rec = in;
  rec.flags &= ~static_cast<uint32_t>(kDomeFlagFpgaEnd);
  return rec;
}

// Asks for the keyboard speed directly and not through Dome_AxisSpeed, so the record's speed and
// set_point fields have no influence.
int kb_speed(int mapped, bool tilt, int value) {
  tDomeSpeedReq req{static_cast<uint32_t>(mapped), tilt ? 1u : 0u, value, nullptr, nullptr};
  return kb_set_speed(&req, 2);
}

// Starts from zeros, so if nothing gets written to it every axis reads as stopped.
tDomeParam stored_block(const tDome_Interface& rec) {
  tDomeParam s{};
  Dome_Repeat_Cmd_Get_Last(cam_of(rec), nullptr, &s, __FILE__, __LINE__);
  return s;
}

// Records the frame as the source's command for the dome and sends it.
int record_send(const tDome_Interface& rec, tDomeFrame* f, tDomeParam stored, tDomeInterval iv) {
  tDomeSendCmd cmd;
  Dome_Setup_SendCmd(&rec, &cmd, f, nullptr);
  // stored is passed by value; the protocol and address are filled in here so that callers only
  // need to set the motions.
  stored.type = rec.param.type;
  stored.id = rec.param.id;
  Dome_Repeat_Cmd_Set_Dome_Ctrl(rec.source, &cmd, &stored, iv);
  return Dome_Deliver(rec, f, &cmd);
}

// ---- QV RS-485 ----

void q485_fill(const tDome_Interface& rec, uint8_t* b, int n, tDomeFrame* f) {
  // The last byte is only a placeholder until here. If bytes 1 to n - 2 add up to 0x145, the sum
  // keeps 0x45 and the check becomes 0xBB, since 0x45 + 0xBB wraps to 0.
  uint8_t sum = 0;
  for (int i = 1; i < n - 1; ++i) sum = static_cast<uint8_t>(sum + b[i]);
  b[n - 1] = static_cast<uint8_t>(0 - sum);
  Dome_FillFrame(rec, Dome_RecFlags(rec), b, n, f);
}

void motion_frame(const tDome_Interface& rec, uint8_t pan, uint8_t tilt, uint8_t zoom, tDomeFrame* f) {
  // The dome number is split over two bytes, in units of 32 and a remainder: id 70 is sent as 2 in
  // byte 4 and 6 in byte 6.
  const int id = rec.param.id;
  uint8_t b[11] = {0xFF, 0x09, 0x09, 0x14, static_cast<uint8_t>(id / 32), static_cast<uint8_t>(Dome_GetUnitId()),
                   static_cast<uint8_t>(id % 32), pan, tilt, zoom, 0};
  q485_fill(rec, b, 11, f);
}

void lens_frame(const tDome_Interface& rec, uint8_t code, uint8_t value, tDomeFrame* f) {
  // Unlike a motion frame, this one has the fixed value 0x80 in byte 4 and the undivided id in
  // byte 6.
  uint8_t b[9] = {0xFF, 0x07, 0x20, code, 0x80, static_cast<uint8_t>(Dome_GetUnitId()),
                  static_cast<uint8_t>(rec.param.id), value, 0};
  q485_fill(rec, b, 9, f);
}

// A frame of length 0, for commands that name no motion; it is recorded and delivered like the
// others.
void empty_frame(const tDome_Interface& rec, tDomeFrame* f) { Dome_FillFrame(rec, Dome_RecFlags(rec), nullptr, 0, f); }

// Direction bit 7: pan right, tilt with y < 0, zoom in.
int q485_move(const tDome_Interface& in) {
  // One command yields one frame, so the first group present wins: pan and tilt, then zoom, then
  // focus, then iris.
  const tDome_Interface rec = qv_record(in);
  const tDomeParam& p = rec.param;
  tDomeParam s = stored_block(rec);
  const int32_t px = s.x, py = s.y;
  tDomeFrame f;
  if (p.x || p.y) {
    int pan = 0, tilt = 0;
    // A motion frame always sets both axes, so a tilt command must repeat a pan that is already
    // running. With a stored pan to the right, y < 0 and speed 0x10, tilt and pan both become
    // 0x90: the carried axis takes over the new speed.
    if (p.y) {
      const int sp = kb_speed(kDomeQv485, true, p.y);
      tilt = p.y > 0 ? sp : sp + 0x80;
      if (p.y < 0)
        pan = px > 0 ? sp + 0x80 : px < 0 ? sp : p.x > 0 ? sp + 0x80 : p.x < 0 ? sp : 0;
      else
        pan = (px < 0 || p.x < 0) ? sp : (px > 0 || p.x > 0) ? sp + 0x80 : 0;
    }
    // Runs after the tilt block and rewrites both bytes, so a command with both axes uses the pan
    // speed for both. With nothing stored, x > 0, y < 0 and speed 0x10 give 0x90 for each.
    if (p.x) {
      const int sp = kb_speed(kDomeQv485, false, p.x);
      if (p.x > 0) {
        pan = sp + 0x80;
        tilt = py > 0 || p.y > 0 ? sp : (py < 0 || p.y < 0) ? sp + 0x80 : 0;
      } else {
        pan = sp;
        tilt = py < 0 || p.y < 0 ? sp + 0x80 : (py > 0 || p.y > 0) ? sp : 0;
      }
    }
    motion_frame(rec, static_cast<uint8_t>(pan), static_cast<uint8_t>(tilt), 0, &f);
  } else if (p.multiple) {
    // Zoom has a fixed speed; the two values differ only in the direction bit 7.
    motion_frame(rec, 0, 0, p.multiple > 0 ? 0x98 : 0x18, &f);
  } else if (p.focus) {
    lens_frame(rec, p.focus > 0 ? 'N' : 'F', 0, &f);
  } else if (p.iris) {
    lens_frame(rec, p.iris > 0 ? 'P' : 'C', 0, &f);
  } else {
    empty_frame(rec, &f);
  }
  // The block takes this command's values as they are, zeros included; it is not merged as in the
  // Pelco builder.
  s.x = p.x;
  s.y = p.y;
  s.iris = p.iris;
  s.focus = p.focus;
  return record_send(rec, &f, s, {0, 0});
}

// A lens stop names the motion the stored block shows, in lower case.
int q485_stop(const tDome_Interface& in) {
  // The copy is not const, because the pan and tilt values are cleared in it below before they go
  // into the stored block.
  tDome_Interface rec = qv_record(in);
  tDomeParam& p = rec.param;
  tDomeParam s = stored_block(rec);
  tDomeFrame f;
  if (p.x || p.y || p.multiple) {
    // All three motion bytes are zero, so naming any one of pan, tilt or zoom stops all of them.
    motion_frame(rec, 0, 0, 0, &f);
    p.x = 0;
    p.y = 0;
  } else if (p.iris || p.focus) {
    // The command only says that a lens stop is wanted; the letter comes from the stored signs,
    // focus before iris. A stored focus > 0 was started with 'N' and is stopped with 'n'. The code
    // is 0 when neither is stored.
    const uint8_t code = s.focus > 0 ? 'n' : s.focus < 0 ? 'f' : s.iris > 0 ? 'p' : s.iris < 0 ? 'c' : 0;
    lens_frame(rec, code, 0, &f);
  } else {
    empty_frame(rec, &f);
  }
  s.x = p.x;
  s.y = p.y;
  s.iris = p.iris;
  s.focus = p.focus;
  return record_send(rec, &f, s, {0, 0});
}

// Presets count from 1 in the record but from 0 in the frame, so preset 1 is sent as 0. Smaller
// numbers send nothing. The frame is not recorded, so the stored motions stay as they were.
int q485_preset(const tDome_Interface& in, uint8_t kind) {
  const tDome_Interface rec = qv_record(in);
  const int id = rec.param.id;
  const int p = rec.param.set_point;
  if (p < 1) return 0;
  uint8_t b[9] = {0xFF, 0x07, 0x09, kind, static_cast<uint8_t>(id / 32), static_cast<uint8_t>(Dome_GetUnitId()),
                  static_cast<uint8_t>(id % 32), static_cast<uint8_t>(p - 1), 0};
  tDomeFrame f;
  tDomeSendCmd c;
  q485_fill(rec, b, 9, &f);
  return Dome_Deliver(rec, &f, &c);
}
int q485_go_preset(const tDome_Interface& rec) { return q485_preset(rec, 0x0B); }
int q485_set_preset(const tDome_Interface& rec) { return q485_preset(rec, 0x0A); }

int q485_lens(const tDome_Interface& in, uint8_t code, uint8_t value) {
  const tDome_Interface rec = qv_record(in);
  tDomeFrame f;
  tDomeSendCmd c;
  lens_frame(rec, code, value, &f);
  return Dome_Deliver(rec, &f, &c);
}
// Tour and auto reuse the lens frame with a code of their own; the tour number travels in the
// value byte.
int q485_tour(const tDome_Interface& rec) { return q485_lens(rec, '^', static_cast<uint8_t>(rec.param.set_point)); }
int q485_auto(const tDome_Interface& rec) { return q485_lens(rec, '*', 0); }

int seq_stat_1(const tDome_Interface& rec) {
  Dome_Repeat_Cmd_Set_Seq_Stat(cam_of(rec), 1);
  return 0;
}

// ---- QV RS-422 ----

enum { kMsgPan = 0, kMsgTilt = 1, kMsgZoom = 2, kMsgFocus = 3, kMsgIris = 4, kMsgPreset = 6 };

// Every message starts as the idle triple 00 80 00, and set() replaces only the slots a command
// needs. The frame therefore has its full 30 bytes whatever the command, and fill() can pass the
// array as one block because its rows are contiguous.
struct Q422 {
  uint8_t m[kQv422Messages][3];
  Q422() {
    for (auto& msg : m) {
      msg[0] = 0x00;
      msg[1] = 0x80;
      msg[2] = 0x00;
    }
  }
  void set(const tDome_Interface& rec, int msg, uint8_t cmd, uint8_t data) {
    m[msg][0] = static_cast<uint8_t>(rec.param.id);
    m[msg][1] = cmd;
    m[msg][2] = data;
  }
  void fill(const tDome_Interface& rec, tDomeFrame* f) const {
    Dome_FillFrame(rec, Dome_RecFlags(rec), &m[0][0], 3 * kQv422Messages, f);
  }
};

int q422_send(const tDome_Interface& rec, const Q422& q) {
  tDomeFrame f;
  tDomeSendCmd c;
  q.fill(rec, &f);
  return Dome_Deliver(rec, &f, &c);
}

int q422_move(const tDome_Interface& in) {
  const tDome_Interface rec = qv_record(in);
  const tDomeParam& p = rec.param;
  tDomeParam s = stored_block(rec);
  Q422 q;
  // The lens speed when the command moves no axis; otherwise the lens messages below use the axis
  // speed worked out last, tilt after pan.
  uint8_t sp = 23;
  if (p.x) {
    sp = static_cast<uint8_t>(kb_speed(kDomeQv422, false, p.x));
    q.set(rec, kMsgPan, p.x > 0 ? 0x81 : 0x91, sp);
    // The other axis, if the stored block shows it running, is named again in the same frame,
    // because an idle message would take its place. It gets the new axis's speed.
    if (s.y) q.set(rec, kMsgTilt, s.y < 0 ? 0x88 : 0x8A, sp);
  }
  if (p.y) {
    sp = static_cast<uint8_t>(kb_speed(kDomeQv422, true, p.y));
    q.set(rec, kMsgTilt, p.y > 0 ? 0x8A : 0x88, sp);
    if (s.x) q.set(rec, kMsgPan, s.x > 0 ? 0x81 : 0x91, sp);
  }
  // Unlike RS-485, each motion has its own message slot, so zoom, focus and iris can share a frame
  // with pan and tilt.
  if (p.multiple) q.set(rec, kMsgZoom, p.multiple > 0 ? 0xA8 : 0xA0, sp);
  if (p.focus) q.set(rec, kMsgFocus, p.focus > 0 ? 0xA9 : 0xA1, sp);
  if (p.iris) q.set(rec, kMsgIris, p.iris > 0 ? 0xAA : 0xA2, sp);
  s.x = p.x;
  s.y = p.y;
  tDomeFrame f;
  q.fill(rec, &f);
  const int r = record_send(rec, &f, s, kQv422Moving);
  // A frame the port could not queue is not repeated either.
  Dome_Repeat_Cmd_Set_Seq_Stat(cam_of(rec), r ? 0 : 4);
  return r;
}

int q422_stop(const tDome_Interface& in) {
  const tDome_Interface rec = qv_record(in);
  // Mode 4 keeps the old motion from being repeated while the stop is built; it is set again
  // below, after the stop frame has been recorded.
  Dome_Repeat_Cmd_Set_Seq_Stat(cam_of(rec), 4);
  tDomeParam s = stored_block(rec);
  s.x = 0;
  s.y = 0;
  tDomeFrame f;
  // Ten idle messages and no dome id: the stop does not depend on which axes the command names.
  Q422().fill(rec, &f);
  const int r = record_send(rec, &f, s, kQv422Stopped);
  Dome_Repeat_Cmd_Set_Seq_Stat(cam_of(rec), 4);
  return r;
}

// The number goes out as it is, counted from 1, unlike in the RS-485 preset frame.
int q422_preset(const tDome_Interface& in, uint8_t cmd) {
  const tDome_Interface rec = qv_record(in);
  if (rec.param.set_point < 1) return 0;
  Q422 q;
  q.set(rec, kMsgPreset, cmd, static_cast<uint8_t>(rec.param.set_point));
  return q422_send(rec, q);
}
int q422_go_preset(const tDome_Interface& rec) { return q422_preset(rec, 0x83); }
int q422_set_preset(const tDome_Interface& rec) { return q422_preset(rec, 0x82); }

// Takes two frames in this order, 0x8D first and then 0x8C with the tour number; only the result
// of the second is returned.
int q422_tour(const tDome_Interface& in) {
  const tDome_Interface rec = qv_record(in);
  Q422 start;
  start.set(rec, kMsgPreset, 0x8D, 0x02);
  q422_send(rec, start);
  Q422 run;
  run.set(rec, kMsgPreset, 0x8C, static_cast<uint8_t>(rec.param.set_point));
  return q422_send(rec, run);
}

int q422_auto(const tDome_Interface& in) {
  const tDome_Interface rec = qv_record(in);
  Q422 q;
  // Uses the focus slot of the frame, with a command byte of its own.
  q.set(rec, kMsgFocus, 0x9C, 0x00);
  return q422_send(rec, q);
}

}  // namespace

// The run of nulls keeps the tour builder at its function number; adding or dropping one would
// attach it to another function.
const DomeProtocol kDomeQv485Row = {
    "QV RS-485",
    {nullptr, q485_auto, nullptr, nullptr, q485_stop, q485_move, q485_set_preset, q485_go_preset, nullptr,
     seq_stat_1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, q485_tour},
};
const DomeProtocol kDomeQv422Row = {
    "QV RS-422",
    {nullptr, q422_auto, nullptr, nullptr, q422_stop, q422_move, q422_set_preset, q422_go_preset, nullptr,
     seq_stat_1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, q422_tour},
};
