// Per-brand changes of the factory configuration: one row per brand.
#include <cstdio>
#include <cstring>

#include "common/config_default.h"
#include "common/config_io.h"
#include "common/config_ops.h"
#include "common/state/unit_facts.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/state/state_desc.h"

namespace {

constexpr char kBrand243MailRelay[] = "mailrelay.example.net";
constexpr char kBrand243CamPassword[] = "12345";

// Clamped to 0..kCfgChannels so that loops over camera records stay within the channels the block
// has room for.
int channels() {
  int n = DVR_GetChannelCount();
  return n < 0 ? 0 : n > kCfgChannels ? kCfgChannels : n;
}

// Clears first, then sets, so a bit in both masks ends up set and bits in neither keep their
// value. Passing 0 as clear only adds bits.
void set_bits32(uint8_t* b, size_t off, uint32_t clear, uint32_t set) {
  wr_be32(b, off, (rd_be32(b, off) & ~clear) | set);
}
// The code fills bits 4 to 6: 2 becomes 0x20 and 4 becomes 0x40. It is not masked, so it has to
// stay within 0..7.
void set_date_format(uint8_t* b, uint32_t code) { set_bits32(b, kCfgDateTime, 0x70, code << 4); }
void set_unit_name(uint8_t* b, const char* name) {
  // Zeroing the whole field first keeps the tail of a longer old name from staying behind the new
  // one.
  memset(b + kCfgUnitName, 0, kCfgUnitNameLen);
  snprintf(reinterpret_cast<char*>(b + kCfgUnitName), kCfgUnitNameLen, "%s", name);
}
// Writes the block and the running state together; the second write happens whatever apply says.
void set_remote_id(uint8_t* b, uint8_t id) {
  b[kCfgRemoteId] = id;
  DVR_GetStateDesc()->first_remote_id = id;
}
void set_dst_rules(uint8_t* b) {
  wr_be32(b, kCfgDstEndRule, DST_Rule(10, 0, 0, 2, 0, 60));
  wr_be32(b, kCfgDstStartRule, DST_Rule(2, 1, 0, 2, 0, 60));
}
void refresh_palette() {
  StateDesc* sd = DVR_GetStateDesc();
  int mon = sd->cur_mon;
  // The monitor number indexes sd->mon below, so an out-of-range one ends the refresh here.
  if (mon < 0 || mon >= kMaxMonitors) return;
  int p = CFG_UiOps()->GetOptPalette(mon, sd);
  if (p != sd->mon[mon].palette) CFG_UiOps()->SetMonPalette(mon, sd, p);
}

using BrandFn = void (*)(uint8_t* b, int brand, int apply);
// Functions get the brand code so that several rows can share one, and apply, which is nonzero
// when steps that act on the running unit are wanted.
struct BrandRow {
  int brand;
  BrandFn fn;
};

void key_bytes(uint8_t* b, int, int) {
  b[kCfgByte8614] = 32;
  b[kCfgByte8615] = 204;
}
void brand_225(uint8_t* b, int brand, int apply) {
  key_bytes(b, brand, apply);
  b[kCfgByte9265] = 1;
}
void brand_2_7_12(uint8_t* b, int brand, int apply) {
  // Everything here depends on the network reset, so without apply the block stays as it was. The
  // ports are written after the reset so that they stand whatever it wrote.
  if (!apply) return;
  CFG_NetworkReset(reinterpret_cast<tDVRConfig*>(b), 1);
  if (brand != 12) {
    // The web and DDNS ports are short words: the PPPoE idle time (2190)
    // and the mail port (2290) behind them stay as the reset wrote them.
    wr_be16(b, kCfgWord2188, 100);
    wr_be16(b, kCfgDdnsPort, 100);
  }
}
void brand_5_254(uint8_t* b, int, int) {
  b[kCfgPassword] = 0;  // password protection off
  set_bits32(b, kCfgRecMode, kRecModePreset, 0x400);
  b[kCfgLanguage] = 2;
  for (int ch = 0; ch < channels(); ++ch) {
    uint8_t* rec = b + CFG_CamRecOff(ch);
    char title[16];
    snprintf(title, sizeof(title), "CH%d", ch + 1);
    // The title field is 12 bytes and at most 11 are copied, so a zero byte remains as terminator.
    // Channel 0 becomes "CH1".
    memset(rec + 4, 0, 12);
    memcpy(rec + 4, title, strnlen(title, 11));
    memset(rec + 48, 0, 72);
  }
}
void brand_6(uint8_t* b, int, int) {
  set_bits32(b, kCfgRecMode, 0x30F, 0x101);
  set_date_format(b, 4);
  b[kCfgByte9265] = 1;
  b[kCfgTimeZoneIndex] = 45;
}
void brand_14(uint8_t* b, int, int apply) {
  set_bits32(b, kCfgSysFlags, 0, 0x6000 | kSysFlagBurnIn);
  b[kCfgByte2932] = 0;
  for (int ch = 0; ch < channels(); ++ch) {
    uint8_t* rec = b + CFG_CamRecOff(ch);
    set_bits32(rec, 32, 0x3000, 0x1000);
    rec[kCamSensitivity] = 80;
    rec[kCamMinMotion] = 1;
    rec[offsetof(tCamCfg, brightness)] = rec[offsetof(tCamCfg, contrast)] = 0;
  }
  b[kCfgPreAlarmSec] = 5;
  wr_be32(b, kCfgSmtpAuth, 0);
  set_bits32(b, kCfgRecMode, kRecModePreset | kRecModeRes, 2);
  set_bits32(b, kCfgWord2104, 1, 0);
  set_unit_name(b, "PLX30");
  set_date_format(b, 2);
  b[kCfgByte2170] = 1;
  set_remote_id(b, 1);
  tCustomObj* obj = CFG_GetCustomObj();
  // The block has no lock of its own; the custom object's mutex is held while its three ports, 8
  // bytes apart, are changed.
  pthread_mutex_lock(&obj->mutex);
  for (size_t i = 0; i < 3; ++i) wr_be16(b, kCfgCustomPort0 + 8 * i, 1027);
  pthread_mutex_unlock(&obj->mutex);
  b[kCfgByte9265] = 1;
  if (apply) CFG_NetworkReset(reinterpret_cast<tDVRConfig*>(b), 2);
  int n = channels();
  // Key mask records are addressed by a base for the channel plus a slot of 0 to 15, so channel 17
  // uses slot 1 from its own base.
  for (int ch = 0; ch < n; ++ch) b[CFG_KeyMaskBase(ch) + kKeyMaskSize * (ch % 16) + 3] = 0;
  // Takes the base of the last channel; with no channels it falls back to channel 0 instead of
  // asking for -1.
  size_t base = CFG_KeyMaskBase(n > 0 ? n - 1 : 0);
  b[base + 130] = 20;
  b[base + 131] = 220;
}
void brand_194_195_245(uint8_t* b, int brand, int) {
  set_bits32(b, kCfgSysFlags, 0, 0x8000);
  set_date_format(b, 4);
  set_remote_id(b, 1);
  // Brand 194 gets only the settings above; 195 also clears the recording preset and the schedule
  // state, and 245 sets the preset to 2.
  if (brand == 195) {
    set_bits32(b, kCfgRecMode, kRecModePreset, 0);
    wr_be32(b, kCfgSchedState, 0);
  } else if (brand == 245) {
    set_bits32(b, kCfgRecMode, kRecModePreset, 2);
  }
}
void brand_language(uint8_t* b, int brand, int) {
  b[kCfgLanguage] = brand == 197 ? 21 : 7;
  refresh_palette();
}
void brand_202(uint8_t* b, int, int) {
  b[kCfgByte2932] = 4;
  set_bits32(b, kCfgRecMode, kRecModePreset, 5);
}
void brand_230_236(uint8_t* b, int brand, int apply) {
  b[kCfgLanguage] = 2;
  set_dst_rules(b);
  refresh_palette();
  // Only on request: the defaults file is written at every start, and the
  // reset rewrites the interfaces and restarts networking.
  if (brand == 230 && apply) CFG_NetworkReset(reinterpret_cast<tDVRConfig*>(b), 3);
  b[kCfgTimeZoneIndex] = 43;
}
void brand_243(uint8_t* b, int, int apply) {
  // Removes a file on the unit, so it is done only when apply is set, not when a block is merely
  // being filled.
  if (apply) CFGIO_Shell("rm /mtd1/ddns_parms");
  set_bits32(b, kCfgRecMode, kRecModeOverwrite | kRecModePreset, 5);
  wr_be32(b, kCfgSmtpAuth, 0);
  set_dst_rules(b);
  CFG_SetUpnp(b, true);
  b[kCfgByte2932] = 4;
  memset(b + kCfgUnitName, 0, 12);
  memcpy(b + kCfgUnitName, "NVR", 3);
  wr_be32(b, kCfgWord2560, 1);
  set_date_format(b, 2);
  wr_be16(b, kCfgSmtpPort, 2525);
  memset(b + kCfgSmtpServer, 0, kCfgSmtpServerLen);
  snprintf(reinterpret_cast<char*>(b + kCfgSmtpServer), kCfgSmtpServerLen, "%s", kBrand243MailRelay);
  for (int ch = 0; ch < channels(); ++ch) {
    uint8_t* rec = b + CFG_IpCamOff(ch);
    // Replaces the top byte with 16 and adds the model table flag; the other low 24 bits keep
    // their value.
    set_bits32(rec, kIpCamFlags, 0xFF000000, (16u << 24) | kIpCamFlagModelTable);
    // The copies below leave out the terminator, so the zeroed 16-byte fields have to supply it.
    memset(rec + kIpCamUser, 0, 16);
    memcpy(rec + kIpCamUser, "admin", 5);
    memset(rec + kIpCamPassword, 0, 16);
    memcpy(rec + kIpCamPassword, kBrand243CamPassword, sizeof(kBrand243CamPassword) - 1);
  }
  b[kCfgTimeZoneIndex] = 15;
}
void brand_246(uint8_t* b, int, int) { set_bits32(b, kCfgSysFlags, 0, kSysFlagGui); }
void brand_247(uint8_t* b, int, int) { b[kCfgCbrVbr] = 1; }

// Looked up by scanning, so the order of rows does not matter. A brand without a row gets only the
// common steps.
constexpr BrandRow kBrandRows[] = {
    {0, key_bytes},           {2, brand_2_7_12},        {7, brand_2_7_12},
    {12, brand_2_7_12},       {5, brand_5_254},         {254, brand_5_254},
    {6, brand_6},             {14, brand_14},           {194, brand_194_195_245},
    {195, brand_194_195_245}, {245, brand_194_195_245}, {197, brand_language},
    {198, brand_language},    {202, brand_202},         {223, key_bytes},
    {251, key_bytes},         {225, brand_225},         {230, brand_230_236},
    {236, brand_230_236},     {243, brand_243},         {246, brand_246},
    {247, brand_247},
};

}  // namespace

int CFG_BrandSpecificDefaultConfig(tDVRConfig* cfg, int apply) {
  if (!cfg) return -1;
  uint8_t* b = cfg->raw;
  // Bit 0x10 marks that this step has been done: the byte at offset 3 is set to 8 only the first
  // time, and a later call leaves its value alone.
  if (!(b[kCfgPrivs] & 0x10)) {
    b[kCfgPrivs] |= 0x10;
    b[kCfgPrivs + 3] = 8;
  }
  // The default users are loaded before the brand row runs, so whatever the row writes stands.
  CFG_LoadDefaultUserConfig(cfg);
  int brand = DVR_GetBrandCode();
  for (const BrandRow& row : kBrandRows)
    if (row.brand == brand) row.fn(b, brand, apply);
  // Runs last because several rows set the language byte.
  CFG_FixLanguage(cfg, brand);
  return 0;
}
