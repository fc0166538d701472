/*
 * Maps a sequence node to the configuration bytes that drive its output, and carries start and
 * stop requests to the sequence thread. A request changes the output's bit in seq_run_bits, raises
 * the wake count and then watches seq_ack_bits until the thread has answered with the same bit.
 * The call monitor's channel is separate state behind its own mutex.
 */
#include "core/seq_mode.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>

#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"

namespace {

struct SeqRow {
  int output;
  uint16_t nodes[2];
  const tCfgSeqWords& cfg;
};
constexpr SeqRow kSeqRows[] = {
    {0, {325, 326}, kCfgSeqOutputs[0]},  {1, {327, 328}, kCfgSeqOutputs[1]},
    {6, {329, 330}, kCfgSeqOutputs[2]},  {7, {331, 332}, kCfgSeqOutputs[3]},
    {8, {334, 335}, kCfgSeqOutputs[4]},  {9, {336, 337}, kCfgSeqOutputs[5]},
    {10, {338, 339}, kCfgSeqOutputs[6]}, {11, {340, 341}, kCfgSeqOutputs[7]},
};

pthread_mutex_t g_callmon_mu = PTHREAD_MUTEX_INITIALIZER;
uint8_t g_callmon_ch;

// The sequence wake-up; signalled without its mutex, as a lost signal only
// delays the sequence thread to its next second. The count tells a real
// wake-up from a spurious return of the wait.
pthread_cond_t g_seq_cond = PTHREAD_COND_INITIALIZER;
pthread_mutex_t g_seq_mu = PTHREAD_MUTEX_INITIALIZER;
std::atomic<uint64_t> g_seq_wakes{0};

}  // namespace

int DVR_GetSeqDesc(int node, tSeqDesc* d) {
  for (const SeqRow& r : kSeqRows) {
    if (node != r.nodes[0] && node != r.nodes[1]) continue;
    uint8_t* raw = DVR_GetStateDesc()->pCfg->raw;
    d->output = r.output;
    d->mon_byte2 = 0;
    // These point into the live configuration block, so a write through cur_ch changes the
    // configuration itself.
    d->cur_ch = raw + r.cfg.cur;
    d->dwell = raw + r.cfg.dwell;
    d->count = raw + r.cfg.count;
    // The positions lie in two runs of 16 bytes: position 17 is the byte at pos_hi + 1.
    for (int i = 0; i < 16; ++i) {
      d->pos[i] = raw + r.cfg.pos_lo + i;
      d->pos[16 + i] = raw + r.cfg.pos_hi + i;
    }
    return 0;
  }
  COM_DBG("Uknown node_idx = %d\n", node);
  return -1;
}

int SEQ_PositionCount(const tSeqDesc& d) {
  return *d.count > kSeqMaxPositions ? kSeqMaxPositions : *d.count;
}

int DVR_SetSeqMode(int output, StateDesc* sd, int on) {
  if (output < 0 || output >= 32) return 0;
  uint8_t* raw = sd->pCfg->raw;
  if (output == 0) raw[kCfgSeqOn0] = on ? 255 : 0;
  if (output == 1) raw[kCfgSeqOn1] = on ? 255 : 0;
  uint32_t bit = 1u << output;
  if (on) sd->seq_run_bits.fetch_or(bit);
  else sd->seq_run_bits.fetch_and(~bit);
  DVR_SeqWakeUp();
  // The run bit is changed before the wake, so the woken thread finds it. The wait is bounded at
  // about 5 s because no answer comes while the thread is not running, and the result is 0 either
  // way. Called on the sequence thread itself, this would wait for its own answer.
  for (int i = 0; i < 501; ++i) {
    if ((sd->seq_ack_bits.load() & bit) == (sd->seq_run_bits.load() & bit)) break;
    CLK_SleepMs(10);
  }
  return 0;
}

int DVR_SetCallMonCh(uint8_t ch) {
  pthread_mutex_lock(&g_callmon_mu);
  g_callmon_ch = ch;
  pthread_mutex_unlock(&g_callmon_mu);
  return 0;
}

int DVR_GetCallMonCh(uint8_t* out) {
  pthread_mutex_lock(&g_callmon_mu);
  *out = g_callmon_ch;
  pthread_mutex_unlock(&g_callmon_mu);
  return 0;
}

void DVR_SeqWakeUp() {
  g_seq_wakes.fetch_add(1);
  pthread_cond_signal(&g_seq_cond);
}

int SEQ_WaitWake(int64_t deadline_ns) {
  const uint64_t seen = g_seq_wakes.load();
  const struct timespec until = CLK_NsToTs(deadline_ns);
  int rc = 0;
  pthread_mutex_lock(&g_seq_mu);
  // The deadline is absolute, so a spurious return does not lengthen the wait.
  while (g_seq_wakes.load() == seen && rc != ETIMEDOUT)
    rc = CLK_CondTimedWait(&g_seq_cond, &g_seq_mu, &until, CLOCK_MONOTONIC);
  pthread_mutex_unlock(&g_seq_mu);
  return rc == ETIMEDOUT ? 0 : 1;
}
