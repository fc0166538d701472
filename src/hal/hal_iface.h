// Requests on an interface socket (struct ifreq): the one way the program
// asks a network interface's driver anything.
//
// Contract:
// - hal_ifreq(fd, request, ifr): when a stand-in is registered for
//   ifr->ifr_name (exact name or fnmatch pattern) the request goes to it and
//   the descriptor is not used; any other name goes to the kernel as
//   ioctl(fd, request, ifr). The result is that of ioctl: 0 (or the
//   request's value), or -1 with errno set.
// - Drivers the host does not have (the traffic shaper, the Wi-Fi stick)
//   are stand-ins of the board; eth0 and the rest are the kernel's.
#pragma once

#include <net/if.h>

#include <string>
#include <vector>

// Private request words of the network drivers; no host header has them.
constexpr unsigned long kHalSiocDevPrivate = 0x89F0UL;  // SIOCDEVPRIVATE
constexpr unsigned short kShaperSetDev = 1;             // the shaper's requests, in ifr_data
constexpr unsigned short kShaperSetSpeed = 2;

// The shaper driver's request block, pointed at by ifr_data.
struct tShaperConf {
  unsigned short cmd;
  union {
    char name[14];
    unsigned int speed;  // bits per second
  } u;
};

// Returns 0, or -errno.
using HalIfHandler = int (*)(void* dev, unsigned long request, struct ifreq* ifr);
int HAL_RegisterIface(const char* pattern, HalIfHandler handler, void* dev);
void HAL_UnregisterIface(const char* pattern);
// The interfaces the stand-ins are: the names registered without a
// pattern. The host's interface list lacks them.
std::vector<std::string> HAL_StandInIfaceNames();

int hal_ifreq(int fd, unsigned long request, struct ifreq* ifr);
