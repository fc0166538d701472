// Weak stand-ins for the neighbours declared in mount_standin.h. They do the
// least the mount table needs, through the same seams the owners use.
#include "store/mount_standin.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "common/root_path.h"
#include "hal/hal.h"

#define WEAK __attribute__((weak))

namespace {

struct ScsiAnswer {
  std::string model;
  int host_type = 0;
  bool ready = true;
};
std::mutex g_mu;
std::map<std::string, ScsiAnswer> g_scsi;  // by disk node
std::string g_cur_mp;
std::atomic<int> g_node_clears{0};
std::recursive_mutex g_nas_mu;

// "/dev/sdc1" and "sdc" both name disk "/dev/sdc".
std::string disk_node(const char* name) {
  std::string s = strncmp(name, "/dev/", 5) == 0 ? name : std::string("/dev/") + name;
  while (!s.empty() && s.back() >= '0' && s.back() <= '9') s.pop_back();
  return s;
}

}  // namespace

void MT_StandinSetScsi(const char* sd, const char* model, int host_type, bool ready) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_scsi[disk_node(sd)] = {model ? model : "", host_type, ready};
}

void MT_StandinClearScsi() {
  std::lock_guard<std::mutex> lk(g_mu);
  g_scsi.clear();
}

int MT_StandinRecordNodeClears() { return g_node_clears.load(); }

WEAK int get_partition_block_size(const char* partition_name, uint64_t* size) {
  if (!partition_name || !size) return -1;
  FILE* f = ROOT_Fopen("/proc/partitions", "r");
  if (!f) return -1;
  char line[128];
  while (fgets(line, sizeof(line), f)) {
    const char* p = strstr(line, partition_name);
    if (!p) continue;
    unsigned major = 0, minor = 0;
    unsigned long long blocks = 0;
    if (sscanf(line, "%u %u %llu", &major, &minor, &blocks) == 3) *size = blocks * 1024ULL;
    break;
  }
  fclose(f);
  return 0;
}

WEAK int get_mount_point_of_device(const char* device, char* mount_point) {
  if (!device || !mount_point) return -1;
  FILE* f = ROOT_Fopen("/proc/mounts", "r");
  if (!f) return -1;
  char line[512], dev[256], mp[256];
  int rc = -1;
  while (rc != 0 && fgets(line, sizeof(line), f)) {
    if (sscanf(line, "%255s %255s", dev, mp) == 2 && strcmp(dev, device) == 0) {
      snprintf(mount_point, 256, "%s", mp);
      rc = 0;
    }
  }
  fclose(f);
  return rc;
}

WEAK int sd_to_sg(const char* sd, char* sg) {
  if (!sd || !sg) return -1;
  std::lock_guard<std::mutex> lk(g_mu);
  auto it = g_scsi.find(disk_node(sd));
  if (it == g_scsi.end()) return -1;
  snprintf(sg, 16, "/dev/sg%c", it->first.back());
  return 0;
}

namespace {
const ScsiAnswer* by_sg(const char* sg) {
  for (auto& [node, a] : g_scsi)
    if (sg && node.back() == sg[strlen(sg) - 1]) return &a;
  return nullptr;
}
}  // namespace

WEAK int scsi_inq(const char* sg, char* model, int* host_type) {
  std::lock_guard<std::mutex> lk(g_mu);
  const ScsiAnswer* a = by_sg(sg);
  if (!a) return -1;
  if (model) snprintf(model, 41, "%s", a->model.c_str());
  if (host_type) *host_type = a->host_type;
  return 0;
}

WEAK int scsi_test_unit_ready(const char* sg) {
  std::lock_guard<std::mutex> lk(g_mu);
  const ScsiAnswer* a = by_sg(sg);
  return a && a->ready ? 0 : -1;
}

WEAK int set_cur_mp(const char* mount_point) {
  if (!mount_point) return -1;
  std::lock_guard<std::mutex> lk(g_mu);
  g_cur_mp = mount_point;
  return 0;
}

WEAK int get_cur_mp(char* mount_point) {
  if (!mount_point) return -1;
  std::lock_guard<std::mutex> lk(g_mu);
  memset(mount_point, 0, 256);
  snprintf(mount_point, 256, "%s", g_cur_mp.c_str());
  return 0;
}

WEAK void record_forget_node() { g_node_clears++; }

// Stand-in nodes are a bare pair of links.
struct file_db_node {
  file_db_node* next;
  file_db_node* prev;
};

file_db_node* MT_StandinNewNode(file_db_node* prev) {
  auto* n = new file_db_node{nullptr, prev};
  if (prev) prev->next = n;
  return n;
}

WEAK file_db_node* list_next_node(file_db_node* node) { return node ? node->next : nullptr; }
WEAK void list_free_node(file_db_node* node) { delete node; }

WEAK int DVR_HdStopSequence(int, int) { return 0; }
WEAK int DVR_HdStartSequence(int) { return 0; }
WEAK int JMB393_GetDiskRaidLevel(const char*) { return -1; }

// Shares are folders "/nas/<host><path>" under the root.
WEAK int NAS_Mount(const char* mount_point, const char* source) {
  if (!mount_point || !source) return 1;
  const char* colon = strchr(source, ':');
  if (!colon) return 1;
  std::string folder = "/nas/" + std::string(source, colon) + (colon[1] == '/' ? "" : "/") +
                       std::string(colon + 1);
  return hal_mount(folder.c_str(), mount_point, "nfs", 0, nullptr) == 0 ? 0 : 1;
}

WEAK int NAS_Search_All_NAS(const char*, UnitInfo** units) {
  if (units) *units = nullptr;
  return 0;
}
WEAK int NAS_ALL_MD_IS_Ready(const UnitInfo*) { return 0; }
WEAK int NAS_Get_MD_Mount_Src(const UnitInfo*, int, char*, void*) { return -1; }
WEAK int NAS_Add_NAS_DB(const UnitInfo*, const char*, const char*) { return 1; }
WEAK int NAS_Del_NAS_DB(const UnitInfo*) { return 0; }
WEAK int NAS_SaveID(const char*, const UnitInfo*) { return 0; }
WEAK void NAS_Lock() { g_nas_mu.lock(); }
WEAK void NAS_Unlock() { g_nas_mu.unlock(); }
