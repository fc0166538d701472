// The stand-in disc burner: cdrecord, growisofs and a continuing mkisofs
// acted out on the stand-in optical drives (sim/sim_disks.h), taken through
// the runner's board-program row (hal/hal_board.h) after the runner policy
// has journaled the line.
//
// Contract:
// - A disc's bytes live in "/board/disc/<dev>.img" under the root, by block
//   (2,048 bytes): every session at the block it was written to. The last
//   session's tree is taken out into "/board/disc/<dev>.tree", which the
//   drive's iso9660 mounts show from then on.
// - cdrecord names its drive with dev=HOST,TARGET,LUN. "blank=..." empties
//   a rewritable disc (status blank, no session) and fails (exit 1) on a
//   write-once one. Writing takes the image from its input ("-") or the
//   file named last, stores it as the disc's next session and leaves the
//   disc appendable with -multi, complete without. An image that is no
//   ISO 9660 (an image maker that failed), a complete disc or no disc: exit
//   1, nothing written. A line without data ("-load") does nothing: exit 0.
// - growisofs -Z DEV runs genisoimage with the options after the device
//   and the result is the disc's only session; -M DEV appends a session made
//   with genisoimage -M on the disc's image and its own last-session and
//   next-block figures. The disc stays appendable.
// - After a write or a blank the drive's answers follow the disc: sessions,
//   tracks (the open one counted while appendable), the table of contents
//   (session starts, the lead-out at the next block) and the last track.
// - mkisofs -M ... -C ... runs genisoimage with the disc's image and its
//   own figures in their place; the image goes to the program's output.
// - A shell line joining these and image makers with "|" or "&&" runs part
//   by part through the runner, "|" a pipe between them.
// - While writing it writes "/var/burn_frac" (three native u32: the
//   percentage, then the blocks written and the blocks in all) at 0 and
//   every tenth of the image. The board setting "burner.frac" (a comma list,
//   "VALUExCOUNT" for a repeat) writes its percentages instead, one every
//   "burner.frac_ms" of the board clock (0 by default), the first after
//   one such wait.
// - A status scripted by the settings ("answer.cdrecord = 3") fails the
//   burn with it: the input is taken, nothing written.
#pragma once

#include <string>
#include <vector>

// The board-program row: 0 with *wait_status when the burner took the
// program, 1 when it is not one of its programs.
int SIM_BurnerRun(const std::vector<std::string>& argv, int answer_status, int in_fd, int out_fd, int* wait_status);

// The board path of a drive's disc image ("/board/disc/scd0.img").
std::string SIM_BurnerImage(const std::string& dev);
