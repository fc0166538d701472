/*
 * Sends SCSI commands through SG_IO and pairs block device names with generic nodes by comparing
 * their four-number SCSI addresses. Each mapping reads the address of the given node, closes it,
 * then opens candidates until one answers with the same address. The ready test and the inquiry
 * open and close their own descriptor, while the MMC command runs on one the caller keeps. All
 * three check the sg version and build their request with the same header helper. MMC records
 * start as copies of a template, whose sense pointer leads to one static buffer, so a second
 * command overwrites the sense bytes of the first.
 */
#include "export/scsi_query.h"

#include <fcntl.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/debug_print.h"
#include "disk/dev_names.h"
#include "disk/scsi_generic.h"
#include "hal/hal.h"

// Source and line, as these lines have always begun.
#define AT COM_FILE_TAG, __LINE__

namespace {

// The sg driver reports its version as one number, 30000 for 3.0.0, the first with the sg_io_hdr_t
// interface used here.
constexpr int kSgVersion3 = 30000;
constexpr unsigned kTimeoutMs = 20000;
constexpr int kInquiryLen = 96;
constexpr int kHostNameLen = 96;

uint8_t g_sense[64];  // shared by every MMC command record

// The four IDE names take places 0 to 3 and the device module's names follow from 4. Searches run
// in this order, so it decides which of two names for one drive is found.
struct DevTable {
  char names[kScsiDevCount][14];
  DevTable() {
    int n = 0;
    for (char c = 'a'; c <= 'd'; ++c) snprintf(names[n++], sizeof(names[0]), "/dev/hd%c", c);
    // The device module's walk: sd, scd, sr, nst, nosst.
    for (int i = 0; i < kDevNodeCount; ++i) snprintf(names[n++], sizeof(names[0]), "%s", Dev_NodeName(i));
  }
};
// The constructor writes this many names without checking the bound, so the header's count has to
// change together with the device module's.
static_assert(4 + kDevNodeCount == kScsiDevCount);

// The index stays within the table, so SCSI_DevName never hands strcmp a null here.
bool in_table(const char* name) {
  for (int i = 0; i < kScsiDevCount; ++i)
    if (strcmp(SCSI_DevName(i), name) == 0) return true;
  return false;
}

struct Template {
  uint8_t cdb[12];
  uint32_t cdb_len;
  uint32_t data_len;
  const char* name;
};
// Indexed by MmcTemplate, so the rows must keep the enum's order. Where a command carries an
// allocation length, data_len repeats it: INQUIRY has 0x60 in its fifth byte and 96 here. Change
// both together, or the drive and the transfer disagree on the size.
constexpr Template kTemplates[kMmcTemplateCount] = {
    {{0x46, 0x02, 0, 0, 0, 0, 0, 0, 0x08, 0}, 10, 8, "GET CONFIGURATION"},
    {{0x12, 0, 0, 0, 0x60, 0}, 6, 96, "INQUIRY"},
    {{0, 0, 0, 0, 0, 0}, 6, 0, "TEST UNIT READY"},
    {{0x5C, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0}, 10, 12, "READ BUFFER CAPACITY"},
    {{0x43, 0, 0, 0, 0, 0, 0, 0, 0x04, 0}, 10, 4, "READ TOC/PMA/ATIP"},
    {{0x51, 0, 0, 0, 0, 0, 0, 0, 0x22, 0}, 10, 34, "READ DISC INFORMATION"},
    {{0x52, 0x01, 0, 0, 0, 0x01, 0, 0, 0x24, 0}, 10, 36, "READ TRACK INFORMATION"},
    {{0xAD, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0, 0}, 12, 4, "READ DVD STRUCTURE"},
    {{0x23, 0, 0, 0, 0, 0, 0, 0, 0xFC, 0}, 10, 252, "READ FORMAT CAPACITIES"},
    {{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 10, 8, "READ CAPACITY"},
};

// The header stores pointers, not copies, so the command, data and sense buffers must outlive the
// SG_IO call. Clearing it first leaves every field not set here at zero.
void fill_hdr(sg_io_hdr_t* h, int dir, const uint8_t* cdb, int cdb_len, void* data, unsigned len, uint8_t* sense,
              int sense_len) {
  memset(h, 0, sizeof(*h));
  h->interface_id = 'S';
  h->dxfer_direction = dir;
  h->cmd_len = static_cast<unsigned char>(cdb_len);
  h->cmdp = const_cast<uint8_t*>(cdb);
  h->dxferp = data;
  h->dxfer_len = len;
  h->sbp = sense;
  h->mx_sb_len = static_cast<unsigned char>(sense_len);
  h->timeout = kTimeoutMs;
}

bool is_sg_v3(int fd) { return Dev_SgVersion(fd) >= kSgVersion3; }

// Bytes as "0x%02x " (or upper case), ten to a line.
void print_sense(const uint8_t* s, int n, bool upper) {
  // Twelve bytes print as a row of ten and a row of two; the closing newline is left out when the
  // last row was full. With n at 0 the pointer is not read.
  for (int i = 0; i < n; ++i) {
    printf(upper ? "0x%02X " : "0x%02x ", s[i]);
    if (i % 10 == 9) printf("\n");
  }
  if (n % 10) printf("\n");
}

// Prints offset, hex and text, 16 bytes to a row. A short last row is padded with three blanks per
// absent byte to keep the text column in line: 20 bytes give a second row of 4 values and 12 pads.
void dump(const uint8_t* d, unsigned len) {
  for (unsigned off = 0; off < len; off += 16) {
    const unsigned n = len - off < 16 ? len - off : 16;
    char text[17] = {};
    printf("%04xh  ", off);
    for (unsigned i = 0; i < 16; ++i) {
      if (i < n) {
        printf("%02X ", d[off + i]);
        // Control bytes become dots; a zero byte left in place would end the printed text early.
        text[i] = d[off + i] < 32 ? '.' : static_cast<char>(d[off + i]);
      } else {
        printf("   ");
      }
    }
    printf(n == 16 ? "|%.16s|\n" : "|%-.16s|\n", text);
  }
}

// The SCSI address of a block or generic node; -1 when it does not open or answer.
int address_of(const char* name, int flags, int addr[4]) {
  int fd = hal_open(name, flags);
  if (fd < 0) return -1;
  int rc = Dev_ReadScsiAddress(fd, addr, nullptr);
  hal_close(fd);
  return rc;
}

}  // namespace

// The table is built on the first call and lives until exit, so the returned pointers stay valid.
// An index outside 0 to 64 gives null.
const char* SCSI_DevName(int i) {
  static const DevTable table;
  return i >= 0 && i < kScsiDevCount ? table.names[i] : nullptr;
}

tMmcCmd MMC_Template(MmcTemplate which) {
  const Template& t = kTemplates[which];
  // The record starts zeroed, which leaves data null: for a template that transfers data the
  // caller must set it before sending. The 12 template bytes go into a 16-byte cdb whose tail
  // stays zero.
  tMmcCmd c;
  memset(&c, 0, sizeof(c));
  c.opcode = t.cdb[0];
  snprintf(c.name, sizeof(c.name), "%s", t.name);
  c.direction = t.data_len ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
  c.cdb_len = t.cdb_len;
  memcpy(c.cdb, t.cdb, sizeof(t.cdb));
  c.data_len = t.data_len;
  c.sense = g_sense;
  c.sense_len = sizeof(g_sense);
  c.timeout = kTimeoutMs;
  return c;
}

// Reads the block device's address, then walks the generic nodes until one reports the same four
// numbers. Names outside the table are refused before anything is opened.
int sd_to_sg(char* sg, const char* sd) {
  if (!sg) {
    printf("%s:%d: sg device points to NULL\n", AT);
    return -1;
  }
  if (!sd) {
    printf("%s:%d: sd device points to NULL\n", AT);
    return -1;
  }
  if (!in_table(sd)) {
    printf("Unable to locate device %s\n", sd);
    printf("Maybe need more device(> than %d)\n", kScsiDevCount);
    return -1;
  }
  int fd = hal_open(sd, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return -1;
  // On failure step tells which of the two address queries went wrong, 0 being the bus number; it
  // only selects the message.
  int want[4], step = 0;
  int rc = Dev_ReadScsiAddress(fd, want, &step);
  hal_close(fd);
  if (rc != 0) {
    if (step == 0) printf("%s:%d: get bus No. ioctl on %s failed\n", AT, sd);
    else printf("%s:%d: get IDLUN ioctl on %s failed\n", AT, sd);
    return -1;
  }
  int numeric = 1, failures = 0;
  for (int k = 0; k < kScsiSgNodes; ++k) {
    char name[16];
    Dev_MakeDevName(name, k, numeric);
    int sfd = hal_open(name, O_RDWR | O_NONBLOCK);
    if (sfd < 0 && k == 0 && errno == ENOENT) {
      numeric = 0;  // no "/dev/sg0": this system names its generic nodes with letters
      Dev_MakeDevName(name, k, numeric);
      sfd = hal_open(name, O_RDWR | O_NONBLOCK);
    }
    if (sfd < 0) {
      if (errno == EBUSY) continue;  // someone holds it: not a sign the nodes ran out
      // Counts failed opens in a row; a successful open resets the count and a busy node leaves it
      // alone. With nodes 0 to 3 present and no match, 4 is the first failure and 20 the
      // seventeenth, which ends the search. A gap of up to 16 numbers is stepped over.
      if (++failures >= kScsiSgFailLimit) break;
      continue;
    }
    failures = 0;
    int addr[4];
    // Both the query and the comparison must succeed; a node that opens but does not answer is
    // passed over, with the failure count already reset.
    bool match = Dev_ReadScsiAddress(sfd, addr, nullptr) == 0 && memcmp(addr, want, sizeof(want)) == 0;
    hal_close(sfd);
    if (match) {
      snprintf(sg, 256, "%s", name);
      return 0;
    }
  }
  printf("search all /dev/sg but find none\n");
  return -1;
}

// The reverse search opens every table name in turn, and the first with a matching address wins.
// Names that do not open or answer are skipped.
int sg_to_sd(char* sd, const char* sg) {
  if (!sd || !sg || strncmp(sg, "/dev/sg", 7) != 0) {
    printf("%s:%d: %s is not a sg device \n", AT, sg ? sg : "(null)");
    return -1;
  }
  int fd = hal_open(sg, O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    printf("%s:%d: open device %s fail\n", AT, sg);
    return -1;
  }
  int want[4], step = 0;
  int rc = Dev_ReadScsiAddress(fd, want, &step);
  hal_close(fd);
  if (rc != 0) {
    if (step == 0) printf("%s:%d get bus No. ioctl on %s failed", AT, sg);
    else printf("%s:%d get LUDIN ioctl on %s failed", AT, sg);
    return -1;
  }
  for (int i = 0; i < kScsiDevCount; ++i) {
    const char* name = SCSI_DevName(i);
    int addr[4];
    if (address_of(name, O_RDONLY | O_NONBLOCK, addr) != 0 || memcmp(addr, want, sizeof(want)) != 0) continue;
    printf("%s --> %s \n", sg, name);
    // The caller's buffer must hold a table entry, at most 14 bytes with the terminator.
    strcpy(sd, name);
    return 0;
  }
  return -1;
}

int scsi_test_unit_ready(const char* sg_name) {
  if (!sg_name) {
    printf("sg_name points to null\n");
    return -1;
  }
  int fd = hal_open(sg_name, O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    char what[320];
    snprintf(what, sizeof(what), "%s:%d  error opening file: %s", AT, sg_name);
    perror(what);
    return -1;
  }
  if (!is_sg_v3(fd)) {
    printf("%s:%d : %s doesn't seem to be an new sg device\n", AT, sg_name);
    hal_close(fd);
    return 1;
  }
  // Only the command bytes are taken from the template; the sense data goes to a local buffer, so
  // the shared one is left untouched.
  const tMmcCmd t = MMC_Template(kMmcTestUnitReady);
  uint8_t sense[32] = {};
  sg_io_hdr_t h;
  fill_hdr(&h, SG_DXFER_NONE, t.cdb, static_cast<int>(t.cdb_len), nullptr, 0, sense, sizeof(sense));
  if (Dev_SgIo(fd, &h, nullptr) != 0) {
    // errno is saved first because printf and hal_close may change it.
    int err = errno;
    printf("%s:%d Test Unit Ready SG_IO ioctl error(%d):%s\n", AT, err, strerror(err));
    hal_close(fd);
    return 1;
  }
  hal_close(fd);
  // A successful ioctl only means the command was delivered. The unit counts as ready when the
  // info bits and the SCSI, host and driver statuses are all clear.
  if ((h.info & SG_INFO_OK_MASK) == SG_INFO_OK && !h.masked_status && !h.host_status && !h.driver_status)
    return 0;
  // Just one cause is printed, sense data before the bare status values. The length is held to the
  // 32 bytes of the local buffer.
  if (h.sb_len_wr > 0) {
    printf("TEST UNIT READY sense data: ");
    print_sense(sense, h.sb_len_wr < sizeof(sense) ? static_cast<int>(h.sb_len_wr) : static_cast<int>(sizeof(sense)), false);
  } else if (h.masked_status) {
    printf("TEST UNIT READY SCSI status=0x%x\n", h.status);
  } else if (h.host_status) {
    printf("TEST UNIT READY host_status=0x%x\n", h.host_status);
  } else if (h.driver_status) {
    printf("TEST UNIT READY driver_status=0x%x\n", h.driver_status);
  } else {
    printf("TEST UNIT READY unexpected error\n");
  }
  printf("Test Unit Ready failed so unit may _not_ be ready!\n");
  return -1;
}

int scsi_inq(const char* sg_name, char* model, int* host_type) {
  if (!sg_name || !model) {
    printf("%s:%d Variable sg_name or model_name points to null\n", AT);
    return -1;
  }
  int fd = hal_open(sg_name, O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    printf("%s:%d  Open device on %s error(%d):%s.\n", AT, sg_name, err, strerror(err));
    return -1;
  }
  if (!is_sg_v3(fd)) {
    printf("%s:%d : %s doesn't seem to be an new sg device\n", AT, sg_name);
    hal_close(fd);
    return 1;
  }
  const tMmcCmd t = MMC_Template(kMmcInquiry);
  uint8_t data[kInquiryLen] = {}, sense[32] = {};
  sg_io_hdr_t h;
  fill_hdr(&h, SG_DXFER_FROM_DEV, t.cdb, static_cast<int>(t.cdb_len), data, sizeof(data), sense, sizeof(sense));
  if (Dev_SgIo(fd, &h, nullptr) != 0) {
    int err = errno;
    printf("%s:%d Test Unit Ready SG_IO ioctl error(%d):%s\n", AT, err, strerror(err));
    hal_close(fd);
    return -1;
  }
  if ((h.info & SG_INFO_OK_MASK) != SG_INFO_OK) {
    printf("%s:%d Function ioctl on device %s error(%d):%s.\n", AT, sg_name, EIO, strerror(EIO));
    hal_close(fd);
    return -1;
  }
  // In INQUIRY data the vendor takes bytes 8 to 15 and the product starts at 16, so 23 bytes are 8
  // plus 15. Padding blanks are kept.
  memcpy(model, data + 8, 23);  // the vendor and the product's first 15 characters
  model[23] = '\0';
  if (host_type) {
    *host_type = kScsiHostOther;
    // The kernel reads the length from the buffer's first word and writes the name over it.
    char name[kHostNameLen];
    memset(name, ' ', sizeof(name));
    unsigned len = kHostNameLen;
    memcpy(name, &len, sizeof(len));
    // The bus type is read out of the host's name. A failed probe or an unknown name leaves the
    // type at other and the call still returns 0, as the model is already filled.
    if (hal_ioctl(fd, SCSI_IOCTL_PROBE_HOST, name) < 0) {
      printf("ioctl(SCSI_IOCTL_PROBE_HOST) error : %s\n", strerror(errno));
    } else if (strncasecmp(name + 19, "USB", 3) == 0) {
      *host_type = kScsiHostUsb;
    } else if (strncmp(name + 19, "IEEE-1394", 9) == 0 || strncmp(name, "IEEE-1394", 9) == 0) {
      *host_type = kScsiHost1394;
    } else {
      printf("Unknown host - InqBuff = [%.*s]\n", static_cast<int>(strnlen(name, sizeof(name))), name);
    }
  }
  hal_close(fd);
  return 0;
}

// The descriptor belongs to the caller and stays open on every path. A null record gives -2, the
// same value as a failed transfer.
int scsi_mmc_command(tMmcCmd* cmd, int fd, int verbose) {
  if (!cmd) return -2;
  if (!is_sg_v3(fd)) {
    printf("%s:%d %s (%02Xh) not an new sg device\n", AT, cmd->name, cmd->opcode);
    return -1;
  }
  // The buffer may still hold the previous command's sense bytes, so it is cleared before each
  // use.
  if (cmd->sense) memset(cmd->sense, 0, cmd->sense_len);
  sg_io_hdr_t h;
  fill_hdr(&h, cmd->direction, cmd->cdb, static_cast<int>(cmd->cdb_len), cmd->data, cmd->data_len, cmd->sense,
           cmd->sense_len);
  // Replaces the helper's default, so a caller can give a slow command more time in its record.
  h.timeout = cmd->timeout;
  if (verbose) {
    printf("*****************************************************\n");
    printf("%s (%02Xh)\n", cmd->name, cmd->opcode);
    printf("command  = [ ");
    for (uint32_t i = 0; i < cmd->cdb_len && i < sizeof(cmd->cdb); ++i) printf("%02X ", cmd->cdb[i]);
    printf("]h\n");
  }
  int rc = Dev_SgIo(fd, &h, nullptr);
  if (rc == -1 || rc == -2) {  // the driver changed under us
    printf("%s:%d %s (%02Xh) not an new sg device\n", AT, cmd->name, cmd->opcode);
    return -1;
  }
  if (rc != 0) {
    printf("%s:%d %s (%02Xh) SG_IO ioctl error\n", AT, cmd->name, cmd->opcode);
    return -2;
  }
  if (h.info & SG_INFO_CHECK) {
    if (verbose) {
      const uint8_t* s = cmd->sense;
      // Takes the smaller of what the driver wrote and what the buffer holds, and 0 without a
      // buffer, so the reads below stay in range.
      const int n = s ? (h.sb_len_wr < cmd->sense_len ? h.sb_len_wr : cmd->sense_len) : 0;
      printf("%s:%d sense buf \n%s (%02Xh) sense data: \n", AT, cmd->name, cmd->opcode);
      print_sense(s, n, true);
      // Fixed-format sense data has the key in the low half of byte 2 and the code and qualifier
      // in bytes 12 and 13. Bytes 0x02 and 0x3A there mean not ready, medium not present. A field
      // beyond the received length prints as 0.
      printf("Sense Key = 0x%02X \n", n > 2 ? s[2] & 0x0f : 0);
      printf("Additional Sense Code = 0x%02X \n", n > 12 ? s[12] : 0);
      printf("Additional Sense Code Qualifier= 0x%02X \n", n > 13 ? s[13] : 0);
      if (h.masked_status) printf("%s:%d %s scsi status = 0x%02X\n", AT, cmd->name, h.masked_status);
      if (h.host_status) printf("%s:%d %s host status = 0x%02X\n", AT, cmd->name, h.host_status);
      if (h.driver_status) printf("%s:%d %s driver status = 0x%02x\n", AT, cmd->name, h.driver_status);
    }
    printf("%s:%d %s Fail\n\n", AT, cmd->name);
    return -3;
  }
  if (verbose) {
    printf("%s:%d %s Success\n\n", AT, cmd->name);
    if (cmd->data && cmd->direction == SG_DXFER_FROM_DEV) {
      // resid is the part that was not transferred: 36 bytes asked with a resid of 4 dumps 32.
      // Zero or less dumps the full length, and a resid of the whole length or more dumps nothing.
      const unsigned got = h.resid <= 0 ? cmd->data_len
                           : static_cast<unsigned>(h.resid) >= cmd->data_len
                               ? 0
                               : cmd->data_len - static_cast<unsigned>(h.resid);
      dump(cmd->data, got);
    }
  }
  return 0;
}
