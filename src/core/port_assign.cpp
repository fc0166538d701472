/*
 * Keeps the port assignment in step between the configuration block, the setup pages and
 * g_port_service, which remembers what each port item last recorded. DVR_PortSelectCallback drives
 * this: a page load carries the stored assignment into the table and the pages, while an apply
 * releases the old service and stores the new one. Both go through DVR_SetServicePortIdx, and a
 * load that finds a change ends in DVR_PortSelectSync, which writes the service into the pages.
 * pCfg must be set before stored ports are read or written.
 */
#include "core/port_assign.h"

#include <cstring>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "core/serial_ops.h"
#include "net/dial.h"

const char* const kPortNameText[kPortCount] = {"       NONE", " Serial port", "       USB F",
                                               "     USB R-T", "     USB R-B"};
const char* const kPortItemLabel[kPortCount] = {"NONE", "Serial Port", "USB Port-Front",
                                                "USB Port-Rear Top", "USB Port-Rear Bottom"};
const char* const kServiceName[kServiceCount] = {"NONE", "Dial-In/Out",
                                                 "SMS", "GPS", "TEXT", "MOBILE"};

// A set bit s hides service s. Entry 5 is (15 - 5) << 2 = 40, bits 3 and 5, so services 2 and 4
// stay on offer. Bits 0 and 1 are clear in every entry, so NONE and Dial-In/Out are not masked.
constexpr uint32_t port_mask(int k) { return static_cast<uint32_t>(15 - k) << 2; }
const uint32_t kPortServiceMask[16] = {
    port_mask(0),  port_mask(1),  port_mask(2),  port_mask(3), port_mask(4),  port_mask(5),
    port_mask(6),  port_mask(7),  port_mask(8),  port_mask(9), port_mask(10), port_mask(11),
    port_mask(12), port_mask(13), port_mask(14), port_mask(15),
};

namespace {

constexpr int kEvLoad = kOptEvLoad;
constexpr int kEvApply = kOptEvApply;
constexpr int kDialStop = 0;

// The port submenu's value text, one table per port name.
const char* const kPortNameTables[kPortCount][kOptNameLanguages] = {
    {kPortNameText[0]}, {kPortNameText[1]}, {kPortNameText[2]}, {kPortNameText[3]},
    {kPortNameText[4]},
};

// The page of each service and its port submenu; the POS page's is the
// reference for the other ports' values.
struct ServicePage {
  const char* page;
  const char* port_menu;
};
constexpr ServicePage kServicePages[kServiceCount] = {
    {nullptr, nullptr},
    {"Modem Setup", "Dial Port Selection"},
    {"SMS Setup", "Port Selection"},
    {"GPS Setup", "Port Selection"},
    {"Input Setup", "Port Selection"},
    {"Mobile Internet Setup", "Port Selection"},
};
constexpr int kRefService = 4;

// Service per port as last seen on the pages; -1 until a page loads.
int g_port_service[kPortCount] = {-1, -1, -1, -1, -1};

tPortDialOps g_dial = {DIAL_Execute};

// Takes services 1 to 5, since entry 0 has no names. The search starts at the service's page
// because several pages share one submenu name.
OptDesc* port_menu(int service) {
  const ServicePage& sp = kServicePages[service];
  OptDesc* page = FindOptByName(sp.page);
  if (!page) return nullptr;
  return FindOptByNameFrom(page, sp.port_menu);
}

int stored_port(int service) {
  const uint8_t* raw = pCfg->raw;
  switch (service) {
    case 1: return raw[kCfgDialPort];
    // The SMS port is bits 2 to 4 of a shared word: 0x0C gives port 3.
    case 2: return static_cast<int>((rd_be32(raw, kCfgDialOut) >> 2) & 7);
    case 3: return raw[kCfgGpsPort];
    // Read as signed, so a stored 0xFF becomes -1 and matches no port.
    case 4: return static_cast<int8_t>(raw[kCfgPosPort]);
    case 5: return raw[kCfgMobilePort];
    default: return -1;
  }
}

void store_port(int service, int port) {
  uint8_t* raw = pCfg->raw;
  switch (service) {
    case 1: raw[kCfgDialPort] = static_cast<uint8_t>(port); break;
    case 2:
      wr_be32(raw, kCfgDialOut,
              (rd_be32(raw, kCfgDialOut) & ~(7u << 2)) | ((static_cast<uint32_t>(port) & 7) << 2));
      break;
    case 3: raw[kCfgGpsPort] = static_cast<uint8_t>(port); break;
    case 4: raw[kCfgPosPort] = static_cast<uint8_t>(static_cast<int8_t>(port)); break;
    case 5: raw[kCfgMobilePort] = static_cast<uint8_t>(port); break;
    default: break;
  }
}

int port_of_label(const OptDesc* rec) {
  const char* name = OptName(rec);
  for (int p = 0; p < kPortCount; ++p)
    if (strcmp(name, kPortItemLabel[p]) == 0) return p;
  return -1;
}

int32_t* value_word(OptDesc* rec) {
  return rec && rec->kind == kOptValue ? rec->v.arg_vec : nullptr;
}

// Jumps to the opposite end instead of taking a remainder: within 0 to 5, both 6 and 8 give 0.
int wrap(int v, int lo, int hi) {
  if (v > hi) return lo;
  if (v < lo) return hi;
  return v;
}

}  // namespace

