/*
 * Simulates a USB UPS: an entry in the USB device list and a HID event node that pushes reports to
 * its readers. One Ups object holds the plug state, the power state and the set of opens, all
 * guarded by its mutex; functions ending in _locked expect the caller to hold it. The device
 * callbacks add and remove opens, while console commands and the SIM_Ups calls change the state
 * and send to every open. SIM_RegisterUsbUps puts the state back to unplugged and on mains.
 */
#include "sim/usb_ups.h"

#include <linux/hiddev.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "hal/hal.h"
#include "hal/root_path.h"
#include "sim/board.h"

namespace {

constexpr const char* kUsbList = "/proc/bus/usb/devices";

}  // namespace

// Defined outside the unnamed namespaces because the header declares it extern.
const char kSimUsbRootHub[] =
    "T:  Bus=01 Lev=00 Prnt=00 Port=00 Cnt=00 Dev#=  1 Spd=480 MxCh= 1\n"
    "D:  Ver= 2.00 Cls=09(hub  ) Sub=00 Prot=01 MxPS=64 #Cfgs=  1\n"
    "P:  Vendor=1d6b ProdID=0002 Rev= 2.06\n"
    "S:  Manufacturer=Linux 2.6.23 ehci_hcd\n"
    "S:  Product=FSL On-Chip EHCI Host Controller\n"
    "S:  SerialNumber=fsl-ehci.0\n"
    "C:* #Ifs= 1 Cfg#= 1 Atr=e0 MxPwr=  0mA\n"
    "I:* If#= 0 Alt= 0 #EPs= 1 Cls=09(hub  ) Sub=00 Prot=00 Driver=hub\n"
    "E:  Ad=81(I) Atr=03(Int.) MxPS=   4 Ivl=256ms\n\n";

namespace {

// Prnt=01 refers to the root hub's Dev#= 1, so this entry belongs after kSimUsbRootHub in the
// list.
const char kUps[] =
    "T:  Bus=01 Lev=01 Prnt=01 Port=00 Cnt=01 Dev#=  2 Spd=1.5 MxCh= 0\n"
    "D:  Ver= 1.10 Cls=00(>ifc ) Sub=00 Prot=00 MxPS= 8 #Cfgs=  1\n"
    "P:  Vendor=051d ProdID=0002 Rev= 1.06\n"
    "S:  Manufacturer=American Power Conversion\n"
    "S:  Product=Back-UPS ES 700 FW:802.n2.D USB FW:n2\n"
    "S:  SerialNumber=5B0000000000\n"
    "C:* #Ifs= 1 Cfg#= 1 Atr=a0 MxPwr=  2mA\n"
    "I:* If#= 0 Alt= 0 #EPs= 1 Cls=03(HID  ) Sub=00 Prot=00 Driver=usbhid\n"
    "E:  Ad=81(I) Atr=03(Int.) MxPS=   8 Ivl=10ms\n\n";

// One reader of the node. peer is the socket end that reports are sent into; this code shuts it
// down but does not close it.
struct UpsOpen {
  int peer;
};

struct Ups {
  std::mutex mu;
  bool plugged = false;
  bool on_battery = false;
  std::set<UpsOpen*> opens;
};

Ups& ups() {
  // Allocated once and never deleted, so it stays usable while other statics are destroyed at
  // exit.
  static Ups* u = new Ups;
  return *u;
}

void write_list_locked(Ups& u) {
  if (ROOT_Dir().empty()) return;
  ROOT_Mkdir("/proc", 0755);
  ROOT_Mkdir("/proc/bus", 0755);
  ROOT_Mkdir("/proc/bus/usb", 0755);
  const std::string path = ROOT_ResolveForWrite(kUsbList);
  // Written beside the list and then renamed over it, so a reader sees either the old list or the
  // new one, never half of one.
  const std::string tmp = path + ".new";
  FILE* f = fopen(tmp.c_str(), "w");
  if (!f) return;
  fputs(kSimUsbRootHub, f);
  if (u.plugged) fputs(kUps, f);
  fclose(f);
  rename(tmp.c_str(), path.c_str());
}

void send_all_locked(Ups& u, const void* data, size_t len) {
  for (UpsOpen* o : u.opens) {
    // MSG_DONTWAIT keeps a slow reader from blocking everyone while the mutex is held; a report
    // that does not fit is lost for that reader. MSG_NOSIGNAL avoids SIGPIPE when the far end is
    // gone.
    ssize_t n = send(o->peer, data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)n;
  }
}

void report_locked(Ups& u) {
  const int bat = u.on_battery ? 1 : 0;
  // Charging, discharging, remaining capacity (%), run time to empty (s).
  const struct hiddev_event rec[] = {
      {0x00850044u, !bat}, {0x00850045u, bat}, {0x00850066u, 100}, {0x00850068u, 1800}};
  send_all_locked(u, rec, sizeof(rec));
}

// Nothing is sent on open, so a new reader learns the power state from the next report.
int ups_open(void*, const char*, int, int peer, void** ctx) {
  Ups& u = ups();
  std::lock_guard<std::mutex> lk(u.mu);
  if (!u.plugged) return -ENODEV;
  auto* o = new UpsOpen{peer};
  u.opens.insert(o);
  *ctx = o;
  return 0;
}

void ups_close(void* ctx) {
  auto* o = static_cast<UpsOpen*>(ctx);
  Ups& u = ups();
  {
    std::lock_guard<std::mutex> lk(u.mu);
    // The entry leaves the set under the lock before it is deleted, so no send can reach freed
    // memory.
    u.opens.erase(o);
  }
  delete o;
}

const HalDeviceOps kHiddevOps = {"hiddev", ups_open, nullptr, nullptr, nullptr, nullptr, ups_close};

constexpr const char* kUsage = "ups plug|unplug|battery|mains|report|status | raw <hex bytes>";

// The mutex is not recursive, so it is taken here only for status; the other commands lock inside
// the SIM_Ups calls.
int cmd_ups(const std::vector<std::string>& args, std::vector<std::string>* reply) {
  const std::string sub = args.size() > 1 ? args[1] : "";
  int rc = 0;
  if (sub == "plug" || sub == "unplug") {
    rc = SIM_UpsPlug(sub == "plug");
  } else if (sub == "battery" || sub == "mains") {
    rc = SIM_UpsOnBattery(sub == "battery");
  } else if (sub == "report") {
    rc = SIM_UpsReport();
  } else if (sub == "raw" && args.size() > 2) {
    std::vector<uint8_t> bytes;
    for (size_t k = 2; k < args.size(); ++k) {
      char* end = nullptr;
      const long v = strtol(args[k].c_str(), &end, 16);
      // Accepts one byte per argument, such as 1f or 0x1f; 100 is 256 and is refused. Every
      // argument is checked before sending, so a bad one sends nothing.
      if (args[k].empty() || *end || v < 0 || v > 255) {
        reply->push_back(std::string("ERR usage: ") + kUsage);
        return -1;
      }
      bytes.push_back(static_cast<uint8_t>(v));
    }
    rc = SIM_UpsRaw(bytes.data(), bytes.size());
  } else if (sub == "status" && args.size() == 2) {
    Ups& u = ups();
    std::lock_guard<std::mutex> lk(u.mu);
    reply->push_back(std::string(u.plugged ? "plugged" : "unplugged") + (u.on_battery ? " battery" : " mains") +
                     " opens " + std::to_string(u.opens.size()));
    return 0;
  } else {
    reply->push_back(std::string("ERR usage: ") + kUsage);
    return -1;
  }
  if (rc != 0) reply->push_back("ERR no UPS plugged in");
  return rc;
}

}  // namespace

