/*
 * Finds wireless interfaces, scans for access points through iwlist and applies a device record
 * through iwconfig. Scan output goes from WLAN_SubListAP to WLAN_ParseScan, and WLAN_ListAP merges
 * three such scans into one list. WLAN_SetDev first asks the driver for its protocol name: an RT73
 * adapter gets a station file and nothing else, while for others WLAN_IwconfigWords builds the
 * argument vector and the key bytes, the key is set by ioctl and iwconfig runs last. Lists are
 * grown with realloc and belong to the caller, who frees them.
 */
#include "net/wlan.h"

#include <fcntl.h>
#include <net/if.h>  // before the kernel header, which then leaves it out
#include <linux/wireless.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/file_tree.h"
#include "common/net_info.h"
#include "common/process_control.h"
#include "common/process_runner.h"
#include "hal/hal_iface.h"
#include "hal/root_path.h"

namespace {

constexpr const char* kIwlist = "/sbin/iwlist";
constexpr const char* kIwconfig = "/sbin/iwconfig";
// Written after the four key slots, the same for every device record.
constexpr const char* kRT73Tail =
    "WPAPSK=qmzvkwtrpxnjhlgfdbycsoeiua\nTxBurst=0\nPktAggregate=0\nTurboRate=0\nWmmCapable=0\n"
    "AckPolicy=0;0;0;0\nBGProtection=0\nIEEE80211H=0\nTxRate=0\nRTSThreshold=2347\nFragThreshold=2346\n"
    "PSMode=CAM\nTxPreamble=0\nAdhocOfdm=0\nFastRoaming=0\nRoamThreshold=70\n";
static_assert(sizeof("WPAPSK=qmzvkwtrpxnjhlgfdbycsoeiua\nTxBurst=0\nPktAggregate=0\nTurboRate=0\nWmmCapable=0\n"
                     "AckPolicy=0;0;0;0\nBGProtection=0\nIEEE80211H=0\nTxRate=0\nRTSThreshold=2347\n"
                     "FragThreshold=2346\nPSMode=CAM\nTxPreamble=0\nAdhocOfdm=0\nFastRoaming=0\n"
                     "RoamThreshold=70\n") - 1 == 243);

// The wireless requests share struct ifreq's name field; the hal takes the
// larger of the two.
union WirelessReq {
  struct ifreq ifr;
  struct iwreq iwr;
};

// Clears the whole union before each request, so nothing from an earlier one is sent along. The
// name is cut to 15 characters and always terminated; it lies at the same place in both members,
// so setting it through iwr sets it for ifr too.
void fill_name(WirelessReq* r, const char* name) {
  memset(r, 0, sizeof *r);
  snprintf(r->iwr.ifr_name, sizeof r->iwr.ifr_name, "%s", name);
}

// Output of a program run as an argument vector.
void collect(const char* piece, void* ctx) {
  if (piece) static_cast<std::string*>(ctx)->append(piece);
}

// The text after key, up to the line end.
std::string after(const char* line, const char* key) {
  const char* p = strstr(line, key);
  if (!p) return "";
  std::string s(p + strlen(key));
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// An empty string passes, so the caller has to check the length as well.
bool all_hex(const char* s) {
  for (; *s; ++s)
    if (!isxdigit(static_cast<unsigned char>(*s))) return false;
  return true;
}

// The WEP key of the record as bytes: the hex key when it has the level's
// digits, else the phrase when it has the level's characters. False (and
// logged) when neither fits.
bool wep_key(const tWLANDev* d, std::string* key) {
  const size_t hex_len = strnlen(d->hex_key, sizeof d->hex_key);
  const size_t phrase_len = strnlen(d->phrase, sizeof d->phrase);
  // Level 0 wants 10 hex digits or 5 characters, any other level 26 or 13. Both forms give the
  // same number of key bytes, 5 or 13.
  const size_t want_hex = d->key_level == 0 ? 10 : 26, want_phrase = d->key_level == 0 ? 5 : 13;
  if (hex_len == want_hex && all_hex(d->hex_key)) {
    key->clear();
    for (size_t i = 0; i < hex_len; i += 2) {
      // Two digits make one byte: "0A1B2C3D4E" becomes the five bytes 0x0A, 0x1B, 0x2C, 0x3D and
      // 0x4E. The key may therefore hold zero bytes, and its size must be taken from the string,
      // not from strlen.
      const char two[3] = {d->hex_key[i], d->hex_key[i + 1], 0};
      key->push_back(static_cast<char>(strtoul(two, nullptr, 16)));
    }
    return true;
  }
  if (phrase_len == want_phrase) {
    key->assign(d->phrase, phrase_len);
    return true;
  }
  if (d->key_level == 0)
    COM_DBG("Input key failed!\n64bits should have 5 bytes phrase or 10 hex number.\n");
  else
    COM_DBG("Input key failed!\n128bits should have 13 bytes phrase or 26 hex number.\n");
  return false;
}

// Opens the station file where its link points, beneath the root: the
// link's target is a board path, never one of the host's.
int open_rt73_file() {
  char target[256];
  // readlink writes no terminator, so one byte is kept back for it. When the path is no link the
  // call fails, and the station file's own path is opened instead.
  const ssize_t n = ROOT_Readlink(kWLANRT73Config, target, sizeof target - 1);
  std::string path = kWLANRT73Config;
  if (n > 0) {
    target[n] = '\0';
    if (target[0] == '/') {
      path = target;
    } else {
      // A relative target counts from the link's folder: "../sta.dat" becomes
      // "/etc/Wireless/RT73STA/../sta.dat".
      path = kWLANRT73Config;
      path = path.substr(0, path.rfind('/') + 1) + target;
    }
  }
  // The link has been resolved above, so a further link as the last part of the path is refused.
  // The mode given to open applies only to a newly created file; fchmod brings an existing one to
  // 0600 too, because the file holds the key.
  int fd = ROOT_Open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0 && fchmod(fd, 0600) != 0) COM_DBG("fchmod(%s) error : %s\n", path.c_str(), strerror(errno));
  return fd;
}

}  // namespace

