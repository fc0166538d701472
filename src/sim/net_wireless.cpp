/*
 * Answers two wireless ioctls, the protocol name and the setting of a key, and keeps the last key
 * for each interface in a map guarded by g_mu. SIM_WirelessKey reads that map back.
 */
#include "sim/net_wireless.h"

#include <net/if.h>  // before the kernel header, which then leaves it out
#include <linux/wireless.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "hal/hal_iface.h"
#include "sim/board.h"

namespace {

std::mutex g_mu;
std::map<std::string, std::pair<int, std::string>>& keys() {
  static auto* m = new std::map<std::string, std::pair<int, std::string>>;
  return *m;
}

int wireless_request(void*, unsigned long request, struct ifreq* ifr) {
  auto* iwr = reinterpret_cast<struct iwreq*>(ifr);
  char dev[IFNAMSIZ + 1] = {};
  memcpy(dev, iwr->ifr_name, IFNAMSIZ);
  switch (request) {
    case SIOCGIWNAME:
      snprintf(iwr->u.name, sizeof iwr->u.name, "%s",
               SIM_SettingInt("wlan.rt73", 0) == 1 ? "RT73 WLAN" : "IEEE 802.11bg");
      return 0;
    case SIOCSIWENCODE: {
      // The low bits of the flags carry the key's index; the other flag bits are dropped.
      const int slot = iwr->u.encoding.flags & IW_ENCODE_INDEX;
      if (SIM_SettingInt("wlan.refuse_key", 0) == 1) {
        // The journal shows asterisks in place of the key. A refusal leaves an earlier key in
        // force.
        SIM_Journal("wlan", "key %s [%d] *** refused", dev, slot);
        return -EINVAL;
      }
      const uint16_t len = iwr->u.encoding.length;
      // A length of zero is accepted without a pointer and stores an empty key.
      if (len > IW_ENCODING_TOKEN_MAX || (len && !iwr->u.encoding.pointer)) return -EINVAL;
      std::string key(static_cast<const char*>(iwr->u.encoding.pointer), len);
      {
        std::lock_guard<std::mutex> lk(g_mu);
        // Replaces the interface's earlier key, even one set in another slot.
        keys()[dev] = {slot, key};
      }
      SIM_Journal("wlan", "key %s [%d] ***", dev, slot);
      return 0;
    }
    default:
      return -EOPNOTSUPP;
  }
}

}  // namespace

void SIM_RegisterWireless() { HAL_RegisterIface("wlan0", wireless_request, nullptr); }

bool SIM_WirelessKey(const char* ifname, int* slot, std::string* key) {
  std::lock_guard<std::mutex> lk(g_mu);
  auto it = keys().find(ifname);
  // slot and key are left untouched when nothing is stored.
  if (it == keys().end()) return false;
  *slot = it->second.first;
  *key = it->second.second;
  return true;
}

void SIM_WirelessForgetKeys() {
  std::lock_guard<std::mutex> lk(g_mu);
  keys().clear();
}
