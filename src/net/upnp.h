// UPnP port mapping: the router, as an Internet Gateway Device, is asked to
// forward one external port to the same port of the recorder. One worker
// thread makes the requests (miniupnpc); a caller waits for the outcome at
// most kUpnpLimitMs on the clock seam.
//
// Contract:
// - UPnP_NAT_Control(port, mode): mode 0 maps TCP, any other UDP. Non-zero
//   when the forwarding was added and read back; 0 when it failed, when a
//   request is already pending or in progress (answered at once, not
//   queued), or when the limit passed (the late outcome is dropped).
//   Port 0 with mode -1 stops the worker, joining it (after the request in
//   progress, if any), and gives -1; without a worker one is started first.
//   The first request starts the worker.
// - Routers are asked only inside a network namespace a test made (the
//   runner policy's rule for network programs): elsewhere no device is
//   found and the outcome is 0, so the host's own router is never changed.
#pragma once

#include <cstdint>

constexpr int64_t kUpnpLimitMs = 90000;
constexpr int kUpnpDiscoverMs = 2000;
// Forwardings towards the recorder collected before the new one is added.
constexpr int kUpnpMaxRedirects = 127;

int UPnP_NAT_Control(uint16_t port, int mode);
// The worker's body: one request per wake-up until the stop.
void* UPnP_Thread(void* arg);
// One request, on the calling thread: non-zero on success, 0 on failure.
int UPnP_NAT_Process(uint16_t port, int mode);
// "TCP" or "UDP" when text is one of them in any letter case; else null.
const char* UPnP_NormaliseProtocol(const char* text);

// A forwarding that the router holds towards the recorder.
struct tUpnpRedirect {
  uint16_t port;  // external port; 0 ends a list
  uint8_t udp;    // 0 TCP, 1 any other protocol
};
// Adds one entry of the router's forwarding table to list (n entries of at
// most kUpnpMaxRedirects) when its internal client is lan. The texts are
// the router's. True when added.
bool UPnP_CollectRedirect(const char* ext_port, const char* client, const char* protocol, const char* lan,
                          tUpnpRedirect* list, int* n);
