/*
 * Plays the front-end side of a monitor's two local sockets and of the shared-memory blocks.
 * Connect opens both endpoints and starts one reader thread for each; the readers check the
 * framing, pass a message to the callback and append it to one list. A mutex guards that list and
 * a condition variable wakes callers waiting on it, while sending goes straight to the socket on
 * the caller's thread. The free functions build headers and bodies, put a received message into a
 * line of text, and take copies from shared memory through a hand-shake byte.
 */
#include "sim/sim_front_end.h"

#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/menu_options.h"
#include "hal/root_path.h"
#include "ui/arg_kinds.h"
#include "ui/gui_shm.h"
#include "ui/ipc_bodies.h"

namespace {

// Indexed by endpoint, so the order has to match kFeCommand and kFeData. Monitor 1 gives
// /var/MONITOR_01_IPC_COMMAND for endpoint 0.
constexpr const char* kPaths[2] = {"/var/MONITOR_%02d_IPC_COMMAND", "/var/MONITOR_%02d_IPC_DATA"};

// A stream socket may deliver a message in pieces, so this loops until n bytes are in. End of
// stream and errors other than EINTR both give false, even when part of the bytes had arrived.
bool read_full(int fd, void* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = read(fd, static_cast<uint8_t*>(buf) + got, n - got);
    if (r > 0) got += static_cast<size_t>(r);
    else if (r < 0 && errno == EINTR) continue;
    else return false;
  }
  return true;
}

bool write_full(int fd, const void* buf, size_t n) {
  size_t put = 0;
  while (put < n) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE; without it SIGPIPE would by
    // default end the process.
    const ssize_t w = send(fd, static_cast<const uint8_t*>(buf) + put, n - put, MSG_NOSIGNAL);
    if (w > 0) put += static_cast<size_t>(w);
    else if (w < 0 && errno == EINTR) continue;
    else return false;
  }
  return true;
}

}  // namespace

uint32_t FeMessage::BodyWord(size_t off) const {
  uint32_t w = 0;
  // The copy avoids an unaligned read. A word that fits only in part gives 0 too: in a 10-byte
  // body, offset 8 would need 12 bytes.
  if (off + 4 <= body.size()) memcpy(&w, body.data() + off, 4);
  return w;
}

