// JVC frames and Panasonic command lines as the dome reads them.
#include "dome_peer.h"

// JVC commands are protocol 7. Pan, tilt, zoom, iris and focus have separate frames, so one
// command may put several on the line, in that fixed order with focus last.
class dome_jvc : public domepeer::DomePeer {};

// Panasonic commands are text lines, protocol 8 for the C form and 9 for the N form. A camera's
// held motion carries from one step to the next, so steps that must start from rest use a camera
// of their own.
class dome_panasonic : public domepeer::DomePeer {};

TEST_F(dome_jvc, JvcFrames) {
  // The rows run in order on camera 0, and the pattern rows depend on it: the move after the
  // pattern sends the ending frame 2600 first, the one after that does not. Speeds are in the last
  // byte, 0x17 for 50 and 0x1a from the front panel. Stopping all five takes a single frame, while
  // stopping four of them takes one frame each.
  Run({
      {"pan right 50", Move(7, 50), {{"b1010583450017", 0}}},
      {"tilt -50", Move(7, 0, -50), {{"b1010583450317", 0}}},
      {"iris open", Move(7, 0, 0, 0, 1), {{"b10105824506", 0}}},
      {"front-panel pan right", Panel(Move(7, 50)), {{"b101058345001a", 0}}},
      {"pan left 50 and zoom out", Move(7, -50, 0, -1), {{"b1010583450117", 0}, {"b1010583450d03", 0}}},
      {"tilt 50, zoom in, iris close, focus near",
       Move(7, 0, 50, 1, -1, -1),
       {{"b1010583450417", 0}, {"b1010583450c03", 0}, {"b10105824507", 0}, {"b1010583450a01", 0}}},
      {"focus far, flags 3", Flags(Move(7, 0, 0, 0, 0, 1), 3), {{"b1010583450901", 3}}},
      {"stop of all five", Stop(7, 1, 1, 1, 1, 1), {{"b1010582450f", 0}}},
      {"stop of tilt", Stop(7, 0, 1), {{"b10105824505", 0}}},
      {"stop of pan, zoom, iris, focus",
       Stop(7, 1, 0, 1, 1, 1),
       {{"b10105824502", 0}, {"b1010582450e", 0}, {"b10105824508", 0}, {"b1010582450b", 0}}},
      {"pattern 1", Fn(7, kDomeFuncPattern, 1), {{"b1010583422700", 0}, {"b1010583422601", 0}}},
      {"a move ends the pattern first", Move(7, 50), {{"b1010583422600", 0}, {"b1010583450017", 0}}},
      {"the next move does not", Move(7, 50), {{"b1010583450017", 0}}},
      {"go to preset 12", Fn(7, kDomeFuncGoPreset, 12), {{"b101058342000c", 0}}},
      {"set preset 12", Fn(7, kDomeFuncSetPreset, 12), {{"b101058345280c", 0}}},
      {"set preset 0", Fn(7, kDomeFuncSetPreset, 0), {}},
      {"flip", Fn(7, kDomeFuncFlip), {{"b10105824526", 0}}},
      {"auto", Fn(7, kDomeFuncAuto), {{"b1010582451f", 0}}},
      {"exit menu", Fn(7, kDomeFuncExitMenu), {}},
      {"menu", Fn(7, kDomeFuncMenu), {}},
  });
}

TEST_F(dome_jvc, PatternModeLastsUntilTheNextMove) {
  Send(Stop(7, 1));  // the source now drives camera 0
  // Takes the stop frame off the line so that the next read begins with the pattern.
  ReadPeer(6);
  Send(Fn(7, kDomeFuncPattern, 2));
  // The pattern number is sent less one, so pattern 2 appears as 2701; the 2601 after it starts
  // the run that 2600 ends later.
  EXPECT_EQ(Hex(ReadPeer(14)), "b1010583422701b1010583422601");
  EXPECT_EQ(SeqStat(0), 3);
  Send(Move(7, 0, 0, 1));  // zoom alone keeps the pattern
  EXPECT_EQ(Hex(ReadPeer(7)), "b1010583450c03");
  EXPECT_EQ(SeqStat(0), 3);
  // Pan or tilt ends the pattern. The ending frame must come before the tilt frame, and the state
  // drops from 3 to 0.
  Send(Move(7, 0, 20));
  EXPECT_EQ(Hex(ReadPeer(14)), "b1010583422600b1010583450413");
  EXPECT_EQ(SeqStat(0), 0);
}

