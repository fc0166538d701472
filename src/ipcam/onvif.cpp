/*
 * Finds IP cameras on the local network with a WS-Discovery probe and asks a chosen camera over
 * SOAP for its media profiles and the path of a stream. Discovery sends one multicast datagram,
 * turns the replies into a growing device array and converts that into the unit list. The service
 * address list kept for a device is what the SOAP calls take to choose their request target.
 * Profiles come first: their tokens land in a table shared by all channels, and a token from it is
 * then exchanged for the stream's path. Replies are searched as plain text, with no XML parser, so
 * the tag prefixes must match exactly.
 */
#include "ipcam/onvif.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/net_info.h"
#include "ipcam/rtsp_client.h"

namespace {

// The %s takes the text of ONVIF_MakeMessageID. Types and Scopes are sent empty, so the probe
// names no filter.
constexpr const char* kProbe =
    "<?xml version='1.0' encoding='utf-8'?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
    "xmlns:wsadis=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
    "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\"><soap:Header>"
    "<wsadis:MessageID>uuid:%s</wsadis:MessageID>"
    "<wsadis:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsadis:To>"
    "<wsadis:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</wsadis:Action>"
    "</soap:Header><soap:Body><d:Probe>  <d:Types />  <d:Scopes /></d:Probe></soap:Body></soap:Envelope>";

constexpr const char kGetProfiles[] =
    "<?xml version='1.0' encoding='utf-8'?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><soap:Body><trt:GetProfiles/></soap:Body></soap:Envelope>";
static_assert(sizeof(kGetProfiles) - 1 == 311, "cameras are sent the GetProfiles body of this length");

// The token is pasted in as it stands, with no XML escaping, so ONVIF_GetStreamUri checks it
// first.
constexpr const char* kGetStreamUri =
    "<?xml version='1.0' encoding='utf-8'?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
    "<soap:Body><trt:GetStreamUri>  <trt:StreamSetup>    <tt:Stream>RTP-Unicast</tt:Stream>    <tt:Transport>"
    "      <tt:Protocol>UDP</tt:Protocol>    </tt:Transport>  </trt:StreamSetup>  "
    "<trt:ProfileToken>%s</trt:ProfileToken></trt:GetStreamUri></soap:Body></soap:Envelope>";

// Arguments in order: request target, body length, host, body. The length must be that of the very
// body that follows, or the camera misjudges where the request ends.
constexpr const char* kHttpPost =
    "POST %s HTTP/1.1\r\nContent-Type: text/xml; charset=utf-8\r\nAccept-Language: zh-tw\r\nContent-Length: %d\r\n"
    "Accept: */*\r\nUser-Agent: Mozilla/4.0 (compatible; Win32; WinHttp.WinHttpRequest.5)\r\nHost: %s\r\n"
    "Connection: Keep-Alive\r\n\r\n%s";

constexpr int kProbePort = 3702;
constexpr const char* kProbeGroup = "239.255.255.250";
constexpr int kProbeWaitMs = 1000;
constexpr int kDatagram = 2048;
constexpr int kSoapReplyWaitMs = 20000;
constexpr int kSoapSettleMs = 300;

// One table for all channels, cleared by each ONVIF_GetProfiles. No function here takes the lock,
// so the caller holds it from that call until it has finished with the entries.
tOnvifProfile g_profile[kOnvifProfiles];
pthread_mutex_t g_profile_lock = PTHREAD_MUTEX_INITIALIZER;

// Copies [begin, begin + len) cut to the field.
void copy_cut(char* out, size_t size, const char* begin, size_t len) {
  // size must be at least 1, since size - 1 would wrap for 0. With a 16-byte field, 20 characters
  // become 15 and the NUL.
  if (len > size - 1) len = size - 1;
  memcpy(out, begin, len);
  out[len] = '\0';
}

// The host after "http://" at url as a dotted IPv4 address in canonical
// form; false for names, ports out of place or anything else.
bool host_ipv4(const char* url, char* out, size_t size) {
  const char* host = url + 7;
  const size_t len = strcspn(host, ":/ \t\r\n");
  // Room for the longest dotted address, 15 characters, and its NUL; a longer host is refused
  // before the copy.
  char text[16];
  if (len == 0 || len >= sizeof text) return false;
  memcpy(text, host, len);
  text[len] = '\0';
  struct in_addr a;
  // Going to binary and back gives one spelling for each address, so addresses can be compared
  // with strcmp.
  if (inet_pton(AF_INET, text, &a) != 1) return false;
  return inet_ntop(AF_INET, &a, out, static_cast<socklen_t>(size)) != nullptr;
}

// True when s holds no blank, control character or DEL, which keeps line ends out of request
// lines. The cast lets bytes from 0x80 up pass where char is signed; an empty string passes too.
bool plain_text(const char* s) {
  for (; *s; ++s)
    if (static_cast<unsigned char>(*s) <= ' ' || *s == 0x7F) return false;
  return true;
}

// The request target out of a service address list: the entry on the
// camera's host, else the first; blanks end an entry.
bool soap_target(const char* service, const char* host, char* out, size_t size) {
  out[0] = '\0';
  const char* pick = nullptr;
  size_t pick_len = 0;
  // Given two entries with the camera's host in the second, the first is picked as a fallback,
  // then replaced, and the loop ends. A line end does not separate entries; it stays in the entry
  // and plain_text refuses it.
  for (const char* p = service; p && *p;) {
    p += strspn(p, " \t");
    const size_t len = strcspn(p, " \t");
    if (len == 0) break;
    if (!pick) {
      pick = p;
      pick_len = len;
    }
    char ip[16];
    if (len > 7 && strncmp(p, "http://", 7) == 0 && host_ipv4(p, ip, sizeof ip) && strcmp(ip, host) == 0) {
      pick = p;
      pick_len = len;
      break;
    }
    p += len;
  }
  // An entry that does not fit is refused, not cut, because a shortened address would name another
  // service. With 512 bytes, up to 511 characters pass.
  if (!pick || pick_len >= size) return pick == nullptr;  // none: an empty target
  copy_cut(out, size, pick, pick_len);
  return plain_text(out);
}

// Copies what follows the first key up to the next space, so "/name/CAM1 " gives "CAM1". Without a
// space the rest of the text is taken, unless need_space is set. On failure out is empty.
const char* after_name(const char* scopes, const char* key, bool need_space, char* out, size_t size) {
  out[0] = '\0';
  const char* at = strstr(scopes, key);
  if (!at) return nullptr;
  at += strlen(key);
  const char* end = strchr(at, ' ');
  if (!end) {
    if (need_space) return nullptr;
    end = at + strlen(at);
  }
  copy_cut(out, size, at, static_cast<size_t>(end - at));
  return out;
}

// Wraps body in an HTTP request and sends it; returns what ONVIF_SendSoap returns, or -1 when the
// target is unusable or memory runs out.
int post(RTSP_ClientContext* c, const char* service, const char* body, char* reply) {
  const RtspHostText host = RTSP_HostText(c);
  char target[512];
  if (!soap_target(service ? service : "", host.text, target, sizeof target)) {
    COM_DBG("ch%02d unusable service address\n", static_cast<int>(c->ch));
    return -1;
  }
  const size_t body_len = strlen(body);
  // The 512 covers the fixed header text and the digits of the length. Headers added to kHttpPost
  // must still fit in it, or snprintf cuts the end of the body.
  const size_t cap = body_len + strlen(target) + strlen(host.text) + 512;
  char* req = static_cast<char*>(malloc(cap));
  if (!req) return -1;
  snprintf(req, cap, kHttpPost, target, static_cast<int>(body_len), host.text, body);
  const int rc = ONVIF_SendSoap(req, reply, c);
  free(req);
  return rc;
}

}  // namespace

