/*
 * Keeps, for each camera, the last command a controller gave it, and re-sends it from a worker
 * thread for as long as the protocol and sequence state call for that. A command enters through
 * Dome_Repeat_Cmd_Set_Dome_Ctrl, which moves the controller to the camera, copies the command into
 * the record and lets update_repeat decide whether it repeats. The thread sleeps while g_count is
 * 0; otherwise it picks the earliest due record among the cameras held by controllers and sends it
 * through Dome_Repeat_Cmd_Send. Dome_CMD_Repeat_Create sets up the locks the records and
 * controllers rely on, so it comes before their use, while settings made earlier with
 * Dome_Repeat_Cmd_Set_Cfg are kept and picked up by it.
 */
#include "serial/dome_repeat.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/debug_print.h"
#include "common/thread_registry.h"

namespace {

struct RepeatRecord {
  // Bit k is set for camera k with the same protocol and dome id, so a sequence state set on one
  // camera can be carried to the others.
  uint32_t same_dome;
  // One bit per controller driving this camera: controllers 0 and 2 together give 0x05. Zero means
  // nobody drives it and nothing is repeated.
  uint32_t controller;
  uint8_t dome_id;
  uint8_t dome_protocol;
  uint8_t define_seq_stat;
  uint8_t auto_on;
  // Changes to this flag made by update_repeat move g_count with it, which is how the thread knows
  // there is work.
  uint8_t repeat;
  tDomeInterval interval;
  // Wall-clock time of the next send, not a delay.
  tDomeInterval next_time;
  // Its frame and ack pointers are either null or point at the two members below, so copying a
  // record elsewhere would leave them aimed at the old one.
  tDomeSendCmd cmd;
  tDomeFrame frame;
  tDomeFrame ack;
  tDomeParam param;
  pthread_mutex_t lock;
};

struct Controller {
  int held;  // camera, -1 none
  pthread_mutex_t lock;
};

struct CfgPair {
  uint32_t id;
  uint32_t protocol;
};

// Indexed by path type minus 1. Being static it starts zeroed, and a null function pointer means
// no sender is registered.
tDomeCmdPath g_paths[2];
CfgPair g_cfg[kDomeRepeatCams];  // kept across create and destroy
RepeatRecord g_rec[kDomeRepeatCams];
Controller g_ctl[kDomeControllers];
// Zero before a create and after a destroy, which makes the range checks against it turn every
// camera away.
int g_cams;

// Static: they outlive a destroy, so the count stays readable.
pthread_mutex_t g_rep_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_rep_cond = PTHREAD_COND_INITIALIZER;
uint32_t g_count;  // records whose repeat is 1
pthread_t g_thread;
std::atomic<bool> g_run;
bool g_created;

bool cam_ok(int cam, const char* who) {
  if (cam >= 0 && cam < g_cams) return true;
  COM_DBG("%s, %d: %s() camera %d out of range (%d cameras)\n", COM_FILE_TAG, __LINE__, who, cam, g_cams);
  return false;
}

void clear_command(RepeatRecord& r) {
  memset(&r.cmd, 0, sizeof r.cmd);
  memset(&r.frame, 0, sizeof r.frame);
  memset(&r.ack, 0, sizeof r.ack);
  memset(&r.param, 0, sizeof r.param);
}

// Under the record's lock.
void update_repeat(RepeatRecord& r) {
  uint8_t want = 0;
  if (r.controller) {
    const int p = Dome_GetProtocolMap(r.dome_protocol);
    if (p == kDomeMolynx || p == kDomePanC || p == kDomePanN || p == kDomeQv422)
      want = r.define_seq_stat != 4;
    else if (p == kDomeOrbilux)
      want = r.define_seq_stat != 1 && r.define_seq_stat != 4;
  }
  // Counting only on a change keeps a record from being counted twice when command after command
  // is stored for it.
  if (want == r.repeat) return;
  r.repeat = want;
  pthread_mutex_lock(&g_rep_lock);
  if (want) {
    // Only the step from 0 to 1 needs a signal here, since the thread waits without a deadline
    // only while the count is 0.
    if (++g_count == 1) pthread_cond_broadcast(&g_rep_cond);
  } else if (g_count > 0) {
    --g_count;
  }
  pthread_mutex_unlock(&g_rep_lock);
}

tDomeInterval now_plus(tDomeInterval iv) {
  timeval tv;
  CLK_GetTimeOfDay(&tv);
  // Carries whole seconds out of the microseconds: 900000 + 250000 gives 1150000, so sec grows by
  // 1 and usec becomes 150000.
  int64_t usec = tv.tv_usec + iv.usec;
  int64_t sec = tv.tv_sec + iv.sec + usec / 1000000;
  usec %= 1000000;
  return {static_cast<int32_t>(sec), static_cast<int32_t>(usec)};
}

// Takes one controller off a camera. The command is wiped only when the last controller leaves;
// with another still on it, the command stays and its next send is put off by a full interval from
// now. The caller holds the controller's lock.
void release(uint32_t controller, int cam) {
  RepeatRecord& r = g_rec[cam];
  pthread_mutex_lock(&r.lock);
  r.controller &= ~(1u << controller);
  if (!r.controller) {
    r.interval = {0, 0};
    r.next_time = {0, 0};
    r.auto_on = 0;
    r.define_seq_stat = 0;
    clear_command(r);
  }
  // Runs after the bit is cleared, so a record left without controllers drops out of the count
  // here.
  update_repeat(r);
  r.next_time = now_plus(r.interval);
  pthread_mutex_unlock(&r.lock);
}

void store(uint32_t controller, int cam, const tDomeSendCmd* cmd, const tDomeParam* param, tDomeInterval iv) {
  // next_time is left alone: a record that is new or was released by its last controller has a
  // time already reached, so its first repeat is due at once. A command replacing another keeps
  // the running schedule.
  RepeatRecord& r = g_rec[cam];
  pthread_mutex_lock(&r.lock);
  r.controller |= 1u << controller;
  r.interval = iv;
  r.cmd = *cmd;
  // The caller's frame and ack may be locals that are gone by the time the thread sends, so the
  // pointers are cleared and then aimed at the record's own copies.
  r.cmd.frame = nullptr;
  r.cmd.ack = nullptr;
  if (cmd->frame) {
    r.frame = *cmd->frame;
    r.cmd.frame = &r.frame;
  }
  if (cmd->ack) {
    r.ack = *cmd->ack;
    r.cmd.ack = &r.ack;
  }
  // With a null param the parameters of the earlier command stay in the record.
  if (param) r.param = *param;
  update_repeat(r);
  // A newly stored command may be due before the one the thread waits for.
  if (r.repeat) {
    pthread_mutex_lock(&g_rep_lock);
    pthread_cond_broadcast(&g_rep_cond);
    pthread_mutex_unlock(&g_rep_lock);
  }
  pthread_mutex_unlock(&r.lock);
}

// Takes the camera out of its same-dome group and wipes its command and states. The other members
// lose its bit first, one record lock at a time, so that no two record locks are held together.
void detach(int cam) {
  const uint32_t mask = g_rec[cam].same_dome;
  for (int k = 0; k < g_cams; ++k) {
    if (k == cam || !(mask & (1u << k))) continue;
    pthread_mutex_lock(&g_rec[k].lock);
    g_rec[k].same_dome &= ~(1u << cam);
    pthread_mutex_unlock(&g_rec[k].lock);
  }
  RepeatRecord& r = g_rec[cam];
  pthread_mutex_lock(&r.lock);
  r.define_seq_stat = 0;
  r.auto_on = 0;
  r.repeat = 0;
  r.same_dome = 0;
  clear_command(r);
  pthread_mutex_unlock(&r.lock);
}

// Copies one changed setting from g_cfg into the record and rebuilds the groups. detach must come
// first, while the old mask still names the cameras that carry this one's bit.
void update_same_dome(int cam, int type) {
  detach(cam);
  RepeatRecord& r = g_rec[cam];
  pthread_mutex_lock(&r.lock);
  if (type == 1)
    r.dome_protocol = static_cast<uint8_t>(g_cfg[cam].protocol);
  else
    r.dome_id = static_cast<uint8_t>(g_cfg[cam].id);
  pthread_mutex_unlock(&r.lock);
  // The repeat thread reads the masks: each is written under its record's lock.
  for (int i = 1; i < g_cams; ++i) {
    uint32_t mask = 1u << i;
    for (int k = 0; k < i; ++k)
      if (g_rec[k].dome_protocol == g_rec[i].dome_protocol && g_rec[k].dome_id == g_rec[i].dome_id)
        mask |= 1u << k;
    for (int k = 0; k <= i; ++k) {
      if (!(mask & (1u << k))) continue;
      pthread_mutex_lock(&g_rec[k].lock);
      g_rec[k].same_dome = mask;
      pthread_mutex_unlock(&g_rec[k].lock);
    }
  }
}

bool earlier(tDomeInterval a, tDomeInterval b) {
  return a.sec < b.sec || (a.sec == b.sec && a.usec < b.usec);
}

// The earliest due record a controller holds; the lower controller wins a tie.
int find_earliest(int* controller) {
  int found = -1;
  tDomeInterval best{};
  for (int c = 0; c < kDomeControllers; ++c) {
    pthread_mutex_lock(&g_ctl[c].lock);
    const int cam = g_ctl[c].held;
    if (cam >= 0 && cam < g_cams) {
      RepeatRecord& r = g_rec[cam];
      pthread_mutex_lock(&r.lock);
      // The strict comparison also covers a camera held by two controllers: its second visit is
      // not earlier than the first, so the lower controller stays the answer.
      if (r.repeat && (found < 0 || earlier(r.next_time, best))) {
        if (found >= 0) COM_DBG("found smallest\n");
        found = cam;
        best = r.next_time;
        *controller = c;
      }
      pthread_mutex_unlock(&r.lock);
    }
    pthread_mutex_unlock(&g_ctl[c].lock);
  }
  return found;
}

int64_t usec_to_due(int cam) {
  RepeatRecord& r = g_rec[cam];
  pthread_mutex_lock(&r.lock);
  const tDomeInterval due = r.next_time;
  pthread_mutex_unlock(&r.lock);
  timeval tv;
  CLK_GetTimeOfDay(&tv);
  // Negative or zero once the time is reached. The microsecond part may be negative by itself: due
  // 10.200000 at 9.900000 gives 1000000 - 700000 = 300000.
  return (int64_t{due.sec} - tv.tv_sec) * 1000000 + (due.usec - tv.tv_usec);
}

// The repeat lock is held at each test of the loop condition and dropped before any controller or
// record lock is taken, as the lock order demands. Each pass ends in a wait, a send or a reset of
// the count, and then chooses again from the start, because the records may have changed
// meanwhile.
void* repeat_thread(void*) {
  COM_LogThread("Dome_CMD_Repeat_Thread");
  pthread_mutex_lock(&g_rep_lock);
  while (g_run.load()) {
    if (g_count == 0) {
      pthread_cond_wait(&g_rep_cond, &g_rep_lock);
      continue;
    }
    pthread_mutex_unlock(&g_rep_lock);
    int controller = -1;
    const int cam = find_earliest(&controller);
    if (cam < 0) {
      // A stale count: nothing held is repeated.
      for (int k = 0; k < g_cams; ++k) {
        pthread_mutex_lock(&g_rec[k].lock);
        // Clearing the flags along with the count lets update_repeat see a change and count the
        // record again later. Leaving the count above 0 would make the loop spin without waiting.
        g_rec[k].repeat = 0;
        pthread_mutex_unlock(&g_rec[k].lock);
      }
      pthread_mutex_lock(&g_rep_lock);
      g_count = 0;
      continue;
    }
    const int64_t wait_us = usec_to_due(cam);
    if (wait_us > 0) {
      // Destroy, or a newly stored command, wakes the wait; then look again.
      pthread_mutex_lock(&g_rep_lock);
      // Destroy clears g_run under this lock, so testing it again here keeps the thread from
      // starting a timed wait after the wake-up has already passed.
      if (g_run.load()) {
        const struct timespec deadline = CLK_NsToTs(CLK_TsToNs(CLK_Now(CLOCK_REALTIME)) + wait_us * 1000);
        CLK_CondTimedWait(&g_rep_cond, &g_rep_lock, &deadline, CLOCK_REALTIME);
      }
      continue;
    }
    RepeatRecord& r = g_rec[cam];
    pthread_mutex_lock(&r.lock);
    // The last controller may have let go since the record was chosen, in which case its command
    // is wiped and must not be sent.
    if (r.controller) {
      // Set before the send, so the time the send takes is not added to the interval. The record
      // lock stays held through the send, so store cannot replace the frame halfway.
      r.next_time = now_plus(r.interval);
      Dome_Repeat_Cmd_Send(&r.cmd);
    }
    pthread_mutex_unlock(&r.lock);
    pthread_mutex_lock(&g_rep_lock);
  }
  pthread_mutex_unlock(&g_rep_lock);
  return nullptr;
}

}  // namespace

