// Debug print, time stamps, hex dump, sleeps and timeval arithmetic.
//
// Every module prints its diagnostics through COM_DebugPrint, normally via
// COM_DBG, which passes the caller's file tag (its path below src/ without
// the extension, e.g. "common/config_store"), line and function.
#pragma once

#include <sys/time.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>

int COM_DebugPrint(const char* file, int line, const char* func, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
int COM_PrintTimestamp(const char* file, int line);
int COM_PrintTime(const char* file, int line, time_t t);
int COM_FormatTime(char* out, time_t t);  // out: at least 32 bytes
struct tm* COM_GmTime(struct tm* out, time_t t);
int COM_HexDump(const char* title, const void* buf, int len);
int COM_Sleep(struct timespec req, int retry_limit);
void COM_LogSleep(long sec, long nsec, const char* file, int line);
int COM_TimevalSubtract(struct timeval* result, const struct timeval* x, struct timeval* y);
int64_t COM_GetTimeMs();
int COM_CloseFd(int* fd);

namespace dvr {
// The caller's path below src/ (or tests/, tools/) without its extension,
// computed at compile time from __FILE__.
template <std::size_t N>
consteval std::array<char, N> make_file_tag(const char (&path)[N]) {
  std::size_t start = 0;
  for (std::size_t i = 0; i + 4 <= N - 1; ++i) {
    if ((path[i] == 's' && path[i + 1] == 'r' && path[i + 2] == 'c' && path[i + 3] == '/') &&
        (i == 0 || path[i - 1] == '/'))
      start = i + 4;
  }
  std::size_t end = N - 1;
  for (std::size_t i = N - 1; i > start; --i) {
    if (path[i - 1] == '.') { end = i - 1; break; }
    if (path[i - 1] == '/') break;
  }
  std::array<char, N> out{};
  for (std::size_t i = start; i < end; ++i) out[i - start] = path[i];
  return out;
}
}  // namespace dvr

#define COM_FILE_TAG                                                      \
  ([]() -> const char* {                                                  \
    static constexpr auto tag_ = ::dvr::make_file_tag(__FILE__);          \
    return tag_.data();                                                   \
  }())

#define COM_DBG(...) COM_DebugPrint(COM_FILE_TAG, __LINE__, __func__, __VA_ARGS__)
