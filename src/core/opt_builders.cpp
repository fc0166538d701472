// The builders that adapt the one menu tree to each model and brand, and
// the start-up's order of them.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "board/fpga.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/config_ops.h"
#include "common/debug_print.h"
#include "common/menu_opt_index.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "core/alarm_out.h"
#include "core/opt_tables.h"
#include "core/port_assign.h"
#include "core/serial_ops.h"
#include "core/ui_ops.h"
#include "core/unit_config.h"
#include "store/store_state.h"

namespace {

using Names = std::initializer_list<const char*>;

// The records are handed a pointer to these arrays, not a copy of the text, so the arrays need
// static storage. Any language entry after the first is null.
const char* const kAdminPassword[kOptNameLanguages] = {"Admin Password"};
const char* const kUserPassword[kOptNameLanguages] = {"User Password"};
const char* const kPortNone[kOptNameLanguages] = {"       NONE"};

// Labels of the full menu that this unit's records do not carry: the
// upgrade pages hang under "System/Version Info" without a page of their
// own, and no external audio box's event page is built. Their hides and
// marks change nothing, and say nothing.
constexpr Names kNotCarried = {"Upgrade", "Matrix View Event Setup", "ALARM 1"};

bool model_96_104(const StateDesc* sd) { return sd->model_id == 96 || sd->model_id == 104; }
bool brand_is(const StateDesc* sd, std::initializer_list<uint32_t> ids) {
  for (uint32_t b : ids)
    if (sd->brand_id == b) return true;
  return false;
}

// Every record of a label in pre-order; a label the tree lacks is logged.
std::vector<OptDesc*> find_all(const char* name) {
  // Sized for kOptCount records first, then cut to the number found; the min keeps a count larger
  // than the buffer from growing the vector with null entries.
  std::vector<OptDesc*> out(kOptCount);
  out.resize(std::min<size_t>(FindOptsByName(name, out.data(), out.size()), out.size()));
  if (out.empty()) COM_DBG("[%s] not in the menu tree\n", name);
  return out;
}

bool not_carried(const char* name) {
  for (const char* n : kNotCarried)
    if (strcmp(n, name) == 0) return true;
  return false;
}

// The one record of a label; a label the tree lacks, or that several
// records carry, is logged, unless this unit leaves it out on purpose.
OptDesc* find(const char* name) {
  OptDesc* o = nullptr;
  // The silent return needs both tests: a listed label that some record does carry goes on to the
  // normal lookup, so its hides and marks then take effect.
  if (not_carried(name) && FindOptsByName(name, &o, 1) == 0) return nullptr;
  return FindOnlyOptByName(name);
}

OptDesc* rec(int id) {
  OptDesc* o = GetOptPtr(static_cast<uint32_t>(id));
  if (!o) COM_DBG("[%d] not in the menu tree\n", id);
  return o;
}

using Ids = std::initializer_list<int>;

// The unit's hidden bit in each record of the labels and of the indices.
void hide(StateDesc* sd, Names names, Ids ids = {}) {
  std::vector<OptDesc*> list;
  for (int id : ids)
    if (OptDesc* o = rec(id)) list.push_back(o);
  for (const char* n : names)
    if (OptDesc* o = find(n)) list.push_back(o);
  // The null ends the list for DVR_HideOptsByModel. Labels and indices without a record were left
  // out above, since a null among them would end the list early and leave the later records shown.
  list.push_back(nullptr);
  DVR_HideOptsByModel(sd, list.data());
}

// Hidden for one brand index in every model row.
void hide_brand(uint32_t brand_idx, Names names, Ids ids = {}) {
  // Works on the brand column the caller names, not on the unit's own model_idx and brand_idx as
  // hide() does.
  std::vector<OptDesc*> list;
  for (int id : ids)
    if (OptDesc* o = rec(id)) list.push_back(o);
  for (const char* n : names)
    if (OptDesc* o = find(n)) list.push_back(o);
  for (OptDesc* o : list)
    for (uint32_t row = 0; row < kOptModelRows; ++row) OptSetHidden(o, row, brand_idx, true);
}

// Bit v stands for value v: values({3, 4}) is 0x18. Numbers outside 0 to 31 have no bit and are
// dropped, which also keeps the shift defined.
uint32_t values(std::initializer_list<int> vs) {
  uint32_t m = 0;
  for (int v : vs)
    if (v >= 0 && v < 32) m |= 1u << v;
  return m;
}
// Both ends are included: value_range(1, 8) is 0x1FE. A hi below lo gives 0, values past 31 are
// left out, and lo must not be negative.
uint32_t value_range(int lo, int hi) {
  uint32_t m = 0;
  for (int v = lo; v <= hi && v < 32; ++v) m |= 1u << v;
  return m;
}

// A set bit withholds that value from the brand, so masks name what is taken away. With replace
// the brand's earlier bits are lost; without it the new ones add to them. A null record or an
// index past the brand words changes nothing, so callers may pass a lookup's result unchecked.
void mask_rec(OptDesc* o, uint32_t brand_idx, uint32_t bits, bool replace) {
  if (!o || brand_idx >= static_cast<uint32_t>(kOptBrandWords)) return;
  o->brand_optmask[brand_idx] = replace ? bits : (o->brand_optmask[brand_idx] | bits);
}
void mask_or(const char* name, uint32_t brand_idx, uint32_t bits) {
  mask_rec(find(name), brand_idx, bits, false);
}
void mask_set(const char* name, uint32_t brand_idx, uint32_t bits) {
  mask_rec(find(name), brand_idx, bits, true);
}

// Brands 254 and 5 share one set of restrictions; 5 keeps a few items.
void adjust_254_like(uint32_t bidx, bool full) {
  // Bits 1 to 8 and 10 make 0x5FE, which leaves 0 and 9 of the values 0 to 10.
  // DVR_AdjustOptsMostBrands returns early for these brands, as its mask would take 9 away too.
  mask_or("Preset Config", bidx, value_range(1, 8) | values({10}));
  mask_or("Alarm Out", bidx, values({1}) | value_range(3, 7));
  if (full) mask_or("LAN Select", bidx, values({3, 4}));
  // Label and disabled sit in the record itself, with no model or brand index, so these edits hold
  // for the whole tree; the callers' brand tests keep them off other units.
  if (OptDesc* o = find("User1 Password")) o->label = kUserPassword;
  if (OptDesc* o = find("Admin1 Password")) o->label = kAdminPassword;
  for (const char* n : {"Night Time End", "Day Time End"})
    if (OptDesc* o = find(n)) o->disabled = 1;
  hide_brand(bidx, {"Email Attachment", "Purge Data", "qoRecord Setup", "POS Setup", "SMS Setup",
                    "Avail. Rec Time", "qoDDNS", "Alert Notification Setup", "Admin2 Password",
                    "Admin3 Password", "User2 Password", "User3 Password"});
  hide_brand(bidx, {}, {kOptTextQuery});  // the search by POS text
  if (full)
    hide_brand(bidx, {"Export Format", "Load Factory Password", "Language",
                      "Wireless Network Setup", "Mobile Internet Setup"});
  if (OptDesc* o = find("Software Upgrade Via Internet")) o->level = 100;
}

}  // namespace

