// Which serial device each port carries. One serial port and three USB
// ports serve at most one service each (modem, SMS, GPS, POS text, mobile
// internet); five setup pages show the same four port items, and the
// assignment is kept consistent across them and stored in the
// configuration block.
#pragma once

#include <cstdint>

struct OptDesc;
struct StateDesc;

constexpr int kPortCount = 5;     // 0 NONE, 1 serial, 2-4 USB
constexpr int kServiceCount = 6;  // 0 NONE, 1 dial, 2 SMS, 3 GPS, 4 TEXT, 5 MOBILE

// Names shown in a service's port submenu, padded to one width.
extern const char* const kPortNameText[kPortCount];
// Labels of the port items.
extern const char* const kPortItemLabel[kPortCount];
extern const char* const kServiceName[kServiceCount];
// Skip masks of the port items: entry k offers the services of bits
// (15 - k) leaves clear, bit j standing for service j + 2.
extern const uint32_t kPortServiceMask[16];

// The service stored on a port (services tried 1 to 5); 0 when none.
int DVR_GetPortService(int port, StateDesc* sd);
// Shows port on the service's page; unless event is a page load, stores it,
// stops or closes the service's device when the port is 0 and opens an
// applied POS port. -1 for a service above 5.
int DVR_SetServicePortIdx(int event, int service, int port, StateDesc* sd);
// The port items' callback; returns -1 so the engine goes on as usual.
int DVR_PortSelectCallback(int event, OptDesc* rec, StateDesc* sd);
// Steps a service past held and masked ones and writes it into the port
// item of that label on every page.
void DVR_PortSelectSync(OptDesc* rec, int service, StateDesc* sd);
// The service a port's table entry records (-1: none recorded yet).
int DVR_PortTableService(int port);
// Forgets what the port table recorded (a new menu tree).
void DVR_ResetPortTable();

// Dial-up, below the core, through a row tests can script; the default row
// is the real function.
struct UnitInfo;
struct tPortDialOps {
  int (*DIAL_Execute)(int code, void (*callback)(UnitInfo* link));
};
tPortDialOps* PORT_DialOps();
void PORT_ResetDialOps();
