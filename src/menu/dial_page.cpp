// The dial-in and dial-out pages of "Modem Setup".
#include <cstring>

#include "common/byte_order.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "menu/callback_network.h"
#include "net/dial.h"
#include "menu/menu_records.h"
#include "menu/net_page_ops.h"
#include "menu/page_ops.h"
#include "ui/opt_index.h"

namespace {

using namespace menu_rec;

constexpr int kDialStop = 0, kDialRestart = 1, kDialOut = 2;

// Ties a menu item to its bytes in the configuration. load_field and store_field go by kind alone,
// so an item of an existing kind needs only a row in the table.
struct Field {
  int id;
  size_t off;
  int kind;  // 0 text of size, 1 u16, 2 u8, 3 address word
  size_t size;
  int secrets;  // the secrets file rewritten on a change: 1 dial-in, 2 dial-out
};
constexpr Field kFields[] = {
    {kOptDialInService, kCfgDialInService, 2, 1, 0},  {kOptDialInAccount, kCfgDialInUser, 0, 32, 1},
    {kOptDialInPassword, kCfgDialInPassword, 0, 16, 1}, {kOptDialServerIp, kCfgDialServerIp, 3, 4, 0},
    {kOptDialClientIp, kCfgDialClientIp, 3, 4, 0},    {kOptDialInIdle, kCfgDialInIdle, 1, 2, 0},
    {kOptDialInMax, kCfgDialInMax, 1, 2, 0},          {kOptDialOutDhcp, kCfgDialOutDhcp, 2, 1, 0},
    {kOptDialOutIp, kCfgDialOutIp, 3, 4, 0},          {kOptDialOutIp + 1, kCfgDialOutIp + 4, 3, 4, 0},
    {kOptDialOutIp + 2, kCfgDialOutIp + 8, 3, 4, 0},  {kOptDialOutIp + 3, kCfgDialOutIp + 12, 3, 4, 0},
    {kOptPhoneNumber, kCfgPhoneNumber, 0, 32, 0},     {kOptDialOutAccount, kCfgDialOutUser, 0, 32, 2},
    {kOptDialOutPassword, kCfgDialOutPassword, 0, 16, 2}, {kOptDialOutIdle, kCfgDialOutIdle, 1, 2, 0},
    {kOptDialOutMax, kCfgDialOutMax, 1, 2, 0},
};
const Field* field_of(const OptDesc* o) {
  for (const Field& f : kFields)
    if (is(o, f.id)) return &f;
  return nullptr;
}

// Relies on the ids from account to maximum time being consecutive; an id inserted between them is
// switched along with the rest.
void show_dial_in(bool on) {
  for (int id = kOptDialInAccount; id <= kOptDialInMax; ++id) set_disabled(id, !on);
}
void show_dial_out_addresses(bool dhcp) {
  // The four addresses have consecutive ids, matching their rows in kFields, and are typed in only
  // when DHCP is off.
  for (int i = 0; i < 4; ++i) set_disabled(kOptDialOutIp + i, dhcp);
}

void load_field(uint8_t* r, const Field& f, OptDesc* o) {
  switch (f.kind) {
    case 0: netpage::text_in(o, r + f.off, f.size); break;
    case 1: o->v.arg_vec[0] = rd_be16(r, f.off); break;
    case 2: o->v.arg_vec[0] = r[f.off]; break;
    default: {
      const uint32_t w = rd_be32(r, f.off);
      // Element 0 is the low byte of the word: stored bytes 0A 0B 0C 0D read as 0x0A0B0C0D and
      // give 13, 12, 11, 10.
      for (int i = 0; i < 4 && i < o->v.count; ++i) o->v.arg_vec[i] = static_cast<int32_t>((w >> (8 * i)) & 0xFF);
    }
  }
}
void store_field(uint8_t* r, const Field& f, OptDesc* o) {
  const int v = o->v.arg_vec[0];
  switch (f.kind) {
    case 0: netpage::text_out(o, r + f.off, f.size); break;
    case 1: wr_be16(r, f.off, static_cast<uint16_t>(v)); break;
    // Any nonzero value is stored as 1.
    case 2: r[f.off] = static_cast<uint8_t>(v ? 1 : 0); break;
    default: {
      // The element being edited changes its own octet only.
      const int i = o->v.arg_idx >= 0 && o->v.arg_idx < 4 ? o->v.arg_idx : 0;
      // Clears one octet and inserts the new one: in 0x0A0B0C0D, index 1 with value 255 gives
      // 0x0A0BFF0D.
      uint32_t w = rd_be32(r, f.off) & ~(0xFFu << (8 * i));
      w |= static_cast<uint32_t>(o->v.arg_vec[i] & 0xFF) << (8 * i);
      wr_be32(r, f.off, w);
    }
  }
}

}  // namespace

int32_t Callback_DialSetup(int, int event, StateDesc* sd, OptDesc* opt, int, int, int) {
  if (!sd || !sd->pCfg || !opt || opt->kind != kOptValue || !opt->v.arg_vec) return 2;
  uint8_t* r = sd->pCfg->raw;
  if (event == kOptEvLoad) {
    if (is(opt, kOptDialConnect)) {
      // Loading this item writes as well as reads: the connect flag is cleared and both counters
      // return to 5.
      r[kCfgDialConnect] = 0;
      wr_be16(r, kCfgDialOutCount1, 5);
      wr_be16(r, kCfgDialOutCount2, 5);
      opt->v.arg_vec[0] = 0;
    } else if (const Field* f = field_of(opt)) {
      load_field(r, *f, opt);
    }
    if (is(opt, kOptDialInService)) show_dial_in(opt->v.arg_vec[0] != 0);
    if (is(opt, kOptDialOutDhcp)) show_dial_out_addresses(opt->v.arg_vec[0] != 0);
    return 2;
  }
  if (event != kOptEvApply) return 2;
  if (is(opt, kOptDialConnect)) {
    if (!opt->v.arg_vec[0]) return 2;
    r[kCfgDialConnect] = 1;
    // The flag is set before dialling starts, and this branch alone returns 0.
    MENU_DialOps()->DIAL_Execute(kDialOut, DIAL_IgnoreLink);
    return 0;
  }
  const Field* f = field_of(opt);
  if (!f) return 2;
  store_field(r, *f, opt);
  // The call is told only which file to rewrite, so the new account or password must already be
  // stored.
  if (f->secrets) MENU_NetOps()->DIAL_SortPasswdFile(f->secrets);
  if (is(opt, kOptDialInService)) {
    const bool on = opt->v.arg_vec[0] != 0;
    show_dial_in(on);
    // Switching off runs the stop first; the restart below follows for either state.
    if (!on) MENU_DialOps()->DIAL_Execute(kDialStop, nullptr);
    MENU_DialOps()->DIAL_Execute(kDialRestart, nullptr);
    return 1;
  }
  if (is(opt, kOptDialOutDhcp)) {
    show_dial_out_addresses(opt->v.arg_vec[0] != 0);
    return 1;
  }
  return 2;
}
