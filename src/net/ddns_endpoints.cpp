// The DDNS services' domains and the default service's mail relay. They
// name third parties, so they come only from the board settings; the
// defaults stay under ".example" until a deployment names its service.
#include "hal/hal_board.h"
#include "net/ddns.h"

std::string DDNS_ServiceDomain(unsigned brand) {
  switch (brand) {
    case 2:
    case 7: return HAL_BoardSetting("ddns.domain.brand2", "brand2.ddns.example");
    case 14: return HAL_BoardSetting("ddns.domain.brand14", "brand14.ddns.example");
    case 243: return DDNS_Domain243();
    default: return HAL_BoardSetting("ddns.domain.default", "default.ddns.example");
  }
}

std::string DDNS_MailRelay() { return HAL_BoardSetting("ddns.mail_relay", "mail.ddns.example"); }

std::string DDNS_MailDomain243() { return HAL_BoardSetting("ddns.mail_domain.243", "mail." + DDNS_Domain243()); }
