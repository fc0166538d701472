/*
 * Looks up A and MX records over UDP and fills the caller's entries with addresses. DNS_GetA and
 * DNS_GetMX share lookup, which answers a dotted address itself and otherwise tries the servers in
 * file order until one gives 0. For each server a connected socket is opened, and send_query
 * builds the packet, sends it and passes a matching reply to DNS_ParserA or DNS_ParserMX. An MX
 * query that fails is followed by an A query on the same socket, so an MX caller can also get
 * plain address entries.
 */
#include "net/dns_resolver.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/debug_print.h"
#include "common/random_bytes.h"
#include "hal/root_path.h"
#include "net/dns_message.h"

namespace {

constexpr int kBudgetMs = 6000;
// A further attempt follows only a reply that matched but gave no usable record; silence until the
// deadline ends the query.
constexpr int kAttempts = 6;
constexpr int kReplyCap = 1024;
constexpr int kRcodeNameError = 3;

bool is_dotted_quad(const char* text, uint32_t* addr) {
  struct in_addr a;
  if (inet_pton(AF_INET, text, &a) != 1) return false;
  *addr = a.s_addr;
  return true;
}

const char* domain_part(const char* name) {
  const char* at = strchr(name, '@');
  return at ? at + 1 : name;
}

// Waits for the events on fd within what is left of the budget: 1 ready,
// 0 time-out, -1 error.
int wait_fd(int fd, short events, int64_t deadline_ms) {
  for (;;) {
    // Worked out again after each interrupted poll, so signals cannot stretch the budget.
    int64_t left = deadline_ms - CLK_MonoMs();
    if (left <= 0) return 0;
    struct pollfd p = {fd, events, 0};
    int rc = poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    return rc;
  }
}

enum class Kind { A, MX };

// One query's attempts: 0 parsed, -1 no usable reply, -2 not sent.
int send_query(int fd, const char* name, DNS_Entry* entries, Kind kind) {
  uint8_t query[DNS_QUERY_MAX];
  int qlen = DNS_BuildQuery(name, query, sizeof query, kind == Kind::A ? DNS_TYPE_A : DNS_TYPE_MX);
  if (qlen < 0) return -1;
  const int64_t deadline = CLK_MonoMs() + kBudgetMs;
  int rc = -1;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // A fresh ID per query keeps a blind sender from guessing it.
    uint16_t id = 0;
    if (COM_RandomBytes(&id, sizeof id) != 0) return -2;
    // Only the two ID bytes change between attempts. A late reply to an earlier attempt then
    // carries the old ID and is dropped by DNSMSG_IsReplyTo.
    wr_be16(query, 0, id);

    if (wait_fd(fd, POLLOUT, deadline) <= 0) {
      if (kind == Kind::A) COM_DBG("select(writeset:%d) timeout! : %s\n", fd, strerror(errno));
      else COM_DBG("select(&writeset) timeout!\n");
      return -2;
    }
    ssize_t sent = send(fd, query, qlen, MSG_NOSIGNAL);
    if (sent != qlen) {
      if (kind == Kind::A) COM_DBG("sendto() error : %zd/%d - %s\n", sent, qlen, strerror(errno));
      else COM_DBG("sendto() error : %s\n", strerror(errno));
      return -2;
    }
    // Replies that do not answer this query are dropped without a new send.
    for (;;) {
      int w = wait_fd(fd, POLLIN, deadline);
      if (w <= 0) {
        if (w == 0) COM_DBG("[%d] select() timeout\n", attempt);
        else COM_DBG("[%d] select() error : %s\n", attempt, strerror(errno));
        return -1;
      }
      uint8_t reply[kReplyCap];
      ssize_t n = recv(fd, reply, sizeof reply - 1, 0);
      if (n < 0) {
        // An ICMP port-unreachable from a closed server shows here.
        if (errno == ECONNREFUSED) return -1;
        // Other receive errors go back to waiting, still bounded by the same deadline.
        continue;
      }
      if (!DNSMSG_IsReplyTo(query, qlen, reply, static_cast<int>(n))) continue;
      // A name error ends an A query at once, without using up the attempts; for MX the reply goes
      // to the parser like any other.
      if ((reply[3] & 0x0F) == kRcodeNameError && kind == Kind::A) return -1;
      rc = kind == Kind::A ? DNS_ParserA(reply, static_cast<int>(n), entries)
                           : DNS_ParserMX(reply, static_cast<int>(n), entries);
      if (rc == 0) return 0;
      // The reply was ours but held nothing usable: leave the wait and send again under a new ID.
      // After the last attempt the parser's result is returned.
      break;
    }
  }
  return rc;
}

