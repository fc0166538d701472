/*
 * Looks for cameras on the local network in two rounds and hands the caller one list. UPNPC_Search
 * first multicasts a UPnP search and passes each reply to UPNPC_ParseSearchReply, then
 * UPNPC_SearchACTiDevice broadcasts the ACTi probe. Both rounds grow the same array and pass its
 * count along, so an address found in the first round is not added again in the second. At the end
 * the devices are copied into a UnitInfo array and the working array is freed.
 */
#include "ipcam/upnpc_search.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/http_client.h"
#include "common/net_info.h"
#include "common/text_util.h"

namespace {

constexpr char kSearch[] =
    "M-SEARCH * HTTP/1.1\r\nHost:239.255.255.250:1900\r\nST:upnp:rootdevice\r\nMan:\"ssdp:discover\"\r\nMX:3\r\n\r\n";
// The request is sent without its NUL, hence the - 1 here and in the send call.
static_assert(sizeof(kSearch) - 1 == 97, "routers are sent this search request");
constexpr char kActiProbe[] = "80503736";
constexpr int kSsdpPort = 1900;
constexpr int kActiPort = 6005;
constexpr int kActiLocalPort = 6006;
constexpr int kSsdpWaitMs = 8000;
constexpr int kActiWaitMs = 3000;
constexpr int kDatagram = 2048;

// The texts of an ACTi answer: maker, model and web address at their
// offsets, each read no further than its limit.
constexpr int kActiMakerAt = 12, kActiMakerMax = 15;
constexpr int kActiModelAt = 36, kActiModelMax = 63;
constexpr int kActiUrlAt = 92, kActiUrlMax = 31;
// Checks the field that reaches furthest; the other two end before it.
static_assert(kActiUrlAt + kActiUrlMax < kActiAnswerSize, "the fields lie inside the answer");

// begin needs no NUL within len, but size must be at least 1, since size - 1 would wrap for 0.
void copy_cut(char* out, size_t size, const char* begin, size_t len) {
  if (len > size - 1) len = size - 1;
  memcpy(out, begin, len);
  out[len] = '\0';
}

// Addresses are compared as stored, in network byte order.
int find_addr(const tUpnpcDevice* devs, int n, uint32_t addr) {
  for (int i = 0; i < n; ++i)
    if (devs[i].addr == addr) return i;
  return -1;
}

// Growing may move the array, so device pointers from before the call are no longer valid. On
// failure *devs still holds the old array and the caller still owns it.
tUpnpcDevice* append(tUpnpcDevice** devs, int n) {
  auto* grown = static_cast<tUpnpcDevice*>(realloc(*devs, sizeof(tUpnpcDevice) * static_cast<size_t>(n + 1)));
  if (!grown) return nullptr;
  *devs = grown;
  // Also wipes what a rejected device left in this slot, since the count did not move past it.
  memset(&grown[n], 0, sizeof grown[n]);
  return &grown[n];
}

// The text of element tag of the description into the field.
void take(const char* doc, const char* tag, char* out, size_t size) {
  char* text = nullptr;
  // A missing or empty element leaves the field as it was, which is empty in a slot fresh from
  // append.
  if (COM_ExtractHtmlTag(tag, doc, &text, 0) > 0 && text) copy_cut(out, size, text, strlen(text));
  free(text);
}

int udp_socket() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) COM_DBG("socket() error : %s\n", strerror(errno));
  return fd;
}

// Port 0 lets the system choose a free port, as the UPnP search does.
bool bind_port(int fd, int port) {
  struct sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return true;
  COM_DBG("bind() error : %s\n", strerror(errno));
  return false;
}

// addr is in network byte order already, port in host order.
bool send_to(int fd, const char* data, size_t len, uint32_t addr, int port) {
  struct sockaddr_in to {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = addr;
  if (sendto(fd, data, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) >= 0) return true;
  COM_DBG("sendto() error : %s\n", strerror(errno));
  return false;
}

}  // namespace