void DVR_SetAlarmOutMask(StateDesc* sd) {
  const int relays = DVR_GetRelayOutCnt();
  // With 2 relays the mask is 0xFFF0 and leaves 0 to 3 of the first sixteen values; with 3 it is 0
  // and leaves them all; any other count gives 0xFFFC and leaves 0 and 1.
  const uint32_t m = relays == 2 ? value_range(4, 15) : relays == 3 ? 0 : value_range(2, 15);
  mask_or("Alarm Out", sd->brand_idx, m);
}

void DVR_AdjustOptsBrand2_7(StateDesc* sd) {
  if (sd->brand_id != 2 && sd->brand_id != 7) return;
  const bool rec_format = model_96_104(sd) && sd->TotalChNum == 4 && sd->TotalChips == 2;
  const bool keep_simultaneous =
      sd->model_id == 104 || sd->model_id == 112 || sd->model_id == 120;
  // Both brand columns are filled whichever of the two brands the unit has, so the pair keeps
  // equal restrictions.
  for (uint32_t bidx : {2u, 7u}) {
    mask_or("LAN Select", bidx, values({3, 4}));
    mask_or("Preset Config", bidx, value_range(6, 10));
    if (rec_format) mask_or("Record Format", bidx, values({1, 2}));
    hide_brand(bidx, {"Wireless Network Setup", "SMS Setup", "Mobile Internet Setup",
                      "Main Monitor Output Select"});
    if (!keep_simultaneous)
      if (OptDesc* o = GetOptPtr(kOptSimultaneousOutput))
        for (uint32_t row = 0; row < kOptModelRows; ++row) OptSetHidden(o, row, bidx, true);
  }
  // A last value of 0 is replaced by arg_max; a nonzero one is kept.
  if (OptDesc* o = find("Preset Config"); o && o->kind == kOptValue && o->v.opt_last == 0)
    o->v.opt_last = o->v.arg_max;
}

