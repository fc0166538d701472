/*
 * Fits the shared menu records to one unit by editing them in place: hiding items, fixing values,
 * changing labels and setting brand masks. The helpers look records up by label text at each call,
 * so a step that uses an old label has to come before the relabelling. AdjustMenuByModel works
 * from model to brand, and later steps override earlier ones. The other two entry points cover the
 * vehicle and channel items and those that depend on the display outputs.
 */
#include "ui/menu_adjust.h"

#include <cstring>
#include <initializer_list>
#include <vector>

#include "board/i2c_dev.h"
#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/config_ops.h"
#include "common/debug_print.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "core/opt_tables.h"
#include "ui/menu_tables.h"

namespace {

// The display controller whose presence takes the VGA frequency away.
constexpr int kScalerI2CAddr = 152;

// A missing or shared label is logged and skipped, so one absent item never
// cuts the rest of a list short. A record an earlier request hid has left its
// page's ring, so the walk cannot see it; the registry still holds it, and a
// request must reach it to bring it back.
OptDesc* find(const char* name) {
  OptDesc* first = nullptr;
  // The registry scan below continues past its first hit, so n reveals a shared label there too.
  size_t n = FindOptsByName(name, &first, 1);
  if (n == 0)
    for (int i = 0; i < kOptCount; ++i)
      if (OptArray[i] && !strcmp(OptName(OptArray[i]), name) && ++n == 1) first = OptArray[i];
  if (n == 0) COM_DBG("[%s] not in the menu tree\n", name);
  if (n > 1) COM_DBG("[%s] names %zu records: not applied\n", name, n);
  return n == 1 ? first : nullptr;
}

// A brand's own adjustment may have given the record its new label already.
void relabel(const char* name, const char* const* label) {
  OptDesc* o = nullptr;
  // Leaving here keeps find() from logging the old label as missing. Only the pointer to the new
  // label table is stored, so the table must outlive the record.
  if (FindOptsByName(name, &o, 1) == 0 && FindOptsByName(label[0], &o, 1) == 1) return;
  if ((o = find(name))) o->label = label;
}

// The names are resolved first and hidden in one call; the null entry ends the list.
void hide(StateDesc* sd, std::initializer_list<const char*> names) {
  std::vector<OptDesc*> list;
  for (const char* n : names)
    if (OptDesc* o = find(n)) list.push_back(o);
  list.push_back(nullptr);
  DVR_HideOptsByModel(sd, list.data());
}

// Each row pairs a value with a label: 1 hides the item, 0 shows it. A row with a null record ends
// the list.
void request(std::initializer_list<std::pair<int, const char*>> rows) {
  std::vector<OptFixedValue> list;
  for (const auto& [value, name] : rows)
    if (OptDesc* o = find(name)) list.push_back({value, o});
  list.push_back({0, nullptr});
  DVR_SetOptFixedValues(list.data());
}

// Leaves records of other kinds alone. An item without a value vector keeps its value but can
// still be made read-only.
void set_value(const char* name, int32_t value, bool readonly) {
  OptDesc* o = find(name);
  if (!o || o->kind != kOptValue) return;
  if (o->v.arg_vec) o->v.arg_vec[0] = value;
  if (readonly) o->readonly = 1;
}

void use_on_off(const char* name) {
  OptDesc* o = find(name);
  if (!o || o->kind != kOptValue) return;
  o->v.optlist = g_OnOffOpts;
  o->v.arg_max = 1;
  o->v.opt_last = 1;
  o->v.width = 8;
}

// Replaces the whole mask word for this brand, so the last call wins; a brand index beyond the
// array is ignored.
void set_mask(const char* name, uint32_t brand_idx, uint32_t mask) {
  OptDesc* o = find(name);
  if (o && brand_idx < kOptBrandWords) o->brand_optmask[brand_idx] = mask;
}

// Cases that return hide a short list; those that break reach the full list below. On subsys 5, a
// 4-channel unit loses three items and an 8-channel unit only "IP Camera Support". Brand 0xF9 on
// subsys 4 gets the full list only with four channels.
void hide_model8(StateDesc* sd) {
  const uint32_t b = sd->brand_id;
  const bool four = sd->total_chnr == 4;
  switch (sd->subsys) {
    case 3:
      if (b == 0xE2 || b == 0xF0) hide(sd, {"IP Camera Support"});
      return;
    case 4:
      if (b == 0xF9 && four) break;  // the full list
      if (b == 0xF9 || b == 2) {
        hide(sd, {"IP Camera Support"});
        return;
      }
      [[fallthrough]];
    case 5:
    case 6:
      if (four)
        hide(sd, {"IP Camera Support", "Call Monitor Dwell", "Call Monitor Schedule"});
      else
        hide(sd, {"IP Camera Support"});
      return;
    default: break;
  }
  hide(sd, {"IP Camera Support", "Call Monitor Dwell", "Call Monitor Schedule", "RS485 Setup",
            "Dome ID", "IP Dome Protocol"});
  // Two items carry this label; both go.
  OptDesc* domes[3] = {};
  // find() refuses a shared label, hence the direct lookup. At most two of the three slots are
  // filled, so the last stays null and ends the list.
  FindOptsByName("Dome Protocol", domes, 2);
  DVR_HideOptsByModel(sd, domes);
}

// The name list only refers to its backing array, so rows belong in the initializer of the static
// table, which keeps those arrays alive.
struct BrandHide {
  uint32_t brand;
  std::initializer_list<const char*> names;
};

}  // namespace

