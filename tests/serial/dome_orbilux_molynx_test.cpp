// Orbilux 2 and Molynx frames as the dome reads them, built on the
// camera's stored motion.
#include "dome_peer.h"

// Orbilux 2 commands are protocol 5, in frames of seven bytes whose last is the low byte of the
// sum of the others: a5+05+10+0d+c8+55 = 1e4, sent as e4.
class dome_orbilux : public domepeer::DomePeer {};

// Molynx commands are protocol 6. A move frame carries the camera's whole motion, so each one
// depends on the commands before it.
class dome_molynx : public domepeer::DomePeer {};

TEST_F(dome_orbilux, Orbilux2Frames) {
  const std::string full_stop = "a505103d8855d4";
  // Stops go out twice, and source 6 gets a different stop frame from source 1. A preset is split
  // into two half bytes with 0x80 added: 100 is 0x64, sent as 86 84. Id 300 is 0x12c, of which 2c
  // goes in byte 1 and byte 5 changes to 21. List walk 3 leaves the camera in state 2, defining a
  // sequence.
  Run({
      {"pan right 50", Move(5, 50), {{"a505100dc855e4", 0}}},
      {"then pan left 50", Move(5, -50), {{"a505100d485564", 0}}},
      {"front end's stop of pan", On(Stop(5, 1), 0, 6), {{"a505100d8855a4", 0}, {"a505100d8855a4", 0}}},
      {"tilt 50", On(Move(5, 0, 50), 1), {{"a505100d8455a0", 0}}},
      {"front-panel pan right", On(Panel(Move(5, 50)), 2), {{"a505100dd855f4", 0}}},
      {"zoom in", On(Move(5, 0, 0, 1), 3), {{"a505100f8855a6", 0}}},
      {"then zoom in with iris open keeps the lens", On(Move(5, 0, 0, 1, 1), 3), {{"a505100f8855a6", 0}}},
      {"stop from source 1", On(Stop(5, 0, 0, 1), 3), {{full_stop, 0}, {full_stop, 0}}, 4},
      {"dome id 150", Id(Fn(5, kDomeFuncGoPreset, 1), 150), {{"a596118081206d", 0}}},
      {"dome id 300", Id(Fn(5, kDomeFuncGoPreset, 1), 300), {{"a52c1180812104", 0}}},
      {"go to preset 100", Fn(5, kDomeFuncGoPreset, 100), {{"a505118684551a", 0}}},
      {"go to preset 0", Fn(5, kDomeFuncGoPreset, 0), {}},
      {"set preset 12", Fn(5, kDomeFuncSetPreset, 12), {{"a50525808c5530", 0}}},
      {"pattern 3", Fn(5, kDomeFuncPattern, 3), {{"a5051580835517", 0}}},
      {"exit menu", Fn(5, kDomeFuncExitMenu), {{"a5051f8080551e", 0}}},
      {"list walk 3",
       On(Fn(5, kDomeFuncListWalk, 3), 5),
       {{"a50516808055" "15", 0}, {"a505100d83559f", 0}, {"a505100d83559f", 0}, {full_stop, 0}, {full_stop, 0}},
       2},
      {"list walk 4", On(Fn(5, kDomeFuncListWalk, 4), 5), {}},
      {"stop-set-sequence", On(Fn(5, kDomeFuncStopSetSeq), 6), {{full_stop, 0}, {full_stop, 0}}, 4},
      {"auto", Fn(5, kDomeFuncAuto), {}},
      {"flip", Fn(5, kDomeFuncFlip), {}},
  });
  // In a sequence being defined the lens byte carries 0x40.
  Dome_Repeat_Cmd_Set_Seq_Stat(4, 2);
  // Compared with the plain zoom frame, the lens byte goes from 0f to 4f and the checksum from a6
  // to e6.
  Run({{"zoom in while defining", On(Move(5, 0, 0, 1), 4), {{"a505104f8855e6", 0}}}});
}

TEST_F(dome_molynx, MolynxFrames) {
  // Byte 2 gathers the motion bits: right 02, zoom in makes it 22, tilt -50 makes it 2a, the stop
  // of pan leaves 28, and left makes it 2c. Reversing replaces the old pan bit, giving 2a. Auto is
  // a toggle, so the same command switches it on and then off while the pan stays. Byte 0 is the
  // dome id less one: 5 gives 04, 300 gives 2b from 0x12b, and 0 wraps to ff.
  Run({
      {"pan right 50", Move(6, 50), {{"041b0200004000", 0}}},
      {"then zoom in", Move(6, 0, 0, 1), {{"041b2200004000", 0}}},
      {"then tilt -50", Move(6, 0, -50), {{"041b2a00004040", 0}}},
      {"stop of pan", Stop(6, 1), {{"041b2800000040", 0}}},
      {"pan left 50", Move(6, -50), {{"041b2c00004040", 0}}},
      {"reversed to pan right", Move(6, 50), {{"041b2a00004040", 0}}, 0},
      {"pan right 50", On(Move(6, 50), 1), {{"041b0200004000", 0}}},
      {"auto on, flags 3", On(Flags(Fn(6, kDomeFuncAuto), 3), 1), {{"041b0200484000", 0}}},
      {"zoom in while auto", On(Move(6, 0, 0, 1), 1), {{"041b2200484000", 0}}},
      {"auto off", On(Fn(6, kDomeFuncAuto), 1), {{"041b2200004000", 0}}},
      {"focus far, iris open", On(Move(6, 0, 0, 0, 1, 1), 2), {{"041b8004000000", 0}}},
      {"focus near, iris close", On(Move(6, 0, 0, 0, -1, -1), 2), {{"041b0003000000", 0}}},
      {"stop of focus and iris", On(Stop(6, 0, 0, 0, 1, 1), 2), {{"041b0000000000", 0}}, 4},
      {"front-panel pan right", On(Panel(Move(6, 50)), 3), {{"041b0200007f00", 0}}},
      {"go to preset 12, flags 3", Flags(Fn(6, kDomeFuncGoPreset, 12), 3), {{"0410120c", 0}}},
      {"set preset 12, flags 3", Flags(Fn(6, kDomeFuncSetPreset, 12), 3), {{"0410130c", 3}}},
      {"dome id 300 move", On(Id(Move(6, 50), 300), 4), {{"2bab0200004000", 0}}},
      {"dome id 300 preset", Id(Fn(6, kDomeFuncGoPreset, 1), 300), {{"2ba01201", 0}}},
      {"dome id 0 move", On(Id(Move(6, 50), 0), 5), {{"ff1b0200004000", 0}}},
      {"dome id 0 preset", Id(Fn(6, kDomeFuncGoPreset, 1), 0), {{"ff101201", 0}}},
      {"menu", Fn(6, kDomeFuncMenu), {}},
      {"pattern", Fn(6, kDomeFuncPattern, 1), {}},
  });
  // An auto command on a dome without motion leaves nothing to repeat.
  Run({{"auto on a still dome", On(Fn(6, kDomeFuncAuto), 2), {{"041b0000480000", 0}}}});
  EXPECT_EQ(SeqStat(2), 4);
  // Moves the state away from 4, so that the next check proves the second auto command set it
  // again.
  Dome_Repeat_Cmd_Set_Seq_Stat(2, 0);
  Run({{"auto off again", On(Fn(6, kDomeFuncAuto), 2), {{"041b0000000000", 0}}}});
  EXPECT_EQ(SeqStat(2), 4);
}