int WLAN_Init(char (**names)[16]) {
  if (*names != nullptr) {
    COM_DBG("Warnning!! (*pDev != NULL)\n");
    return -1;
  }
  char target[256];
  const ssize_t len = ROOT_Readlink(kWLANRT73Config, target, sizeof target - 1);
  // Makes the folder the link points into, so the station file can be created there later. A
  // failed readlink is only logged, and the search for interfaces goes on.
  if (len < 0) {
    COM_DBG("readlink(%s) error : %s\n", kWLANRT73Config, strerror(errno));
  } else {
    target[len] = '\0';
    if (char* slash = strrchr(target, '/')) {
      *slash = '\0';
      if (target[0]) COM_Mkdir(target, 0755);
    }
  }
  char(*wireless)[16] = nullptr;
  const int nw = COM_GetWirelessDevices(&wireless);
  if (nw < 1) {
    COM_DBG("Get (%d) wireless device.\n", nw);
    free(wireless);
    return -1;
  }
  // Every wireless device is brought up before the network devices are listed; only names found in
  // both lists are returned, in the order of the second.
  for (int i = 0; i < nw; ++i) COM_IfUp(wireless[i]);
  char(*net)[16] = nullptr;
  const int nn = COM_GetNetDevices(&net);
  if (nn < 1) {
    COM_DBG("Get (%d) net device.\n", nn);
    free(wireless);
    free(net);
    return 0;
  }
  int count = 0;
  for (int i = 0; i < nn; ++i) {
    bool wireless_too = false;
    for (int j = 0; j < nw; ++j) wireless_too |= strcmp(net[i], wireless[j]) == 0;
    if (!wireless_too) continue;
    // The caller's pointer changes only after realloc succeeds. On failure the old array stays
    // valid with its count, and only this name is left out.
    auto* grown = static_cast<char(*)[16]>(realloc(*names, (count + 1) * sizeof **names));
    if (!grown) {
      COM_DBG("REALLOC() failed : %s\n", strerror(errno));
      continue;
    }
    *names = grown;
    memcpy(grown[count++], net[i], 16);
  }
  free(wireless);
  free(net);
  return count;
}

