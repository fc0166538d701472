#include "core/serial_ops.h"

namespace {

// No GPS and no POS: no text for the records, every POS step succeeds.
int rec_sentence_absent(char*, int) { return 0; }
int rec_data_absent(int, char*, int) { return 0; }
int step_absent() { return 0; }
int open_db_absent(int, const char*) { return 0; }
int config_state_absent(int, uint8_t*) { return 0; }
int chk_absent(int, int) { return -1; }
int draw_absent(int, int, const char*, int) { return 0; }

constexpr tCoreSerialOps kSerialOps = {
    rec_sentence_absent, rec_data_absent, step_absent, step_absent,
    open_db_absent,      step_absent,     step_absent, config_state_absent, step_absent,
    chk_absent,          draw_absent,
};
tCoreSerialOps g_ops = kSerialOps;

}  // namespace

tCoreSerialOps* CORE_SerialOps() { return &g_ops; }
void CORE_ResetSerialOps() { g_ops = kSerialOps; }
