// The one send path of every frame put on the RS-485 bus, and the repeat
// records: per camera, which controllers drive its dome and the last command
// they sent, re-sent by the repeat thread for protocols that stop a motion
// unless the command keeps coming.
//
// Lock order: a controller lock before a record lock before the repeat lock;
// a record lock before the port's outgoing lock (the repeat thread sends
// while it holds the record).
#pragma once

#include <cstdint>

#include "serial/dome.h"

constexpr int kDomeRepeatCams = 32;
constexpr int kDomeControllers = 7;

// Send paths: 1 packs the frame into blocks for a block-transfer sender
// (none is registered in the system), 2 hands the frame record as it is.
constexpr uint32_t kDomePathBlock = 1;
constexpr uint32_t kDomePathRaw = 2;
constexpr int kDomePackBytes = 129;
constexpr int kDomeAnswerBytes = 65;

struct tDomeCmdPath {
  uint32_t type;
  union {
    int (*block)(uint8_t* packed, uint8_t* answer);  // type 1
    int (*raw)(tDomeFrame* frame);                    // type 2
  };
};

struct tDomeInterval {
  int32_t sec;
  int32_t usec;
};

// The sender's result, or 0 (no sender, an empty path-1 frame, an unknown path).
int Dome_Repeat_Cmd_Send(tDomeSendCmd* cmd);
void Dome_Repeat_Cmd_Reg_Path(tDomeCmdPath path);
// Packs a frame of at most 32 bytes into 4 blocks of 16 bytes (64 bytes).
void Dome_Repeat_Cmd_Pack_Frame(const tDomeFrame* frame, uint8_t* blocks64);

// The controller now drives the descriptor's camera with this command,
// repeated at the interval while the protocol's rule holds.
void Dome_Repeat_Cmd_Set_Dome_Ctrl(uint32_t controller, const tDomeSendCmd* cmd, const tDomeParam* param,
                                   tDomeInterval interval);
void Dome_Repeat_Cmd_Set_Seq_Stat(int cam, int value);
int Dome_Repeat_Cmd_Get_Seq_Stat(int cam, int controller);
int Dome_Repeat_Cmd_Toggle_Auto(int cam);
// Copies the camera's stored frame and parameters; nothing for a camera out
// of range. file and line only trace the call.
void Dome_Repeat_Cmd_Get_Last(int cam, tDomeFrame* frame, tDomeParam* param, const char* file, int line);
int Dome_Repeat_Cmd_Get_Repeat(int cam);
// type 1 stores the camera's dome protocol, any other its dome id; then the
// same-dome masks are worked out again.
void Dome_Repeat_Cmd_Set_Cfg(int cam, int type, int value);

// 0, or -1 when the repeat thread cannot start.
int Dome_CMD_Repeat_Create(int cams, uint32_t brand);
void Dome_CMD_Repeat_Destroy();

// What a record holds, for the debug prints and tests.
struct tDomeRepeatView {
  uint32_t same_dome;
  uint32_t controller;
  uint8_t dome_id, dome_protocol, define_seq_stat, auto_on, repeat;
  tDomeInterval interval, next_time;
  uint8_t frame_length;
};
int Dome_Repeat_Cmd_View(int cam, tDomeRepeatView* out);
// The count of records being repeated.
int Dome_Repeat_Cmd_Count();
// The camera a controller holds, -1 for none.
int Dome_Repeat_Cmd_Held(int controller);

void Dome_Repeat_Cmd_Dump_Cfg();
void Dome_Repeat_Cmd_Dump_Ptr_Value(int cam);
void Dome_Repeat_Cmd_Dump_Repeat();
void Dome_Repeat_Cmd_Dump_Controller(int controller);
void Dome_Repeat_Cmd_Dump_Controllers();
void Dome_Repeat_Cmd_Dump_Record(int cam, const char* file, int line);
