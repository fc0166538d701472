/*
 * Reads a drive's serial, firmware, model and S.M.A.R.T. values from the IDE driver's hex text,
 * and keeps the "ID" file of a mounted disk. The parsers work on digits alone, and the Dev_Get
 * routines find the file, hand over the digits and free them. Dev_GetIDViaMount ties both halves
 * together: when the file is missing it has Dev_MakeIDViaMount write the serial, then reads it
 * back.
 */
#include "disk/drive_id.h"

#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/debug_print.h"
#include "common/file_util.h"
#include "disk/disk_mount.h"
#include "hal/hal.h"
#include "hal/root_path.h"

namespace {

// The model starts at digit 108 and takes 40 characters of two digits each: 108 + 80 = 188.
constexpr int kIdentifyDigits = 188;  // through the model's last word

// Digits that are not hex read as zero instead of failing.
int hex_byte(const char* p) {
  char two[3] = {p[0], p[1], '\0'};
  return static_cast<int>(strtol(two, nullptr, 16));
}

// A null out means the field is not wanted. Otherwise it needs chars + 1 bytes; padding blanks are
// kept.
void copy_text(char* out, const char* hex, int chars) {
  if (!out) return;
  for (int i = 0; i < chars; ++i) out[i] = static_cast<char>(hex_byte(hex + 2 * i));
  out[chars] = '\0';
}

const char* base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The hex digits of a /proc/ide file; count, or -1 when it does not open.
int read_proc_hex(const char* dev, const char* file, char** hex, bool log_open) {
  // The proc folder is named after the bare drive, so "/dev/hda" becomes "/proc/ide/hda/...". On
  // success the caller frees *hex.
  char path[96];
  snprintf(path, sizeof(path), "/proc/ide/%s/%s", base_name(dev), file);
  int fd = hal_open(path, O_RDONLY);
  if (fd < 0) {
    // A missing file is normal for a drive the IDE driver does not handle, so it is not logged.
    if (log_open && errno != ENOENT) COM_DBG("open(%s) error : %s\n", path, strerror(errno));
    return -1;
  }
  int count = COM_ReadHexDataInStrFormat(fd, hex);
  hal_close(fd);
  return count;
}

}  // namespace

int Dev_ParseIdentifyHex(const char* hex, int count, char* sn, char* fw, char* model) {
  if (!hex || count < kIdentifyDigits) {
    COM_DBG("count error : (count, size, limit) = (%d, %d, %d)\n", count, count / 2, kIdentifyDigits / 2);
    return -1;
  }
  // Each word is printed high byte first, so the digits are the text in reading order.
  copy_text(sn, hex + 40, 20);
  // Four digits make a word: the serial at digit 40 is word 10, the firmware at 92 word 23 and the
  // model at 108 word 27.
  copy_text(fw, hex + 92, 8);
  copy_text(model, hex + 108, 40);
  return 0;
}

int Dev_GetDevIdentify(const char* dev, char* sn, char* fw, char* model) {
  if (!dev || (!sn && !fw && !model)) {
    COM_DBG("Invalid input : (pDevPath, pSN, pFwRev, pModel) = (%p, %p, %p, %p)\n", static_cast<const void*>(dev),
            static_cast<void*>(sn), static_cast<void*>(fw), static_cast<void*>(model));
    return -1;
  }
  char* hex = nullptr;
  int count = read_proc_hex(dev, "identify", &hex, false);
  if (count < 0) return -1;
  int rc = Dev_ParseIdentifyHex(hex, count, sn, fw, model);
  free(hex);
  return rc;
}

// The first slot with the asked id wins; pair->value stays untouched when none has it.
int Dev_ParseSmartValueHex(const char* hex, int count, SmartValuePair* pair) {
  if (!hex || !pair || count < 30) return -1;
  // Slot k's id is the low byte of word 1 + 6k, its first raw byte the high byte of word 3 + 6k.
  for (int at = 6; at + 8 <= count; at += 24) {
    // For slot 1 the id is at digit 30, the low byte of word 7, and its raw byte at digit 36, the
    // high byte of word 9. The loop bound covers both.
    if (hex_byte(hex + at) != pair->id) continue;
    pair->value = static_cast<uint8_t>(hex_byte(hex + at + 6));
    return 0;
  }
  return -1;
}

int Dev_GetSmartValue(const char* dev, SmartValuePair* pair) {
  if (!dev || !pair) {
    COM_DBG("Invalid Input : (pDev, pSmart) = (%s, %p)\n", dev ? dev : "(null)", static_cast<void*>(pair));
    return -1;
  }
  char* hex = nullptr;
  int count = read_proc_hex(dev, "smart_values", &hex, true);
  if (count < 0) return -1;
  int rc = Dev_ParseSmartValueHex(hex, count, pair);
  free(hex);
  return rc;
}

int Dev_MakeIDViaMount(const char* mpt) {
  if (!mpt) return -1;
  char dev[128];
  if (Dev_GetDevViaMount(dev, mpt) != 0) return -1;
  // Only these names have a folder under "/proc/ide".
  if (strncmp(dev, "/dev/hd", 7) != 0) return -1;
  // The identify file belongs to the drive, so the partition number goes: "/dev/hda1" becomes
  // "/dev/hda".
  size_t n = strlen(dev);
  while (n > 0 && isdigit(static_cast<unsigned char>(dev[n - 1]))) dev[--n] = '\0';
  char sn[21];
  if (Dev_GetDevIdentify(dev, sn, nullptr, nullptr) != 0) return -1;
  return COM_SaveID(mpt, sn);
}

int Dev_GetIDViaMount(char* out, int size, const char* mpt) {
  if (!out || !mpt || size <= 0) {
    COM_DBG("(%p, %p) : Null ptr\n", static_cast<void*>(out), static_cast<const void*>(mpt));
    return -1;
  }
  char path[300];
  snprintf(path, sizeof(path), "%s/%s", mpt, "ID");
  FILE* f = ROOT_Fopen(path, "r");
  if (!f) {
    // The result is not checked because the second open tells whether a file is there now.
    Dev_MakeIDViaMount(mpt);
    f = ROOT_Fopen(path, "r");
    if (!f) {
      COM_DBG("fopen(%s) error : %s\n", path, strerror(errno));
      return -1;
    }
  }
  char line[256] = {};
  // An empty file gives an empty identifier and still counts as success.
  if (!fgets(line, sizeof(line), f)) line[0] = '\0';
  fclose(f);
  line[strcspn(line, "\r\n")] = '\0';
  // The caller's record decides the room: a longer identifier is cut, never overrun.
  snprintf(out, static_cast<size_t>(size), "%s", line);
  return 0;
}

int Dev_GetIDViaDev(char* out, int size, const char* dev) {
  if (!out || !dev) {
    COM_DBG("(%p, %p) : Null ptr\n", static_cast<void*>(out), static_cast<const void*>(dev));
    return -1;
  }
  char mpt[256];
  // The lookup takes dev as a prefix, so a whole disk's name finds its first mounted partition.
  if (Dev_GetMPT(dev, mpt) != 0) return -1;
  return Dev_GetIDViaMount(out, size, mpt);
}
