/*
 * Turns the one list of states into three tables that agree by id: the names, the constant records
 * and the addresses of those records. A record never holds its real routine; it calls through a
 * writable row in g_ops, so a routine can be connected or replaced while pointers to the record
 * stay valid. Until an owner sets its row through UI_StateRoutineOps, the row logs once and leaves
 * the screen alone. Monitors refer to states by record address, and UI_SetLiveStates gives them
 * their first one.
 */
#include "ui/state_table.h"

#include <array>
#include <atomic>
#include <utility>

#include "common/debug_print.h"

// Every state: the routine's name and its id.
#define DVR_STATES(X)                                       \
  X(AnyKeyReturn, kStateAnyKeyReturnIdx)                    \
  X(RemoteBurnNotice, kStateRemoteBurnNoticeIdx)            \
  X(BootLog, kStateBootLogIdx)                              \
  X(Call, kStateCallIdx)                                    \
  X(Chgdatatime, kStateChgdatatimeIdx)                      \
  X(Dome, kStateDomeIdx)                                    \
  X(EnterEscReturn, kStateEnterEscReturnIdx)                \
  X(Fastburn_Enter_Esc, kStateFastburnEnterEscIdx)          \
  X(Freeze, kStateFreezeIdx)                                \
  X(Intercom, kStateIntercomIdx)                            \
  X(MenuNotice, kStateMenuNoticeIdx)                        \
  X(ListMenuItem, kStateListMenuItemIdx)                    \
  X(ListMenu, kStateListMenuIdx)                            \
  X(Live, kStateLiveIdx)                                    \
  X(ConfirmOverwrite, kStateConfirmOverwriteIdx)            \
  X(Menu, kStateMenuIdx)                                    \
  X(PasswdVerify, kStatePasswdVerifyIdx)                    \
  X(PbPause, kStatePbPauseIdx)                              \
  X(PbZoom, kStatePbZoomIdx)                                \
  X(Playback, kStatePlaybackIdx)                            \
  X(Retry_Enter_Esc, kStateRetryEnterEscIdx)                \
  X(SendDigitalDeterrent, kStateSendDigitalDeterrentIdx)    \
  X(Seq, kStateSeqIdx)                                      \
  X(EnterListPage, kStateEnterListPageIdx)                  \
  X(Test, kStateTestIdx)                                    \
  X(ValueChange, kStateValueChangeIdx)                      \
  X(VirtKb, kStateVirtKbIdx)                                \
  X(ZoomIn, kStateZoomInIdx)                                \
  X(ConfirmConfigChange, kStateConfirmConfigChangeIdx)      \
  X(ConfirmLoadDefault, kStateConfirmLoadDefaultIdx)        \
  X(DbConfirmA, kStateDbConfirmAIdx)                        \
  X(ColorBar, kStateColorBarIdx)                            \
  X(ScrCenter, kStateScrCenterIdx)                          \
  X(ConfirmRecMode, kStateConfirmRecModeIdx)                \
  X(ConfirmRecPurge, kStateConfirmRecPurgeIdx)              \
  X(ConfirmQoRecord, kStateConfirmQoRecordIdx)              \
  X(ConfirmRecOverwrite, kStateConfirmRecOverwriteIdx)      \
  X(Preview, kStatePreviewIdx)                              \
  X(SetMonSeq, kStateSetMonSeqIdx)                          \
  X(ConfirmIpCamSupport, kStateConfirmIpCamSupportIdx)      \
  X(Passwd, kStatePasswdIdx)                                \
  X(FrontPanelTest, kStateFrontPanelTestIdx)                \
  X(SetMotionArea, kStateSetMotionAreaIdx)                  \
  X(PrivacyMaskArea, kStatePrivacyMaskAreaIdx)              \
  X(AudioBoxTest, kStateAudioBoxTestIdx)                    \
  X(ArchiveSelection, kStateArchiveSelectionIdx)            \
  X(ConfirmUserInterface, kStateConfirmUserInterfaceIdx)    \
  X(SearchArea, kStateSearchAreaIdx)                        \
  X(DbConfirmB, kStateDbConfirmBIdx)                        \
  X(DbConfirmC, kStateDbConfirmCIdx)                        \
  X(ExportBootLogRetry, kStateExportBootLogRetryIdx)        \
  X(EscReturn, kStateEscReturnIdx)

