/*
 * Keeps one process-wide table whose default lookup finds nothing until a row is set.
 */
#include "common/http_net.h"

namespace {

int no_lookup(const char*, DNS_Entry*) { return -1; }

constexpr tHttpNetOps kDefaultOps = {no_lookup};
tHttpNetOps g_ops = kDefaultOps;

}  // namespace

tHttpNetOps* HTTP_NetOps() { return &g_ops; }
void HTTP_ResetNetOps() { g_ops = kDefaultOps; }
