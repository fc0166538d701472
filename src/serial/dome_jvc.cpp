// JVC frames: 0xB1 0x01 id, an operation, a class, an argument and for
// 7-byte frames a value; one frame per axis, no check. Only a running
// pattern is remembered (mode 3), so that the next move ends it first.
#include "serial/dome_protocol.h"
#include "serial/dome_repeat.h"

namespace {

constexpr uint8_t kOp6 = 0x82;  // 6-byte frame: no value
constexpr uint8_t kOp7 = 0x83;  // 7-byte frame
constexpr uint8_t kClassE = 'E';
constexpr uint8_t kClassB = 'B';
constexpr int kPatternRunning = 3;

// The operation decides the length: with kOp6 the value byte is left off. Only the low byte of the
// id travels.
void jvc_fill(const tDome_Interface& rec, uint8_t op, uint8_t cls, uint8_t arg, uint8_t value, tDomeFrame* f) {
  const uint8_t b[7] = {0xB1, 0x01, static_cast<uint8_t>(rec.param.id), op, cls, arg, value};
  Dome_FillFrame(rec, Dome_RecFlags(rec), b, op == kOp7 ? 7 : 6, f);
}

int jvc(const tDome_Interface& rec, uint8_t op, uint8_t cls, uint8_t arg, uint8_t value = 0) {
  tDomeFrame f;
  tDomeSendCmd c;
  jvc_fill(rec, op, cls, arg, value, &f);
  return Dome_Deliver(rec, &f, &c);
}

uint8_t speed(const tDome_Interface& rec, bool tilt, int value) {
  return static_cast<uint8_t>(Dome_AxisSpeed(rec, kDomeJvc, tilt, value));
}

// Sends one frame for each axis that is set and returns the last frame's result. Pan right at
// keyboard 50 scales between 16 and 31 to 16 + 50 * 15 / 100 = 23, so the frame ends 0x83, 'E',
// 0x00, 0x17.
int jvc_move(const tDome_Interface& rec) {
  const tDomeParam& p = rec.param;
  int r = 0;
  // Only pan or tilt ends a running pattern; zoom, iris and focus leave it alone. The end frame
  // must go before the motion frames.
  if ((p.x || p.y) &&
      Dome_Repeat_Cmd_Get_Seq_Stat(-1, static_cast<int>(rec.source)) == kPatternRunning) {
    r = jvc(rec, kOp7, kClassB, 0x26, 0x00);
    Dome_Repeat_Cmd_Set_Seq_Stat(static_cast<int>(rec.cam), 0);
  }
  if (p.x) r = jvc(rec, kOp7, kClassE, p.x > 0 ? 0 : 1, speed(rec, false, p.x));
  if (p.y) r = jvc(rec, kOp7, kClassE, p.y > 0 ? 4 : 3, speed(rec, true, p.y));
  if (p.multiple) r = jvc(rec, kOp7, kClassE, p.multiple > 0 ? 12 : 13, 3);
  if (p.iris) r = jvc(rec, kOp6, kClassE, p.iris > 0 ? 6 : 7);
  if (p.focus) r = jvc(rec, kOp7, kClassE, p.focus > 0 ? 9 : 10, 1);
  return r;
}

int jvc_stop(const tDome_Interface& rec) {
  const tDomeParam& p = rec.param;
  // When all five axes are named, one common stop frame replaces five single ones, and nothing is
  // stored for repeating.
  if (p.x && p.y && p.multiple && p.iris && p.focus) return jvc(rec, kOp6, kClassE, 0x0F);
  const struct {
    int32_t field;
    uint8_t arg;
  } axes[] = {{p.x, 2}, {p.y, 5}, {p.multiple, 14}, {p.iris, 8}, {p.focus, 11}};
  int r = 0;
  for (const auto& a : axes) {
    // Any nonzero value names the axis to stop; its sign and size do not matter.
    if (!a.field) continue;
    tDomeFrame f;
    tDomeSendCmd cmd;
    jvc_fill(rec, kOp6, kClassE, a.arg, 0, &f);
    Dome_Setup_SendCmd(&rec, &cmd, &f, nullptr);
    const tDomeParam cleared{};
    // The stop frame is stored with an empty parameter block and a zero interval before it is
    // sent.
    Dome_Repeat_Cmd_Set_Dome_Ctrl(rec.source, &cmd, &cleared, {0, 0});
    r = Dome_Deliver(rec, &f, &cmd);
  }
  return r;
}

uint8_t point(const tDome_Interface& rec) { return static_cast<uint8_t>(rec.param.set_point); }

int jvc_go_preset(const tDome_Interface& rec) {
  return rec.param.set_point < 1 ? 0 : jvc(rec, kOp7, kClassB, 0x00, point(rec));
}
int jvc_set_preset(const tDome_Interface& rec) {
  return rec.param.set_point < 1 ? 0 : jvc(rec, kOp7, kClassE, 0x28, point(rec));
}
int jvc_pattern(const tDome_Interface& rec) {
  // Patterns count from 0 on the wire, so number 1 is sent as 0. The second frame starts the
  // pattern, and mode 3 lets jvc_move know it has to send the matching end frame.
  jvc(rec, kOp7, kClassB, 0x27, static_cast<uint8_t>(rec.param.set_point - 1));
  const int r = jvc(rec, kOp7, kClassB, 0x26, 0x01);
  Dome_Repeat_Cmd_Set_Seq_Stat(static_cast<int>(rec.cam), kPatternRunning);
  return r;
}
// Argument 0x26 here belongs to class E; under class B the same number starts and ends a pattern.
int jvc_flip(const tDome_Interface& rec) { return jvc(rec, kOp6, kClassE, 0x26); }
int jvc_auto(const tDome_Interface& rec) { return jvc(rec, kOp6, kClassE, 0x1F); }

}  // namespace

// Positions are function numbers. A null slot sends nothing silently, Dome_Unsupported logs the
// attempt, and slots after the last entry are null.
const DomeProtocol kDomeJvcRow = {
    "JVC",
    {nullptr, jvc_auto, nullptr, Dome_Unsupported, jvc_stop, jvc_move, jvc_set_preset, jvc_go_preset, nullptr,
     Dome_Unsupported, jvc_pattern, jvc_flip, Dome_Unsupported},
};
