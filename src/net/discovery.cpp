// Unit discovery, the client side: packages, broadcasts and the listing.
#include "net/discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "common/buffer_util.h"
#include "common/byte_codec.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/net_info.h"

namespace {

// Finds units on the network by broadcasting a query and collecting the answers. A package is a
// comma-separated text that is scrambled and then turned into base64; DM_CreatePackage and
// DM_EncodeText make it, decode_text and parse_text take it apart. DM_GetAllUnit runs two
// collections of two query passes each and keeps the units heard at least twice. Unit lists grow
// on the heap and belong to the caller, who releases them with free.
constexpr const char* kNoAddress = "000.000.000.000";
constexpr int kWaitMs = 200;        // one wait for an answer
constexpr int kEmptyWaits = 4;      // a pass ends at its fourth wait that sees none
// A LAN that never falls silent cannot hold a caller: a pass also ends
// after this long, and a collection keeps at most this many answers.
constexpr int kPassMaxMs = 4000;
constexpr int kCollectMax = 1024;

// Copies a piece into a field, cut at the field's width.
void put_field(char* field, size_t size, const char* piece) { snprintf(field, size, "%s", piece); }

// Reads one decoded text (NUL-terminated) into info: its type or -1.
int parse_text(const char* text, UnitInfo* info) {
  if (strncmp(text, kDmMaker, kDmMakerLen) != 0) {
    COM_DBG("\"%s\" not found!!\n", kDmMaker);
    return -1;
  }
  // Clearing first leaves the fields a short text does not reach as empty strings. A text without
  // the maker leaves info untouched.
  memset(info, 0, sizeof *info);
  // There must be at least one character after the maker and its separator.
  if (strlen(text) <= static_cast<size_t>(kDmMakerLen + 1)) {
    COM_DBG("flag(%02d) not implemented.\n", -1);
    return -1;
  }
  // strtok_r writes into what it splits, so it gets a copy, NUL included.
  std::vector<char> copy(text + kDmMakerLen + 1, text + strlen(text) + 1);
  char* save = nullptr;
  char* piece = strtok_r(copy.data(), ",\n", &save);
  if (!piece) {
    COM_DBG("flag(%02d) not implemented.\n", -1);
    return -1;
  }
  const long type = strtol(piece, nullptr, 10);
  // The order here is the order in which DM_FormatUnitText writes the fields; change both
  // together.
  struct Field {
    char* at;
    size_t size;
    enum { kText, kAddr, kPort } kind;
  } fields[] = {
      {info->model, sizeof info->model, Field::kText},     {info->proj, sizeof info->proj, Field::kText},
      {info->name, sizeof info->name, Field::kText},       {info->ip, sizeof info->ip, Field::kAddr},
      {info->trigger_port, sizeof info->trigger_port, Field::kPort},
      {info->netmask, sizeof info->netmask, Field::kAddr}, {info->gateway, sizeof info->gateway, Field::kText},
      {info->dns, sizeof info->dns, Field::kText},         {info->mac, sizeof info->mac, Field::kText},
      {info->dev, sizeof info->dev, Field::kText},         {info->note, sizeof info->note, Field::kText},
  };
  size_t f = 0;
  while (f < sizeof fields / sizeof fields[0] && (piece = strtok_r(nullptr, ",\n", &save))) {
    const Field& field = fields[f];
    // A piece that cannot be this field is dropped; the next one is tried for it.
    if (field.kind == Field::kAddr && !DM_IsDottedAddr(piece)) continue;
    // The port stays text in the record; the number is needed just for the range check. A piece of
    // "70000" is dropped and the next one tried.
    if (field.kind == Field::kPort && strtoll(piece, nullptr, 10) > 65535) continue;
    put_field(field.at, field.size, piece);
    ++f;
  }
  // Checked last, so info may be filled although the result is -1: callers go by the return value.
  if (type < DM_PACKAGE_QUERY || type > DM_PACKAGE_NETWORK_SETUP) {
    COM_DBG("flag(%02d) not implemented.\n", static_cast<int>(type));
    return -1;
  }
  return static_cast<int>(type);
}

// Decodes base64 text and undoes the scramble: the bytes, NUL-terminated.
std::vector<uint8_t> decode_text(const char* text) {
  std::vector<uint8_t> bytes(kDmTextRoom);
  int n = COM_Base64Decode(bytes.data(), text, kDmTextRoom - 1);
  // Text that does not decode counts as empty and yields a single NUL.
  if (n < 0) n = 0;
  COM_InvertBytes(bytes.data(), n);
  // The size is the byte count plus one; DM_ParserListReply relies on this to find the end.
  bytes.resize(static_cast<size_t>(n) + 1);
  bytes[static_cast<size_t>(n)] = 0;
  return bytes;
}

int send_datagram(const char* to, int port, const char* text) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    COM_DBG("socket(SOCK_DGRAM) failed : %s\n", strerror(errno));
    return -1;
  }
  const int on = 1;
  // Without this option the kernel refuses to send to a broadcast address.
  if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    COM_DBG("setsockopt(SOL_SOCKET(%d), SO_BROADCAST(%d)) error : %s\n", SOL_SOCKET, SO_BROADCAST, strerror(errno));
    close(fd);
    return -1;
  }
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, to, &sa.sin_addr);
  // The closing NUL travels with the text.
  const size_t len = strlen(text) + 1;
  int rc = 0;
  if (sendto(fd, text, len, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != static_cast<ssize_t>(len)) {
    COM_DBG("sendto(%s:%d) error : %s\n", to, port, strerror(errno));
    rc = -1;
  }
  close(fd);
  return rc;
}

