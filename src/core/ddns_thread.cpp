/*
 * Runs one background thread that sleeps, then makes a pass: a DDNS refresh when the pass counter
 * is full, a UPnP check and an LED step. What a pass must remember lives in a tDdnsState on the
 * thread's own stack, so it needs no lock. The result of the LED step sets the length of the next
 * sleep. The thread handle and its running flag are plain variables, so start and join belong on
 * one thread.
 */
#include "core/ddns_thread.h"

#include <arpa/inet.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board/fpga.h"
#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/http_client.h"
#include "common/net_info.h"
#include "common/state/state_desc.h"
#include "core/alarm_out.h"
#include "core/menu_ops.h"
#include "core/net_ops.h"
#include "hal/hal_board.h"
#include "net/ddns.h"
#include "net/upnp.h"

namespace {

constexpr uint32_t kNetDdnsOn = 0x10;
// The test is "not more than 299", so in whole seconds the next check comes once 300 have passed.
constexpr time_t kUpnpRecheckSec = 299;
constexpr const char* kLookupPath = "/nic/ipreferrer.php";

int lan_from_eth0(uint8_t out[4]) {
  uint32_t w = 0;
  if (COM_GetNetInfo(NETINFO_IP_WORD, "eth0", &w) != 0) {
    memset(out, 0, 4);
    return -1;
  }
  memcpy(out, &w, 4);  // the word holds the octets in network order
  return 0;
}
constexpr tDdnsOps kOps = {lan_from_eth0};
tDdnsOps g_ops = kOps;

pthread_t g_thread;
bool g_running = false;

// Brand 243 registers only when its public address changed.
void refresh_243(StateDesc* sd, tDdnsState* st) {
  tDdnsParms p{};
  if (CORE_NetOps()->get_ddns_parms(&p) != 0) return;
  const std::string url = DDNS_ServiceHost(243) + kLookupPath;
  char* reply = nullptr;
  const int n = COM_GetHttpContent(url.c_str(), &reply, nullptr);
  char ip[sizeof st->public_ip] = {};
  const bool got = n > 0 && reply && DVR_ParseLookupReply(reply, ip, sizeof ip);
  // The address has been copied into ip by now, and free accepts the null of a request without a
  // reply.
  free(reply);
  if (!got) return;  // no answer or not an address: nothing to register
  if (strcmp(ip, st->public_ip) == 0) {
    printf("public ip not change,tavik ddns needn't update!!\n");
    return;
  }
  snprintf(st->public_ip, sizeof st->public_ip, "%s", ip);
  CORE_NetOps()->DDNS_Update("eth0", sd->model_name, sd->fw_version);
}

void upnp_pass(StateDesc* sd, tDdnsState* st, uint32_t net) {
  const uint8_t* raw = sd->pCfg->raw;
  // Skipped when, of the bits 0x100, 0x20, 0x02 and 0x01, just 0x02 is set: 0x12 is skipped, 0x03
  // goes on.
  if (!CFG_UpnpOn(raw) || (net & 0x123) == 2) return;
  const int port = rd_be16(raw, kCfgWord2188);
  const time_t now = CLK_Time(nullptr);
  // The first pass maps the port at once and sets the stamp; LAN addresses are compared from the
  // next check on.
  if (st->upnp_stamp == 0) {
    UPnP_NAT_Control(static_cast<uint16_t>(port), 0);
    st->upnp_stamp = now;
    return;
  }
  if (now - st->upnp_stamp <= kUpnpRecheckSec) return;
  uint8_t lan[4] = {};
  // The default row gives four zero bytes when it fails, so losing the address and getting it back
  // both count as a change.
  g_ops.lan_address(lan);
  if (memcmp(lan, st->lan, 4) != 0) {
    printf("=====LAN IP CHANGEED of WAN connect fail!! UPDATE UPnP Info !!======\n");
    CORE_MenuOps()->UPnP_broadcast_stop();
    CORE_MenuOps()->UPnP_broadcast(sd);
    UPnP_NAT_Control(static_cast<uint16_t>(port), 0);
    memcpy(st->lan, lan, 4);
  }
  st->upnp_stamp = now;
}

// Upgrade state 1 blinks both LEDs together, 2 alternately; any other
// switches them off once. True while a pattern runs.
bool led_pass(int state, tDdnsState* st) {
  if (state == 1 || state == 2) {
    st->led_phase = !st->led_phase;
    const int a = st->led_phase ? 1 : 0;
    fpga_set_status_led6(a);
    fpga_set_status_led7(state == 1 ? a : !a);
    st->leds_on = true;
    return true;
  }
  // leds_on makes this a single write after a pattern ends; ordinary passes leave the LEDs alone.
  if (st->leds_on) {
    fpga_set_status_led6(0);
    fpga_set_status_led7(0);
    st->leds_on = false;
  }
  return false;
}

}  // namespace

