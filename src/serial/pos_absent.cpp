// Least form of the POS capture until it is built: nothing is open, so
// nothing is closed or reopened, a search finds nothing and no mark is held.
#include "serial/pos.h"

int POS_SetReloadFlag(int) { return 0; }
int POS_CloseFd() { return 0; }
int POS_CloseDB() { return 0; }
int POS_OpenDB(int, const char*) { return 0; }
int POS_OpenFd() { return 0; }
// Nothing is configured to read back; a handed section is taken.
int POS_ConfigState(int on, uint8_t*) { return on ? 0 : -1; }
int POS_Create() { return 0; }
int POS_Destroy() { return 0; }
int POS_ApplyTermios(uint8_t*) { return 0; }
int POS_DrawOSD(int, int, const char*, int) { return 0; }
int POS_SearchDB(char*** table, int* rows, int* cols, const tPosSearchCond*, int) {
  if (table) *table = nullptr;
  if (rows) *rows = 0;
  if (cols) *cols = 0;
  return 0;
}
void POS_FreeTable(char**) {}
int POS_IsDbSearching() { return 0; }
void POS_SetDbSearching(int) {}
int POS_IsDbWriting() { return 0; }
// No capture, so no line for any viewer.
int POS_WebGetPOSLiveData(int, int, char*, uint32_t) { return -1; }
int POS_WebGetPOSPbData(int, int, char*, uint32_t) { return -1; }
void POS_ShowOSD() {}
void POS_HideOSD() {}
