// Stores for the export generators' tests: record files of real encoded
// frames (or planted bytes) with their stored stream header, audio blocks,
// titles and texts, laid out as the record writers leave them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/rec_callbacks.h"
#include "export/export_gen.h"
#include "sim/standin_codec.h"
#include "store/playback_frame.h"
#include "store/store_builder.h"
#include "store/store_fixture.h"

namespace exptest {

struct XFrame {
  int32_t t = 0;
  uint32_t ch = 0;
  std::vector<uint8_t> video;  // as stored: stream header, then the frame
  std::vector<uint8_t> audio;  // as stored
  uint8_t type = 1;
  uint32_t mask = 0;
  uint32_t version = kRecordIndexVersion;
  uint16_t w = 0, h = 0;
  std::string title;
  std::string text;       // the 96-byte text block
  uint32_t video_size = 0;  // non-zero: planted in the record instead
  uint32_t audio_size = 0;
};

// A stored frame: the stream header of stream id base, then es.
inline std::vector<uint8_t> Stored(int base, const std::vector<uint8_t>& es, bool key) {
  std::vector<uint8_t> v(kPesHeaderLen + es.size());
  DVR_BuildPesHeader(v.data(), key ? 1 : 2, static_cast<uint32_t>(es.size()), 0, base, 0, 0);
  std::copy(es.begin(), es.end(), v.begin() + kPesHeaderLen);
  return v;
}

// n frames of a channel, one a second from t0 in groups of fps, encoded.
inline std::vector<XFrame> Encoded(SimCodec codec, int base, uint32_t ch, int32_t t0, int n, int w = 176,
                                   int h = 144, int per_second = 5) {
  std::vector<SimFrame> enc;
  SIM_EncodeGop(codec, w, h, static_cast<int>(ch), t0, n, &enc);
  std::vector<XFrame> out;
  for (int i = 0; i < static_cast<int>(enc.size()); ++i) {
    XFrame f;
    f.t = t0 + i / per_second;
    f.ch = ch;
    f.video = Stored(base, enc[static_cast<size_t>(i)].data, enc[static_cast<size_t>(i)].key);
    f.type = enc[static_cast<size_t>(i)].key ? 1 : 2;
    out.push_back(f);
  }
  return out;
}

// A frame of planted bytes (video of size n after a stream header).
inline XFrame Plain(int32_t t, uint32_t ch, size_t n, int base = kPesH264) {
  XFrame f;
  f.t = t;
  f.ch = ch;
  std::vector<uint8_t> es(n);
  for (size_t i = 0; i < n; ++i) es[i] = static_cast<uint8_t>(t * 7 + ch * 13 + i);
  f.video = Stored(base, es, true);
  f.w = 352;
  f.h = 240;
  return f;
}

inline void WritePair(const char* idx_path, const char* img_path, const std::vector<XFrame>& frames) {
  storetest::MakeDirs(std::string(idx_path).substr(0, std::string(idx_path).rfind('/')));
  storetest::MakeDirs(std::string(img_path).substr(0, std::string(img_path).rfind('/')));
  std::vector<uint8_t> img;
  std::vector<record_index> idx;
  for (const XFrame& f : frames) {
    record_index r{};
    r.rec_time = static_cast<uint32_t>(f.t);
    r.image_offset = static_cast<uint32_t>(img.size());
    r.video_size = f.video_size ? f.video_size : static_cast<uint32_t>(f.video.size());
    r.audio_size = f.audio_size ? f.audio_size : static_cast<uint32_t>(f.audio.size());
    r.version = f.version;
    r.channel_word = STORE_ChannelWord(f.ch);
    r.audio_mask = f.mask;
    r.frame_type = f.type;
    r.width = f.w;
    r.height = f.h;
    memcpy(r.text_block, f.text.data(), std::min(f.text.size(), sizeof r.text_block));
    img.insert(img.end(), f.video.begin(), f.video.end());
    img.insert(img.end(), f.audio.begin(), f.audio.end());
    if (f.version <= kRecordIndexExVersion) {
      record_index_ex ex{};
      memcpy(ex.title, f.title.data(), std::min(f.title.size(), sizeof ex.title));
      const auto* b = reinterpret_cast<const uint8_t*>(&ex);
      img.insert(img.end(), b, b + sizeof ex);
    } else {
      memcpy(r.title, f.title.data(), std::min(f.title.size(), sizeof r.title));
    }
    idx.push_back(r);
  }
  int fd = ROOT_Open(idx_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!idx.empty()) (void)!write(fd, idx.data(), idx.size() * sizeof(record_index));
  close(fd);
  fd = ROOT_Open(img_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!img.empty()) (void)!write(fd, img.data(), img.size());
  close(fd);
}

// A store on disk 0 (and 1), a request over it, and readers of the output.
class ExportStore {
 public:
  storetest::StoreRoot root{{0, 1}};
  storetest::Store store;
  tExpInfo info{};

