// Pelco D (7 bytes, sum check) and Pelco P (8 bytes, XOR check) frames.
// A moving dome's bits live in the camera's stored frame: each move adds to
// them and each stop removes the axes it names.
#include <cstring>

#include "serial/dome_protocol.h"
#include "serial/dome_repeat.h"

namespace {

// Where the two protocols differ: the lens bits, the frame and its flags.
struct PelcoKind {
  // Compared with kDomePelcoD to choose the frame layout and the focus bits, and passed to
  // Dome_AxisSpeed to choose the speed scale.
  int mapped;
  uint8_t iris_open, iris_close;  // command 1
  uint8_t iris_mask;               // command 1 bits a stop of iris clears
  // Pelco D keeps one focus bit in each command byte (0x01 and 0x80), Pelco P keeps both in
  // command 1 (0x03), so the second mask is 0 for P and a focus stop leaves its command 2 alone.
  uint8_t focus_mask1, focus_mask2;  // command 1 and 2 bits a stop of focus clears
  uint8_t move_flags;              // added to the record's flags
};
constexpr PelcoKind kD = {kDomePelcoD, 0x02, 0x04, 0x06, 0x01, 0x80, 0x10};
constexpr PelcoKind kP = {kDomePelcoP, 0x04, 0x08, 0x0C, 0x03, 0x00, 0x04};

// Command 1, command 2, data 1, data 2: bytes 2..5 of either frame.
struct Bits {
  uint8_t c1, c2, d1, d2;
};

// Builds a whole frame from the four bits bytes. The D check is the sum of bytes 1 to 5 modulo
// 256, without the sync byte: id 1, c2 0x02, d1 0x20 gives 0x23. The P check is the XOR of bytes 0
// to 6, sync and end bytes included, and P addresses count from 0: the same input gives 0xA0 ^
// 0x00 ^ 0x02 ^ 0x20 ^ 0xAF = 0x2D.
void fill(const PelcoKind& k, const tDome_Interface& rec, Bits b, uint8_t flags, tDomeFrame* f) {
  memset(f, 0, sizeof *f);
  f->flags = flags;
  f->channel = static_cast<uint8_t>(rec.cam);
  const uint8_t id = static_cast<uint8_t>(rec.param.id);
  if (k.mapped == kDomePelcoD) {
    const uint8_t v[7] = {0xFF, id, b.c1, b.c2, b.d1, b.d2, 0};
    memcpy(f->bytes, v, 7);
    f->bytes[6] = static_cast<uint8_t>(v[1] + v[2] + v[3] + v[4] + v[5]);
    f->length = 7;
  } else {
    const uint8_t v[8] = {0xA0, static_cast<uint8_t>(id - 1), b.c1, b.c2, b.d1, b.d2, 0xAF, 0};
    memcpy(f->bytes, v, 8);
    uint8_t x = 0;
    for (int i = 0; i < 7; ++i) x ^= v[i];
    f->bytes[7] = x;
    f->length = 8;
  }
}

int send_one(const PelcoKind& k, const tDome_Interface& rec, Bits b, uint8_t flags) {
  tDomeFrame f;
  tDomeSendCmd cmd;
  fill(k, rec, b, flags, &f);
  return Dome_Deliver(rec, &f, &cmd);
}

// Both outputs start zeroed, so if nothing gets written to them the dome counts as standing still.
// Bytes 2 to 5 mean the same in D and P frames, so no PelcoKind is needed here.
Bits last_bits(const tDome_Interface& rec, tDomeParam* param) {
  tDomeFrame last{};
  memset(param, 0, sizeof *param);
  Dome_Repeat_Cmd_Get_Last(static_cast<int>(rec.cam), &last, param, __FILE__, __LINE__);
  return {last.bytes[2], last.bytes[3], last.bytes[4], last.bytes[5]};
}

// Records the frame as the command of the dome the source drives (never
// repeated for Pelco), then sends it.
int record_and_send(const PelcoKind& k, const tDome_Interface& rec, Bits b, tDomeParam param) {
  tDomeFrame f;
  tDomeSendCmd cmd;
  fill(k, rec, b, static_cast<uint8_t>((rec.flags & 0xFF) | k.move_flags), &f);
  Dome_Setup_SendCmd(&rec, &cmd, &f, nullptr);
  // The stored block must carry the protocol and address of the dome as well as its motions, so
  // they are refreshed from the record each time.
  param.type = rec.param.type;
  param.id = rec.param.id;
  Dome_Repeat_Cmd_Set_Dome_Ctrl(rec.source, &cmd, &param, {0, 0});
  return Dome_Deliver(rec, &f, &cmd);
}

// A stop of one axis before the dome reverses it.
void stop_axis(const tDome_Interface& rec, bool tilt) {
  // Only the chosen axis gets a nonzero value. The value 1 is just a mark, because stop() tests
  // for nonzero and ignores the sign.
  tDome_Interface s{};
  s.ip_cam = rec.ip_cam;
  s.ptz_ops = rec.ptz_ops;
  s.auto_ops = rec.auto_ops;
  tDomeParam p{};
  p.type = rec.param.type;
  p.id = rec.param.id;
  (tilt ? p.y : p.x) = 1;
  Dome_Setup_tDome_Interface(&s, rec.source, rec.cam, kDomeFuncStop, &p, rec.path, rec.flags, rec.line);
  Dome_Stop(s);
}

int move(const PelcoKind& k, const tDome_Interface& rec) {
  tDomeParam stored;
  // These are local copies, taken before any stop_axis call. What a stop records in between does
  // not reach them, so the final record still holds every motion that goes on.
  Bits b = last_bits(rec, &stored);
  const tDomeParam& p = rec.param;
  struct Axis {
    int32_t value;
    int32_t* store;
    uint8_t plus, minus;
    uint8_t* data;
    bool tilt;
  };
  // The pointers lead into stored and b, so the loop below updates the block and the frame bytes
  // that record_and_send takes at the end.
  const Axis axes[2] = {{p.x, &stored.x, 0x02, 0x04, &b.d1, false}, {p.y, &stored.y, 0x10, 0x08, &b.d2, true}};
  for (const Axis& a : axes) {
    // Zero means the command says nothing about this axis; its bits and speed stay and it keeps
    // running.
    if (!a.value) continue;
    const uint8_t want = a.value > 0 ? a.plus : a.minus;
    const uint8_t other = a.value > 0 ? a.minus : a.plus;
    // Opposite direction bits must not be set together. With c2 at 0x12 and a negative x, 0x02 is
    // cleared (0x10), the pan stop goes out first, then 0x04 is added (0x14), and the tilt bit
    // 0x10 is kept throughout.
    if (b.c2 & other) {
      b.c2 &= static_cast<uint8_t>(~other);
      stop_axis(rec, a.tilt);
    }
    b.c2 |= want;
    *a.store = a.value;
    *a.data = static_cast<uint8_t>(Dome_AxisSpeed(rec, k.mapped, a.tilt, a.value));
  }
  // Lens motions: the opposite bit goes, no stop first.
  auto lens = [](uint8_t* reg_on, uint8_t on, uint8_t* reg_off, uint8_t off) {
    *reg_off &= static_cast<uint8_t>(~off);
    *reg_on |= on;
  };
  if (p.multiple) {
    p.multiple > 0 ? lens(&b.c2, 0x20, &b.c2, 0x40) : lens(&b.c2, 0x40, &b.c2, 0x20);
    stored.multiple = p.multiple;
  }
  if (p.iris) {
    p.iris > 0 ? lens(&b.c1, k.iris_open, &b.c1, k.iris_close) : lens(&b.c1, k.iris_close, &b.c1, k.iris_open);
    stored.iris = p.iris;
  }
  if (p.focus) {
    // In Pelco D the two focus bits sit in different command bytes, which is why the lens helper
    // takes a separate register for the bit to set and the bit to clear.
    if (k.mapped == kDomePelcoD) {
      p.focus > 0 ? lens(&b.c2, 0x80, &b.c1, 0x01) : lens(&b.c1, 0x01, &b.c2, 0x80);
    } else {
      p.focus > 0 ? lens(&b.c1, 0x01, &b.c1, 0x02) : lens(&b.c1, 0x02, &b.c1, 0x01);
    }
    stored.focus = p.focus;
  }
  if (k.mapped == kDomePelcoD && p.aux) {
    if (p.aux > 0) {
      b.c2 |= 0x06;
      b.d1 |= 0x03;
    } else {
      b.c2 = 0;
      b.d1 = 0;
    }
    stored.aux = p.aux;
  }
  return record_and_send(k, rec, b, stored);
}

// Any nonzero field names an axis to stop, whatever its sign. The frame sent is the stored one
// without those bits, so it also carries on the rest: c2 0x14 with an x stop becomes 0x10, d1
// becomes 0 and d2 keeps the tilt speed. Once the last motion is removed, the frame is the plain
// all-zero stop.
int stop(const PelcoKind& k, const tDome_Interface& rec) {
  tDomeParam stored;
  Bits b = last_bits(rec, &stored);
  const tDomeParam& p = rec.param;
  if (p.x) {
    b.c2 &= static_cast<uint8_t>(~0x06);
    b.d1 = 0;
    stored.x = 0;
  }
  if (p.y) {
    b.c2 &= static_cast<uint8_t>(~0x18);
    b.d2 = 0;
    stored.y = 0;
  }
  if (p.multiple) {
    b.c2 &= static_cast<uint8_t>(~0x60);
    stored.multiple = 0;
  }
  if (p.iris) {
    b.c1 &= static_cast<uint8_t>(~k.iris_mask);
    stored.iris = 0;
  }
  if (p.focus) {
    b.c1 &= static_cast<uint8_t>(~k.focus_mask1);
    b.c2 &= static_cast<uint8_t>(~k.focus_mask2);
    stored.focus = 0;
  }
  if (k.mapped == kDomePelcoD && p.aux) {
    b.c2 &= static_cast<uint8_t>(~0x06);
    b.d1 &= static_cast<uint8_t>(~0x03);
    stored.aux = 0;
  }
  return record_and_send(k, rec, b, stored);
}

uint8_t rec_flags(const tDome_Interface& rec) { return static_cast<uint8_t>(rec.flags & 0xFF); }
uint8_t point(const tDome_Interface& rec) { return static_cast<uint8_t>(rec.param.set_point); }

int d_move(const tDome_Interface& rec) { return move(kD, rec); }
int p_move(const tDome_Interface& rec) { return move(kP, rec); }
int d_stop(const tDome_Interface& rec) { return stop(kD, rec); }
int p_stop(const tDome_Interface& rec) { return stop(kP, rec); }

// Successive auto commands of one source alternate 1 and 2, whatever the
// camera: the flag toggled is the one of the record numbered by the source.
int d_auto(const tDome_Interface& rec) {
  // Both frames carry the same value, so the toggle is called once, before the first of them. Only
  // the result of the second frame is returned.
  const uint8_t v = Dome_Repeat_Cmd_Toggle_Auto(static_cast<int>(rec.source)) == 1 ? 1 : 2;
  const uint8_t flags = rec_flags(rec) | 0x14;
  send_one(kD, rec, {0x00, 0x2D, 0x00, v}, flags);
  return send_one(kD, rec, {0x00, 0x2B, 0x00, v}, flags);
}
// The same command byte as d_set_preset, with preset number 0x5F (95).
int d_menu(const tDome_Interface& rec) { return send_one(kD, rec, {0x00, 0x03, 0x00, 0x5F}, 0); }
// Sends nothing to the dome; only the camera's sequence state changes.
int exit_menu(const tDome_Interface& rec) {
  Dome_Repeat_Cmd_Set_Seq_Stat(static_cast<int>(rec.cam), 0);
  return 0;
}
int stop_set_sequence(const tDome_Interface& rec) {
  Dome_Repeat_Cmd_Set_Seq_Stat(static_cast<int>(rec.cam), 1);
  return 0;
}
// Numbers below 1 are ignored without an error. The preset number goes out as it is, counted from
// 1. The frame is sent without being recorded, so the stored motions are untouched.
int d_set_preset(const tDome_Interface& rec) {
  if (rec.param.set_point < 1) return 0;
  return send_one(kD, rec, {0x00, 0x03, 0x00, point(rec)}, rec_flags(rec) | 0x14);
}
int p_set_preset(const tDome_Interface& rec) {
  if (rec.param.set_point < 1) return 0;
  return send_one(kP, rec, {0x00, 0x03, 0x00, point(rec)}, rec_flags(rec) | 0x04);
}
int d_go_preset(const tDome_Interface& rec) {
  if (rec.param.set_point < 1) return 0;
  return send_one(kD, rec, {0x00, 0x07, 0x00, point(rec)}, rec_flags(rec) | 0x14);
}
int p_go_preset(const tDome_Interface& rec) {
  if (rec.param.set_point < 1) return 0;
  return send_one(kP, rec, {0x00, 0x07, 0x00, point(rec)}, rec_flags(rec));
}
int d_pattern(const tDome_Interface& rec) { return send_one(kD, rec, {0x00, 0x23, 0x00, 0x00}, rec_flags(rec) | 0x14); }
int p_pattern(const tDome_Interface& rec) { return send_one(kP, rec, {0x00, 0x23, 0x00, 0x00}, rec_flags(rec) | 0x04); }
// The same bytes as d_go_preset with preset 33 (0x21).
int d_flip(const tDome_Interface& rec) { return send_one(kD, rec, {0x00, 0x07, 0x00, 0x21}, rec_flags(rec) | 0x14); }
int p_flip(const tDome_Interface& rec) { return send_one(kP, rec, {0x00, 0x07, 0x00, 0x21}, rec_flags(rec) | 0x04); }

}  // namespace

// The position in the list is the function number, so entries may not be moved or dropped; slots
// after the last one given are null.
const DomeProtocol kDomePelcoDRow = {
    "PELCO D",
    {nullptr, d_auto, d_menu, exit_menu, d_stop, d_move, d_set_preset, d_go_preset, nullptr, stop_set_sequence,
     d_pattern, d_flip, Dome_Unsupported},
};
// Auto answers with the unsupported message here, while the null menu slot does nothing.
const DomeProtocol kDomePelcoPRow = {
    "PELCO P",
    {nullptr, Dome_Unsupported, nullptr, exit_menu, p_stop, p_move, p_set_preset, p_go_preset, nullptr,
     stop_set_sequence, p_pattern, p_flip, Dome_Unsupported},
};
