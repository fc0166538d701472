// Unit discovery, the server side: answers queries and list requests and,
// when its settings allow, applies a network set-up addressed to this unit.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/file_tree.h"
#include "common/file_util.h"
#include "common/line_edit.h"
#include "common/md5.h"
#include "common/net_info.h"
#include "common/process_control.h"
#include "common/process_runner.h"
#include "hal/root_path.h"
#include "net/discovery.h"
#include "net/interfaces_file.h"

namespace {

// A list request's bytes must come within this long of the connection, so
// one silent client cannot stop the single-threaded server.
constexpr int kTcpRecvMs = 5000;

// The value between the double quotes of a line, into out.
void quoted_value(const char* line, char* out, size_t size) {
  // With fewer than two quotes in the line, out keeps what it held. NETFILE = "/a/b" gives /a/b,
  // an empty pair gives an empty text, and a value longer than size - 1 is cut.
  const char* open = strchr(line, '"');
  const char* close = open ? strchr(open + 1, '"') : nullptr;
  if (!close) return;
  snprintf(out, size, "%.*s", static_cast<int>(close - open - 1), open + 1);
}

// Takes one or more letters and nothing else. The word is written straight after "inet " in the
// stanza, so a blank or a line break in it would start a further word or line.
bool method_ok(const char* m) {
  if (!m[0]) return false;
  for (const char* p = m; *p; ++p)
    if (!isalpha(static_cast<unsigned char>(*p))) return false;
  return true;
}

// RFC 1123 host names: labels of letters, digits and '-', not starting or
// ending with '-', joined by dots.
bool host_name_ok(const char* name) {
  // The parentheses would fail the label rules below, so this marker is let through first;
  // write_stanza reads it as "no hostname line".
  if (strcmp(name, "(none)") == 0) return true;
  const size_t n = strlen(name);
  // The limit of 63 covers the whole name, dots included.
  if (n == 0 || n > 63) return false;
  size_t label = 0;
  // The loop runs up to and including the NUL, so that the last label is checked just as one ended
  // by a dot. "ab-.c" fails at the dot because '-' comes before it, and "a..b" fails at the second
  // dot because label is 0. Testing label first also keeps name[i - 1] from being read at i = 0.
  for (size_t i = 0; i <= n; ++i) {
    const char c = name[i];
    if (c == '.' || c == '\0') {
      if (label == 0 || name[i - 1] == '-') return false;
      label = 0;
    } else if (isalnum(static_cast<unsigned char>(c)) || (c == '-' && label > 0)) {
      ++label;
    } else {
      return false;
    }
  }
  return true;
}

uint32_t addr_of(const char* text) {
  uint32_t a = 0, unused = 0;
  COM_ConvertNetworkAddr(text, &a, &unused);
  return a;
}

// The new stanza of the set-up's interface, into out.
void write_stanza(FILE* out, const UnitInfo* s, bool* failed) {
  std::string stanza;
  char buf[512];
  // The set-up's method travels in the note field. Just the exact text "dhcp" takes this branch;
  // another method word is written out with the address lines.
  if (strcmp(s->note, "dhcp") == 0) {
    if (strcmp(s->name, "(none)") == 0) {
      snprintf(buf, sizeof buf, "iface %s inet dhcp\n", s->dev);
    } else {
      snprintf(buf, sizeof buf, "iface %s inet dhcp\n  hostname %s\n\n", s->dev, s->name);
    }
  } else {
    const uint32_t mask = addr_of(s->netmask);
    if ((addr_of(s->ip) & mask) == (addr_of(s->gateway) & mask)) {
      snprintf(buf, sizeof buf, "iface %s inet %s\n  address %s\n  netmask %s\n  gateway %s\n\n", s->dev, s->note, s->ip,
               s->netmask, s->gateway);
    } else {
      COM_DBG("Skip invalid gateway - [%s]\n", s->gateway);
      snprintf(buf, sizeof buf, "iface %s inet %s\n  address %s\n  netmask %s\n\n", s->dev, s->note, s->ip,
               s->netmask);
    }
  }
  stanza = buf;
  COM_DBG("\n==\n%s==\n", stanza.c_str());
  // The stream is buffered, so a full disk may show only at the fflush in rewrite_interfaces,
  // which is checked there as well.
  if (fputs(stanza.c_str(), out) < 0) {
    COM_DBG("fprintf() faied : %s : %s", stanza.c_str(), strerror(errno));
    *failed = true;
  }
}

// Every name server line of the resolver file gives way to the one the
// set-up names (the first takes its place, the others go).
bool replace_nameserver(const tDMConfig* cfg, const UnitInfo* s) {
  // Without a DNSFILE setting this counts as a failure, so a set-up with a method other than dhcp
  // needs that setting to go through.
  if (!cfg->dnsfile[0]) return false;
  // All sixteen items carry the same key, one for each name server line that may be met; item 0
  // alone gets a replacement text.
  tReplaceItem items[16] = {};
  for (tReplaceItem& item : items) {
    snprintf(item.key, sizeof item.key, "nameserver");
    item.key_len = static_cast<int32_t>(strlen(item.key));
  }
  snprintf(items[0].line, sizeof items[0].line, "nameserver %s", s->dns);
  tReplaceItemList req{};
  req.count = 16;
  req.items = items;
  // A result of 0 is a failure too, and the caller then leaves the interfaces file as it was.
  return COM_ReplaceItemsInFile(cfg->dnsfile, &req) > 0;
}

// Rewrites the interfaces file through a temporary copy: true when done.
bool rewrite_interfaces(const tDMConfig* cfg, const UnitInfo* s) {
  std::string tmp = ROOT_ResolveForWrite("/tmp/DM_XXXXXX");
  COM_Mkdir("/tmp", 0755);
  // mkstemp writes the final name over the X's, so it needs a writable, NUL-terminated buffer; the
  // same buffer later names the file for unlink.
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  const int tfd = mkstemp(name.data());
  FILE* out = tfd >= 0 ? fdopen(tfd, "w+") : nullptr;
  if (!out) {
    COM_DBG("fopen(%s) failed : %s\n", "/tmp/DM_XXXXXX", strerror(errno));
    if (tfd >= 0) close(tfd);
    return false;
  }
  // "r+" does not truncate: the old contents stay whole until the finished copy is written over
  // them, and the file keeps its owner and mode. It must already exist.
  FILE* in = ROOT_Fopen(cfg->netfile, "r+");
  if (!in) {
    COM_DBG("fopen(%s) failed : %s\n", cfg->netfile, strerror(errno));
    fclose(out);
    unlink(name.data());
    return false;
  }
  bool failed = false, skipping = false;
  char line[128];
  const size_t dev_len = strlen(s->dev);
  while (fgets(line, sizeof line, in)) {
    // The body of the replaced stanza is dropped, blank lines and comments included, up to a line
    // that starts with "iface" or "auto" in its first column. That line is not lost: it falls
    // through to the tests below.
    if (skipping) {
      if (strncmp(line, "iface", 5) != 0 && strncmp(line, "auto", 4) != 0) continue;
      skipping = false;
    }
    if (strncmp(line, "iface", 5) == 0 && strlen(line) > 6 && strncmp(line + 6, s->dev, dev_len) == 0) {
      write_stanza(out, s, &failed);
      skipping = true;
      // The resolver file is changed while the interfaces file is still only read, so a failure
      // here stops the write-back below. A dhcp set-up leaves the resolver file alone.
      if (strcmp(s->note, "dhcp") != 0 && !replace_nameserver(cfg, s)) failed = true;
      continue;
    }
    if (fputs(line, out) < 0) {
      COM_DBG("fprintf() faied : %s : %s", line, strerror(errno));
      failed = true;
    }
  }
  // Flushing brings out late write errors while the original is still untouched.
  if (!failed && fflush(out) == 0) {
    // Both streams change direction here, out from writing to reading and in from reading to
    // writing; C requires a repositioning call between the two, and the copy must start at the
    // beginning of each.
    rewind(out);
    rewind(in);
    long copied = 0;
    char block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, out)) > 0) {
      if (fwrite(block, 1, n, in) != n) failed = true;
      copied += static_cast<long>(n);
    }
    // The flush must come before ftruncate, which works on the descriptor and knows nothing of
    // bytes still in the stream's buffer. Cutting to the copied length removes the old tail: 850
    // new bytes over 900 old ones would otherwise leave 50 behind.
    if (fflush(in) != 0) failed = true;
    if (ftruncate(fileno(in), copied) != 0) {
      COM_DBG("truncate(%s, %d) error : %s\n", cfg->netfile, static_cast<int>(copied), strerror(errno));
      failed = true;
    }
  } else {
    failed = true;
  }
  fclose(in);
  fclose(out);
  if (unlink(name.data()) != 0) COM_DBG("unlink(%s) failed : %s\n", name.data(), strerror(errno));
  return !failed;
}

