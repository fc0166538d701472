/*
 * Sends SCSI commands to a device node through the SG_IO request and matches disk nodes with
 * generic nodes. A command is laid out by prepare, run by Dev_ExecMMC, which goes through
 * Dev_SgIo, and judged there from the status fields the driver left in the header. Matching rests
 * on the address of host, channel, target and lun: two nodes with the same four numbers are the
 * same unit. Nothing is cached, so each lookup opens and asks the nodes again, and a routine that
 * is handed a descriptor leaves closing it to its caller.
 */
#include "disk/scsi_generic.h"

#include <fcntl.h>
#include <scsi/scsi.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/clock.h"
#include "common/debug_print.h"
#include "disk/dev_names.h"
#include "hal/hal.h"

namespace {

constexpr int kDataBuf = 64 * 1024;
// Milliseconds, so 20 s for one command. Three readiness tries that each run to this limit, with
// their 1 s pauses, hold the caller for about 63 s.
constexpr unsigned kTimeoutMs = 20000;

// The header keeps the pointers, not copies, so cdb, data and sense must live until Dev_ExecMMC
// has returned. The sense buffer must have at least 64 bytes, the size promised in mx_sb_len.
void prepare(MmcRequest* r, const unsigned char* cdb, int cdb_len, int dir, void* data, unsigned len,
             unsigned char* sense) {
  memset(&r->hdr, 0, sizeof(r->hdr));
  r->hdr.interface_id = 'S';
  r->hdr.dxfer_direction = dir;
  r->hdr.cmd_len = static_cast<unsigned char>(cdb_len);
  r->hdr.mx_sb_len = 64;
  r->hdr.dxfer_len = len;
  r->hdr.dxferp = data;
  r->hdr.cmdp = const_cast<unsigned char*>(cdb);
  r->hdr.sbp = sense;
  r->hdr.timeout = kTimeoutMs;
}

// Prints 16 bytes a row and pads a short last row so that the text column stays aligned: 20 bytes
// give a full row at 0000h and a row at 0010h with 4 bytes and 12 blanks.
void print_data(const unsigned char* d, unsigned len) {
  for (unsigned off = 0; off < len; off += 16) {
    unsigned n = len - off < 16 ? len - off : 16;
    char hex[16 * 3 + 1] = {}, text[17] = {};
    for (unsigned i = 0; i < 16; ++i) {
      // Each cell is three characters and a terminator that the next cell overwrites; the last one
      // lands on index 48, the final byte of hex.
      if (i < n) snprintf(hex + i * 3, 4, "%02X ", d[off + i]);
      else memcpy(hex + i * 3, "   ", 4);
      if (i < n) text[i] = d[off + i] < 32 ? '.' : static_cast<char>(d[off + i]);
    }
    if (n == 16) COM_DBG("%04xh  %s|%.16s|\n", off, hex, text);
    else COM_DBG("%04xh  %s|%-.16s|\n\n", off, hex, text);
  }
}

// Host, channel, target and lun of an open unit, with the caller's lines.
int read_address(int fd, const char* name, int addr[4], const char* bus_msg, const char* idlun_msg) {
  // The step tells which request failed and so which message fits. Both messages must take exactly
  // two strings, the node name and then the error text.
  int step = 0;
  if (Dev_ReadScsiAddress(fd, addr, &step) == 0) return 0;
  COM_DBG(step == 0 ? bus_msg : idlun_msg, name, strerror(errno));
  return -1;
}

}  // namespace

// The second request packs three numbers into one word: 0x00010203 gives channel 1, lun 2 and
// target 3. When it fails, addr[0] has already been written, so addr is complete only after a
// return of 0.
int Dev_ReadScsiAddress(int fd, int addr[4], int* failed_step) {
  if (hal_ioctl(fd, SCSI_IOCTL_GET_BUS_NUMBER, &addr[0]) < 0) {
    if (failed_step) *failed_step = 0;
    return -1;
  }
  // The kernel writes two integers here, so the array needs both even though only the first is
  // used.
  int idlun[2] = {0, 0};
  if (hal_ioctl(fd, SCSI_IOCTL_GET_IDLUN, idlun) < 0) {
    if (failed_step) *failed_step = 1;
    return -1;
  }
  addr[1] = (idlun[0] >> 16) & 0xff;
  addr[2] = idlun[0] & 0xff;
  addr[3] = (idlun[0] >> 8) & 0xff;
  return 0;
}

int Dev_SgVersion(int fd) {
  int v = 0;
  return hal_ioctl(fd, SG_GET_VERSION_NUM, &v) < 0 ? -1 : v;
}

int Dev_SgIo(int fd, sg_io_hdr_t* h, int* version) {
  int v = Dev_SgVersion(fd);
  if (v < 0) return -1;
  if (version) *version = v;
  // The number encodes major, minor and patch as 30000 for 3.0.0, the first driver with the
  // sg_io_hdr_t interface. The version is stored before this test so that the caller can print it.
  if (v < 30000) return -2;
  if (hal_ioctl(fd, SG_IO, h) < 0) return -3;
  return 0;
}

