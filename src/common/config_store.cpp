/*
 * Moves the configuration block between memory, its flash files and import or export files. The
 * public runners hand a table of rows to CFG_SubConfigProcStruct, which calls the row functions in
 * order and combines their results. Saving compares the MD5 digest of the file with that of a copy
 * whose volatile bytes are cleared, and writes that copy when they differ. Loading reads into a
 * local block, replaces the caller's block by one assignment and then applies fix-ups. The tables
 * keep the addresses of the live blocks, so those must exist before the first runner is called.
 */
#include "common/config_store.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/config_default.h"
#include "common/config_io.h"
#include "common/config_ops.h"
#include "common/state/unit_facts.h"
#include "common/debug_print.h"
#include "common/local_time.h"
#include "common/md5.h"
#include "common/text_util.h"

namespace {

constexpr char kMainPath[] = "/mtd0/config_data";
constexpr char kDefaultPath[] = "/var/config_default";

// Consumed by CFG_ApplyBootLoadFlag, which puts it back to -1 so that a later reload or import in
// the same run leaves the recording mode alone.
int g_boot_load_flag = -1;

// Adapters that give typed functions the int(void*) signature of CFG_StepFn. They sit in tables
// run without a prefix, so they receive the row's object itself and not a CFG_PathArg.
int row_save_current(void* o) { return CFG_SaveCurrentConfig(static_cast<tDVRConfig*>(o)); }
int row_load_current(void* o) { return CFG_LoadCurrentConfig(static_cast<tDVRConfig*>(o)); }
int row_check_current(void* o) { return CFG_CheckCurrentConfig(static_cast<tDVRConfig*>(o)); }
int row_save_default(void* o) { return CFG_SaveDefaultConfig(static_cast<tDVRConfig*>(o)); }
int row_load_default(void* o) { return LoadDefaultConfig(static_cast<tDVRConfig*>(o)); }
int row_load_custom(void* o) { return CFG_LoadCustomConfig(static_cast<tCustomObj*>(o)); }
int row_load_custom_def(void* o) { return CFG_LoadCustomDefaultConfig(static_cast<tCustomObj*>(o)); }
int row_load_pos(void* o) { return CFG_LoadPosConfig(static_cast<uint8_t*>(o)); }
int row_load_pos_def(void* o) { return CFG_LoadPosDefaultConfig(static_cast<uint8_t*>(o)); }
int row_load_rtsp(void* o) { return CFG_LoadRtspConfig(static_cast<RTSP_ClientContext*>(o)); }
int row_load_rtsp_def(void* o) { return CFG_LoadRtspDefaultConfig(static_cast<RTSP_ClientContext*>(o)); }

// Array sizes include one empty entry whose null func ends the table.
// CFG_RemoveSpecifiedConfigFiles has no other stop, so a new row needs a larger array as well.
struct Tables {
  CFG_ProcEntry save_specified[2], load_specified[2], check[2], save_current[2];
  CFG_ProcEntry load_current[5], save_default[2], load_default[5];
};

// Built once, on the first call. The object addresses are captured then and not refreshed, so pCfg
// and the side blocks must be set up earlier and stay where they are.
const Tables& tables() {
  static const Tables t = [] {
    void* main = pCfg;
    void* custom = CFG_GetCustomObj();
    // Points into the main block, which the main row of load_current replaces whole; the pos row
    // must therefore stay after it.
    void* pos = pCfg->raw + kCfgPos;
    void* rtsp = CFG_IpcamOps()->RTSP_GetClientBlock();
    // The initialisers go by position and must follow the member order of Tables; two arrays of
    // the same size swapped here would still compile.
    return Tables{
        {{main, nullptr, CFG_SaveSpecifiedConfig, nullptr}, {}},
        {{main, nullptr, CFG_LoadSpecifiedConfig, nullptr}, {}},
        {{main, nullptr, row_check_current, nullptr}, {}},
        {{main, nullptr, row_save_current, nullptr}, {}},
        {{main, nullptr, row_load_current, nullptr},
         {custom, nullptr, row_load_custom, nullptr},
         {pos, nullptr, row_load_pos, nullptr},
         {rtsp, nullptr, row_load_rtsp, nullptr},
         {}},
        {{main, nullptr, row_save_default, nullptr}, {}},
        {{main, nullptr, row_load_default, nullptr},
         {custom, nullptr, row_load_custom_def, nullptr},
         {pos, nullptr, row_load_pos_def, nullptr},
         {rtsp, nullptr, row_load_rtsp_def, nullptr},
         {}},
    };
  }();
  return t;
}

// Run-time bytes read as 0 (2182 keeps bit 0) in every digest and file.
void clear_volatile(uint8_t* b) {
  for (size_t off : kCfgVolatile) b[off] = off == kCfgPassword ? (b[off] & kCfgPasswordKeep) : 0;
}

// The block as it goes to the file; the live block is never touched, so
// other threads never see the volatile bytes zeroed.
void file_image(const tDVRConfig* cfg, tDVRConfig* out) {
  *out = *cfg;
  clear_volatile(out->raw);
}

// Compares the digests as text over the length of the block's digest. The image must already have
// its volatile bytes cleared, or run-time changes would count as differences.
bool differs_from_file(const char* path, const tDVRConfig* image) {
  char file_md5[64], block_md5[64] = {};
  CFGIO_FileMD5(path, file_md5);
  COM_MakeBufMD5(block_md5, image->raw, kDVRConfigSize);
  return memcmp(file_md5, block_md5, strlen(block_md5)) != 0;
}

// Passes the two consecutive big-endian words on to the store operations. The loaders call it
// after the block is replaced, so the values are those of the loaded file.
void copy_bookmark(const tDVRConfig* cfg) {
  CFG_StoreOps()->set_purge_stop_file_no(rd_be32(cfg->raw, kCfgReactFileNo),
                                         rd_be32(cfg->raw, kCfgReactFileNo + 4));
}

// Upper half of the running version: 0x01020304 gives 0x0102. Import and validity checks compare
// this half, so a difference in the lower half is accepted.
uint16_t running_upper() { return static_cast<uint16_t>(DVR_GetCfgVersion() >> 16); }

}  // namespace

