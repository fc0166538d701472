// The buzzer: the key beep and timed beeps, both silenced by the "key beeps
// off" bit of the configuration unless forced.
#pragma once

int DVR_KeyBeep();
int DVR_SetBuzzer(int ms);  // ms / 10 into the buzzer byte, at most 255
int DVR_Beep(int ms, int wait_ms, int force);