void DVR_AdjustOptsBrand254(StateDesc* sd) {
  // Brand id 254 uses brand index 10, whereas id 5 uses index 5. Ids and indices are different
  // numbers, and the masks take the index.
  if (sd->brand_id == 254) adjust_254_like(10, true);
}
void DVR_AdjustOptsBrand5(StateDesc* sd) {
  if (sd->brand_id == 5) adjust_254_like(5, false);
}

void DVR_AdjustOptsBrand6(StateDesc* sd) {
  if (sd->brand_id != 6) return;
  mask_or("Alarm Out", 6, value_range(1, 3) | value_range(5, 7));
  hide_brand(6, {"Software Upgrade Via Internet"});
}

void DVR_AdjustOptsBrand4(StateDesc* sd) {
  if (sd->brand_id == 4) hide_brand(4, {"DDNS Setup"});
}

void DVR_HideUserInterfaceItem(StateDesc* sd) {
  if (sd->brand_id == 246) hide(sd, {"User Interface"});
}

void DVR_HideNasItems(StateDesc* sd) {
  const uint8_t eth1 = sd->eth1_present;
  // Zero needs its own case, because the bit tests below would leave "NAS ID" shown. Otherwise bit
  // 0 keeps "NAS Devices" and bit 1 keeps "3rd Party NAS Devices" but drops "NAS ID": a value of 1
  // hides just the third-party item, 2 hides the other two, and 3 hides just "NAS ID".
  if (eth1 == 0) {
    hide(sd, {"NAS Devices", "3rd Party NAS Devices", "NAS ID"});
    return;
  }
  if (!(eth1 & 1)) hide(sd, {"NAS Devices"});
  if (!(eth1 & 2)) hide(sd, {"3rd Party NAS Devices"});
  else hide(sd, {"NAS ID"});
}

// The empty request touches no record; the row still has its place and name in the traced order.
void DVR_HideOptsNone(StateDesc* sd) { hide(sd, {}); }

