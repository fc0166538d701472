// The RTP data getters: packets from UDP datagrams or from "$" frames of
// the RTSP connection, the stream's sequence bookkeeping, and the hand-over
// of accepted video packets to the reassembler of the stream's codec.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/debug_print.h"
#include "ipcam/rtp.h"
#include "ipcam/rtsp_client.h"
#include "ipcam/rtsp_frame.h"
#include "ipcam/rtsp_getters.h"
#include "ipcam/rtsp_h264.h"
#include "ipcam/rtsp_jpeg.h"
#include "ipcam/rtsp_mp4.h"
#include "ipcam/rtsp_rtcp.h"
#include "ipcam/rtsp_stats.h"

// Indexed by the variant from the camera's flags: 0 MPEG-4, 1 JPEG, 2 H.264. The null entry means
// packets are counted but not reassembled.
RTSP_RtpReassembler RTSP_RtpReassemblers[4] = {RTSP_GetMP4InRTPPacket, RTSP_GetJpgInRTPPacket,
                                                RTSP_GetH264InRTPPacket, nullptr};

namespace {

constexpr int kMaxGap = 254;         // a larger jump is held back first
constexpr int kReportEvery = 254;    // packets after which a receiver report is built
constexpr int kMaxInterleaved = 32767;

void learn_ssrc(RTSP_StreamRecord* st, const uint8_t* p) {
  // An ssrc of 0 stands for not yet learned. The first packet of the expected payload type fixes
  // it, and later calls leave it alone.
  if (st->rtp.ssrc || RTP_PayloadType(p) != st->payload_type) return;
  st->rtp.ssrc = RTP_Ssrc(p);
  char title[32];
  snprintf(title, sizeof title, "[%c] pContainer->ssrc_n", st->kind);
  COM_HexDump(title, p + 8, 4);
}

// Sequence bookkeeping of one packet; video drops its picture in progress
// on a gap.
void bookkeep(RTSP_StreamRecord* st, const uint8_t* p, bool video) {
  RTSP_RtpState& r = st->rtp;
  learn_ssrc(st, p);
  const uint16_t s = RTP_Seq(p), l = st->last_seq;
  const int diff = int{l} - int{s};
  // The cast makes 0 follow 65535. The second test accepts a stream that starts at 0 while
  // last_seq is still 0.
  if (s == static_cast<uint16_t>(l + 1) || (s == 0 && l == 0)) {
    r.suspect = 0;
    r.seq_valid = 1;
    ++st->n_packets;
    ++r.rx_since_rr;
    st->last_seq = s;
    RTSP_StatAddPacket(&st->stat, 1, 0);
    r.marker = RTP_Marker(p);
  } else if ((diff >= -kMaxGap && diff <= kMaxGap) || r.suspect) {
    // Until a sequence is established, the distance from last_seq says nothing about loss. A
    // stream starting at 30000 marks itself suspect, and 30001 then sets the reference without
    // adding to the loss counts.
    if (r.seq_valid) {
      int d = int{s} - int{l};
      if (d < 0) d += 65535;
      r.lost_since_rr = static_cast<uint16_t>(r.lost_since_rr + d);
      st->n_packets += static_cast<uint32_t>(d);
      st->n_lost += static_cast<uint32_t>(d);
      RTSP_StatAddPacket(&st->stat, 0, static_cast<uint32_t>(d));
    } else {
      r.seq_valid = 1;
    }
    st->last_seq = s;
    r.suspect = 0;
    if (video) {
      // The open picture lacks the data of the gap, so it is dropped rather than continued with
      // bytes from a later packet.
      RTSP_DropOpenFrame(st);
      st->last_start_code = 0;
    }
    r.wait_key = 1;
    r.marker = 0;
  } else {
    // last_seq stays as it was here, so a single stray number does not move the reference.
    if (RTP_PayloadType(p) == st->payload_type) r.suspect = 1;
    r.wait_key = 1;
    r.marker = 0;
  }
  // Another payload type under the stream's own SSRC leaves suspect above 0 even when its number
  // was in order, which keeps RTSP_SubGetRTPData from passing it to the reassembler. The next
  // in-order packet clears the mark. The count stops at 255.
  if (RTP_PayloadType(p) != st->payload_type && RTP_Ssrc(p) == r.ssrc && r.suspect < 255) ++r.suspect;
}

void maybe_report(RTSP_ClientContext* c, RTSP_StreamRecord* st) {
  // Lost packets count towards the interval too: 250 received and 5 lost make 255, which triggers
  // a report. The counters are cleared after the build, so they still hold this interval while the
  // report is made.
  if (st->rtp.rx_since_rr + st->rtp.lost_since_rr <= kReportEvery) return;
  RTSP_BuildRTCPRR(c, st);
  RTSP_AddCmd(kRtspCmdReceiverReport, c);
  st->rtp.rx_since_rr = st->rtp.lost_since_rr = 0;
}

// The record a "$" channel byte selects, or null.
RTSP_StreamRecord* by_channel(RTSP_ClientContext* c, RTSP_StreamRecord* video, int ch) {
  // For a stream carried in the RTSP connection, server_port holds the two channel numbers instead
  // of UDP ports.
  if (ch == video->server_port[0] || ch == video->server_port[1]) return video;
  RTSP_StreamRecord* audio = &c->stream[1];
  // An audio record without a control URL was not set up, so its port values must not claim a
  // channel.
  if (audio != video && audio->control_url[0] && (ch == audio->server_port[0] || ch == audio->server_port[1]))
    return audio;
  return nullptr;
}

// A frame header at p (4 bytes there): its record and length.
RTSP_StreamRecord* header(RTSP_ClientContext* c, RTSP_StreamRecord* video, const uint8_t* p, int* len) {
  if (p[0] != '$') return nullptr;
  const int l = p[2] << 8 | p[3];
  // Besides bounding the length, this rejects many chance '$' bytes while parse searches for the
  // next header.
  if (l < 1 || l > kMaxInterleaved) return nullptr;
  *len = l;
  return by_channel(c, video, p[1]);
}

// One whole interleaved packet of rec's channel: frames completed.
int whole_packet(RTSP_ClientContext* c, RTSP_StreamRecord* video, RTSP_StreamRecord* rec, const uint8_t* p, int len) {
  // RTCP on the second channel ends here as well: a sender report's type 200 reads as 72 once the
  // marker bit is masked off, which does not match the stream's payload type.
  if (len < kRtpHeaderLen || RTP_Version(p) != 2 || RTP_PayloadType(p) != rec->payload_type) return 0;
  learn_ssrc(rec, p);
  if (rec->rtp.ssrc != RTP_Ssrc(p)) return 0;
  if (rec != video) return RTSP_SubGetAudioRTPData(c, rec, p, len);
  const int n = RTSP_SubGetRTPData(c, rec, p, len);
  return n > 0 ? n : 0;
}

void clear_collect(RTSP_RtpState& r) {
  // il_remain has three states: above 0, bytes of a split packet still to come; below 0, the
  // number of header bytes held in il_kept; 0, nothing pending.
  r.il_remain = 0;
  r.il_collecting = 0;
  r.il_got = 0;
  r.il_len = 0;
}

// One piece of the connection's byte stream.
int parse(RTSP_ClientContext* c, RTSP_StreamRecord* video, const uint8_t* d, int n) {
  int total = 0, i = 0;
  // A packet split by the previous block must be finished first, because this block begins with
  // its remaining bytes and not with a header.
  for (RTSP_StreamRecord* rec : {video, &c->stream[1]}) {
    RTSP_RtpState& r = rec->rtp;
    if (r.il_remain <= 0) continue;
    const int take = std::min(r.il_remain, n - i);
    if (r.il_collecting && r.il_got + take <= kRtspPacketBufSize) {
      memcpy(rec->il_buf + r.il_got, d + i, static_cast<size_t>(take));
      r.il_got += take;
    }
    // The count goes down even when the bytes are not stored, so an oversized packet is stepped
    // over and the stream stays in step.
    r.il_remain -= take;
    i += take;
    if (r.il_remain > 0) return total;
    const bool whole = r.il_collecting && r.il_got == r.il_len;
    const int len = r.il_len;
    // The length is saved and the state cleared before the packet is handed on, since
    // clear_collect zeroes il_len.
    clear_collect(r);
    if (whole) total += whole_packet(c, video, rec, rec->il_buf, len);
  }
  while (n - i >= 4) {
    int len = 0;
    RTSP_StreamRecord* rec = header(c, video, d + i, &len);
    if (!rec) {
      // Out of step: on to the next valid header.
      int j = i + 1;
      for (; j + 4 <= n; ++j)
        if (d[j] == '$' && header(c, video, d + j, &len)) break;
      // No full header was found. Only the last three bytes can still begin one, so the scan goes
      // on from there to a '$': in a 10-byte block with '$' at 8, two bytes are kept for the next
      // block.
      if (j + 4 > n) {
        while (j < n && d[j] != '$') ++j;
        i = j;
        break;
      }
      i = j;
      continue;
    }
    const int avail = n - i - 4;
    // For a 1400-byte packet with 600 bytes here, il_got becomes 600 and il_remain 800, and the
    // next call continues from there.
    if (avail < len) {
      RTSP_RtpState& r = rec->rtp;
      r.il_len = len;
      r.il_remain = len - avail;
      // A packet longer than the buffer is counted off unread.
      r.il_collecting = len <= kRtspPacketBufSize;
      r.il_got = 0;
      if (r.il_collecting) {
        memcpy(rec->il_buf, d + i + 4, static_cast<size_t>(avail));
        r.il_got = avail;
      }
      return total;
    }
    total += whole_packet(c, video, rec, d + i + 4, len);
    i += 4 + len;
  }
  // Reaching this point means no packet is in progress, so il_remain is free to carry the negative
  // count.
  if (n - i > 0 && n - i < 4) {
    memcpy(video->rtp.il_kept, d + i, static_cast<size_t>(n - i));
    video->rtp.il_remain = -(n - i);
  }
  return total;
}

}  // namespace