// Receives at most kDmTextRoom - 1 bytes as text: the count, or -1.
int recv_text(int fd, std::vector<char>* buf, int64_t deadline_ms) {
  // The buffer is zeroed and recv may fill all but its last byte, so the text is NUL-terminated
  // whatever the peer sends.
  buf->assign(kDmTextRoom, 0);
  // A negative deadline skips the wait; a timeout or a failed poll gives -1.
  if (deadline_ms >= 0 && CLK_PollFd(fd, POLLIN, deadline_ms) <= 0) return -1;
  const ssize_t n = recv(fd, buf->data(), kDmTextRoom - 1, 0);
  if (n < 0) COM_DBG("recv() error : %s\n", strerror(errno));
  // A peer that closes without sending counts as a failure, so a positive result means there is
  // text to parse.
  return n <= 0 ? -1 : static_cast<int>(n);
}

// The list reply: the others this unit hears, then itself. Empty when it
// hears nobody.
std::string list_reply(const char* how, int text_max) {
  UnitInfo own{};
  COM_GetUnitInfo(&own, "eth0");
  UnitInfo* others = nullptr;
  // The collection runs inside the server's only loop, so no other request is served until it
  // ends.
  const int n = DM_GetAllUnit(nullptr, &others, nullptr, 0);
  if (n <= 0) {
    COM_DBG("No devices found (%d)\n", n);
    free(others);
    return "";
  }
  COM_DBG(strcmp(how, "tcp") == 0 ? "result_device = %d(not include me)\n" : "result_device = %d\n", n);
  // The records are copied so that the malloc'd list can be freed at once and this unit's own
  // record appended.
  std::vector<UnitInfo> all(others, others + n);
  free(others);
  all.push_back(own);
  std::vector<char> out(kDmTextRoom);
  int included = 0;
  const int len = DM_BuildListReply(all.data(), static_cast<int>(all.size()), text_max, out.data(), kDmTextRoom, &included);
  return len > 0 ? std::string(out.data(), static_cast<size_t>(len)) : "";
}

