// RQSL (6 bytes, XOR check, our own unit id in byte 1) and AD422 (3 to 5
// bytes, zero-sum check) frames. Neither protocol is repeated: RQSL keeps
// nothing between commands, AD422 keeps the pan and tilt directions in the
// camera's stored block so that a reversal is preceded by a stop.
#include <cstring>
#include <initializer_list>

#include "serial/dome_protocol.h"
#include "serial/dome_repeat.h"

namespace {

constexpr long kRqslPresetPauseNs = 120'000'000;

// ---- RQSL ----

void rqsl_fill(const tDome_Interface& rec, uint8_t flags, uint8_t cmd, uint8_t p1, uint8_t p2, tDomeFrame* f) {
  // The last byte is the XOR of the five before it, so all six XOR to 0. Dome id 1, unit id 2,
  // command 0x13 and two zero parameters give a check of 0x10.
  uint8_t b[6] = {static_cast<uint8_t>(rec.param.id), static_cast<uint8_t>(Dome_GetUnitId()), cmd, p1, p2, 0};
  b[5] = static_cast<uint8_t>(b[0] ^ b[1] ^ b[2] ^ b[3] ^ b[4]);
  Dome_FillFrame(rec, flags, b, 6, f);
}

int rqsl_send(const tDome_Interface& rec, uint8_t cmd, uint8_t p1, uint8_t p2, uint8_t flags) {
  tDomeFrame f;
  tDomeSendCmd c;
  rqsl_fill(rec, flags, cmd, p1, p2, &f);
  return Dome_Deliver(rec, &f, &c);
}
// The usual way to send: the record's own flags plus kDomeFlagFpgaEnd. rqsl_cursor and rqsl_cmd01
// call rqsl_send directly because they go without that flag.
int rqsl(const tDome_Interface& rec, uint8_t cmd, uint8_t p1, uint8_t p2) {
  return rqsl_send(rec, cmd, p1, p2, Dome_RecFlags(rec) | kDomeFlagFpgaEnd);
}

// One frame goes out for each nonzero axis, in this order, and only the result of the last one is
// returned. With pan and tilt both set, a failed pan frame does not show in the result.
int rqsl_move(const tDome_Interface& rec) {
  const tDomeParam& p = rec.param;
  int r = 0;
  if (p.x) r = rqsl(rec, 0x18, p.x > 0 ? 0x00 : 0x01, static_cast<uint8_t>(Dome_AxisSpeed(rec, kDomeRqsl, false, p.x)));
  if (p.y) r = rqsl(rec, 0x18, p.y > 0 ? 0x03 : 0x02, static_cast<uint8_t>(Dome_AxisSpeed(rec, kDomeRqsl, true, p.y)));
  if (p.multiple) r = rqsl(rec, 0x24, p.multiple > 0 ? 0x01 : 0x00, 0x00);
  if (p.iris) r = rqsl(rec, 0x23, p.iris > 0 ? 0x02 : 0x03, 0x00);
  if (p.focus) r = rqsl(rec, 0x25, p.focus > 0 ? 0x01 : 0x00, p.speed != 0 ? 1 : 0);
  return r;
}

// Here a nonzero field only marks the axis to stop and its sign does not matter. A command with no
// axis marked sends nothing and returns 0.
int rqsl_stop(const tDome_Interface& rec) {
  const tDomeParam& p = rec.param;
  int r = 0;
  if (p.x) r = rqsl(rec, 0x13, 0, 0);
  if (p.y) r = rqsl(rec, 0x14, 0, 0);
  if (p.multiple) r = rqsl(rec, 0x24, 0x04, 0);
  if (p.iris) r = rqsl(rec, 0x23, 0x05, 0);
  if (p.focus) r = rqsl(rec, 0x25, 0x04, 0);
  return r;
}

// The dome stops first and takes the recall twice, with pauses it needs
// between them.
int rqsl_go_preset(const tDome_Interface& rec) {
  // Presets count from 1 for the caller and from 0 on the wire, so preset 5 is sent as 4, and 0 or
  // below sends nothing. The two 120 ms pauses hold up the calling thread, and the result is that
  // of the second recall.
  const int p = rec.param.set_point;
  if (p < 1) return 0;
  rqsl(rec, 0x13, 0, 0);
  Dome_Pause(kRqslPresetPauseNs);
  rqsl(rec, 0x11, 0x00, static_cast<uint8_t>(p - 1));
  Dome_Pause(kRqslPresetPauseNs);
  return rqsl(rec, 0x11, 0x00, static_cast<uint8_t>(p - 1));
}

int rqsl_set_preset(const tDome_Interface& rec) {
  const int p = rec.param.set_point;
  if (p < 1) return 0;
  return rqsl(rec, 0x1D, 0x00, static_cast<uint8_t>(p - 1));
}

int rqsl_pattern(const tDome_Interface& rec) {
  const int p = rec.param.set_point;
  // Patterns 1 to 4 go out as 0 to 3, and a higher number falls back to 0.
  return rqsl(rec, 0x11, 0x01, p <= 4 ? static_cast<uint8_t>(p - 1) : 0);
}

int rqsl_menu(const tDome_Interface& rec) { return rqsl(rec, 0x28, 0x04, 0x00); }

int rqsl_cursor(const tDome_Interface& rec) {
  const tDomeParam& p = rec.param;
  // One frame can name one direction only, so pan wins over tilt: x = -1 with y = 1 gives 2. With
  // neither set the value is 0xFF.
  const uint8_t d = p.x > 0 ? 3 : p.x < 0 ? 2 : p.y > 0 ? 1 : p.y < 0 ? 0 : 0xFF;
  return rqsl_send(rec, 0x28, d, 0x00, Dome_RecFlags(rec));
}

int rqsl_auto(const tDome_Interface& rec) {
  // The flag is kept under the command's source id, not its camera. Both frames below go out
  // whichever way it flips.
  Dome_Repeat_Cmd_Toggle_Auto(static_cast<int>(rec.source));
  rqsl(rec, 0x26, 0x00, 0x00);
  return rqsl(rec, 0x26, 0x01, 0x00);
}

int rqsl_cmd01(const tDome_Interface& rec) { return rqsl_send(rec, 0x01, 0x00, 0x00, 0); }

// Puts nothing on the bus: it only changes the state kept for the camera and for those sharing its
// dome, hence the fixed 0. Both protocol rows use it.
int seq_stat_0(const tDome_Interface& rec) {
  Dome_Repeat_Cmd_Set_Seq_Stat(static_cast<int>(rec.cam), 0);
  return 0;
}
int seq_stat_1(const tDome_Interface& rec) {
  Dome_Repeat_Cmd_Set_Seq_Stat(static_cast<int>(rec.cam), 1);
  return 0;
}

// ---- AD422 ----

// Dome id, command, up to two data bytes and a check that makes the sum 0.
void ad_fill(const tDome_Interface& rec, uint8_t flags, const uint8_t* body, int n, tDomeFrame* f) {
  // Room for the id, three body bytes and the check, so n may be at most 3. For id 1 and body C0
  // 82 20 the sum is 0x163, kept as 0x63, and the check 0x9D brings the low byte of the total to
  // 0.
  uint8_t b[5] = {static_cast<uint8_t>(rec.param.id)};
  uint8_t sum = b[0];
  for (int i = 0; i < n; ++i) {
    b[1 + i] = body[i];
    sum = static_cast<uint8_t>(sum + body[i]);
  }
  b[1 + n] = static_cast<uint8_t>(0 - sum);
  Dome_FillFrame(rec, flags, b, n + 2, f);
}

int ad_send(const tDome_Interface& rec, std::initializer_list<uint8_t> body, uint8_t flags) {
  tDomeFrame f;
  tDomeSendCmd c;
  ad_fill(rec, flags, body.begin(), static_cast<int>(body.size()), &f);
  return Dome_Deliver(rec, &f, &c);
}
int ad(const tDome_Interface& rec, std::initializer_list<uint8_t> body) { return ad_send(rec, body, Dome_RecFlags(rec)); }

// Frames of a move or stop, each delivered when built; the last one is
// recorded with the stored block (never repeated).
struct AdBatch {
  // Only a reference, so a batch must not outlive the command it was built from.
  const tDome_Interface& rec;
  tDomeFrame last{};
  tDomeSendCmd cmd{};
  int result = 0;
  void send(std::initializer_list<uint8_t> body) {
    // Each frame overwrites the one before, so last and result describe the final frame only.
    ad_fill(rec, Dome_RecFlags(rec), body.begin(), static_cast<int>(body.size()), &last);
    result = Dome_Deliver(rec, &last, &cmd);
  }
  // Called once after all frames: it makes the source the holder of the camera and stores the
  // updated directions for the next move to compare with. Type and id come from the current
  // command because the stored block may still be blank. Set_Dome_Ctrl copies the frame, so it is
  // fine that last ends with the batch.
  int finish(tDomeParam stored) {
    Dome_Setup_SendCmd(&rec, &cmd, &last, nullptr);
    stored.type = rec.param.type;
    stored.id = rec.param.id;
    Dome_Repeat_Cmd_Set_Dome_Ctrl(rec.source, &cmd, &stored, {0, 0});
    return result;
  }
};

tDomeParam stored_block(const tDome_Interface& rec) {
  // Zeroed first because Get_Last leaves its outputs untouched for a camera out of range. Such a
  // camera then reads as standing still.
  tDomeParam stored{};
  Dome_Repeat_Cmd_Get_Last(static_cast<int>(rec.cam), nullptr, &stored, __FILE__, __LINE__);
  return stored;
}

// Zero is opposite to nothing, so a move from standstill is not preceded by a stop.
bool opposite(int32_t a, int32_t b) { return (a > 0 && b < 0) || (a < 0 && b > 0); }

void ad_stop_axis(const tDome_Interface& rec, bool tilt) {
  tDomeParam p{};
  p.type = rec.param.type;
  p.id = rec.param.id;
  (tilt ? p.y : p.x) = 1;
  Dome_Stop(Dome_SubCommand(rec, kDomeFuncStop, p));
}

int ad_move(const tDome_Interface& rec) {
  const tDomeParam& p = rec.param;
  // Read once before any stop is sent and written back by finish, so axes this command does not
  // mention keep their stored direction. With stored.x at 5 and p.x at -3, the pan is stopped,
  // then sent with 0x81, and -3 is stored.
  tDomeParam stored = stored_block(rec);
  AdBatch b{rec};
  if (p.x) {
    if (opposite(stored.x, p.x)) ad_stop_axis(rec, false);
    b.send({0xC0, static_cast<uint8_t>(p.x > 0 ? 0x82 : 0x81),
            static_cast<uint8_t>(Dome_AxisSpeed(rec, kDomeAd422, false, p.x))});
    stored.x = p.x;
  }
  if (p.y) {
    if (opposite(stored.y, p.y)) ad_stop_axis(rec, true);
    b.send({0xC0, static_cast<uint8_t>(p.y > 0 ? 0x85 : 0x84),
            static_cast<uint8_t>(Dome_AxisSpeed(rec, kDomeAd422, true, p.y))});
    stored.y = p.y;
  }
  if (p.multiple) {
    b.send({static_cast<uint8_t>(p.multiple > 0 ? 0x8A : 0x8B)});
    stored.multiple = p.multiple;
  }
  if (p.iris) {
    b.send({static_cast<uint8_t>(p.iris > 0 ? 0x90 : 0x91)});
    stored.iris = p.iris;
  }
  if (p.focus) {
    b.send({static_cast<uint8_t>(p.focus > 0 ? 0x88 : 0x87)});
    stored.focus = p.focus;
  }
  return b.finish(stored);
}

int ad_stop(const tDome_Interface& rec) {
  const tDomeParam& p = rec.param;
  tDomeParam stored = stored_block(rec);
  AdBatch b{rec};
  // Three frames do the work of five when everything stops: 0x93 stands in for the separate pan,
  // tilt and multiple stops, while focus and iris still get their own.
  if (p.x && p.y && p.multiple && p.iris && p.focus) {
    b.send({0x93});
    b.send({0x89});
    b.send({0x92});
    stored.x = stored.y = stored.multiple = stored.iris = stored.focus = 0;
    return b.finish(stored);
  }
  if (p.x) {
    b.send({0x83});
    // Clearing the direction tells the next move that the axis is at rest, so it sends no extra
    // stop.
    stored.x = 0;
  }
  if (p.y) {
    b.send({0x86});
    stored.y = 0;
  }
  if (p.multiple) {
    b.send({0x8C});
    stored.multiple = 0;
  }
  if (p.focus) {
    b.send({0x89});
    stored.focus = 0;
  }
  if (p.iris) {
    b.send({0x92});
    stored.iris = 0;
  }
  return b.finish(stored);
}

// Presets 1 to 7 have one-byte commands of their own; the rest take the
// number as data.
int ad_preset(const tDome_Interface& rec, bool go) {
  // Recalling preset 3 sends 0xB6 and preset 5 sends 0xBC, while setting them sends 0xAA and 0xB9.
  // The base changes after 4 because the codes are not in one run. Preset 8 is the first in the
  // long form and is recalled with C7 02 07.
  const int p = rec.param.set_point;
  if (p < 1) return 0;
  if (p > 7) return ad(rec, {0xC7, static_cast<uint8_t>(go ? 0x02 : 0x01), static_cast<uint8_t>(p - 1)});
  if (p <= 4) return ad(rec, {static_cast<uint8_t>((go ? 0xB3 : 0xA7) + p)});
  return ad(rec, {static_cast<uint8_t>((go ? 0xB7 : 0xB4) + p)});
}
int ad_go_preset(const tDome_Interface& rec) { return ad_preset(rec, true); }
int ad_set_preset(const tDome_Interface& rec) { return ad_preset(rec, false); }

int ad_pattern(const tDome_Interface& rec) {
  const int p = rec.param.set_point;
  // Patterns 1, 2 and 3 are sent as 3, 4 and 5, and any higher number is sent as 5 too.
  return ad(rec, {0xCC, static_cast<uint8_t>(p <= 3 ? p + 2 : 5)});
}
int ad_quick_set(const tDome_Interface& rec) {
  return ad(rec, {0xCD, 0x01, static_cast<uint8_t>(rec.param.set_point)});
}
int ad_list_walk(const tDome_Interface& rec) {
  const int p = rec.param.set_point;
  if (p < 1) return 0;
  // Lists 1 to 3 give 0xA0 to 0xA2, and from 4 up the code stays at 0xA2.
  return ad(rec, {static_cast<uint8_t>(p < 4 ? 0x9F + p : 0xA2)});
}
int ad_stop_set_sequence(const tDome_Interface& rec) {
  // The state is 1 only while the two frames go out and returns to 0 afterwards, on this camera
  // and those sharing its dome. The frames are sent with flags 0 instead of the record's own.
  Dome_Repeat_Cmd_Set_Seq_Stat(static_cast<int>(rec.cam), 1);
  ad_send(rec, {0xB8}, 0);
  const int r = ad_send(rec, {0xA3}, 0);
  Dome_Repeat_Cmd_Set_Seq_Stat(static_cast<int>(rec.cam), 0);
  return r;
}
int ad_flip(const tDome_Interface& rec) {
  ad(rec, {0x8D});
  ad(rec, {0x8E});
  return ad(rec, {0x8F});
}
int ad_auto(const tDome_Interface& rec) {
  ad(rec, {0x90});
  ad(rec, {0x91});
  return ad(rec, {0x92});
}

}  // namespace

// The place in the list decides which function an entry serves, so both rows must keep the same
// order, with stop fifth and move sixth. A null entry marks a function the protocol does not have.
const DomeProtocol kDomeRqslRow = {
    "RQSL",
    {nullptr, rqsl_auto, rqsl_menu, seq_stat_0, rqsl_stop, rqsl_move, rqsl_set_preset, rqsl_go_preset, nullptr,
     seq_stat_1, rqsl_pattern, nullptr, nullptr, rqsl_cmd01, rqsl_cursor},
};
// Shorter than the row above: the places after ad_quick_set are filled with null by the language,
// so there is no counterpart to rqsl_cmd01 or rqsl_cursor.
const DomeProtocol kDomeAd422Row = {
    "AD422",
    {nullptr, ad_auto, nullptr, seq_stat_0, ad_stop, ad_move, ad_set_preset, ad_go_preset, ad_list_walk,
     ad_stop_set_sequence, ad_pattern, ad_flip, ad_quick_set},
};
