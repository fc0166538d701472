// The board's serial lines. Each line the recorder opens ("/dev/ttyS1" ...)
// is a pseudo-terminal pair the board makes at its start; the board joins it
// to a second pair whose terminal end a person or a test opens at
// "<root>/board/serial/<line>" (socat, screen, a few lines of Python), before
// or after the recorder started. The recorder opens its lines once, so the
// pairs live as long as the process.
//
// Contract:
// - SIM_SerialStart makes every line of kSimSerialLines whose "/dev/<line>"
//   the root does not hold, or holds as the board's own link from an earlier
//   run ("../board/serial/dvr/<line>", whose target is the recorder's end);
//   a file or link put there by someone else (a test's socat) is left alone.
// - The board holds the recorder's end open too, so the recorder never sees
//   a hang-up. Bytes the recorder sends while no peer is attached, or faster
//   than the peer reads, are dropped, as on a line with nothing at its other
//   end; so are the peer's bytes while the recorder does not read. A peer
//   that attaches gets only what is sent from then on.
// - The peer's terminal starts raw (no echo, no line editing).
// - SIM_SerialStop joins the relay and removes the links under
//   "/board/serial"; the pairs stay open until the process ends, so a module
//   still closing its line sees no hang-up. A later start makes new pairs.
// - Console: `serial` lists each line, its state ("waiting", "attached", or
//   "linked" when the root's own file was kept), the peer's end and the
//   bytes relayed each way.
#pragma once

#include <string>

struct SimSerialLine {
  const char* name;  // under "/dev"
  const char* role;  // what the recorder uses it for
};
inline constexpr SimSerialLine kSimSerialLines[] = {
    {"ttyS1", "RS-485: domes, keyboards, alarm hub"},
    {"ttyS2", "Serial Port: modem, SMS, POS text; the second RS-485 line"},
    {"ttyUSB0", "USB Port-Front: a USB-serial adapter"},
    {"ttyUSB1", "USB Port-Rear Top: a USB-serial adapter"},
    {"ttyUSB2", "USB Port-Rear Bottom: a USB-serial adapter"},
    {"ttyACM0", "USB modem"},
};
inline constexpr const char* kSimSerialPeerDir = "/board/serial";

int SIM_SerialStart();
void SIM_SerialStop();
// Writes the kernel's list of the USB-serial adapters above
// ("/proc/tty/driver/usb-serial") when the root has none.
int SIM_WriteUsbSerialList(const std::string& root);
