// Export signing with the system's GnuPG: detached ASCII-armoured
// signatures made with the unit's key (named by its MAC), and that key's
// public half for checking them.
#include "export/export_sign.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/debug_print.h"
#include "common/net_info.h"
#include "common/process_runner.h"
#include "export/export_job.h"
#include "hal/root_path.h"

namespace {

constexpr const char* kGpg = "/bin/gpg";

// Following "." or ".." would send the recursive walks round without end.
bool skipped_name(const char* name) {
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strcmp(name, "lost+found") == 0;
}

// Signatures, texts, track files and key files stay unsigned.
bool unsigned_ext(const char* name) {
  // Only the last extension is looked at, so "a.avi.sig" is left out while a name without a dot
  // gets signed.
  const char* dot = strrchr(name, '.');
  if (!dot) return false;
  for (const char* ext : {".sig", ".txt", ".kml", ".gpg"})
    if (strncmp(dot, ext, strlen(ext)) == 0) return true;
  return false;
}

// The signature takes the place of the last extension: "clip.avi" gives "clip.sig", and a name
// without one has ".sig" added.
std::string sig_name(const char* dir, const char* name) {
  char out[1024];
  const char* dot = strrchr(name, '.');
  if (dot)
    snprintf(out, sizeof out, "%s/%.*s.sig", dir, static_cast<int>(dot - name), name);
  else
    snprintf(out, sizeof out, "%s/%s.sig", dir, name);
  return out;
}

// The key ring's home for gpg's "--homedir=" (the runner maps it under the root).
std::string homedir_arg() { return std::string("--homedir=") + kSignKeyHome; }

// The setting's text (first line), or the built-in one.
std::string passphrase_text() {
  std::string text;
  int fd = ROOT_Open(kSignPassphraseFile, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[128];
    // One byte is held back for the terminator, so at most 127 bytes of the file are used.
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n > 0) {
      buf[n] = '\0';
      // Stops at the first line end, so a trailing newline does not become part of the passphrase.
      // An empty first line falls back to the built-in text.
      text.assign(buf, strcspn(buf, "\r\n"));
    }
  }
  return text.empty() ? kSignPassphraseDefault : text;
}

// Takes the raw wait status apart: a normal exit gives gpg's own code, while a failed start or
// death by a signal gives -1.
int gpg_status(int raw) {
  if (raw == -1) return -1;
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  return -1;
}

}  // namespace

int SIGN_TestGetMAC(char* out) {
  char hex[32] = {};
  if (COM_GetNetInfo(NETINFO_MAC_HEX, "eth0", hex) != 0 || strlen(hex) != 12) {
    COM_DBG("Open socket to get MAC error(%d):%s.\n", errno, strerror(errno));
    return -1;
  }
  // Copies the 12 digits and the terminator, so out needs 13 bytes.
  memcpy(out, hex, 13);
  return 0;
}

int EXP_TestGetMAC(int form, char* out) {
  char text[32] = {};
  const int flag = form == 1 ? NETINFO_MAC_LAST4 : form == 2 ? NETINFO_MAC_COLON : NETINFO_MAC_HEX;
  if (COM_GetNetInfo(flag, "eth0", text) != 0) {
    COM_DBG("ioctl() error : %s\n", strerror(errno));
    return -1;
  }
  // Adds the colon after the last byte, so that all six bytes end in one.
  if (form == 2) strcat(text, ":");
  strcpy(out, text);
  return 0;
}

// Has to pick files by the same tests as EXP_SignDir, because its result is the total for that
// function's progress. Links are examined by lstat, so they are neither followed nor counted.
int EXP_GetTotalFileCount(const char* dir, int recursive) {
  DIR* d = ROOT_Opendir(dir);
  if (!d) {
    COM_DBG("opendir(%s) error : %s\n", dir, strerror(errno));
    return 0;
  }
  int count = 0;
  while (dirent* e = readdir(d)) {
    if (skipped_name(e->d_name)) continue;
    const std::string path = std::string(dir) + "/" + e->d_name;
    struct stat st;
    if (ROOT_Lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (recursive) count += EXP_GetTotalFileCount(path.c_str(), recursive);
    } else if (S_ISREG(st.st_mode) && !unsigned_ext(e->d_name)) {
      ++count;
    }
  }
  closedir(d);
  return count;
}

