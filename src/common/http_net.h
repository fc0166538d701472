// The network subsystem as the HTTP client sees it: the name lookup lives
// in net, above this folder, so the client reaches it through this table.
// net fills the row in NET_InstallOps (net/net_install.h), which the program
// calls before its start-up; tests set rows and reset them.
#pragma once

#include "common/dns_entry.h"

struct tHttpNetOps {
  // A lookup as net/dns_resolver.h documents it: 0 found, -1 or -2 not.
  // Default: nothing found (-1), so a request fails as for an unknown host.
  int (*DNS_GetA)(const char* name, DNS_Entry* entries);
};

// The live table.
tHttpNetOps* HTTP_NetOps();
// Restores the default rows.
void HTTP_ResetNetOps();
