// ctest-labels: sim
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "board/fpga_inputs.h"
#include "fpga_fixture.h"

namespace {

using fpgatest::WritesTo;

// Checks the driver's alarm and video-loss inputs, control registers, audio-box detection, motion
// results and grid overlay against a simulated board. Inputs are planted through SIM_ calls or
// console lines, the driver function is called, and the outcome is read from its return value, its
// printed text, the simulated registers or the access trace. Registers and trace carry over from
// one call to the next inside a test, so the table-driven tests clear the trace or set their
// inputs again for each case. The fixture resets the registers before each test.
class fpga_inputs : public fpgatest::FpgaFixture {};

TEST_F(fpga_inputs, AlarmInputsAreBitReversed) {
  struct Case {
    uint8_t r21, r22;
    uint32_t want;
  } cases[] = {{0x80, 0x01, 0xFFFF8001u}, {0x00, 0x00, 0xFFFF0000u}, {0x01, 0x80, 0xFFFF0180u}};
  for (const Case& c : cases) {
    // Register 0x21 supplies bits 15 to 8 of the result and 0x22 bits 7 to 0, while the upper
    // sixteen bits read as ones: 0x01 and 0x80 give 0xFFFF0180.
    SIM_FpgaSetInput(0x21, c.r21);
    SIM_FpgaSetInput(0x22, c.r22);
    EXPECT_EQ(fpga_get_alarm_in(), c.want);
  }
  // The console raises inputs by number, stored as the board stores them.
  SIM_FpgaSetInput(0x21, 0);
  SIM_FpgaSetInput(0x22, 0);
  // Input 0 is the top bit of register 0x21 and input 15 the bottom bit of 0x22, so a low input
  // number shows up high in the driver's value.
  EXPECT_EQ(Console("alarm 0 on"), "inputs 1000000000000000 registers 0x80 0x00\n");
  EXPECT_EQ(Console("alarm 15 on"), "inputs 1000000000000001 registers 0x80 0x01\n");
  EXPECT_EQ(fpga_get_alarm_in(), 0xFFFF8001u);
  Console("alarm 0 off");
  EXPECT_EQ(fpga_get_alarm_in(), 0xFFFF8000u);
  Console("vloss 9 on");
  // Video loss keeps the plain order: input 9 is bit 9, hence 0x0200.
  EXPECT_EQ(fpga_get_vloss(), 0xFFFF0200u);
  EXPECT_EQ(Console("alarm 16 on").rfind("ERR", 0), 0u);
}

// Register writes of the control, threshold, schedule, audio-box and mask rows.
TEST_F(fpga_inputs, RegisterWrites) {
  uint8_t sched[120];
  // Each entry equals its own index, so a value found in a register tells which entry it was
  // copied from.
  for (int i = 0; i < 120; ++i) sched[i] = static_cast<uint8_t>(i);
  struct Case {
    const char* what;
    std::function<int()> act;
    int result;
    // An empty value list claims that the register was not written at all. The refused and
    // out-of-range rows depend on this, as does the check that a run stops after its last entry.
    std::vector<std::pair<int, std::vector<uint8_t>>> writes;  // (block << 8 | reg, values)
    const char* log;
  } cases[] = {
      {"terminate channel 0", [] { return fpga_set_terminate(0x0001); }, 0,
       {{0x24, {0x80}}, {0x25, {0x00}}}, "(Addr, Offset, Value) = (0x00, 0x24, 0x80)\n"},
      {"terminate channel 8 and 15", [] { return fpga_set_terminate(0x8100); }, 0, {{0x24, {0x00}}, {0x25, {0x81}}},
       "(Addr, Offset, Value) = (0x00, 0x25, 0x81)\n"},
      {"threshold", [] { return fpga_set_motion_threshold(3, 10); }, 0, {{0xA1 << 8 | 3, {2}}},
       "MotionThreshold[3] = 2[10]\n"},
      {"intercom without a box steps down", [] { return fpga_set_audio_box_mode(32, 2); }, 0, {{0x29, {0x02}}},
       "Intercom mode cannot be used because no audio box detected!"},
      {"multi-DD without a box", [] { return fpga_set_audio_box_mode(48, 3); }, 0, {{0x29, {0x13}}},
       "Multi-DD mode cannot be used because no audio box detected!"},
      {"mode 0", [] { return fpga_set_audio_box_mode(0, 5); }, 0, {{0x29, {0x00}}}, ""},
      {"privacy row", [] { fpga_set_privacy_mask_row(9, 2, 0xF00F); return 0; }, 0,
       {{0xD1 << 8 | 36, {0x0F}}, {0xD1 << 8 | 37, {0xF0}}}, ""},
      {"privacy beyond channel 15", [] { fpga_set_privacy_mask_row(16, 2, 0xFFFF); return 0; }, 0,
       {{0xD2 << 8 | 4, {}}, {0xD0 << 8 | 4, {}}}, ""},
      {"schedule of one entry writes nothing", [&] { return fpga_rec_path_sched(1, sched, 1); }, 0,
       {{0xB2 << 8 | 0, {}}}, ""},
      {"schedule of path 4 is refused", [&] { return fpga_rec_path_sched(4, sched, 10); }, -1,
       {{0xB5 << 8 | 0, {}}}, ""},
      {"schedule halves interleave", [&] { return fpga_rec_path_sched(2, sched, 5); }, 0,
       {{0xB3 << 8 | 0, {0}}, {0xB3 << 8 | 1, {60}}, {0xB3 << 8 | 2, {1}}, {0xB3 << 8 | 3, {61}}, {0xB3 << 8 | 4, {}}},
       ""},
      {"dual stream", [&] { return fpga_rec_dual_stream_sched2(sched, 200); }, 0,
       {{0xB6 << 8 | 0, {0}}, {0xB6 << 8 | 119, {119}}, {0xB6 << 8 | 120, {}}}, "PATH6 - sched_nr = 120\n"},
      {"record modes", [] { return fpga_set_rec_mode(1) | fpga_set_rec_mode3(0) | fpga_set_rec_fps_total(100); }, 0,
       {{0xB0 << 8 | 0, {0}}, {0xB0 << 8 | 3, {1}}, {0xB0 << 8 | 4, {100}}}, ""},
      {"record modes otherwise", [] { return fpga_set_rec_mode(7) | fpga_set_rec_mode3(7); }, 0,
       {{0xB0 << 8 | 0, {1}}, {0xB0 << 8 | 3, {2}}}, ""},
  };
  // The board is not reset between rows, so register contents pile up. The checks therefore use
  // the writes in the trace, cleared for each row, and not the registers' current values.
  for (const Case& c : cases) {
    SIM_FpgaClearTrace();
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.act(), c.result) << c.what;
    const std::string out = testing::internal::GetCapturedStdout();
    // WritesTo gives all the data writes to one register in order, so a repeated write fails the
    // comparison just as a wrong value does. For the privacy row, channel 9 is the second channel
    // of block 0xD1, and its row 2 starts at 32 + 2 * 2 = 36, low byte first.
    for (const auto& w : c.writes) EXPECT_EQ(WritesTo(w.first >> 8, w.first & 0xFF), w.second) << c.what;
    if (*c.log) {
      EXPECT_NE(out.find(c.log), std::string::npos) << c.what << "\n" << out;
    }
  }
}

