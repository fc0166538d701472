/*
 * Passes port-mapping requests from callers to one worker thread through the shared state g,
 * guarded by its mutex. UPnP_NAT_Control starts the worker when none runs, hands over port and
 * mode, and waits until the answer counter reaches its request number or the limit passes.
 * UPnP_Thread takes the request, releases the mutex and runs UPnP_NAT_Process, which discovers
 * devices and chooses a gateway. map_port then removes the forwardings that already lead to this
 * machine, adds the new one and reads it back. The outcome returns through g.result.
 */
#include "net/upnp.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <pthread.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/runner_policy.h"
#include "hal/root_path.h"

namespace {

// The request state shared by callers and the worker, under mu. A request
// is pending from the caller's hand-over until the worker takes it, then
// processing; `asked` and `answered` count requests, so a caller knows its
// own outcome and a late one finds nobody waiting.
struct UpnpState {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  pthread_t worker{};
  bool running = false;
  // Which worker is the current one: a stopped worker still finishing its
  // request leaves when it sees a newer one started.
  uintptr_t generation = 0;
  // A request is pending while idle and processing are both false, and being carried out while
  // idle is false and processing true. The worker sleeps in every state but the pending one, and a
  // caller may hand over only when idle is true and processing false.
  bool idle = true;
  bool processing = false;
  uint16_t port = 0;
  int mode = 0;
  uint64_t asked = 0;
  uint64_t answered = 0;
  int result = -1;
};
UpnpState g;

// The minissdpd socket resolves under the root: a host daemon's list would
// name devices of the host's network.
constexpr const char* kMiniSsdpdSock = "/var/run/minissdpd.sock";

// Called with mu held; releases it, joins the worker and gives -1.
int stop_worker() {
  printf("Stop UPnP_Thread!!!!!\n");
  // The handle is copied while mu is held, because a caller that gets mu after the unlock may
  // start a new worker and overwrite g.worker. The join has to follow the unlock: the old worker
  // needs mu to leave its loop.
  const pthread_t worker = g.worker;
  g.running = false;
  pthread_cond_broadcast(&g.cond);
  pthread_mutex_unlock(&g.mu);
  pthread_join(worker, nullptr);
  return -1;
}

// The informational queries: printed only.
void print_gateway(const UPNPUrls& urls, const IGDdatas& data) {
  char type[64] = {};
  if (UPNP_GetConnectionTypeInfo(urls.controlURL, data.first.servicetype, type) != UPNPCOMMAND_SUCCESS)
    printf("GetConnectionTypeInfo failed.\n");
  else
    printf("Connection Type : %s\n", type);
  char status[64] = {};
  char last_error[64] = {};
  unsigned uptime = 0;
  if (UPNP_GetStatusInfo(urls.controlURL, data.first.servicetype, status, &uptime, last_error) ==
      UPNPCOMMAND_SUCCESS)
    printf("Status : %s, uptime=%u\n", status, uptime);
  unsigned down = 0, up = 0;
  if (UPNP_GetLinkLayerMaxBitRates(urls.controlURL_CIF, data.CIF.servicetype, &down, &up) == UPNPCOMMAND_SUCCESS)
    printf("MaxBitRateDown : %u bps   MaxBitRateUp %u bps\n", down, up);
}

void print_external(const UPNPUrls& urls, const IGDdatas& data, char* ext) {
  if (UPNP_GetExternalIPAddress(urls.controlURL, data.first.servicetype, ext) != UPNPCOMMAND_SUCCESS)
    printf("GetExternalIPAddress failed.\n");
  else
    printf("ExternalIPAddress = %s\n", ext);
}

// Walks the router's table from index 0 to the first index it cannot read.
int collect_redirects(const UPNPUrls& urls, const IGDdatas& data, const char* lan, tUpnpRedirect* list) {
  int n = 0;
  // The highest index, 99999, has five digits and with its terminator just fills index[6]. Entries
  // are gathered here and deleted only after the walk, since a deletion in between could move
  // later entries to other indexes.
  for (int i = 0; i < 100000; ++i) {
    char index[6];
    snprintf(index, sizeof index, "%d", i);
    // The library call is given no array sizes, so these lengths must hold whatever it writes; a
    // port needs five digits and the terminator.
    char ext_port[6] = {}, client[16] = {}, int_port[6] = {}, proto[4] = {}, desc[80] = {}, enabled[6] = {},
         rhost[64] = {}, duration[16] = {};
    if (UPNP_GetGenericPortMappingEntry(urls.controlURL, data.first.servicetype, index, ext_port, client, int_port,
                                        proto, desc, enabled, rhost, duration) != UPNPCOMMAND_SUCCESS)
      break;
    printf("%2d %s %5s->%s:%-5s '%s' '%s'\n", i, proto, ext_port, client, int_port, desc, enabled);
    UPnP_CollectRedirect(ext_port, client, proto, lan, list, &n);
  }
  return n;
}

// The result of a deletion is not looked at, so one refusal does not keep the others from being
// tried.
void remove_redirects(const UPNPUrls& urls, const IGDdatas& data, const tUpnpRedirect* list, int n) {
  for (int i = 0; i < n; ++i) {
    const char* type = list[i].udp ? "UDP" : "TCP";
    printf("Remove existed Redirect -> Port[ %d ] TYPE[ %s ]!!\n", list[i].port, type);
    const char* proto = UPnP_NormaliseProtocol(type);
    if (!proto) {
      fprintf(stderr, "protocol invalid\n");
      continue;
    }
    char port[6];
    snprintf(port, sizeof port, "%u", list[i].port);
    UPNP_DeletePortMapping(urls.controlURL, data.first.servicetype, port, proto, nullptr);
  }
}

// Steps after the gateway is chosen: clear the old forwardings, add the
// new one and read it back.
int map_port(const UPNPUrls& urls, const IGDdatas& data, const char* lan, uint16_t port, int mode) {
  char ext[40] = {};
  print_gateway(urls, data);
  print_external(urls, data, ext);
  // One element more than the limit, for the zero entry that UPnP_CollectRedirect writes behind
  // the last forwarding.
  tUpnpRedirect list[kUpnpMaxRedirects + 1] = {};
  const int n = collect_redirects(urls, data, lan, list);
  remove_redirects(urls, data, list, n);

  const char* proto = UPnP_NormaliseProtocol(mode == 0 ? "tcp" : "udp");
  if (!proto) {
    printf("invalid protocol\n");
    return 0;
  }
  print_external(urls, data, ext);
  char text[6];
  snprintf(text, sizeof text, "%u", port);
  const int added =
      UPNP_AddPortMapping(urls.controlURL, data.first.servicetype, text, text, lan, "UPnP-Device", proto, nullptr, "0");
  if (added != UPNPCOMMAND_SUCCESS) {
    printf("AddPortMapping(%s, %s, %s) failed\n", text, text, lan);
    return 0;
  }
  // Zeroed so that an empty client afterwards means no entry came back: that, not the call's
  // result, decides below.
  char client[16] = {}, int_port[6] = {}, desc[80] = {}, enabled[6] = {}, duration[16] = {};
  UPNP_GetSpecificPortMappingEntry(urls.controlURL, data.first.servicetype, text, proto, nullptr, client, int_port,
                                   desc, enabled, duration);
  if (!client[0]) {
    printf("GetSpecificPortMappingEntry failed.\n");
    return 0;
  }
  printf("InternalIP:Port = %s:%s\n", client, int_port);
  printf("external %s:%s is redirected to internal %s:%s\n", ext, text, client, int_port);
  printf("Add success\n");
  // The library says success with 0; the caller's success is non-zero.
  return 1;
}

}  // namespace

