// Stand-in for the graphical front-end process. It takes the front end's
// command line (the access token is checked for shape, never printed),
// connects both endpoints of each monitor it is told, prints one line per
// message, takes the shared-memory copies and prints the clock text, and
// sends front-end commands from its command line or a script.
//
//   sim-front-end [-c N -b N -l N -p N -m TOKEN -qws -display D -t N -a N -n N -i N -s N]
//              [--root DIR] [--mon N]... [--send [data:]CODE[:W0[:W1[:W2]]]]...
//              [--script FILE] [--exit-after N]
// A script holds one --send argument per line ("#" starts a comment). Besides
// CODE:W0:W1:W2 a send may take a named form (item:, menu:, list:, login:,
// enter:, table:; see parse_named), so a person can drive the menus.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hal/root_path.h"
#include "sim/sim_front_end.h"

namespace {

constexpr uint32_t kOptValueKind = 0x10000;

std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }

struct Send {
  int endpoint = kFeCommand;
  uint32_t code = 0;
  uint32_t words[3] = {};
  int nwords = 0;
  bool has_body = false;  // a body built by a named form
  tIPC_DataToServ body{};
  int enter = -1;  // "enter": the page to enter
};

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= s.size()) {
    const size_t c = s.find(':', at);
    parts.push_back(s.substr(at, c == std::string::npos ? std::string::npos : c - at));
    if (c == std::string::npos) break;
    at = c + 1;
  }
  return parts;
}

bool number(const std::string& s, uint32_t* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  *v = static_cast<uint32_t>(strtoul(s.c_str(), &end, 0));
  return !*end;
}

// The named forms a person drives the menus with (all on the data endpoint):
//   item:ID:IDX:VALUE[:CODE]   write an item's element (0x3002 unless CODE)
//   menu:ID                    apply a menu page (0x3002)
//   list:ID:ROW:COL:VALUE      confirm a list cell (0x4003)
//   login:USER:PASSWORD        log in from "Input UserName" (0x6000)
//   enter:ID                   enter a menu page (0x1001)
//   table:CODE:OFFSET:BYTE     write one byte of the channel tables (0x7001-0x7008)
bool parse_named(const std::vector<std::string>& p, Send* s) {
  uint32_t v[5] = {};
  auto nums = [&](size_t from, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (from + i >= p.size() || !number(p[from + i], &v[i])) return false;
    return true;
  };
  s->endpoint = kFeData;
  s->has_body = true;
  if (p[0] == "item" && (p.size() == 4 || p.size() == 5) && nums(1, p.size() - 1)) {
    s->code = p.size() == 5 ? v[3] : kIPC_FromValueApply;
    s->body = FE_ItemBody(v[0], kOptValueKind, v[1], v[2]);
  } else if (p[0] == "menu" && p.size() == 2 && nums(1, 1)) {
    s->code = kIPC_FromValueApply;
    s->body = FE_ItemBody(v[0], 1, 0, 0);
  } else if (p[0] == "list" && p.size() == 5 && nums(1, 4)) {
    s->code = kIPC_FromListConfirm;
    s->body = FE_ListCellBody(v[0], v[1], v[2], v[3]);
  } else if (p[0] == "login" && p.size() == 3) {
    s->code = kIPC_FromLogin;
    s->body = FE_LoginBody(p[1].c_str(), p[2].c_str());
  } else if (p[0] == "enter" && p.size() == 2 && nums(1, 1)) {
    s->code = kIPC_FromMenuEnter;
    s->has_body = false;
    s->enter = static_cast<int>(v[0]);
  } else if (p[0] == "table" && p.size() == 4 && nums(1, 3) && v[0] >= kIPC_FromChTablesFirst &&
             v[0] <= kIPC_FromChTablesLast && v[1] < sizeof(tIPC_DataToServ)) {
    s->code = v[0];
    reinterpret_cast<uint8_t*>(&s->body)[v[1]] = static_cast<uint8_t>(v[2]);
  } else {
    return false;
  }
  return true;
}

bool parse_send(const std::string& arg, Send* s) {
  std::string rest = arg;
  if (rest.rfind("data:", 0) == 0) {
    s->endpoint = kFeData;
    rest = rest.substr(5);
  }
  std::vector<std::string> parts = split(rest);
  if (!parts.empty() && !parts[0].empty() && isalpha(static_cast<unsigned char>(parts[0][0])))
    return parse_named(parts, s);
  if (parts.empty() || parts.size() > 4 || parts[0].empty()) return false;
  char* end = nullptr;
  s->code = static_cast<uint32_t>(strtoul(parts[0].c_str(), &end, 0));
  if (*end) return false;
  for (size_t i = 1; i < parts.size(); ++i) {
    s->words[i - 1] = static_cast<uint32_t>(strtoul(parts[i].c_str(), &end, 0));
    if (*end) return false;
  }
  s->nwords = static_cast<int>(parts.size()) - 1;
  return true;
}

