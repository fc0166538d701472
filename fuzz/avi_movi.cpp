// Stored packets appended to an AVI file as the export does, from disks
// that may be another unit's: the first byte picks the context (audio
// stream, codec, rate), then each packet is a control byte (bit 0: a second
// mark after it, bit 1: handed as a raw audio block, bits 2-7: caption
// length) and a piece (stream header, then frame bytes). The file is closed
// with its index.
#include <cstring>

#include "export/avi_writer.h"
#include "fuzz_support.h"
#include "hal/root_path.h"

namespace {

const char kCaption[] = "CH01 2026/12/15 22:00:00 Gate camera, north side, lane 2";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  static bool ready = false;
  if (!ready) {
    FUZZ_Root();
    FUZZ_MakeDir("/fz");
    ready = true;
  }
  static tAviHeader hdr{};  // the work buffer lives across runs, as across an export's files
  FuzzInput in(data, size);
  const uint8_t pick = in.U8();
  tAviCtx ctx{};
  ctx.codec = 0x80 + (pick & 7);
  ctx.has_video = 1;
  ctx.width = 352;
  ctx.height = 240;
  ctx.fps = (pick & 0x10) ? 25 : 30;
  if (pick & 0x20) {
    ctx.has_audio = 1;
    ctx.audio_format = 0x90 + ((pick >> 6) & 1);
    ctx.audio_rate = 8000;
    ctx.audio_block = 1024;
  }
  ctx.part = 1;
  if (AVILIBE(AVI_OPT_CREATE, &hdr, &ctx, const_cast<char*>("/fz/ch01-"), nullptr) != 0) return 0;
  while (in.Left()) {
    const uint8_t control = in.U8();
    const std::string piece = in.Piece();
    tAviData d{static_cast<uint32_t>(piece.size()), reinterpret_cast<const uint8_t*>(piece.data())};
    const size_t cap_len = (control >> 2) % sizeof(kCaption);
    const std::string caption(kCaption, cap_len);
    if (control & 2) AVILIBE(AVI_OPT_AUDIO, &hdr, &ctx, &d, nullptr);
    else AVILIBE(AVI_OPT_MOVI, &hdr, &ctx, &d, caption.c_str());
    if (control & 1) AVILIBE(AVI_OPT_MOVI, nullptr, &ctx, nullptr, nullptr);
  }
  AVILIBE(AVI_OPT_CLOSE, &hdr, &ctx, nullptr, nullptr);
  return 0;
}
