#include "core/input_lock.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "common/debug_print.h"

namespace {

pthread_mutex_t g_input = PTHREAD_MUTEX_INITIALIZER;
// Guards the holder's tag, which a waiter reads for its log line.
pthread_mutex_t g_tag_mu = PTHREAD_MUTEX_INITIALIZER;
char g_holder[64];

void set_holder(const char* tag) {
  pthread_mutex_lock(&g_tag_mu);
  snprintf(g_holder, sizeof(g_holder), "%s", tag ? tag : "");
  pthread_mutex_unlock(&g_tag_mu);
}

}  // namespace

int DVR_LockUserInput(const char* tag) {
  int rc = pthread_mutex_trylock(&g_input);
  if (rc != 0) {
    char holder[64];
    DVR_UserInputHolder(holder, sizeof(holder));
    COM_DBG("[%s] lock failed : [%s][%s]\n", tag ? tag : "", holder, strerror(rc));
    pthread_mutex_lock(&g_input);
    COM_DBG("[%s] locked user input!\n", tag ? tag : "");
  }
  // The caller holds the lock now, whichever way it came: say so, and name it.
  set_holder(tag);
  return 0;
}

int DVR_UnlockUserInput(const char*) { return pthread_mutex_unlock(&g_input); }

void DVR_UserInputHolder(char* out, int cap) {
  if (cap <= 0) return;
  pthread_mutex_lock(&g_tag_mu);
  snprintf(out, static_cast<size_t>(cap), "%s", g_holder);
  pthread_mutex_unlock(&g_tag_mu);
}

pthread_mutex_t* DVR_UserInputMutex() { return &g_input; }
