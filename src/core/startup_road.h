// The start-up's steps of the record road: the reserved DRAM and the
// encoders, the store boot, and the record threads, each callable on its
// own (tools and tests bring the road up in process with the same steps in
// the start-up's order), and the stop steps the program's shutdown takes in
// its own order.
#pragma once

#include <pthread.h>

struct StateDesc;

// The reserved DRAM map and the DSP memory maps, the channel set-up
// template's unit bytes, then the encoders (DSP boards through SPI_Init, or
// the AH8xx chips with their ring layout). The record threads' shared state
// is reset first, so they wait at slot 0 for what the encoders write.
// 0, or -1 with the failed step logged (the DRAM failures end the start-up).
int DVR_StartEncoders(StateDesc* sd);
// Its parts: the map (with the template's unit bytes and the threads' shared
// state), then the encoders of the unit's kind.
enum { kEncNone = 0, kEncDsp = 1, kEncAh8xx = 2 };
int DVR_EncoderKind(const StateDesc* sd);
int DVR_MapReservedDram(StateDesc* sd);
int DVR_StartDspEncoders(StateDesc* sd);
// The AH8xx encoders are set up early and started once the map is known.
int DVR_InitAh8xxEncoders(StateDesc* sd);
int DVR_StartAh8xxEncoders(StateDesc* sd);
// Each AH8xx decoder chip gets its playback unit's part of the rings.
int DVR_SetAh8xxDecoderRings(StateDesc* sd);
// The store boot: the disks mounted, the system configuration read, the
// file list built, the writers ready and the disks published to the road.
// 0, or -1 when nothing can be recorded.
int DVR_BootStore(StateDesc* sd);
// The store was booted by another (the command thread): the stop saves the
// system configuration and shuts the disks as after DVR_BootStore.
void DVR_NoteStoreBooted();
// The store boot on a thread of its own (the command thread's work until
// it exists); when done it sets the system-ready word and the start flag.
int DVR_StartStoreBootThread(StateDesc* sd);
// Joins the store boot thread when it was started; its result, or 0.
int DVR_JoinStoreBootThread();
// The analog record thread unless the unit is network-only, the IP-camera
// one when IP cameras are configured. 0, or -1 when a thread did not start.
int DVR_StartRecordThread(StateDesc* sd, int instance);

// In process, for tools and tests: encoders, store, then both record
// threads (by the unit), as the start-up runs them. 0 or -1 (everything
// started is stopped again).
int DVR_StartRecordRoad();
// Stops the threads, the encoders, the store and the board, in that order.
// Safe to call twice.
void DVR_StopRecordRoad();

// The running record thread of an instance (0 "Rec", 1 "RecIPcam"): 0 with
// *out set, -1 when it does not run.
int DVR_RecordThreadHandle(int instance, pthread_t* out);

// The stop steps one by one; each does nothing the second time.
// Ends recording only: the threads (closing the record files) and the
// encoders stop; the rings, the decoders and the store stay up for playback.
void REC_StopRecording();
// Joins one record thread (clearing the run flag first); 0, or -1 when it
// did not run.
int REC_JoinRecordThread(int instance);
void REC_StopStore();      // the system configuration saved, the store shut
void REC_CloseEncoders();  // DSP boards or AH8xx chips closed
void REC_ReleaseBoard();   // reserved DRAM released, board device closed