// The field widths pad with blanks to the 8-4-4-4-12 layout of a UUID, 36 characters: seconds and
// microseconds, hour and minute, month and day, year, then the MAC address.
int ONVIF_MakeMessageID(char* out) {
  struct timeval tv {};
  CLK_GetTimeOfDay(&tv);
  struct tm t {};
  const time_t sec = tv.tv_sec;
  gmtime_r(&sec, &t);
  char mac[16] = "000000000000";
  // Restores the zeros if the lookup failed or gave another length, as the format reads exactly 12
  // characters; 13 includes the NUL.
  if (COM_GetNetInfo(NETINFO_MAC_HEX, nullptr, mac) != 0 || strlen(mac) != 12) memcpy(mac, "000000000000", 13);
  return snprintf(out, kOnvifMessageIdSize, "%2d%6llu-%2d%2d-%2d%2d-%4d-%c%c%c%c%c%c%c%c%c%c%c%c", t.tm_sec,
                  static_cast<unsigned long long>(tv.tv_usec), t.tm_hour, t.tm_min, t.tm_mon + 1, t.tm_mday,
                  t.tm_year + 1900, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], mac[6], mac[7], mac[8], mac[9],
                  mac[10], mac[11]);
}

// Takes the text between the first occurrence of name and the next "</": "tt:Uri" in
// "<tt:Uri>abc</tt:Uri>" gives "abc". The character after name is skipped as the '>', so this
// suits start tags without attributes. Returns a place inside xml, not out; on failure out is
// untouched.
const char* ONVIF_GetStrByElement(const char* xml, const char* name, char* out, int size) {
  if (!xml || !name || !*name || !out || size < 1) return nullptr;
  const char* at = strstr(xml, name);
  if (!at) return nullptr;
  const char* begin = at + strlen(name);
  // A reply cut off right after the name has no character to step over; going on would read past
  // its NUL.
  if (*begin == '\0') return nullptr;
  ++begin;  // the start tag's '>'
  const char* end = strstr(begin, "</");
  if (!end) return nullptr;
  size_t len = static_cast<size_t>(end - begin);
  // The extra 1 is the NUL: 16 characters for a 16-byte buffer count as 17 and are cut to 15.
  if (len + 1 > static_cast<size_t>(size)) {
    COM_DBG("Warning! overflow (len, size) = (%d, %d)\n", static_cast<int>(len + 1), size);
    len = static_cast<size_t>(size) - 1;
  }
  memcpy(out, begin, len);
  out[len] = '\0';
  return begin;
}