// The packed layout puts the pointer at offset 124, which is not a multiple of 8, so it is copied
// out bytewise instead of being read through a possibly misaligned pointer.
void* CFG_PathArgObject(const void* arg) {
  void* obj;
  memcpy(&obj, static_cast<const char*>(arg) + kCfgPathBufSize, sizeof(obj));
  return obj;
}

// Runs rows until a null func or kCfgMaxRows. With a prefix a row function gets a CFG_PathArg,
// without one the bare object, so a table's functions must suit the way its runner calls it. With
// keep_going 0 the first non-zero result ends the run and is returned.
int CFG_SubConfigProcStruct(const char* prefix, const CFG_ProcEntry* table, int keep_going) {
  int sum = 0, rows = 0;
  int results[kCfgMaxRows];
  for (int i = 0; i < kCfgMaxRows && table[i].func; ++i) {
    const CFG_ProcEntry& row = table[i];
    int r;
    if (prefix) {
      // Lives for this one call; a row function must not keep the pointer.
      CFG_PathArg arg{};
      int n = snprintf(arg.path, sizeof(arg.path), "%s%s", prefix, row.suffix ? row.suffix : "");
      arg.obj = row.obj;
      // snprintf returns the length it needed, so 124 or more means the path was cut. The row then
      // fails without running, because a cut path would name a different file.
      if (n < 0 || static_cast<size_t>(n) >= sizeof(arg.path)) {
        COM_DBG("path %s%s does not fit in %zu bytes\n", prefix, row.suffix ? row.suffix : "",
                sizeof(arg.path));
        r = -1;
      } else {
        r = row.func(&arg);
      }
      COM_DBG("[%d][%s] load(%s) = %d\n", i, prefix, arg.path, r);
    } else {
      r = row.func(row.obj);
      COM_DBG("[%d][%s] load() = %d\n", i, "(null)", r);
    }
    sum += r;
    if (row.result) *row.result = r;
    results[rows++] = r;
    if (!keep_going && r != 0) return sum;
  }
  // Four rows that all return -1 give -4, while -1, 0, 0, 0 gives kCfgPartial. A 1, such as a
  // short file, also counts as partial, even from a table with a single row.
  if (!keep_going || sum == -rows) return sum;
  for (int i = 0; i < rows; ++i)
    if (results[i] == -1 || results[i] == 1) return kCfgPartial;
  return sum;
}