void AdjustMenuByModel(StateDesc* sd) {
  const uint32_t m = sd->model_id, b = sd->brand_id;
  // Other models stop here: none of the brand rules below reach them.
  if (m != 8 && m != 9 && m != 6 && m != 0x80) {
    hide(sd, {"Motion Detect Indicator", "Block Threshold"});
    return;
  }
  if (m == 8) {
    if (OptDesc* ipc = find("IP Camera Support"))
      ipc->v.arg_max = (b == 0xE8 && sd->TotalChNum > 4) ? 4 : 2;
    if (sd->subsys != 3) set_value("Record Format", 0, true);
  } else if (m == 6 || m == 0x80) {
    set_value("Record Format", 0, true);
    use_on_off("Date/Time Display");
    if (m == 6)
      if (OptDesc* o = find("Max Rec. PPS")) o->disabled = 1;
  }

  set_mask("Preset Config", sd->brand_idx, 0x600);
  set_mask("Record Mode", sd->brand_idx, 0x38);
  // Must follow the general masks above, since it replaces the 0x38 just written.
  if (b == 12) {
    set_mask("Record Mode", sd->brand_idx, 0x3E);
    if (OptDesc* o = find("Record Mode")) o->readonly = 1;
  }
  if (b == 245) set_mask("Preset Config", sd->brand_idx, 0x200);

  use_on_off("Alarm Out");
  relabel("Admin1 Password", g_AdminPasswordLabel);
  relabel("User1 Password", g_UserPasswordLabel);

  if (m == 6 || m == 0x80) hide(sd, {"IP Camera Support", "Screen Center Adjust"});
  if (m == 8) hide_model8(sd);

  if (b != 2 && b != 7) hide(sd, {"UPnP Setup"});

  static const BrandHide kByBrand[] = {
      {0xE0, {"Export Format", "Software Upgrade Via Internet"}},
      {0xE6,
       {"MAC Address 1", "Software Upgrade Via Internet", "Network Setup", "Email Notice",
        "Email Attachment", "Network Time Protocol Setup", "Time Zone"}},
      {0xEB, {"Software Upgrade Via Internet"}},
      {0xF1, {"IP Camera Support"}},
      {0xF5, {"Language", "Video Loss Detect"}},
      {0xC2, {"Language", "Video Loss Detect"}},
      {0xC3, {"Video Loss Detect"}},
      {0xF3, {"RS485 Setup", "LAN Select"}},
      {200, {"Data Lifetime Setup"}},
  };
  // A row may name an item the model step has already hidden, such as "IP Camera Support" for
  // 0xF1; find() still reaches it through the registry.
  for (const BrandHide& row : kByBrand)
    if (row.brand == b) hide(sd, row.names);

  // Comes last so that format 2 replaces the 0 set earlier for model 8. It also edits the stored
  // configuration: in the record mode word bit 18 is cleared and bit 19 set, so 0x40000 becomes
  // 0x80000.
  if (m == 8 && b == 12) {
    set_value("Record Format", 2, true);
    pCfg->raw[kCfgPassword] = 0;
    uint32_t w = rd_be32(pCfg->raw, kCfgRecMode);
    w = (w & ~(1u << 18)) | (1u << 19);
    wr_be32(pCfg->raw, kCfgRecMode, w);
  }
}

void DVR_SetChannelMenuMasks(StateDesc* sd) {
  // Channels count from 0, so 16 channels give a maximum of 15.
  if (OptDesc* o = find("Channel Association")) o->v.arg_max = sd->total_chnr - 1;
  const bool vehicle = sd->vehicle_power != 0;
  for (const char* name : {"GPS Setup", "Over Speed Alarm Setup", "Mobile Internet Setup"}) {
    OptDesc* o = find(name);
    for (uint32_t row = 0; o && row < kOptModelRows; ++row)
      OptSetHidden(o, row, sd->brand_idx, !vehicle);
  }
  // Adds one bit and keeps the rest of the mask, unlike set_mask.
  if (!vehicle)
    if (OptDesc* o = find("LAN Select"); o && sd->brand_idx < kOptBrandWords)
      o->brand_optmask[sd->brand_idx] |= 16;
}

void DVR_AdjustMonitorMenus(StateDesc* sd, uint32_t monbits_on) {
  set_mask("VGA Resolution", sd->brand_idx, 16);
  if (monbits_on & 2) {
    request({{0, "Main Monitor Output Select"}, {1, "VGA Resolution"}, {0, "VGA Frequency"},
             {1, "2nd VGA Resolution"}, {1, "2nd VGA Frequency"}, {0, "2nd Main Monitor Schedule"},
             {0, "2nd Main Monitor Dwell"}, {1, "HDMI Resolution"}});
    // Has to follow the request above, which has just shown this item.
    if (DVR_IsI2CDevOn(kScalerI2CAddr)) request({{1, "VGA Frequency"}});
  } else {
    request({{1, "Main Monitor Output Select"}, {0, "VGA Resolution"}, {0, "VGA Frequency"},
             {1, "2nd VGA Resolution"}, {1, "2nd VGA Frequency"}, {1, "2nd Main Monitor Schedule"},
             {1, "2nd Main Monitor Dwell"}, {1, "HDMI Resolution"}});
  }
  request({{CFG_UiOps()->DVR_IsGuiMode(0, 1) ? 1 : 0, "Screen Center Adjust"}});
  if (sd->model_id == 104)
    if (OptDesc* o = GetOptPtr(181)) o->readonly = 1;
  // The flags are inverted because 1 hides: with only 64 set, the call monitor items show and the
  // second call monitor's are hidden.
  const int call = (monbits_on & 64) ? 0 : 1, sec = (monbits_on & 128) ? 0 : 1;
  request({{call, "Call Monitor Dwell"}, {call, "Call Monitor Schedule"},
           {sec, "Sec Call Monitor Dwell"}, {sec, "Sec Call Monitor Schedule"}});
}