int send_one(SimFrontEnd& fe, const Send& s) {
  if (s.enter >= 0) return fe.SendEnter(s.endpoint, static_cast<uint32_t>(s.enter));
  if (s.has_body) return fe.Send(s.endpoint, s.code, &s.body, sizeof s.body, 1);
  tIPC_DataToServ body{};
  body.word0 = s.words[0];
  body.word1 = s.words[1];
  body.word2 = s.words[2];
  return fe.Send(s.endpoint, s.code, &body, sizeof body, 1);
}

int usage() {
  fprintf(stderr,
          "usage: sim-front-end [front-end options] [--root DIR] [--mon N]... [--send [data:]CODE[:W0[:W1[:W2]]]]...\n"
          "       --send item:ID:IDX:VALUE[:CODE] | menu:ID | list:ID:ROW:COL:VALUE | login:USER:PASSWORD |\n"
          "              enter:ID | table:CODE:OFFSET:BYTE\n"
          "                  [--script FILE] [--exit-after N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> mons;
  std::vector<Send> sends;
  long exit_after = -1;
  bool token_ok = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--root") {
      const char* v = value();
      if (!v) return usage();
      ROOT_Set(v);
    } else if (a == "--mon") {
      const char* v = value();
      if (!v) return usage();
      mons.push_back(atoi(v));
    } else if (a == "--send") {
      const char* v = value();
      Send s;
      if (!v || !parse_send(v, &s)) return usage();
      sends.push_back(s);
    } else if (a == "--script") {
      const char* v = value();
      if (!v) return usage();
      std::ifstream in(v);
      if (!in) {
        fprintf(stderr, "sim-front-end: cannot read %s\n", v);
        return 2;
      }
      for (std::string line; std::getline(in, line);) {
        const size_t h = line.find('#');
        if (h != std::string::npos) line.erase(h);
        while (!line.empty() && isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        if (line.empty()) continue;
        Send s;
        if (!parse_send(line, &s)) {
          fprintf(stderr, "sim-front-end: bad script line\n");
          return 2;
        }
        sends.push_back(s);
      }
    } else if (a == "--exit-after") {
      const char* v = value();
      if (!v) return usage();
      exit_after = atol(v);
    } else if (a == "-m") {
      // The access token: 32 lower-case hexadecimal digits; checked, never shown.
      const char* v = value();
      token_ok = v && strlen(v) == 32 && strspn(v, "0123456789abcdef") == 32;
    } else if (a == "-qws") {
      continue;
    } else if (a == "-c" || a == "-b" || a == "-l" || a == "-p" || a == "-t" || a == "-a" || a == "-n" ||
               a == "-i" || a == "-s" || a == "-display") {
      if (!value()) return usage();
    } else {
      return usage();
    }
  }
  if (!token_ok) {
    fprintf(stderr, "sim-front-end: access token refused\n");
    return 3;
  }
  if (mons.empty()) mons.push_back(0);
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);

  std::atomic<long> seen{0};
  std::vector<std::unique_ptr<SimFrontEnd>> links;
  for (int m : mons) {
    auto fe = std::make_unique<SimFrontEnd>();
    fe->OnMessage([m, &seen](const FeMessage& msg) {
      printf("%s\n", FE_Describe(m, msg).c_str());
      ++seen;
    });
    // The recorder makes its sockets before it starts the front end; give
    // it a while all the same when started by hand.
    int rc = -1;
    for (int tries = 0; tries < 600 && !g_stop && (rc = fe->Connect(m)) != 0; ++tries) usleep(100 * 1000);
    if (rc != 0) {
      fprintf(stderr, "sim-front-end: monitor %d: cannot connect\n", m);
      return 1;
    }
    printf("mon %d connected\n", m);
    links.push_back(std::move(fe));
  }
  for (const Send& s : sends)
    if (send_one(*links.front(), s) != 0) fprintf(stderr, "sim-front-end: send 0x%x failed\n", s.code);

  FeShm shm;
  bool attached = false;
  std::string last_clock;
  while (!g_stop && (exit_after < 0 || seen.load() < exit_after)) {
    if (!attached) attached = FE_AttachShm(&shm) == 0;
    std::string text;
    if (attached && FE_TakeClock(&shm, &text) && text != last_clock) {
      printf("clock %s\n", text.c_str());
      last_clock = text;
    }
    if (attached) FE_TakeStatus(&shm);
    bool all_closed = true;
    for (auto& fe : links) all_closed = all_closed && fe->Closed();
    if (all_closed) break;
    usleep(50 * 1000);  // the recorder's clock period
  }
  FE_DetachShm(&shm);
  for (auto& fe : links) fe->Close();
  return 0;
}
