/*
 * Points the HTTP table's address lookup at the resolver's DNS_GetA.
 */
#include "net/net_ops.h"

#include "common/http_net.h"
#include "net/dns_resolver.h"

void NET_InstallOps() { HTTP_NetOps()->DNS_GetA = DNS_GetA; }