void DVR_HideOptsGeneral(StateDesc* sd) {
  const uint32_t b = sd->brand_id, bidx = sd->brand_idx;
  if (OptDesc* o = find("Export Format"); o && o->kind == kOptValue && o->v.arg_vec)
    o->v.arg_vec[0] = 2;

  const int ch = sd->total_chnr, analog = sd->TotalChNum;
  if (model_96_104(sd))
    if (OptDesc* o = find("IP Camera Support"); o && o->kind == kOptValue) {
      // For 16 channels with 4 analog the minimum becomes 12. Brands 2 and 7 overwrite it with 0
      // below; for other brands the usual cap of 8 would fall under it, so the last step lifts the
      // cap to 12.
      if (ch - analog > 0) o->v.arg_min = ch - analog;
      if (b == 85) {
        o->v.arg_max = ch;
      } else if (b == 2 || b == 7) {
        o->v.arg_max = 4;
        o->v.arg_min = 0;
      } else {
        o->v.arg_max = ch < 8 ? ch : 8;
      }
      // The channels beyond the analog ones are cameras already: a cap below
      // them would leave the item no value to take.
      if (o->v.arg_max < o->v.arg_min) o->v.arg_max = o->v.arg_min;
      // The digits needed for a count up to 99: 8 channels give 1, 16 give 2.
      o->v.width = ch / 10 + 1;
      COM_DBG("IP Cam Support (min, max, total) = (%d, %d, %d/%d)\n", o->v.arg_min, o->v.arg_max,
              o->v.width, ch);
    }

  // DVR_CheckHybrid answers 0 for a hybrid unit, the reverse of a truth value. A unit that is not
  // hybrid loses "IP Camera Support" even when its range was set above.
  const bool hybrid = DVR_CheckHybrid() == 0;
  if (hybrid && ch == sd->total_ipcam) hide(sd, {"Camera Select", "Channel Select"});
  if (!hybrid) hide(sd, {"IP Camera Support"});
  // The "Password" page of System Setup: its legacy items edit no account.
  hide(sd,
       {"Finalize Disc", "CD Source", "Load WayPoint List", "Current WayPoint List",
        "Show WayPoint Info", "Router Setting", "Record Mode", "Transcoder",
        "Transcoder Resolution", "Transcoder Format", "Total PPS", "Calibrate Touch Screen",
        "FPGA Upgrade Via Local Device", "Split Mode Audio", "Covert/Privacy Mask",
        "Privacy Mask Select", "Smart Search", "Live Display Mode", "DDNS Account",
        "DDNS Password", "Expire Time", "Send Test Mail", "OSD Transparency"},
       {kOptPasswordPage});
  if (!sd->eth1_present) hide(sd, {"MAC Address 2"});

  if (model_96_104(sd)) {
    // Items are kept by being left out of the hides: on these two models brand 85 keeps the DSP
    // items, brands 85 and 10 the double password, and a unit with 3 or 5 chips the two resolution
    // items.
    if (b != 85) hide(sd, {"DSP Debug Mode", "DSP Simulation", "DSP Detected"});
    if (b != 85 && b != 10) hide(sd, {"Double Password Setup"});
    if (sd->TotalChips != 3 && sd->TotalChips != 5) hide(sd, {"Normal Res.", "Event Res."});
  } else {
    hide(sd, {"DSP Debug Mode", "DSP Simulation", "DSP Detected", "Double Password Setup",
              "Normal Res.", "Event Res."});
  }

  if (b != 85) mask_or("Export Format", bidx, values({0}));
  mask_or("Normal Res.", bidx, values({1}));
  mask_or("Event Res.", bidx, values({1}));
  mask_or("VGA Frequency", bidx, values({2}));
  mask_or("2nd VGA Frequency", bidx, values({2}));
  mask_or("Average Normal PPS", bidx, values({0}));

  // Value 3 and the two weekend items are withheld from the same brands, so a change to this list
  // moves all three together.
  if (!brand_is(sd, {85, 234, 10})) {
    mask_or("Data Lifetime Mode", bidx, values({3}));
    hide(sd, {"DLT Weekend Start", "DLT Weekend End"});
  }
  if (b != 245) mask_or("Preset Config", bidx, values({10}));
  if (b != 243)
    hide(sd, {"System Information", "Yoics Setup", "Enable Yoics", "Reset Yoics", "Default Setting"});
  if (b != 195) hide(sd, {"Schedule State"});
  if (b != 220) hide(sd, {"Block Out Detect", "Block Out Duration"});
  if (b == 10 || b == 234) {
    // This writes the configuration, not a menu record: for brands 10 and 234 each build forces
    // the entry to 1 whatever it held.
    pCfg->raw[kCfgExtIOEvent] = 1;
    if (OptDesc* o = find("ALARM 1")) o->disabled = 1;
  }
}

void DVR_HideDeterrentItems(StateDesc* sd) {
  // Brands 2 and 7 lose two items here and keep the other five of the longer list, which the
  // remaining brands lose whole.
  if (sd->brand_id == 2 || sd->brand_id == 7) {
    hide(sd, {"Digital Deterrent", "Deterrent Sched."});
    return;
  }
  hide(sd, {"Deterrent-Day", "Deterrent-Night", "Deterrent-Weekend", "Digital Deterrent",
            "Deterrent Sched.", "Export Deterrent", "Import Deterrent"});
}

