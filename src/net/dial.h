// Dial-up: alarm calls and messages over the modem.
#pragma once

// Command 4: the alarm message. 0 when queued.
int DIAL_Execute(int cmd, int arg);
// Exit: stops and joins the dial thread.
void DIAL_Destory();