TEST_F(dome_panasonic, PanasonicCLines) {
  const std::string on = Line("RON:7");
  const std::string zoomed = Line("GCN:202136B:2022310:2021228");
  const std::string all_stopped = Line("GCV:2021364:2022770:2021224:0021004");
  // Two hex digits make a byte. The framing takes 7 bytes, STX, AD, two id characters, a semicolon
  // and ETX, and the body here has 27, which gives 34.
  EXPECT_EQ(zoomed.size() / 2, 34u);
  EXPECT_EQ(all_stopped.size() / 2, 42u);
  // In moves and stops the prefix follows the number of groups: GC7 for one, GCF for two, GCN for
  // three and GCV for four. A move repeats what is already held, so focus far after iris open
  // carries both, and a partial stop is followed by a fresh line for what goes on. Presets are
  // sent less one, 12 as 0b, and 65 is refused. Id 123 becomes "<3", since 12 counted up from the
  // character 0 is "<".
  Run({
      {"pan right 50", Move(8, 50), {{on, 0}, {Line("GCF:202136C:2022300"), 0}}},
      {"then tilt -20", Move(8, 0, -20), {{on, 0}, {Line("GCF:202136B:2022310"), 0}}},
      {"then zoom in, flags 3", Flags(Move(8, 0, 0, 1), 3), {{on, 0}, {zoomed, 0}}},
      {"stop of all five", Stop(8, 1, 1, 1, 1, 1), {{all_stopped, 0}, {Line("RON:0"), 0}}, 4},
      {"front-panel pan right", On(Panel(Move(8, 50)), 1), {{on, 0}, {Line("GCF:202136C:2022770"), 0}}},
      {"iris open", On(Move(8, 0, 0, 0, 1), 2), {{on, 0}, {Line("GC7:0021002"), 0}}},
      {"then focus far", On(Move(8, 0, 0, 0, 0, 1), 2), {{on, 0}, {Line("GCF:202122A:0021002"), 0}}},
      {"stop of iris: the focus goes on",
       On(Stop(8, 0, 0, 0, 1), 2),
       {{Line("GCN:2021364:2022770:0021004"), 0}, {on, 0}, {Line("GC7:202122A"), 0}},
       0},
      {"pan right and tilt 50", On(Move(8, 50, 50), 3), {{on, 0}, {Line("GCF:202136D:2022330"), 0}}},
      {"stop of tilt: the pan goes on",
       On(Stop(8, 0, 1), 3),
       {{Line("GCF:202136C:2022300"), 0}, {on, 0}, {Line("GCF:202136C:2022300"), 0}}},
      {"zoom out with focus near", On(Move(8, 0, 0, -1, 0, -1), 4), {{on, 0}, {Line("GC7:202122D"), 0}}},
      {"a move of nothing", On(Move(8, 0), 5), {{on, 0}}},
      {"go to preset 12", Fn(8, kDomeFuncGoPreset, 12), {{Line("GC7:00219F0:00220b0"), 0}}},
      {"go to preset 65", Fn(8, kDomeFuncGoPreset, 65), {}},
      {"set preset 1", Fn(8, kDomeFuncSetPreset, 1), {{Line("GC7:00219F0:0022640"), 0}}},
      {"exit menu", Fn(8, kDomeFuncExitMenu), {{Line("GC7:0021941"), 0}}},
      {"auto", Fn(8, kDomeFuncAuto), {{Line("GC7:0021A06"), 0}}},
      {"dome id 123", Id(Fn(8, kDomeFuncGoPreset, 1), 123), {{Line("GC7:00219F0:0022000", "<3"), 0}}},
      {"stop-set-sequence", Fn(8, kDomeFuncStopSetSeq), {}},
  });
}

