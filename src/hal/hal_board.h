// The board's services behind the hal: what the program asks of the board
// besides its devices (the journal of requests answered in the host's place,
// the board settings, mounts and their file-system figures, power notes,
// setting the clock). The stand-in board installs its table when it starts;
// the hal knows nothing of it.
//
// Contract:
// - HAL_Board() is the live table, never null. Without a board installed
//   (a plain unit test) the defaults answer: the journal goes to the root's
//   "/board/journal" (nothing without a root), settings are empty, mounts are
//   journaled and refused with EPERM, statfs is the root's own file system,
//   no path is a board disk, power notes and clock settings are journaled
//   only.
// - HAL_InstallBoard keeps the pointer (the table must outlive its use);
//   HAL_ResetBoard puts the defaults back. Readers take the table with one
//   load, so installing while other threads call is safe.
// - A board installs its table again whenever its settings are reloaded, so
//   HAL_BoardGeneration changes whenever a setting may have: a value derived
//   from the settings on a hot path is kept until the generation moves.
#pragma once

#include <sys/statfs.h>

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct HalBoardOps {
  // One line "<kind> <text>" of the journal.
  void (*journal)(const char* kind, const char* text);
  // A board setting's text; "" when unset.
  std::string (*setting)(const char* key);
  // As hal_mount/hal_umount2/hal_statfs (hal/hal.h has the contract).
  int (*mount)(const char* source, const char* target, const char* fstype, unsigned long flags,
               const void* data);
  int (*umount)(const char* target, int flags);
  int (*statfs)(const char* path, struct statfs* st);
  // The image file whose bytes a board disk node is exactly: 0 with *image
  // set; 1 when the path is no board disk node; -EISDIR for a disk with no
  // image (a folder), -EINVAL when no one file holds it, other -errno when
  // the node fails.
  int (*disk_image)(const char* board_path, std::string* image);
  // Where a node of a whole-disk image lies in the image: 0 with the file,
  // the byte offset and the length; 1 when the path is no such node; -errno
  // when the node fails.
  int (*disk_extent)(const char* board_path, std::string* image, uint64_t* offset, uint64_t* length);
  // A halt, reboot or kill the board was asked for.
  void (*note_power)(const char* what);
  // Sets the board's wall clock (the program's own, never the host's).
  int (*set_clock)(const struct timespec* ts);
  // Brings what the board's disks hold in cache to their media (hal_sync's
  // first step). Null: nothing beyond the root's file systems.
  void (*flush_disks)();
  // The program's last step before it ends: the board stops its services
  // (the control socket goes). Null or absent: nothing to stop.
  void (*stop)();
  // A program the board acts out in the host's place (a disc burner): argv
  // as it would run (or, argv of one word, a shell line), the answer's exit
  // status the settings give, the child's input and output (-1: none / our
  // own). 0 with *wait_status when the board ran it; 1 when it has no such
  // program. Null or absent: none.
  int (*program)(const std::vector<std::string>& argv, int answer_status, int in_fd, int out_fd, int* wait_status);
};

const HalBoardOps* HAL_Board();
void HAL_InstallBoard(const HalBoardOps* ops);
void HAL_ResetBoard();
uint64_t HAL_BoardGeneration();
// The stop row, when the board has one.
void HAL_BoardStop();
// The program row, when the board has one: 0 with *wait_status, or 1.
int HAL_BoardProgram(const std::vector<std::string>& argv, int answer_status, int in_fd, int out_fd, int* wait_status);
// The defaults, for a board that fills only some rows.
const HalBoardOps& HAL_DefaultBoard();

// RAM disks "/dev/ram<N>": the board keeps each one's contents as the
// folder "/board/ramdisk/ram<N>" under the root, emptied by a format and at
// every start, linked in place by a mount. The folder for a node, or "" when
// the path is no RAM disk.
inline std::string HAL_RamDiskFolder(const std::string& dev) {
  if (dev.size() <= 8 || dev.compare(0, 8, "/dev/ram") != 0 || dev.size() > 11) return "";
  for (size_t i = 8; i < dev.size(); ++i)
    if (dev[i] < '0' || dev[i] > '9') return "";
  return "/board/ramdisk/" + dev.substr(5);
}
constexpr const char* kHalRamDiskRoot = "/board/ramdisk";

// Short forms of the rows.
void HAL_Journal(const char* kind, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
std::string HAL_BoardSetting(const char* key, const std::string& def = "");
long HAL_BoardSettingInt(const char* key, long def);