// A UDP socket bound to any local port and connected to the server's port 53.
int open_server_socket(const char* server, struct sockaddr_in* sa) {
  memset(sa, 0, sizeof *sa);
  sa->sin_family = AF_INET;
  sa->sin_port = htons(53);
  if (inet_pton(AF_INET, server, &sa->sin_addr) != 1) {
    COM_DBG("inet_addr(%s) error : %s\n", server, strerror(EINVAL));
    return -1;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    COM_DBG("socket() error : %s\n", strerror(errno));
    return -1;
  }
  struct sockaddr_in any = {};
  any.sin_family = AF_INET;
  if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    COM_DBG("bind() error : %s\n", strerror(errno));
    close(fd);
    return -1;
  }
  // Connecting lets send work without an address and lets recv report a refused port.
  if (connect(fd, reinterpret_cast<sockaddr*>(sa), sizeof *sa) != 0) {
    COM_DBG("connect(%s) error : %s\n", server, strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

int lookup(const char* name, DNS_Entry* entries, Kind kind) {
  // A name without a dot, such as "localhost", is refused before any server is asked.
  if (!name || !strchr(name, '.')) {
    if (kind == Kind::A) COM_DBG("invalid pDomainName [%s]\n", name ? name : "(null)");
    else COM_DBG("invalid pDomainName\n");
    return -1;
  }
  const char* domain = domain_part(name);
  uint32_t addr;
  if (is_dotted_quad(domain, &addr)) {
    // The address stays in network byte order, the same form the parsers copy out of a reply. An
    // MX lookup of a dotted address gets a type A entry too.
    entries[0] = DNS_Entry{1, 0, 0, DNS_TYPE_A, addr};
    return 0;
  }
  char servers[DNS_MAX_SERVERS][16];
  int count = DNS_GetNameServer(servers);
  if (count == 0) {
    COM_DBG("no nameserver found\n");
    return -1;
  }
  // When no server succeeds, the caller sees the last one's result: -1 from the first and -2 from
  // the second gives -2.
  int rc = -1;
  for (int i = 0; i < count; ++i) {
    rc = kind == Kind::A ? DNS_GetAviaNameServer(servers[i], domain, entries)
                         : DNS_GetMXviaNameServer(servers[i], domain, entries);
    if (rc == 0) break;
  }
  return rc;
}

}  // namespace

int DNS_GetNameServer(char servers[DNS_MAX_SERVERS][16]) {
  const char* path = "/etc/resolv.conf";
  FILE* fp = ROOT_Fopen(path, "r");
  if (!fp) {
    COM_DBG("fopen(%s) error : %s\n", path, strerror(errno));
    return 0;
  }
  int count = 0;
  char line[81];
  while (count < DNS_MAX_SERVERS && fgets(line, sizeof line, fp)) {
    if (strncmp(line, "nameserver", 10) != 0) continue;
    char* save = nullptr;
    strtok_r(line, " \r\n", &save);
    char* word = strtok_r(nullptr, " \r\n", &save);
    if (!word) continue;
    // Fifteen characters hold the longest dotted IPv4 address. An IPv6 server is stored as well,
    // but inet_pton refuses it in open_server_socket and lookup moves on to the next one.
    snprintf(servers[count++], 16, "%.15s", word);
  }
  fclose(fp);
  return count;
}

int DNS_GetA(const char* name, DNS_Entry* entries) { return lookup(name, entries, Kind::A); }
int DNS_GetMX(const char* name, DNS_Entry* entries) { return lookup(name, entries, Kind::MX); }

int DNS_SendAQuery(int fd, const struct sockaddr_in*, const char* name, DNS_Entry* entries) {
  return send_query(fd, name, entries, Kind::A);
}

int DNS_SendMXQuery(int fd, const struct sockaddr_in*, const char* name, DNS_Entry* entries) {
  return send_query(fd, name, entries, Kind::MX);
}

int DNS_GetAviaNameServer(const char* server, const char* name, DNS_Entry* entries) {
  struct sockaddr_in sa;
  int fd = open_server_socket(server, &sa);
  if (fd < 0) return -1;
  int rc = DNS_SendAQuery(fd, &sa, name, entries);
  close(fd);
  if (rc != 0) COM_DBG("A record not found!\n");
  return rc;
}

int DNS_GetMXviaNameServer(const char* server, const char* name, DNS_Entry* entries) {
  struct sockaddr_in sa;
  int fd = open_server_socket(server, &sa);
  if (fd < 0) return -1;
  int rc = DNS_SendMXQuery(fd, &sa, name, entries);
  if (rc != 0) {
    COM_DBG("MX record not found! Try A record.\n");
    // This query gets a 6-second budget of its own, so one server can hold the caller for about 12
    // seconds.
    rc = DNS_SendAQuery(fd, &sa, name, entries);
    if (rc != 0) COM_DBG("A record not found!\n");
  }
  close(fd);
  return rc;
}

int DNS_BuildQuery(const char* name, uint8_t* packet, size_t cap, int qtype) {
  size_t n = strlen(name);
  // The 18 bytes are the 12-byte header, the first length byte, the closing zero and four bytes of
  // type and class; each dot gives its place to the next length byte. "a.bc" has 4 characters and
  // makes a 22-byte query.
  if (n == 0 || n + 18 > cap) return -1;
  memset(packet, 0, 12);
  wr_be16(packet, 2, 0x0100);  // recursion desired
  wr_be16(packet, 4, 1);
  size_t out = 12;
  const char* label = name;
  for (;;) {
    const char* dot = strchr(label, '.');
    size_t llen = dot ? static_cast<size_t>(dot - label) : strlen(label);
    // A trailing dot leaves an empty last label, so "example.com." is refused. Lengths over 63 do
    // not fit the six bits a label length has.
    if (llen == 0 || llen > 63) return -1;
    packet[out++] = static_cast<uint8_t>(llen);
    memcpy(packet + out, label, llen);
    out += llen;
    if (!dot) break;
    label = dot + 1;
  }
  packet[out++] = 0;
  wr_be16(packet, out, static_cast<uint16_t>(qtype));
  wr_be16(packet, out + 2, 1);  // IN
  return static_cast<int>(out + 4);
}

int DNS_ParserA(const uint8_t* reply, int len, DNS_Entry* entries) {
  int pos = DNSMSG_SkipQuestions(reply, len);
  if (pos < 0) return -1;
  int found = 0;
  for (int i = rd_be16(reply, 6); i > 0 && found < DNS_MAX_ENTRIES; --i) {
    DnsRecord rr;
    // The count comes from the reply and may promise more than it holds; addresses found before
    // the broken record still count.
    if (DNSMSG_ReadRecord(reply, len, &pos, &rr) != 0) break;
    // CNAMEs in front of the address are walked past, never read as one.
    if (rr.type != DNS_TYPE_A || rr.rclass != 1 || rr.rdlen != 4) continue;
    uint32_t addr;
    memcpy(&addr, reply + rr.rdata_pos, 4);
    if (addr == 0) continue;
    entries[found++] = DNS_Entry{1, 0, 0, DNS_TYPE_A, addr};
  }
  return found > 0 ? 0 : -1;
}

// Joins two sections of the reply: the answers give exchanger names and preferences, the
// additional records give addresses for those names. The authority records in between are walked
// only to reach the additional ones, as nothing else tells where those start. An exchanger without
// an address in the reply yields no entry.
int DNS_ParserMX(const uint8_t* reply, int len, DNS_Entry* entries) {
  int pos = DNSMSG_SkipQuestions(reply, len);
  if (pos < 0) return -1;
  struct Exchanger {
    char name[256];
    int pref;
    int name_pos;
  };
  Exchanger mx[32];
  int nmx = 0;
  int an = rd_be16(reply, 6), ns = rd_be16(reply, 8), ar = rd_be16(reply, 10);
  for (int i = 0; i < an; ++i) {
    DnsRecord rr;
    if (DNSMSG_ReadRecord(reply, len, &pos, &rr) != 0) return -1;
    // Under 3 bytes there is no room for the two-byte preference and even an empty name. Once 32
    // exchangers are kept, further records are still walked so that pos reaches the next section.
    if (rr.type != DNS_TYPE_MX || rr.rclass != 1 || rr.rdlen < 3 || nmx == 32) continue;
    Exchanger& e = mx[nmx];
    // The exchanger's name must end inside the record's data, not in the next record or past the reply.
    int after = 0;
    if (DNSMSG_ReadName(reply, len, rr.rdata_pos + 2, e.name, sizeof e.name, &after) != 0 ||
        after > rr.rdata_pos + rr.rdlen)
      continue;
    e.pref = rd_be16(reply, rr.rdata_pos);
    // With the data at offset 40 the name starts at 42; bytes C0 1D there turn this into 29.
    e.name_pos = rr.rdata_pos + 2;
    // The entry keeps where the name's bytes lie, behind a pointer if there is one.
    if ((reply[e.name_pos] & 0xC0) == 0xC0) e.name_pos = rd_be16(reply, e.name_pos) & 0x3FFF;
    ++nmx;
  }
  for (int i = 0; i < ns; ++i) {
    DnsRecord rr;
    if (DNSMSG_ReadRecord(reply, len, &pos, &rr) != 0) return -1;
  }
  struct Found {
    DNS_Entry entry;
    int pref;
  } found[32];
  int nfound = 0;
  for (int i = 0; i < ar && nfound < 32; ++i) {
    DnsRecord rr;
    // A cut additional section keeps the addresses already joined, while damage in the earlier
    // sections refuses the whole reply.
    if (DNSMSG_ReadRecord(reply, len, &pos, &rr) != 0) break;
    if (rr.type != DNS_TYPE_A || rr.rclass != 1 || rr.rdlen != 4) continue;
    char owner[256];
    if (DNSMSG_ReadName(reply, len, rr.name_pos, owner, sizeof owner, nullptr) != 0) continue;
    uint32_t addr;
    memcpy(&addr, reply + rr.rdata_pos, 4);
    if (addr == 0) continue;
    for (int m = 0; m < nmx; ++m) {
      // Plain strcmp is enough, since DNSMSG_ReadName puts both names in lower case.
      if (strcmp(owner, mx[m].name) != 0) continue;
      // The entry keeps only the low eight bits of the offset and the preference, so the full
      // preference is carried beside it for sorting: 256 becomes 0 in the entry but still sorts
      // after 10.
      found[nfound++] = {DNS_Entry{1, static_cast<uint8_t>(mx[m].name_pos & 0xFF),
                                   static_cast<uint8_t>(mx[m].pref & 0xFF), DNS_TYPE_MX, addr},
                         mx[m].pref};
      break;
    }
  }
  if (nfound == 0) return -1;
  // Sorting comes before the cut to DNS_MAX_ENTRIES, so the least preferred are the ones dropped.
  // Equal preferences keep the order of the reply.
  std::stable_sort(found, found + nfound, [](const Found& a, const Found& b) { return a.pref < b.pref; });
  for (int i = 0; i < nfound && i < DNS_MAX_ENTRIES; ++i) entries[i] = found[i].entry;
  return 0;
}