tDdnsOps* CORE_DdnsOps() { return &g_ops; }
void CORE_ResetDdnsOps() { g_ops = kOps; }

int DVR_DdnsInterval(unsigned brand) { return brand == 2 || brand == 7 ? 1800 : 600; }

bool DVR_ParseLookupReply(const char* reply, char* out, size_t cap) {
  if (!reply || !out || cap == 0) return false;
  out[0] = 0;
  const char* p = reply;
  static const char kMarker[] = "exit_code|0";
  if (strncmp(p, kMarker, sizeof kMarker - 1) == 0) {
    p += sizeof kMarker - 1;
    while (*p == '\r' || *p == '\n') ++p;
  }
  const size_t len = strcspn(p, "\r\n");
  // One byte of cap is kept for the terminator, so a cap of 20 takes at most 19 characters.
  if (len == 0 || len >= cap) return false;
  memcpy(out, p, len);
  out[len] = 0;
  in_addr a{};
  if (inet_pton(AF_INET, out, &a) != 1) {
    out[0] = 0;
    return false;
  }
  return true;
}

bool DVR_DdnsPass(StateDesc* sd, tDdnsState* st) {
  ++st->passes;
  if (!sd->test_mode && sd->pCfg) {
    const uint32_t net = rd_be32(sd->pCfg->raw, kCfgNet1);
    // The count is of passes, not seconds: 600 passes take about 10 minutes at 1 s each, but 2.5
    // minutes at the 250 ms of a running LED pattern.
    if (st->passes >= st->interval) {
      if (net & kNetDdnsOn) {
        if (sd->brand_id == 243) refresh_243(sd, st);
        else CORE_NetOps()->DDNS_Update("eth0", sd->model_name, sd->fw_version);
      }
      st->passes = 0;
    }
    upnp_pass(sd, st, net);
  }
  return led_pass(DVR_GetUpgradeState(), st);
}

void* DDNSUpThread(void* arg) {
  StateDesc* sd = static_cast<StateDesc*>(arg);
  tDdnsState st;
  st.interval = st.passes = DVR_DdnsInterval(sd->brand_id);
  // Taken before the first pass, so only a later change of address renews the mapping.
  g_ops.lan_address(st.lan);
  DVR_ThreadEnter(kThDDNS);
  while (!sd->ipcam_start.load() && !ProgExit.load()) CLK_SleepMs(100);
  bool fast = false;
  while (!ProgExit.load()) {
    CLK_SleepMs(fast ? 250 : 1000);
    // Looked at again after the sleep, so that no network call starts once the exit flag is set.
    if (ProgExit.load()) break;
    fast = DVR_DdnsPass(sd, &st);
  }
  DVR_ThreadLeave(kThDDNS);
  printf("DDNSUpThread(): Exit DDNSUpThread successfully.\n");
  return nullptr;
}

int DVR_StartDdnsThread(StateDesc* sd) {
  if (g_running) return 0;
  if (pthread_create(&g_thread, nullptr, DDNSUpThread, sd) != 0) return -1;
  // Set only after the thread exists, as the join relies on it to know that g_thread is valid.
  g_running = true;
  return 0;
}

void DVR_JoinDdnsThread() {
  if (!g_running) return;
  pthread_join(g_thread, nullptr);
  g_running = false;
}
