// The factory tests of the storage ports: a known pattern written to each
// IDE disk, USB or IEEE-1394 stick and the SD card, and read back.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// One IDE position (hda-hdd).
struct tTestIdeDev {
  uint32_t kind;     // 1 hard disk, 2 CD/DVD, 0 none
  char model[24];    // 23 characters of the drive identity
  char mnt[16];      // mount point of partition 1
  char fs[16];       // its file-system type
  uint8_t reserved[4];
};
static_assert(sizeof(tTestIdeDev) == 64);

// One removable device.
struct tTestUsbDev {
  char model[24];     // INQUIRY, or "SD Card(%4d MB)"
  char sg_name[16];   // SCSI generic node
  char dev_name[16];  // block node
  char kind;          // 'U' USB, 'S' IEEE-1394, 'I' IDE, '?' other
  char status[13];    // "OK", "OK(RO)", "Not Ready", "FAIL(G)", "FAIL(M)", "FAIL(W)"
  uint32_t flags;     // kTestUsbMounted once mounted
  int32_t port;       // USB port 1-4, -1 when not found
};
static_assert(sizeof(tTestUsbDev) == 80);
static_assert(offsetof(tTestUsbDev, status) == 57 && offsetof(tTestUsbDev, flags) == 72);

constexpr uint32_t kTestUsbMounted = 0x10000;
constexpr int kTestIdeSlots = 4;
constexpr int kTestUsbMax = 16;

// IDE: the table filled from "/proc/ide" and the drive identities; 0, or -1
// for a null table.
int test_program_scan_ide(tTestIdeDev* tab);
// 0 when the 136-byte pattern went onto the disk's partition 1 and came back
// equal; -1 otherwise.
int test_program_test_disk(const tTestIdeDev* tab, int pos);
// 1 when one of hda-hdd sits on SCSI bus number bus.
int test_program_is_ide_bus(int bus);

// Removable devices: tested up to max; count = devices found. 0, or -1
// when the pattern file cannot be made.
int test_program_test_usb(tTestUsbDev* tab, int* count, int max);
int test_program_test_sd(tTestUsbDev* tab, int* count, int max);
// The steps, for tests.
int test_program_generate_test_pattern(const char* path);
int test_program_scan_usb(tTestUsbDev* tab, int* count, int max);
int test_program_scan_sd(tTestUsbDev* tab, int* count, int max);
int test_program_probe_host(tTestUsbDev* dev);
int test_program_get_usb_port(int sg_fd);
// 0; -1 no mount folder, -2 nothing mounted, -3 copy or check failed.
int test_program_test_usb_disk(tTestUsbDev* dev);
// 0, or -1 when the pattern could not be copied under mnt or read back whole.
int test_program_copy_verify(const char* mnt);

// How the pattern is read back from the stick; tests install a reader that
// damages what the medium returns.
struct tMenuStorageOps {
  ssize_t (*read)(int fd, void* buf, size_t count);
};
tMenuStorageOps* MENU_StorageOps();
void MENU_ResetStorageOps();
