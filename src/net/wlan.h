// Wireless interfaces: finding and bringing them up, scanning for access
// points, and configuring one through the wireless tools (or, for an RT73
// adapter, through its driver's station file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The device record the wireless page fills.
struct tWLANDev {
  char name[16];
  uint32_t mode;        // 1 ad-hoc, else infrastructure
  char essid[64];       // empty: any network
  uint32_t auth;        // 0 open, 1 shared (restricted)
  uint32_t encryption;  // 0 off, 1 WEP, 2 WPA (refused)
  uint32_t key_level;   // 0 WEP 64-bit, 1 WEP 128-bit
  uint32_t key_index;   // 1-4
  char phrase[64];      // 5 (64-bit) or 13 (128-bit) characters
  char hex_key[27];     // 10 (64-bit) or 26 (128-bit) hex digits
  uint32_t dhcp;        // 1: the address comes from DHCP
};

// One access point of a scan.
struct tWLANAP {
  char mac[64];
  int32_t mode;  // 0 managed, 1 otherwise
  char essid[64];  // as printed, quotes included
  int32_t encryption;
  int32_t channel;
};

// The station file of the RT73 driver (a link; its folder is made at start).
constexpr const char* kWLANRT73Config = "/etc/Wireless/RT73STA/rt73sta.dat";
constexpr const char* kWLANProtoRT73 = "RT73 WLAN";

// The wireless interfaces found, each brought up: *names (malloc, the caller
// frees, must come in null) holds one 16-byte name per interface. The count;
// -1 when none or when *names was not null.
int WLAN_Init(char (**names)[16]);
// One scan ("/sbin/iwlist <name> scan"): *list (malloc, must come in null)
// holds its records. The count, or -1.
int WLAN_SubListAP(const char* name, tWLANAP** list);
// The records of iwlist's scan output text; as WLAN_SubListAP.
int WLAN_ParseScan(const char* text, size_t len, tWLANAP** list);
// Three scans 0.6 s apart; the access points seen at least twice, by MAC
// text in descending order. The count, or -1 when no scan found any.
int WLAN_ListAP(const char* name, tWLANAP** list);
void WLAN_PrintAPList(int count, const tWLANAP* list);
// Applies the settings: 0, or -1 (also after writing the RT73 file, which
// that driver reads itself). WEP keys go to the driver by request, never on
// a command line; WPA is refused.
int WLAN_SetDev(const tWLANDev* dev);
// iwconfig's argument vector for the record, and the WEP key's bytes (empty
// without WEP); the count of errors found, each logged.
int WLAN_IwconfigWords(const tWLANDev* dev, std::vector<std::string>* words, std::string* key);
// Writes the RT73 station file (0600): the count of invalid keys written,
// 1 when the file cannot be opened.
int WLAN_WriteRT73Config(const tWLANDev* dev);
// 1 associated (mac, when given, 64 bytes, gets the access point's address), 0 not,
// -1 when iwconfig printed no access-point line.
int WLAN_GetpDevAssociateAPMAC(const char* name, char* mac);
int WLAN_IfUp(const char* name);
int WLAN_IfDown(const char* name);
