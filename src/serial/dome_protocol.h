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

extern const DomeProtocol kDomePelcoDRow;
extern const DomeProtocol kDomePelcoPRow;

// Sets up the descriptor for the frame and hands the frame on: to the
// IP-dome tunnel for a record with an IP camera, else to the send path.
// The sender's result.
int Dome_Deliver(const tDome_Interface& rec, tDomeFrame* frame, tDomeSendCmd* cmd);
// The speed byte of one axis: the keyboard value when speed or set_point
// is -1, else the front-panel percentage of speed.
int Dome_AxisSpeed(const tDome_Interface& rec, int mapped, bool tilt, int value);
// "(builder)UNSUPPORTED CMD(PROTOCOL type)"; 0.
int Dome_Unsupported(const tDome_Interface& rec);