const char* UPnP_NormaliseProtocol(const char* text) {
  if (!text) return nullptr;
  if (strcasecmp(text, "TCP") == 0) return "TCP";
  if (strcasecmp(text, "UDP") == 0) return "UDP";
  return nullptr;
}

bool UPnP_CollectRedirect(const char* ext_port, const char* client, const char* protocol, const char* lan,
                          tUpnpRedirect* list, int* n) {
  if (*n >= kUpnpMaxRedirects || strcmp(client, lan) != 0) return false;
  char* end = nullptr;
  // "8080" gives 8080. "80x" stops at the x, "0" is the end mark and "70000" exceeds 65535, so
  // these three are refused.
  const unsigned long port = strtoul(ext_port, &end, 10);
  // A port that cannot be one would end the list early.
  if (end == ext_port || *end || port == 0 || port > 65535) return false;
  list[*n] = {static_cast<uint16_t>(port), static_cast<uint8_t>(strcmp(protocol, "TCP") == 0 ? 0 : 1)};
  // The end entry moves along with the count. With 126 entries held, the last one goes to element
  // 126 and the end entry to 127, so the caller's array needs kUpnpMaxRedirects + 1 elements.
  list[++*n] = {0, 0};
  return true;
}

int UPnP_NAT_Process(uint16_t port, int mode) {
  if (!RUN_InTestNetns()) {
    printf("UPnP: no test network namespace, the host's routers are not asked\n");
    printf("%s%d:No IGD UPnP Device found on the network !\n", __func__, __LINE__);
    return 0;
  }
  int error = 0;
  const std::string sock = ROOT_Path(kMiniSsdpdSock);
  UPNPDev* devices = upnpDiscover(kUpnpDiscoverMs, nullptr, sock.c_str(), UPNP_LOCAL_PORT_ANY, 0, 2, &error);
  if (!devices) {
    printf("%s%d:No IGD UPnP Device found on the network !\n", __func__, __LINE__);
    return 0;
  }
  printf("List of UPNP devices found on the network :\n");
  for (const UPNPDev* d = devices; d; d = d->pNext) printf(" desc: %s\n st: %s\n\n", d->descURL, d->st);

  // Zeroed because FreeUPNPUrls below also runs when no gateway filled the structure.
  UPNPUrls urls{};
  IGDdatas data{};
  char lan[16] = {};
  int outcome = 0;
  if (UPNP_GetValidIGD(devices, &urls, &data, lan, sizeof lan) == 0) {
    printf("%s%d:No valid UPNP Internet Gateway Device found.\n", __func__, __LINE__);
  } else {
    printf("Found valid IGD : %s\n", urls.controlURL);
    printf("Local LAN ip address : %s\n", lan);
    outcome = map_port(urls, data, lan, port, mode);
  }
  FreeUPNPUrls(&urls);
  freeUPNPDevlist(devices);
  return outcome;
}