// Works in place, which is possible because out never overtakes i. "A - B" becomes "A B": the dash
// is dropped and the second space then follows a space already kept. A leading run of spaces
// shrinks to one space and stays.
void Dev_NormaliseModel(char* text, int limit) {
  int out = 0;
  for (int i = 0; i < limit && text[i]; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (isalnum(c)) text[out++] = static_cast<char>(c);
    else if (c == ' ' && (out == 0 || text[out - 1] != ' ')) text[out++] = ' ';
  }
  // Clears what is left of the old text. If all limit characters were kept, nothing is cleared, so
  // the caller must already have a terminator at text[limit].
  for (int i = out; i < limit; ++i) text[i] = '\0';
  if (out > 0 && text[out - 1] == ' ') text[out - 1] = '\0';
}

int Dev_ExecMMC(MmcRequest* req, int fd, int verbose) {
  sg_io_hdr_t& h = req->hdr;
  unsigned op = h.cmdp ? h.cmdp[0] : 0;
  int version = 0;
  switch (Dev_SgIo(fd, &h, &version)) {
    case -1:
      COM_DBG("ioctl() error : %s\n", strerror(errno));
      return -1;
    case -2:
      COM_DBG("\"%s\"(%02Xh) ver. too old(%d)\n", req->label, op, version);
      return -2;
    case -3:
      COM_DBG("%s (%02Xh) SG_IO ioctl error : %s\n", req->label, op, strerror(errno));
      return -3;
  }
  // A successful ioctl only means that the command was carried; this flag says that a status or
  // sense data needs a look.
  if (h.info & SG_INFO_CHECK) {
    const unsigned char* s = h.sbp;
    if (verbose) {
      if (h.sb_len_wr) {
        COM_DBG("%s (%02Xh) sense data :\n", req->label, op);
        for (int i = 0; i < h.sb_len_wr; ++i) {
          COM_DBG(" 0x%02X", s[i]);
          if (i % 10 == 9) COM_DBG("\n");
        }
        COM_DBG("\n");
        COM_DBG("Sense Key = 0x%02X \n", s[2] & 0x0f);
        COM_DBG("Additional Sense Code = 0x%02X \n", s[12]);
        COM_DBG("Additional Sense Code Qualifier= 0x%02X\n", s[13]);
      }
      if (h.masked_status) COM_DBG("%s scsi status = 0x%02X\n", req->label, h.masked_status);
      if (h.host_status) COM_DBG("%s host status = 0x%02X\n", req->label, h.host_status);
      if (h.driver_status) COM_DBG("%s driver status = 0x%02x\n", req->label, h.driver_status);
    }
    COM_DBG("(%s) Fail\n", req->label);
    // In fixed-format sense data the key is in the low half of byte 2, the code in byte 12 and the
    // qualifier in byte 13. All three at 0 count as success, so the sense buffer must be zeroed
    // before the command or old bytes would turn into -4.
    if (!s || (s[2] & 0x0f) || s[12] || s[13]) return -4;
    COM_DBG("Special case(sense, asc, ascq) = (0, 0, 0).\n");
  }
  if (verbose) {
    COM_DBG("(%s) Success\n\n", req->label);
    // resid is the part of the request that was not transferred: 96 bytes asked with a resid of 60
    // prints 36.
    if (h.dxferp && h.dxfer_direction == SG_DXFER_FROM_DEV)
      print_data(static_cast<const unsigned char*>(h.dxferp), h.dxfer_len - static_cast<unsigned>(h.resid));
  }
  return 0;
}

int Dev_Inquiry(const char* name, int fd, char* model) {
  // Byte 4 is the allocation length, 0x60 or 96, and must agree with the transfer length given to
  // prepare below.
  static const unsigned char kCdb[6] = {0x12, 0x00, 0x00, 0x00, 0x60, 0x00};
  std::vector<unsigned char> data(kDataBuf);
  unsigned char sense[64] = {};
  MmcRequest r;
  snprintf(r.label, sizeof(r.label), "(%s) INQUIRY", name);
  prepare(&r, kCdb, 6, SG_DXFER_FROM_DEV, data.data(), 96, sense);
  if (Dev_ExecMMC(&r, fd, 0) != 0) return 0;
  COM_DBG("[%s] : pModel = %p\n", name, static_cast<void*>(model));
  COM_DBG("Vendor          = %.8s\n", reinterpret_cast<const char*>(&data[8]));
  COM_DBG("Product ID      = %.16s\n", reinterpret_cast<const char*>(&data[16]));
  COM_DBG("Revision        = %.4s\n", reinterpret_cast<const char*>(&data[32]));
  if (model) {
    // The vendor (8 bytes) and product (16 bytes) fields are adjacent, so 24 characters from byte
    // 8 take both. The terminator at model[24] is the one Dev_NormaliseModel relies on.
    snprintf(model, 25, "%.24s", reinterpret_cast<const char*>(&data[8]));
    Dev_NormaliseModel(model, 24);
    COM_DBG("pModel = [%s]\n", model);
  }
  return 1;
}

