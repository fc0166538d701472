// The parameter files under "/mtd1": each a raw copy of its record,
// replaced whole so a power cut leaves the old record or the new one.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/atomic_file.h"
#include "common/debug_print.h"
#include "hal/root_path.h"
#include "net/ddns.h"
#include "net/dial.h"
#include "net/net_setting.h"

namespace {

constexpr const char* kDdnsFile = "/mtd1/ddns_parms";

// A null record is refused before the write. Mode 0600 keeps the file to its owner, as several of
// these records hold passwords.
int save_record(const char* path, const void* rec, size_t len) {
  if (!rec || COM_AtomicWriteFile(path, rec, len, 0600) != 0) {
    printf("%s:%d %s save fail.\n", "save_parms.c", __LINE__, path);
    return -1;
  }
  return 0;
}

// "'user'     *     'password'      *", values escaped for pppd.
int save_password_file(const char* path, const char* user, size_t user_cap, const char* pw, size_t pw_cap) {
  std::string u, p;
  // Both values are checked before anything is written, so a line end in either leaves the
  // password file as it was.
  if (!NET_SecretField(user, user_cap, &u) || !NET_SecretField(pw, pw_cap, &p)) {
    printf("%s:%d %s save fail.\n", "save_parms.c", __LINE__, path);
    return -1;
  }
  const std::string line = "'" + u + "'     *     '" + p + "'      *\n";
  return save_record(path, line.data(), line.size());
}

// Reads a whole record; false when the file is missing or short.
bool load(const char* path, void* rec, size_t len) {
  // Cleared first, so after a failure the bytes that were not read are zero.
  memset(rec, 0, len);
  const int fd = ROOT_Open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t got = 0;
  // read may return less than asked, so the loop goes on until the record is full, the file ends
  // or an error comes. An interrupted read is tried again.
  while (got < len) {
    const ssize_t n = read(fd, static_cast<char*>(rec) + got, len - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  // A longer file also passes, as only its first len bytes are read: 60 bytes satisfy a 52-byte
  // record, 51 do not.
  return got == len;
}

// A field filled to its last byte has no NUL, so the length is bounded by cap.
std::string text(const char* p, size_t cap) { return std::string(p, strnlen(p, cap)); }

}  // namespace

// The cap bounds the bytes read, not those written: 16 quotes become 32 characters. For example,
// O'Neil becomes O\'Neil. A null value counts as empty and succeeds. On false, out keeps the part
// copied before the line end, so callers must not use it.
bool NET_SecretField(const char* value, size_t cap, std::string* out) {
  out->clear();
  if (!value) return true;
  for (size_t i = 0; i < cap && value[i]; ++i) {
    const char c = value[i];
    if (c == '\n' || c == '\r') return false;
    if (c == '\'' || c == '\\') *out += '\\';
    *out += c;
  }
  return true;
}

// sizeof does not read through rec, so a null pointer reaches save_record and is refused there.
int save_ddns_parms(const tDdnsParms* rec) { return save_record(kDdnsFile, rec, sizeof *rec); }

int get_ddns_parms(tDdnsParms* out) {
  if (!out) return -1;
  // The caller's record is cleared before the file is opened, so -1 never leaves old settings in
  // it. After a short read it holds the bytes that were read, followed by zeros.
  memset(out, 0, sizeof *out);
  const int fd = ROOT_Open(kDdnsFile, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    printf("%s:%d read /mtd1/ddns_parms fail..\n", "save_parms.c", __LINE__);
    return -1;
  }
  size_t got = 0;
  while (got < sizeof *out) {
    const ssize_t n = read(fd, reinterpret_cast<char*>(out) + got, sizeof *out - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got != sizeof *out) {
    COM_DBG("read %d/%d\n", static_cast<int>(got), static_cast<int>(sizeof *out));
    return -1;
  }
  return 0;
}

// Tells whether the record file is there, not whether it is whole: a short file fails load but
// still gives 0 through the access test.
int load_ddns_status() {
  tDdnsParms rec;
  if (load(kDdnsFile, &rec, sizeof rec)) return 0;
  return ROOT_Access(kDdnsFile, F_OK) == 0 ? 0 : -1;
}

int save_dialin_parms(const tDialInParms* p) {
  // This step also guards the next one: a null p fails here, so its fields are not touched below.
  // The record goes first; if the password file then fails, the result is -1 although the new
  // record is already stored.
  if (save_record("/mtd1/dial_in_parms", p, sizeof *p) != 0) return -1;
  return save_password_file("/mtd1/pwd_dialin", p->username, sizeof p->username, p->password, sizeof p->password);
}

int save_dialout_parms(const tDialOutParms* p) {
  // Same order as in save_dialin_parms: the null check lies in save_record, and a later password
  // failure leaves the new record in place.
  if (save_record("/mtd1/dial_out_parms", p, sizeof *p) != 0) return -1;
  return save_password_file("/mtd1/pwd_dialout", p->username, sizeof p->username, p->password,
                            sizeof p->password);
}

int save_voice_call_parms(const tVoiceCallParms* p) { return save_record("/mtd1/voice_call_parms", p, sizeof *p); }

// Passwords are never printed.
int show_parms() {
  // Each record is loaded into its own local, and a missing or short file is passed over without a
  // message.
  tPppoeParms pp;
  if (load("/mtd1/pppoe_parms", &pp, sizeof pp)) {
    printf("showfile /mtd1/pppoe_parms\nusername=%s  password=%s  max_pppoe_idletime=%d\n",
           text(pp.username, sizeof pp.username).c_str(), "***", static_cast<int>(pp.max_pppoe_idletime));
    printf("pppoe_parms load success..\n");
  }
  tDdnsParms dd;
  if (load(kDdnsFile, &dd, sizeof dd)) {
    printf("showfile /mtd1/ddns_parms\nhostname=%s  port=%d  activate=%d  reg_stat=%d  update_time=%d\n",
           text(dd.host, sizeof dd.host).c_str(), static_cast<int>(dd.port), dd.activate, dd.reg_state,
           static_cast<int>(dd.update_time));
    printf("ddns_parms load success..\n");
  }
  tDialInParms di;
  if (load("/mtd1/dial_in_parms", &di, sizeof di)) {
    // The addresses are printed as single signed decimal numbers, not in dotted form.
    printf("showfile  /mtd1/dial_in_parms\nusername=%s  password=%s  server_ip=%d\nclient_ip=%d  "
           "max_dialin_idletime=%d  max_dialin_time=%d\n",
           text(di.username, sizeof di.username).c_str(), "***", static_cast<int>(di.server_ip),
           static_cast<int>(di.client_ip), static_cast<int>(di.max_dialin_idletime),
           static_cast<int>(di.max_dialin_time));
    printf("dial_in_parms load success..\n");
  }
  tDialOutParms dout;
  // The only file that decides the result; a short one gives -1 just as a missing one does.
  if (!load("/mtd1/dial_out_parms", &dout, sizeof dout)) return -1;
  printf("showfile  /mtd1/dial_out_parms\nusername=%s  password=%s  phone_no=%s\nppp_ip=%d  ppp_mask=%d  "
         "ppp_gateway=%d\nppp_dns=%d  bStstic=%d  retry_times=%d\nretry_interval=%d  max_dialout_idletime=%d  "
         "max_dialout_time=%d\n",
         text(dout.username, sizeof dout.username).c_str(), "***", text(dout.phone_no, sizeof dout.phone_no).c_str(),
         static_cast<int>(dout.ppp_ip), static_cast<int>(dout.ppp_mask), static_cast<int>(dout.ppp_gateway),
         static_cast<int>(dout.ppp_dns), static_cast<int>(dout.bStstic), static_cast<int>(dout.retry_times),
         static_cast<int>(dout.retry_interval), static_cast<int>(dout.max_dialout_idletime),
         static_cast<int>(dout.max_dialout_time));
  printf("dial_out_parms load success..\n");
  return 0;
}