int RTSP_SubGetRTPData(RTSP_ClientContext* c, RTSP_StreamRecord* st, const uint8_t* p, int len) {
  int off, n;
  // A malformed packet leaves before it can touch the sequence state. The offsets serve only as
  // this check; the reassembler gets the whole packet.
  if (RTP_PayloadBounds(p, len, &off, &n) != 0) return 0;
  bookkeep(st, p, true);
  int result = 0;
  if (!st->rtp.suspect) {
    const int variant = c->cfg ? IPCAM_Variant(c->cfg->flags) : 2;
    if (RTSP_RtpReassembler r = RTSP_RtpReassemblers[variant]) result = r(p, len, c, st);
  }
  maybe_report(c, st);
  return result;
}

int RTSP_SubGetAudioRTPData(RTSP_ClientContext* c, RTSP_StreamRecord* st, const uint8_t* p, int len) {
  int off, n;
  // Audio is only checked and counted for the receiver reports; its payload is not delivered, and
  // the result is always 0.
  if (RTP_PayloadBounds(p, len, &off, &n) != 0) return 0;
  bookkeep(st, p, false);
  maybe_report(c, st);
  return 0;
}

int RTSP_SubGetInterleavedData(RTSP_ClientContext* c, RTSP_StreamRecord* st, const uint8_t* data, int len) {
  int total = 0;
  uint8_t join[4 + kRtspWorkSize];
  for (int pos = 0; pos < len;) {
    // Limiting a chunk to kRtspWorkSize leaves room in join for the at most three kept bytes in
    // front of it.
    const int chunk = std::min(len - pos, kRtspWorkSize);
    RTSP_RtpState& r = st->rtp;
    if (r.il_remain < 0) {
      // Header bytes kept from the previous block go in front of this one.
      const int k = std::min(-r.il_remain, 3);
      memcpy(join, r.il_kept, static_cast<size_t>(k));
      memcpy(join + k, data + pos, static_cast<size_t>(chunk));
      // Cleared before parsing, or the same kept bytes would be put in front of the following
      // chunk again.
      r.il_remain = 0;
      total += parse(c, st, join, k + chunk);
    } else {
      total += parse(c, st, data + pos, chunk);
    }
    pos += chunk;
  }
  return total;
}

