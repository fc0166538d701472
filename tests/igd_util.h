// A UPnP router for tests: miniupnpd in a network namespace of its own,
// joined to the test's namespace by a veth pair, and the test's own view of
// its forwarding table through miniupnpc. The daemon lives in the child's
// namespace and dies with it (and with the test); the forwarding chains it
// writes are that namespace's.
#pragma once

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "netns_util.h"
#include "test_util.h"

namespace testutil {

// The recorder's side is eth0 at 10.77.0.2 with the router at 10.77.0.1.
constexpr const char* kIgdLanAddr = "10.77.0.2";
constexpr const char* kIgdRootDesc = "http://10.77.0.1:5000/rootDesc.xml";

class Igd {
 public:
  // Made after EnterTestNetns only: the veth's near end lands in the
  // caller's namespace. with_daemon false: the namespace and its route
  // without a router there.
  explicit Igd(bool with_daemon = true) {
    const char* ns = getenv("DVR_TEST_NETNS");
    if (!ns || std::string(ns) != "1") {
      why_ = "not in a test's network namespace";
      return;
    }
    child_ = std::make_unique<NetnsChild>("eth0", "gw0", Setup(dir_.path()),
                                          [d = dir_.path(), with_daemon] { Body(d, with_daemon); });
    if (!child_->ok()) return;
    if (!Sh("ip addr add 10.77.0.2/24 dev eth0 && ip link set eth0 up && ip route add default via 10.77.0.1")) {
      why_ = "the test's address and route failed";
      return;
    }
    if (with_daemon &&
        !WaitUntil([&] { return Listening(); }, 20000))
      why_ = "miniupnpd did not start: " + ReadFile(dir_.path() + "/miniupnpd.log");
  }
  ~Igd() {
    if (have_urls_) FreeUPNPUrls(&urls_);
  }
  bool ok() const { return child_ && child_->ok() && why_.empty(); }
  std::string why() const { return child_ && !child_->ok() ? child_->why() : why_; }

  // A forwarding added as another client of the router would.
  bool Add(int port, const char* proto, const char* client) {
    if (!Connect()) return false;
    const std::string p = std::to_string(port);
    return UPNP_AddPortMapping(urls_.controlURL, data_.first.servicetype, p.c_str(), p.c_str(), client, "other",
                               proto, nullptr, "0") == UPNPCOMMAND_SUCCESS;
  }
  // The table as "PROTO ext->client:int 'desc'" lines.
  std::vector<std::string> Entries() {
    std::vector<std::string> out;
    if (!Connect()) return out;
    for (int i = 0;; ++i) {
      char index[12], ext[6] = {}, client[16] = {}, in[6] = {}, proto[4] = {}, desc[80] = {}, en[6] = {}, rhost[64] = {},
                     dur[16] = {};
      snprintf(index, sizeof index, "%d", i);
      if (UPNP_GetGenericPortMappingEntry(urls_.controlURL, data_.first.servicetype, index, ext, client, in, proto, desc,
                                          en, rhost, dur) != UPNPCOMMAND_SUCCESS)
        break;
      out.push_back(std::string(proto) + " " + ext + "->" + client + ":" + in + " '" + desc + "'");
    }
    return out;
  }

 private:
  static std::string Setup(const std::string& dir) {
    // The outside link is a veth pair of its own: no module is loaded.
    return "ip link add wan0 type veth peer name wan1 && ip link set wan1 up && "
           "ip addr add 203.0.113.2/24 dev wan0 && ip link set wan0 up && "
           "ip addr add 10.77.0.1/24 dev gw0 && ip link set gw0 up && nft -f " +
           dir + "/chains.nft";
  }
  static void Body(const std::string& dir, bool with_daemon) {
    if (!with_daemon) {
      for (;;) pause();
    }
    const std::string log = dir + "/miniupnpd.log";
    if (FILE* f = freopen(log.c_str(), "w", stderr)) (void)f;
    const std::string conf = dir + "/miniupnpd.conf";
    const std::string pid = dir + "/miniupnpd.pid";
    execlp("miniupnpd", "miniupnpd", "-d", "-4", "-f", conf.c_str(), "-P", pid.c_str(), nullptr);
    _exit(127);
  }
  struct Files {
    explicit Files(const std::string& dir) {
      WriteFile(dir + "/miniupnpd.conf",
                "ext_ifname=wan0\n"
                // The outside address a router would report; it stays in the namespace.
                "ext_ip=11.0.0.1\n"
                "listening_ip=gw0\n"
                "port=5000\n"
                "enable_natpmp=no\n"
                "enable_upnp=yes\n"
                "secure_mode=no\n"
                "system_uptime=no\n"
                "uuid=4762e2f9-ed00-4847-a629-b716065ac55c\n"
                "allow 1-65535 10.77.0.0/24 1-65535\n"
                "deny 0-65535 0.0.0.0/0 0-65535\n");
      // The chains miniupnpd fills, under its default names.
      WriteFile(dir + "/chains.nft",
                "table inet filter {\n"
                "  chain forward { type filter hook forward priority 0; policy drop; jump miniupnpd; }\n"
                "  chain miniupnpd { }\n"
                "  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }\n"
                "  chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; }\n"
                "  chain prerouting_miniupnpd { }\n"
                "  chain postrouting_miniupnpd { }\n"
                "}\n");
    }
  };
  // The daemon's description port and its SSDP socket are bound.
  bool Listening() {
    return Run({"/usr/bin/nsenter", "-t", std::to_string(child_->pid()), "-n", "sh", "-c",
                "ss -Hltn sport = :5000 | grep -q . && ss -Hlun sport = :1900 | grep -q ."})
               .exit_code == 0;
  }
  bool Connect() {
    if (!have_urls_) {
      char lan[16] = {};
      have_urls_ = UPNP_GetIGDFromUrl(kIgdRootDesc, &urls_, &data_, lan, sizeof lan) == 1;
    }
    return have_urls_;
  }

  TempDir dir_;
  Files files_{dir_.path()};
  std::unique_ptr<NetnsChild> child_;
  std::string why_;
  UPNPUrls urls_{};
  IGDdatas data_{};
  bool have_urls_ = false;
};

}  // namespace testutil