// Returns 1 when the reply added a device at index count, else 0, so the caller can add the result
// to its count. The array may move, hence the pointer to the pointer.
int ONVIF_ParseProbeMatch(const char* reply, tOnvifDevice** devices, int count) {
  if (!reply || !devices || count < 0 || count >= kOnvifMaxDevices) return 0;
  char xaddrs[512];
  if (!ONVIF_GetStrByElement(reply, "d:XAddrs", xaddrs, sizeof xaddrs)) return 0;
  const char* url = strstr(xaddrs, "http://");
  if (!url) return 0;
  char ip[16];
  bool ok = host_ipv4(url, ip, sizeof ip);
  // With no second address the link-local one is kept; a second one that is not dotted IPv4 drops
  // the reply.
  if (ok && strstr(ip, "169.254") == ip && strlen(xaddrs) > 7) {
    // A camera lists its link-local address first; the next one is reachable.
    if (const char* next = strstr(xaddrs + 7, "http://")) ok = host_ipv4(next, ip, sizeof ip);
  }
  if (!ok) return 0;
  // A camera may answer more than once; its first reply is the one kept.
  for (int i = 0; i < count; ++i)
    if (strcmp((*devices)[i].ip, ip) == 0) return 0;
  // On failure realloc leaves the old block valid and *devices still points to it, so the caller
  // can use and free the earlier entries.
  auto* grown = static_cast<tOnvifDevice*>(realloc(*devices, sizeof(tOnvifDevice) * static_cast<size_t>(count + 1)));
  if (!grown) return 0;
  *devices = grown;
  tOnvifDevice& d = grown[count];
  // realloc does not clear the new entry; zeroing it leaves an empty string for each element the
  // reply lacks.
  memset(&d, 0, sizeof d);
  snprintf(d.ip, sizeof d.ip, "%s", ip);
  copy_cut(d.service, sizeof d.service, xaddrs, strlen(xaddrs));
  char text[512];
  struct {
    const char* name;
    char* field;
    size_t size;
  } const kFields[] = {{"wsa:Address", d.ep_address, sizeof d.ep_address},
                       {"d:Types", d.types, sizeof d.types},
                       {"d:Scopes", d.scopes, sizeof d.scopes},
                       {"d:MetadataVersion", d.metadata_version, sizeof d.metadata_version}};
  for (const auto& f : kFields)
    if (ONVIF_GetStrByElement(reply, f.name, text, sizeof text)) copy_cut(f.field, f.size, text, strlen(text));
  return 1;
}

void ONVIF_DeviceToUnit(const tOnvifDevice& dev, UnitInfo* u) {
  memset(u, 0, sizeof *u);
  after_name(dev.scopes, "/name/", false, u->model, sizeof u->model);
  // A hardware value at the very end of the scopes leaves proj empty, whereas a name in that place
  // is still taken.
  after_name(dev.scopes, "/hardware/", true, u->proj, sizeof u->proj);
  snprintf(u->ip, sizeof u->ip, "%s", dev.ip);
}