int send_package(const char* iface, int type, int port) {
  std::vector<char> package(kDmTextRoom);
  const int rc = DM_CreatePackage(iface, type, package.data(), kDmTextRoom);
  if (rc != 0) return rc;
  return DM_SendUDPBroadcast(iface, port, package.data());
}

}  // namespace

bool DM_IsDottedAddr(const char* text) {
  if (!text) return false;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *p++ != '.') return false;
    int digits = 0, value = 0;
    // Reading a fourth digit is what exposes "1234" as too long; stopping there also keeps value
    // from overflowing.
    while (*p >= '0' && *p <= '9' && digits < 4) {
      value = value * 10 + (*p++ - '0');
      ++digits;
    }
    if (digits < 1 || digits > 3 || value > 255) return false;
  }
  return *p == '\0';
}

int DM_EncodeText(const uint8_t* bytes, int len, char* out, int cap) {
  // base64 needs 4 characters for every 3 bytes begun, plus the NUL: 10 bytes need 4 * 4 + 1 = 17.
  if (!out || len < 0 || 4 * ((len + 2) / 3) + 1 > cap) return -1;
  // The scramble works in place, so the caller's bytes are copied first.
  std::vector<uint8_t> scrambled(bytes, bytes + len);
  COM_InvertBytes(scrambled.data(), len);
  return COM_Base64Encode(out, scrambled.data(), len);
}

int DM_FormatUnitText(const UnitInfo* u, char* out, int cap) {
  // Each field is bounded by its own width, so one filled to the end without a NUL is not read
  // past.
  const int n = snprintf(out, static_cast<size_t>(cap), "%s,%02d,%.*s,%.*s,%.*s,%.*s,%.*s,%.*s,%.*s,%.*s,%.*s,%.*s,%.*s",
                         kDmMaker, DM_PACKAGE_UNIT_INFO, static_cast<int>(sizeof u->model), u->model,
                         static_cast<int>(sizeof u->proj), u->proj, static_cast<int>(sizeof u->name), u->name,
                         static_cast<int>(sizeof u->ip), u->ip, static_cast<int>(sizeof u->trigger_port),
                         u->trigger_port, static_cast<int>(sizeof u->netmask), u->netmask,
                         static_cast<int>(sizeof u->gateway), u->gateway, static_cast<int>(sizeof u->dns), u->dns,
                         static_cast<int>(sizeof u->mac), u->mac, static_cast<int>(sizeof u->dev), u->dev,
                         static_cast<int>(sizeof u->note), u->note);
  // A text that would be cut is refused. The count returned includes the NUL, which
  // DM_BuildListReply needs as the mark between records.
  if (n < 0 || n + 1 > cap) return -1;
  return n + 1;
}

