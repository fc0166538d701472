// The stream and bandwidth forms: what a session asks of the distributor
// (which picture types, which stream, which VStream level).
#include "web/rmt_stream_forms.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/byte_order.h"
#include "common/config_block.h"
#include "common/config_layout.h"
#include "common/state/state_desc.h"
#include "web/rmt_handler.h"
#include "web/rmt_main.h"
#include "web/rmt_session.h"
#include "web/rmt_stream.h"

namespace {

constexpr const char* kNotAvailable = "<p>Not available THREAD_ID</p>\r\n";
constexpr const char* kUnsupported = "<p>Unsupported</p>\r\n";
constexpr const char* kNeedDualOrV = "<p>command error: must be DualStream or VStream</p>\r\n";
constexpr const char* kNeedVStream = "<p>command error: must be VStream</p>\r\n";

}  // namespace

std::string RMT_FormValue(const char* query) {
  const char* q = query ? query : "";
  while (*q) {
    const char* end = strchr(q, '&');
    const size_t n = end ? static_cast<size_t>(end - q) : strlen(q);
    if (strncmp(q, "THREAD_ID=", 10) != 0) return std::string(q, n);
    if (!end) break;
    q = end + 1;
  }
  return "";
}

namespace {

bool starts(const std::string& v, const char* word) { return strncmp(v.c_str(), word, strlen(word)) == 0; }


void close_session(MaRequest* rq, int slot) {
  pthread_mutex_unlock(&gRMT.state[slot].mutex);
  maWriteStr(rq, kRmtPageEnd);
}

// A getter's slot: in use, or the not-available line written.
bool in_use(MaRequest* rq, const RMT_Session& s) {
  if (s.bUsed && !s.closing) return true;
  maWriteStr(rq, kNotAvailable);
  return false;
}

// The VStream rate texts of a model.
const char* const* vstream_rates() {
  static const char* const kHigh[] = {"768 kbps,", "576 kbps,", "384 kbps,", "192 kbps,", nullptr};
  static const char* const kModel6[] = {"768 kbps,", "576  kbps,", "384  kbps,", "192 kbps,", nullptr};
  static const char* const kModel128[] = {"high kbps,", "mid  kbps,", "low  kbps,", "poor kbps,", nullptr};
  static const char* const kModel8Mode1[] = {"2304 kbps,", "1728 kbps,", "1152 kbps,", "576 kbps,", nullptr};
  static const char* const kModel8Other[] = {"1280 kbps,", "960 kbps,", "640 kbps,", "320 kbps,", nullptr};
  const uint32_t model = gRMT.sd ? gRMT.sd->model_id : 0;
  switch (model) {
    case 96:
    case 104:
    case 120: return kHigh;
    case 6: return kModel6;
    case 128: return kModel128;
    case 8: {
      const uint32_t mode = pCfg ? (rd_be32(pCfg->raw, kCfgRecMode) >> 8) & 3 : 0;
      return mode == 1 ? kModel8Mode1 : mode == 2 ? kHigh : kModel8Other;
    }
    default: return nullptr;
  }
}

}  // namespace

void setBandwidth(MaRequest* rq, const char*, const char*, const char* query) {
  const std::string v = RMT_FormValue(query);
  const int slot = RMT_OpenSessionPage(rq);
  if (slot < 0) return;
  RMT_Session& s = gRMT.state[slot];
  if (starts(v, "HI")) {
    s.bAllowP = s.bAllowB = 1;
  } else if (starts(v, "MIDDLE")) {
    s.bAllowP = 1, s.bAllowB = 0;
  } else if (starts(v, "LOW")) {
    s.bAllowP = s.bAllowB = 0;
  }
  const bool known = starts(v, "HI") || starts(v, "MIDDLE") || starts(v, "LOW");
  maWriteStr(rq, known ? kRmtSuccess : "<p>command error: must be HI, MIDDLE or LOW</p>\r\n");
  bw_calcualte(kBwReset, slot, 0, -1);
  close_session(rq, slot);
}

void getBandwidth(MaRequest* rq, const char*, const char*, const char*) {
  const int slot = RMT_OpenSessionPage(rq);
  if (slot < 0) return;
  const RMT_Session& s = gRMT.state[slot];
  if (in_use(rq, s))
    maWriteFmt(rq, "<p>Bandwidth:[%s]</p>\r\n", s.bAllowP && s.bAllowB ? "HI" : s.bAllowP ? "MIDDLE" : "LOW");
  close_session(rq, slot);
}