int WLAN_ParseScan(const char* text, size_t len, tWLANAP** list) {
  if (*list != nullptr) {
    COM_DBG("*pAP != NULL\n");
    return -1;
  }
  int count = 0;
  size_t at = 0;
  while (at < len) {
    // Lines of at most 255 characters, as fgets into 256 bytes reads them.
    size_t end = at;
    while (end < len && end - at < 255 && text[end] != '\n') ++end;
    // The newline is taken along only if it fits in the 255 characters. A line of 300 characters
    // is read as one piece of 255 and one of 45 plus its newline, and each piece is searched by
    // itself.
    if (end < len && text[end] == '\n' && end - at < 255) ++end;
    std::string line(text + at, end - at);
    at = end;
    line.resize(strlen(line.c_str()));  // a NUL ends the line as it would for fgets' reader
    const char* l = line.c_str();
    // An address line opens a new record; the lines that follow fill in the latest one. The
    // zeroing below leaves empty or 0 whatever the scan does not mention.
    if (strstr(l, "Address: ")) {
      auto* grown = static_cast<tWLANAP*>(realloc(*list, (count + 1) * sizeof **list));
      if (!grown) {
        COM_DBG("REALLOC() failed : %s\n", strerror(errno));
        break;
      }
      *list = grown;
      memset(&grown[count], 0, sizeof grown[count]);
      snprintf(grown[count].mac, sizeof grown[count].mac, "%s", after(l, "Address: ").c_str());
      ++count;
      continue;
    }
    // Text before the first address belongs to no access point.
    if (count == 0) continue;
    tWLANAP& ap = (*list)[count - 1];
    if (const char* m = strstr(l, "Mode:")) {
      ap.mode = strncmp(m + 5, "Managed", 7) == 0 ? 0 : 1;
    } else if (strstr(l, "ESSID:")) {
      snprintf(ap.essid, sizeof ap.essid, "%s", after(l, "ESSID:").c_str());
    } else if (const char* e = strstr(l, "Encryption key:")) {
      ap.encryption = strncmp(e + 15, "on", 2) == 0 ? 1 : 0;
    } else if (const char* c = strstr(l, "Channel:")) {
      ap.channel = static_cast<int32_t>(strtol(c + 8, nullptr, 10));
    }
  }
  return count;
}

int WLAN_SubListAP(const char* name, tWLANAP** list) {
  if (!name) {
    COM_DBG("pDev == NULL\n");
    return -1;
  }
  if (*list != nullptr) {
    COM_DBG("*pAP != NULL\n");
    return -1;
  }
  // The name stays one word: no shell sees it.
  const char* argv[] = {kIwlist, name, "scan", nullptr};
  std::string out;
  // The output is collected whole before parsing, so pieces that break in the middle of a line do
  // no harm.
  if (COM_PopenArgv(argv, &out, collect, nullptr) == -1) {
    COM_DBG("popen(%s %s scan) failed : %s\n", kIwlist, name, strerror(errno));
    return -1;
  }
  return WLAN_ParseScan(out.data(), out.size(), list);
}

