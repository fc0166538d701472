// The stand-in board's storage units: IDE disks "hd?", SCSI-class disks
// "sd?" and optical drives "scd?"/"sr?", served through hal.
//
// Contract:
// - A unit is declared in the board settings as "disk.N = <image or folder>"
//   with optional "disk.N.<field>" keys, or attached at run time with the
//   same fields. Fields: dev (sda, hdb, scd0 ...), model (or vendor,
//   product, rev), bus (ata, usb, ieee1394), scsi (host:channel:target:lun),
//   sg (generic node number), port (controller port), size (bytes, K/M/G
//   suffix; may exceed the backing file), parts (0 to 3; 0 = no partition
//   table, the data is the whole disk), image (ext2/ext3 image made with
//   mke2fs) or folder (board paths), fs (file system of a folder disk,
//   default ext3; partition 2 of a folder disk with two or more
//   partitions is the folder "<folder>.p2" when it exists; statfs of a
//   mounted partition of a folder disk answers the partition's size and
//   what its folder holds, sim/board_mounts.h), state (ready, notready), sense (zero: TEST UNIT READY
//   answers a check condition with all-zero sense), figures (TOTAL:FREE:INODES,
//   bytes statfs reports for its mounts instead of the backing's), kind
//   (whole: the image is the whole disk, made sparse to size; see below),
//   eio (whole-disk images: a write reaching this byte fails with EIO),
//   busy (1 or yes: its generic node fails to open with EBUSY, as one held
//   open elsewhere), hostname (the host name SCSI_IOCTL_PROBE_HOST answers
//   instead of the one of its bus), ro (1 or yes: a write-protected medium;
//   its block nodes open for writing fail with EROFS).
// - A whole-disk image carries its own table, written by the tools (MBR or
//   GPT, sim/part_table.h); the partition nodes follow it when opened, and
//   /proc/partitions when a unit is attached. It answers HDIO_GETGEO (255
//   heads, 63 sectors) and BLKSSZGET (512). Nothing is dropped: every byte
//   written lands in the file.
// - "disk.sg_names = letters" names the generic nodes "/dev/sga" ...
//   instead of "/dev/sg0" ...; "disk.sg_version" sets the driver version.
// - Whole-disk reads show an MBR (0x55 0xAA at 510, type 0x83 rows for the
//   declared partitions, partition 1 at sector 2048 holding the data); a
//   partition node opens only when that partition exists. Requests answered:
//   SG_GET_VERSION_NUM, SG_IO (INQUIRY, TEST UNIT READY; on optical drives
//   the MMC queries for the loaded disc, cut to the allocation length with
//   its residue), the SCSI bus number, IDLUN and probe-host requests,
//   kHalScsiIoctlGetPortNr, HDIO_GET_IDENTITY, BLKGETSIZE64, BLKGETSIZE;
//   IDE disks answer HDIO_DRIVE_CMD, HDIO_DRIVE_TASK and HDIO_DRIVE_TASKFILE
//   from their fixture blocks (fields in sim/sim_drive_answers.h).
// - Every command block and ATA request a unit is sent is recorded
//   (SIM_DiskCommands), cleared when a disc is loaded.
// - A disc is loaded with SIM_DiscLoad (fields in sim/sim_drive_answers.h);
//   a disc with a folder mounts as iso9660 on that folder.
// - The root holds the board's "/proc/partitions", "/proc/filesystems" and
//   "/proc/ide/hd?/{driver,model,media}" for the attached units, and for IDE
//   disks "identify" and "smart_values" in the kernel's form, rewritten when
//   the temperature is set.
// - The SD card slot is the unit named "cpesda" ("/dev/cpesda",
//   "/dev/cpesda1"): a block device without a generic node.
// - Every "/dev/sd*", "/dev/hd*", "/dev/sg*", "/dev/scd*", "/dev/sr*",
//   "/dev/nst*", "/dev/nosst*", "/dev/cpesda*" path is the stand-in's: a unit it does not
//   have fails to open (ENXIO; ENOENT for generic nodes of the other
//   naming), and no host device is ever opened.
// - Console commands: disk-attach N, disk-detach DEV, disk-notready DEV,
//   disk-ready DEV, disk-list, disk-figures MOUNTPOINT TOTAL FREE INODES
//   (statfs figures of a board mount point, bytes with an optional K/M/G/T
//   suffix; TOTAL 0 drops them; as SIM_SetMountFigures), disk-load DEV
//   KEY=VALUE... (SIM_DiscLoad; mountfail=N fails its next N mounts with
//   EIO), disk-eject DEV, disk-temp DEV DEGREES.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using SimDiskFields = std::map<std::string, std::string>;
struct SimDisc;  // sim/sim_drive_answers.h

int SIM_DiskAttach(const SimDiskFields& fields);  // 0, or -1 with a bad field
int SIM_DiskAttachDeclared(int n);                // attaches disk.N of the settings
int SIM_DisksLoad();                              // every declared disk; count attached
int SIM_DiskDetach(const char* dev);
int SIM_DiskSetReady(const char* dev, bool ready);
void SIM_DisksClear();
// Optical drives: 0, or -1 (no such drive, a field that does not parse).
int SIM_DiscLoad(const char* dev, const SimDiskFields& disc);
int SIM_DiscEject(const char* dev);
// The optical drive a burner names: "/dev/scd0" or "/dev/sr0", or its SCSI
// address (host, target, lun); "" when none.
std::string SIM_DiscDriveOf(const std::string& dev_path);
std::string SIM_DiscDriveAt(int host, int target, int lun);
// The loaded disc of a drive: 0, or -1 without one.
int SIM_DiscGet(const std::string& dev, SimDisc* out);
// Replaces the loaded disc's state after a burn; folder (a board path, ""
// for none) is what its mounts show from now on. 0, or -1 without a disc.
int SIM_DiscPut(const std::string& dev, const SimDisc& disc, const std::string& folder);
// A mount of the node counts against its disc's failing mounts: true when
// this one must fail.
bool SIM_DiscMountFault(const char* board_path);
// IDE disks: the temperature attribute's reading; 0 or -1.
int SIM_DiskSetTemperature(const char* dev, int degrees);
// The command blocks and ATA requests sent to a unit, as hex bytes.
std::vector<std::string> SIM_DiskCommands(const char* dev);
// Opens of stand-in disk nodes so far, failed ones included.
uint64_t SIM_DiskOpens();

// What stands behind a board device path, for the board's mounts.
struct SimDiskBacking {
  enum Kind { kNone, kImage, kFolder } kind = kNone;
  std::string host_path;  // image file or folder on the host
  std::string fstype;     // folder disks: declared type
  // statfs figures of its mounts when set (field figures=TOTAL:FREE:INODES)
  uint64_t fig_total = 0, fig_free = 0, fig_inodes = 0;
  uint64_t part_bytes = 0;  // the partition's size (the whole disk without a table)
};
// 0 with *out filled; 1 when the path is no stand-in disk node; -errno when
// the node fails (ENXIO absent, ENOMEDIUM not ready, EINVAL no file system).
int SIM_DiskBackingOf(const char* board_path, SimDiskBacking* out);

// Where a whole-disk image's node lies in its file: 0 with the image, the
// byte offset and length (the whole disk: 0 and its size); 1 when the path
// is no node of a whole-disk image; -errno when the node fails.
int SIM_DiskExtentOf(const char* board_path, std::string* image, uint64_t* offset, uint64_t* length);

// The board's sync: whole-disk images reach their files; the host's caches
// are left alone.
void SIM_DisksFlush();
