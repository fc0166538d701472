// "Network Setup": the connection type and its pages, the network restart
// that applies them, the wireless page, and the DDNS, e-mail and UPnP
// groups with the port-mapping and DDNS resubmission.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/menu_options.h"

struct StateDesc;
struct tIfaceAddrs;

int32_t Callback_NetworkSetup(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);
int32_t Callback_DialSetup(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);
int32_t Callback_RouterSetting(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);
int32_t Callback_WLANSetup(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);
int32_t Callback_UPnPSetup(int mon, int event, StateDesc* sd, OptDesc* opt, int arg, int w1, int w2);

// Applies the network pages: 1 done (the busy box cleared), 99 a result box
// is up and the monitor waits for a key. on_leave: called while leaving a
// page, which then becomes the page's parent on failure.
int32_t Network_Restart(int mon, StateDesc* sd, int on_leave);
// Checks the wireless settings and configures the first device: 1 done,
// 0 no device, -1 the key's length does not fit the level, -2 the key is
// not hexadecimal. *count gets the device count.
int Update_WLANSetting(int mon, StateDesc* sd, int* count);
// The brand's prefix and "_%02x%02x%02x" of the MAC's last three bytes.
void GetDefaultDdnsName(StateDesc* sd, char* out, size_t size);
// The address items of the network page (0) and the wireless page (1),
// for the interfaces file; -1 for another page.
int MENU_NetAddressOptions(int page, tIfaceAddrs* out);
// The "DDNS Port" item's value.
int MENU_DdnsPortValue();
// Rewrites "/mtd1/resolv.conf" with two name servers and links
// "/etc/resolv.conf" to it; 0 or -1.
int MENU_WriteResolvConf(const uint8_t dns[4], const uint8_t dns2[4]);
// The host name may be registered: letters, digits, '-' and '_'.
bool MENU_DdnsNameOk(const char* name);
// Whether an item of these pages takes text for its value: the e-mail
// address, SMTP server and SMTP account take no control characters.
bool MENU_ItemTextOk(const OptDesc* o, const char* text);

// The page state the network callbacks share.
namespace netpage {
bool network_changed();
void set_network_changed(bool on);
// The DDNS/SMTP/e-mail/UPnP items: the result, or -1 when opt is none of them.
int32_t ddns_mail_event(int mon, int event, StateDesc* sd, OptDesc* opt);
// The port-mapping and DDNS resubmission with port; marks of its steps.
struct Marks {
  char upnp = 'X', ddns = 'X', wan = 'X';
};
// full: the network restart's and NAT traversal's form (item and second
// save); else the web-port change's. nat: with its first step.
Marks resubmit(StateDesc* sd, int port, bool full, bool nat);
bool brand_checks_wan(const StateDesc* sd);
int any_key_box(int mon, StateDesc* sd, int colour, const char* fmt_text);
// Items' four octets.
void read_addr(int id, uint8_t out[4]);
void put_addr(int id, const uint8_t in[4]);
// A text item from a field of size bytes and back (NUL-padded).
void text_in(OptDesc* o, const uint8_t* src, size_t size);
void text_out(OptDesc* o, uint8_t* dst, size_t size);
}  // namespace netpage