int WLAN_ListAP(const char* name, tWLANAP** list) {
  tWLANAP* scans[3] = {};
  int counts[3] = {};
  int total = 0;
  for (int i = 0; i < 3; ++i) {
    // A failed scan gives -1, which is raised to 0 here so that it neither lowers the total nor
    // spoils the range copied from its list.
    counts[i] = std::max(0, WLAN_SubListAP(name, &scans[i]));
    total += counts[i];
    const struct timespec pause = {0, 600 * 1000 * 1000};
    if (CLK_NanoSleep(&pause, nullptr) != 0) COM_DBG("nanosleep() error! : %s\n", strerror(errno));
  }
  int result = -1;
  if (total > 0) {
    std::vector<tWLANAP> pool;
    pool.reserve(total);
    for (int i = 0; i < 3; ++i) pool.insert(pool.end(), scans[i], scans[i] + counts[i]);
    // Equal addresses must lie side by side for the run search below. The stable sort also keeps
    // records of one address in scan order.
    std::stable_sort(pool.begin(), pool.end(),
                     [](const tWLANAP& a, const tWLANAP& b) { return strcmp(a.mac, b.mac) > 0; });
    // From here on 0 means that scans found something but no address came up twice; -1 stays for
    // three scans without any record.
    result = 0;
    for (size_t i = 0; i < pool.size();) {
      size_t run = i + 1;
      while (run < pool.size() && strcmp(pool[run].mac, pool[i].mac) == 0) ++run;
      if (run - i >= 2) {
        auto* grown = static_cast<tWLANAP*>(realloc(*list, (result + 1) * sizeof **list));
        if (!grown) {
          COM_DBG("REALLOC() failed : %s\n", strerror(errno));
        } else {
          *list = grown;
          // The second record of the run is kept. For an address found once in each scan, that is
          // the one from the second scan.
          grown[result++] = pool[i + 1];
        }
      }
      i = run;
    }
  }
  for (tWLANAP* s : scans) free(s);
  COM_DBG("result = %d\n", result);
  if (result > 0) WLAN_PrintAPList(result, *list);
  return result;
}

void WLAN_PrintAPList(int count, const tWLANAP* list) {
  for (int i = 0; i < count && list; ++i) {
    const tWLANAP& ap = list[i];
    COM_DBG("AP No. %02d\n", i + 1);
    COM_DBG("\tMAC : %s\n", ap.mac);
    COM_DBG("\tMode : %s\n", ap.mode == 1 ? "Ad-Hoc" : "Infrastructure");
    COM_DBG("\tESSID : %s\n", ap.essid);
    COM_DBG("\tEncryption key : %s\n", ap.encryption == 1 ? "ON" : "OFF");
    COM_DBG("\tChannel : %d\n", ap.channel);
  }
}

int WLAN_WriteRT73Config(const tWLANDev* d) {
  // Opening already empties the old file, so from here on the text has to be written in full, even
  // when the key turns out invalid.
  const int fd = open_rt73_file();
  if (fd < 0) {
    COM_DBG("open(%s) error : %s\n", kWLANRT73Config, strerror(errno));
    return 1;
  }
  // An empty ESSID stands for any network; the iwconfig path uses the same word.
  const char* essid = d->essid[0] ? d->essid : "any";
  char head[512];
  snprintf(head, sizeof head,
           "[Default]\nCountryRegion=0\nCountryRegionABand=7\nWirelessMode=0\nSSID=%.63s\nNetworkType=%s\n"
           "Channel=0\nAuthMode=%s\nEncrypType=%s\nDefaultKeyID=%d\n",
           essid, d->mode == 1 ? "Adhoc" : "Infra", d->auth == 1 ? "SHARED" : "OPEN",
           d->encryption == 1 ? "WEP" : "NONE", static_cast<int>(d->key_index));
  std::string text = head;
  int invalid = 0;
  for (uint32_t slot = 1; slot <= 4; ++slot) {
    int type = 0;
    std::string key;
    // Only the chosen slot gets a key. With key_index 2, slots 1, 3 and 4 are written with type 0
    // and an empty string.
    if (slot == d->key_index) {
      const size_t hex_len = strnlen(d->hex_key, sizeof d->hex_key);
      const size_t phrase_len = strnlen(d->phrase, sizeof d->phrase);
      // A hex key of the right length wins over the phrase and is written as typed, with type 0;
      // the phrase gets type 1. If neither length fits, the slot stays empty and is counted, but
      // the file is still written.
      if (hex_len && hex_len == (d->key_level == 0 ? 10u : 26u)) {
        key.assign(d->hex_key, hex_len);
      } else if (phrase_len == (d->key_level == 0 ? 5u : 13u)) {
        type = 1;
        key.assign(d->phrase, phrase_len);
      } else {
        // The key stays out of the log.
        COM_DBG("No valid key : (level, key, phrase) = (%d, %s, %s)\n", static_cast<int>(d->key_level), "***", "***");
        ++invalid;
      }
    }
    char row[160];
    snprintf(row, sizeof row, "Key%uType=%d\nKey%uStr=%s\n", slot, type, slot, key.c_str());
    text += row;
  }
  text += kRT73Tail;
  // A short write counts as an error too. It is logged but does not change the result, which
  // counts invalid keys only.
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (!ok) COM_DBG("write(%s) error : %s\n", kWLANRT73Config, strerror(errno));
  close(fd);
  return invalid;
}