void DVR_AdjustOptsMostBrands(StateDesc* sd) {
  if (sd->brand_id == 254 || sd->brand_id == 5) return;
  mask_or("Preset Config", sd->brand_idx, values({9, 10}));
  // The page of powered hours and power downs, not the event log's list of
  // the same label; the record-days estimate of Per Camera Config with the
  // blank row above it.
  hide(sd, {"Relay Output2 Setup", "Record re-activation", "Schedule Record", "QuickRecord Setup",
            "Night Schedule", "Auto Key Lock"},
       {kOptSystemLogPage, kOptCamInfoRow, kOptCamEstDays});
}

void DVR_SetDomeProtocolMasks(StateDesc* sd) {
  if (sd->brand_id == 1) return;
  // The protocol reserved for brand 1 sits at 6, at 8 on the second list.
  mask_rec(rec(kOptDomeProtocol), sd->brand_idx, values({6}), false);
  mask_rec(rec(kOptDomeProtocol2), sd->brand_idx, values({8}), false);
  mask_or("IP Dome Protocol", sd->brand_idx, values({6}));
}

void DVR_HideAlarmOutInversion(StateDesc* sd) {
  if (sd->brand_id != 250) hide(sd, {"Alarm Out Inversion"});
}

void DVR_HideExternalEnable(StateDesc* sd) {
  if (sd->brand_id != 4) hide(sd, {"External Enable"});
}

void DVR_SetLanguageMask(StateDesc* sd) {
  const uint32_t b = sd->brand_id;
  // The mask replaces whatever the brand's word held, so each case must be complete by itself:
  // brands 14 and 243 do not withhold 22, while 222 and 251 get 0xFFF7FFFD, which leaves 1 and 19
  // alone.
  uint32_t m = values({22});
  if (b == 14) m = values({0, 24, 25});
  else if (b == 243) m = values({0});
  else if (b == 222 || b == 251) m = ~values({1, 19});
  mask_set("Language", sd->brand_idx, m);
}

void DVR_AdjustOptsBrand14(StateDesc* sd) {
  if (sd->brand_id == 14) {
    hide(sd, {"IP Camera Support"});
    mask_or("LAN Select", sd->brand_idx, values({0, 3, 4}));
    mask_or("Record Format", sd->brand_idx, values({1, 2}));
    return;
  }
  // Reached by each brand except 14, despite the function's name, which is why its table row has
  // no condition. Brand 14 has returned above and keeps these items.
  hide(sd, {"Bandwidth Throttle", "Network Address", "DNS2", "Remote ID", "PTZ Setup",
            "Adjust Video", "Upgrade", " IP Advanced"},
       {kOptDomeProtocol2});
}

// Brand 239's own texts are not part of this system's data; its items keep
// their usual labels.
void DVR_RelabelOptsBrand239(StateDesc*) {}

void DVR_AdjustOptsModel16(StateDesc* sd) {
  if (sd->model_id != 16) return;
  mask_or("Preset Config", sd->brand_idx, values({9, 10}));
  mask_or("Record Mode", sd->brand_idx, value_range(3, 5));
}

void DVR_AdjustOptsBrand11(StateDesc* sd) {
  if (sd->brand_id != 11) return;
  hide(sd, {"Per Camera Config"});
  mask_or("Preset Config", sd->brand_idx, values({0, 10}));
}

void DVR_HideAllIpPerCameraItem(StateDesc* sd) {
  // The configuration entry is narrowed to a signed byte, so 0xFF compares as -1 and not as 255.
  if (sd->total_chnr == static_cast<int8_t>(pCfg->raw[kCfgByte2932])) hide(sd, {"Per Camera Config"});
}