void serve_tcp(int listen_fd) {
  const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  std::vector<char> buf;
  UnitInfo asked{};
  // Over TCP only a list request is answered; with another package, or none in time, the
  // connection is just closed.
  if (recv_text(fd, &buf, CLK_MonoMs() + kTcpRecvMs) > 0 && DM_ParserPackage(buf.data(), &asked) == DM_PACKAGE_LIST) {
    COM_DBG("Client used TCP/IP function to connect server\n");
    const std::string reply = list_reply("tcp", kDmTextRoom - 1);
    size_t sent = 0;
    // send may take only part of the reply, so the loop goes on from what was sent. An empty reply
    // skips it, and the client sees a close without data.
    while (sent < reply.size()) {
      // MSG_NOSIGNAL turns a connection closed by the client into an error return; the SIGPIPE
      // raised otherwise would by default end the server.
      const ssize_t k = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (k <= 0) {
        COM_DBG("send(%d) error : %s\n", static_cast<int>(reply.size() - sent), strerror(errno));
        break;
      }
      sent += static_cast<size_t>(k);
    }
  }
  close(fd);
}

void serve_udp(int udp_fd, const char* iface, const tDMConfig* cfg) {
  std::vector<char> buf(kDmTextRoom, 0);
  struct sockaddr_in from = {};
  socklen_t from_len = sizeof from;
  const ssize_t n = recvfrom(udp_fd, buf.data(), kDmTextRoom - 1, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
  if (n < 0) {
    COM_DBG("recvfrom() failed! : %s\n", strerror(errno));
    return;
  }
  UnitInfo pkg{};
  switch (DM_ParserPackage(buf.data(), &pkg)) {
    case DM_PACKAGE_QUERY:
      // The answer is a broadcast, not a reply to the sender, so every listener on the answer port
      // can hear it.
      DM_BroadcastPackage(iface, DM_PACKAGE_UNIT_INFO, kDmAnswerPort);
      break;
    case DM_PACKAGE_LIST: {
      COM_DBG("Client used UDP function to connect server\n");
      // The reply goes out as one datagram, hence the smaller limit than over TCP: 65535 less 20
      // bytes of IP header and 8 of UDP header is 65507.
      const std::string reply = list_reply("udp", kDmUdpMax);
      if (reply.empty()) break;
      const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        COM_DBG("socket(SOCK_DGRAM) failed : %s\n", strerror(errno));
        break;
      }
      // The reply goes to the sender's address but to the answer port, not to the port the request
      // came from.
      from.sin_port = htons(kDmAnswerPort);
      const ssize_t k = sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
      if (k < 0) COM_DBG("sendto() error : %s\n", strerror(errno));
      else COM_DBG("len = %d\n", static_cast<int>(k));
      close(fd);
      break;
    }
    case DM_PACKAGE_NETWORK_SETUP: {
      // Without NETSETUP set to YES a set-up is dropped without a word to the sender.
      if (!cfg->netsetup) break;
      COM_DBG("UDP - DM_PACKAGE_NETWORK_SETUP [%s]\n", pkg.note);
      // The interface is named by the sender: only a plain name is looked up.
      if (!NET_IfaceNameOk(pkg.dev)) {
        COM_DBG("set-up refused: interface [%s]\n", pkg.dev);
        break;
      }
      UnitInfo own{};
      // The unit's own data is read for the interface the package names, so that mac and dev are
      // compared for that same interface.
      COM_GetUnitInfo(&own, pkg.dev);
      // Each unit that hears the broadcast makes this comparison, and only the one it describes
      // goes on. The result is not reported back.
      if (DM_CompareUnit(&own, &pkg) == 0) DM_SetupNetwork(cfg, &pkg);
      break;
    }
    default:
      break;
  }
}

}  // namespace

