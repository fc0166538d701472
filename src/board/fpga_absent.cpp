// Least form of the FPGA register window until it is built: the revision
// is the one the board serves as its setting "board.rev" (0 when unset).
#include "board/fpga.h"

#include "hal/hal_board.h"

int fpga_get_board_rev() { return static_cast<int>(HAL_BoardSettingInt("board.rev", 0)); }