int DM_CreatePackage(const char* iface, int type, char* out, int cap) {
  if (type != DM_PACKAGE_QUERY && type != DM_PACKAGE_UNIT_INFO) {
    COM_DBG("Undefined type = %d\n", type);
    return -1;
  }
  UnitInfo own{};
  COM_GetUnitInfo(&own, iface);
  // An interface without an address has nothing to announce, so no package is made.
  if (strcmp(own.ip, kNoAddress) == 0) return -1;
  char text[512];
  int n;
  if (type == DM_PACKAGE_QUERY) {
    // The added 1 counts the NUL, which is encoded with the text. A failed snprintf gives 0 here
    // and is caught by the test below.
    n = snprintf(text, sizeof text, "%s,%02d,%s", kDmMaker, type, own.model) + 1;
    if (n > static_cast<int>(sizeof text)) n = -1;
  } else {
    n = DM_FormatUnitText(&own, text, sizeof text);
  }
  if (n <= 1) return -1;
  return DM_EncodeText(reinterpret_cast<const uint8_t*>(text), n, out, cap) > 0 ? 0 : -1;
}

int DM_SendUDPBroadcast(const char* iface, int port, const char* text) {
  // The general broadcast address is the fallback when no interface is named or it has no
  // broadcast address of its own.
  char to[16] = "255.255.255.255";
  if (iface) {
    char brd[16] = "";
    if (COM_GetNetInfo(NETINFO_BROADCAST, iface, brd) == 0 && strcmp(brd, kNoAddress) != 0) snprintf(to, sizeof to, "%s", brd);
  }
  return send_datagram(to, port, text);
}

// Without an interface name the package goes out on each "eth" device with that device's own data,
// then once more with eth0's data to the general broadcast address. The result reflects only that
// last step, not the sends per device.
int DM_BroadcastPackage(const char* iface, int type, int port) {
  if (iface) return send_package(iface, type, port);
  char(*names)[16] = nullptr;
  const int n = COM_GetNetDevices(&names);
  for (int i = n - 1; i >= 0; --i)
    if (strncmp(names[i], "eth", 3) == 0) send_package(names[i], type, port);
  free(names);
  char gateway[16];
  // Only the presence of a gateway matters here; its address is not used.
  if (COM_GetNetInfo(NETINFO_GATEWAY, nullptr, gateway) != 0) return -1;
  std::vector<char> package(kDmTextRoom);
  if (DM_CreatePackage("eth0", type, package.data(), kDmTextRoom) != 0) return -1;
  return DM_SendUDPBroadcast(nullptr, port, package.data());
}