// Each 16-byte block carries up to 8 frame bytes, split into low nibble then high nibble. The
// upper half of a block's first byte holds how many bytes it carries. A 10-byte frame starting
// with 0xA5 gives a first block opening 0x85 0x0A and a second with count 2; the unused blocks
// stay zero.
void Dome_Repeat_Cmd_Pack_Frame(const tDomeFrame* f, uint8_t* out) {
  memset(out, 0, 64);
  const int n = f->length < 32 ? f->length : 32;
  for (int k = 0; k < 4 && 8 * k < n; ++k) {
    uint8_t* blk = out + 16 * k;
    const int left = n - 8 * k;
    const int c = left >= 8 ? 8 : left;
    const uint8_t* src = f->bytes + 8 * k;
    blk[0] = static_cast<uint8_t>((c << 4) | (src[0] & 0x0F));
    blk[1] = static_cast<uint8_t>(src[0] >> 4);
    for (int i = 1; i < c; ++i) {
      blk[2 * i] = src[i] & 0x0F;
      blk[2 * i + 1] = static_cast<uint8_t>(src[i] >> 4);
    }
  }
}

int Dome_Repeat_Cmd_Send(tDomeSendCmd* cmd) {
  if (!cmd) return 0;
  if (cmd->path == kDomePathRaw) {
    if (!cmd->frame) {
      COM_DBG("%s, %d: raw send without a frame\n", COM_FILE_TAG, __LINE__);
      return 0;
    }
    return g_paths[1].raw ? g_paths[1].raw(cmd->frame) : 0;
  }
  if (cmd->path != kDomePathBlock) {
    COM_DBG("%s, %d: Undefined Dome Command Path(%d)\n", COM_FILE_TAG, __LINE__, static_cast<int>(cmd->path));
    return 0;
  }
  if (!cmd->frame || cmd->frame->length == 0) return 0;
  char text[3 * kDomeFrameBytes + 1] = "";
  for (int i = 0; i < cmd->frame->length && i < kDomeFrameBytes; ++i)
    snprintf(text + 3 * i, 4, "%02x ", cmd->frame->bytes[i]);
  COM_DBG("%s, %d: AAAA Sending Command: %s\n%s, %d\n", COM_FILE_TAG, __LINE__, text, COM_FILE_TAG, __LINE__);
  uint8_t packed[kDomePackBytes] = {};
  uint8_t answer[kDomeAnswerBytes] = {};
  // Byte 0 carries the low nibble of the source, bytes 1 to 64 the frame and bytes 65 to 128 the
  // ack, which makes up the 129. Without an ack the last 64 stay zero.
  packed[0] = cmd->source & 0x0F;
  Dome_Repeat_Cmd_Pack_Frame(cmd->frame, packed + 1);
  if (cmd->ack && cmd->ack->length > 0) {
    char ack[3 * kDomeFrameBytes + 1] = "";
    for (int i = 0; i < cmd->ack->length && i < kDomeFrameBytes; ++i)
      snprintf(ack + 3 * i, 4, "%02x ", cmd->ack->bytes[i]);
    COM_DBG("ACKING EQ: %s\n", ack);
    Dome_Repeat_Cmd_Pack_Frame(cmd->ack, packed + 65);
  }
  return g_paths[0].block ? g_paths[0].block(packed, answer) : 0;
}