// The dual-stream schedules list their entries, sixteen to a line.
TEST_F(fpga_inputs, DualStreamListing) {
  uint8_t sched[20];
  for (int i = 0; i < 20; ++i) sched[i] = static_cast<uint8_t>(i);
  testing::internal::CaptureStdout();
  EXPECT_EQ(fpga_rec_dual_stream_sched1(sched, 20), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  std::string list;
  // Builds the expected text: two-digit entries with a line break after entry 15, which leaves
  // entries 16 to 19 on a second line.
  for (int i = 0; i < 20; ++i) list += " [" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "]" + (i == 15 ? "\n" : "");
  EXPECT_NE(out.find("PATH5 - sched_nr = 20\n"), std::string::npos) << out;
  EXPECT_NE(out.find(list + "\n===\n"), std::string::npos) << out;
  EXPECT_EQ(SIM_FpgaReg(0xB5, 19), 19);
}

TEST_F(fpga_inputs, AudioBox) {
  struct Case {
    const char* settings;
    bool box;
    int present, ext;
    int mode, ch;
    // Without a box, 48 loses its 0x20 bit and channel 3 gives 0x10 + 3 = 0x13. With one, the mode
    // stays whole and 0x80 is added: 0x80 + 0x30 + 3 = 0xB3.
    uint8_t written;
  } cases[] = {
      {"", false, 0, 0, 48, 3, 0x13},
      {"", true, 1, 0, 48, 3, 0xB3},
      {"board.hw_id = 0xD2\n", true, 0, 1, 32, 1, 0xA1},
      {"board.hw_id = 0xD2\n", false, 0, 0, 16, 4, 0x14},
  };
  for (const Case& c : cases) {
    Board(c.settings);
    // Reads the ID again after Board has changed the settings and before the presence checks,
    // whose answers depend on it: with 0xD2 the same box counts as external.
    fpga_get_hw_id();
    SIM_FpgaSetAudioBox(c.box);
    EXPECT_EQ(fpga_audio_box_present(), c.present) << c.settings << c.box;
    EXPECT_EQ(fpga_ext_audio_box_present(), c.ext) << c.settings << c.box;
    fpga_set_audio_box_mode(c.mode, c.ch);
    EXPECT_EQ(SIM_FpgaReg(0, 0x29), c.written) << c.settings << c.box;
  }
}

TEST_F(fpga_inputs, MotionPercentages) {
  uint32_t area[16] = {};
  area[0] = 0x3;  // four cells
  // Together with row 0 this makes an area of four cells, so one moving cell is 25 percent. That
  // meets a minimum of 25, since the limit itself counts, but not one of 30.
  area[1] = 0x3;
  uint16_t moving[16] = {};
  moving[1] = 0x1;  // one of them moves
  uint8_t min25 = 25, min30 = 30;
  struct Case {
    const char* what;
    int threshold;
    const uint8_t* min;
    bool motion;
    int result;
    bool bit;
  } cases[] = {
      {"25 % reaches 25", 8, &min25, true, 25, true},
      {"25 % misses 30", 8, &min30, true, 25, false},
      {"no motion", 8, &min25, false, 0, false},
      {"threshold 0 is all motion", 0, &min30, false, 100, true},
  };
  for (const Case& c : cases) {
    fpga_set_motion_threshold(5, c.threshold);
    const uint16_t none[16] = {};
    SIM_FpgaSetMotion(5, c.motion ? moving : none);
    const uint8_t* mins[16] = {};
    const uint32_t* areas[16] = {};
    mins[5] = c.min;
    areas[5] = area;
    uint32_t states[16][18] = {};
    int results[16];
    // Presets the results to -1, so the zero expected for channel 4 must have been stored by the
    // call.
    memset(results, 0xFF, sizeof(results));
    const uint32_t mask = fpga_check_motion(0xFFFF, mins, areas, states, results);
    EXPECT_EQ(results[5], c.result) << c.what;
    EXPECT_EQ(mask, c.bit ? 1u << 5 : 0u) << c.what;
    EXPECT_EQ(results[4], 0) << c.what;  // no area
    // The state rows hold the area's cells that count as moving. At threshold 0 that is the whole
    // area row, 0x3, even though nothing moves.
    EXPECT_EQ(states[5][1], c.threshold == 0 ? area[1] : (c.motion ? 1u : 0u)) << c.what;
  }
  // A disabled channel never sets its bit.
  const uint8_t* mins[16] = {};
  const uint32_t* areas[16] = {};
  areas[5] = area;
  uint32_t states[16][18];
  int results[16];
  // The last case left the threshold at 0, which would report 100 percent whatever moves.
  fpga_set_motion_threshold(5, 8);
  // Rows 0 and 1 become 0x3 and 0x1, so three of the four area cells move and the result is 75.
  EXPECT_EQ(Console("motion 5 3 1").substr(0, 15), "0003 0001 0000 ");
  // Channel 5 is missing from the enable mask and has no minimum, yet its percentage and state
  // rows are still filled in. Just its bit in the returned mask stays clear.
  EXPECT_EQ(fpga_check_motion(0xFFFF & ~(1u << 5), mins, areas, states, results), 0u);
  EXPECT_EQ(results[5], 75);
  EXPECT_EQ(states[5][0], 3u);
}

TEST_F(fpga_inputs, ChannelDataFollowsMotion) {
  char buf[kFpgaChDataTextMax];
  EXPECT_EQ(fpga_read_ch_data(3, 2, buf), 0);  // before revision 245 nothing is read
  Board("board.rev = 245\n");
  // Reads the revision again now that the settings say 245; the channel data read above returned
  // nothing under the earlier one.
  fpga_get_board_rev();
  uint16_t rows[16] = {};
  rows[0] = 0x0001;   // cell 0: high nibble of byte 0
  rows[11] = 0x8000;  // cell 15 of row 11: low nibble of byte 95
  rows[12] = 0xFFFF;  // below the picture: no level
  SIM_FpgaSetMotion(3, rows);
  SIM_FpgaClearTrace();
  // Format 2 gives twelve lines of 22 characters: a five-character label, sixteen hex digits with
  // one per cell, and the line break.
  EXPECT_EQ(fpga_read_ch_data(3, 2, buf), 12 * 22);
  EXPECT_EQ(WritesTo(0xC1, 128).size(), 0u);
  std::vector<std::string> lines;
  for (const char* p = buf; *p;) {
    const char* nl = strchr(p, '\n');
    ASSERT_NE(nl, nullptr);
    lines.emplace_back(p, nl);
    p = nl + 1;
  }
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "L0 - F000000000000000");
  EXPECT_EQ(lines[11], "LB - 000000000000000F");
  for (const std::string& l : lines) EXPECT_EQ(l.size(), 5u + 16u) << l;
  // The block read is block 0xC1 from register 128 on.
  int b = -1, o = -1, first = -1, reads = 0;
  for (const SimFpgaAccess& a : SIM_FpgaTrace()) {
    if (a.port == 'b') b = a.value;
    if (a.port == 'o') o = a.value;
    if (a.port == 'd' && !a.write) {
      EXPECT_EQ(b, 0xC1);
      // Keeps the offset that was in force at the first data read, while the count shows that
      // exactly 96 bytes follow: 12 rows of 8 bytes.
      if (first < 0) first = o;
      ++reads;
    }
  }
  EXPECT_EQ(first, 128);
  EXPECT_EQ(reads, 96);
  uint8_t raw[96];
  // Format 0 returns the bytes themselves and format 1 two hex digits for each, hence 96 and 192.
  EXPECT_EQ(fpga_read_ch_data(3, 0, reinterpret_cast<char*>(raw)), 96);
  EXPECT_EQ(raw[0], 0xF0);
  EXPECT_EQ(fpga_read_ch_data(3, 1, buf), 192);
  EXPECT_EQ(strlen(buf), 192u);
  // A block a test pins no longer follows the cells.
  uint8_t pinned[96];
  memset(pinned, 0x5A, sizeof(pinned));
  SIM_FpgaSetChData(3, pinned);
  // Sets the motion after pinning on purpose: if the block still followed the cells, byte 95 would
  // go back to 0x0F.
  SIM_FpgaSetMotion(3, rows);
  EXPECT_EQ(fpga_read_ch_data(3, 0, reinterpret_cast<char*>(raw)), 96);
  EXPECT_EQ(raw[95], 0x5A);
}

