// A stand-in for the graphical front-end process: it connects to a
// monitor's command and data endpoints under the root, as the front end
// does, keeps every message the recorder sends, and sends commands back.
// The sim-front-end tool and the tests use it.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ui/ipc_format.h"

enum FeEndpoint { kFeCommand = 0, kFeData = 1 };

struct FeMessage {
  int endpoint;  // FeEndpoint
  tIPC_Header hdr;
  std::vector<uint8_t> body;
  uint32_t BodyWord(size_t off) const;  // host order; 0 past the body
};

class SimFrontEnd {
 public:
  SimFrontEnd() = default;
  ~SimFrontEnd();
  SimFrontEnd(const SimFrontEnd&) = delete;
  SimFrontEnd& operator=(const SimFrontEnd&) = delete;

  // Connects both endpoints of the monitor; 0, or -1 when either fails.
  int Connect(int mon);
  // Closes both connections and joins the readers.
  void Close();
  int Fd(int endpoint) const { return fd_[endpoint]; }

  // Sends a message: the header, then the 904-byte body when body is not
  // null (bodysize given separately, so tests can send wrong sizes).
  int Send(int endpoint, uint32_t command, const tIPC_DataToServ* body, uint32_t bodysize, int priority = 1);
  // Any bytes, in one piece.
  int SendRaw(int endpoint, const void* bytes, size_t n);
  // Enters a menu page: the header names it in its selected-record field.
  int SendEnter(int endpoint, uint32_t id);

  // Waits until pred holds on the messages so far; false after timeout_ms.
  bool WaitFor(const std::function<bool(const std::vector<FeMessage>&)>& pred, int timeout_ms = 30000);
  std::vector<FeMessage> Messages();
  // Messages of one command so far.
  size_t Count(uint32_t command);
  // Called on the reader's thread for every message (the tool prints).
  void OnMessage(std::function<void(const FeMessage&)> fn) { on_msg_ = std::move(fn); }
  // True once the recorder closed either connection.
  bool Closed();

 private:
  void Reader(int endpoint);

  int mon_ = -1;
  int fd_[2] = {-1, -1};
  std::thread reader_[2];
  pthread_mutex_t mu_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cv_ = PTHREAD_COND_INITIALIZER;
  std::vector<FeMessage> msgs_;
  bool closed_ = false;
  std::function<void(const FeMessage&)> on_msg_;
};

// A header as the front end builds it ("@6", the command, priority, sizes).
tIPC_Header FE_Header(uint32_t command, uint32_t bodysize, int priority);
// One line for a message: endpoint, command name, part/parts, state id and
// the body fields known for its command.
std::string FE_Describe(int mon, const FeMessage& m);
// UCS-2 text of a body as printable ASCII, up to the terminator.
std::string FE_Text(const FeMessage& m, size_t off, size_t units);
// An item, menu or list message in one line: id, label, type and value.
std::string FE_DescribeRecord(const FeMessage& m);
// Bodies the front end sends: an item or menu write (0x3001-0x3003), a
// list cell (0x4003) and a login (0x6000).
tIPC_DataToServ FE_ItemBody(uint32_t id, uint32_t kind, uint32_t idx, uint32_t value);
tIPC_DataToServ FE_ListCellBody(uint32_t list, uint32_t row, uint32_t col, uint32_t value);
tIPC_DataToServ FE_LoginBody(const char* user, const char* password);
// Connects to a board socket path under the root; the descriptor or -1.
int FE_ConnectPath(const char* board_path);

// The shared-memory blocks: attaches both segments by the root's keys.
struct FeShm {
  uint8_t* status = nullptr;
  uint8_t* clock = nullptr;
};
int FE_AttachShm(FeShm* shm);
void FE_DetachShm(FeShm* shm);
// When a new clock copy waits: takes it (clears the hand-shake byte) and
// gives its text; false when none waits.
bool FE_TakeClock(FeShm* shm, std::string* text);
// Same for the status block: clears the byte; false when none waits.
bool FE_TakeStatus(FeShm* shm);
