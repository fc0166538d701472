// MOUNT_RECORD: who last mounted or removed a storage, and the validity check
// that test-mounts a storage before it joins the table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/clock.h"
#include "common/net_info.h"
#include "common/partition_check.h"
#include "hal/root_path.h"
#include "store/store_fs.h"
#include "common/state/state_desc.h"
#include "store/disk_discovery.h"
#include "store/mount_record.h"
#include "store/mount_table.h"
#include "common/store_log.h"
#include "store/store_state.h"

namespace {

constexpr tMountRecordNetOps kNetOps = {COM_GetMAC};
// Working copy that get_mac_u64 calls through. MT_RecordNetOps hands out its address for
// replacement, and MT_ResetRecordNetOps copies kNetOps back over it.
tMountRecordNetOps g_net = kNetOps;

// One fixed folder serves every validity check, so mount_valid_check holds its MT_FolderLock from
// creating the folder until it is done with it.
constexpr const char* kCheckDir = "/tmp_mp_check";

// Stamps the caller's record in place, then writes it at offset 0 of MOUNT_RECORD. The two public
// writers check the pointers first and differ in the storage class alone: 0 for the plain one, 1
// for the _ext one.
int fill_and_write(const char* mount_point, tMountRecord* rec, uint32_t storage_class) {
  rec->write_time = static_cast<uint32_t>(CLK_Time(nullptr));
  rec->storage_class = storage_class;
  uint32_t type = 0;
  get_system_type(&type);
  rec->system_type = type;
  uint64_t mac = 0;
  // Cleared first, so an unreadable address leaves a zero owner instead of old bytes. get_mac_u64
  // puts the first octet lowest, so the loop stores the address last octet first:
  // 00:11:22:33:44:55 is kept as 55 44 33 22 11 00.
  memset(rec->owner_mac, 0, sizeof(rec->owner_mac));
  memset(rec->reserved2, 0, sizeof(rec->reserved2));
  if (get_mac_u64(&mac) == 0)
    for (int i = 0; i < 6; ++i) rec->owner_mac[i] = static_cast<uint8_t>(mac >> (56 - 8 * i));
  std::string path = std::string(mount_point) + "/MOUNT_RECORD";
  // A link planted on the storage must not redirect the write.
  int fd = STORE_OpenChecked(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW, 0644);
  if (fd < 0) {
    STORE_LOG("%s:%d Open file %s error(%d):%s.\n", path.c_str(), errno, strerror(errno));
    return -1;
  }
  ssize_t n = pwrite(fd, rec, sizeof(*rec), 0);
  if (n != static_cast<ssize_t>(sizeof(*rec)))
    STORE_LOG("%s:%d Write %s error(%d):%s.\n", path.c_str(), errno, strerror(errno));
  close(fd);
  return 0;
}

// "/dev/sdc1" -> "/dev/sdc".
std::string block_device(const char* device) {
  std::string s = device;
  while (!s.empty() && isdigit(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

void remove_folder(const char* dir) { ROOT_Rmdir(dir); }

void umount_and_remove(const char* dir) {
  // The folder is removed after a successful unmount; if all three tries fail it stays, as it is
  // still a mount point.
  if (MT_Umount(dir, 3) == 0) remove_folder(dir);
}

}  // namespace

tMountRecordNetOps* MT_RecordNetOps() { return &g_net; }
void MT_ResetRecordNetOps() { g_net = kNetOps; }

// Reverses the shifts of fill_and_write: byte 0 goes to bits 56-63 and byte 5 to bits 16-23. The
// low 16 bits stay zero, which compare_mac ignores.
uint64_t MT_RecordMac(const tMountRecord& rec) {
  uint64_t v = 0;
  for (int i = 0; i < 6; ++i) v |= static_cast<uint64_t>(rec.owner_mac[i]) << (56 - 8 * i);
  return v;
}

int write_mount_record(const char* mount_point, tMountRecord* rec) {
  if (!mount_point || !rec) return -1;
  return fill_and_write(mount_point, rec, 0);
}

int write_mount_record_ext(const char* mount_point, tMountRecord* rec) {
  if (!mount_point || !rec) return -1;
  return fill_and_write(mount_point, rec, 1);
}

// Packs eth0's address into bits 16-63, first octet lowest: 00:11:22:33:44:55 gives
// 0x5544332211000000, logged as 554433221100. On failure *mac is left as it was, which is why
// callers start it at 0.
int get_mac_u64(uint64_t* mac) {
  if (!mac) return -1;
  char text[24] = {};
  unsigned b[6];
  if (g_net.COM_GetMAC(NETINFO_MAC_COLON, "eth0", text) != 0 ||
      sscanf(text, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) {
    STORE_LOG("%s:%d ioctl error(%d):%s.\n", ENODEV, strerror(ENODEV));
    return -1;
  }
  // The caller's low 16 bits are carried over, so *mac must be initialised before the call.
  uint64_t v = *mac & 0xFFFF;
  for (int i = 0; i < 6; ++i) v |= static_cast<uint64_t>(b[i] & 0xFF) << (16 + 8 * i);
  *mac = v;
  STORE_LOG("%s:%d mac_address = %012llX.\n", static_cast<unsigned long long>(v >> 16));
  return 0;
}

// Compares the 48 address bits and drops the low 16, which hold no part of the address. Returns 0
// for equal and -1 for different, like the other checks here.
int compare_mac(uint64_t source, uint64_t target) {
  STORE_LOG("%s:%d source mac = %012llX.\n", static_cast<unsigned long long>(source >> 16));
  STORE_LOG("%s:%d target mac = %012llX.\n", static_cast<unsigned long long>(target >> 16));
  return (source >> 16) == (target >> 16) ? 0 : -1;
}

// Mounts the device on a private folder, reads its record and unmounts again. Returns 0 when the
// owner is this unit, 1 when the storage has no record, and -1 for another owner or a failure.
int read_mount_record_mac(const char* device, tMountRecord* rec) {
  if (!device) return -1;
  uint64_t mine = 0;
  get_mac_u64(&mine);
  ROOT_Mkdir("/tmp", 01777);
  // mkdtemp works on the host's path and fills in the X's in place, while the mount and file
  // helpers take the board's path, hence the conversion back below.
  std::string host_tmpl = ROOT_ResolveForWrite("/tmp") + "/mac_XXXXXX";
  if (!mkdtemp(host_tmpl.data())) {
    STORE_LOG("%s:%d mkdtemp error(%d):%s.\n", errno, strerror(errno));
    return -1;
  }
  std::string dir = ROOT_BoardPath(host_tmpl.c_str());
  if (MT_MountStorage(device, dir.c_str(), false) != 0) {
    remove_folder(dir.c_str());
    return -1;
  }
  std::string path = dir + "/MOUNT_RECORD";
  struct stat st;
  // A missing record is told apart from one that can't be examined: ENOENT gives 1 here, while
  // other errors go on to the open.
  if (ROOT_Lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    umount_and_remove(dir.c_str());
    return 1;
  }
  int fd = STORE_OpenChecked(path.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) {
    STORE_LOG("%s:%d open %s error(%d):%s.\n", path.c_str(), errno, strerror(errno));
    umount_and_remove(dir.c_str());
    return -1;
  }
  // The size must match exactly, so a truncated or longer file is refused before its bytes are
  // taken as a record.
  if (fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(sizeof(tMountRecord))) {
    STORE_LOG("%s:%d file size error.\n");
    close(fd);
    umount_and_remove(dir.c_str());
    return -1;
  }
  tMountRecord r;
  if (pread(fd, &r, sizeof(r), 0) != static_cast<ssize_t>(sizeof(r))) {
    STORE_LOG("%s:%d Read %s error(%d):%s.\n", path.c_str(), errno, strerror(errno));
    close(fd);
    umount_and_remove(dir.c_str());
    return -1;
  }
  close(fd);
  umount_and_remove(dir.c_str());
  // Filled in before the owner is compared, so the caller also gets the record of a storage that
  // belongs to another unit, along with -1.
  if (rec) *rec = r;
  return compare_mac(MT_RecordMac(r), mine) == 0 ? 0 : -1;
}

// The first test ignores case and looks at the first 17 characters, the length of that name; the
// second finds flash_text anywhere in the model, with case and spaces significant.
bool MT_IsFlashModule(const char* model, const char* flash_text) {
  return strncasecmp(model, "Transcend DOM032M", 17) == 0 || strstr(model, flash_text) != nullptr;
}

// Returns 0 for valid, -1 when a step fails, -2 for a record of another system type, -3 for a
// flash module and -4 when the fsck log reports a failure. Callers must not treat the negatives as
// one case.
int mount_valid_check(const char* device, tMountRecord* rec) {
  if (!device) return -1;
  uint32_t attach = 0, mt = 0;
  int32_t mount_no[kMtRows];
  // Called for its side effect of unmounting stale mounts; the flags and numbers it fills are not
  // used afterwards.
  check_hd_in_proc_mounts(&attach, &mt, mount_no);

  std::lock_guard<std::mutex> lk(MT_FolderLock(kCheckDir));
  ROOT_Mkdir(kCheckDir, 0755);
  bool nfs = strchr(device, ':') != nullptr;
  int result = 0;
  if (!nfs) {
    // Only a partition that is known not to be Linux is waved through; one
    // that cannot be read is never taken for valid.
    int part = check_linux_partition(device);
    // Zero goes on to the test mount. Of the other answers, -2 alone counts as valid, and it
    // returns without mounting anything.
    if (part != 0) {
      remove_folder(kCheckDir);
      if (part == -1) STORE_LOG("%s:%d mount_valid_check() failed! result=%d\n", -1);
      return part == -2 ? 0 : -1;
    }
    if (strncmp(device, "/dev/sd", 7) == 0) {
      // The model is asked of the whole disk, so "/dev/sdc1" is cut to "/dev/sdc" first.
      std::string block = block_device(device);
      STORE_Print("block_device_name[%s]\n", block.c_str());
      char model[64] = {};
      if (MT_ScsiQuery(block.c_str(), model, nullptr) < 0) {
        STORE_Print("sd_to_sg[%s] failed\n", block.c_str());
        remove_folder(kCheckDir);
        return -1;
      }
      if (model[0] && MT_IsFlashModule(model, " 32MB ATA Flash Disk")) {
        STORE_Print("model_name[%s][%s] - skip\n", block.c_str(), model);
        remove_folder(kCheckDir);
        return -3;
      }
    }
  }
  // Passing true lets a damage report end the attempts before the second file system type is
  // tried.
  if (MT_MountStorage(device, kCheckDir, true) != 0) {
    STORE_LOG("%s:%d mount %s on %s error(%d):%s.\n", device, kCheckDir, errno, strerror(errno));
    remove_folder(kCheckDir);
    STORE_LOG("%s:%d mount_valid_check() failed! result=%d\n", -1);
    return -1;
  }
  if (check_fsck_fail_log(kCheckDir, device) == 1) {
    result = -4;
  } else {
    std::string path = std::string(kCheckDir) + "/MOUNT_RECORD";
    int fd = STORE_OpenChecked(path.c_str(), O_RDONLY | O_NOFOLLOW);
    tMountRecord r;
    // A missing or short record leaves result at 0, so a storage without a record yet passes.
    if (fd >= 0 && read(fd, &r, sizeof(r)) == static_cast<ssize_t>(sizeof(r))) {
      if (rec) *rec = r;
      uint32_t mine = 0;
      get_system_type(&mine);
      // The upper 16 bits alone must agree: 0xD2000001 and 0xD2000002 both give 0xD200 and match.
      // The one mismatch let through is a 0xD200 record on a unit with 8 channels and 2 chips.
      uint32_t theirs = r.system_type >> 16;
      if (theirs != (mine >> 16)) {
        const StateDesc* sd = DVR_GetStateDesc();
        bool dual = theirs == 0xD200 && sd->total_chnr == 8 && sd->TotalChips == 2;
        result = dual ? 0 : -2;
      }
    }
    if (fd >= 0) close(fd);
  }
  umount_and_remove(kCheckDir);
  if (result < 0) STORE_LOG("%s:%d mount_valid_check() failed! result=%d\n", result);
  return result;
}

namespace {

// The UUID's text from its 25th character carries the owner's address.
int uuid_names_me(const uint8_t* uuid) {
  uint64_t mac = 0;
  if (get_mac_u64(&mac) != 0) {
    STORE_LOG("%s:%d open socket error(%d):%s.\n", ENODEV, strerror(ENODEV));
    return -1;
  }
  char want[13];
  // Walks from the lowest octet up, giving the usual reading order, "001122334455" for
  // 00:11:22:33:44:55. Each terminator is overwritten by the next pair, and the last one needs the
  // 13th byte.
  for (int i = 0; i < 6; ++i) snprintf(want + 2 * i, 3, "%02X", static_cast<unsigned>((mac >> (16 + 8 * i)) & 0xFF));
  char text[37];
  uuid_unparse_upper(uuid, text);
  return strncmp(text + 24, want, 12) == 0 ? 0 : -1;
}

}  // namespace

int check_uuid_mac(const uint8_t* uuid) { return uuid ? uuid_names_me(uuid) : -1; }

// Copies out the UUID if the file names this unit. On any failure after the null check it also
// unmounts mount_point, so the caller must not go on using that mount.
int read_dvr_ext(const char* mount_point, uint8_t* uuid) {
  if (!mount_point || !uuid) return -1;
  std::string path = std::string(mount_point) + "/dvr_ext";
  uint8_t buf[276];
  bool ok = false;
  int fd = STORE_OpenChecked(path.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) {
    STORE_LOG("%s:%d open %s error(%d): %s\n", path.c_str(), errno, strerror(errno));
  } else {
    // The file must supply all 276 bytes: the word at 256 has to be nonzero, and the 16-byte UUID
    // at 260 has to end in this unit's address.
    ok = read(fd, buf, sizeof(buf)) == static_cast<ssize_t>(sizeof(buf)) &&
         rd_be32(buf, 256) != 0 && uuid_names_me(buf + 260) == 0;
    close(fd);
  }
  if (ok) {
    memcpy(uuid, buf + 260, 16);
    return 0;
  }
  MT_Umount(mount_point, 3);
  return -1;
}
