#include "net/mail_up_ops.h"

namespace {

int no_clip(tExpInfo*) { return -1; }

constexpr tMailUpOps kMailUpOps = {.EXP_GenDirect = no_clip};
tMailUpOps g_ops = kMailUpOps;

}  // namespace

tMailUpOps* MAIL_UpOps() { return &g_ops; }
void MAIL_ResetUpOps() { g_ops = kMailUpOps; }