int WLAN_IwconfigWords(const tWLANDev* d, std::vector<std::string>* out, std::string* key) {
  int errors = 0;
  key->clear();
  // An argument vector: the ESSID stays one word whatever it holds.
  std::vector<std::string>& words = *out;
  // Assigning the list drops any words the caller's vector held before.
  words = {kIwconfig, d->name, "essid", d->essid[0] ? d->essid : "any", "mode", d->mode == 1 ? "Ad-Hoc" : "Managed"};
  if (d->auth == 0) {
    words.insert(words.end(), {"key", "open"});
  } else if (d->auth == 1) {
    words.insert(words.end(), {"key", "restricted"});
  } else {
    COM_DBG("Undefined auth type = %d\n", static_cast<int>(d->auth));
    ++errors;
  }
  if (d->encryption == 0) {
    // This word follows the auth word: auth 0 without encryption ends in "key open off".
    words.push_back("off");
  } else if (d->encryption == 1) {
    if (d->key_level > 1) {
      COM_DBG("Undefined encryption level = %d\n", static_cast<int>(d->key_level));
      ++errors;
    } else if (wep_key(d, key)) {
      // The key goes to the driver by request; only the slot is a word.
      std::string slot = "[";  // appended: GCC 12 warns falsely on "[" + to_string
      slot += std::to_string(d->key_index);
      slot += "]";
      // For auth 0 and slot 2 the words end in "key open key [2]". The slot is only named here;
      // WLAN_SetDev must have set its key by then.
      words.insert(words.end(), {"key", slot});
    } else {
      ++errors;
    }
  } else {
    COM_DBG("Undefined encryption type = %d\n", static_cast<int>(d->encryption));
    ++errors;
  }
  return errors;
}

