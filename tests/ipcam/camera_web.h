// A camera's web interface for the ipcam tests: a test network namespace
// where dnsmasq resolves "cam.test" to 127.0.0.1, and a small HTTP server
// (fixtures/cam_http.py) that answers by route and logs each request path,
// and each request's method, cookie, authorization and body.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/dns_resolver.h"
#include "net/net_install.h"
#include "netns_util.h"
#include "test_util.h"

namespace testutil {

class CameraWeb {
 public:
  // "" when ready, else why the machine cannot host it.
  std::string Start() {
    const std::string why = EnterTestNetns();
    if (!why.empty()) return why;
    NET_InstallOps();
    peers_.push_back(std::make_unique<Peer>(std::vector<std::string>{
        "dnsmasq", "-k", "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--pid-file=",
        "--listen-address=127.0.0.53", "--bind-interfaces", "--port=53", "--user=root", "--group=root",
        "--local=/test/", "--address=/cam.test/127.0.0.1"}));
    WriteFile(root_.path() + "/etc/resolv.conf", "nameserver 127.0.0.53\n");
    // A name looked up before dnsmasq listens fails at once.
    DNS_Entry e[DNS_MAX_ENTRIES];
    if (!WaitUntil([&] { return DNS_GetA("cam.test", e) == 0; })) return "dnsmasq did not answer";
    port_ = FreeTcpPort();
    peers_.push_back(std::make_unique<Peer>(std::vector<std::string>{
        "/usr/bin/python3", std::string(DVR_SOURCE_DIR) + "/tests/ipcam/fixtures/cam_http.py", "127.0.0.1",
        std::to_string(port_), dir_.path()}));
    if (!WaitUntil([&] { return access((dir_ / "ready").c_str(), F_OK) == 0; }, 20000)) return "cam_http.py did not start";
    return "";
  }
  int port() const { return port_; }
  // Routes as "key<TAB>body" lines, first match wins.
  void Routes(const std::string& lines) { WriteFile(dir_ / "routes", lines); }
  // The request paths so far, in order; Clear forgets them.
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    std::istringstream in(ReadFile(dir_ / "log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Every request so far with what a camera checks of it.
  struct Request {
    std::string method, path, cookie, auth, body;
  };
  std::vector<Request> Full() const {
    std::vector<Request> out;
    std::istringstream in(ReadFile(dir_ / "requests"));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> f(1);
      for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\t') {
          f.emplace_back();
        } else if (line[i] == '\\' && i + 1 < line.size()) {
          const char e = line[++i];
          f.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e;
        } else {
          f.back() += line[i];
        }
      }
      f.resize(5);
      out.push_back({f[0], f[1], f[2], f[3], f[4]});
    }
    return out;
  }
  // The next n connections are served, then the port refuses all others.
  void AcceptOnly(int n) { WriteFile(dir_ / "accept_only", std::to_string(n)); }
  void Clear() {
    unlink((dir_ / "log").c_str());
    unlink((dir_ / "requests").c_str());
  }
  const std::string& root() const { return root_.path(); }

 private:
  TempRoot root_;
  TempDir dir_;
  std::vector<std::unique_ptr<Peer>> peers_;
  int port_ = 0;
};

}  // namespace testutil