void Dome_Repeat_Cmd_Reg_Path(tDomeCmdPath path) {
  if (path.type == kDomePathBlock || path.type == kDomePathRaw)
    g_paths[path.type - 1] = path;
  else
    COM_DBG("%s, %d: undefined fxn_ptr.type = %d\n", COM_FILE_TAG, __LINE__, static_cast<int>(path.type));
}

void Dome_Repeat_Cmd_Set_Dome_Ctrl(uint32_t controller, const tDomeSendCmd* cmd, const tDomeParam* param,
                                   tDomeInterval interval) {
  if (controller >= kDomeControllers) {
    COM_DBG("%s, %d: Dome_Repeat_Cmd_Set_Dome_Ctrl() src id out of bound(%d)\n", COM_FILE_TAG, __LINE__,
            static_cast<int>(controller));
    return;
  }
  if (!cmd || !cam_ok(cmd->cam, __func__)) return;
  Controller& c = g_ctl[controller];
  // Held across the whole change, so the thread, which takes the same lock to read held, never
  // sees the controller between two cameras. Moving controller 2 from camera 3 to camera 5 clears
  // bit 0x04 in record 3 before setting it in record 5.
  pthread_mutex_lock(&c.lock);
  if (c.held >= 0 && c.held != cmd->cam) {
    COM_DBG("%s, %d: Clear Controller %d cam %d lock %d\n", COM_FILE_TAG, __LINE__, static_cast<int>(controller),
            c.held, static_cast<int>(controller));
    release(controller, c.held);
    c.held = -1;
  }
  c.held = cmd->cam;
  store(controller, cmd->cam, cmd, param, interval);
  pthread_mutex_unlock(&c.lock);
}

