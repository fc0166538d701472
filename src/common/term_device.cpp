/*
 * Opens a serial terminal, applies fixed line settings and restores the earlier ones on close,
 * with a TermDevInfo carrying descriptor, path and both sets of settings between the two calls.
 * Each open or close works on the caller's structure alone; the file's own data are constant
 * tables. The remaining functions print settings by looking up flag and control character names in
 * those tables.
 */
#include "common/term_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/debug_print.h"
#include "hal/hal.h"

namespace {

// Each slot is set by its name: the slot numbers differ between platforms,
// and a value one slot off turns DEL into the kill character.
struct CcValue {
  int slot;
  cc_t value;
};
// ASCII codes for the control characters: 3 is Ctrl-C, 4 Ctrl-D and 127 DEL. Slots not listed stay
// 0.
constexpr CcValue kWorkingCc[] = {
    {VINTR, 3},   {VQUIT, 28},     {VERASE, 127}, {VKILL, 21},   {VEOF, 4},    {VMIN, 1},
    {VEOL, 0},    {VTIME, 0},      {VEOL2, 0},    {VSWTC, 0},    {VWERASE, 23}, {VREPRINT, 18},
    {VSUSP, 26},  {VSTART, 17},    {VSTOP, 19},   {VLNEXT, 22},  {VDISCARD, 15},
};

// This table and those after it end at an empty name, not at value 0, because 0 is also a real
// value such as B0.
const TermFlagName kIflags[] = {
    {IGNBRK, "IGNBRK"}, {BRKINT, "BRKINT"}, {IGNPAR, "IGNPAR"}, {PARMRK, "PARMRK"},
    {INPCK, "INPCK"},   {ISTRIP, "ISTRIP"}, {INLCR, "INLCR"},   {IGNCR, "IGNCR"},
    {ICRNL, "ICRNL"},   {IUCLC, "IUCLC"},   {IXON, "IXON"},     {IXANY, "IXANY"},
    {IXOFF, "IXOFF"},   {IMAXBEL, "IMAXBEL"}, {0, ""}};
const TermFlagName kOflags[] = {
    {OPOST, "OPOST"},   {OLCUC, "OLCUC"},   {ONLCR, "ONLCR"},   {OCRNL, "OCRNL"},
    {ONOCR, "ONOCR"},   {ONLRET, "ONLRET"}, {OFILL, "OFILL"},   {OFDEL, "OFDEL"},
    {NLDLY, "NLDLY"},   {CRDLY, "CRDLY"},   {TABDLY, "TABDLY"}, {BSDLY, "BSDLY"},
    {VTDLY, "VTDLY"},   {FFDLY, "FFDLY"},   {0, ""}};
const TermFlagName kCflags[] = {
    {B0, "B0"},         {B50, "B50"},       {B75, "B75"},       {B110, "B110"},
    {B134, "B134"},     {B150, "B150"},     {B200, "B200"},     {B300, "B300"},
    {B600, "B600"},     {B1200, "B1200"},   {B1800, "B1800"},   {B2400, "B2400"},
    {B4800, "B4800"},   {B9600, "B9600"},   {B19200, "B19200"}, {B38400, "B38400"},
    {B57600, "B57600"}, {B115200, "B115200"}, {B230400, "B230400"}, {CSIZE, "CSIZE"},
    {CSTOPB, "CSTOPB"}, {CREAD, "CREAD"},   {PARENB, "PARENB"}, {PARODD, "PARODD"},
    {HUPCL, "HUPCL"},   {CLOCAL, "CLOCAL"}, {0, ""}};
const TermFlagName kLflags[] = {
    {ISIG, "ISIG"},     {ICANON, "ICANON"}, {XCASE, "XCASE"},   {ECHO, "ECHO"},
    {ECHOE, "ECHOE"},   {ECHOK, "ECHOK"},   {ECHONL, "ECHONL"}, {NOFLSH, "NOFLSH"},
    {TOSTOP, "TOSTOP"}, {ECHOCTL, "ECHOCTL"}, {IEXTEN, "IEXTEN"}, {0, ""}};
const TermFlagName kCcNames[] = {
    {VINTR, "VINTR"},   {VQUIT, "VQUIT"},   {VERASE, "VERASE"}, {VKILL, "VKILL"},
    {VEOF, "VEOF"},     {VMIN, "VMIN"},     {VEOL, "VEOL"},     {VTIME, "VTIME"},
    {VEOL2, "VEOL2"},   {VSWTC, "VSWTC"},   {VWERASE, "VWERASE"}, {VREPRINT, "VREPRINT"},
    {VSUSP, "VSUSP"},   {VSTART, "VSTART"}, {VSTOP, "VSTOP"},   {VLNEXT, "VLNEXT"},
    {VDISCARD, "VDISCARD"}, {0, ""}};

const char* cc_name(unsigned slot) {
  for (const TermFlagName* e = kCcNames; e->name[0]; ++e)
    if (e->value == slot) return e->name;
  return "unknown";
}

}  // namespace