// The path must not be null: without a prefix the row would be handed the block where it expects a
// CFG_PathArg. The row has no suffix, so the path is used unchanged.
int SaveAllSpecifiedConfig(const char* path) {
  COM_DBG("SaveAllSpecifiedConfig\n");
  return CFG_SubConfigProcStruct(path, tables().save_specified, 1);
}
int LoadAllSpecifiedConfig(const char* path) {
  COM_DBG("LoadAllSpecifiedConfig\n");
  return CFG_SubConfigProcStruct(path, tables().load_specified, 1);
}
// A changed block makes the row return 1, which the runner turns into kCfgPartial (5); an
// unchanged one gives 0. Test for non-zero, not for 1.
int CheckAllCurrentConfig() {
  COM_DBG("CheckAllCurrentConfig\n");
  return CFG_SubConfigProcStruct(nullptr, tables().check, 1);
}
// Covers the main block; the custom, pos and RTSP sections have load rows but no save row here.
int SaveAllCurrentConfig() {
  COM_DBG("SaveAllCurrentConfig\n");
  return CFG_SubConfigProcStruct(nullptr, tables().save_current, 1);
}
int LoadAllCurrentConfig() {
  COM_DBG("LoadAllCurrentConfig\n");
  return CFG_SubConfigProcStruct(nullptr, tables().load_current, 1);
}
int SaveAllDefaultConfig() {
  COM_DBG("SaveAllDefaultConfig\n");
  return CFG_SubConfigProcStruct(nullptr, tables().save_default, 1);
}
int LoadAllDefaultConfig() {
  COM_DBG("LoadAllDefaultConfig\n");
  return CFG_SubConfigProcStruct(nullptr, tables().load_default, 1);
}

int CFG_IsConfigChanged(const char* path, const tDVRConfig* cfg) {
  tDVRConfig image;
  file_image(cfg, &image);
  return differs_from_file(path, &image) ? 1 : 0;
}

// The same image is compared and written, so a change to the live block in between cannot slip
// into the file. 0 from the early return means the file was already up to date and flash was not
// written.
int CFG_SaveConfigIfChanged(const char* path, const tDVRConfig* cfg) {
  if (!path || !cfg) return -1;
  tDVRConfig image;
  file_image(cfg, &image);
  if (!differs_from_file(path, &image)) return 0;
  return CFGIO_WriteFile(path, image.raw, kDVRConfigSize);
}

int CFG_SaveCurrentConfig(tDVRConfig* cfg) {
  COM_DBG("CFG_SaveCurrentConfig\n");
  return CFG_SaveConfigIfChanged(kMainPath, cfg);
}

int CFG_CheckCurrentConfig(tDVRConfig* cfg) {
  COM_DBG("CFG_CheckCurrentConfig\n");
  return cfg ? CFG_IsConfigChanged(kMainPath, cfg) : -1;
}

// Works on the caller's block, not on a copy. Through the table that is the running block, so the
// stored configuration has to be loaded after this call, as CFG_StartupConfig does.
int CFG_SaveDefaultConfig(tDVRConfig* cfg) {
  COM_DBG("CFG_SaveDefaultConfig\n");
  if (!cfg) return -1;
  CFG_BrandSpecificDefaultConfig(cfg, 0);
  return CFG_SaveConfigIfChanged(kDefaultPath, cfg);
}

int CFG_SetBootLoadFlag(int flag) {
  g_boot_load_flag = flag;
  return 0;
}

void CFG_ApplyBootLoadFlag(tDVRConfig* cfg) {
  // After a failed read the loaders return before reaching this function, so a pending 0 waits for
  // the next load that succeeds.
  if (g_boot_load_flag != 0) return;
  wr_be32(cfg->raw, kCfgRecMode, rd_be32(cfg->raw, kCfgRecMode) & ~kRecModeInstant);
  g_boot_load_flag = -1;
}

// Returns 0 for a full file, 1 for a short one and -1 when it cannot be read. With -1 the block
// has still been given the defaults.
int CFG_LoadCurrentConfig(tDVRConfig* cfg) {
  COM_DBG("CFG_LoadCurrentConfig\n");
  if (!cfg) return -1;
  tDVRConfig loaded = *cfg;  // a short file keeps the rest of the block
  int rc = CFGIO_ReadFile(kMainPath, loaded.raw, kDVRConfigSize);
  if (rc < 0) {
    LoadDefaultConfig(cfg);
    return -1;
  }
  *cfg = loaded;
  if (rc == 1) {
    CFGIO_Shell("ls -l /mtd0/config_data");
    COM_DBG("=> supposed size is [%d]\n", static_cast<int>(kDVRConfigSize));
  }
  // The steps from here on must follow the assignment above, since they override what the file
  // held.
  CFG_ApplyBootLoadFlag(cfg);
  copy_bookmark(cfg);
  tUserRecord builtin;
  CFG_BuiltinAccount(&builtin);
  // Rewrites the built-in account's slot after a load, so a stored file cannot alter that account.
  memcpy(cfg->raw + kCfgUsers + kCfgBuiltinUser * sizeof(tUserRecord), &builtin, sizeof(builtin));
  cfg->raw[kCfgByte3788] = 1;
  CFG_FixLanguage(cfg, DVR_GetBrandCode());
  // Runs once per block: with bit 0x10 clear, byte +3 becomes 8 and the bit is set; a block that
  // already has the bit keeps its byte.
  if (!(pCfg->raw[kCfgPrivs] & 0x10)) {
    pCfg->raw[kCfgPrivs] |= 0x10;
    pCfg->raw[kCfgPrivs + 3] = 8;
  }
  return rc;
}

