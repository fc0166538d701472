// A small menu tree and a served web layer for the configuration read-out
// and writes: one page of value items of every kind the pages name, a
// sequence schedule, hidden and secret items, custom pages, and a session
// per rank through the real Digest login.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/clock.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "core/web_users.h"
#include "hal/root_path.h"
#include "sim/board.h"
#include "test_util.h"
#include "ui/optcfg_http.h"
#include "ui/osd_text.h"
#include "web/rmt_conf.h"
#include "web/rmt_config.h"
#include "web/rmt_main.h"
#include "web/rmt_session.h"

namespace cfgfix {

// Turns a flat table of records into a linked menu tree and serves the web layer over it to curl.
// BuildTree fills one heap block whose records point into its own label, value and text arrays,
// then links the children and registers the root. ConfigWeb prepares directories, users, rights
// and the tree in SetUp; a test may then adjust records or state and must call Serve itself before
// any request. The configuration block is shared by the process, so it is saved in SetUp and put
// back in TearDown.
struct Rec {
  int id;
  // The parent's id, not its position in the table; -1 marks the root.
  int parent;
  uint32_t kind;
  uint32_t argtype;
  const char* name;
  // Number of values, 0 for menus. Tree has room for 32 values, and for 4 texts of 16 bytes.
  int count;
};

constexpr uint32_t P = kOptSubmenu, L = kOptListPage, V = kOptValue;

// Rows with the same parent become children in table order, and the golden XML relies on that
// order. A row need not stand beside its siblings: "Upgrade" comes late but still belongs to
// "System Setup".
inline const Rec kRecs[] = {
    {0, -1, P, 0, "Live (Root)", 0},
    {4, 0, P, 0, "Main Menu", 0},
    {5, 4, P, 0, "System Setup", 0},
    {205, 5, V, ARGTYPE_VIRTKB, "Camera Title", 4},
    {258, 5, V, ARGTYPE_STR, "Record Resolution", 1},
    {161, 5, V, ARGTYPE_INT, "ABR (KByte)", 1},
    {162, 5, V, ARGTYPE_INT, "Per Ch Value", 32},
    {29, 5, V, ARGTYPE_DST, "DST Start", 1},
    {361, 5, V, ARGTYPE_INT, "Alert IP", 4},
    {362, 5, V, ARGTYPE_INT, "Alert Configuration Set", 1},
    {7, 5, V, ARGTYPE_VIRTKB, "Password", 1},
    {146, 5, V, ARGTYPE_VIRTKB, "SMTP Password", 1},
    {174, 5, V, ARGTYPE_STR, "Preset Config", 1},
    {326, 5, P, 0, "Main Monitor Schedule", 0},
    {216, 4, P, 0, "IP Camera", 0},
    {220, 216, V, ARGTYPE_INT, "IP Value", 1},
    {414, 4, P, 0, "Export Config", 0},
    {415, 414, L, 0, "Copy Destination", 0},
    {219, 4, L, 0, "Device Search", 0},
    {534, 4, L, 0, "Data Protection", 0},
    {311, 4, L, 0, "Data Lifetime By Day", 0},
    {100, 4, P, 0, "qoRecord Setup", 0},
    {101, 100, V, ARGTYPE_INT, "How Many Days To Record", 1},
    {102, 100, V, ARGTYPE_STR, "Average Normal PPS", 1},
    {103, 100, V, ARGTYPE_STR, "Average Normal Quality", 1},
    {104, 100, V, ARGTYPE_INT, "Total PPS", 1},
    {105, 4, P, 0, "DDNS Setup", 0},
    {106, 105, V, ARGTYPE_VIRTKB, "Host Name", 1},
    {107, 105, V, ARGTYPE_VIRTKB, "DDNS Password", 1},
    {108, 4, P, 0, "Network Setup", 0},
    {109, 108, V, ARGTYPE_INT, "SMTP Server", 1},
    {110, 5, V, ARGTYPE_INT, "Upgrade", 1},
    {111, 5, V, ARGTYPE_INT, "Normal Res.", 1},
    {112, 5, V, ARGTYPE_INT, "Time Zone", 1},
    {113, 5, V, ARGTYPE_INT, "Used Time", 1},
    {473, 0, P, 0, "Search", 0},
    {474, 473, V, ARGTYPE_INT, "After Search", 1},
};
constexpr int kRecCount = sizeof(kRecs) / sizeof(kRecs[0]);

// Holds 26 languages of three options in 5-byte slots, four characters and a terminator. Option k
// of a language starts at (lang * 3 + k) * 5, so option 1 of language 3 is at 50.
inline char g_res_opts[26 * 3 * 5];

// Keeps the arrays the records point into in the same allocation, so records and their data are
// replaced together.
struct Tree {
  OptDesc recs[kRecCount];
  const char* labels[kRecCount][kOptNameLanguages];
  int32_t vecs[kRecCount][32];
  char texts[kRecCount][4 * 16];
};

inline Tree* g_tree = nullptr;

// Looks a record up by its table id and gives null for an unknown one; the tests dereference the
// result directly.
inline OptDesc* rec(int id) {
  for (int i = 0; i < kRecCount; ++i)
    if (kRecs[i].id == id) return &g_tree->recs[i];
  return nullptr;
}

// Sets one language's label of a record (the text must outlive the tree).
inline void SetLabel(int id, int lang, const char* text) {
  for (int i = 0; i < kRecCount; ++i)
    if (kRecs[i].id == id) g_tree->labels[i][lang] = text;
}

// Builds and registers the tree; language 3 labels read "L3 <name>".
inline OptDesc* BuildTree() {
  // Pointers taken from rec() before this call dangle afterwards.
  delete g_tree;
  g_tree = new Tree{};
  static std::vector<std::string> l3;
  l3.clear();
  // The labels keep c_str() pointers into these strings. Short strings hold their text inside the
  // object, so a reallocation while the vector grows would leave earlier labels dangling.
  l3.reserve(kRecCount);
  for (int lang = 0; lang < 26; ++lang)
    for (int k = 0; k < 3; ++k) {
      const char* en[] = {"Full", "Half", " CIF"};
      char t[8];
      snprintf(t, sizeof t, "%s", lang == 3 ? (k == 0 ? "FL3 " : k == 1 ? "HL3 " : "CL3 ") : en[k]);
      memcpy(g_res_opts + (lang * 3 + k) * 5, t, 5);
    }
  for (int i = 0; i < kRecCount; ++i) {
    const Rec& r = kRecs[i];
    OptDesc& o = g_tree->recs[i];
    o.kind = r.kind;
    o.id = r.id;
    o.reserved = -1;
    l3.push_back(std::string("L3 ") + r.name);
    g_tree->labels[i][0] = r.name;
    g_tree->labels[i][3] = l3.back().c_str();
    o.label = g_tree->labels[i];
    // Index 6 is the right that SetUp raises to level 8, above the guest's 4.
    o.priv_idx = 6;
    memset(o.palette, 0xFF, sizeof o.palette);
    // Menus and list pages end here; the value fields below are for value items alone.
    if (r.kind != V) continue;
    OptValueFields& v = o.v;
    v.argtype = r.argtype;
    v.count = r.count;
    v.arg_vec = g_tree->vecs[i];
    v.arg_max = 99;
    v.delta = 1;
    v.width = 3;
    if (r.argtype == ARGTYPE_STR) {
      v.optlist = g_res_opts;
      // The last of the three option indexes, 0 to 2.
      v.arg_max = 2;
      v.width = 4;
    }
    if (r.argtype == ARGTYPE_VIRTKB) {
      v.optlist = g_tree->texts[i];
      // For a text item the values are buffer sizes: 16 matches the slots in texts, and the
      // read-out reports a maximum of 15.
      v.arg_vec[0] = 16;
      for (int k = 1; k < r.count; ++k) v.arg_vec[k] = 16;
    }
  }
  // The root alone gets real font pages; the other records keep 0xFF, and the font page test
  // relies on items following their menu.
  memset(rec(0)->palette, kPalLatin, sizeof rec(0)->palette);
  // No other record has this flag. "Password" and "DDNS Password" must stay hidden as well, so
  // they test a rule that does not depend on it.
  rec(146)->password = 1;
  for (int id : {361}) rec(id)->v.arg_max = 255;
  std::vector<std::vector<OptDesc*>> kids(kRecCount);
  for (int i = 0; i < kRecCount; ++i) {
    if (kRecs[i].parent < 0) continue;
    for (int j = 0; j < kRecCount; ++j)
      if (kRecs[j].id == kRecs[i].parent) kids[j].push_back(&g_tree->recs[i]);
  }
  for (int j = 0; j < kRecCount; ++j)
    if (!kids[j].empty()) OptLinkChildren(&g_tree->recs[j], kids[j].data(), kids[j].size());
  // The array may still point into the tree deleted above, so it is emptied before the new records
  // are registered.
  for (OptDesc*& slot : OptArray) slot = nullptr;
  InitOptArray(rec(0));
  return rec(0);
}

struct Reply {
  int code = 0;
  std::string body;
};

// Returns the text between the first "from" and the next "to" after it, or an empty string if
// either is missing. In "<p>ID=[ab]</p>" the opening marker ends at 7 and the closing one starts
// at 9, which gives "ab".
inline std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t a = text.find(from);
  if (a == std::string::npos) return "";
  const size_t b = text.find(to, a + from.size());
  return b == std::string::npos ? "" : text.substr(a + from.size(), b - a - from.size());
}

