// The board's control socket: one thread serves every client with one poll
// loop (sim/board.h has the protocol and its bounds). SIM_Start and SIM_Stop
// run it.
#pragma once

// Makes the 0700 folder and binds the 0600 socket in it; no thread yet.
int SIM_ControlOpen();
// Starts the loop on the socket SIM_ControlOpen bound.
void SIM_ControlServe();
// Stops and joins the loop, closes every client and removes the socket.
void SIM_ControlClose();
