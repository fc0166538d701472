// Shared set-up of the configuration tests: a temp root, the factory image
// in the running block and a known unit.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "common/config_block.h"
#include "common/config_default.h"
#include "common/config_ops.h"
#include "common/config_store.h"
#include "common/state/state_desc.h"
#include "ipcam/ipcam_install.h"
#include "net/net_install.h"
#include "store/purge.h"
#include "store/store_install.h"
#include "ui/ipc_link.h"
#include "test_util.h"

constexpr uint32_t kRunningVersion = 0xD6011234;

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store runs with its real neighbours above it, as the program does.
    IPCAM_InstallOps();
    NET_InstallOps();
    STORE_InstallOps();
    StateDesc* sd = DVR_GetStateDesc();
    sd->brand_id = 1;
    sd->model_id = 0;
    sd->total_chnr = 16;
    sd->cur_mon = 0;
    sd->eth1_present = 0;
    sd->frame_budget = 0;
    sd->rec_quality_base = sd->rec_quality_step = 0;
    sd->first_remote_id = 0;
    for (MonDesc& m : sd->mon) {
      m.ipc = nullptr;
      m.palette = 3;
    }
    CFG_FactoryImage(pCfg);
    wr_be32(pCfg->raw, 0, kRunningVersion);
    CFG_SetBootLoadFlag(-1);
    set_purge_stop_file_no(0, 0);
  }
  std::string Host(const char* board) const { return root_.path() + board; }
  std::string Read(const char* board) const { return testutil::ReadFile(Host(board)); }
  bool Exists(const char* board) const {
    struct stat st;
    return stat(Host(board).c_str(), &st) == 0;
  }
  void Write(const char* board, const std::string& bytes) const {
    ASSERT_TRUE(testutil::WriteFile(Host(board), bytes));
  }
  static std::string Bytes(const tDVRConfig& c) {
    return std::string(reinterpret_cast<const char*>(c.raw), kDVRConfigSize);
  }
  static void Brand(int id) { DVR_GetStateDesc()->brand_id = id; }

  testutil::TempRoot root_;
};

// Records the channel tables sent to monitor 0's front end; the whole road
// to a stand-in front end is the interface's own test.
struct GuiSpy {
  int count = 0;
  uint32_t msg = 0, arg = 0;
  tIPC link{};
  int (*saved)(tIPC*, uint32_t, int) = CFG_UiOps()->IPC_SendChTables;
  static inline GuiSpy* self = nullptr;
  GuiSpy() {
    self = this;
    CFG_UiOps()->IPC_SendChTables = [](tIPC* l, uint32_t m, int prio) {
      if (l != &self->link) return -1;
      ++self->count;
      self->msg = m;
      self->arg = static_cast<uint32_t>(prio);
      return 1;
    };
    DVR_GetStateDesc()->mon[0].ipc = &link;
  }
  ~GuiSpy() {
    DVR_GetStateDesc()->mon[0].ipc = nullptr;
    CFG_UiOps()->IPC_SendChTables = saved;
  }
};