// Returns the number of cameras, 0 also on failure. The caller frees *list, and *found when keep
// is set; both start as null, so they can be freed after any outcome.
int ONVIF_SubDiscoverDevice(UnitInfo** list, tOnvifDevice** found, int keep) {
  if (list) *list = nullptr;
  if (found) *found = nullptr;
  char id[kOnvifMessageIdSize];
  ONVIF_MakeMessageID(id);
  char probe[1024];
  // probe_len is also the count of bytes sent. snprintf returns the uncut length, so a longer
  // template must still fit in probe.
  const int probe_len = snprintf(probe, sizeof probe, kProbe, id);
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    COM_DBG("socket() error : %s\n", strerror(errno));
    return 0;
  }
  const int on = 1;
  struct sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(kProbePort);
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  struct sockaddr_in to {};
  to.sin_family = AF_INET;
  to.sin_port = htons(kProbePort);
  inet_pton(AF_INET, kProbeGroup, &to.sin_addr);
  // Lets the bind succeed while another socket that also sets this option holds the port.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    COM_DBG("setsockopt(SO_REUSEADDR) error : %s\n", strerror(errno));
    COM_CloseFd(&fd);
    return 0;
  }
  // Binding fixes the probe's source port, which is where the cameras send their answers.
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    COM_DBG("bind() error : %s\n", strerror(errno));
    COM_CloseFd(&fd);
    return 0;
  }
  if (sendto(fd, probe, static_cast<size_t>(probe_len), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
    COM_DBG("sendto() error : %s\n", strerror(errno));
    COM_CloseFd(&fd);
    return 0;
  }
  tOnvifDevice* devs = nullptr;
  int n = 0;
  // Set once before the loop, so arriving replies do not prolong the search.
  const int64_t deadline = CLK_MonoMs() + kProbeWaitMs;
  char buf[kDatagram];
  while (n < kOnvifMaxDevices && CLK_PollFd(fd, POLLIN, deadline) > 0) {
    // One byte is held back for the NUL that the text searches need.
    const ssize_t got = recv(fd, buf, sizeof buf - 1, 0);
    if (got < 0) break;
    buf[got] = '\0';
    n += ONVIF_ParseProbeMatch(buf, &devs, n);
  }
  COM_CloseFd(&fd);
  if (n > 0 && list) {
    auto* units = static_cast<UnitInfo*>(calloc(static_cast<size_t>(n), sizeof(UnitInfo)));
    if (!units) {
      COM_DBG("Failed to CALLOC(%d) buffer for list\n", n);
      free(devs);
      return 0;
    }
    for (int i = 0; i < n; ++i) ONVIF_DeviceToUnit(devs[i], &units[i]);
    *list = units;
  }
  // The array passes to the caller here; with no camera found it is null.
  if (keep && found)
    *found = devs;
  else
    free(devs);
  return n;
}

int ONVIF_DiscoverDevice(UnitInfo** list) { return ONVIF_SubDiscoverDevice(list, nullptr, 0); }

// Returns the bytes received, 0 when no reply came, -1 when connecting or sending failed. reply
// must hold kOnvifSoapBufSize bytes, as all of them are cleared first, and c->cfg must be set. The
// HTTP headers stay in front of the XML.
int ONVIF_SendSoap(const char* request, char* reply, RTSP_ClientContext* c) {
  memset(reply, 0, kOnvifSoapBufSize);
  const RtspHostText host = RTSP_HostText(c);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    COM_DBG("socket(%s) error : %s\n", host.text, strerror(errno));
    return -1;
  }
  const int port = c->cfg->http_port;
  struct sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.text, &sa.sin_addr) != 1 ||
      connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    COM_DBG("connect([%s:%d], 0x%08X) error! : %s\n", host.text, port, c->cam_addr, strerror(errno));
    COM_CloseFd(&fd);
    return -1;
  }
  // MSG_NOSIGNAL turns a connection closed by the camera into an error return; otherwise SIGPIPE
  // could end the process.
  if (send(fd, request, strlen(request), MSG_NOSIGNAL) <= 0) {
    COM_CloseFd(&fd);
    return -1;
  }
  // The reply is read with a single recv, so this pause gives its later segments time to arrive.
  CLK_SleepMs(kSoapSettleMs);
  int got = 0;
  if (CLK_PollFd(fd, POLLIN, CLK_MonoMs() + kSoapReplyWaitMs) > 0) {
    const ssize_t r = recv(fd, reply, kOnvifSoapBufSize - 1, 0);  // the last byte stays the NUL
    got = r > 0 ? static_cast<int>(r) : 0;
  }
  COM_CloseFd(&fd);
  return got;
}

