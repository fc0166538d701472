// What a recorder left on its disks, read back by the whole-program tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "store/store_records.h"
#include "test_util.h"

namespace e2e {

namespace fs = std::filesystem;

// What the index files under dir (recursively, links not followed) hold.
// The record times one index file spans.
struct FileSpan {
  std::string idx;
  uint32_t first = 0, last = 0;
};
struct Recorded {
  int files = 0;
  long records = 0;  // index records
  std::set<uint32_t> channels;  // channels with video
  std::vector<std::string> faults;
  std::vector<FileSpan> spans;  // files with records
};
inline Recorded ReadRecords(const fs::path& dir, bool whole) {
  Recorded out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path idx = it->path();
    if (!it->is_regular_file(ec) || idx.extension() != ".idx" || idx.filename().string().rfind("IDX", 0) != 0)
      continue;
    ++out.files;
    // .../INDEX/DIRn/IDXm.idx pairs with .../IMAGE/DIRn/IMGm.dvr, and an
    // event's PRE_INDEX file with its PRE_IMAGE file.
    const bool event = idx.parent_path().parent_path().filename() == "PRE_INDEX";
    const fs::path img = idx.parent_path().parent_path().parent_path() / (event ? "PRE_IMAGE" : "IMAGE") /
                         idx.parent_path().filename() / ("IMG" + idx.stem().string().substr(3) + ".dvr");
    const std::string bytes = testutil::ReadFile(idx);
    std::error_code size_ec;  // keeps the walk's own error apart
    const uintmax_t img_size = fs::file_size(img, size_ec);
    if (size_ec) {
      out.faults.push_back(idx.string() + ": no image file");
      continue;
    }
    if (whole && bytes.size() % sizeof(record_index) != 0)
      out.faults.push_back(idx.string() + ": " + std::to_string(bytes.size()) + " bytes");
    FileSpan span{idx.string()};
    for (size_t off = 0; off + sizeof(record_index) <= bytes.size(); off += sizeof(record_index)) {
      record_index r;
      memcpy(&r, bytes.data() + off, sizeof(r));
      const uint32_t t = r.rec_time;
      if (span.first == 0 || t < span.first) span.first = t;
      if (t > span.last) span.last = t;
      if (uint64_t(r.image_offset) + r.video_size + r.audio_size > img_size)
        out.faults.push_back(idx.string() + ": record at " + std::to_string(off) + " past the image");
      ++out.records;
      if (r.video_size) out.channels.insert(STORE_ChannelOfWord(r.channel_word));
    }
    if (span.first) out.spans.push_back(span);
  }
  return out;
}

}  // namespace e2e
