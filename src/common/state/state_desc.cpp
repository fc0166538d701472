#include "common/state/state_desc.h"

#include <cerrno>

#include "common/clock.h"
#include "common/config_block.h"

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
constexpr MonDesc LoadMon(uint8_t output_no) {
  return MonDesc{.output_no = output_no, .palette = 3, .login = 99, .auth_level = 8};
}
#pragma GCC diagnostic pop

// The load image: what the descriptor holds before the start-up fills it.
// Constant-initialised, so code running before main already sees it; the
// fields not named start at zero.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
constinit StateDesc g_state = {
    .chkey_mask = {KM_ChannelMask(1), KM_ChannelMask(2), KM_ChannelMask(3), KM_ChannelMask(4),
                   KM_ChannelMask(5), KM_ChannelMask(6), KM_ChannelMask(7), KM_ChannelMask(8),
                   KM_ChannelMask(9), KM_ChannelMask(10), KM_ChannelMask(11), KM_ChannelMask(12),
                   KM_ChannelMask(13), KM_ChannelMask(14), KM_ChannelMask(15), KM_ChannelMask(16)},
    .StatusMutex = PTHREAD_MUTEX_INITIALIZER,
    .StatusCond = PTHREAD_COND_INITIALIZER,
    .StatusMutex2 = PTHREAD_MUTEX_INITIALIZER,
    .StatusCond2 = PTHREAD_COND_INITIALIZER,
    .total_chnr = 8,
    .rec_fps_steps = {3.75f, 7.5f, 11.25f, 15.0f, 30.0f},
    .rec_quality = {{2, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 3, 3, 3, 3, 3}},
    .enc_kind = 2,
    .enc_fill_check = 1,
    .ddns_result = 1,  // no registration yet
    .watchdog_on = 1,
    .forced_chnr = -1,
    .mon = {LoadMon(0), LoadMon(1), LoadMon(6), LoadMon(7)},
};
#pragma GCC diagnostic pop

// The configuration block is another unit's constant; bind it before main.
struct BindConfig {
  BindConfig() { g_state.pCfg = pCfg; }
} g_bind_config;

constexpr const char* kThreadNames[] = {"Rec", "PB", "Evt", "Seq", "WebPB",
                                        "Progress", "DDNS", "Mouse", "RecIPcam"};

}  // namespace

std::atomic<uint32_t> ProgExit{0};
std::atomic<uint32_t> ThreadStatus{0};
std::atomic<int32_t> RecRunFlag{0};
std::atomic<int32_t> RecDiskFull{0};
std::atomic<uint32_t> RecLiveTime{0};
std::atomic<int32_t> HdState{0};
pthread_mutex_t HdStateMutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int32_t> Nr_MntHD{0};
std::atomic<int> MainBoardFd{-1};

StateDesc* DVR_GetStateDesc() {
  if (!g_state.pCfg) g_state.pCfg = pCfg;  // a caller from another unit's static start-up
  return &g_state;
}

int DVR_GetStateDescPtr(StateDesc** out) {
  if (!out) return -1;
  *out = DVR_GetStateDesc();
  return 0;
}

namespace {
// A thread that ends the program never returns to clear its bit, so the
// exit routine clears the caller's own bits from here.
thread_local uint32_t t_own_bits = 0;
}  // namespace

void DVR_ThreadEnter(int bit) {
  t_own_bits |= 1u << bit;
  ThreadStatus.fetch_or(1u << bit);
}
void DVR_ThreadLeave(int bit) {
  t_own_bits &= ~(1u << bit);
  ThreadStatus.fetch_and(~(1u << bit));
}
uint32_t DVR_ThreadOwnBits() { return t_own_bits; }

const char* DVR_ThreadName(int bit) {
  if (bit < 0 || bit >= static_cast<int>(sizeof(kThreadNames) / sizeof(kThreadNames[0])))
    return "?";
  return kThreadNames[bit];
}

void DVR_SetModulesStarted() {
  pthread_mutex_lock(&g_state.StatusMutex);
  g_state.modules_started = 1;
  pthread_cond_broadcast(&g_state.StatusCond);
  pthread_mutex_unlock(&g_state.StatusMutex);
}

int DVR_WaitModulesStarted(int64_t ms) {
  struct timespec deadline = CLK_Deadline(CLOCK_MONOTONIC, ms);
  pthread_mutex_lock(&g_state.StatusMutex);
  while (!g_state.modules_started) {
    if (CLK_CondTimedWait(&g_state.StatusCond, &g_state.StatusMutex, &deadline,
                          CLOCK_MONOTONIC) == ETIMEDOUT)
      break;
  }
  int set = g_state.modules_started ? 1 : 0;
  pthread_mutex_unlock(&g_state.StatusMutex);
  return set;
}