// Sets the state on the camera and on the others in its same-dome group, re-deciding the repeat of
// each, since they address the same physical dome.
void Dome_Repeat_Cmd_Set_Seq_Stat(int cam, int value) {
  if (cam < 0 || !cam_ok(cam, __func__)) return;
  RepeatRecord& r = g_rec[cam];
  pthread_mutex_lock(&r.lock);
  r.define_seq_stat = static_cast<uint8_t>(value);
  update_repeat(r);
  const uint32_t mask = r.same_dome;
  pthread_mutex_unlock(&r.lock);
  // One record lock at a time: two cameras of one dome set at once would
  // otherwise each hold its own lock and wait for the other's.
  for (int k = 0; k < g_cams; ++k) {
    if (k == cam || !(mask & (1u << k))) continue;
    pthread_mutex_lock(&g_rec[k].lock);
    g_rec[k].define_seq_stat = static_cast<uint8_t>(value);
    update_repeat(g_rec[k]);
    pthread_mutex_unlock(&g_rec[k].lock);
  }
}

int Dome_Repeat_Cmd_Get_Seq_Stat(int cam, int controller) {
  // A negative camera asks through the controller instead: the state of whichever camera it holds,
  // or 0 when it holds none.
  if (cam < 0) {
    if (controller < 0 || controller >= kDomeControllers) return 0;
    Controller& c = g_ctl[controller];
    pthread_mutex_lock(&c.lock);
    int v = 0;
    if (c.held >= 0 && c.held < g_cams) {
      pthread_mutex_lock(&g_rec[c.held].lock);
      v = g_rec[c.held].define_seq_stat;
      pthread_mutex_unlock(&g_rec[c.held].lock);
    }
    pthread_mutex_unlock(&c.lock);
    return v;
  }
  if (!cam_ok(cam, __func__)) return 0;
  pthread_mutex_lock(&g_rec[cam].lock);
  const int v = g_rec[cam].define_seq_stat;
  pthread_mutex_unlock(&g_rec[cam].lock);
  return v;
}