int DVR_GetPortService(int port, StateDesc*) {
  for (int s = 1; s < kServiceCount; ++s)
    if (stored_port(s) == port) return s;
  return 0;
}

int DVR_SetServicePortIdx(int event, int service, int port, StateDesc*) {
  if (service < 0 || service >= kServiceCount) return -1;
  if (service == 0) return 0;
  // This runs for a page load too. A port outside 1 to 4 shows NONE, and a missing menu only skips
  // the summary.
  if (OptDesc* menu = port_menu(service); menu && OptIsPage(menu))
    menu->p.summary = kPortNameTables[port >= 1 && port < kPortCount ? port : 0];
  // A page load only shows where things are: the stored assignment and the
  // devices change when the user applies one.
  if (event == kEvLoad) return 0;
  store_port(service, port);
  if (port != 0) {
    if (service == 4 && event == kEvApply) CORE_SerialOps()->POS_OpenFd();
    return 0;
  }
  // Port 0 releases the service. Services 2 and 5 have no device action here, and a failed GPS
  // close is logged without undoing the stored release.
  switch (service) {
    case 1: g_dial.DIAL_Execute(kDialStop, nullptr); break;
    case 3:
      if (CORE_SerialOps()->GPS_DeInit() == -1) COM_DBG("Error! GPS_CloseSerialPort() return error\n");
      break;
    case 4: CORE_SerialOps()->POS_CloseFd(); break;
    default: break;
  }
  return 0;
}

