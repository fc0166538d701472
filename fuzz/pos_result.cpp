// What a disk's POS database answers a text query, as the page takes it:
// the mount table the disks are found in, the exception rules' names, and
// per disk a result table (lines of tab-separated cells, row 0 the column
// names, "NULL" a missing value) handed out by a scripted search; then the
// list's pages both ways, and the rows read against a window from the input.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "fuzz_support.h"
#include "menu/menu_install.h"
#include "menu/menu_records.h"
#include "menu/page_ops.h"
#include "menu/text_query_page.h"
#include "ui/menu_draw.h"
#include "ui/opt_index.h"

namespace {

// One result table per disk, in the order the disks are searched.
std::vector<std::vector<std::string>> g_cells;
std::vector<int> g_cols;
size_t g_next = 0;
std::vector<char*> g_ptrs;

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

void add_table(const std::string& text) {
  const std::vector<std::string> lines = split(text, '\n');
  const int cols = static_cast<int>(split(lines[0], '\t').size());
  std::vector<std::string> cells;
  for (const std::string& line : lines) {
    std::vector<std::string> c = split(line, '\t');
    c.resize(static_cast<size_t>(cols), "NULL");
    cells.insert(cells.end(), c.begin(), c.end());
  }
  g_cells.push_back(std::move(cells));
  g_cols.push_back(cols);
}

int search(char*** table, int* rows, int* cols, const tPosSearchCond*, int) {
  *table = nullptr;
  *rows = *cols = 0;
  if (g_next >= g_cells.size()) return 0;
  std::vector<std::string>& cells = g_cells[g_next];
  *cols = g_cols[g_next++];
  g_ptrs.clear();
  for (std::string& c : cells) g_ptrs.push_back(c == "NULL" ? nullptr : c.data());
  *table = g_ptrs.data();
  *rows = static_cast<int>(cells.size()) / *cols - 1;
  return 0;
}
void free_table(char**) {}
int no_mark() { return 0; }
void set_mark(int) {}
int open_db(int, const char*) { return 0; }
int step() { return 0; }

OptDesc* tree() {
  static OptDesc* root = [] {
    OptDesc* r = MENU_BuildTree();
    InitOptArray(r);
    MENU_InstallOps();
    return r;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FUZZ_Root();
  if (size > 1 << 16) return 0;
  tree();
  FuzzInput in(data, size);
  StateDesc* sd = DVR_GetStateDesc();
  const uint8_t flags = in.U8();
  sd->brand_id = flags & 1 ? 14 : 0;
  pCfg->raw[kCfgPos] = flags & 2 ? 1 : 0;
  const std::string mounts = in.Piece();
  FUZZ_WriteFile("/proc/mounts", mounts.data(), mounts.size());
  const std::string names = in.Piece();
  memcpy(pCfg->raw + kCfgPos + kPosGroupOn, names.data(), std::min(names.size(), kPosGroupSize * 16));
  g_cells.clear();
  g_cols.clear();
  g_next = 0;
  std::vector<std::string> tables;
  while (in.Left() > 4) tables.push_back(in.Piece());
  for (const std::string& t : tables) add_table(t);

  tMenuPosOps* pos = MENU_PosOps();
  pos->POS_SetReloadFlag = [](int) { return 1; };
  pos->POS_CloseFd = step;
  pos->POS_CloseDB = step;
  pos->POS_OpenDB = open_db;
  pos->POS_OpenFd = step;
  pos->POS_IsDbSearching = no_mark;
  pos->POS_SetDbSearching = set_mark;
  pos->POS_IsDbWriting = no_mark;
  pos->POS_SearchDB = search;
  pos->POS_FreeTable = free_table;
  pos->POS_ShowOSD = [] {};
  pos->POS_HideOSD = [] {};
  OptDesc* list = MENU_Rec(kOptPosList);
  OptCall(list, 0, kOptEvEnter, sd, 0);
  ListDesc* l = MENU_PosList();
  for (int d : {1, 1, 0, 0, 0}) {
    l->page_req = d;
    OptCall(list, 0, kOptEvListPage, sd, 0);
  }
  OptCall(list, 0, kOptEvLeave, sd, 0);

  // The same rows against a window that lets every time through.
  std::vector<tPosHit> hits;
  const int32_t tz = static_cast<int8_t>(flags) * 3600;
  g_next = 0;
  for (size_t i = 0; i < g_cells.size(); ++i) {
    char** table = nullptr;
    int rows = 0, cols = 0;
    search(&table, &rows, &cols, nullptr, 0);
    const size_t before = hits.size();
    const int n = MENU_PosTakeRows(table, rows, cols, INT32_MIN, INT32_MAX, tz, &hits);
    if (n < 0 || n > rows || hits.size() != before + static_cast<size_t>(n)) __builtin_trap();
  }
  MENU_ResetPosOps();
  sd->brand_id = 0;
  pCfg->raw[kCfgPos] = 0;
  return 0;
}
