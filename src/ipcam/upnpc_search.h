// LAN camera discovery for the core's device search: an SSDP search for
// UPnP root devices (maker, model and web address from their description
// documents) and the ACTi broadcast probe, merged into one list.
//
// Answers come from anyone on the LAN: a device is kept only under a
// dotted IPv4 address of the unit's own subnet, and every text is cut to
// its field, also when the answer does not end it.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

struct UnitInfo;

constexpr int kUpnpcMaxDevices = 128;
constexpr int kActiAnswerSize = 176;

struct tUpnpcDevice {
  uint32_t addr;  // network order
  char ip[16];
  char manufacturer[16];
  char presentation_url[32];
  char model_name[64];
  char model_number[64];
};

// Both searches: the number of devices, *list a new array of that many
// units (the caller's to free); with none found *list is left untouched.
int UPNPC_Search(UnitInfo** list);
// One SSDP answer from sender: 1 when it added a device to the array of
// count (description fetched, presentation URL present), else 0. own and
// mask are the unit's address and netmask in network order.
int UPNPC_ParseSearchReply(const char* reply, const struct sockaddr_in* sender, tUpnpcDevice** devices, int count,
                           uint32_t own, uint32_t mask);
// The description address of an SSDP answer (after "http://") into url:
// url, or null when the LOCATION is missing, not a dotted IPv4 address of
// the unit's subnet; *addr its address in network order.
const char* UPNPC_ReadLocation(const char* reply, uint32_t own, uint32_t mask, uint32_t* addr, char* url,
                               size_t size);
// The maker, model and web address texts of a description document.
void UPNPC_ReadDescription(const char* doc, tUpnpcDevice* dev);
// The ACTi probe: the number of devices it appended to the array of count.
int UPNPC_SearchACTiDevice(tUpnpcDevice** devices, int count);
// The texts of an ACTi answer into dev: 0, or -1 when it is not one.
int UPNPC_ReadACTiAnswer(const uint8_t* data, int len, tUpnpcDevice* dev);
void UPNPC_PrintList(int count, const tUpnpcDevice* devices);
