// The "Network Setup" records on a stand-in board, with the network
// services and the web layer scripted through the menu's own rows: what
// they answer is set per test, what they were handed is kept.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/net_info.h"
#include "menu/callback_network.h"
#include "menu/menu_web_ops.h"
#include "menu/net_page_ops.h"
#include "net/ddns.h"
#include "net/interfaces_file.h"
#include "net/net_setting.h"
#include "net/wlan.h"
#include "rec_page_fixture.h"
#include "sim/board.h"

namespace nettest {

using Quad = std::array<uint8_t, 4>;

// Replaces the network and web calls behind the menu's rows with lambdas that read their answers
// from one shared Script and record what they were given. Set-up starts each test from a fresh
// Script, installs the lambdas and writes a plain starting configuration; tear-down puts the
// default rows back before the base class tears down. A test sets answers in S(), works the page,
// then checks the recorded calls, the screen, the journal or the written files.
struct Script {
  // Answers.
  std::map<std::string, std::array<Quad, 4>> links;  // type -> IP, netmask, gateway, DNS
  std::string dns2 = "001.001.001.001";
  std::vector<std::string> wlans;
  std::vector<tWLANAP> aps;
  int reload_failures = 0;  // reloads that fail before one succeeds
  int pppoe_start = 0;
  int ppp_info = -1;
  int ddns_rc = 0, nat_rc = 1, wan_rc = 0;
  bool has_record = true;
  tDdnsParms record{};
  uint32_t mac[6] = {0, 0x11, 0x22, 0x0a, 0x1b, 0x2c};
  // What was handed over.
  std::vector<int> shaper_on, shaper_speed, throttle, listen;
  int shaper_off = 0, reloads = 0, ddns_updates = 0, nat_calls = 0, wan_calls = 0, ppp_polls = 0;
  std::vector<tWLANDev> devs;
  std::vector<tDdnsParms> saves;
};
// The rows hold plain function pointers, so their lambdas cannot capture anything and reach the
// script through this one static object.
inline Script& S() {
  static Script s;
  return s;
}

// With no names it sets the pointer to null and returns -1. Otherwise the caller gets a calloc'd
// block of 16-byte names, each cut to 15 characters and its terminator.
inline int list_names(char (**names)[16]) {
  const auto& w = S().wlans;
  if (w.empty()) return *names = nullptr, -1;
  *names = static_cast<char(*)[16]>(calloc(w.size(), 16));
  for (size_t i = 0; i < w.size(); ++i) snprintf((*names)[i], 16, "%s", w[i].c_str());
  return static_cast<int>(w.size());
}

class NetPage : public rectest::RecPage {
 protected:
  void SetUp() override {
    RecPage::SetUp();
    // Drops the answers and recorded calls of the test before.
    S() = Script{};
    std::filesystem::create_directories(root_.path() + "/mtd1");
    std::filesystem::create_directories(root_.path() + "/etc");
    COM_SetHostName("unit-7");
    tMenuNetOps* n = MENU_NetOps();
    // An interface type that is not in the script gets four zero addresses. The return is -1
    // either way, so the result lies in the buffers alone.
    n->query_ip_get_lan_setting = [](uint8_t* ip, uint8_t* mask, uint8_t* gw, uint8_t* dns, const char* type) {
      uint8_t* out[4] = {ip, mask, gw, dns};
      auto it = S().links.find(type);
      for (int i = 0; i < 4; ++i) {
        if (it == S().links.end()) memset(out[i], 0, 4);
        else memcpy(out[i], it->second[static_cast<size_t>(i)].data(), 4);
      }
      return -1;
    };
    n->COM_GetNetInfo = [](int, const char*, void* out) {
      snprintf(static_cast<char*>(out), 16, "%s", S().dns2.c_str());
      return 0;
    };
    // The size is taken from the script's array, because the parameter mac is only a pointer and
    // its sizeof would be too small.
    n->get_mac = [](uint32_t mac[6]) { return memcpy(mac, S().mac, sizeof S().mac), 0; };
    n->pppoe_start = [] { return S().pppoe_start; };
    n->pppoe_stop = [] { return 0; };
    n->save_pppoe_parms = [](const tPppoeParms*) { return 0; };
    // push_back returns nothing, so the comma supplies the 0 that the row has to return.
    n->network_traffic_control_on = [](int bps) { return S().shaper_on.push_back(bps), 0; };
    n->network_traffic_control_speed = [](int bps) { return S().shaper_speed.push_back(bps), 0; };
    n->network_traffic_control_off = [] { return ++S().shaper_off, 0; };
    n->WLAN_Init = list_names;
    n->WLAN_ListAP = [](const char*, tWLANAP** list) {
      const auto& a = S().aps;
      if (a.empty()) return -1;
      *list = static_cast<tWLANAP*>(calloc(a.size(), sizeof(tWLANAP)));
      // The list is a copy of its own, so releasing it does not touch the script.
      memcpy(*list, a.data(), a.size() * sizeof(tWLANAP));
      return static_cast<int>(a.size());
    };
    n->WLAN_SetDev = [](const tWLANDev* d) { return S().devs.push_back(*d), 0; };
    // Without a record the output is still cleared, so the caller does not read leftovers next to
    // the -1.
    n->get_ddns_parms = [](tDdnsParms* out) {
      *out = S().has_record ? S().record : tDdnsParms{};
      return S().has_record ? 0 : -1;
    };
    n->save_ddns_parms = [](const tDdnsParms* rec) {
      S().saves.push_back(*rec);
      // Keeping the record as well as logging it lets a later get_ddns_parms return what was
      // saved.
      S().record = *rec;
      S().has_record = true;
      return 0;
    };
    n->DDNS_Update = [](const char*, const char*, const char*) { return ++S().ddns_updates, S().ddns_rc; };
    n->UPnP_NAT_Control = [](uint16_t, int) { return ++S().nat_calls, S().nat_rc; };
    n->CheckPortByApServer = [](uint16_t) { return ++S().wan_calls, S().wan_rc; };
    n->DIAL_GetDialPPPInfo = [](UnitInfo*) { return ++S().ppp_polls, S().ppp_info; };
    tMenuWebOps* w = MENU_WebOps();
    w->RMT_SetListenPort = [](int port, const char*) { return S().listen.push_back(port), 0; };
    w->RMT_ReloadConfig = [] {
      ++S().reloads;
      // Counts down on each call: with 2 the results are -1, -1, 0. Below zero it keeps
      // succeeding, and reloads counts the failed tries too.
      return S().reload_failures-- > 0 ? -1 : 0;
    };
    w->RMT_SetBandwidthThrottle = [](int bps) { return S().throttle.push_back(bps), 0; };
    NET_IfaceFileOps()->address_options = MENU_NetAddressOptions;
    // The same list as in the menu's row, so the page and the interfaces file see the same
    // wireless names.
    NET_IfaceFileOps()->WLAN_Init = list_names;
    // The flag is not part of Script, so it has to be cleared separately.
    netpage::set_network_changed(false);
    wr_be32(pCfg->raw, kCfgNet1, kNetTypeLan | kNet1Dhcp);
    wr_be32(pCfg->raw, kCfgNet2, 0);
    wr_be16(pCfg->raw, kCfgWord2188, 80);
    wr_be16(pCfg->raw, kCfgBandwidth, 0);
    pCfg->raw[kCfgUpnp] = 0;
    sd_->mon[0].cur_state = &StateFunc_Menu;
  }
  void TearDown() override {
    MENU_ResetNetOps();
    MENU_ResetWebOps();
    NET_ResetIfaceFileOps();
    MENU_ResetDialOps();
    RecPage::TearDown();
  }
  static bool Journal(const std::string& text) {
    for (const std::string& l : SIM_JournalLines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // Each row ends in a newline, so a text without one cannot match across two rows.
  static std::string Screen() {
    std::string all;
    for (const std::string& r : Rows()) all += r + "\n";
    return all;
  }
  static bool OnScreen(const std::string& text) { return Screen().find(text) != std::string::npos; }
  // Clears the whole buffer first, so no tail of a longer old text remains, then copies at most
  // cap - 1 bytes to keep the terminator. A buffer of 16 takes 15 characters.
  static void SetText(int id, const std::string& s) {
    int cap = 0;
    char* t = OptKbText(GetOptPtr(static_cast<uint32_t>(id)), &cap);
    ASSERT_NE(t, nullptr);
    memset(t, 0, static_cast<size_t>(cap));
    memcpy(t, s.data(), std::min(s.size(), static_cast<size_t>(cap) - 1));
  }
  static std::string Text(int id) {
    int cap = 0;
    const char* t = OptKbText(GetOptPtr(static_cast<uint32_t>(id)), &cap);
    // The length is limited to the buffer, so a text that fills it without a terminator is still
    // read within bounds. A record without text gives an empty string.
    return t ? std::string(t, strnlen(t, static_cast<size_t>(cap))) : "";
  }
  // An address record keeps one octet in each of its first four values, the first octet first.
  static void PutAddr(int id, Quad q) {
    OptDesc* o = GetOptPtr(static_cast<uint32_t>(id));
    for (int i = 0; i < 4; ++i) o->v.arg_vec[i] = q[static_cast<size_t>(i)];
  }
  static Quad Addr(int id) {
    const OptDesc* o = GetOptPtr(static_cast<uint32_t>(id));
    Quad q{};
    for (int i = 0; i < 4; ++i) q[static_cast<size_t>(i)] = static_cast<uint8_t>(o->v.arg_vec[i]);
    return q;
  }
  // Takes the path as the board sees it and reads it below the test's temporary root.
  std::string File(const std::string& board_path) { return testutil::ReadFile(root_.path() + board_path); }
};

}  // namespace nettest
