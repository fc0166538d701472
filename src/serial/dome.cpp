/*
 * Turns a dome command record into protocol bytes and hands them to the send path. Dome_Decipher
 * picks a builder wrapper by function number; the wrapper goes through run_row, which maps the
 * configured type to a protocol row and calls that row's function. Row functions fill a frame with
 * Dome_FillFrame and pass it to Dome_Deliver, which chooses between the IP bridge and the repeat
 * layer. The protocol map and the speed tables are shared state that Dome_SetProtocolMap replaces
 * together, so it has to run before commands that depend on the brand.
 */
#include "serial/dome.h"

#include <array>
#include <cstring>

#include "common/debug_print.h"
#include "serial/dome_protocol.h"
#include "serial/dome_repeat.h"
#include "serial/ipdome.h"

// Each text is padded to exactly 12 characters, which with the terminating null fills the 13-byte
// slot; a longer name would not compile.
const char kDomeProtocolList[kDomeProtocols][kDomeListSlot] = {
    "        None", "        RQSL", "       AD422", "     PELCO D", "     PELCO P", "   Orbilux 2",
    "      Molynx", "         JVC", " Panasonic_C", " Panasonic_N", "   QV RS-485", "   QV RS-422",
};

namespace {

// Rows of the speed tables, each indexed by the mapped protocol.
enum { kFpTiltMax, kFpTiltMin, kFpPanMax, kFpPanMin, kKbTiltMax, kKbTiltMin, kKbPanMax, kKbPanMin, kSpeedRows };
using SpeedTable = std::array<std::array<uint8_t, kDomeProtocols>, kSpeedRows>;
// Rows must stay in the order of the enum, because speed_of steps from a tilt row to its pan row
// by adding 2. Column 0 is all zero, so an unmapped protocol scales to 0. Where maximum and
// minimum are equal, as in the front-panel rows for protocols 1 to 9, the speed is fixed whatever
// the percentage.
constexpr SpeedTable kDefaultSpeeds = {{
    {{0, 0x04, 0x30, 0x3F, 0x3F, 0x05, 0x7F, 0x1A, 0x07, 0x07, 0x20, 0x1F}},
    {{0, 0x04, 0x30, 0x3F, 0x3F, 0x05, 0x7F, 0x1A, 0x07, 0x07, 0x01, 0x01}},
    {{0, 0x04, 0x45, 0x3F, 0x3F, 0x05, 0x7F, 0x1A, 0x07, 0x07, 0x20, 0x1F}},
    {{0, 0x04, 0x45, 0x3F, 0x3F, 0x05, 0x7F, 0x1A, 0x07, 0x07, 0x01, 0x01}},
    {{0, 0x0F, 0x64, 0x3F, 0x3F, 0x07, 0x7F, 0x1F, 0x07, 0x0F, 0x20, 0x1F}},
    {{0, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x10, 0x00, 0x01, 0x01, 0x01}},
    {{0, 0x0F, 0x64, 0x3F, 0x3F, 0x07, 0x7F, 0x1F, 0x07, 0x0F, 0x20, 0x1F}},
    {{0, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x10, 0x00, 0x01, 0x01, 0x01}},
}};
constexpr uint32_t kIdentityMap[kDomeProtocols] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// Types 1 and 2 become the two QV protocols and the others move down by two: type 5 gives 3, Pelco
// D.
constexpr uint32_t kQvFirstMap[kDomeProtocols] = {0, 10, 11, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// Written at start-up (the unit id also from the RS-485 menu), read
// without a lock by the builders.
SpeedTable g_speeds = kDefaultSpeeds;
uint32_t g_map[kDomeProtocols] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
uint32_t g_unit_id;

// Indexed by mapped protocol number, so the order must match the kDome protocol enum. The null at
// 0 is what makes an unmapped type send nothing.
const DomeProtocol* const kRows[kDomeProtocols] = {
    nullptr,       &kDomeRqslRow, &kDomeAd422Row, &kDomePelcoDRow, &kDomePelcoPRow, &kDomeOrbiluxRow,
    &kDomeMolynxRow, &kDomeJvcRow, &kDomePanCRow,  &kDomePanNRow,   &kDomeQv485Row,  &kDomeQv422Row,
};

// Indexed by function number and used only for the log line in Dome_Unsupported; it has to stay in
// step with the builder table in Dome_Decipher.
const char* const kBuilderNames[kDomeFuncCount] = {
    nullptr,        "Dome_Auto",         "Dome_Menu",    "Dome_Exit_Menu",
    "Dome_Stop",    "Dome_Move",         "Dome_Preset_Set", "Dome_Preset_Go",
    "Dome_List_Walk", "Dome_Stop_Set_Sequence", "Dome_Pattern", "Dome_Flip",
    "Dome_Quick_Set", "Dome_Rqsl_Cmd01", "Dome_Menu_Navigate", nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, "Dome_Tour",
};

// The protocol's builder for the record's function, or null.
int run_row(const tDome_Interface& rec, uint32_t func) {
  // The map result is within 0 to 11 for whatever type the record holds, so this index needs no
  // check. func is not checked: the wrappers pass constants below kDomeFuncCount.
  const DomeProtocol* row = kRows[Dome_GetProtocolMap(rec.param.type)];
  if (!row || !row->build[func]) return 0;
  return row->build[func](rec);
}

// Scales linearly between the protocol's minimum and maximum. Keyboard pan 50 on Pelco P has the
// limits 63 and 1: 1 + 50 * 62 / 100 = 32, or 0x20, so exec 1 writes low nibble 0 and high nibble
// 2.
int speed_of(tDomeSpeedReq* req, int exec, int max_row, int min_row, bool limit, const char* who) {
  const uint32_t proto = req->protocol < kDomeProtocols ? req->protocol : 0;
  const int row_max = req->tilt ? max_row : max_row + 2;
  const int row_min = req->tilt ? min_row : min_row + 2;
  const int max = g_speeds[row_max][proto];
  const int min = g_speeds[row_min][proto];
  // |INT_MIN| does not fit: clamp before taking the magnitude.
  const int64_t v = req->value;
  int64_t p = v < 0 ? -v : v;
  // Only the keyboard scale is capped here. The front-panel caller has to supply a percentage
  // within 0 to 100 itself.
  if (limit && p > 100) p = 100;
  const int result = static_cast<int>((min + p * (max - min) / 100) & 0xFF);
  COM_DBG(req->tilt ? "%s, %d: Keyboard_Speed TILT %d per = %d/%d\n" : "%s, %d: Keyboard_Speed PAN %d per = %d/%d\n",
          COM_FILE_TAG, __LINE__, static_cast<int>(p), result, max);
  // Either nibble pointer may be null. An unknown exec is only logged; the speed is still
  // returned.
  if (exec == 1) {
    if (req->low) *req->low = static_cast<uint8_t>(result & 0x0F);
    if (req->high) *req->high = static_cast<uint8_t>((result >> 4) & 0x0F);
  } else if (exec != 2 && exec != 3) {
    COM_DBG("%s() : wrong exec_flag = %d\n", who, exec);
  }
  return result;
}

}  // namespace

int Dome_Setup_tDome_Interface(tDome_Interface* rec, uint32_t source, uint32_t cam, uint32_t func,
                               const tDomeParam* param, uint32_t path, uint32_t flags, uint32_t line) {
  if (!rec) return -1;
  // The three handles are read before the clear, so even a fresh record must have them
  // initialised. The param argument must not point into this same record, since the memset would
  // wipe it before the copy.
  const void* ip = rec->ip_cam;
  const void* ptz = rec->ptz_ops;
  const void* aut = rec->auto_ops;
  memset(rec, 0, sizeof *rec);
  rec->ip_cam = ip;
  rec->ptz_ops = ptz;
  rec->auto_ops = aut;
  rec->source = source;
  rec->cam = cam;
  rec->func = func;
  if (param) memcpy(&rec->param, param, sizeof rec->param);
  rec->path = path;
  rec->flags = flags;
  rec->line = line;
  return 0;
}

int Dome_Decipher(tDome_Interface* rec) {
  if (!rec) return 0;
  // Tests the configured type, not the mapped one. An IP camera with a bus protocol set goes on to
  // the builders, and its frame is diverted later in Dome_Deliver.
  if (rec->ip_cam && rec->param.type == 0) {
    Dome_IpDomeControl(rec);
    return 0;
  }
  static int (*const kBuilders[kDomeFuncCount])(tDome_Interface) = {
      nullptr,        Dome_Auto,    Dome_Menu,      Dome_Exit_Menu,  Dome_Stop,        Dome_Move,
      Dome_Preset_Set, Dome_Preset_Go, Dome_List_Walk, Dome_Stop_Set_Sequence, Dome_Pattern, Dome_Flip,
      Dome_Quick_Set, Dome_Rqsl_Cmd01, Dome_Menu_Navigate, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr,        nullptr,      nullptr,        nullptr,         Dome_Tour,
  };
  // The range test must come before the table access. Numbers 0 and 15 to 23 have null slots and
  // are logged as undefined. The builder's result is dropped; callers get 0 either way.
  if (rec->func < kDomeFuncCount && kBuilders[rec->func]) {
    kBuilders[rec->func](*rec);
    return 0;
  }
  COM_DBG("%s, %d: Dome_Decipher undefined function number(%d)\n", COM_FILE_TAG, __LINE__,
          static_cast<int>(rec->func));
  return 0;
}

// The descriptor borrows the frame and ack pointers, so both must outlive its use. The frame has
// to be filled before this call, because Dome_FillFrame clears the line word set here.
void Dome_Setup_SendCmd(const tDome_Interface* rec, tDomeSendCmd* cmd, tDomeFrame* frame, tDomeFrame* ack) {
  memset(cmd, 0, sizeof *cmd);
  cmd->source = static_cast<uint8_t>(rec->source);
  cmd->cam = static_cast<uint8_t>(rec->cam);
  cmd->protocol = static_cast<uint8_t>(rec->param.type);
  if (frame) {
    cmd->frame = frame;
    frame->line = rec->line;
  }
  if (ack) cmd->ack = ack;
  cmd->path = rec->path;
}

int kb_set_speed(tDomeSpeedReq* req, int exec) {
  return speed_of(req, exec, kKbTiltMax, kKbTiltMin, true, "kb_set_speed");
}

int fp_set_speed(tDomeSpeedReq* req, int exec) {
  return speed_of(req, exec, kFpTiltMax, kFpTiltMin, false, "fp_set_speed");
}

int Dome_GetPtzSpeed(int speed, int mode) { return mode == 0 ? speed : 0; }

void Dome_SetUnitId(uint32_t id) { g_unit_id = id; }
uint32_t Dome_GetUnitId() { return g_unit_id; }

int Dome_GetProtocolMap(int type) {
  return type >= 0 && type < kDomeProtocols ? static_cast<int>(g_map[type]) : 0;
}

void Dome_SetProtocolMap(uint32_t brand) {
  // Start from the defaults again, or the Pelco D limits of an earlier brand would survive a
  // change of brand.
  g_speeds = kDefaultSpeeds;
  memcpy(g_map, brand == 14 ? kQvFirstMap : kIdentityMap, sizeof g_map);
  if (brand == 2 || brand == 7) {
    // With this maximum full keyboard pan gives 1 + 100 * 63 / 100 = 64; the default table stops
    // at 63.
    g_speeds[kKbPanMax][kDomePelcoD] = 0x40;
    g_speeds[kKbTiltMax][kDomePelcoD] = 0x3F;
  }
}

// Skips the dispatcher, so the mapped protocol is checked here; other protocols return 0 with
// nothing sent.
int Dome_Rqsl_Cmd01_Direct(const tDome_Interface* rec) {
  if (!rec || Dome_GetProtocolMap(rec->param.type) != kDomeRqsl) return 0;
  return Dome_Rqsl_Cmd01(*rec);
}

void Dome_ShowParam(const char* title, const tDomeParam* p) {
  COM_DBG("%s\n====\n", title ? title : "");
  COM_DBG("  (type, id, x, y, multiple) = (%d, %d, %d, %d, %d)\n", p->type, p->id, p->x, p->y, p->multiple);
  COM_DBG("  (iris, focus, speed, set_point) = (%d, %d, %d, %d)\n", p->iris, p->focus, p->speed, p->set_point);
  COM_DBG("====\n");
}

// Fills the descriptor itself, so a builder needs to do so beforehand only when it stores the
// frame for repeating first.
int Dome_Deliver(const tDome_Interface& rec, tDomeFrame* frame, tDomeSendCmd* cmd) {
  Dome_Setup_SendCmd(&rec, cmd, frame, nullptr);
  if (rec.ip_cam) return Dome_IpDomeRs485(&rec, frame);
  return Dome_Repeat_Cmd_Send(cmd);
}

void Dome_FillFrame(const tDome_Interface& rec, uint8_t flags, const uint8_t* bytes, int n, tDomeFrame* frame) {
  memset(frame, 0, sizeof *frame);
  // The length is held to 0 to 42 so the copy cannot overrun the frame; with 0 the source pointer
  // is not touched.
  if (n < 0) n = 0;
  if (n > kDomeFrameBytes) n = kDomeFrameBytes;
  frame->flags = flags;
  frame->channel = static_cast<uint8_t>(rec.cam);
  if (n) memcpy(frame->bytes, bytes, static_cast<size_t>(n));
  frame->length = static_cast<uint8_t>(n);
}

int Dome_SendBytes(const tDome_Interface& rec, uint8_t flags, const uint8_t* bytes, int n) {
  tDomeFrame f;
  tDomeSendCmd cmd;
  Dome_FillFrame(rec, flags, bytes, n, &f);
  return Dome_Deliver(rec, &f, &cmd);
}

// The handles are copied first because the setup call keeps whatever the record already holds in
// them.
tDome_Interface Dome_SubCommand(const tDome_Interface& rec, uint32_t func, const tDomeParam& param) {
  tDome_Interface s{};
  s.ip_cam = rec.ip_cam;
  s.ptz_ops = rec.ptz_ops;
  s.auto_ops = rec.auto_ops;
  Dome_Setup_tDome_Interface(&s, rec.source & 0xFF, rec.cam, func, &param, rec.path, rec.flags, rec.line);
  return s;
}

uint8_t Dome_RecFlags(const tDome_Interface& rec) { return static_cast<uint8_t>(rec.flags & 0xFF); }

void Dome_Pause(long nsec) { COM_LogSleep(0, nsec, COM_FILE_TAG, __LINE__); }

int Dome_AxisSpeed(const tDome_Interface& rec, int mapped, bool tilt, int value) {
  tDomeSpeedReq req{static_cast<uint32_t>(mapped), tilt ? 1u : 0u, value, nullptr, nullptr};
  // A -1 in either field selects the keyboard scale. A zeroed parameter block therefore takes the
  // front-panel scale at 0 percent, which gives the protocol's minimum.
  if (rec.param.speed == -1 || rec.param.set_point == -1) return kb_set_speed(&req, 2);
  // Turns the 0 to 13 scale into a percentage: 7 gives 53, which for pan on QV RS-422 becomes 1 +
  // 53 * 30 / 100 = 16.
  req.value = rec.param.speed * 100 / 13;
  return fp_set_speed(&req, 2);
}

int Dome_Unsupported(const tDome_Interface& rec) {
  const char* name = rec.func < kDomeFuncCount && kBuilderNames[rec.func] ? kBuilderNames[rec.func] : "Dome";
  COM_DBG("(%s)UNSUPPORTED CMD(PROTOCOL %d)\n", name, rec.param.type);
  return 0;
}

int Dome_Auto(tDome_Interface rec) { return run_row(rec, kDomeFuncAuto); }
int Dome_Menu(tDome_Interface rec) { return run_row(rec, kDomeFuncMenu); }
int Dome_Exit_Menu(tDome_Interface rec) { return run_row(rec, kDomeFuncExitMenu); }
int Dome_Stop(tDome_Interface rec) { return run_row(rec, kDomeFuncStop); }
int Dome_Move(tDome_Interface rec) {
  const int type = rec.param.type;
  // Unlike the other wrappers, a move with an unusable type is logged. Type 0 passes for an IP
  // camera, but its row is null, so run_row still sends nothing.
  if (type < 0 || type >= kDomeProtocols || (type == 0 && !rec.ip_cam)) {
    COM_DBG("%s, %d: Dome_Move NOt Defined type = %d(id %d)\n", COM_FILE_TAG, __LINE__, type, rec.param.id);
    return 0;
  }
  return run_row(rec, kDomeFuncMove);
}
int Dome_Preset_Set(tDome_Interface rec) { return run_row(rec, kDomeFuncSetPreset); }
int Dome_Preset_Go(tDome_Interface rec) { return run_row(rec, kDomeFuncGoPreset); }
int Dome_List_Walk(tDome_Interface rec) { return run_row(rec, kDomeFuncListWalk); }
int Dome_Stop_Set_Sequence(tDome_Interface rec) { return run_row(rec, kDomeFuncStopSetSeq); }
int Dome_Pattern(tDome_Interface rec) { return run_row(rec, kDomeFuncPattern); }
int Dome_Flip(tDome_Interface rec) { return run_row(rec, kDomeFuncFlip); }
int Dome_Quick_Set(tDome_Interface rec) { return run_row(rec, kDomeFuncQuickSet); }
int Dome_Rqsl_Cmd01(tDome_Interface rec) { return run_row(rec, kDomeFuncRqslCmd01); }
int Dome_Menu_Navigate(tDome_Interface rec) { return run_row(rec, kDomeFuncCursor); }
int Dome_Tour(tDome_Interface rec) { return run_row(rec, kDomeFuncTour); }