void DVR_SetPortAndInputMasks(StateDesc* sd) {
  const uint32_t bidx = sd->brand_idx;
  // Several records may carry the same label, and find() would return none of them, so all matches
  // are taken. Items that are not pages are passed over, as p holds page data.
  for (const char* menu : {"Port Selection", "Dial Port Selection"})
    for (OptDesc* o : find_all(menu))
      if (OptIsPage(o)) o->p.summary = kPortNone;

  const int ch = sd->total_chnr;
  // Up to 16 channels the values 0 to ch stay: 4 channels give 0xFFFFFFE0. Above 16 the existing
  // mask is left alone.
  if (ch <= 16) mask_set("By Channel", bidx, ch >= 31 ? 0 : ~value_range(0, ch));

  // POS is always offered by this unit; SMS not on brands 2 and 7; GPS and
  // mobile internet only on a vehicle unit.
  const int entry = (sd->brand_id == 2 || sd->brand_id == 7 ? 4 : 5) + (sd->vehicle_power ? 10 : 0);
  // The loop starts at 1, so port label 0 gets no mask here. Replacing instead of adding lets a
  // later build with another entry give services back.
  for (int p = 1; p < kPortCount; ++p)
    for (OptDesc* o : find_all(kPortItemLabel[p])) mask_rec(o, bidx, kPortServiceMask[entry], true);

  // Listed as what the unit offers, then inverted: {0, 2} is 0x5 and the stored mask 0xFFFFFFFA. A
  // value added to the item stays withheld until it is named here.
  uint32_t offered = values({0, 2});
  if (sd->brand_id == 14) offered = values({0, 3});
  else if (sd->brand_id == 3) offered = values({0, 1});
  mask_set("Input Source", bidx, ~offered);

  // The exceptions' "Event Record", which nothing stores, goes with the
  // manual filter's items.
  hide(sd, {"Timeout(ms)", "Seek Header", "Delimiter"}, {kOptPosEventRecord});
}

void DVR_SetIpCamModelMasks(StateDesc* sd) {
  const uint32_t b = sd->brand_id, bidx = sd->brand_idx;
  mask_set("Streaming Protocol", bidx, values({3, 5}));
  // Starts from six withheld values, 0x483120, and gives some back by clearing bits: brand 4
  // regains 12 and brand 85 regains all six.
  uint32_t model = values({5, 8, 12, 13, 19, 22});
  if (b == 2 || b == 7) model &= ~values({8});
  if (b == 4) model &= ~values({12});
  if (b == 225 || b == 248) model &= ~values({13});
  if (b == 85) model = 0;
  mask_rec(rec(kOptIpModelSelect), bidx, model, true);

  if (sd->bPureNVR == 0) return;
  // The array behind the brace list lives as long as this object because it is initialised here;
  // assigning a brace list afterwards would leave it pointing at a dead array.
  const Names nine = {"Record Mode Setup", "Preset Config", "Per Camera Config",
                      "qoRecord Setup", "QuickRecord Setup", "Pre-Alarm Recording",
                      "Audio Recording", "Call Monitor Dwell", "Call Monitor Schedule"};
  hide(sd, nine);
  // A value of 1 keeps "IP Camera Support"; any other nonzero value, such as 2, loses it along
  // with the nine.
  if (sd->bPureNVR != 1) hide(sd, {"IP Camera Support"});
}

void DVR_HideMatrixViewItems(StateDesc* sd) {
  if (fpga_ext_audio_box_present() == 0) hide(sd, {"Matrix View", "Matrix View Event Setup"});
}