// Accepts a complete file whose upper version half equals the running one: a 0x0102 file is
// refused by a 0x0103 unit. On failure cfg is left as it was.
int CFG_SubLoadConfig(const char* path, tDVRConfig* cfg) {
  if (!path || !cfg) return -1;
  tDVRConfig buf{};
  int rc = CFGIO_ReadFile(path, buf.raw, kDVRConfigSize);
  if (rc != 0) {
    // A short file would load nothing yet read as "partial" success.
    COM_DBG("%s: %s - Discard\n", path, rc < 0 ? "cannot open" : "short file");
    return -1;
  }
  uint16_t file_hi = rd_be16(buf.raw, kCfgVersion);
  if (file_hi != running_upper()) {
    COM_DBG("Version (0x%04X, 0x%04X) not match - Disacrd\n", file_hi, running_upper());
    return -1;
  }
  *cfg = buf;
  CFG_ApplyBootLoadFlag(cfg);
  copy_bookmark(cfg);
  return 0;
}

namespace {

// Texts an imported file may not set with control characters, as the menu
// and the web refuse them: they go into SMTP command lines and mail headers.
// A refused field keeps the unit's value.
struct PlainField {
  const char* name;
  size_t off, len;
};
constexpr PlainField kPlainFields[] = {{"Email Address", kCfgMailTo, kCfgMailToLen},
                                       {"SMTP Server", kCfgSmtpServer, kCfgSmtpServerLen},
                                       {"SMTP Account", kCfgSmtpAccount, kCfgSmtpAccountLen}};

// Must run after the load with a copy taken before it. A refused field is restored over its full
// length, so no part of the imported text remains.
void keep_plain_fields(const tDVRConfig& before, tDVRConfig* loaded) {
  for (const PlainField& f : kPlainFields) {
    if (COM_PlainText(reinterpret_cast<const char*>(loaded->raw + f.off), f.len)) continue;
    COM_DBG("%s of the loaded file refused: control characters\n", f.name);
    memcpy(loaded->raw + f.off, before.raw + f.off, f.len);
  }
}

}  // namespace

int CFG_LoadSpecifiedConfig(void* path_arg) {
  // The path is the first member of CFG_PathArg, so the argument's address is also the address of
  // the string.
  const char* path = static_cast<const char*>(path_arg);
  auto* cfg = static_cast<tDVRConfig*>(CFG_PathArgObject(path_arg));
  if (!cfg) return -1;
  // Taken before the load overwrites the block; keep_plain_fields needs the unit's own values.
  const tDVRConfig before = *cfg;
  const bool keep_net = DVR_GetBrandCode() == 4;
  uint8_t net1[kCfgNet1Size], net2[kCfgNet2Size];
  if (keep_net) {
    memcpy(net1, cfg->raw + kCfgNet1, sizeof(net1));
    memcpy(net2, cfg->raw + kCfgNet2, sizeof(net2));
  }
  int rc = CFG_SubLoadConfig(path, cfg);
  if (rc == 0) keep_plain_fields(before, cfg);
  // Also runs after a failed load, where it puts back the bytes that are already there.
  if (keep_net) {
    memcpy(cfg->raw + kCfgNet1, net1, sizeof(net1));
    memcpy(cfg->raw + kCfgNet2, net2, sizeof(net2));
  }
  CFG_NotifyGuiConfigChanged();
  return rc;
}

int CFG_SaveSpecifiedConfig(void* path_arg) {
  return CFG_SaveConfigIfChanged(static_cast<const char*>(path_arg),
                                 static_cast<tDVRConfig*>(CFG_PathArgObject(path_arg)));
}

