// The factory test's serial echo: in test mode serial port 1 answers every
// block it receives with the unit's MAC digits, " Reply:" and the block, so
// the fixture on the far end checks the port and learns which unit answers.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>

struct tTestComport {
  pthread_t thread;
  bool started;
  int fd;                 // -1 while the port is closed
  std::atomic<int> run;   // 1 while the echo runs
  char path[32];          // serial port 1
  char prefix[24];        // 12 MAC digits and " Reply:"
  pthread_mutex_t mu;     // guards the stop wait
  pthread_cond_t stop;    // signalled by the destroy
};

// Starts the echo on serial port 1; 0, or -1 when the port cannot be opened
// or the thread not started (the port is then closed again).
int TestComport_Create();
// Opens a terminal device at 9600 8N1, its other settings kept; the
// descriptor, or negative.
int TestComport_OpenDev(const char* path, int flags);
// The echo loop on rec until its run flag drops; 0.
void* TestComport_RecvThread(void* rec);
// Stops the loop and joins it; returns at once when nothing runs.
void TestComport_Destroy();

// One received block answered: the prefix in one write, then the block up
// to its first NUL in a second. got is read's result; 0 when answered, -1
// when got says the far end hung up or failed.
int TestComport_Answer(int fd, const char* prefix, const char* buf, ssize_t got);
