// The main board device's descriptor: opened once, kept for the life of the
// program, shared by every thread (the driver serialises requests).
#pragma once

#include <atomic>

// Opens "/dev/hx320_main" through the hal unless it is open; the descriptor or -1.
int DVR_OpenMainBoardDevice();
// The descriptor, or -1 while the device is not open.
int DVR_GetMainBoardFd();
void DVR_CloseMainBoardDevice();
// The word the descriptor lives in, for records that keep a pointer to it.
const std::atomic<int>* DVR_MainBoardFdWord();