int RTSP_CheckRTPHeader(const uint8_t* h, int len, RTSP_StreamRecord* st) {
  if (reinterpret_cast<uintptr_t>(h) & 1) COM_DBG("Warning!! pBuf[%p] start from odd address!\n", static_cast<const void*>(h));
  if (len < kRtpHeaderLen || RTP_Version(h) != 2 || RTP_PayloadType(h) != st->payload_type) return -1;
  // The first matching packet is accepted and its SSRC adopted; afterwards only that SSRC passes.
  if (!st->rtp.ssrc) {
    learn_ssrc(st, h);
    return 0;
  }
  return st->rtp.ssrc == RTP_Ssrc(h) ? 0 : -1;
}

int RTSP_UpdateRTPSeq(RTSP_ClientContext* c, RTSP_StreamRecord* st, const uint8_t* h, int len) {
  if (len < kRtpHeaderLen || RTP_Version(h) != 2) {
    COM_DBG("Wrong RTP package format\n");
    return -1;
  }
  COM_DBG("ch%02d seq [%d] -> [%d]\n", static_cast<int>(c->ch), st->last_seq, RTP_Seq(h));
  // Moves the reference without counting loss, so the packet after this one is in order for
  // bookkeep.
  st->last_seq = RTP_Seq(h);
  return 0;
}