  ExportStore() {
    ROOT_Mkdir("/exp", 0755);
    snprintf(info.TmpDir, sizeof info.TmpDir, "/exp/");
    snprintf(info.FakeDir, sizeof info.FakeDir, "/20240101/120000/");
    snprintf(info.NormalList, sizeof info.NormalList, "/tmp/n.lst");
    snprintf(info.EventList, sizeof info.EventList, "/tmp/e.lst");
    info.DataType = kExpDataNormal;
    info.sChannel = 0xFFFFFFFFu;
    info.sTime = 0;
    info.eTime = 0x7FFFFFFF;
    info.ChannelCount = 16;
    EXP_ResetGenOps();
    EXP_GenOps()->DVR_GetTimeString = [](int kind, char* buf, int size, time_t* t) {
      snprintf(buf, static_cast<size_t>(size), "T%d:%ld", kind, static_cast<long>(*t));
      return 0;
    };
  }
  ~ExportStore() {
    EXP_ResetGenOps();
    EXP_SetRollOverBytes(0);
  }

  // A normal record file; the store's list is rebuilt.
  void File(int mount, uint64_t no, const std::vector<XFrame>& frames) {
    std::vector<storetest::Frame> stub;
    for (const XFrame& f : frames) stub.push_back(storetest::Frame{f.t});
    store.AddFile(mount, no, stub);
    char idx[128], img[128];
    const std::string mp = storetest::MountPoint(mount);
    STORE_IndexPath(idx, sizeof idx, mp.c_str(), false, no);
    STORE_ImagePath(img, sizeof img, mp.c_str(), false, no);
    WritePair(idx, img, frames);
    store.BuildList();
  }
  // An event's own recording and its table entry; its row for the request.
  ent_list_row Event(int mount, uint64_t no, const std::vector<XFrame>& pre, const ent_local_db_struct& e,
                     uint32_t ch) {
    store.AddEvent(mount, no, {}, e);
    if (!pre.empty()) {
      char idx[128], img[128];
      const std::string mp = storetest::MountPoint(mount);
      STORE_IndexPath(idx, sizeof idx, mp.c_str(), true, no);
      STORE_ImagePath(img, sizeof img, mp.c_str(), true, no);
      WritePair(idx, img, pre);
    }
    store.BuildList();
    return ent_list_row{static_cast<int32_t>(static_cast<uint32_t>(e.event_time)), 1, ch,
                        static_cast<uint16_t>(mount), static_cast<uint16_t>(e.pre_alarm_word), no};
  }
  std::string Out(const std::string& rel) const { return testutil::ReadFile(ROOT_Path(("/exp/" + rel).c_str())); }
  bool Exists(const std::string& rel) const {
    struct stat st;
    return ROOT_Stat(("/exp/" + rel).c_str(), &st) == 0;
  }
  std::string Host(const std::string& rel) const { return ROOT_Path(("/exp/" + rel).c_str()); }
};

// One parsed DRV record.
struct DrvRec {
  FrameHeader h;
  bool has_extra = false;
  FrameExtraBlock e{};
  std::string payload;
};

inline std::vector<DrvRec> ParseDrv(const std::string& b) {
  std::vector<DrvRec> out;
  size_t at = 0;
  while (at + sizeof(FrameHeader) <= b.size()) {
    DrvRec r;
    memcpy(&r.h, b.data() + at, sizeof r.h);
    at += sizeof r.h;
    const uint32_t ext = static_cast<uint32_t>(r.h.w16) & kHdr16ExtraSizeMask;
    if (ext) {
      if (ext != sizeof r.e || at + ext > b.size()) break;
      memcpy(&r.e, b.data() + at, sizeof r.e);
      r.has_extra = true;
      at += ext;
    }
    const uint32_t n = r.h.data_size;
    if (at + n > b.size()) break;
    r.payload = b.substr(at, n);
    at += n;
    out.push_back(r);
  }
  return out;
}

}  // namespace exptest