// On failure *fd is -1 and nothing stays open; on success the caller closes it.
int DM_CreateUDPBroadcastSocket(int port, int* fd, struct sockaddr_in* addr) {
  *fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (*fd < 0) {
    COM_DBG("socket() error : %s\n", strerror(errno));
    return -1;
  }
  const int on = 1;
  // Lets the port be bound while another socket that also set this option holds it.
  if (setsockopt(*fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    COM_DBG("setsockopt(SOL_SOCKET(%d), SO_REUSEADDR(%d)) error : %s\n", SOL_SOCKET, SO_REUSEADDR, strerror(errno));
    close(*fd);
    *fd = -1;
    return -1;
  }
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  // Bound to every address, so answers from any interface arrive.
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(*fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    COM_DBG("bind() error : %s\n", strerror(errno));
    close(*fd);
    *fd = -1;
    return -1;
  }
  if (addr) *addr = sa;
  return 0;
}

int DM_ParserPackage(const char* text, UnitInfo* info) {
  if (!text || !info) return -1;
  const std::vector<uint8_t> bytes = decode_text(text);
  return parse_text(reinterpret_cast<const char*>(bytes.data()), info);
}

int DM_BuildListReply(const UnitInfo* units, int count, int text_max, char* out, int cap, int* included) {
  *included = 0;
  // base64 turns every 3 bytes into 4 characters.
  const int raw_max = text_max / 4 * 3;
  std::vector<char> raw;
  char text[512];
  for (int i = 0; i < count; ++i) {
    const int n = DM_FormatUnitText(&units[i], text, sizeof text);
    // A unit whose text does not fit the buffer is passed over and not counted.
    if (n < 0) continue;
    // Records go in whole or not at all. With text_max 1000 the limit is 750 bytes, which encode
    // to exactly 1000 characters.
    if (static_cast<int>(raw.size()) + n > raw_max) {
      COM_DBG("list reply full: %d of %d units left out\n", count - i, count);
      break;
    }
    raw.insert(raw.end(), text, text + n);
    ++*included;
  }
  return DM_EncodeText(reinterpret_cast<const uint8_t*>(raw.data()), static_cast<int>(raw.size()), out, cap);
}

// Gives the number of units, 0 for an empty text, or -1 when memory runs out, with *units null in
// the last two cases.
int DM_ParserListReply(const char* text, int len, UnitInfo** units) {
  *units = nullptr;
  if (!text || len <= 0) return 0;
  if (len >= kDmTextRoom) len = kDmTextRoom - 1;
  const std::string copy(text, static_cast<size_t>(len));  // NUL-terminated
  const std::vector<uint8_t> bytes = decode_text(copy.c_str());
  const char* p = reinterpret_cast<const char*>(bytes.data());
  // Points at the NUL that decode_text added, one past the decoded bytes.
  const char* end = p + bytes.size() - 1;
  int n = 0;
  // Each step jumps over one text and its NUL, the layout DM_BuildListReply writes.
  for (; p < end; p += strlen(p) + 1) {
    UnitInfo u{};
    if (parse_text(p, &u) != DM_PACKAGE_UNIT_INFO) continue;
    if (!COM_ReallocAndCopyBuf(static_cast<int>(sizeof u) * (n + 1), reinterpret_cast<char**>(units),
                               static_cast<int>(sizeof u) * n, &u, sizeof u)) {
      free(*units);
      *units = nullptr;
      return -1;
    }
    ++n;
  }
  return n;
}

int DM_MatchUnit(const UnitInfo* info, const char* type, uint32_t network) {
  // A null type accepts any unit, and so does a network of 0 in the test below; the type is
  // compared without regard to case.
  if (type && strncasecmp(info->proj, type, sizeof info->proj) != 0) return 0;
  if (network != 0) {
    uint32_t ip = 0, mask = 0, netmask = 0, unused = 0;
    if (COM_ConvertNetworkAddr(info->ip, &ip, &unused) != 0) return 0;
    if (COM_ConvertNetworkAddr(info->netmask, &netmask, &mask) != 0) return 0;
    if ((ip & netmask) != network) return 0;
  }
  return 1;
}

int DM_CompareMac(const void* a, const void* b) {
  const auto* x = static_cast<const UnitInfo*>(a);
  const auto* y = static_cast<const UnitInfo*>(b);
  // The minus sorts the highest mac first. DM_GetAllUnit also uses a result of 0 as its test for
  // the same unit.
  return -strncmp(x->mac, y->mac, sizeof x->mac);
}

// Appends each fitting answer without looking for duplicates: a unit that answers both passes is
// listed twice, and DM_GetAllUnit counts on that. *list must be null on entry. A socket that
// cannot be opened gives 0, the same as no answers.
int DM_SubGetAllUnit(const char* iface, UnitInfo** list, const char* type, uint32_t network) {
  int fd = -1;
  // The socket is bound before the query goes out, so a quick answer is not lost.
  if (DM_CreateUDPBroadcastSocket(kDmAnswerPort, &fd, nullptr) != 0) {
    COM_DBG("DM_CreateUDPBroadcastSocket(%d) failed!\n", kDmAnswerPort);
    return 0;
  }
  std::vector<char> buf(kDmTextRoom);
  int n = 0;
  for (int pass = 0; pass < 2; ++pass) {
    memset(buf.data(), 0, buf.size());
    DM_BroadcastPackage(iface, DM_PACKAGE_QUERY, kDmQueryPort);
    const int64_t pass_end = CLK_MonoMs() + kPassMaxMs;
    int empty = 0;
    // On a silent network a pass takes about 4 * 200 = 800 ms.
    while (empty < kEmptyWaits && CLK_MonoMs() < pass_end) {
      if (CLK_PollFd(fd, POLLIN, CLK_MonoMs() + kWaitMs) <= 0) {
        ++empty;
        continue;
      }
      const ssize_t got = recv(fd, buf.data(), kDmTextRoom - 1, 0);
      if (got <= 0) continue;
      // recv leaves room for this NUL, which the parser needs.
      buf[static_cast<size_t>(got)] = 0;
      UnitInfo u{};
      if (DM_ParserPackage(buf.data(), &u) != DM_PACKAGE_UNIT_INFO || !DM_MatchUnit(&u, type, network)) continue;
      if (n >= kCollectMax) {
        COM_DBG("more than %d answers: the rest are left out\n", kCollectMax);
        // Goes on reading, so the pass still ends by its own limits.
        continue;
      }
      if (!COM_ReallocAndCopyBuf(static_cast<int>(sizeof u) * (n + 1), reinterpret_cast<char**>(list),
                                 static_cast<int>(sizeof u) * n, &u, sizeof u))
        continue;
      ++n;
    }
  }
  close(fd);
  return n;
}

// Gives -1 when nothing was heard or memory ran out, 0 when units answered but none twice, else
// the number of units. *units is set only in the last case.
int DM_GetAllUnit(const char* iface, UnitInfo** units, const char* type, uint32_t network) {
  *units = nullptr;
  UnitInfo* first = nullptr;
  UnitInfo* second = nullptr;
  const int n1 = DM_SubGetAllUnit(iface, &first, type, network);
  const int n2 = DM_SubGetAllUnit(iface, &second, type, network);
  if (n1 + n2 == 0) {
    free(first);
    free(second);
    return -1;
  }
  const size_t total = static_cast<size_t>(n1 + n2);
  auto* all = static_cast<UnitInfo*>(malloc(total * sizeof(UnitInfo)));
  // Sized for every answer, which is more than can be kept, so the copy loop needs no bounds
  // check.
  auto* result = static_cast<UnitInfo*>(malloc(total * sizeof(UnitInfo)));
  if (!all || !result) {
    COM_DBG("MALLOC(%d) failed : %s\n", static_cast<int>(total * sizeof(UnitInfo)), strerror(errno));
    free(all);
    free(result);
    free(first);
    free(second);
    return -1;
  }
  // The guard keeps a null list away from memcpy.
  if (n1) memcpy(all, first, static_cast<size_t>(n1) * sizeof(UnitInfo));
  if (n2) memcpy(all + n1, second, static_cast<size_t>(n2) * sizeof(UnitInfo));
  free(first);
  free(second);
  // Sorting brings the records of one mac together, which the run search below needs.
  qsort(all, total, sizeof(UnitInfo), DM_CompareMac);
  // A unit counts once it was heard twice: the second record of each run
  // of one mac is taken.
  int count = 0;
  size_t run = 0;
  bool taken = false;
  for (size_t i = 1; i < total; ++i) {
    // Example: macs B, B, B, A give one unit. The second B is taken, the third is skipped because
    // taken is set, and A starts a run that ends after one record.
    if (DM_CompareMac(&all[i], &all[run]) != 0) {
      run = i;
      taken = false;
    } else if (!taken) {
      result[count++] = all[i];
      taken = true;
    }
  }
  free(all);
  if (count == 0) {
    free(result);
    return 0;
  }
  *units = result;
  return count;
}

int DM_Client(const char* iface, const char* type) {
  UnitInfo* units = nullptr;
  const int n = DM_GetAllUnit(iface, &units, type, 0);
  if (n < 1) COM_DBG("DM_GetAllUnit() = %d\n", n);
  else COM_ShowAllUnitInfo(n, units);
  // units is null when none were found, and free accepts that.
  free(units);
  return n;
}

void DM_ShowVersion() {
  printf("discovery.cpp: unit discovery client\n");
  printf("discovery_server.cpp: unit discovery server and remote set-up\n");
}