int FE_ConnectPath(const char* board_path) {
  const std::string host = ROOT_Path(board_path);
  struct sockaddr_un addr {};
  // A path as long as the field is refused as well, because the copy below includes the
  // terminating zero.
  if (host.size() >= sizeof addr.sun_path) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, host.c_str(), host.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

tIPC_Header FE_Header(uint32_t command, uint32_t bodysize, int priority) {
  // Zeroed first, so the part number and the state fields stay 0 unless the caller sets them, as
  // SendEnter does.
  tIPC_Header h{};
  h.id[0] = '@';
  h.id[1] = '6';
  h.command = command;
  h.bodysize = bodysize;
  h.priority = priority;
  h.parts = 1;
  return h;
}

SimFrontEnd::~SimFrontEnd() {
  // The readers lock mu_ and signal cv_ until they end, so they must be joined before either is
  // destroyed.
  Close();
  pthread_mutex_destroy(&mu_);
  pthread_cond_destroy(&cv_);
}

int SimFrontEnd::Connect(int mon) {
  // Ends an earlier connection first. Its readers set closed_ as they leave, so the flag can be
  // reset only after they are joined. Messages already collected stay in the list, and Count goes
  // on counting them.
  Close();
  mon_ = mon;
  pthread_mutex_lock(&mu_);
  closed_ = false;
  pthread_mutex_unlock(&mu_);
  for (int e = 0; e < 2; ++e) {
    char path[40];
    snprintf(path, sizeof path, kPaths[e], mon);
    fd_[e] = FE_ConnectPath(path);
    if (fd_[e] < 0) {
      Close();
      return -1;
    }
  }
  // The readers start only when both sockets are connected, so a failed second connection leaves
  // just a descriptor to close.
  for (int e = 0; e < 2; ++e) reader_[e] = std::thread(&SimFrontEnd::Reader, this, e);
  return 0;
}

// The shutdown wakes a reader blocked in read; the descriptor is closed only after the join, so
// its number can't be reused under a running reader. A second call finds nothing to do. The
// message callback must not call this, as its own thread would then join itself.
void SimFrontEnd::Close() {
  for (int e = 0; e < 2; ++e)
    if (fd_[e] >= 0) shutdown(fd_[e], SHUT_RDWR);
  for (int e = 0; e < 2; ++e) {
    if (reader_[e].joinable()) reader_[e].join();
    if (fd_[e] >= 0) close(fd_[e]);
    fd_[e] = -1;
  }
}

void SimFrontEnd::Reader(int e) {
  const int fd = fd_[e];
  for (;;) {
    FeMessage m{e, {}, {}};
    if (!read_full(fd, &m.hdr, sizeof m.hdr)) break;
    // The size is checked before the buffer is grown. After a bad header the start of the next
    // message is unknown, so the reader ends rather than trying to find it.
    if (m.hdr.id[0] != '@' || m.hdr.id[1] != '6' || m.hdr.bodysize > kIPC_BodySize) break;
    m.body.resize(m.hdr.bodysize);
    if (m.hdr.bodysize && !read_full(fd, m.body.data(), m.body.size())) break;
    // Runs without the mutex, so the callback may call Messages or Count, which don't hold this
    // message yet. Both readers can be in the callback at once.
    if (on_msg_) on_msg_(m);
    pthread_mutex_lock(&mu_);
    msgs_.push_back(std::move(m));
    pthread_cond_broadcast(&cv_);
    pthread_mutex_unlock(&mu_);
  }
  // Reached on end of stream, a read error, a bad header or our own Close. The broadcast makes
  // WaitFor test its predicate again, but doesn't end its wait early.
  pthread_mutex_lock(&mu_);
  closed_ = true;
  pthread_cond_broadcast(&cv_);
  pthread_mutex_unlock(&mu_);
}

int SimFrontEnd::Send(int endpoint, uint32_t command, const tIPC_DataToServ* body, uint32_t bodysize, int priority) {
  // Header and body share one buffer and go out through one SendRaw. The body is sent at its full
  // size; bodysize goes only into the header.
  std::vector<uint8_t> bytes(sizeof(tIPC_Header) + (body ? sizeof *body : 0));
  const tIPC_Header h = FE_Header(command, bodysize, priority);
  memcpy(bytes.data(), &h, sizeof h);
  if (body) memcpy(bytes.data() + sizeof h, body, sizeof *body);
  return SendRaw(endpoint, bytes.data(), bytes.size());
}

int SimFrontEnd::SendRaw(int endpoint, const void* bytes, size_t n) {
  return fd_[endpoint] >= 0 && write_full(fd_[endpoint], bytes, n) ? 0 : -1;
}

bool SimFrontEnd::WaitFor(const std::function<bool(const std::vector<FeMessage>&)>& pred, int timeout_ms) {
  // The deadline is fixed once, so wake-ups by unrelated messages don't lengthen the wait. The
  // predicate runs with mu_ held and must not call Messages, Count or Closed, which lock it again.
  // With a timeout of 0 it is tested once.
  const int64_t deadline = CLK_MonoMs() + timeout_ms;
  pthread_mutex_lock(&mu_);
  bool ok = pred(msgs_);
  for (int64_t now = CLK_MonoMs(); !ok && now < deadline; now = CLK_MonoMs()) {
    CLK_CondWaitMs(&cv_, &mu_, deadline - now);
    ok = pred(msgs_);
  }
  pthread_mutex_unlock(&mu_);
  return ok;
}

std::vector<FeMessage> SimFrontEnd::Messages() {
  pthread_mutex_lock(&mu_);
  // The caller gets a copy, which stays valid while the readers append to the list.
  std::vector<FeMessage> out = msgs_;
  pthread_mutex_unlock(&mu_);
  return out;
}

size_t SimFrontEnd::Count(uint32_t command) {
  pthread_mutex_lock(&mu_);
  size_t n = 0;
  for (const FeMessage& m : msgs_) n += m.hdr.command == command;
  pthread_mutex_unlock(&mu_);
  return n;
}

bool SimFrontEnd::Closed() {
  pthread_mutex_lock(&mu_);
  const bool c = closed_;
  pthread_mutex_unlock(&mu_);
  return c;
}

std::string FE_Describe(int mon, const FeMessage& m) {
  char line[256];
  int n = snprintf(line, sizeof line, "mon %d %s %s part %d/%d state %d menu %d", mon,
                   m.endpoint == kFeCommand ? "command" : "data", IPC_CommandName(m.hdr.command), m.hdr.part,
                   m.hdr.parts, m.hdr.state.state_id, m.hdr.state.menu_id);
  if (n < 0) n = 0;
  // snprintf returns the length it wanted, not what it stored: for a line of 300 characters only
  // the 255 in the buffer are taken.
  const size_t at = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  std::string out(line, at);
  char more[256] = "";
  // Fields are read through BodyWord and FE_Text, so a body shorter than its command's structure
  // shows zeros or an empty text instead of being read past its end.
  switch (m.hdr.command) {
    case kIPC_SetPtzSpeed:
      snprintf(more, sizeof more, " speed %u", m.BodyWord(offsetof(tFePtzSpeedBody, speed)));
      break;
    case kIPC_Keymap:
      snprintf(more, sizeof more, " keys %08x %08x", m.BodyWord(offsetof(tFeKeymapBody, map[0])),
               m.BodyWord(offsetof(tFeKeymapBody, map[1])));
      break;
    case kIPC_ShowMessage:
    case kIPC_PosMessage:
      snprintf(more, sizeof more, " colour %u text \"%s\"", m.BodyWord(offsetof(tFeMessageBody, colour)),
               FE_Text(m, offsetof(tFeMessageBody, text), sizeof tFeMessageBody::text / 2).c_str());
      break;
    case kIPC_ClearMessage:
      snprintf(more, sizeof more, " clear on menu %u", m.BodyWord(offsetof(tFeMessageBody, menu_id)));
      break;
    case kIPC_PageEnd:
      snprintf(more, sizeof more, " page %u end, first %u token %08x", m.BodyWord(offsetof(tFePageEndBody, page_id)),
               m.BodyWord(offsetof(tFePageEndBody, first_id)), m.BodyWord(kIPC_PageTokenOff));
      break;
    case kIPC_DisplayUpdate:
      snprintf(more, sizeof more, " mode %u of %u, %ux%u, visible %08x", m.BodyWord(offsetof(tFeDisplayBody, cur_mode)),
               m.BodyWord(offsetof(tFeDisplayBody, layout_cnt)), m.BodyWord(offsetof(tFeDisplayBody, width)),
               m.BodyWord(offsetof(tFeDisplayBody, height)), m.BodyWord(offsetof(tFeDisplayBody, visible)));
      break;
    case kIPC_OptValue:
    case kIPC_MenuPage:
    case kIPC_ListRow:
    case kIPC_VirtKbPage:
      snprintf(more, sizeof more, " %s", FE_DescribeRecord(m).c_str());
      break;
    case kIPC_ChTables:
      snprintf(more, sizeof more, " tables %08x %08x .. %08x %08x", m.BodyWord(offsetof(tFeChTablesBody, low)),
               m.BodyWord(offsetof(tFeChTablesBody, low) + 4), m.BodyWord(offsetof(tFeChTablesBody, high)),
               m.BodyWord(offsetof(tFeChTablesBody, high) + 4));
      break;
    default:
      break;
  }
  out += more;
  if (!m.body.empty()) out += " seq " + std::to_string(m.BodyWord(kIPC_BodySeqOff));
  return out;
}

std::string FE_Text(const FeMessage& m, size_t off, size_t units) {
  std::string s;
  // Both bytes of a unit must lie in the body: 5 bytes from offset 0 give the units at 0 and 2,
  // and the lone fifth byte is dropped.
  for (size_t i = 0; i < units && off + 2 * i + 1 < m.body.size(); ++i) {
    uint16_t u;
    memcpy(&u, m.body.data() + off + 2 * i, 2);
    if (!u) break;
    s += static_cast<char>(u >= 0x20 && u < 0x7F ? u : '?');
  }
  return s;
}

std::string FE_DescribeRecord(const FeMessage& m) {
  char out[256];
  const uint32_t kind = m.BodyWord(offsetof(tFeHead, kind));
  const std::string label = FE_Text(m, offsetof(tFeHead, label), sizeof tFeHead::label / 2);
  const uint32_t id = m.BodyWord(offsetof(tFeHead, id));
  if (kind == kOptValue) {
    const uint32_t type = m.BodyWord(offsetof(tFeItemBody, argtype));
    const ArgKind* k = ArgKindOf(type);
    // Clock types keep their value in another place of the union. A type that ArgKindOf doesn't
    // know is read as a plain value.
    const size_t value = k && k->clock ? offsetof(tFeItemBody, u.clock.time) : offsetof(tFeItemBody, u.value);
    snprintf(out, sizeof out, "item %u \"%s\" type 0x%x range %d..%d count %u value %d", id, label.c_str(), type,
             static_cast<int>(m.BodyWord(offsetof(tFeItemBody, min))),
             static_cast<int>(m.BodyWord(offsetof(tFeItemBody, max))), m.BodyWord(offsetof(tFeItemBody, count)),
             static_cast<int>(m.BodyWord(value)));
  } else if (kind == kOptListPage) {
    const uint32_t what = m.BodyWord(offsetof(tFeListBody, what));
    // The count of columns or rows; of accounts, the first word of the first.
    static_assert(offsetof(tFeListBody, u.columns.count) == offsetof(tFeListBody, u.rows.count));
    snprintf(out, sizeof out, "list %u \"%s\" %s %u", id, label.c_str(),
             what == 0 ? "columns" : what == 2 ? "accounts" : "rows", m.BodyWord(offsetof(tFeListBody, u)));
    if (what == 2) {
      // How many accounts carry a second password; never the passwords.
      int second = 0;
      for (int i = 0; i < kCfgUserCount; ++i)
        second += m.BodyWord(offsetof(tFeListBody, u.account) + sizeof(tFeAccount) * static_cast<size_t>(i) +
                             offsetof(tFeAccount, second)) != 0;
      // Appends behind the text already there. When the label has filled the buffer, one byte is
      // left and the line just stays cut.
      const size_t n = strlen(out);
      snprintf(out + n, sizeof out - n, " second %d", second);
    }
  } else {
    // Any kind other than an item or a list page is described as a menu.
    snprintf(out, sizeof out, "menu %u \"%s\" parent %u cursor %u", id, label.c_str(),
             m.BodyWord(offsetof(tFeHead, parent_id)), m.BodyWord(offsetof(tFeMenuBody, cursor_id)));
  }
  return out;
}

tIPC_DataToServ FE_ItemBody(uint32_t id, uint32_t kind, uint32_t idx, uint32_t value) {
  tIPC_DataToServ b{};
  b.word0 = id;
  b.kind = kind;
  b.arg_idx = idx;
  b.value = value;
  return b;
}

tIPC_DataToServ FE_ListCellBody(uint32_t list, uint32_t row, uint32_t col, uint32_t value) {
  // The row travels in the value field and the cell's new value in a field of its own: list 7, row
  // 2, column 1, value 9 gives word0 7, kind 3, value 2, value2 1, cell 9.
  tIPC_DataToServ b = FE_ItemBody(list, 3, 0, row);
  b.u.f.value2 = col;
  b.u.f.cell = value;
  return b;
}

tIPC_DataToServ FE_LoginBody(const char* user, const char* password) {
  tIPC_DataToServ b{};
  // A name or password longer than its field is cut and still terminated.
  snprintf(b.u.login.user, sizeof b.u.login.user, "%s", user);
  snprintf(b.u.login.password, sizeof b.u.login.password, "%s", password);
  return b;
}

int SimFrontEnd::SendEnter(int endpoint, uint32_t id) {
  tIPC_Header h = FE_Header(kIPC_FromMenuEnter, 0, 1);
  h.state.child_id = static_cast<int32_t>(id);
  return SendRaw(endpoint, &h, sizeof h);
}

int FE_AttachShm(FeShm* shm) {
  key_t status = 0, clock = 0;
  if (GUI_ShmKeys(&status, &clock) != 0) return -1;
  // Without IPC_CREAT these calls find only segments that already exist, so attaching fails until
  // their owner has made them.
  const int sid = shmget(status, kGuiStatusShmSize, 0);
  const int cid = shmget(clock, sizeof(GuiClockBlock), 0);
  if (sid < 0 || cid < 0) return -1;
  void* s = shmat(sid, nullptr, 0);
  void* c = shmat(cid, nullptr, 0);
  // shmat reports failure as -1, not null. If just one block was attached it is released again,
  // and shm is left as it was.
  if (s == reinterpret_cast<void*>(-1) || c == reinterpret_cast<void*>(-1)) {
    if (s != reinterpret_cast<void*>(-1)) shmdt(s);
    if (c != reinterpret_cast<void*>(-1)) shmdt(c);
    return -1;
  }
  shm->status = static_cast<uint8_t*>(s);
  shm->clock = static_cast<uint8_t*>(c);
  return 0;
}

void FE_DetachShm(FeShm* shm) {
  if (shm->status) shmdt(shm->status);
  if (shm->clock) shmdt(shm->clock);
  // With the pointers cleared, a second detach does nothing and the FE_Take functions return
  // false.
  shm->status = shm->clock = nullptr;
}

bool FE_TakeClock(FeShm* shm, std::string* text) {
  if (!shm->clock || __atomic_load_n(shm->clock, __ATOMIC_ACQUIRE) != kGuiCopyWaiting) return false;
  const auto* blk = reinterpret_cast<const GuiClockBlock*>(shm->clock);
  *text = std::string(blk->text, strnlen(blk->text, sizeof blk->text));
  // The text must be copied before this store: clearing the byte gives the block back for the next
  // copy. The release order keeps the reads above from moving past it.
  __atomic_store_n(shm->clock, 0, __ATOMIC_RELEASE);
  return true;
}

// Copies nothing out of the block; it only reports that a copy was waiting and acknowledges it.
bool FE_TakeStatus(FeShm* shm) {
  if (!shm->status || __atomic_load_n(shm->status, __ATOMIC_ACQUIRE) != kGuiCopyWaiting) return false;
  __atomic_store_n(shm->status, 0, __ATOMIC_RELEASE);
  return true;
}
