// SCSI commands through the Linux SCSI generic driver (SG_IO), the plain
// commands discovery needs and the map from SCSI addresses to generic nodes.
#pragma once

#include "disk/dev_info.h"

// The one SG_IO path every SCSI command takes: the driver's version, then
// the transfer. 0 sent (the header tells how it ended: info, statuses,
// resid); -1 version unreadable; -2 driver older than 30000 (*version set);
// -3 SG_IO failed, errno kept.
int Dev_SgIo(int fd, sg_io_hdr_t* h, int* version);
// The driver's version number, or -1 when the node does not say.
int Dev_SgVersion(int fd);
// Host (bus number), channel, target and lun of an open unit: 0, or -1 with
// *failed_step 0 when the bus number failed, 1 when the IDLUN request did.
int Dev_ReadScsiAddress(int fd, int addr[4], int* failed_step);

// 0 success; -1 driver version unreadable; -2 driver older than 30000;
// -3 SG_IO failed; -4 check condition with sense data.
int Dev_ExecMMC(MmcRequest* req, int fd, int verbose);
// 1 after a successful INQUIRY (model: normalised vendor and product, 24+1 chars).
int Dev_Inquiry(const char* name, int fd, char* model);
// 1 ready; 0 after three failed tries 1 s apart.
int Dev_TestUnitReady(const char* name, int fd);
// Fills 32 rows; returns the number of ready nodes.
int Dev_BuildSgMap(SgMapEntry* map);
// 0 ready; 1 not ready; -1 no match or a failed step.
int Dev_SdToSg(char* sg, const char* sd);
int Dev_SgToSd(char* sd, const char* sg);

// Letters and digits kept, space runs collapsed, the rest dropped, one
// trailing space removed; looks at most limit characters of text.
void Dev_NormaliseModel(char* text, int limit);