TEST_F(dome_panasonic, PanasonicNLines) {
  const std::string on = Line("RON:7");
  // Pan, tilt and zoom share one group in this form, so stopping all five needs three groups where
  // the C form needs four. Preset 256 is sent less one as ff, and preset 0 is refused. A stop with
  // no axis set sends nothing at all.
  Run({
      {"pan right 50", Move(9, 50), {{on, 0}, {Line("GC7:9028C81"), 0}}},
      {"zoom in", On(Move(9, 0, 0, 1), 1), {{on, 0}, {Line("GC7:9023111"), 0}}},
      {"iris close", On(Move(9, 0, 0, 0, -1), 2), {{on, 0}, {Line("GC7:90300A9"), 0}}},
      {"then focus far", On(Move(9, 0, 0, 0, 0, 1), 2), {{on, 0}, {Line("GCF:9034007:90300A9"), 0}}},
      {"stop of focus and iris", On(Stop(9, 0, 0, 0, 1, 1), 2), {{Line("GCF:0021004:9034000"), 0}}, 4},
      {"front-panel tilt -50 with zoom out",
       On(Panel(Move(9, 0, -50, -1)), 3),
       {{on, 0}, {Line("GC7:9027A77"), 0}}},
      {"stop of all five",
       Stop(9, 1, 1, 1, 1, 1),
       {{Line("GCN:90281FF:0021004:9034000"), 0}, {Line("RON:0"), 0}}},
      {"a stop of nothing", On(Stop(9, 0), 4), {}},
      {"go to preset 256", Fn(9, kDomeFuncGoPreset, 256), {{Line("GC7:90310ff"), 0}}},
      {"set preset 1", Fn(9, kDomeFuncSetPreset, 1), {{Line("GC7:903112c"), 0}}},
      {"go to preset 0", Fn(9, kDomeFuncGoPreset, 0), {}},
      {"exit menu", Fn(9, kDomeFuncExitMenu), {{Line("GC7:0021941"), 0}}},
      {"stop-set-sequence", On(Fn(9, kDomeFuncStopSetSeq), 5), {}, 1},
  });
}

// On the real clock: the repeat thread puts a held Panasonic move on the
// line every 1.5 s.
TEST_F(dome_panasonic, HeldPanasonicMoveComesEveryOnePoint5Seconds) {
  // The fixture turns repeating off by setting this field to 0; giving camera 0 its protocol turns
  // it on again.
  Dome_Repeat_Cmd_Set_Cfg(0, 1, 8);
  const std::string line = Line("GCF:202136C:2022300");
  Send(Move(8, 50));
  // That is 12 bytes for RON:7 and twice 26 for the move.
  EXPECT_EQ(Hex(ReadPeer(12 + 2 * 26)), Line("RON:7") + line + line);  // the builder's and the first repeat
  // One more repeat is read before the timer starts, so that the gap is measured between two
  // repeats and not from the command.
  EXPECT_EQ(Hex(ReadPeer(26)), line);
  const int64_t first = testutil_now_ms();
  EXPECT_EQ(Hex(ReadPeer(26)), line);
  const int64_t gap = testutil_now_ms() - first;
  EXPECT_GE(gap, 1400);
  EXPECT_LE(gap, 1600);
  Send(Stop(8, 1));
  EXPECT_EQ(Hex(ReadPeer(26)), Line("GCF:2021364:2022770"));
  // Longer than the 1.5 second period, so a repeat that outlived the stop would be seen.
  EXPECT_TRUE(PeerQuiet(1700));
}