// The comparison is bounded by each field's size, so a field filled to its end without a NUL is
// not read past. The address fields and note are left out because they carry the values a set-up
// brings.
int DM_CompareUnit(const UnitInfo* own, const UnitInfo* asked) {
  const auto same = [](const char* a, const char* b, size_t n) { return strncmp(a, b, n) == 0; };
  return same(own->model, asked->model, sizeof own->model) && same(own->proj, asked->proj, sizeof own->proj) &&
                 same(own->name, asked->name, sizeof own->name) &&
                 same(own->trigger_port, asked->trigger_port, sizeof own->trigger_port) &&
                 same(own->mac, asked->mac, sizeof own->mac) && same(own->dev, asked->dev, sizeof own->dev)
             ? 0
             : 1;
}

int DM_ParsetCfg(tDMConfig* cfg) {
  FILE* f = ROOT_Fopen(cfg->pCfgFile, "r");
  if (!f) {
    COM_DBG("fopen(%s) error : %s\n", cfg->pCfgFile, strerror(errno));
    return -1;
  }
  COM_DBG("pCfgFile = [%s]\n", cfg->pCfgFile);
  // Ties each key word to its field and log format. No word is the beginning of another, so the
  // order of the table does not matter.
  struct Key {
    const char* word;
    char* value;
    const char* log;
  } keys[] = {
      {"NETFILE", cfg->netfile, "NETFILE = [%s]\n"},          {"DNSFILE", cfg->dnsfile, "DNSFILE = [%s]\n"},
      {"NETSCRIPT", cfg->netscript, "NETSCRIPT = [%s]\n"},    {"USERSCRIPT", cfg->userscript, "USERSCRIPT = [%s]\n"},
      {"PWDFILE", cfg->pwdfile, "PWDFILE = [%s]\n"},
  };
  char line[128];
  bool tail = false;  // the rest of a line longer than the buffer
  while (fgets(line, sizeof line, f)) {
    // A line of 300 characters with its newline arrives as pieces of 127, 127 and 46. The first is
    // read for a key; the others are skipped until the piece with the newline, so text in the
    // middle of a long line is not taken for a key.
    const bool whole = strchr(line, '\n') != nullptr;
    if (tail) {
      tail = !whole;
      continue;
    }
    tail = !whole;
    if (strncasecmp(line, "NETSETUP", 8) == 0) {
      // This only ever switches set-up on: a line without YES leaves netsetup as the caller passed
      // it.
      if (strcasestr(line + 8, "YES")) {
        cfg->netsetup = 1;
        COM_DBG("NETSETUP = YES\n");
      }
      continue;
    }
    for (const Key& k : keys) {
      // Keys count only from the first column, in either case, so an indented or commented-out
      // line sets nothing.
      if (strncasecmp(line, k.word, strlen(k.word)) != 0) continue;
      // 80 is the size of each text field in tDMConfig and must change with them.
      quoted_value(line, k.value, 80);
      COM_DBG(k.log, k.value);
      break;
    }
  }
  fclose(f);
  return 0;
}

bool DM_SetupValuesOk(const UnitInfo* s) {
  // These checks come first because the format checks below read each field up to its NUL.
  const auto terminated = [](const char* f, size_t n) { return strnlen(f, n) < n; };
  if (!terminated(s->ip, sizeof s->ip) || !terminated(s->netmask, sizeof s->netmask) ||
      !terminated(s->gateway, sizeof s->gateway) || !terminated(s->dns, sizeof s->dns) ||
      !terminated(s->name, sizeof s->name) || !terminated(s->note, sizeof s->note) || !terminated(s->dev, sizeof s->dev))
    return false;
  // Every field must pass whatever the method, so even a dhcp set-up has to bring well-formed
  // addresses.
  return DM_IsDottedAddr(s->ip) && DM_IsDottedAddr(s->netmask) && DM_IsDottedAddr(s->gateway) &&
         DM_IsDottedAddr(s->dns) && method_ok(s->note) && host_name_ok(s->name) && NET_IfaceNameOk(s->dev);
}