const char* UPNPC_ReadLocation(const char* reply, uint32_t own, uint32_t mask, uint32_t* addr, char* url,
                               size_t size) {
  char location[256];
  if (!reply || !COM_GetStrBeforeNewLine(reply, "LOCATION:", location, sizeof location)) return nullptr;
  const char* at = strstr(location, "http://");
  if (!at) return nullptr;
  at += 7;
  char host[16];
  const size_t len = strcspn(at, ":/");
  struct in_addr a {};
  // 16 bytes hold the longest dotted IPv4 address, 15 characters and the NUL. Anything longer
  // cannot be one, and a host name fails in inet_pton below.
  if (len == 0 || len >= sizeof host) {
    COM_DBG("Failed to get valid IP\n");
    return nullptr;
  }
  copy_cut(host, sizeof host, at, len);
  if (inet_pton(AF_INET, host, &a) != 1) {
    COM_DBG("Failed to get valid IP\n");
    return nullptr;
  }
  // The mask is applied to the words as they are; ntohl only makes the log readable.
  if ((a.s_addr & mask) != (own & mask)) {
    COM_DBG("[0x%08X] not in the same network[0x%08X/0x%08X]\n", ntohl(a.s_addr), ntohl(own), ntohl(mask));
    return nullptr;
  }
  *addr = a.s_addr;
  copy_cut(url, size, at, strlen(at));
  return url;
}

void UPNPC_ReadDescription(const char* doc, tUpnpcDevice* d) {
  take(doc, "manufacturer", d->manufacturer, sizeof d->manufacturer);
  take(doc, "presentationURL", d->presentation_url, sizeof d->presentation_url);
  take(doc, "modelName", d->model_name, sizeof d->model_name);
  take(doc, "modelNumber", d->model_number, sizeof d->model_number);
}

int UPNPC_ParseSearchReply(const char* reply, const struct sockaddr_in* /*sender*/, tUpnpcDevice** devs, int count,
                           uint32_t own, uint32_t mask) {
  if (!reply || !devs || count < 0 || count >= kUpnpcMaxDevices) return 0;
  uint32_t addr = 0;
  char url[256];
  if (!UPNPC_ReadLocation(reply, own, mask, &addr, url, sizeof url)) return 0;
  // Tested before the description is fetched, so another reply from a listed device costs no
  // further HTTP request.
  if (find_addr(*devs, count, addr) >= 0) return 0;
  tUpnpcDevice* d = append(devs, count);
  if (!d) return 0;
  d->addr = addr;
  struct in_addr a {};
  a.s_addr = addr;
  inet_ntop(AF_INET, &a, d->ip, sizeof d->ip);
  char* doc = nullptr;
  if (COM_GetHttpContent(url, &doc, nullptr) > 0 && doc) UPNPC_ReadDescription(doc, d);
  free(doc);
  return d->presentation_url[0] ? 1 : 0;  // without one the slot is reused
}

int UPNPC_ReadACTiAnswer(const uint8_t* data, int len, tUpnpcDevice* d) {
  // The length is tested first, so every fixed offset below lies inside the data. Comparing 5
  // bytes includes the NUL after "ACTi".
  if (!data || len != kActiAnswerSize || memcmp(data, "ACTi", 5) != 0) return -1;
  const char* text = reinterpret_cast<const char*>(data);
  // strnlen stops at the field's limit, so a text that fills its field needs no NUL.
  copy_cut(d->manufacturer, sizeof d->manufacturer, text + kActiMakerAt, strnlen(text + kActiMakerAt, kActiMakerMax));
  copy_cut(d->model_name, sizeof d->model_name, text + kActiModelAt, strnlen(text + kActiModelAt, kActiModelMax));
  // The answer has a single model text. It goes into the number as well, because UPNPC_Search
  // fills the unit's proj from model_number.
  copy_cut(d->model_number, sizeof d->model_number, text + kActiModelAt, strnlen(text + kActiModelAt, kActiModelMax));
  copy_cut(d->presentation_url, sizeof d->presentation_url, text + kActiUrlAt, strnlen(text + kActiUrlAt, kActiUrlMax));
  return 0;
}

