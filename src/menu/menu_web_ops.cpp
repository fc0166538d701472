/*
 * Keeps the table of web functions and its default rows, which store the purge flag and option
 * limit in atomics or just answer 0.
 */
#include "menu/menu_web_ops.h"

#include <atomic>

namespace {

std::atomic<int> g_purge_flag{0};
int set_purge_flag() { return g_purge_flag = 1, 0; }
int clear_purge_flag() { return g_purge_flag = 0, 0; }
std::atomic<int> g_valid_opt{1};
int set_valid_opt_mask(int last) { return g_valid_opt = last, 0; }

int no_listen_port(int, const char*) { return 0; }
int no_reload() { return 0; }
int no_throttle(int) { return 0; }

constexpr tMenuWebOps kWebOps = {set_purge_flag,  clear_purge_flag, set_valid_opt_mask,
                                 no_listen_port, no_reload,        no_throttle};
tMenuWebOps g_web = kWebOps;

}  // namespace

tMenuWebOps* MENU_WebOps() { return &g_web; }
// Restores the rows only; the stored flag and option limit keep their last values.
void MENU_ResetWebOps() { g_web = kWebOps; }
int MENU_WebPurgeFlag() { return g_purge_flag.load(); }
int MENU_WebValidOptMask() { return g_valid_opt.load(); }