TEST_F(fpga_inputs, GridOverlay) {
  fpga_set_grid_row(1, 3, 0x1234);
  // The second row call works on the half that starts at 0x20, so row 15 lands at 0x20 + 2 * 15 =
  // 0x3E, low byte first.
  fpga_set_grid_row2(0, 15, 0xABCD);
  EXPECT_EQ(Console("fpga regs 0xA2 6 2"), "06: 34 12\n");
  EXPECT_EQ(SIM_FpgaReg(0xA2, 0x3E), 0xCD);
  EXPECT_EQ(SIM_FpgaReg(0xA2, 0x3F), 0xAB);
  // Column 9 of row 2 is bit 1 of that row's second byte: 0x20 + 2 * 2 + 1 = 0x25, value 0x02.
  fpga_set_grid_cell(0, 9, 2);
  EXPECT_EQ(SIM_FpgaReg(0xA2, 0x25), 0x02);
  fpga_set_grid_byte(0, 9, 2);
  EXPECT_EQ(SIM_FpgaReg(0xA2, 0x25), 0x00);
  fpga_show_grid(1, 1);
  EXPECT_EQ(SIM_FpgaReg(0xA2, 0x81), 1);
  // Clearing wipes both halves, 0x00 to 0x3F, but must leave the show switch at 0x81 as it was.
  fpga_clear_grid(0);
  for (int o = 0; o < 0x40; ++o) EXPECT_EQ(SIM_FpgaReg(0xA2, o), 0) << o;
  EXPECT_EQ(SIM_FpgaReg(0xA2, 0x81), 1);
}

}  // namespace
