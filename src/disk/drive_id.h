// Drive identity from the text files the IDE driver publishes under
// "/proc/ide" (the identify block and the S.M.A.R.T. values, each 16-bit
// word as four hex digits), and the "ID" file at the root of a mounted disk
// by which the power-on counters know a disk.
#pragma once

#include <cstdint>

struct SmartValuePair {
  uint8_t id;     // attribute asked
  uint8_t value;  // its lowest raw byte
};

// Fills whichever outputs are not null (serial 20, firmware 8, model 40
// characters, each plus a NUL); 0 or -1.
int Dev_GetDevIdentify(const char* dev, char* sn, char* fw, char* model);
// The same from the hex digits of an identify file; 0 or -1.
int Dev_ParseIdentifyHex(const char* hex, int count, char* sn, char* fw, char* model);
// 0 with pair->value set, or -1.
int Dev_GetSmartValue(const char* dev, SmartValuePair* pair);
int Dev_ParseSmartValueHex(const char* hex, int count, SmartValuePair* pair);

// The first line of "<mpt>/ID" cut to fit out (size bytes with the NUL),
// made first when missing; 0 or -1.
int Dev_GetIDViaMount(char* out, int size, const char* mpt);
// Writes the serial of the IDE disk mounted on mpt into "<mpt>/ID"; 0 or -1.
int Dev_MakeIDViaMount(const char* mpt);
// As Dev_GetIDViaMount, for where dev is mounted.
int Dev_GetIDViaDev(char* out, int size, const char* dev);
