/*
 * Tells an NFS server, by a single SunRPC call, that a "host:/path" source is no longer mounted.
 * The source and the mount options are parsed into host, path, port and transport, the host is
 * resolved to IPv4, and a client handle is opened over TCP or UDP. Anything short of a successful
 * reply comes back as 1, success as 0.
 */
#include "disk/nfs_umount.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

#include "common/debug_print.h"
#include "disk/disk_mount.h"

namespace {

constexpr unsigned long kMountProg = 100005;
constexpr unsigned long kMountVers = 1;
constexpr unsigned long kMountProcUmnt = 3;

// Stands in for the DNS module's lookup until it is merged: numeric
// addresses and the host's resolver, IPv4 only.
int resolve_ipv4(const char* host, struct in_addr* out) {
  if (inet_pton(AF_INET, host, out) == 1) return 0;
  struct addrinfo hints = {}, *res = nullptr;
  hints.ai_family = AF_INET;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return -1;
  *out = reinterpret_cast<struct sockaddr_in*>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return 0;
}

}  // namespace

bool_t Dev_XdrDirPath(XDR* xdrs, char** path) { return xdr_string(xdrs, path, 1024); }

int Dev_NfsUmountRpc(const char* src, const char* opts) {
  const char* colon = src ? strchr(src, ':') : nullptr;
  if (!colon) return 1;
  char host[81], path[81];
  snprintf(host, sizeof(host), "%.*s", static_cast<int>(colon - src), src);
  snprintf(path, sizeof(path), "%s", colon + 1);
  // Port 0 makes the RPC library ask the server's portmapper for the port; a mountport= option
  // avoids that query.
  unsigned short port = 0;
  bool tcp = false;
  if (opts) {
    if (const char* a = strstr(opts, "addr=")) {
      a += 5;
      size_t n = strcspn(a, ",");
      snprintf(host, sizeof(host), "%.*s", static_cast<int>(n), a);
    }
    if (const char* p = strstr(opts, "mountport=")) {
      if (p[10] >= '0' && p[10] <= '9') port = static_cast<unsigned short>(atoi(p + 10));
    }
    tcp = strstr(opts, "tcp") && !strstr(opts, "notcp");
  }
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  if (resolve_ipv4(host, &addr.sin_addr) != 0) return 1;
  addr.sin_port = htons(port);

  CLIENT* clnt = nullptr;
  int sock = RPC_ANYSOCK;
  if (tcp) {
    clnt = clnttcp_create(&addr, kMountProg, kMountVers, &sock, 0, 0);
    if (!clnt) {
      COM_DBG("%s\n", clnt_spcreateerror("Cannot MOUNTPROG RPC (tcp)"));
      sock = RPC_ANYSOCK;
      // A failed TCP attempt may have left a portmapper answer in addr, so the wanted port is put
      // back before UDP is tried.
      addr.sin_port = htons(port);
    }
  }
  if (!clnt) {
    // An unanswered UDP request is sent again every 3 seconds until the 20-second total given to
    // clnt_call runs out.
    struct timeval retry = {3, 0};
    clnt = clntudp_create(&addr, kMountProg, kMountVers, retry, &sock);
    if (!clnt) {
      COM_DBG("%s\n", clnt_spcreateerror("Cannot MOUNTPROG RPC"));
      return 1;
    }
  }
  clnt->cl_auth = authunix_create_default();
  struct timeval total = {20, 0};
  // xdr_string takes the address of a char pointer, which the array itself cannot provide.
  char* arg = path;
  enum clnt_stat st = clnt_call(clnt, kMountProcUmnt, reinterpret_cast<xdrproc_t>(Dev_XdrDirPath),
                                reinterpret_cast<caddr_t>(&arg), reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void)), nullptr,
                                total);
  if (st != RPC_SUCCESS) COM_DBG("%s\n", clnt_sperror(clnt, "Bad UMNT RPC"));
  // clnt_destroy does not release the auth handle, so it goes first, while clnt can still be read.
  auth_destroy(clnt->cl_auth);
  clnt_destroy(clnt);
  return st == RPC_SUCCESS ? 0 : 1;
}