void setStreamType(MaRequest* rq, const char*, const char*, const char* query) {
  const std::string v = RMT_FormValue(query);
  const int slot = RMT_OpenSessionPage(rq);
  if (slot < 0) return;
  RMT_Session& s = gRMT.state[slot];
  if (starts(v, "NormalStream")) {
    s.streamType = 0;
    maWriteStr(rq, kRmtSuccess);
  } else if (starts(v, "DualStream")) {
    s.streamType = 0;
    maWriteStr(rq, kUnsupported);
  } else if (starts(v, "VStream")) {
    const bool ok = RMT_SecondStreamModel(true);
    s.streamType = ok ? 1 : 0;
    maWriteStr(rq, ok ? kRmtSuccess : kUnsupported);
  } else {
    maWriteStr(rq, "<p>command error: must be StreamType</p>\r\n");
  }
  close_session(rq, slot);
}

void getStreamType(MaRequest* rq, const char*, const char*, const char*) {
  static const char* const kNames[] = {"NormalStream", "VStream", "DualStream"};
  const int slot = RMT_OpenSessionPage(rq);
  if (slot < 0) return;
  const RMT_Session& s = gRMT.state[slot];
  if (in_use(rq, s)) maWriteFmt(rq, "<p>StreamType=[%s]</p>\r\n", kNames[s.streamType < 3 ? s.streamType : 0]);
  close_session(rq, slot);
}

void getStreamItem(MaRequest* rq, const char*, const char*, const char* query) {
  const std::string v = RMT_FormValue(query);
  const int slot = RMT_OpenSessionPage(rq);
  if (slot < 0) return;
  if (!in_use(rq, gRMT.state[slot])) {
  } else if (starts(v, "DualStream")) {
    maWriteStr(rq, "<p>StreamPPS=[1,3,]</p>\r\n<p>StreamKBR=[");
    for (int kb = 1; kb <= 5; ++kb) maWriteFmt(rq, "%d KB,", kb);
    maWriteStr(rq, "]</p>\r\n");
  } else if (starts(v, "VStream")) {
    maWriteStr(rq, "<p>StreamPPS=[1,]</p>\r\n<p>StreamKBR=[");
    if (const char* const* rates = vstream_rates())
      for (; *rates; ++rates) maWriteStr(rq, *rates);
    maWriteStr(rq, "]</p>\r\n");
  } else {
    maWriteStr(rq, kNeedDualOrV);
  }
  close_session(rq, slot);
}

void setStreamPPS(MaRequest* rq, const char*, const char*, const char* query) {
  const std::string v = RMT_FormValue(query);
  const int slot = RMT_OpenSessionPage(rq);
  if (slot < 0) return;
  maWriteStr(rq, starts(v, "DualStream") || starts(v, "VStream") ? kRmtSuccess : kNeedDualOrV);
  close_session(rq, slot);
}

void getStreamPPS(MaRequest* rq, const char*, const char*, const char* query) {
  const std::string v = RMT_FormValue(query);
  const int slot = RMT_OpenSessionPage(rq);
  if (slot < 0) return;
  if (!in_use(rq, gRMT.state[slot])) {
  } else if (starts(v, "DualStream") || starts(v, "VStream")) {
    maWriteFmt(rq, "<p>StreamPPS=[%d]</p>\r\n", 1);
  } else {
    maWriteStr(rq, kNeedDualOrV);
  }
  close_session(rq, slot);
}

void setStreamLevel(MaRequest* rq, const char*, const char*, const char* query) {
  const std::string v = RMT_FormValue(query);
  const int slot = RMT_OpenSessionPage(rq);
  if (slot < 0) return;
  RMT_Session& s = gRMT.state[slot];
  if (starts(v, "VStream")) {
    const long level = strtol(v.c_str() + 7, nullptr, 10);
    s.vstreamLevel = static_cast<uint8_t>(level);
    // Frames passed of each cycle of a channel's frames.
    s.vsPass = level == 0 ? 1 : level == 1 ? 3 : 1;
    s.vsCycle = level == 0 ? 1 : level == 1 ? 4 : level == 2 ? 2 : 4;
    maWriteStr(rq, kRmtSuccess);
  } else {
    maWriteStr(rq, kNeedVStream);
  }
  close_session(rq, slot);
}

void getStreamLevel(MaRequest* rq, const char*, const char*, const char* query) {
  const std::string v = RMT_FormValue(query);
  const int slot = RMT_OpenSessionPage(rq);
  if (slot < 0) return;
  if (!in_use(rq, gRMT.state[slot])) {
  } else if (starts(v, "VStream")) {
    maWriteFmt(rq, "<p>VStreamLevel=[%d]</p>\r\n", gRMT.state[slot].vstreamLevel);
  } else {
    maWriteStr(rq, kNeedVStream);
  }
  close_session(rq, slot);
}
