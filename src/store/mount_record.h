// Where the mount records read the unit's own address (the owner field):
// eth0's hardware address, through net_info. Tests put an address of their
// own in place of the interface's.
#pragma once

struct tMountRecordNetOps {
  int (*COM_GetMAC)(int flag, const char* iface, void* out);
};

// The live table: the real routine until a test replaces it.
tMountRecordNetOps* MT_RecordNetOps();
void MT_ResetRecordNetOps();
