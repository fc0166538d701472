// The factory image, the default user tables, loading the defaults, the
// record defaults and the burn-in configuration.
#include "common/config_default.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/config_io.h"
#include "common/config_ops.h"
#include "common/state/unit_facts.h"
#include "common/config_store.h"
#include "common/debug_print.h"
#include "common/model_traits.h"
#include "common/state/state_desc.h"
#include "hal/root_path.h"

#ifndef DVR_BUILTIN_PASSWORD
// A build may supply its own value. It has to be six digits like the file's, because the last
// fallback in CFG_BuiltinAccount is not checked again.
#define DVR_BUILTIN_PASSWORD "620915"
#endif

const char* const kCfgBuiltinAccountPath = "/mtd0/etc/builtin_account";

namespace {

constexpr char kAdminPassword[] = "1234";
constexpr char kUserPassword[] = "1111";
constexpr uint32_t kMsgConfigChanged = 0xA000;

// The loop stops at the first character that is not a digit, the NUL included, so a short string
// is not read past its end. The test of s[6] turns away longer ones.
bool six_digits(const char* s) {
  for (int i = 0; i < 6; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return s[6] == '\0';
}

tUserRecord make_user(int account, int level, const char* name, const char* password) {
  // Zeroing the record supplies the NUL after each copied text and leaves the flags clear. Name
  // and password hold at most 14 characters each.
  tUserRecord u{};
  u.account = static_cast<u8>(account);
  u.level = static_cast<u8>(level);
  // Fixed fields: the text is cut to the field and NUL-terminated.
  memcpy(u.name, name, strnlen(name, sizeof(u.name) - 1));
  memcpy(u.password, password, strnlen(password, sizeof(u.password) - 1));
  return u;
}

// Number 0 is the administrator (level 8) and number 1 the plain "user" (level 4). From 2 on the
// names are numbered and the level is 0, so those accounts start disabled.
tUserRecord default_user(int n) {
  if (n == 0) return make_user(0, 8, "admin", kAdminPassword);
  char name[16];
  if (n == 1)
    snprintf(name, sizeof(name), "user");
  else
    snprintf(name, sizeof(name), "user%d", n);
  return make_user(n, n == 1 ? 4 : 0, name, kUserPassword);
}

// The compiled-in image cannot read the root's account file (it exists before
// the root is known), so it carries the build's password; every later user
// table takes the file's.
void default_tables(tUserRecord users[kCfgUserCount], tPrivEntry privs[16], bool builtin_from_file = true) {
  for (int n = 0; n < kCfgBuiltinUser; ++n) users[n] = default_user(n);
  if (builtin_from_file)
    CFG_BuiltinAccount(&users[kCfgBuiltinUser]);
  else
    users[kCfgBuiltinUser] = make_user(kCfgBuiltinUser, 8, "max", DVR_BUILTIN_PASSWORD);
  for (int n = 0; n < 16; ++n) {
    // Pages 0-4 get level 0, page 5 level 4 and pages 6-15 level 8. Only entry 0 has flag bit 4
    // set, so it alone carries an advanced level, 8.
    uint8_t level = n == 0 ? 0 : n <= 4 ? 0 : n == 5 ? 4 : 8;
    privs[n] = tPrivEntry{static_cast<u8>(n == 0 ? 0x11 : 1), static_cast<u8>(n), level,
                          static_cast<u8>(n == 0 ? 8 : 0)};
  }
}

void set_level(tPrivEntry* privs, std::initializer_list<int> entries, uint8_t level) {
  for (int e : entries) privs[e].level = level;
}

// Edits the tables default_tables has just filled. A case changes only what differs from them, so
// whatever it leaves out keeps the common default.
void brand_user_variant(int brand, tUserRecord* users, tPrivEntry* privs) {
  uint8_t& flags = users[0].flags;
  switch (brand) {
    case 0:
      flags &= static_cast<uint8_t>(~0x80);
      break;
    case 9:
      flags |= 0x80;
      privs[4].level = 4;
      break;
    case 14:
      flags &= static_cast<uint8_t>(~0x80);
      set_level(privs, {0, 1, 3, 4}, 6);
      for (int e = 5; e <= 13; ++e) privs[e].level = 8;
      break;
    case 15:
      // The slot's own account number is passed back in, so name, level and password change while
      // the number stays.
      users[1] = make_user(users[1].account, 8, "admin1", kAdminPassword);
      users[2] = make_user(users[2].account, 4, "user1", kUserPassword);
      for (int r = 3; r <= 7; ++r) users[r] = default_user(r - 1);
      users[3].level = users[4].level = 4;
      break;
    case 194:
    case 195:
    case 245:
      flags |= 0x80;
      for (int e = 6; e <= 15; ++e) privs[e].level = 0;
      break;
    case 243:
      flags |= 0x80;
      users[1].level = 0;
      set_level(privs, {0, 1}, 1);
      set_level(privs, {2}, 0);
      set_level(privs, {4, 5, 6, 7, 8, 10, 11, 13}, 2);
      set_level(privs, {9, 12, 14, 15}, 3);
      break;
    default:
      flags |= 0x80;
      break;
  }
}

}  // namespace

// Does nothing, and reports nothing, unless the current monitor is in GUI mode and has an IPC
// channel. The range test has to precede the lookup in sd->mon.
void CFG_NotifyGuiConfigChanged() {
  StateDesc* sd = DVR_GetStateDesc();
  int mon = sd->cur_mon;
  if (!CFG_UiOps()->DVR_IsGuiMode(mon, 3)) return;
  if (mon < 0 || mon >= kMaxMonitors || !sd->mon[mon].ipc) return;
  CFG_UiOps()->IPC_SendChTables(sd->mon[mon].ipc, kMsgConfigChanged, 1);
}

namespace {

// Record-mode bits (0x300 of word 2076) chosen by brand and model.
uint32_t rec_mode_bits(int brand, int model, uint32_t remembered, const StateDesc* sd) {
  uint32_t kept = remembered & kRecModeRes;
  // Brands 12 and 14 have a fixed resolution, settled before the trait test. Other brands without
  // the by-model trait keep the bits they had before the defaults were loaded.
  if (brand == 12) return 0x100;
  if (brand == 14) return 0;
  if (!BRAND_Has(brand, kBrandRecModeByModel)) return kept;
  if (MODEL_Has(model, kModelDefaultCif)) return 0x200;
  if (MODEL_Has(model, kModelRecModeByChips)) {
    bool p = sd->Chipsets > 1, q = sd->TotalChips > 1;
    // With Chipsets 2 and TotalChips 4 this gives 0x100 (full), with 1 and 2 it gives 0 (half). A
    // TotalChips of 1 gives 0x200 (CIF) whatever Chipsets says.
    return p && q ? 0x100 : !p && q ? 0 : 0x200;
  }
  COM_DBG("Pexar[0x%02X] not defined rec mode yet\n", model);
  return kept;
}

}  // namespace

void CFG_BuiltinAccount(tUserRecord* rec) {
  char pw[32] = {};
  // The file is an option: without it the build's password holds, quietly.
  if (ROOT_Access(kCfgBuiltinAccountPath, F_OK) != 0 || CFGIO_ReadFile(kCfgBuiltinAccountPath, pw, sizeof(pw) - 1) < 0 ||
      !pw[0]) {
    snprintf(pw, sizeof(pw), "%s", DVR_BUILTIN_PASSWORD);
  }
  // Cuts at the first line end, so a trailing newline does no harm. A file that begins with one
  // leaves an empty text, which then fails the six-digit test.
  pw[strcspn(pw, "\r\n")] = '\0';
  if (!six_digits(pw)) {
    COM_DBG("%s does not hold six digits; using the build's password\n", kCfgBuiltinAccountPath);
    snprintf(pw, sizeof(pw), "%s", DVR_BUILTIN_PASSWORD);
  }
  *rec = make_user(kCfgBuiltinUser, 8, "max", pw);
}

void CFG_FactoryImage(tDVRConfig* cfg) {
  uint8_t* b = cfg->raw;
  // Every field not written below stays zero in the image, so this has to come first.
  memset(b, 0, kDVRConfigSize);
  wr_be32(b, kCfgVersion, kCfgFactoryVersion);
  memcpy(b + kCfgUnitName, "DVR", 4);
  // Out of the box a recorder overwrites its oldest recordings rather than
  // stop when the disks fill (brands that want otherwise clear it), and
  // records by the factory schedule: day 06:00-18:00, night 18:00-06:00,
  // weekend Friday 18:00 to Monday 06:00 (weekend off), qoRecord in every
  // period. Four equal times would mean events only.
  wr_be32(b, kCfgRecMode, kRecModeOverwrite | kRecModeQoDay | kRecModeQoNight | kRecModeQoWeekend);
  wr_be32(b, kCfgDayStart, 21600);
  wr_be32(b, kCfgDayEnd, 64800);
  // The night window ends at a smaller number than it starts because it runs past midnight.
  wr_be32(b, kCfgNightStart, 64800);
  wr_be32(b, kCfgNightEnd, 21600);
  // Counted from Thursday 00:00: 151200 s is 42 hours, Friday 18:00, and 367200 s is 102 hours,
  // Monday 06:00.
  wr_be32(b, kCfgWeekendStart, 151200);
  wr_be32(b, kCfgWeekendEnd, 367200);
  auto* custom = reinterpret_cast<tCustomConfig*>(b + kCfgCustom);
  for (tCustomDest& d : custom->Destination) {
    d.port = 9999;
    d.opt[0] = 0;
    d.opt[1] = 120;
  }
  tUserRecord users[kCfgUserCount];
  tPrivEntry privs[16];
  default_tables(users, privs, false);
  memcpy(b + kCfgUsers, users, sizeof(users));
  memcpy(b + kCfgPrivs, privs, sizeof(privs));
}

// Replaces all 16 accounts and all 16 privilege entries, so accounts and passwords set by users
// are lost. The rest of the block is untouched, and saving is left to the caller.
int CFG_LoadDefaultUserConfig(tDVRConfig* cfg) {
  if (!cfg) return -1;
  tUserRecord users[kCfgUserCount];
  tPrivEntry privs[16];
  default_tables(users, privs);
  brand_user_variant(DVR_GetBrandCode(), users, privs);
  static_assert(sizeof(users) == 544 && sizeof(privs) == 64);
  memcpy(cfg->raw + kCfgUsers, users, sizeof(users));
  memcpy(cfg->raw + kCfgPrivs, privs, sizeof(privs));
  return 0;
}

// Only the values 0 and 22 are exchanged. Brand 14 turns 0 into 22, a brand such as 9 turns 22
// into 0, and language 1 stays as it is for both.
void CFG_FixLanguage(tDVRConfig* cfg, int brand) {
  uint8_t& lang = cfg->raw[kCfgLanguage];
  if (brand == 14 || brand == 243) {
    if (lang == 0) lang = 22;
  } else if (lang == 22) {
    lang = 0;
  }
}

int LoadDefaultConfig(tDVRConfig* cfg) {
  COM_DBG("LoadDefaultConfig\n");
  if (!cfg) return -1;
  StateDesc* sd = DVR_GetStateDesc();
  uint8_t* b = cfg->raw;
  // These three are taken now because the loaded file overwrites them, and parts of them are put
  // back afterwards.
  const uint32_t rec = rd_be32(b, kCfgRecMode);
  const uint32_t sys = rd_be32(b, kCfgSysFlags);
  const uint8_t lang = b[kCfgLanguage];

  // Read into a copy so a missing file leaves the block as it was and a
  // short one keeps the tail.
  tDVRConfig loaded = *cfg;
  int rc = CFGIO_ReadFile("/var/config_default", loaded.raw, kDVRConfigSize);
  if (rc < 0) {
    COM_DBG("cannot open /var/config_default; configuration kept\n");
  } else {
    *cfg = loaded;
    CFG_BrandSpecificDefaultConfig(cfg, 1);
    if (lang == 1) CFG_UiOps()->ConvertChannelTitles(sd, 1);
    // Restored after the brand defaults, so the user's language outlives both the file and those
    // corrections.
    b[kCfgLanguage] = lang;
    int brand = DVR_GetBrandCode();
    uint32_t word = rd_be32(b, kCfgRecMode);
    uint32_t mode = rec_mode_bits(brand, DVR_GetModelId(), rec, sd);
    word = (word & ~kRecModeRes) | mode;
    if (BRAND_Has(brand, kBrandRecModeByModel) && DVR_GetModelId() == 96) word &= ~0xC0000u;
    word = (word & ~kRecModeKeep) | (rec & kRecModeKeep);
    wr_be32(b, kCfgRecMode, word);
    // Has to run before the save below, since it rewrites the rate and quality bytes of the camera
    // records.
    LoadDefaultRecConfig(cfg, sd->frame_budget, sd->rec_quality_base, sd->rec_quality_step);
    uint32_t flags = rd_be32(b, kCfgSysFlags);
    wr_be32(b, kCfgSysFlags, (flags & ~kSysFlagGui) | (sys & kSysFlagGui));
    CFG_SaveCurrentConfig(cfg);
  }
  CFG_NotifyGuiConfigChanged();
  return rc < 0 ? -1 : 0;
}

// Shares a recording budget among the channels and writes the same rates and qualities for day,
// night and weekend. It changes the block only; LoadDefaultConfig does the saving.
int LoadDefaultRecConfig(tDVRConfig* cfg, int budget, int base, int step) {
  if (!cfg) return -1;
  StateDesc* sd = DVR_GetStateDesc();
  // One value that is not positive replaces all three, so that measured and basic figures are not
  // mixed.
  if (budget <= 0 || base <= 0 || step <= 0) {
    COM_DBG("[%s() %d] Setting not ready yet! Use the basic one!\n", __func__, __LINE__);
    budget = sd->vstd ? 50 : 60;
    base = 4;
    step = 6;
  }
  int n = DVR_GetChannelCount();
  if (n <= 0) return 0;  // nothing to share out yet
  // CFG_CamRecOff returns 0 for a channel outside the table, and writing there would hit the start
  // of the block.
  if (n > kCfgChannels) n = kCfgChannels;
  // The division is between integers: 60 over 16 channels gives 3, not 3.75.
  const double share = static_cast<double>(budget / n);
  auto rate = [&](int code) { return static_cast<double>(sd->rec_fps_steps[code - 2]); };
  // The number of channels the budget carries at the rate of code 3. If that rate were 5, a budget
  // of 60 would cover 12 channels and those from 12 on would get code 1 below.
  const int full = rate(3) > 0 ? static_cast<int>(budget / rate(3)) : n;
  int code = 2;
  // Takes the first code, from 6 down, whose rate lies strictly below the share. Code 2 remains
  // when none does.
  for (int c = 6; c >= 3; --c) {
    if (rate(c) < share) {
      code = c;
      break;
    }
  }
  // With the basic base 4 and step 6 the two qualities are 16 and 28.
  const uint8_t c_field = static_cast<uint8_t>(base + 2 * step);
  const uint8_t d_field = static_cast<uint8_t>(base + 4 * step);
  for (int ch = 0; ch < n; ++ch) {
    uint8_t* rec = cfg->raw + CFG_CamRecOff(ch);
    // The three rate blocks start at 16, 24 and 32 in the camera record, each with a 4-byte flags
    // word first. So g is the normal rate, followed by event rate, normal quality and event
    // quality.
    for (int g = 20; g <= 36; g += 8) {
      rec[g] = static_cast<uint8_t>(ch < full ? code : 1);
      rec[g + 1] = 6;
      rec[g + 2] = c_field;
      rec[g + 3] = d_field;
    }
  }
  return 0;
}

int CFG_SetBurnInConfig(tDVRConfig* cfg, int run, int count) {
  if (!cfg) return -1;
  // This also keeps the modulo below from dividing by zero.
  if (count < 1) count = 1;  // callers pass 0 for "one run"
  uint8_t* b = cfg->raw;
  wr_be32(b, kCfgSysFlags, rd_be32(b, kCfgSysFlags) | kSysFlagBurnIn);
  char name[48];
  // Wraps the run number into 1..count, negative ones too: of 5 runs, run 3 shows 4/5, run 5 shows
  // 1/5 and run -1 shows 5/5.
  snprintf(name, sizeof(name), "BurnIn(%d/%d)", ((run % count) + count) % count + 1, count);
  memset(b + kCfgUnitName, 0, kCfgUnitNameLen);
  memcpy(b + kCfgUnitName, name, strnlen(name, kCfgUnitNameLen - 1));
  int n = DVR_GetChannelCount();
  if (n > kCfgChannels) n = kCfgChannels;
  for (int ch = 0; ch < n; ++ch) {
    size_t off = CFG_CamRecOff(ch);
    uint32_t w = rd_be32(b, off);
    // Bit 1 (kCamFlagTerminate) ends up set on channel 0 alone.
    wr_be32(b, off, ch == 0 ? (w | 0x2) : (w & ~0x2u));
  }
  // The network is down while the interfaces file is rewritten, so that it comes up again with
  // DHCP. Only the exit code of the start is returned.
  CFGIO_Shell("/etc/init.d/networking stop");
  wr_be32(b, kCfgNet1, rd_be32(b, kCfgNet1) | kNet1Dhcp);
  CFG_NetOps()->DVR_WriteInterfacesFile();
  return CFGIO_Shell("/etc/init.d/networking start");
}