int SIM_RegisterUsbUps() {
  SIM_RegisterCommand("ups", kUsage, cmd_ups);
  Ups& u = ups();
  {
    // A board starts without a UPS.
    std::lock_guard<std::mutex> lk(u.mu);
    // Entries stay in the set after the shutdown, because ups_close is what removes and frees
    // them.
    for (UpsOpen* o : u.opens) shutdown(o->peer, SHUT_RDWR);
    u.plugged = false;
    u.on_battery = false;
    write_list_locked(u);
  }
  return HAL_RegisterDevice("/dev/hiddev0", &kHiddevOps, nullptr);
}

// Opens cut off by an unplug do not revive on the next plug; the reader has to open the node
// again. on_battery survives an unplug, so a UPS unplugged on battery comes back on battery.
int SIM_UpsPlug(bool plugged) {
  Ups& u = ups();
  std::lock_guard<std::mutex> lk(u.mu);
  u.plugged = plugged;
  write_list_locked(u);
  if (!plugged)
    for (UpsOpen* o : u.opens) shutdown(o->peer, SHUT_RDWR);
  SIM_Journal("ups", "%s", plugged ? "plug" : "unplug");
  return 0;
}

int SIM_UpsOnBattery(bool on_battery) {
  Ups& u = ups();
  std::lock_guard<std::mutex> lk(u.mu);
  if (!u.plugged) return -1;
  u.on_battery = on_battery;
  report_locked(u);
  return 0;
}

int SIM_UpsReport() {
  Ups& u = ups();
  std::lock_guard<std::mutex> lk(u.mu);
  if (!u.plugged) return -1;
  report_locked(u);
  return 0;
}

// The bytes go out exactly as given, so a test can send partial or unknown records.
int SIM_UpsRaw(const void* bytes, size_t len) {
  Ups& u = ups();
  std::lock_guard<std::mutex> lk(u.mu);
  if (!u.plugged) return -1;
  send_all_locked(u, bytes, len);
  return 0;
}

// Also counts opens that were shut down but not yet closed.
int SIM_UpsOpens() {
  Ups& u = ups();
  std::lock_guard<std::mutex> lk(u.mu);
  return static_cast<int>(u.opens.size());
}