// Numbered by the command's source id, not by a camera: the panel's 6 has
// its record on a unit of any channel count.
int Dome_Repeat_Cmd_Toggle_Auto(int cam) {
  if (cam < 0 || cam >= kDomeRepeatCams) return 0;
  pthread_mutex_lock(&g_rec[cam].lock);
  g_rec[cam].auto_on = (g_rec[cam].auto_on + 1) & 1;
  const int v = g_rec[cam].auto_on;
  pthread_mutex_unlock(&g_rec[cam].lock);
  return v;
}

void Dome_Repeat_Cmd_Get_Last(int cam, tDomeFrame* frame, tDomeParam* param, const char* file, int line) {
  if (cam < 0 || cam >= g_cams) {
    COM_DBG("%s, %d: camera %d out of range, called from %s, %d\n", COM_FILE_TAG, __LINE__, cam,
            file ? file : "", line);
    return;
  }
  pthread_mutex_lock(&g_rec[cam].lock);
  if (frame) *frame = g_rec[cam].frame;
  if (param) *param = g_rec[cam].param;
  pthread_mutex_unlock(&g_rec[cam].lock);
}

int Dome_Repeat_Cmd_Get_Repeat(int cam) {
  if (cam < 0 || !cam_ok(cam, __func__)) return 0;
  pthread_mutex_lock(&g_rec[cam].lock);
  const int v = g_rec[cam].repeat;
  pthread_mutex_unlock(&g_rec[cam].lock);
  return v;
}

