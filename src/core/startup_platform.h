// The first half of the start-up: the unit's identity from the command line,
// the kernel's facts, the board and the brand, and the version word that ties
// the stored configuration to this program.
#pragma once

#include <cstdint>

struct StateDesc;

// A row of the brand table: the id a unit is built for, the name and web
// address the unit announces itself with, and the look its front end takes
// ("-a", 0-9). Bit 0 of the attribute word picks the other record-preset
// names of the event log.
struct BrandDesc {
  uint32_t id;
  uint8_t gui;
  const char* name = "DVR";
  const char* web = "";
  uint32_t attr = 0;
};
constexpr int kBrandIdCount = 82;
extern const BrandDesc kBrandTable[kBrandIdCount];
constexpr uint32_t kModelIdTable[8] = {0x20, 0x21, 0x10, 0x09, 0x08, 0x60, 0x06, 0x80};

constexpr const char* kPidFile = "/var/run/hx320-embed.pid";
constexpr const char* kRunTestFile = "/mtd1/run_test.chk";
constexpr const char* kRun240CifFile = "/mtd1/run_240cif.chk";
constexpr const char* kBurnInFile = "/mtd1/burn_in.chk";
constexpr const char* kReinitFile = "/mtd0/pwr_on_reinit";

// Row of a brand id or a model id; -1 when it is not listed.
int DVR_BrandIndex(uint32_t id);
// The row of an index; null outside the table.
const BrandDesc* DVR_GetBrandDesc(int idx);
// The attribute word of the unit's brand row; 0 without one.
uint32_t DVR_GetBrandAttr();
int DVR_ModelIndex(uint32_t id);

// Steps of the start-up, each on the descriptor. 0 unless said otherwise.
// Folders, HOME, the pid file and the write-back tuning (as files, no shell).
int DVR_ProcessSetup();
// The first listed argument of argv[rest..] wins; none (or a last one of -1)
// takes the id kept in flash. Sets brand_id and brand_idx.
int DVR_SetupBrand(StateDesc* sd, int argc, char** argv, int rest);
// "nvr=" of the kernel command line, BogoMIPS and modelid of the CPU facts,
// then a forced subsys.
int DVR_ReadKernelFacts(StateDesc* sd);
// A forced channel count replaces the detected one (never on a network-only unit).
void DVR_ApplyForcedChannels(StateDesc* sd);
// The board's facts after the chip scan: the spare option word, the TW2864
// output of a kind-3 DSP board, the status LEDs lit while the model id is
// read, the hardware-id text and the decoders' video standard.
void DVR_IdentifyBoard(StateDesc* sd, int first_dsp_kind);
// "%02X-%02X-%02X-%02X" of the four identity bytes on models 0x68, 0x70 and
// 0x78, the first three on the others.
void DVR_FormatHwId(StateDesc* sd);
// The vehicle power-down watcher with the core's presence and shutdown
// callbacks.
int DVR_StartMobileWatcher();
// The running version word.
uint32_t DVR_ComposeVersion(int ap_ver, int total_ch, int chips, bool one_kind4_board);
// Test mode from the marker file or a held key combination (keys: ten reads).
int DVR_CheckTestMode(StateDesc* sd, const uint64_t keys[10]);
// A burn-in count n becomes n + 1.
int DVR_CountBurnIn(StateDesc* sd);
// Brands 0xFE and 5: the re-init key combination held for ten reads.
int DVR_CheckReinit(StateDesc* sd, const uint64_t keys[10]);
// The second interface: found, then dropped or kept by model and brand.
int DVR_SetupEth1(StateDesc* sd);
// The channel layout by count; -1 for an illegal count (the caller exits -1).
int DVR_CheckChannelCount(const StateDesc* sd);
