/*
 * Fills a fixed-size RTCP receiver report in a buffer that the stream record holds, and sends it
 * to the camera over UDP as a separate step. The stream's rr_pending flag joins the two halves:
 * building raises it, and the send step drops it once the whole report has gone out or the stream
 * turns out to run over interleaved RTSP. A build that finds the flag still raised overwrites the
 * waiting report.
 */
#include "ipcam/rtsp_rtcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/debug_print.h"
#include "ipcam/rtsp_client.h"

int RTSP_BuildRTCPRR(RTSP_ClientContext* c, RTSP_StreamRecord* st) {
  pthread_mutex_lock(&c->lock);
  int rc = 0;
  if (st->rr_pending) {
    COM_PrintTimestamp(COM_FILE_TAG, __LINE__);
    COM_DBG("ch%02d Latest [%c]RR Not Sent Yet!!\n", static_cast<int>(c->ch), st->kind);
    rc = -1;
  }
  // Allocated for the first report and reused by later ones; when malloc fails, no report is built
  // and rr_pending keeps its value.
  if (!st->rr_buf) st->rr_buf = static_cast<uint8_t*>(malloc(sizeof(RtcpReceiverReport)));
  if (st->rr_buf) {
    RtcpReceiverReport rr{};
    rr.vrc = 0x81;
    rr.pt = 201;
    rr.length = 7;
    rr.sender_ssrc = static_cast<uint32_t>(getpid());
    rr.source_ssrc = st->rtp.ssrc;
    rr.fraction_lost = static_cast<uint8_t>(st->rtp.lost_since_rr);
    rr.cumulative_lost[0] = static_cast<uint8_t>(st->n_lost >> 16);
    rr.cumulative_lost[1] = static_cast<uint8_t>(st->n_lost >> 8);
    rr.cumulative_lost[2] = static_cast<uint8_t>(st->n_lost);
    rr.highest_seq = st->last_seq;
    rr.last_sr = st->rtp.last_sr;
    rr.sdes_vsc = 0x81;
    rr.sdes_pt = 202;
    rr.sdes_length = 3;
    rr.sdes_ssrc = st->rtp.ssrc;
    rr.item = 1;
    rr.item_len = 5;
    memcpy(rr.cname, "V+URO", 5);
    memcpy(st->rr_buf, &rr, sizeof rr);
    st->rr_pending = 1;
  }
  pthread_mutex_unlock(&c->lock);
  return rc;
}

int RTSP_SendRTCPRR(RTSP_ClientContext* c) {
  int sent = 0;
  const int method = c->cfg ? IPCAM_Method(c->cfg->flags) : 0;
  for (RTSP_StreamRecord& st : c->stream) {
    if (!st.rr_pending || !st.rr_buf) continue;
    const long now = static_cast<long>(CLK_Time(nullptr));
    long elapsed = now - static_cast<long>(st.start_time);
    // A call within the second of the stream's start would otherwise divide by zero.
    if (elapsed == 0) elapsed = 1;
    st.view.stream_rate =
        static_cast<float>(st.n_key + st.n_third + st.n_other) / static_cast<float>(elapsed);
    if (method == 1) {
      st.rr_pending = 0;  // the camera reads no reports over interleaved RTSP
      continue;
    }
    if (st.sock[1] < 0) continue;
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = c->cam_addr;
    to.sin_port = htons(st.server_port[1]);
    // A send of the full 48 bytes clears the flag; after a failed one the report stays pending for
    // the next call.
    if (sendto(st.sock[1], st.rr_buf, sizeof(RtcpReceiverReport), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
               sizeof to) == static_cast<ssize_t>(sizeof(RtcpReceiverReport))) {
      ++sent;
      st.rr_pending = 0;
    }
  }
  return sent;
}