int EXP_SignDir(uint32_t sig_type, const char* dir, int recursive, int* total, int* signed_count) {
  // Besides reporting an empty job, this keeps the percentage below from dividing by zero.
  if (*total < 1) {
    COM_DBG("Error : *pTotalCount = %d\n", *total);
    return -1;
  }
  DIR* d = ROOT_Opendir(dir);
  if (!d) {
    COM_DBG("opendir(%s) error : %s\n", dir, strerror(errno));
    return -1;
  }
  int failed = 0;
  // Signatures are written into the folder being read and may turn up in this loop; their
  // extension keeps them from being signed in turn.
  while (dirent* e = readdir(d)) {
    if (skipped_name(e->d_name)) continue;
    const std::string path = std::string(dir) + "/" + e->d_name;
    struct stat st;
    if (ROOT_Lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (!recursive) continue;
      const int rc = EXP_SignDir(sig_type, path.c_str(), recursive, total, signed_count);
      // A subfolder that cannot be opened counts as one failure; otherwise its own number of
      // failures is added.
      failed += rc < 0 ? 1 : rc;
    } else if (S_ISREG(st.st_mode) && !unsigned_ext(e->d_name)) {
      failed += SIGN_GPGSignFile(path.c_str(), sig_name(dir, e->d_name).c_str()) != 0;
      // Counts failed files as well, so the progress still reaches the end. Both counters are
      // shared with the subfolders: 3 files done of 8 gives 37 percent.
      ++*signed_count;
      // 100 is the copy's to give.
      EXP_SetPercentage(std::min(*signed_count * 100 / *total, 99));
    }
  }
  closedir(d);
  return failed;
}

int SIGN_GPGSignFile(const char* file, const char* sig) {
  char mac[13];
  if (SIGN_TestGetMAC(mac) != 0) return -1;
  // In batch mode gpg does not overwrite an existing output file, so an old signature would make
  // this one fail.
  ROOT_Unlink(sig);
  // The "=" asks gpg for an exact match of the user ID. These strings are named variables because
  // argv points into them until gpg has finished.
  const std::string home = homedir_arg(), output = std::string("--output=") + sig, user = std::string("=") + mac;
  // The passphrase goes only through standard input.
  const char* argv[] = {kGpg, home.c_str(), "--batch", "--pinentry-mode=loopback", "--passphrase-fd=0",
                        "-u", user.c_str(), "-a", "-b", output.c_str(), file, nullptr};
  // The newline ends the passphrase, which gpg reads as one line from descriptor 0.
  std::string input = passphrase_text() + mac + "\n";
  const int raw = COM_SystemArgvInput(argv, input.c_str(), nullptr);
  // Overwrites the passphrase in this string once gpg has run.
  std::fill(input.begin(), input.end(), '\0');
  const int rc = gpg_status(raw);
  COM_DBG("result = %d\n", rc);
  return rc;
}

void SIGN_StopAgent() {
  const std::string home = homedir_arg();
  const char* argv[] = {"/usr/bin/gpgconf", home.c_str(), "--kill", "all", nullptr};
  if (COM_SystemArgv(argv, nullptr) != 0) COM_DBG("gpgconf --kill all failed\n");
}

int SIGN_GetPublicKeyFile(const char* dir) {
  char mac[13];
  if (SIGN_TestGetMAC(mac) != 0) {
    COM_DBG("I can not get MAC address.\n");
    return -1;
  }
  char key[1024];
  // Skips the first four MAC digits and uses the last eight: 001122AABBCC gives 22AABBCC.gpg.
  snprintf(key, sizeof key, "%s/%.8s.gpg", dir, mac + 4);
  // With the old file gone, the size check below can only see what this export wrote.
  ROOT_Unlink(key);
  const std::string home = homedir_arg(), output = std::string("--output=") + key, user = std::string("=") + mac;
  // The unit's key only, whatever else the ring holds.
  const char* argv[] = {kGpg, home.c_str(), "--batch", "--export", "--armor", output.c_str(), user.c_str(), nullptr};
  int rc = gpg_status(COM_SystemArgv(argv, nullptr));
  struct stat st;
  // gpg exports nothing, and still says 0, when the ring lacks the key.
  if (rc == 0 && (ROOT_Stat(key, &st) != 0 || st.st_size == 0)) rc = -1;
  if (rc == 0) {
    COM_DBG("key name = %s\n", key);
    return 0;
  }
  COM_DBG("public key failed.\n");
  return rc;
}
