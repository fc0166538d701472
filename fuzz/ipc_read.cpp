// The front end's byte stream as the link's receiver reads it: every
// message until the reader fails, then each one handed to the command
// handling as the receive-process thread would, against a small set of
// menu records (every argument type, a menu, a list page with its list).
// Keys go nowhere (no hand-off slot), so no command waits for a key loop.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "common/menu_options.h"
#include "common/state/state_desc.h"
#include "../tests/ui/menu_ring.h"
#include "fuzz_support.h"
#include "ui/ipc_command.h"
#include "ui/ipc_link.h"
#include "ui/menu_draw.h"

namespace {

struct Fixture {
  std::deque<OptDesc> recs;
  std::deque<std::array<const char*, kOptNameLanguages>> labels;
  std::deque<std::vector<int32_t>> vecs;
  std::vector<char> text = std::vector<char>(4096, 'x');
  std::vector<ListItem> rows = std::vector<ListItem>(5);
  ListDesc list{};
  OptDesc* page = nullptr;
  tIPC_Endpoint ep{};

  OptDesc* add(int id, uint32_t kind, uint32_t argtype, int count) {
    recs.emplace_back();
    OptDesc* o = &recs.back();
    labels.emplace_back();
    labels.back().fill(nullptr);
    labels.back()[0] = "item";
    o->label = labels.back().data();
    o->kind = kind;
    o->id = id;
    memset(o->palette, 0xFF, sizeof o->palette);
    if (kind == kOptValue) {
      vecs.emplace_back(static_cast<size_t>(count), 8);
      o->v.argtype = argtype;
      o->v.count = count;
      o->v.arg_vec = vecs.back().data();
      o->v.optlist = text.data();
    } else {
      o->p.col_cur = -1;
    }
    if (page && o != page) {
      menutest::AppendChild(page, o);
      o->home_parent = page;
    }
    SetOptArray(o);
    return o;
  }

  Fixture() {
    page = add(60, kOptSubmenu, 0, 0);
    const uint32_t types[] = {ARGTYPE_NONE, ARGTYPE_INT, ARGTYPE_STR, ARGTYPE_YESNO, ARGTYPE_ONOFF,
                              ARGTYPE_CAMLIST, ARGTYPE_HOUR_MIN, ARGTYPE_WEEKTIME, ARGTYPE_DATETIME,
                              ARGTYPE_VIRTKB, ARGTYPE_DST, ARGTYPE_STRLBL, ARGTYPE_DOIT};
    int id = 61;
    for (uint32_t t : types) add(id++, kOptValue, t, t == ARGTYPE_CAMLIST ? 32 : 4);
    add(271, kOptValue, ARGTYPE_HOUR_MIN, 1);
    add(284, kOptValue, ARGTYPE_STR, 48);
    add(3, kOptValue, ARGTYPE_VIRTKB, 1);
    add(70, kOptListPage, 0, 0);
    add(50, kOptListPage, 0, 0);
    add(215, kOptSubmenu, 0, 0);
    add(254, kOptSubmenu, 0, 0);
    add(485, kOptSubmenu, 0, 0);
    add(480, kOptSubmenu, 0, 0);
    list.col_cnt = 3;
    list.items = rows.data();
    list.count = static_cast<int32_t>(rows.size());
    list.paged = 1;
    StateDesc* sd = DVR_GetStateDesc();
    sd->curr_list = &list;
    sd->total_chnr = 16;
    ep.monitor = 0;
    ep.state = sd;
    strcpy(ep.path, "/var/MONITOR_00_IPC_DATA");
  }
};

int no_playback(const char*, int, int, int, const int*, int) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FUZZ_Root();
  static Fixture* fx = new Fixture;
  IPC_PlaybackOps()->Playback_IssueCommand = no_playback;
  const int fd = memfd_create("ipc_read", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  lseek(fd, 0, SEEK_SET);
  StateDesc* sd = DVR_GetStateDesc();
  for (int n = 0; n < 1000; ++n) {
    tIPC_Header hdr;
    tIPC_DataToServ* body = nullptr;
    const int got = IPC_Read(fd, &hdr, &body);
    if (got < 1) break;
    // Each command starts from the same records and list.
    for (std::vector<int32_t>& v : fx->vecs) std::fill(v.begin(), v.end(), 8);
    fx->list.count = static_cast<int32_t>(fx->rows.size());
    sd->curr_list = &fx->list;
    // The tables are written only while no monitor is in a menu.
    const bool tables = hdr.command >= kIPC_FromChTablesFirst && hdr.command <= kIPC_FromChTablesLast;
    sd->mon[0].cur_node = tables ? nullptr : fx->page;
    sd->mon[0].single_ch_idx = static_cast<int16_t>(hdr.state.single_ch);
    IPC_Command_Action(&fx->ep, sd, &hdr, body);
    free(body);
  }
  sd->mon[0].cur_node = nullptr;
  close(fd);
  FUZZ_EndRun();
  return 0;
}