int WLAN_SetDev(const tWLANDev* d) {
  if (!d) return -1;
  // WPA is not offered: configuring it as open would report a protected
  // link that is not.
  if (d->encryption == 2) {
    COM_DBG("WPA not implement yet.\n");
    return -1;
  }
  int errors = 0;
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    COM_DBG("socket() error : %s\n", strerror(errno));
    // Without a socket the call goes on, so that faults in the record are logged as well, but this
    // count makes it return before the socket is needed.
    errors = 1;
  } else {
    WirelessReq r;
    fill_name(&r, d->name);
    // The driver's protocol name tells the RT73 adapter apart. That branch returns before the
    // check for root and before any iwconfig word is built.
    if (hal_ifreq(sock, SIOCGIWNAME, &r.ifr) == 0 &&
        strncmp(r.iwr.u.name, kWLANProtoRT73, sizeof r.iwr.u.name) == 0) {
      close(sock);
      WLAN_WriteRT73Config(d);
      return -1;
    }
  }
  std::vector<std::string> words;
  std::string key;
  errors += WLAN_IwconfigWords(d, &words, &key);
  const bool have_key = !key.empty();
  if (getuid() != 0) {
    COM_DBG("Permission deny! Only root can do that.\n");
    if (sock >= 0) close(sock);
    return -1;
  }
  // Nothing has been changed on the interface so far, so a faulty record leaves its settings as
  // they were.
  if (errors) {
    COM_DBG("%d fail found!\n", errors);
    if (sock >= 0) close(sock);
    return -1;
  }
  // The key goes in before iwconfig runs, because the command line then selects that slot by
  // number.
  if (have_key) {
    WirelessReq r;
    fill_name(&r, d->name);
    r.iwr.u.encoding.pointer = key.data();
    r.iwr.u.encoding.length = static_cast<uint16_t>(key.size());
    // The low bits carry the slot, counted from 1, and the flag carries the auth mode: slot 2 with
    // shared auth gives 2 | IW_ENCODE_RESTRICTED.
    r.iwr.u.encoding.flags = static_cast<uint16_t>((d->key_index & IW_ENCODE_INDEX) |
                                                   (d->auth == 1 ? IW_ENCODE_RESTRICTED : IW_ENCODE_OPEN));
    const int rc = hal_ifreq(sock, SIOCSIWENCODE, &r.ifr);
    // Overwrites this copy of the key once the request has been made, whether it succeeded or not.
    std::fill(key.begin(), key.end(), '\0');
    if (rc != 0) {
      COM_DBG("ioctl(SIOCSIWENCODE, %s) error : %s\n", d->name, strerror(errno));
      close(sock);
      return -1;
    }
  }
  if (sock >= 0) close(sock);
  std::vector<const char*> argv;
  // The pointers lead into words, which must stay unchanged until the command has run.
  for (const std::string& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  return COM_SystemArgv(argv.data(), nullptr) == -1 ? -1 : 0;
}

namespace {
// Carries the reading of iwconfig's output from one piece to the next: the unfinished line in
// pending, the last address found, and state, which stays -1 until an access-point line is seen.
struct Assoc {
  int state = -1;
  std::string mac;
  std::string pending;
};
void assoc_line(const char* piece, void* ctx) {
  auto* a = static_cast<Assoc*>(ctx);
  if (piece) a->pending += piece;
  size_t nl;
  // Handles each complete line and keeps an unfinished one for the next piece. A null piece marks
  // the end, so a rest without a newline is then taken as the last line.
  while ((nl = a->pending.find('\n')) != std::string::npos || (!piece && !a->pending.empty())) {
    const std::string line = nl == std::string::npos ? a->pending : a->pending.substr(0, nl + 1);
    a->pending.erase(0, line.size());
    if (line.find("Access Point: ") == std::string::npos) continue;
    std::string mac = after(line.c_str(), "Access Point: ");
    COM_DBG("mac_ptr[%s]\n", mac.c_str());
    a->mac = mac;
    // A prefix test, because more text may follow the address on the line. The all-zero address
    // means not associated.
    if (mac.rfind("00:00:00:00:00:00", 0) == 0) {
      a->state = 0;
    } else {
      a->state = 1;
      COM_DBG("[%s, %d][AP IS UP AND RUNNING]\n", mac.c_str(), a->state);
    }
  }
}
}  // namespace

int WLAN_GetpDevAssociateAPMAC(const char* name, char* mac) {
  if (!name) {
    COM_DBG("pDev == NULL\n");
    return -1;
  }
  const char* argv[] = {kIwconfig, name, nullptr};
  Assoc a;
  COM_PopenArgv(argv, &a, assoc_line, nullptr);
  // The address is also copied for state 0, so the caller has to go by the result. Without an
  // access-point line mac is left untouched.
  if (mac && a.state >= 0) {
    std::string m = a.mac;
    // The newline is already gone; this drops one more character from the end of the line.
    if (!m.empty()) m.pop_back();
    snprintf(mac, 64, "%s", m.c_str());
  }
  return a.state;
}

int WLAN_IfUp(const char* name) { return COM_IfUp(name); }
int WLAN_IfDown(const char* name) { return COM_IfDown(name); }
