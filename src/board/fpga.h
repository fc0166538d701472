// The FPGA register window of the main board.
#pragma once

// The board revision (FPGA ident register, low byte significant); boards
// from revision 245 on mark their video frames and take Smart.Val blocks.
int fpga_get_board_rev();