int DVR_PortSelectCallback(int event, OptDesc* rec, StateDesc* sd) {
  const int port = port_of_label(rec);
  int32_t* val = value_word(rec);
  if (!val && rec) COM_DBG("Warnning!! no valid arg_vec found!\n");
  if (port < 0 || !val) return -1;
  const int value = *val;
  int& entry = g_port_service[port];
  switch (event) {
    case kOptEvLoad: {
      // The stored assignment wins over the table. Another port still recorded with the same
      // service is out of date, so its entry returns to -1.
      const int s = DVR_GetPortService(port, sd);
      for (int q = 0; q < kPortCount; ++q) {
        if (q == port || g_port_service[q] != s) continue;
        COM_DBG("[%d][%s] found @ [%d][%s]/[%d][%s]\n", s, kServiceName[s], q, kPortItemLabel[q],
                port, kPortItemLabel[port]);
        DVR_SetServicePortIdx(kEvLoad, s, 0, sd);
        g_port_service[q] = -1;
      }
      if (entry == s) break;
      COM_DBG("[%s] change from %d to %d\n", OptName(rec), entry, s);
      // The page of the service this port carried before drops the port first; -1 means none was
      // recorded, so nothing needs clearing.
      if (entry != -1) DVR_SetServicePortIdx(kEvLoad, entry, 0, sd);
      entry = s;
      DVR_SetServicePortIdx(kEvLoad, s, port, sd);
      DVR_PortSelectSync(rec, s, sd);
      break;
    }
    case kOptEvApply:
      if (value == entry) break;
      COM_DBG("Confirm!! [%s] changed from %d to %d\n", OptName(rec), entry, value);
      // The old service is looked up and released before the new one is stored, since afterwards
      // both could claim the port. Moving port 2 from GPS to TEXT stores 0 for GPS and closes it,
      // then stores 2 for TEXT and opens it.
      DVR_SetServicePortIdx(kEvApply, DVR_GetPortService(port, sd), 0, sd);
      DVR_SetServicePortIdx(kEvApply, value, port, sd);
      entry = value;
      break;
    case kOptEvChanged:
    case kOptEvRestore:
      COM_DBG("[%s] changed from %d to %d\n", OptName(rec), entry, value);
      break;
    default:
      COM_DBG("unsupport action[%d], (idx, i) = (%d, %d)\n", event, port, value);
      break;
  }
  return -1;
}

void DVR_PortSelectSync(OptDesc* rec, int service, StateDesc* sd) {
  if (!rec || rec->kind != kOptValue) return;
  const char* label = OptName(rec);
  if (service != 0) {
    OptDesc* ref = port_menu(kRefService);
    OptDesc* others[kPortCount] = {};
    int n = 0;
    for (int p = 1; ref && p < kPortCount; ++p) {
      if (strcmp(kPortItemLabel[p], label) == 0) continue;
      if (OptDesc* o = FindOptByNameFrom(ref, kPortItemLabel[p]); value_word(o)) others[n++] = o;
    }
    // NONE is never held, and one round over the range ends on NONE at the
    // latest, so a port whose every offer is masked or taken cannot spin.
    auto held = [&](int s) {
      if (s == 0) return false;
      for (int i = 0; i < n; ++i)
        if (others[i]->v.arg_vec[0] == s) return true;
      return false;
    };
    const int lo = rec->v.arg_min, hi = rec->v.arg_max;
    const int range = hi >= lo ? hi - lo + 1 : 1;
    const uint32_t mask =
        sd->brand_idx < static_cast<uint32_t>(kOptBrandWords) ? rec->brand_optmask[sd->brand_idx] : 0;
    const auto masked = [&](int s) { return s >= 0 && s < 32 && ((mask >> s) & 1); };
    // A step of 0 leaves the service as given, even if another port holds it.
    const int step = sd->arg_step;
    int moved = 0;
    while (step != 0 && held(service)) {
      if (moved >= range) {
        service = 0;
        break;
      }
      // With range 0 to 5, step 1 and mask 40, a held 4 moves to 5, which is masked, then 6 wraps
      // to 0 and NONE ends the search. moved is not reset between rounds, so the range bounds all
      // steps together.
      do {
        service = wrap(service + step, lo, hi);
        ++moved;
      } while (masked(service) && moved < range);
      if (masked(service)) {
        service = 0;
        break;
      }
    }
  }
  for (int s = 1; s < kServiceCount; ++s) {
    OptDesc* menu = port_menu(s);
    if (!menu) continue;
    if (int32_t* v = value_word(FindOptByNameFrom(menu, label))) *v = service;
  }
}

int DVR_PortTableService(int port) {
  return port >= 0 && port < kPortCount ? g_port_service[port] : -1;
}

// With -1 in place, the next load treats each port as new and clears no earlier page.
void DVR_ResetPortTable() {
  for (int& s : g_port_service) s = -1;
}

tPortDialOps* PORT_DialOps() { return &g_dial; }
void PORT_ResetDialOps() { g_dial = {DIAL_Execute}; }
