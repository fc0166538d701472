/*
 * Packs index records into big-endian "@6" headers, unpacks them again, and finds headers in a
 * file by scanning. Packing and unpacking share the bit layout, so a field moved in one direction
 * has to move in the other. The scan accepts a position by recomputing the first check byte, which
 * packing writes last, once the words it covers are final. The only shared state is a pair of
 * replaceable service pointers, used when packing for the local time and the audio channel number.
 */
#include "store/frame_header.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/debug_print.h"

// PAL bit 1 with picture code 2 selects entry 3 * 1 + 2 = 5, which is 720x576; code 1 without the
// PAL bit selects 352x240.
const FramePicture kFramePictureTable[6] = {
    {720, 240}, {352, 240}, {720, 480},  // NTSC
    {720, 288}, {352, 288}, {720, 576},  // PAL
};

namespace {

int default_to_local_time(uint32_t*) { return 0; }
int default_channel_count() { return 16; }

// These are never null, because the setter puts the default back in place of a null service, so
// DB_IndexToHdr calls them unchecked. Each pointer is atomic by itself, but the two are not
// exchanged as a pair.
std::atomic<int (*)(uint32_t*)> g_to_local_time{default_to_local_time};
std::atomic<int (*)()> g_channel_count{default_channel_count};

// Both ends are inclusive: 0 to 14 covers fifteen bytes and leaves out byte 15, where the result
// is stored.
uint8_t xor_bytes(const uint8_t* p, size_t from, size_t to) {
  uint8_t x = 0;
  for (size_t i = from; i <= to; ++i) x ^= p[i];
  return x;
}

const uint8_t* bytes(const FrameHeader* h) { return reinterpret_cast<const uint8_t*>(h); }

// Shifting a 32-bit word by 32 or more is undefined, and a flagged channel word can yield a
// channel up to 255, so larger channels read as a clear bit.
uint32_t channel_bit(uint32_t mask, uint32_t channel) {
  return channel < 32 ? (mask >> channel) & 1u : 0u;
}

// Candidate test of the file scan: a well-formed "@6" header with its check
// byte, a plausible size, frame type and time.
bool plausible_header(const uint8_t* p) {
  // Works on a copy because a candidate may start at any byte offset of the scan window.
  FrameHeader h;
  memcpy(&h, p, sizeof(h));
  if ((h.w0 & kHdr0MagicMask) != kHdr0Magic) return false;
  if (p[15] != DB_GetHdrChecksum(&h)) return false;
  if (h.data_size > kFrameMaxDataSize) return false;
  if (((h.w12 >> kHdr12FrameTypeShift) & 7u) > kFrameMaxType) return false;
  // The signed view rejects 0 and also times from 0x80000000 up.
  return static_cast<int32_t>(static_cast<uint32_t>(h.time)) > 0;
}

// Reads until len bytes are there, retrying after a signal. End of file and a read error both give
// a short count, so the caller has to compare it with len. The descriptor's position does not
// move, unlike in read_full.
ssize_t read_full_at(int fd, uint8_t* buf, size_t len, off_t at) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = pread(fd, buf + got, len - got, at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

ssize_t read_full(int fd, uint8_t* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = read(fd, buf + got, len - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

void DB_SetFrameHeaderServices(const FrameHeaderServices* services) {
  g_to_local_time = services && services->to_local_time ? services->to_local_time
                                                         : default_to_local_time;
  g_channel_count = services && services->channel_count ? services->channel_count
                                                        : default_channel_count;
}

uint8_t DB_GetHdrChecksum(const FrameHeader* h) {
  if (!h || (h->w0 & kHdr0MagicMask) != kHdr0Magic) return 0;
  return xor_bytes(bytes(h), 0, 14);
}

uint8_t DB_CheckHeader1(const FrameHeader* h) {
  if (!h) return 0;
  if (bytes(h)[0] != '@') {
    COM_HexDump("Wrong DB_HEADER_1", h, static_cast<int>(kFrameHeaderShortLen));
    return 0;
  }
  return xor_bytes(bytes(h), 0, 14);
}

int DB_IndexToHdr(void* /*unused*/, FrameHeader* h, FrameExtraBlock* e, const record_index* r,
                  int audio) {
  if (!h || !r) return -22;
  const bool a = audio != 0;
  // Clears the magic and bits 8-11 only; the other bits, such as the stream type, pass through
  // from the caller. This is why h has to arrive initialised.
  uint32_t w0 = (h->w0 & ~kHdr0MagicMask & ~0xF00u) | kHdr0Magic;

  uint32_t channel;
  if (a) {
    // An audio header carries the unit's channel count in the channel field instead of a camera
    // number: 16 with the default service. The skip_mask test further down uses this number too.
    channel = static_cast<uint32_t>(g_channel_count.load()());
    w0 &= ~kHdr0IpCamera;
  } else {
    uint32_t cw = r->channel_word;
    // A flagged word keeps the channel in its top byte, an unflagged one in its low five bits: an
    // unflagged 0x25 means channel 5.
    channel = (cw & kChannelWordFlag) ? cw >> 24 : cw & 31u;
    w0 = (w0 & ~kHdr0IpCamera) | (channel_bit(r->ref_mask, channel) ? kHdr0IpCamera : 0);
  }

  const uint16_t width = r->width, height = r->height;
  // 720x480 gives code 2, 720x240 code 0 and 352x240 code 1. Width 704 shares the codes of 720, so
  // DB_HdrToIndex returns such a record as 720 wide.
  uint32_t picture = (width == 720 || width == 704) ? (height > 479 ? 2u : 0u) : 1u;
  w0 = (w0 & ~(0xFu << kHdr0PictureShift)) | (picture << kHdr0PictureShift);
  h->w0 = w0;
  h->data_size = a ? static_cast<uint32_t>(r->audio_size) : static_cast<uint32_t>(r->video_size);
  // A local copy, because to_local_time converts in place and the record must keep its stored
  // time.
  uint32_t t = r->rec_time;

  const uint32_t ev = r->event_bits;
  uint32_t w12 = h->w12;
  // Every bit assigned below is cleared first, since the following steps only OR values in.
  // Leaving one out would let a reused header keep its old flag.
  w12 &= ~((31u << kHdr12ChannelShift) | (7u << kHdr12FrameTypeShift) | (63u << kHdr12RateShift) |
           kHdr12ExtraEnable | (1u << 17) | kHdr12Pal | kHdr12Recorded | kHdr12Audio |
           kHdr12DstEnabled | kHdr12ChannelFlag | kHdr12Event0 | kHdr12Event1 | kHdr12Event2);
  w12 |= (channel & 31u) << kHdr12ChannelShift;
  if (height == 576 || height == 288) w12 |= kHdr12Pal;
  w12 |= kHdr12Recorded | kHdr12ExtraEnable;
  if (a) w12 |= kHdr12Audio;
  if (channel_bit(r->skip_mask, channel)) w12 |= kHdr12ChannelFlag;
  if (ev & 1u) w12 |= kHdr12Event0;
  if (ev & 2u) w12 |= kHdr12Event1;
  if (ev & 4u) w12 |= kHdr12Event2;
  w12 |= (a ? 4u : (r->rate_code & 63u)) << kHdr12RateShift;
  w12 |= (r->frame_type & 7u) << kHdr12FrameTypeShift;

  uint32_t w16 = h->w16 & ~(kHdr16Event3 | kHdr16Event4 | kHdr16DstOutside);
  if (ev & 8u) w16 |= kHdr16Event3;
  if (ev & 16u) w16 |= kHdr16Event4;

  h->live_serial = static_cast<uint32_t>(r->live_serial);
  uint32_t enc = r->enc_word_c;
  // Moves bits 17-22 of the record word to bits 10-15 of w28: a word of 0x60000 gives (0x60000 >>
  // 17) & 63 = 3, stored as 0xC00.
  h->w28 = (h->w28 & ~(63u << kHdr28EncShift)) | (((enc >> 17) & 63u) << kHdr28EncShift);

  int dst = g_to_local_time.load()(&t);
  h->time = t;
  // A result of 1 sets only the enabled flag, 2 sets the outside flag as well, and 0 sets neither.
  if (dst != 0) {
    w12 |= kHdr12DstEnabled;
    if (((dst - 1) & 1) != 0) w16 |= kHdr16DstOutside;
  }

  // Without a matching block the size bits stay as the caller left them. ExtraEnable is set
  // regardless, so a cleared header then stands for 32 bytes and no extra block.
  if (e && e->type == 0u && e->length == kExtraBlockRestLen) {
    w16 = (w16 & ~kHdr16ExtraSizeMask) | kSuperExtraSize;
    // The title is copied as text of at most its 24 bytes; the text block
    // that follows at byte 20 leaves its first 12.
    uint8_t* at = reinterpret_cast<uint8_t*>(e) + offsetof(FrameExtraBlock, title);
    size_t n = strnlen(r->title, sizeof(r->title));
    memcpy(at, r->title, n);
    if (n < sizeof(r->title)) at[n] = 0;
    memcpy(e->text_block, r->text_block, sizeof(e->text_block));
  }
  h->w12 = w12;
  h->w16 = w16;

  uint8_t* p = reinterpret_cast<uint8_t*>(h);
  // The check bytes are the low bytes of w28 and w12, so they have to be written after those words
  // are stored.
  p[31] = xor_bytes(p, 16, 30);
  p[15] = xor_bytes(p, 0, 14);
  return 0;
}

int DB_HdrToIndex(const FrameHeader* h, const FrameExtraBlock* e, record_index* r) {
  if (!h || !r) return -22;
  memset(r, 0, sizeof(*r));
  const uint32_t w0 = h->w0, w12 = h->w12, w16 = h->w16;
  const uint32_t channel = (w12 >> kHdr12ChannelShift) & 31u;
  const uint32_t size = h->data_size;

  r->rec_time = static_cast<uint32_t>(h->time);
  if (w12 & kHdr12Audio) {
    r->audio_size = size;
    r->video_size = 0;
  } else {
    r->video_size = size;
  }
  r->channel_word = STORE_ChannelWord(channel);
  uint32_t ev = 0;
  if (w12 & kHdr12Event0) ev |= 1u;
  if (w12 & kHdr12Event1) ev |= 2u;
  if (w12 & kHdr12Event2) ev |= 4u;
  if (w16 & kHdr16Event3) ev |= 8u;
  if (w16 & kHdr16Event4) ev |= 16u;
  r->event_bits = ev;

  if (e) {
    // Never past the block the header announces.
    const size_t extra = w16 & kHdr16ExtraSizeMask;
    const uint8_t* block = reinterpret_cast<const uint8_t*>(e);
    const size_t text_at = offsetof(FrameExtraBlock, text_block);
    // With an announced size of 50, min(96, 50 - 20) copies 30 text bytes; with the usual 116 it
    // copies all 96. The rest stays zero from the memset.
    if (extra > text_at)
      memcpy(r->text_block, block + text_at, std::min(sizeof(r->text_block), extra - text_at));
    const size_t title_at = offsetof(FrameExtraBlock, title);
    if (extra > title_at) {
      size_t cap = std::min(sizeof(r->title), extra - title_at);
      const char* title = reinterpret_cast<const char*>(block + title_at);
      memcpy(r->title, title, strnlen(title, cap));
    }
  }

  r->frame_type = static_cast<u8>((w12 >> kHdr12FrameTypeShift) & 7u);
  r->live_serial = static_cast<uint32_t>(h->live_serial);
  const uint32_t pal = (w12 & kHdr12Pal) ? 1u : 0u;
  const uint32_t picture = (w0 >> kHdr0PictureShift) & 0xFu;
  // Picture codes above 2 have no table entry and leave width and height at 0.
  if (picture <= 2) {
    r->width = kFramePictureTable[3 * pal + picture].width;
    r->height = kFramePictureTable[3 * pal + picture].height;
  }
  r->ref_mask = (w0 & kHdr0IpCamera) ? 1u << channel : 0u;
  r->rate_code = static_cast<u8>((w12 >> kHdr12RateShift) & 63u);
  r->skip_mask = (w12 & kHdr12ChannelFlag) ? 1u << channel : 0u;
  r->std_bit = static_cast<u8>(pal);
  // Rebuilds the 0, 1 or 2 that to_local_time returned when the header was packed.
  r->enc_word_c = (w12 & kHdr12DstEnabled) ? 1u + ((w16 & kHdr16DstOutside) ? 1u : 0u) : 0u;
  return 0;
}

// The starting position is itself the first candidate, so a caller walking from header to header
// has to move off the current one first. The scan reads with pread, so when nothing is found the
// descriptor stays where it was.
int DB_GetHdrInFile(int fd, void* buf, void* /*unused*/, int direction, int* hdr_len) {
  if (direction == 0 || !buf) return -22;
  const off_t step = direction > 0 ? 1 : -1;
  off_t pos = lseek(fd, 0, SEEK_CUR);
  if (pos < 0) {
    COM_DBG("lseek() DB_NOT_FIND\n");
    return -2;
  }

  // Candidates are tested byte by byte, but the bytes come a window at a time.
  constexpr size_t kWindow = 64 * 1024;
  auto window = std::make_unique<uint8_t[]>(kWindow);
  off_t base = 0;
  size_t have = 0;
  const uint8_t* found = nullptr;
  for (;;) {
    if (pos < 0) {
      COM_DBG("lseek() DB_NOT_FIND\n");
      return -2;
    }
    // A candidate needs 32 readable bytes, even if its header turns out to be short. A forward
    // window starts at pos and a backward one ends at pos + 32: going back from 100000, it covers
    // 34496 to 100031, so the next steps need no new read.
    if (pos < base || pos + 32 > base + static_cast<off_t>(have)) {
      off_t start = step > 0 ? pos : std::max<off_t>(0, pos + 32 - static_cast<off_t>(kWindow));
      ssize_t n = read_full_at(fd, window.get(), kWindow, start);
      base = start;
      have = n > 0 ? static_cast<size_t>(n) : 0;
      if (pos + 32 > base + static_cast<off_t>(have)) {
        COM_DBG("read() EOF\n");
        return -2;
      }
    }
    const uint8_t* p = window.get() + (pos - base);
    if (plausible_header(p)) {
      found = p;
      break;
    }
    pos += step;
  }

  uint8_t* out = static_cast<uint8_t*>(buf);
  // Copies 32 bytes in either case. For a short header the last 16 are already frame data, which
  // is why the position is then set to pos + 16.
  memcpy(out, found, kFrameHeaderLongLen);
  FrameHeader h;
  memcpy(&h, out, sizeof(h));
  const uint32_t w12 = h.w12;
  const bool extra_enable = (w12 & kHdr12ExtraEnable) != 0;
  const uint32_t extra = h.w16 & kHdr16ExtraSizeMask;
  if (extra_enable) {
    if (lseek(fd, pos + 32, SEEK_SET) < 0 ||
        read_full(fd, out + kFrameHeaderLongLen, extra) != static_cast<ssize_t>(extra)) {
      COM_DBG("read() [%c][%c] [%x][%x]ExtraEnable=[%d] SuperExtraSize=[%d] [%d] read size not match\n",
              out[0], out[1], out[15], DB_GetHdrChecksum(&h), 1, static_cast<int>(extra),
              static_cast<int>(static_cast<uint32_t>(h.data_size)));
      return -2;
    }
  } else if (lseek(fd, pos + 16, SEEK_SET) < 0) {
    COM_DBG("lseek() error DB_NOT_FIND\n");
    return -2;
  }
  // A short header gives 16, a long one with a 116-byte extra block 16 + 16 + 116 = 148.
  if (hdr_len) *hdr_len = static_cast<int>(16 + (extra_enable ? 16 + extra : 0));
  return 0;
}
