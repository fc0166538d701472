/*
 * Answers the private ioctl of the shaper interfaces by journaling the attach or speed command it
 * carries; no traffic is shaped and no state is kept.
 */
#include "sim/net_shaper.h"

#include <cerrno>
#include <cstring>

#include "hal/hal_iface.h"
#include "sim/board.h"

namespace {

int shaper_request(void*, unsigned long request, struct ifreq* ifr) {
  if (request != kHalSiocDevPrivate) return -EOPNOTSUPP;
  const auto* conf = reinterpret_cast<const tShaperConf*>(ifr->ifr_data);
  if (!conf) return -EFAULT;
  // The extra zero byte ends the string even when the name fills its field, as for the attached
  // name below.
  char dev[IFNAMSIZ + 1] = {};
  memcpy(dev, ifr->ifr_name, IFNAMSIZ);
  switch (conf->cmd) {
    case kShaperSetDev: {
      char name[sizeof conf->u.name + 1] = {};
      memcpy(name, conf->u.name, sizeof conf->u.name);
      SIM_Journal("shaper", "attach %s %s", dev, SIM_Printable(name).c_str());
      return 0;
    }
    case kShaperSetSpeed:
      SIM_Journal("shaper", "speed %s %u", dev, conf->u.speed);
      return 0;
    default:
      return -EINVAL;
  }
}

}  // namespace

void SIM_RegisterShapers() { HAL_RegisterIface("shaper[0-4]", shaper_request, nullptr); }
