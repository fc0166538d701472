/*
 * Translates between device numbers and node names, and supplies the fixed list of nodes that
 * discovery walks. Names with drive letters are built from the pattern table and
 * Dev_AppendDriveLetters, the others by appending a number. Dev_CheckPartition stands apart: it
 * opens a node and looks for the partition-table signature.
 */
#include "disk/dev_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/debug_print.h"
#include "hal/hal.h"

namespace {

// A '?' in the pattern stands for drive letters, with any partition number after them; a pattern
// without it gets the minor appended as a number.
struct MajorRow {
  int major;
  int max_minor;  // highest minor within one device
  int first;      // index of the row's first device
  const char* pattern;
};

// Majors that continue a series start at a later device: major 22 begins at index 2, so its minor
// 65 is device 65 / 64 + 2 = 3, partition 1, or /dev/hdd1. The row with major -1 ends the search.
constexpr MajorRow kMajors[] = {
    {1, 250, 0, "/dev/ram"},       {3, 63, 0, "/dev/hd?"},  {8, 15, 0, "/dev/sd?"},
    {9, 255, 0, "/dev/md"},        {11, 255, 0, "/dev/scd"}, {21, 255, 0, "/dev/sg"},
    {22, 63, 2, "/dev/hd?"},       {31, 4, 0, "/dev/mtdblock"}, {33, 63, 4, "/dev/hd?"},
    {34, 63, 6, "/dev/hd?"},       {56, 63, 8, "/dev/hd?"},  {57, 63, 10, "/dev/hd?"},
    {65, 15, 16, "/dev/sd?"},      {66, 15, 32, "/dev/sd?"}, {67, 15, 48, "/dev/sd?"},
    {68, 15, 64, "/dev/sd?"},      {69, 15, 80, "/dev/sd?"}, {70, 15, 96, "/dev/sd?"},
    {71, 15, 112, "/dev/sd?"},     {-1, 0, 0, nullptr},
};

struct NodeTable {
  char names[kDevNodeCount][14];
  // The five loops must add up to kDevNodeCount (26 + 12 + 12 + 6 + 5 = 61), and the sd names must
  // stay first, because Dev_Get derives device numbers from their index.
  NodeTable() {
    int n = 0;
    for (int i = 0; i < 26; ++i) snprintf(names[n++], sizeof(names[0]), "/dev/sd%c", 'a' + i);
    for (int i = 0; i < 12; ++i) snprintf(names[n++], sizeof(names[0]), "/dev/scd%d", i);
    for (int i = 0; i < 12; ++i) snprintf(names[n++], sizeof(names[0]), "/dev/sr%d", i);
    for (int i = 0; i < 6; ++i) snprintf(names[n++], sizeof(names[0]), "/dev/nst%d", i);
    for (int i = 0; i < 5; ++i) snprintf(names[n++], sizeof(names[0]), "/dev/nosst%d", i);
  }
};

}  // namespace

const char* Dev_NodeName(int i) {
  static const NodeTable table;
  return (i >= 0 && i < kDevNodeCount) ? table.names[i] : nullptr;
}

int Dev_MakeDevName(char* buf, int num, int numeric) {
  if (numeric) return sprintf(buf, "/dev/sg%d", num);
  if (num > 25) {
    COM_DBG("k = %d, out of range\n", num);
    return sprintf(buf, "/dev/sgxx");
  }
  return sprintf(buf, "/dev/sg%c", 'a' + num);
}

void Dev_AppendDriveLetters(int index, char* text, int cont) {
  // The leading letter goes in first. It counts from 1, hence the one taken off when cont is set:
  // index 26 recurses with 1 for 'a', then adds 26 % 26 = 0, giving "aa".
  if (index >= 26) Dev_AppendDriveLetters(index / 26, text, 1);
  size_t len = strlen(text);
  text[len] = static_cast<char>('a' + index % 26 - (cont ? 1 : 0));
  text[len + 1] = '\0';
}

int Dev_ConvertMajorMinor(int major, int minor, char* out) {
  bool seen = false;
  for (const MajorRow* r = kMajors; r->major != -1; ++r) {
    if (r->major != major) continue;
    seen = true;
    const char* q = strchr(r->pattern, '?');
    if (!q) {
      if (minor <= r->max_minor) {
        sprintf(out, "%s%d", r->pattern, minor);
        return 0;
      }
      COM_DBG("invalid (major, minor) = (%d, %d)\n", major, minor);
      continue;
    }
    size_t plen = static_cast<size_t>(q - r->pattern);
    memcpy(out, r->pattern, plen);
    out[plen] = '\0';
    Dev_AppendDriveLetters(minor / (r->max_minor + 1) + r->first, out, 0);
    int part = minor % (r->max_minor + 1);
    if (part != 0) sprintf(out + strlen(out), "%d", part);
    return 0;
  }
  return seen ? 1 : -1;
}

int Dev_CheckPartition(const char* dev) {
  int fd = hal_open(dev, O_RDONLY);
  if (fd < 0) {
    // A missing node or device is an ordinary answer and is not logged.
    if (errno != ENOENT && errno != ENXIO) COM_DBG("open(%s) failed : %s\n", dev, strerror(errno));
    return -1;
  }
  int rc = 0;
  unsigned char sig[2];
  // The signature is the last two bytes of the first 512-byte sector.
  if (hal_lseek(fd, 510, SEEK_SET) != 510) {
    COM_DBG("lseek(%s) error : %s\n", dev, strerror(errno));
    rc = 1;
  } else if (hal_read(fd, sig, 2) != 2) {
    COM_DBG("read(%s) error : %s\n", dev, strerror(errno));
    rc = 2;
  } else {
    rc = (sig[0] == 0x55 && sig[1] == 0xAA) ? 0 : 1;
  }
  hal_close(fd);
  return rc;
}
