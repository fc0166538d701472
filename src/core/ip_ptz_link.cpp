/*
 * Keeps one link table whose default rows answer "no slot" and "no text" until replaced.
 */
#include "core/ip_ptz_link.h"

namespace {

int no_camera(int, int, int) { return kIpPtzNoSlot; }
int no_text(char*, int) { return -1; }

tIpPtzLinkOps g_ops = {no_camera, no_text};

}  // namespace

tIpPtzLinkOps* CORE_IpPtzLinkOps() { return &g_ops; }
void CORE_ResetIpPtzLinkOps() { g_ops = {no_camera, no_text}; }