namespace {

// Filled by id and not by list position, so the order of DVR_STATES does not matter. An id without
// an entry would leave a null name here, and one outside the array would stop the build. Live, for
// example, becomes "StateFunc_Live".
constexpr std::array<const char*, kStateCount> kNames = [] {
  std::array<const char*, kStateCount> a{};
#define DVR_STATE_NAME(name, id) a[id] = "StateFunc_" #name;
  DVR_STATES(DVR_STATE_NAME)
#undef DVR_STATE_NAME
  return a;
}();

// A routine not built yet: it says so once and leaves the screen alone.
template <int Id>
int32_t routine_absent(uint64_t, uint64_t, int, StateDesc*) {
  // Each id instantiates its own copy of this flag, so every unconnected state gets its own single
  // message. The exchange lets one caller win even if two threads arrive together.
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) COM_DBG("%s is not built yet\n", kNames[Id]);
  return kStateRedrawNone;
}

// Expands the sequence 0 to kStateCount - 1 into one routine_absent per id, in id order, so
// position in the table equals the id.
template <size_t... I>
constexpr tStateRoutineOps absent_rows(std::index_sequence<I...>) {
  return {{routine_absent<static_cast<int>(I)>...}};
}
constexpr tStateRoutineOps kAbsentRows = absent_rows(std::make_index_sequence<kStateCount>());
// The live rows. They start as a copy of constants, so the table is usable before any run-time
// initialisation.
tStateRoutineOps g_ops = kAbsentRows;

// What a record really calls. The row is looked up on each call, so a change in g_ops takes effect
// at the next key without touching the record. A row set to null is allowed and answers 0, without
// the message of routine_absent.
template <int Id>
int32_t via_row(uint64_t keymap, uint64_t prev_keymap, int mon, StateDesc* sd) {
  const KeyRoutine r = g_ops.routine[Id];
  return r ? r(keymap, prev_keymap, mon, sd) : kStateRedrawNone;
}

}  // namespace

// The header's extern declarations give these const objects external linkage, so the whole program
// shares one address per state and states can be compared by pointer. constinit makes the build
// fail if a record would need run-time initialisation.
#define DVR_STATE_RECORD(name, id) constinit const StateRoutine StateFunc_##name = {id, via_row<id>};
DVR_STATES(DVR_STATE_RECORD)
#undef DVR_STATE_RECORD

namespace {

// Must stand after the records, whose addresses it takes. Like kNames it is filled by id, which is
// what lets UI_StateRecord index it directly.
constexpr std::array<const StateRoutine*, kStateCount> kRecords = [] {
  std::array<const StateRoutine*, kStateCount> a{};
#define DVR_STATE_ADDR(name, id) a[id] = &StateFunc_##name;
  DVR_STATES(DVR_STATE_ADDR)
#undef DVR_STATE_ADDR
  return a;
}();

}  // namespace

tStateRoutineOps* UI_StateRoutineOps() { return &g_ops; }
// Disconnects every routine at once; the install functions have to run again before the states do
// anything.
void UI_ResetStateRoutineOps() { g_ops = kAbsentRows; }

const StateRoutine* UI_StateRecord(int id) { return id >= 0 && id < kStateCount ? kRecords[id] : nullptr; }
// Answers "?" for an id out of range, so the result can go straight into a log line, unlike
// UI_StateRecord, which answers null.
const char* UI_StateName(int id) { return id >= 0 && id < kStateCount ? kNames[id] : "?"; }

// Both pointers are set, so a routine that returns by prev_state also lands in live view.
// prev_state goes first, as the header's rule for readers on other threads asks.
void UI_SetLiveStates(StateDesc* sd) {
  for (MonDesc& m : sd->mon) {
    m.prev_state = &StateFunc_Live;
    m.cur_state = &StateFunc_Live;
  }
}