void Dome_Repeat_Cmd_Set_Cfg(int cam, int type, int value) {
  if (cam < 0 || cam >= kDomeRepeatCams) {
    COM_DBG("%s, %d: Dome_Repeat_Cmd_Set_Cfg() camera %d out of range\n", COM_FILE_TAG, __LINE__, cam);
    return;
  }
  if (type == 1)
    g_cfg[cam].protocol = static_cast<uint32_t>(value);
  else
    g_cfg[cam].id = static_cast<uint32_t>(value);
  // A camera beyond the current count only has its setting stored, and a later create copies it
  // into the record. For one in use, even an unchanged value goes through detach and drops its
  // stored command.
  if (cam < g_cams) update_same_dome(cam, type);
}

int Dome_CMD_Repeat_Create(int cams, uint32_t brand) {
  // The old thread has to be joined before the locks and records below are set up afresh.
  if (g_created) Dome_CMD_Repeat_Destroy();
  g_cams = cams < 0 ? 0 : cams > kDomeRepeatCams ? kDomeRepeatCams : cams;
  g_count = 0;
  for (Controller& c : g_ctl) {
    c.held = -1;
    pthread_mutex_init(&c.lock, nullptr);
  }
  // All 32 records get a lock, whatever the camera count, because Dome_Repeat_Cmd_Toggle_Auto
  // accepts any index below kDomeRepeatCams. The memset goes first, as it would wipe an
  // initialised lock.
  for (RepeatRecord& r : g_rec) {
    memset(static_cast<void*>(&r), 0, sizeof r);
    pthread_mutex_init(&r.lock, nullptr);
  }
  for (int cam = 0; cam < g_cams; ++cam) {
    // One call copies the protocol and the other the dome id, so both are needed to load the kept
    // settings.
    update_same_dome(cam, 1);
    update_same_dome(cam, 0);
  }
  Dome_SetProtocolMap(brand);
  // Set before the thread starts, or its first test of the loop condition could end it at once.
  g_run = true;
  const int err = pthread_create(&g_thread, nullptr, repeat_thread, nullptr);
  if (err) {
    g_run = false;
    COM_DBG("%s, %d: Pthread_Create Failed.(%s)\n", COM_FILE_TAG, __LINE__, strerror(err));
    return -1;
  }
  g_created = true;
  return 0;
}

void Dome_CMD_Repeat_Destroy() {
  COM_DBG("%s, %d: Dome_CMD_Repeat_Destroy()\n", COM_FILE_TAG, __LINE__);
  if (!g_created) return;
  pthread_mutex_lock(&g_rep_lock);
  // Changed under the repeat lock so that it cannot slip in between the thread's test and its
  // wait, which would leave the join below hanging.
  g_run = false;
  pthread_cond_broadcast(&g_rep_cond);
  pthread_mutex_unlock(&g_rep_lock);
  COM_DBG("%s, %d: Destroy Dome_CMD_Repeat Thread. Awaiting join from the del thread\n", COM_FILE_TAG, __LINE__);
  // The thread takes controller and record locks, so they may be destroyed only after it has
  // ended.
  pthread_join(g_thread, nullptr);
  COM_DBG("%s, %d: Destroy Dome_CMD_Repeat Thread. Del thread joined now.\n", COM_FILE_TAG, __LINE__);
  g_created = false;
  g_cams = 0;
  for (Controller& c : g_ctl) pthread_mutex_destroy(&c.lock);
  for (RepeatRecord& r : g_rec) pthread_mutex_destroy(&r.lock);
}

