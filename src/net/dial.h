// Dial-up: alarm calls and messages over the modem.
#pragma once

// Command 4: the alarm message; 5: a test SMS. 0 when queued.
int DIAL_Execute(int cmd, int arg);
// The last SMS attempt: -1 while it runs, else the low byte 0 sent, 1 PIN
// refused (tries left in the upper 16 bits), 2 SIM locked, 3 no operator,
// 4 no modem, 5 other error.
int DIAL_GetSMSResult();
// Exit: stops and joins the dial thread.
void DIAL_Destory();
// Start-up: copies the dial-up settings and starts the dial thread; 0 or -1.
int DIAL_Create(const void* cfg);
// The PPP link of the mobile connection (out: 16 bytes); -1 while there is none.
int DIAL_GetDialPPPInfo(void* out);
// Rewrites "/etc/ppp/pap-secrets" and "/etc/ppp/chap-secrets" whole (0600)
// from the running configuration: the dial-in, dial-out, PPPoE and
// mobile-internet accounts. The argument is not used. 0, or -1 when a file
// cannot be written or a value holds a line end (the files stay as they were).
int DIAL_SortPasswdFile(int unused);
// Hangs up the dial-up or mobile link in use; 0.
int DIAL_StopCurrentConnection();