int DM_SetupNetwork(const tDMConfig* cfg, const UnitInfo* setup) {
  // An empty netfile, as DM_Server leaves it when the settings cannot be read, refuses each
  // set-up.
  if (!cfg || !cfg->netfile[0] || !setup) return -1;
  // The values are written into the files as they are: any that could add
  // lines or words of their own refuses the whole set-up.
  if (!DM_SetupValuesOk(setup)) {
    COM_DBG("set-up refused: [%s] [%s] [%s] [%s] [%s] [%s] [%s]\n", setup->ip, setup->netmask, setup->gateway,
            setup->dns, setup->note, setup->name, setup->dev);
    return -1;
  }
  if (!rewrite_interfaces(cfg, setup)) return -1;
  // The scripts run only once the files are written, the network script before the user script.
  // Their results are not looked at, so 0 means the files were rewritten.
  if (cfg->netscript[0]) {
    COM_DBG("Execute : pCfg->netscript = [%s]\n", cfg->netscript);
    COM_System(cfg->netscript, nullptr);
  }
  if (cfg->userscript[0]) {
    COM_DBG("Execute : pCfg->userscript = [%s]\n", cfg->userscript);
    COM_System(cfg->userscript, nullptr);
  }
  return 0;
}

int DM_SavePwdFile(const char* path, const char* user, const char* password) {
  if (!path || !user || !password) return -1;
  std::string text = std::string(user) + "|" + password;
  char digest[33] = {};
  COM_MakeStrMD5(digest, text.c_str());
  std::fill(text.begin(), text.end(), '\0');
  const int fd = ROOT_Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    COM_DBG("open(%s) error : %s\n", path, strerror(errno));
    return -1;
  }
  // Only the 32 digits are written, without NUL or newline; a short write counts as a failure.
  const bool ok = write(fd, digest, 32) == 32;
  close(fd);
  return ok ? 0 : -1;
}

void DM_Server(const char* pid_file, const char* iface, tDMConfig* cfg) {
  // Without readable settings the server still answers queries and list requests, but remote
  // set-up is off.
  if (DM_ParsetCfg(cfg) != 0) {
    cfg->netsetup = 0;
    cfg->netfile[0] = cfg->dnsfile[0] = cfg->netscript[0] = cfg->userscript[0] = cfg->pwdfile[0] = 0;
  }
  COM_DBG("CREATE TCP/IP SOCKET\n");
  const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A failed TCP socket does not end the server: tcp stays -1, the calls below are skipped for it,
  // and UDP is still served.
  if (tcp < 0) COM_DBG("Create TCP/IP ERROR : %s\n", strerror(errno));
  const int on = 1;
  // This has to precede bind; it lets a restarted server take the port while old connections are
  // still in TIME_WAIT.
  if (tcp >= 0) setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = htons(kDmQueryPort);
  if (tcp >= 0 && bind(tcp, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    COM_DBG("bind error() : %s\n", strerror(errno));
  if (tcp >= 0 && listen(tcp, 0) != 0) COM_DBG("listen() error : %s\n", strerror(errno));
  else COM_DBG("Listen TCP/IP (fd = %d)\n", tcp);
  COM_SavePid(pid_file ? pid_file : "/var/run/DM.pid");
  int udp = -1;
  if (DM_CreateUDPBroadcastSocket(kDmQueryPort, &udp, nullptr) != 0)
    COM_DBG("DM_CreateUDPBroadcastSocket(%d) failed!\n", kDmQueryPort);
  else
    COM_DBG("Create UDP Socket (fd = %d)\n", udp);
  for (;;) {
    // poll ignores an entry with a negative descriptor and sets its revents to 0, so a socket that
    // could not be made needs no special case here.
    struct pollfd fds[2] = {{tcp, POLLIN, 0}, {udp, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      // An interrupted poll is retried at once; after another error the pause keeps a lasting
      // failure from turning into a busy loop.
      if (errno != EINTR) CLK_SleepMs(100);
      continue;
    }
    // With both ready the TCP side goes first; the datagram waits for the next pass.
    if (fds[0].revents & POLLIN) serve_tcp(tcp);
    else if (fds[1].revents & POLLIN) serve_udp(udp, iface, cfg);
  }
}