// Returns 1 for a matching version and -1 otherwise, so a plain truth test would accept both.
int CFG_CheckValidity(const tDVRConfig* cfg) {
  if (!cfg) {
    COM_DBG("pCfg==[%p]\n", static_cast<const void*>(cfg));
    return -1;
  }
  if (rd_be16(cfg->raw, kCfgVersion) != running_upper()) {
    COM_DBG("version(pCfg[0x%08x], DVR[0x%08x])\n", rd_be32(cfg->raw, kCfgVersion),
            DVR_GetCfgVersion());
    return -1;
  }
  return 1;
}

// Returns a bit set: a change that needs both a reboot and a format gives 3. A null block gives 0,
// the same as no warning.
int CFG_CheckWarnings(const tDVRConfig* cur, const tDVRConfig* neu) {
  if (!cur || !neu) return 0;
  const uint8_t* a = cur->raw;
  const uint8_t* b = neu->raw;
  int warn = 0;
  uint32_t ra = rd_be32(a, kCfgRecMode), rb = rd_be32(b, kCfgRecMode);
  // XOR leaves the changed bits, and the mask is the union of the four fields logged below. Going
  // from 0x100 to 0x200 gives 0x300 and warns; a change in bit 0 alone does not.
  if ((ra ^ rb) & 0xFC0300) {
    for (uint32_t m : {0x300u, 0xC0000u, 0x300000u, 0xC00000u})
      COM_DBG("[0x%08x][0x%08x]\n", ra & m, rb & m);
    warn |= kCfgWarnReboot;
  }
  if (DVR_GetBrandCode() != 14 && ((rd_be32(a, kCfgSysFlags) ^ rd_be32(b, kCfgSysFlags)) & kSysFlagGui))
    warn |= kCfgWarnReboot;
  if (DVR_LocalTimeRulesDiffer(a, b)) {
    COM_DBG("[%d][%d]\n", a[kCfgTimeZoneIndex], b[kCfgTimeZoneIndex]);
    warn |= kCfgWarnFormat;
  }
  return warn;
}

int CFG_RemoveConfigFile() { return CFGIO_Remove(kMainPath); }
int CFG_RemoveCustomConfigFile() { return CFGIO_Remove("/mtd0/custom_config_data"); }
int CFG_RemovePosConfigFile() { return CFGIO_Remove("/mtd0/config_pos_data"); }

// Adds the four results, so two absent files among the first three contribute -2. The shell
// removal below is not counted, and the running block stays unchanged.
int CFG_RemoveAllConfigFiles() {
  COM_DBG("CFG_RemoveAllConfigFiles\n");
  int sum = CFG_RemoveConfigFile() + CFG_RemoveCustomConfigFile() + CFG_RemovePosConfigFile() +
            CFG_IpcamOps()->RTSP_DeleteConfig();
  CFGIO_Shell("rm /mtd1/ddns_parms");
  return sum;
}

// Builds names as the import and export runners do, so it removes the files they use. A path that
// does not fit counts as -1 and nothing is removed for it.
int CFG_RemoveSpecifiedConfigFiles(const char* prefix) {
  if (!prefix) return -1;
  int sum = 0;
  for (const CFG_ProcEntry* row = tables().load_specified; row->func; ++row) {
    char path[kCfgPathBufSize];
    int n = snprintf(path, sizeof(path), "%s%s", prefix, row->suffix ? row->suffix : "");
    sum += (n < 0 || static_cast<size_t>(n) >= sizeof(path)) ? -1 : CFGIO_Remove(path);
  }
  return sum;
}

int CFG_StartupConfig(uint32_t running_version, int power_on_boot) {
  CFG_SetBootLoadFlag(power_on_boot ? 0 : 1);
  // Set before the block is used for the defaults, and before a short stored file is laid over it.
  wr_be32(pCfg->raw, kCfgVersion, running_version);
  // Always, on a first boot too: otherwise no defaults file exists and the
  // defaults are never loaded nor saved.
  SaveAllDefaultConfig();
  LoadAllCurrentConfig();
  // Compares the top byte alone, which big-endian storage puts first. A 0x0102 file on a 0x0103
  // unit is kept here, although an import of it would be refused.
  if (pCfg->raw[kCfgVersion] != (running_version >> 24)) {
    COM_DBG("[%s() %d] Incompatible config (0x%04x!=0x%04x). Load default!\n", __func__, __LINE__,
            rd_be16(pCfg->raw, kCfgVersion), running_version >> 16);
    LoadDefaultConfig(pCfg);
  }
  // The load replaced the version word with the file's, so the running version is stamped again
  // for the next save.
  wr_be32(pCfg->raw, kCfgVersion, running_version);
  return 0;
}
