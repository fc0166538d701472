// The file-system repair at start: after a power loss, a disk-error reboot
// or for a disk the store marked as possibly damaged, the disk is checked
// with a message on every monitor; a failed or cancelled check asks whether
// the disk is to be formatted, and the unit reboots when anything was done.
//
// The prompt state (StateDesc::proc_disk) is shared with the key handlers:
// they set 4 (ESC, or any key during a check), 5 (ENTER) and 7 (show the
// question again); this routine sets 1, 2, 3 and finally 0.
#pragma once

#include <cstdint>

struct StateDesc;

enum : int32_t {
  kProcDiskIdle = 0,
  kProcDiskRepair = 1,
  kProcDiskConfirm = 2,
  kProcDiskQuestion = 3,
  kProcDiskCancel = 4,
  kProcDiskEnter = 5,
  kProcDiskRedraw = 7,
};

constexpr uint32_t kRepairCausePower = 2;
constexpr uint32_t kRepairCauseDiskError = 0x04000005;

// Event-log codes of the repair.
constexpr uint32_t kLogRepairStart = 0x04000009;
constexpr uint32_t kLogRepairOk = 0x04000011;
constexpr uint32_t kLogRepairCancel = 0x0400000C;
constexpr uint32_t kLogRepairFail = 0x0400000D;
constexpr uint32_t kLogFormatCancel = 0x0400000B;
constexpr uint32_t kLogFormat = 0x04000004;

// The calls tests must see or script; the default rows are the real ones.
struct tDiskRepairOps {
  int (*repair_hd)(const char* dev, int force, int repeat);
  int (*partition_format_hd)(char* dev, int journal);
  // Takes the disk's data partition out of use before the check.
  int (*release_disk)(const char* dev);
};
tDiskRepairOps* CORE_DiskRepairOps();
void CORE_ResetDiskRepairOps();

// The repair cause of the last boot (0, power loss or disk-error reboot);
// *dev_value gets the logged device of a disk-error reboot, or -1.
uint32_t DVR_RepairCause(StateDesc* sd, int64_t* dev_value);
// Runs the repair; 1 when the unit reboots (the exit routine was asked),
// else 0.
int DVR_RepairDisksAtStart(StateDesc* sd);
