// Board console command `rec`: what the recorder has put on its disks so
// far, read from the index files under each mounted recording disk, so a
// person or a test can tell when recording has begun without a clock.
#include "sim/store_console.h"

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "hal/root_path.h"
#include "sim/board.h"
#include "store/store_records.h"

namespace fs = std::filesystem;

namespace {

struct DiskFigures {
  long files = 0;
  long records = 0;
  std::set<uint32_t> channels;  // channels with video
};

// Whole records only: the writer may be half-way through the last one.
void read_index(const fs::path& idx, DiskFigures* d) {
  std::ifstream in(idx, std::ios::binary);
  record_index r;
  ++d->files;
  while (in.read(reinterpret_cast<char*>(&r), sizeof r)) {
    ++d->records;
    if (r.video_size) d->channels.insert(STORE_ChannelOfWord(r.channel_word));
  }
}

std::string channel_list(const std::set<uint32_t>& chs) {
  std::string out;
  for (uint32_t c : chs) {
    if (!out.empty()) out += ',';
    out += std::to_string(c);
  }
  return out.empty() ? "-" : out;
}

int cmd_rec(const std::vector<std::string>& args, std::vector<std::string>* reply) {
  if (args.size() != 1) {
    reply->push_back("ERR usage: rec");
    return -1;
  }
  std::error_code ec;
  std::set<uint32_t> all;
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(ROOT_Dir(), ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("ext_", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    DiskFigures d;
    const fs::path top = fs::path(ROOT_Dir()) / name;
    for (const char* tree : {"INDEX", "PRE_INDEX"}) {
      std::error_code walk;
      // Links are not followed: a disk is read as the recorder keeps it.
      for (fs::recursive_directory_iterator it(top / tree, walk), end; !walk && it != end; it.increment(walk))
        if (it->is_regular_file(walk) && it->path().extension() == ".idx") read_index(it->path(), &d);
    }
    all.insert(d.channels.begin(), d.channels.end());
    char line[160];
    snprintf(line, sizeof line, "disk /%s files %ld records %ld channels %s", name.c_str(), d.files, d.records,
             channel_list(d.channels).c_str());
    reply->push_back(line);
  }
  reply->push_back(std::string("recording ") + (all.empty() ? "no" : "yes") + " channels " + channel_list(all));
  return 0;
}

}  // namespace

void SIM_RegisterStoreCommands() {
  SIM_RegisterCommand("rec", "what the disks hold: per disk index files, records and channels with video", cmd_rec);
}