void* UPnP_Thread(void* arg) {
  const uintptr_t mine = reinterpret_cast<uintptr_t>(arg);
  pthread_mutex_lock(&g.mu);
  // Reads g, so mu must be held. The generation check matters when a new worker has set running to
  // true again before the old one looked.
  auto stopped = [mine] { return !g.running || g.generation != mine; };
  for (;;) {
    while ((g.idle || g.processing) && !stopped()) pthread_cond_wait(&g.cond, &g.mu);
    if (stopped()) break;
    printf("Wake up UPnP_Thread!!!!!\n");
    g.processing = true;
    const uint16_t port = g.port;
    const int mode = g.mode;
    const uint64_t seq = g.asked;
    // The network work runs without mu, so callers can meanwhile time out or be refused at once.
    // processing stays true, which keeps a newer worker from taking the same request.
    pthread_mutex_unlock(&g.mu);
    const int outcome = UPnP_NAT_Process(port, mode);
    pthread_mutex_lock(&g.mu);
    g.result = outcome;
    g.answered = seq;
    g.processing = false;
    g.idle = true;
    // Wakes the waiting caller and also a newer worker that processing held back.
    pthread_cond_broadcast(&g.cond);
    printf("%s%d: UPnP_NAT_Process exit.\n", __func__, __LINE__);
  }
  // A request handed over just before the stop is answered: not done.
  if (!g.idle && g.generation == mine) {
    // Only the current generation answers here. If a newer worker has been started, the pending
    // request is left for it to carry out.
    g.result = 0;
    g.answered = g.asked;
    g.idle = true;
    pthread_cond_broadcast(&g.cond);
  }
  pthread_mutex_unlock(&g.mu);
  printf("UPnP_Thread exit!\n");
  return nullptr;
}

int UPnP_NAT_Control(uint16_t port, int mode) {
  // Taken before the lock, so time spent waiting for mu counts towards the limit.
  const struct timespec deadline = CLK_Deadline(CLOCK_MONOTONIC, kUpnpLimitMs);
  pthread_mutex_lock(&g.mu);
  if (!g.running) {
    printf("Creating UPnP_NAT Thread!!!!\n");
    const uintptr_t next = g.generation + 1;
    const int err = pthread_create(&g.worker, nullptr, UPnP_Thread, reinterpret_cast<void*>(next));
    if (err != 0) {
      pthread_mutex_unlock(&g.mu);
      printf("%s, %d: Error Create Thread for UPnP_NAT_Process\n", __func__, __LINE__);
      return 0;
    }
    // The new thread cannot read g before this caller releases mu, so it finds its own generation
    // and running already set. Otherwise it would take itself for stopped and leave.
    g.generation = next;
    g.running = true;
  }
  // Placed after the start, so stop_worker has a thread to join.
  if (port == 0 && mode == -1) return stop_worker();

  // One request at a time: a second is not queued.
  if (!g.idle || g.processing) {
    pthread_mutex_unlock(&g.mu);
    return 0;
  }
  g.port = port;
  g.mode = mode;
  // If asked was 4, this request is number 5 and the wait ends once answered reaches 5. After a
  // timeout the worker still finishes number 5, and further requests are refused until then; the
  // next one is number 6, which the late answer cannot satisfy.
  const uint64_t seq = ++g.asked;
  g.idle = false;
  pthread_cond_broadcast(&g.cond);
  int err = 0;
  while (g.answered < seq && err != ETIMEDOUT) err = CLK_CondTimedWait(&g.cond, &g.mu, &deadline, CLOCK_MONOTONIC);
  // The counter decides, not the wait's error, so an answer that arrives just at the limit still
  // counts.
  const bool done = g.answered >= seq;
  const int result = g.result;
  pthread_mutex_unlock(&g.mu);
  if (!done) {
    printf("%s: UPnP_NAT Time limit(90 sec). Timeout !!!\n", __func__);
    return 0;
  }
  printf("UPnP_NAT connect result=%d\n", result);
  return result;
}
