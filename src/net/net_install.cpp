/*
 * Points rows of the configuration and HTTP tables at this layer's interface and DNS routines.
 */
#include "net/net_install.h"

#include "common/config_ops.h"
#include "common/http_net.h"
#include "net/dns_resolver.h"
#include "net/interfaces_file.h"

void NET_InstallOps() {
  tCfgNetOps* ops = CFG_NetOps();
  ops->set_interface = set_interface;
  ops->DVR_WriteInterfacesFile = DVR_WriteInterfacesFile;
  HTTP_NetOps()->DNS_GetA = DNS_GetA;
}
