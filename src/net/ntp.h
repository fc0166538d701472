// NTP time synchronisation: the board's time client "/sbin/ntpdate" run
// shortly after start-up, every configured interval and at once on request,
// with the DSP boards told the new time after each success.
#pragma once

#include <cstdint>

// What the start-up, the date and time page and the core hand over: how
// often to synchronise and whether to do it now.
struct tNtpSettings {
  int32_t interval;  // seconds between automatic synchronisations, 0 or less off
  int32_t request;   // -1 synchronise now and wait for the result, 0 store only
  char server[32];   // host name or dotted address, NUL-terminated
};
static_assert(sizeof(tNtpSettings) == 40);

// Copies the settings and starts the thread; 0, or -1 when "/sbin/ntpdate"
// is missing or not executable or the thread cannot start. Zone index 0
// means no zone is set: nothing is ever synchronised then.
int NTP_Create(int zone, const tNtpSettings* settings);
// Takes the settings for the zone index and wakes the thread. With a
// negative request it waits for the pass that served it and answers its
// result (0 the server answered, else ntpdate's exit code, -1 when nothing
// could run); a stored request answers 0. -1 at once without a module.
int NTP_UpdateConfig(int zone, tNtpSettings* settings);
// What the last NTP_UpdateConfig answered.
int NTP_GetLastResult();
// Stops and joins the thread; 0.
int NTP_Destroy();

// A name the time client may be handed: letters, digits, '-' and '.' only,
// 1 to 31 of them (a host name or a dotted address, never an option or a
// shell word).
bool NTP_ServerNameOk(const char* name);

// The DSP boards lie above this layer; the core fills the row when the
// program starts.
struct tNtpUpOps {
  int (*SPI_SyncTimeAll)();  // tells every encoder board the new time
};
tNtpUpOps* NTP_UpOps();
void NTP_ResetUpOps();