inline int ReadyAtOnce(int64_t) { return 1; }

// The doubled backslashes put a literal \n into the settings file, so the multi-line output stays
// on one settings line; the final newline ends that line.
constexpr char kLoopbackUp[] =
    "answer.ifconfig.output = eth0      Link encap:Ethernet\\n\\nlo        Link encap:Local Loopback\\n\n";

// The web layer served on loopback over the tree, with an administrator
// ("admin", rank 99) and a user ("guest", rank 50).
class ConfigWeb : public testing::Test {
 protected:
  void SetUp() override {
    saved_cfg_ = *pCfg;
    sd_ = DVR_GetStateDesc();
    // The state descriptor is not restored in TearDown, so model, brand and channel counts are set
    // afresh here.
    sd_->model_id = 0;
    sd_->brand_id = 0;
    sd_->total_chnr = 4;
    sd_->total_ipcam = 0;
    for (const char* d : {"/mtd1/conf", "/etc/appWeb", "/upgrade/net", "/var/run", "/mtd0/data/web"})
      std::filesystem::create_directories(root_.path() + d);
    testutil::WriteFile(root_.path() + "/board/settings", kLoopbackUp);
    // Has to follow the write above, or the board would not see the new interface text.
    SIM_ReloadSettings();
    auto* users = reinterpret_cast<tUserRecord*>(pCfg->raw + kCfgUsers);
    // Clears the leftover accounts, so the two below are the whole user list.
    for (int i = 0; i < kCfgUserCount; ++i) users[i] = tUserRecord{};
    users[0] = tUserRecord{1, 8, 0, 0, "admin", "PW"};
    users[1] = tUserRecord{1, 4, 0, 0, "guest", "GPW"};
    pCfg->raw[kCfgPassword] |= 1;
    // Menu access for a user; the tree's page for the administrator alone.
    auto* privs = reinterpret_cast<tPrivEntry*>(pCfg->raw + kCfgPrivs);
    privs[5].level = 4;
    privs[6].level = 8;
    BuildTree();
    // A language chosen by a request stays set for the process, so an earlier test could leave
    // another one behind.
    RMT_SetLanguage(0);
  }
  void TearDown() override {
    // The server goes first, while the hooks and configuration it works with are still those of
    // the test.
    if (created_) RMT_Destroy();
    RMT_ResetCfgOps();
    CORE_ResetWebUsersOps();
    *pCfg = saved_cfg_;
  }
  void Serve() {
    CORE_WebUsersOps()->RMT_ChangePassword = RMT_ChangePassword;
    DVR_ExportWebUsers(sd_, 1);
    RMT_RebuildConf(kRmtConfPath);
    // Port 0 lets the system pick a free port; the number picked is read back from web.port below.
    RMT_SetListenPort(0, kRmtConfPath);
    // A test may serve several times. A port file left by the last server would end the wait below
    // at once with the old port.
    unlink((root_.path() + "/var/run/web.port").c_str());
    param_ = {4, 0, 120, sd_, nullptr, ReadyAtOnce, 0, nullptr};
    // A failed ASSERT leaves Serve but not the calling test. created_ is then still false, so
    // TearDown does not destroy a server that never started.
    ASSERT_EQ(RMT_Create(&param_), 0);
    created_ = true;
    ASSERT_TRUE(testutil::WaitUntil([&] { return !testutil::ReadFile(root_.path() + "/var/run/web.port").empty(); }));
    port_ = atoi(testutil::ReadFile(root_.path() + "/var/run/web.port").c_str());
  }
  Reply Curl(const std::string& path, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-g", "--max-time", "60", "-w", "\n%{http_code}"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("http://127.0.0.1:" + std::to_string(port_) + path);
    const std::string out = testutil::Run(argv, {}, 90000).out;
    // The status follows the last newline, which curl's -w option added; newlines in the body are
    // left alone. Output "a\r\n\n200" gives body "a\r\n" and code 200. Without a connection curl
    // prints 000, so the code is 0.
    const size_t nl = out.rfind('\n');
    return {atoi(out.c_str() + nl + 1), out.substr(0, nl)};
  }
  // Returns the session id, or an empty string if the login was refused.
  std::string Login(const std::string& user, const std::string& pw) {
    return Between(Curl("/auth/login", {"--digest", "-u", user + ":" + pw}).body, "<p>ID=[", "]</p>");
  }
  // Authenticates by Digest alone and carries no session, so a form that asks for one refuses it.
  Reply Admin(const std::string& path) { return Curl(path, {"--digest", "-u", "admin:PW"}); }

  testutil::TempRoot root_;
  tDVRConfig saved_cfg_;
  StateDesc* sd_ = nullptr;
  // Handed to RMT_Create by address; as a member it lives on after Serve returns.
  tRmtCreateParam param_{};
  // A test that destroys the server itself must clear this, or TearDown destroys it again.
  bool created_ = false;
  int port_ = 0;
};

}  // namespace cfgfix
