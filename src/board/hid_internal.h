// What the input-device threads share inside the module.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "board/hid_input.h"

struct HidState {
  std::atomic<bool> running{false};
  int count = 0;
  tHidDevice* devices = nullptr;
  std::thread device_thread, queue_thread, script_thread;
  int wake_fd = -1;  // eventfd: ends the device thread's poll at once

  // The key ring: empty when head == tail, full when head + 1 == tail.
  pthread_mutex_t ring_mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t ring_cv = PTHREAD_COND_INITIALIZER;
  tHidKeyEvent ring[kHidRingSize] = {};
  uint16_t tail = 0, head = 0;

  // The device thread's pause between passes.
  pthread_mutex_t pause_mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t pause_cv = PTHREAD_COND_INITIALIZER;

  // The key script: the path and a count of changes, so a change made
  // while the thread was busy is never missed.
  pthread_mutex_t script_mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t script_cv = PTHREAD_COND_INITIALIZER;
  char script_path[128] = {};
  uint32_t script_changes = 0;
};

HidState& HID_State();
void HID_SimKeyThread();
