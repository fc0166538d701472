// The per-channel receive thread: carries the camera's stream from the
// sockets through the data getters to the frame sink, and reports to the
// board whether the channel delivers pictures.
//
// A loop run reads 4,096-byte blocks from up to four sockets (video RTP and
// RTCP, audio RTP and RTCP) for 5,000 passes within a 5-s wait budget, so
// the link state is refreshed about every 5 s whatever the camera does.
#pragma once

#include <cstdint>

struct RTSP_ClientContext;
struct RTSP_StreamRecord;

constexpr int kRtspRecvPasses = 5000;
constexpr int64_t kRtspRecvBudgetMs = 5000;
constexpr int kRtspBlockSize = 4096;
constexpr int kRtspBlockLead = 4;  // room in front of a block for bytes a getter keeps

// Entry of the thread; arg is the channel's RTSP_ClientContext.
void* RTSP_RecvDataThread(void* arg);
// One loop run: the number of blocks read.
int RTSP_RecvData(RTSP_ClientContext* ctx);
// The same reading from one descriptor into st's getter (no caller in the
// recorder; kept for bring-up of a camera).
int RTSP_BlindRecvData(RTSP_ClientContext* ctx, int fd, RTSP_StreamRecord* st);
// Reports the channel's link from the frames of the 1-9 s before now:
// the lost flag reported.
int RTSP_ReportLink(RTSP_ClientContext* ctx);
// Picture size from a sequence header of len bytes: variant 0 an MPEG-4
// VOL, 1 a JPEG SOF, 2 an H.264 SPS (after its NAL header). The parser's
// result (0 success), -1 for another variant; on success st takes the size.
int RTSP_ParseVideoHeader(int variant, const uint8_t* hdr, int len, RTSP_StreamRecord* st);
// Keeps the middle of an RTCP sender report's NTP time (bytes 10-13 of a
// block of n bytes) for the stream's receiver reports; shorter blocks are ignored.
void RTSP_TakeSenderReport(RTSP_StreamRecord* st, const uint8_t* blk, int n);
// Logs the stream's pending list with the first and last 16 bytes of each frame.
int RTSP_ShowLinkList(RTSP_StreamRecord* st);
