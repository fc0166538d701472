// Stand-in for the graphical front-end process. It takes the front end's
// command line (the access token is checked for shape, never printed),
// connects both endpoints of each monitor it is told, prints one line per
// message, takes the shared-memory copies and prints the clock text, and
// sends front-end commands from its command line or a script.
//
//   sim-front-end [-c N -b N -l N -p N -m TOKEN -qws -display D -t N -a N -n N -i N -s N]
//              [--root DIR] [--mon N]... [--send [data:]CODE[:W0[:W1[:W2]]]]...
//              [--script FILE] [--exit-after N]
// A script holds one --send argument per line ("#" starts a comment).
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

std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }

struct Send {
  int endpoint = kFeCommand;
  uint32_t code = 0;
  uint32_t words[3] = {};
  int nwords = 0;
};

bool parse_send(const std::string& arg, Send* s) {
  std::string rest = arg;
  if (rest.rfind("data:", 0) == 0) {
    s->endpoint = kFeData;
    rest = rest.substr(5);
  }
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= rest.size()) {
    const size_t c = rest.find(':', at);
    parts.push_back(rest.substr(at, c == std::string::npos ? std::string::npos : c - at));
    if (c == std::string::npos) break;
    at = c + 1;
  }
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
  tIPC_DataToServ body{};
  body.word0 = s.words[0];
  body.word1 = s.words[1];
  body.word2 = s.words[2];
  return fe.Send(s.endpoint, s.code, &body, sizeof body, 1);
}

int usage() {
  fprintf(stderr,
          "usage: sim-front-end [front-end options] [--root DIR] [--mon N]... [--send [data:]CODE[:W0[:W1[:W2]]]]...\n"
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
    for (int tries = 0; tries < 300 && !g_stop && (rc = fe->Connect(m)) != 0; ++tries) usleep(100 * 1000);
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
