// The network calls of the core (alerts, DDNS), behind one table so that
// tests see what is queued and script the DDNS service.
#pragma once

#include <cstdint>

struct tDdnsParms;

struct tCoreNetOps {
  int (*Alert_BuildnAdd_tAlertAlarmStruct)(int dest, int kind, uint8_t* body, const void* extra,
                                           int extra_size);
  int (*get_ddns_parms)(tDdnsParms* out);
  int (*save_ddns_parms)(const tDdnsParms* rec);
  int (*DDNS_Update)(const char* ifname, const char* model, const char* version);
};

// The live table: the network's own routines until a test replaces rows.
tCoreNetOps* CORE_NetOps();
void CORE_ResetNetOps();
