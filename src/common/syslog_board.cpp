/*
 * Keeps one shared table of I2C transfers, whose default rows return -1 until a caller overwrites
 * them.
 */
#include "common/syslog_board.h"

namespace {

int no_read(int, uint32_t, int, uint8_t*) { return -1; }
int no_send(int, uint32_t, int, const uint8_t*) { return -1; }

constexpr tSysLogBoardOps kDefaultOps = {no_read, no_send};
tSysLogBoardOps g_ops = kDefaultOps;

}  // namespace

tSysLogBoardOps* SYSLOG_BoardOps() { return &g_ops; }
void SYSLOG_ResetBoardOps() { g_ops = kDefaultOps; }