namespace {

// One row of a builder table. The condition is asked just before its own row runs, so it sees what
// earlier rows changed, and it also decides whether the name is traced. Many conditional builders
// repeat the test inside, which covers direct calls through the header.
struct Builder {
  const char* name;
  bool (*when)(const StateDesc* sd);  // null: always
  void (*run)(StateDesc* sd);
};

bool brand_2_7(const StateDesc* sd) { return sd->brand_id == 2 || sd->brand_id == 7; }
bool brand_254(const StateDesc* sd) { return sd->brand_id == 254; }
bool brand_5(const StateDesc* sd) { return sd->brand_id == 5; }
bool brand_6(const StateDesc* sd) { return sd->brand_id == 6; }
bool brand_4(const StateDesc* sd) { return sd->brand_id == 4; }
bool brand_239(const StateDesc* sd) { return sd->brand_id == 239; }
bool brand_11(const StateDesc* sd) { return sd->brand_id == 11; }
bool model_16(const StateDesc* sd) { return sd->model_id == 16; }
bool no_raid(const StateDesc*) {
  // The item is hidden when the call returns 0 and the mode is 0; a nonzero return leaves it as it
  // was.
  uint32_t raid = 0;
  return get_raid_mode(&raid) == 0 && raid == 0;
}

// These wrappers give calls of other shapes the builder signature. The operation tables are
// fetched at each run, so a replaced entry takes effect at the next build.
void pos_reload(StateDesc*) { CFG_SerialOps()->POS_SetReloadFlag(1); }
void adjust_by_model(StateDesc* sd) { CORE_UiOps()->AdjustMenuByModel(sd); }
void channel_masks(StateDesc* sd) { CORE_UiOps()->DVR_SetChannelMenuMasks(sd); }
void hide_raid(StateDesc*) { DVR_HideRaidDisksItem(); }

// Stringizes the function's name, so the traced name cannot drift from the function; rows that run
// a wrapper spell their name out by hand.
#define ROW(when, fn) {#fn, when, fn}
// Hides and added mask bits give the same result in any order, but a replaced mask drops what came
// before: a row that adds to "Language" has to stand after DVR_SetLanguageMask.
const Builder kIdentityBuilders[] = {
    ROW(nullptr, DVR_SetAlarmOutMask),
    ROW(brand_2_7, DVR_AdjustOptsBrand2_7),
    ROW(brand_254, DVR_AdjustOptsBrand254),
    ROW(brand_5, DVR_AdjustOptsBrand5),
    ROW(brand_6, DVR_AdjustOptsBrand6),
    ROW(brand_4, DVR_AdjustOptsBrand4),
    ROW(nullptr, DVR_HideUserInterfaceItem),
    ROW(nullptr, DVR_HideNasItems),
    ROW(nullptr, DVR_HideOptsNone),
    {"POS_SetReloadFlag", nullptr, pos_reload},
    ROW(nullptr, DVR_HideOptsGeneral),
    ROW(nullptr, DVR_HideDeterrentItems),
    ROW(nullptr, DVR_AdjustOptsMostBrands),
    ROW(nullptr, DVR_SetDomeProtocolMasks),
    ROW(nullptr, DVR_HideAlarmOutInversion),
    ROW(nullptr, DVR_HideExternalEnable),
    ROW(nullptr, DVR_SetLanguageMask),
    ROW(nullptr, DVR_AdjustOptsBrand14),
    ROW(brand_239, DVR_RelabelOptsBrand239),
    {"DVR_HideRaidDisksItem", no_raid, hide_raid},
    ROW(model_16, DVR_AdjustOptsModel16),
    {"AdjustMenuByModel", nullptr, adjust_by_model},
    ROW(brand_11, DVR_AdjustOptsBrand11),
};
const Builder kChannelBuilders[] = {
    {"DVR_SetChannelMenuMasks", nullptr, channel_masks},
    ROW(nullptr, DVR_SetPortAndInputMasks),
    ROW(nullptr, DVR_SetIpCamModelMasks),
    ROW(nullptr, DVR_HideMatrixViewItems),
    ROW(nullptr, DVR_SetupAudioAssociation),
};
#undef ROW

// Taking the array by reference deduces N, so a row added to a table runs with no count to update.
template <size_t N>
void run_all(const Builder (&rows)[N], StateDesc* sd, void (*trace)(const char*)) {
  for (const Builder& b : rows) {
    if (b.when && !b.when(sd)) continue;
    // Traced before the call, so if a builder hangs the last name seen is the one that was
    // running.
    if (trace) trace(b.name);
    b.run(sd);
  }
}

}  // namespace

// The hides written by these builders set bits and clear none, so a second run after the unit's
// brand or model changed would pile the new limits on the old ones.
void DVR_BuildOptionTables(StateDesc* sd, void (*trace)(const char*)) {
  run_all(kIdentityBuilders, sd, trace);
}

void DVR_BuildChannelOptionTables(StateDesc* sd, void (*trace)(const char*)) {
  run_all(kChannelBuilders, sd, trace);
}
