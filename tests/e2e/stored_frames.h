// One channel's stored video read back from a recorder's disks, in record
// order, for whole-program tests that decode what was recorded.
#pragma once

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/rec_callbacks.h"
#include "store/store_records.h"
#include "test_util.h"

namespace e2e {

struct StoredFrame {
  bool key = false;
  std::string es;  // the picture's bytes, stream header and padding taken off
};
struct StoredVideo {
  std::vector<StoredFrame> frames;
  std::vector<std::string> faults;  // records that point past their image file
};

inline StoredVideo ReadStoredVideo(const std::string& root, int channel) {
  namespace fs = std::filesystem;
  StoredVideo out;
  std::vector<fs::path> idx_files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    if (it->is_regular_file(ec) && p.extension() == ".idx" && p.filename().string().rfind("IDX", 0) == 0 &&
        p.parent_path().parent_path().filename() == "INDEX")
      idx_files.push_back(p);
  }
  // Files of one folder numbered in the order they were opened.
  std::sort(idx_files.begin(), idx_files.end(), [](const fs::path& a, const fs::path& b) {
    if (a.parent_path() != b.parent_path()) return a.parent_path() < b.parent_path();
    return std::stol(a.stem().string().substr(3)) < std::stol(b.stem().string().substr(3));
  });
  for (const fs::path& idx : idx_files) {
    const fs::path img = idx.parent_path().parent_path().parent_path() / "IMAGE" / idx.parent_path().filename() /
                         ("IMG" + idx.stem().string().substr(3) + ".dvr");
    const std::string index = testutil::ReadFile(idx), image = testutil::ReadFile(img);
    for (size_t off = 0; off + sizeof(record_index) <= index.size(); off += sizeof(record_index)) {
      record_index r;
      memcpy(&r, index.data() + off, sizeof r);
      const uint32_t at = r.image_offset, size = r.video_size;
      if (size == 0 || static_cast<int>(STORE_ChannelOfWord(r.channel_word)) != channel) continue;
      if (uint64_t{at} + size > image.size() || size < kPesHeaderLen) {
        out.faults.push_back(idx.string() + ": record at " + std::to_string(off) + " past the image");
        continue;
      }
      std::string es = image.substr(at + kPesHeaderLen, size - kPesHeaderLen);
      while (!es.empty() && es.back() == '\0') es.pop_back();  // the ring's 32-byte padding
      out.frames.push_back({r.frame_type == 1, es});
    }
  }
  return out;
}

}  // namespace e2e