int ONVIF_GetProfilesSoap(char* reply, RTSP_ClientContext* c, const char* service) {
  return post(c, service, kGetProfiles, reply);
}

int ONVIF_ParseProfiles(const char* reply) {
  // Clearing first keeps tokens of the camera asked before from showing behind a shorter list.
  memset(g_profile, 0, sizeof g_profile);
  static constexpr char kTag[] = "<trt:Profiles token=\"";
  int n = 0;
  for (const char* p = strstr(reply, kTag); p && n < kOnvifProfiles; p = strstr(p, kTag)) {
    // Moves past the tag to the token's first character; the - 1 leaves out the NUL that sizeof
    // counts.
    p += sizeof kTag - 1;
    const char* end = strchr(p, '"');
    if (!end) break;
    tOnvifProfile& e = g_profile[n++];
    copy_cut(e.token, sizeof e.token, p, static_cast<size_t>(end - p));
    // Searches on from the token's closing quote, so encodings of earlier profiles are not found
    // again.
    ONVIF_GetStrByElement(end, "tt:Encoding", e.encoding, sizeof e.encoding);
    COM_DBG("[%s:%s]\n", e.token, e.encoding);
    p = end;
  }
  COM_DBG("ONVIF_Profile_Token_NUM = %d\n", n);
  return n;
}

// Returns the number of profiles, 0 when the reply lists none, -1 without a reply or memory, and
// -2 when the camera refuses the login. The table is cleared even when the request fails.
int ONVIF_GetProfiles(RTSP_ClientContext* c, const char* service) {
  memset(g_profile, 0, sizeof g_profile);
  char* reply = static_cast<char*>(malloc(kOnvifSoapBufSize));
  if (!reply) return -1;
  int rc = ONVIF_GetProfilesSoap(reply, c, service);
  if (rc <= 0)
    rc = -1;
  else if (strstr(reply, "NotAuthorized"))
    rc = -2;
  else
    rc = ONVIF_ParseProfiles(reply);
  free(reply);
  return rc;
}

const tOnvifProfile* ONVIF_Profile() { return g_profile; }
pthread_mutex_t* ONVIF_ProfileLock() { return &g_profile_lock; }

int ONVIF_ParseStreamUri(const char* reply, char* out) {
  char uri[128];
  if (!ONVIF_GetStrByElement(reply, "tt:Uri", uri, sizeof uri) || strlen(uri) < 8) return -1;
  const char* slash = strchr(uri + 7, '/');
  if (!slash || !slash[1]) return -1;
  // The path goes into the channel's RTSP request lines.
  if (!plain_text(slash + 1)) return -1;
  snprintf(out, 128, "%s", slash + 1);
  return 0;
}

// Success is a result above 0, the size of the reply. 0 means that no reply came and, like -1,
// leaves out unwritten.
int ONVIF_GetStreamUri(const char* token, RTSP_ClientContext* c, char* out, const char* service) {
  char body[1024];
  // A '<' in the token would open a new tag in the body, and a result of 1024 or more means that
  // the body was cut; both are refused before anything is sent.
  if (!token || !plain_text(token) || strchr(token, '<') ||
      snprintf(body, sizeof body, kGetStreamUri, token) >= static_cast<int>(sizeof body))
    return -1;
  char* reply = static_cast<char*>(malloc(kOnvifSoapBufSize));
  if (!reply) return -1;
  int rc = post(c, service, body, reply);
  if (rc > 0) {
    if (ONVIF_ParseStreamUri(reply, out) != 0)
      rc = -1;
    else
      COM_DBG("Onvif uri=[%s]\n", out);
  }
  free(reply);
  return rc;
}

// Debug print of an array such as *found; with a count of 0, d is not read and may be null.
void ONVIF_ShowDevices(int count, const tOnvifDevice* d) {
  for (int i = 0; i < count; ++i) {
    COM_DBG("[%d/%d]\n", i + 1, count);
    COM_DBG("     Target EP Address = [%s]\n", d[i].ep_address);
    COM_DBG("     Target Type = [%s]\n", d[i].types);
    COM_DBG("     Target Scopes = [%s]\n", d[i].scopes);
    COM_DBG("     Target Service Address = [%s]\n", d[i].service);
    COM_DBG("     Target IP Address= [%s]\n", d[i].ip);
    COM_DBG("     Target Metadata Version= [%s]\n", d[i].metadata_version);
  }
}
