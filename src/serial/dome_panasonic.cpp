// Panasonic command lines: STX "AD" id ";" body ETX. The dome runs what the
// last line describes, so the running motions live in the camera's stored
// block: a move adds to them, a stop takes away the axes it names, every
// line describes all motions still running, and the repeat thread re-sends
// it every 1.5 s until a stop.
#include <cstdio>
#include <cstring>
#include <string>

#include "serial/dome_protocol.h"
#include "serial/dome_repeat.h"

namespace {

constexpr tDomeInterval kPanRepeat = {1, 500000};
constexpr char kCountChars[] = "7FNV^f";  // by the number of sections, 1 to 6

bool is_c(const tDome_Interface& rec) { return Dome_GetProtocolMap(rec.param.type) == kDomePanC; }
int cam_of(const tDome_Interface& rec) { return static_cast<int>(rec.cam); }

void line_fill(const tDome_Interface& rec, const std::string& body, tDomeFrame* f) {
  const int id = rec.param.id;
  std::string line = "\x02" "AD";
  line += static_cast<char>(id / 10 + '0');
  line += static_cast<char>(id % 10 + '0');
  line += ';';
  line += body;
  line += '\x03';
  Dome_FillFrame(rec, 0, reinterpret_cast<const uint8_t*>(line.data()), static_cast<int>(line.size()), f);
}

int send_line(const tDome_Interface& rec, const std::string& body) {
  tDomeFrame f;
  tDomeSendCmd c;
  line_fill(rec, body, &f);
  return Dome_Deliver(rec, &f, &c);
}

// "GC", the count character, the sections.
std::string command(const std::string& sections, int count) {
  return std::string("GC") + kCountChars[count - 1] + sections;
}

// The direction character of the pan and tilt signs.
char direction(int32_t x, int32_t y, char none) {
  if (x > 0) return y == 0 ? 'C' : y > 0 ? 'D' : 'B';
  if (x < 0) return y == 0 ? '8' : y > 0 ? 'F' : '9';
  return y > 0 ? 'E' : y < 0 ? 'A' : none;
}

char hex_digit(int v) { return "0123456789ABCDEF"[v & 0x0F]; }

// Speeds chosen by the speed fields of `by` (the command, or the stored block).
std::string speeds(const tDome_Interface& rec, const tDomeParam& by, int mapped, int32_t x, int32_t y) {
  tDome_Interface r = rec;
  r.param.speed = by.speed;
  r.param.set_point = by.set_point;
  return {hex_digit(Dome_AxisSpeed(r, mapped, false, x)), hex_digit(Dome_AxisSpeed(r, mapped, true, y))};
}

// Sections of the conventional protocol from the stored motions.
int c_sections(const tDome_Interface& rec, const tDomeParam& s, std::string* out) {
  int n = 0;
  if (s.x || s.y) {
    *out += std::string(":202136") + direction(s.x, s.y, 'E') + ":2022" + speeds(rec, s, kDomePanC, s.x, s.y) + "0";
    n += 2;
  }
  if (s.multiple || s.focus) {
    char z;
    if (s.multiple > 0)
      z = s.focus > 0 ? '9' : s.focus < 0 ? 'F' : '8';
    else if (s.multiple < 0)
      z = s.focus > 0 ? 'B' : s.focus < 0 ? 'D' : 'C';
    else
      z = s.focus > 0 ? 'A' : 'E';
    *out += std::string(":202122") + z;
    ++n;
  }
  if (s.iris) {
    *out += s.iris > 0 ? ":0021002" : ":0021003";
    ++n;
  }
  return n;
}

// Sections of the newer protocol; its speeds come from the command itself.
int n_sections(const tDome_Interface& rec, const tDomeParam& s, std::string* out) {
  int n = 0;
  if (s.multiple || s.x || s.y) {
    const char z = s.multiple > 0 ? '3' : s.multiple < 0 ? '7' : '8';
    *out += std::string(":902") + z + direction(s.x, s.y, '1') +
            speeds(rec, rec.param, kDomePanN, rec.param.x, rec.param.y);
    ++n;
  }
  if (s.focus) {
    *out += s.focus > 0 ? ":9034007" : ":9034003";
    ++n;
  }
  if (s.iris) {
    *out += s.iris > 0 ? ":90300A8" : ":90300A9";
    ++n;
  }
  return n;
}

tDomeParam stored_block(const tDome_Interface& rec) {
  tDomeParam s{};
  Dome_Repeat_Cmd_Get_Last(cam_of(rec), nullptr, &s, __FILE__, __LINE__);
  return s;
}

// Records the line as the source's command for the dome, sends it and sets
// the mode that decides whether it is repeated.
int record_line(const tDome_Interface& rec, const std::string& body, const tDomeParam& stored, int mode) {
  tDomeFrame f;
  tDomeSendCmd cmd;
  line_fill(rec, body, &f);
  Dome_Setup_SendCmd(&rec, &cmd, &f, nullptr);
  Dome_Repeat_Cmd_Set_Dome_Ctrl(rec.source, &cmd, &stored, kPanRepeat);
  const int r = Dome_Deliver(rec, &f, &cmd);
  Dome_Repeat_Cmd_Set_Seq_Stat(cam_of(rec), mode);
  return r;
}

int pan_move(const tDome_Interface& rec) {
  tDomeParam s = stored_block(rec);
  int r = send_line(rec, "RON:7");
  const tDomeParam& p = rec.param;
  if (p.x) s.x = p.x;
  if (p.y) s.y = p.y;
  if (p.multiple) s.multiple = p.multiple;
  if (p.iris) s.iris = p.iris;
  if (p.focus) s.focus = p.focus;
  // The stored block is the dome's own: a stop that carries on the
  // remaining motions needs its protocol, address and speed source.
  s.type = p.type;
  s.id = p.id;
  s.speed = p.speed;
  s.set_point = p.set_point;
  std::string sections;
  const int n = is_c(rec) ? c_sections(rec, s, &sections) : n_sections(rec, s, &sections);
  if (n == 0) return r;
  return record_line(rec, command(sections, n), s, 0);
}

bool all_five(const tDomeParam& p) { return p.x && p.y && p.multiple && p.iris && p.focus; }

int c_stop(const tDome_Interface& rec) {
  tDomeParam s = stored_block(rec);
  const tDomeParam& p = rec.param;
  if (p.x) s.x = 0;
  if (p.y) s.y = 0;
  std::string sections;
  int n = 2;
  if (!s.x && !s.y)
    sections = ":2021364:2022770";
  else
    sections = std::string(":202136") + direction(s.x, s.y, 'E') + ":2022" + speeds(rec, s, kDomePanC, s.x, s.y) + "0";
  if (p.multiple || p.focus) {
    s.multiple = s.focus = 0;
    sections += ":2021224";
    ++n;
  }
  if (p.iris) {
    s.iris = 0;
    sections += ":0021004";
    ++n;
  }
  int r = record_line(rec, command(sections, n), s, 4);
  if (all_five(p)) return send_line(rec, "RON:0");
  if (s.x || s.y || s.multiple || s.iris || s.focus) r = Dome_Move(Dome_SubCommand(rec, kDomeFuncMove, s));
  return r;
}

int n_stop(const tDome_Interface& rec) {
  tDomeParam s = stored_block(rec);
  const tDomeParam& p = rec.param;
  std::string sections;
  int n = 0;
  if (p.multiple || p.x || p.y) {
    if (p.multiple) s.multiple = 0;
    if (p.x) s.x = 0;
    if (p.y) s.y = 0;
    const char z = s.multiple > 0 ? '3' : s.multiple < 0 ? '7' : '8';
    sections += std::string(":902") + z + direction(s.x, s.y, '1') + "FF";
    ++n;
  }
  if (p.iris) {
    s.iris = 0;
    sections += ":0021004";
    ++n;
  }
  if (p.focus) {
    s.focus = 0;
    sections += ":9034000";
    ++n;
  }
  if (n == 0) return 0;
  int r = record_line(rec, command(sections, n), s, 4);
  if (all_five(p)) r = send_line(rec, "RON:0");
  return r;
}

std::string hex7(uint32_t v) {
  char t[16];
  snprintf(t, sizeof t, "%7x", v);
  return t;
}

// The conventional protocol knows 64 presets; "%07x" of (n << 4) + 0x22000
// puts n as two hex digits before a closing "0".
int c_preset(const tDome_Interface& rec, uint32_t base) {
  const int p = rec.param.set_point;
  if (p < 1 || p > 64) return 0;
  char t[16];
  snprintf(t, sizeof t, "%07x", ((static_cast<uint32_t>(p) - 1 + base) << 4) + 0x22000);
  return send_line(rec, std::string("GC7:00219F0:") + t);
}
int n_preset(const tDome_Interface& rec, uint32_t offset) {
  const int p = rec.param.set_point;
  if (p < 1) return 0;
  return send_line(rec, "GC7:" + hex7(0x9031u * 0x1000u + offset + static_cast<uint32_t>(p)));
}

int c_go_preset(const tDome_Interface& rec) { return c_preset(rec, 0); }
int c_set_preset(const tDome_Interface& rec) { return c_preset(rec, 100); }
int n_go_preset(const tDome_Interface& rec) { return n_preset(rec, static_cast<uint32_t>(-1)); }
int n_set_preset(const tDome_Interface& rec) { return n_preset(rec, 0x12B); }
int exit_menu(const tDome_Interface& rec) { return send_line(rec, "GC7:0021941"); }
int auto_mode(const tDome_Interface& rec) { return send_line(rec, "GC7:0021A06"); }
int n_stop_set_sequence(const tDome_Interface& rec) {
  Dome_Repeat_Cmd_Set_Seq_Stat(cam_of(rec), 1);
  return 0;
}

}  // namespace

const DomeProtocol kDomePanCRow = {
    "Panasonic_C",
    {nullptr, auto_mode, nullptr, exit_menu, c_stop, pan_move, c_set_preset, c_go_preset, nullptr, Dome_Unsupported,
     nullptr, nullptr, Dome_Unsupported},
};
const DomeProtocol kDomePanNRow = {
    "Panasonic_N",
    {nullptr, auto_mode, nullptr, exit_menu, n_stop, pan_move, n_set_preset, n_go_preset, nullptr,
     n_stop_set_sequence, nullptr, nullptr, Dome_Unsupported},
};
