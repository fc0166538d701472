// Device discovery: which storage units are attached now, with their model,
// SCSI address, nodes, readiness, bus and file-system figures.
#pragma once

#include "disk/dev_info.h"

int Dev_RescanScsiBus();
// The bus of an open SCSI node by its host's name: kHostTypeUsb, kHostType1394
// or kHostTypeAta for any other host.
int Dev_HostType(int fd, const char* name);
// Fills up to 32 cleared records; returns the count.
int Dev_Get(tDevInfo* dev);
// 0 already mounted; 1 measured through a temporary mount; -1 failure.
int Dev_GetHDStat(tDevInfo* dev, unsigned fs_index);

struct tDevTestMenu {
  char sg[12];
  char sd[12];
  char dev[12];
  int major;
  int minor;
};
void Dev_ShowTestMenu(const tDevTestMenu* t);
// Runs the menu's entries that query a drive: the disc information of the
// record's dev and sg nodes, and the temperature (0xC2) of its dev. Their
// result; -1 for any other entry.
int Dev_RunTestMenuItem(const tDevTestMenu* t, int item);