int UPNPC_SearchACTiDevice(tUpnpcDevice** devs, int count) {
  int fd = udp_socket();
  if (fd < 0) return 0;
  const int on = 1;
  // Without this option the system refuses to send to the broadcast address.
  if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    COM_DBG("setsockopt(SOL_SOCKET(%d), SO_BROADCAST(%d)) error : %s\n", SOL_SOCKET, SO_BROADCAST, strerror(errno));
    COM_CloseFd(&fd);
    return 0;
  }
  // The port is bound before the probe goes out, so an early answer already finds it open.
  if (!bind_port(fd, kActiLocalPort) || !send_to(fd, kActiProbe, 8, htonl(INADDR_BROADCAST), kActiPort)) {
    COM_CloseFd(&fd);
    return 0;
  }
  int added = 0;
  // Set once for the whole loop, so a run of answers does not prolong the wait.
  const int64_t deadline = CLK_MonoMs() + kActiWaitMs;
  uint8_t buf[kDatagram];
  while (count + added < kUpnpcMaxDevices && CLK_PollFd(fd, POLLIN, deadline) > 0) {
    struct sockaddr_in from {};
    socklen_t flen = sizeof from;
    const ssize_t got = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
    if (got < 0) break;
    tUpnpcDevice found {};
    if (UPNPC_ReadACTiAnswer(buf, static_cast<int>(got), &found) != 0) continue;
    // The search covers the devices of the UPnP round too. The address is the sender's, whereas
    // that round takes it from the LOCATION line.
    if (find_addr(*devs, count + added, from.sin_addr.s_addr) >= 0) continue;
    tUpnpcDevice* d = append(devs, count + added);
    if (!d) break;
    *d = found;
    d->addr = from.sin_addr.s_addr;
    inet_ntop(AF_INET, &from.sin_addr, d->ip, sizeof d->ip);
    ++added;
  }
  COM_CloseFd(&fd);
  return added;
}

int UPNPC_Search(UnitInfo** list) {
  tUpnpcDevice* devs = nullptr;
  int n = 0;
  // If the socket, the bind or the send fails, only this round is left out; the ACTi search still
  // runs.
  int fd = udp_socket();
  if (fd >= 0 && bind_port(fd, 0) &&
      send_to(fd, kSearch, sizeof kSearch - 1, inet_addr("239.255.255.250"), kSsdpPort)) {
    uint32_t own = 0, mask = 0;
    COM_GetNetInfo(NETINFO_IP_WORD, nullptr, &own);
    COM_GetNetInfo(NETINFO_NETMASK + 2, nullptr, &mask);  // the mask as a word
    const int64_t deadline = CLK_MonoMs() + kSsdpWaitMs;
    char buf[kDatagram];
    while (n < kUpnpcMaxDevices && CLK_PollFd(fd, POLLIN, deadline) > 0) {
      struct sockaddr_in from {};
      socklen_t flen = sizeof from;
      // One byte stays free for the NUL set below, as the parser treats the datagram as text.
      const ssize_t got = recvfrom(fd, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &flen);
      if (got < 0) break;
      buf[got] = '\0';
      n += UPNPC_ParseSearchReply(buf, &from, &devs, n, own, mask);
    }
  }
  COM_CloseFd(&fd);
  n += UPNPC_SearchACTiDevice(&devs, n);
  // *list is written only when something was found; with a result of 0 it keeps its old value. The
  // array then belongs to the caller.
  if (n > 0) {
    auto* units = static_cast<UnitInfo*>(calloc(static_cast<size_t>(n), sizeof(UnitInfo)));
    if (!units) {
      COM_DBG("Failed to CALLOC(%d) buffer for list\n", n);
      free(devs);
      return 0;
    }
    for (int i = 0; i < n; ++i) {
      copy_cut(units[i].model, sizeof units[i].model, devs[i].manufacturer, strlen(devs[i].manufacturer));
      copy_cut(units[i].proj, sizeof units[i].proj, devs[i].model_number, strlen(devs[i].model_number));
      copy_cut(units[i].ip, sizeof units[i].ip, devs[i].ip, strlen(devs[i].ip));
    }
    *list = units;
  }
  // Needed with n at 0 too, since a rejected device leaves the array allocated.
  free(devs);
  return n;
}

void UPNPC_PrintList(int count, const tUpnpcDevice* d) {
  for (int i = 0; i < count; ++i) {
    COM_DBG("[%d/%d] IP = %s[%s]\n", i + 1, count, d[i].ip, d[i].ip);
    COM_DBG("     manufacturer = %s\n", d[i].manufacturer);
    COM_DBG("     (ModelName, ModelNumber) = (%s, %s)\n", d[i].model_name, d[i].model_number);
    COM_DBG("     presentationURL = [%s]\n", d[i].presentation_url);
  }
}
