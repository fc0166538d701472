// The dome command record that menus, keyboards, the web layer and alarm
// actions hand to the dome control, the frame record a protocol builder
// makes of it, and the dispatcher that picks the builder.
#pragma once

#include <cstdint>

// The parameter block: ten words copied whole between callers, one 40-byte
// block without gaps.
struct tDomeParam {
  int32_t type;       // protocol as configured (list position 0..11), mapped before use
  int32_t id;         // dome address on the bus
  int32_t x;          // pan: sign = direction (+ right), magnitude = keyboard speed 0..100
  int32_t y;          // tilt: + is Pelco D's tilt down
  int32_t multiple;   // zoom: + tele, - wide
  int32_t iris;       // + open, - close
  int32_t focus;      // + far, - near
  int32_t speed;      // 0..13 front-panel scale, -1 none
  int32_t set_point;  // preset, pattern, tour or list number (1-based), -1 none
  int32_t aux;        // auxiliary motion word (Pelco D)
};
static_assert(sizeof(tDomeParam) == 40 && alignof(tDomeParam) == 4);

constexpr int kDomeFrameBytes = 42;  // a Panasonic frame of four sections

// Frame flags, as the sender reads them.
enum : uint8_t {
  kDomeFlagFpga = 0x02,     // also hand the frame to the FPGA PTZ transmitter
  kDomeFlagFpgaEnd = 0x04,  // end the FPGA transmission afterwards
  kDomeFlagFpga4 = 0x10,    // the transmitter's 4-byte form (frame bytes 2..5)
};

// One frame on its way from a builder to the RS-485 port.
struct tDomeFrame {
  uint8_t flags;
  uint32_t line;     // RS485_SET word: the sender's hold time comes from it
  uint8_t channel;   // camera index (the FPGA transmitter's channel)
  uint8_t bytes[kDomeFrameBytes];
  uint8_t length;    // 0: nothing is written
};

// The send descriptor a builder hands to the send path.
struct tDomeSendCmd {
  uint8_t source;
  uint8_t cam;
  uint8_t protocol;  // the record's type, not mapped
  tDomeFrame* frame;
  tDomeFrame* ack;   // the answer path 1 waits for; builders give none
  uint32_t path;
};

struct tDome_Interface {
  uint32_t source;  // controller 0..6
  uint32_t cam;     // channel, 0-based
  uint32_t func;    // function number
  uint32_t path;    // send path (2: raw RS-485 bytes)
  uint32_t flags;   // low byte becomes the frame flags
  uint32_t line;    // RS485_SET word
  const void* ip_cam;  // the IP camera's record; null for a dome on the bus
  tDomeParam param;
  const void* ptz_ops;   // the channel's PTZ operations (IP-dome bridge)
  const void* auto_ops;  // carried along, never called here
};

// Function numbers.
enum : uint32_t {
  kDomeFuncAuto = 1, kDomeFuncMenu = 2, kDomeFuncExitMenu = 3, kDomeFuncStop = 4, kDomeFuncMove = 5,
  kDomeFuncSetPreset = 6, kDomeFuncGoPreset = 7, kDomeFuncListWalk = 8, kDomeFuncStopSetSeq = 9,
  kDomeFuncPattern = 10, kDomeFuncFlip = 11, kDomeFuncQuickSet = 12, kDomeFuncRqslCmd01 = 13,
  kDomeFuncCursor = 14, kDomeFuncTour = 24,
};
constexpr uint32_t kDomeFuncCount = 25;

constexpr uint32_t kDomeSourceFrontEnd = 6;

// Mapped protocol numbers.
enum : int {
  kDomeNone = 0, kDomeRqsl = 1, kDomeAd422 = 2, kDomePelcoD = 3, kDomePelcoP = 4, kDomeOrbilux = 5,
  kDomeMolynx = 6, kDomeJvc = 7, kDomePanC = 8, kDomePanN = 9, kDomeQv485 = 10, kDomeQv422 = 11,
};
constexpr int kDomeProtocols = 12;
constexpr int kDomeListSlot = 13;
// The camera menu's protocol list, right-aligned in 12 characters.
extern const char kDomeProtocolList[kDomeProtocols][kDomeListSlot];

// Clears the record except its IP handle and operation tables, then stores
// the arguments (the block is copied). 0; -1 without a record.
int Dome_Setup_tDome_Interface(tDome_Interface* rec, uint32_t source, uint32_t cam, uint32_t func,
                               const tDomeParam* param, uint32_t path, uint32_t flags, uint32_t line);
// Carries the record out by its function number on the caller's thread. 0.
int Dome_Decipher(tDome_Interface* rec);
// Fills the descriptor from the record; the frame takes the record's line word.
void Dome_Setup_SendCmd(const tDome_Interface* rec, tDomeSendCmd* cmd, tDomeFrame* frame, tDomeFrame* ack);

// The argument of the speed scalings.
struct tDomeSpeedReq {
  uint32_t protocol;  // mapped
  uint32_t tilt;      // 0 pan, else tilt
  int32_t value;      // keyboard magnitude or front-panel percentage; sign ignored
  uint8_t* low;       // exec 1: low nibble of the result
  uint8_t* high;      // exec 1: high nibble
};
// The protocol's speed byte for a keyboard value (kb) or a front-panel
// percentage (fp). Exec 1 also writes the nibbles; 2 and 3 only return.
int kb_set_speed(tDomeSpeedReq* req, int exec);
int fp_set_speed(tDomeSpeedReq* req, int exec);
int Dome_GetPtzSpeed(int speed, int mode);

void Dome_SetUnitId(uint32_t id);
uint32_t Dome_GetUnitId();
// The builder protocol of a configured type; 0 above 11.
int Dome_GetProtocolMap(int type);
// Loads the map and speed tables for the brand (14: QV first; 2 and 7:
// Pelco D's keyboard pan maximum 0x40).
void Dome_SetProtocolMap(uint32_t brand);
int Dome_Rqsl_Cmd01_Direct(const tDome_Interface* rec);
void Dome_ShowParam(const char* title, const tDomeParam* param);

// The builders, one per function number; each takes the dispatcher's copy.
int Dome_Auto(tDome_Interface rec);
int Dome_Menu(tDome_Interface rec);
int Dome_Exit_Menu(tDome_Interface rec);
int Dome_Stop(tDome_Interface rec);
int Dome_Move(tDome_Interface rec);
int Dome_Preset_Set(tDome_Interface rec);
int Dome_Preset_Go(tDome_Interface rec);
int Dome_List_Walk(tDome_Interface rec);
int Dome_Stop_Set_Sequence(tDome_Interface rec);
int Dome_Pattern(tDome_Interface rec);
int Dome_Flip(tDome_Interface rec);
int Dome_Quick_Set(tDome_Interface rec);
int Dome_Rqsl_Cmd01(tDome_Interface rec);
int Dome_Menu_Navigate(tDome_Interface rec);
int Dome_Tour(tDome_Interface rec);