int Dome_Repeat_Cmd_View(int cam, tDomeRepeatView* out) {
  if (!out || cam < 0 || cam >= g_cams) return -1;
  RepeatRecord& r = g_rec[cam];
  pthread_mutex_lock(&r.lock);
  *out = {r.same_dome, r.controller, r.dome_id, r.dome_protocol, r.define_seq_stat, r.auto_on, r.repeat,
          r.interval, r.next_time, r.frame.length};
  pthread_mutex_unlock(&r.lock);
  return 0;
}

int Dome_Repeat_Cmd_Count() {
  pthread_mutex_lock(&g_rep_lock);
  const int n = static_cast<int>(g_count);
  pthread_mutex_unlock(&g_rep_lock);
  return n;
}

int Dome_Repeat_Cmd_Held(int controller) {
  // Without a create the controller's lock is not usable, so the answer is -1 before it is
  // touched.
  if (controller < 0 || controller >= kDomeControllers || !g_created) return -1;
  pthread_mutex_lock(&g_ctl[controller].lock);
  const int cam = g_ctl[controller].held;
  pthread_mutex_unlock(&g_ctl[controller].lock);
  return cam;
}

void Dome_Repeat_Cmd_Dump_Cfg() {
  COM_DBG("%s, %d: DCR_CFG START-----\n", COM_FILE_TAG, __LINE__);
  // Prints the first 16 cameras only, the kept setting beside the record's copy. The two can
  // differ for a camera beyond the current count.
  for (int i = 0; i < 16; ++i)
    COM_DBG("DCR_CFG[%d](protocol, id) = (%d, %d); DataB[%d](proto, id) = (%d, %d)\n", i,
            static_cast<int>(g_cfg[i].protocol), static_cast<int>(g_cfg[i].id), i, g_rec[i].dome_protocol,
            g_rec[i].dome_id);
  COM_DBG("%s, %d: DCR_CFG END -----\n", COM_FILE_TAG, __LINE__);
}

void Dome_Repeat_Cmd_Dump_Ptr_Value(int cam) {
  if (cam < 0 || cam >= kDomeRepeatCams) return;
  const uint32_t p = g_cfg[cam].protocol;
  COM_DBG("%s, %d: CFG_PTR_VALUE(%s, %d)\n", COM_FILE_TAG, __LINE__,
          p < kDomeProtocols ? kDomeProtocolList[p] : "?", static_cast<int>(g_cfg[cam].id));
}

void Dome_Repeat_Cmd_Dump_Repeat() { COM_DBG("%s, %d: repeat = %d\n", COM_FILE_TAG, __LINE__, Dome_Repeat_Cmd_Count()); }

void Dome_Repeat_Cmd_Dump_Controller(int controller) {
  COM_DBG("%s, %d: Controller %d controls %d\n", COM_FILE_TAG, __LINE__, controller, Dome_Repeat_Cmd_Held(controller));
}

void Dome_Repeat_Cmd_Dump_Controllers() {
  for (int c = 0; c < kDomeControllers; ++c) Dome_Repeat_Cmd_Dump_Controller(c);
}

void Dome_Repeat_Cmd_Dump_Record(int cam, const char* file, int line) {
  tDomeRepeatView v;
  // Works from a copy, so the record lock is not held while printing.
  if (Dome_Repeat_Cmd_View(cam, &v) != 0) return;
  COM_DBG("-----****%d O(%s, %d)******-----\n", cam, file ? file : "", line);
  COM_DBG("same_dome %08x controller %08x dome_id %d dome_protocol %d define_seq_stat %d auto_on %d repeat %d\n",
          v.same_dome, v.controller, v.dome_id, v.dome_protocol, v.define_seq_stat, v.auto_on, v.repeat);
  COM_DBG("interval %d.%06d next_time %d.%06d frame length %d\n", v.interval.sec, v.interval.usec, v.next_time.sec,
          v.next_time.usec, v.frame_length);
  COM_DBG("-----****%d C(%s, %d)******-----\n", cam, file ? file : "", line);
}