// Retries because a unit may report a pending attention condition once and then be ready. Sense is
// zeroed anew for each try, and the pause also follows the last one, so a unit that isn't ready
// costs at least 3 s.
int Dev_TestUnitReady(const char* name, int fd) {
  static const unsigned char kCdb[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    unsigned char sense[64] = {};
    MmcRequest r;
    snprintf(r.label, sizeof(r.label), "(%s) TEST UNIT READY", name);
    prepare(&r, kCdb, 6, SG_DXFER_NONE, nullptr, 0, sense);
    if (Dev_ExecMMC(&r, fd, 0) == 0) return 1;
    CLK_SleepMs(1000);
  }
  return 0;
}

int Dev_BuildSgMap(SgMapEntry* map) {
  memset(map, 0, sizeof(SgMapEntry) * kSgMapRows);
  int numeric = 1, ready = 0;
  for (int i = 0; i < kSgMapRows; ++i) {
    SgMapEntry& e = map[i];
    Dev_MakeDevName(e.name, i, numeric);
    // Channel, target and lun are masked to 0..255 when read, so a row left at -1 can't match a
    // real unit in Dev_SdToSg.
    e.host = e.channel = e.target = e.lun = -1;
    int fd = hal_open(e.name, O_RDWR | O_NONBLOCK);
    // The naming style is settled on the first row alone, and only when the node doesn't exist;
    // other errors, such as a busy node, keep the numbers.
    if (fd < 0 && i == 0 && errno == ENOENT) {
      numeric = 0;  // this kernel names its generic nodes with letters
      Dev_MakeDevName(e.name, i, numeric);
      fd = hal_open(e.name, O_RDWR | O_NONBLOCK);
    }
    if (fd < 0) continue;
    int addr[4];
    if (read_address(fd, e.name, addr, "get bus no on %s failed : %s\n", "get IDLUN on %s failed : %s\n") == 0) {
      e.host = addr[0];
      e.channel = addr[1];
      e.target = addr[2];
      e.lun = addr[3];
      e.ready = static_cast<uint32_t>(Dev_TestUnitReady(e.name, fd));
      ready += static_cast<int>(e.ready);
    }
    hal_close(fd);
  }
  return ready;
}

// Reads the disk's address, then looks for it in a fresh map. sg must have room for a map row's
// name; it is filled for both 0 and 1 and left alone on -1.
int Dev_SdToSg(char* sg, const char* sd) {
  if (!sg || !sd) {
    COM_DBG("(%s, %s) : Null ptr\n", sg ? "sg" : "(null)", sd ? sd : "(null)");
    return -1;
  }
  int fd = hal_open(sd, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    COM_DBG("open(%s) failed : %s\n", sd, strerror(errno));
    return -1;
  }
  int addr[4];
  int rc = read_address(fd, sd, addr, "get bus No. on %s failed : %s\n", "get IDLUN on %s failed : %s\n");
  hal_close(fd);
  if (rc != 0) return -1;
  SgMapEntry map[kSgMapRows];
  Dev_BuildSgMap(map);
  for (const SgMapEntry& e : map) {
    if (e.host != addr[0] || e.channel != addr[1] || e.target != addr[2] || e.lun != addr[3]) continue;
    strcpy(sg, e.name);
    if (!e.ready) {
      COM_DBG("(%s, %s) : device not ready!\n", sg, sd);
      return 1;
    }
    return 0;
  }
  return -1;
}

int Dev_SgToSd(char* sd, const char* sg) {
  if (!sd || !sg) {
    COM_DBG("(%s, %s) : Null ptr\n", sd ? "sd" : "(null)", sg ? sg : "(null)");
    return -1;
  }
  int fd = hal_open(sg, O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    COM_DBG("open(%s) fail : %s\n", sg, strerror(errno));
    return -1;
  }
  int addr[4];
  int rc = read_address(fd, sg, addr, "get bus No. on %s failed : %s\n", "get IDLUN on %s failed : %s\n");
  // Readiness is tested on the generic node before the search, so the result 0 or 1 describes that
  // node and not the disk node found later.
  int ready = rc == 0 ? Dev_TestUnitReady(sg, fd) : 0;
  hal_close(fd);
  if (rc != 0) return -1;
  for (int i = 0; i < kDevNodeCount; ++i) {
    const char* name = Dev_NodeName(i);
    int cfd = hal_open(name, O_RDWR | O_NONBLOCK);
    if (cfd < 0) continue;
    int cand[4];
    int crc = read_address(cfd, name, cand, "get bus No. on %s failed : %s\n", "get IDLUN on %s failed : %s\n");
    hal_close(cfd);
    if (crc == 0 && memcmp(cand, addr, sizeof(addr)) == 0) {
      strcpy(sd, name);
      return ready ? 0 : 1;
    }
  }
  return -1;
}
