// What a protocol's frame builders share: their row in the protocol table
// and the common steps of a builder (delivery, axis speed, the unsupported
// message).
#pragma once

#include "serial/dome.h"

// A builder of one protocol for one function number.
using DomeBuild = int (*)(const tDome_Interface& rec);

// A protocol's row: a builder per function number, null where the protocol
// does nothing for it.
struct DomeProtocol {
  const char* name;
  DomeBuild build[kDomeFuncCount];
};

extern const DomeProtocol kDomeRqslRow;
extern const DomeProtocol kDomeAd422Row;
extern const DomeProtocol kDomePelcoDRow;
extern const DomeProtocol kDomePelcoPRow;
extern const DomeProtocol kDomeOrbiluxRow;
extern const DomeProtocol kDomeMolynxRow;
extern const DomeProtocol kDomeJvcRow;
extern const DomeProtocol kDomePanCRow;
extern const DomeProtocol kDomePanNRow;
extern const DomeProtocol kDomeQv485Row;
extern const DomeProtocol kDomeQv422Row;

// Sets up the descriptor for the frame and hands the frame on: to the
// IP-dome tunnel for a record with an IP camera, else to the send path.
// The sender's result.
int Dome_Deliver(const tDome_Interface& rec, tDomeFrame* frame, tDomeSendCmd* cmd);
// The speed byte of one axis: the keyboard value when speed or set_point
// is -1, else the front-panel percentage of speed.
int Dome_AxisSpeed(const tDome_Interface& rec, int mapped, bool tilt, int value);
// Zeroes the frame and fills flags, channel, bytes and length.
void Dome_FillFrame(const tDome_Interface& rec, uint8_t flags, const uint8_t* bytes, int n, tDomeFrame* frame);
// Builds and delivers one frame; the sender's result.
int Dome_SendBytes(const tDome_Interface& rec, uint8_t flags, const uint8_t* bytes, int n);
// A record of the same source, camera, path, flags and line word (and IP
// camera) for a command a builder issues itself.
tDome_Interface Dome_SubCommand(const tDome_Interface& rec, uint32_t func, const tDomeParam& param);
uint8_t Dome_RecFlags(const tDome_Interface& rec);
// The pause some protocols need between frames, on the caller's thread.
void Dome_Pause(long nsec);
// "(builder)UNSUPPORTED CMD(PROTOCOL type)"; 0.
int Dome_Unsupported(const tDome_Interface& rec);