// Fills info and leaves the device open even when it returns -1, so the caller must still close
// it. Only -2 means there is nothing to close. info->speed must be a code such as B9600, not the
// number 9600.
int COM_OpenTermDevice(const char* path, TermDevInfo* info) {
  if (!path || !info) return -2;
  if (info->direction < 0 || info->direction > 2) {
    COM_DBG("pDevInfo->direction = %d, use default O_RDONLY\n", info->direction);
    // The correction is stored in the caller's structure and also keeps the index into kAccess
    // within range.
    info->direction = 0;
  }
  static const int kAccess[] = {O_RDONLY, O_WRONLY, O_RDWR};
  // O_NOCTTY keeps the device from becoming the controlling terminal, and O_NONBLOCK keeps open
  // from waiting for a carrier. Non-blocking mode is not switched off here, so a read without a
  // complete line fails with EAGAIN instead of waiting.
  info->fd = hal_open(path, kAccess[info->direction] | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (info->fd < 0) {
    COM_DBG("open(%s) failed : %s\n", path, strerror(errno));
    info->fd = -1;
    return -2;
  }
  snprintf(info->name, sizeof(info->name), "%s", path);
  int result = 0;
  if (tcgetattr(info->fd, &info->saved) != 0) {
    COM_DBG("tcgetattr(%s) error : %s\n", path, strerror(errno));
    // The failure is remembered while setup goes on, so -1 is returned even if the new settings
    // are applied.
    result = -1;
  }
  // The line needs a moment after open before new settings hold.
  CLK_SleepMs(500);

  struct termios& w = info->working;
  // Built from zero rather than from saved, so nothing left by an earlier user of the line carries
  // over.
  memset(&w, 0, sizeof(w));
  cfmakeraw(&w);
  // ICRNL turns a received carriage return into a newline, which completes a line in canonical
  // mode.
  w.c_iflag |= ICRNL | IXON;
  w.c_oflag |= OPOST | ONLCR;
  // CLOCAL ignores the modem control lines, and HUPCL drops them at the last close.
  w.c_cflag |= CS8 | CREAD | HUPCL | CLOCAL;
  w.c_lflag |= ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | IEXTEN;  // read line by line
  for (const CcValue& c : kWorkingCc) w.c_cc[c.slot] = c.value;
  // Linux keeps the speed bits in c_cflag, so this has to follow the memset.
  cfsetospeed(&w, static_cast<speed_t>(info->speed));
  cfsetispeed(&w, static_cast<speed_t>(info->speed));

  // Drops input received under the old settings, so it is not read as part of the first line.
  tcflush(info->fd, TCIFLUSH);
  if (tcsetattr(info->fd, TCSANOW, &w) != 0) {
    COM_DBG("tcsetattr(%s) error : %s\n", path, strerror(errno));
    result = -1;
  }
  return result;
}

// Restores the saved settings, then closes. An info that was never opened needs fd -1, since 0
// passes as a valid descriptor. A failed restore is only logged, but a failed close returns its
// result and keeps fd.
int COM_CloseTermDevice(TermDevInfo* info) {
  if (!info || info->fd < 0) {
    COM_DBG("no valid fd found\n");
    return -1;
  }
  char name[sizeof(info->name)];
  // Copied before the field is cleared, so the error message can still name the device.
  memcpy(name, info->name, sizeof(name));
  memset(info->name, 0, sizeof(info->name));
  tcflush(info->fd, TCIFLUSH);
  if (tcsetattr(info->fd, TCSANOW, &info->saved) != 0)
    COM_DBG("tcsetattr(%s) error : %s\n", name, strerror(errno));
  int rc = hal_close(info->fd);
  if (rc != 0) {
    COM_DBG("close(%d) failed : %s\n", info->fd, strerror(errno));
    return rc;
  }
  info->fd = -1;
  return 0;
}

// Prints a name when all bits of its value are set, so CSIZE appears for CS8, whose bits fill that
// mask. A null table prints the number alone.
void COM_ShowTermFlags(const char* name, uint32_t value, const TermFlagName* table) {
  printf("%s = [0x%X] :", name ? name : "", value);
  for (const TermFlagName* e = table; e && e->name[0]; ++e)
    if ((value & e->value) == e->value) printf(" [%s]", e->name);
  printf("\n");
}

void COM_ShowTermios(const char* title, const struct termios* t) {
  if (!t) return;
  COM_DBG("%s\n======\n", title ? title : "");
  COM_ShowTermFlags(" c_iflag", t->c_iflag, kIflags);
  COM_ShowTermFlags(" c_oflag", t->c_oflag, kOflags);
  COM_ShowTermFlags(" c_cflag", t->c_cflag, kCflags);
  COM_ShowTermFlags(" c_lflag", t->c_lflag, kLflags);
  // Covers all NCCS slots, including those without a name, which show as "unknown".
  for (unsigned i = 0; i < NCCS; ++i)
    printf(" [%02u/%02d] c_cc[%s] = %d\n", i, NCCS, cc_name(i), t->c_cc[i]);
  printf("======\n");
}
