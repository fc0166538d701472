// RQSL and AD422 frames as the dome reads them, with their checks and flags.
#include "dome_peer.h"

// Adds nothing to DomePeer; it only names the suite. The protocol comes from the type in each
// command, 1 for RQSL and 2 for AD422, so a test here may send both.
class dome_rqsl : public domepeer::DomePeer {};

class dome_ad422 : public domepeer::DomePeer {};

// The last byte is the XOR of the five before it: 05^05^18^00^07 = 1f. Each axis gets its own
// frame, and a reversal needs no stop in between. Presets count from 0 on the line, so 12 goes out
// as 0b; a recall sends a stop first and then the preset twice. Requested flags are treated by
// command: a move adds 3 to its own 4 and gives 7, the cursor without motion passes 3 on, and
// command 01 drops it.
TEST_F(dome_rqsl, RqslFrames) {
  Run({
      {"pan right 50", Move(1, 50), {{"05051800071f", 0x04}}},
      {"pan left 50", Move(1, -50), {{"05051801071e", 0x04}}},
      {"tilt 50", Move(1, 0, 50), {{"05051803071c", 0x04}}},
      {"front-panel pan right", Panel(Move(1, 50)), {{"05051800041c", 0x04}}},
      {"pan -100 with tilt 100", Move(1, -100, 100), {{"050518010f16", 0x04}, {"050518030f14", 0x04}}},
      {"zoom in, iris close", Move(1, 0, 0, 1, -1), {{"050524010025", 0x04}, {"050523030020", 0x04}}},
      {"focus far", Move(1, 0, 0, 0, 0, 1), {{"050525010125", 0x04}}},
      {"focus near at speed 0", Speed(Move(1, 0, 0, 0, 0, -1), 0), {{"050525000025", 0x04}}},
      {"stop of all five",
       Stop(1, 1, 1, 1, 1, 1),
       {{"050513000013", 0x04},
        {"050514000014", 0x04},
        {"050524040020", 0x04},
        {"050523050026", 0x04},
        {"050525040021", 0x04}}},
      {"go to preset 12", Fn(1, kDomeFuncGoPreset, 12),
       {{"050513000013", 0x04}, {"050511000b1a", 0x04}, {"050511000b1a", 0x04}}},
      {"go to preset 0", Fn(1, kDomeFuncGoPreset, 0), {}},
      {"set preset 3", Fn(1, kDomeFuncSetPreset, 3), {{"05051d00021f", 0x04}}},
      {"pattern 2", Fn(1, kDomeFuncPattern, 2), {{"050511010111", 0x04}}},
      {"pattern 5", Fn(1, kDomeFuncPattern, 5), {{"050511010010", 0x04}}},
      {"menu", Fn(1, kDomeFuncMenu), {{"05052804002c", 0x04}}},
      {"auto", Fn(1, kDomeFuncAuto), {{"050526000026", 0x04}, {"050526010027", 0x04}}},
      {"command 01 with flags 3", Flags(Fn(1, kDomeFuncRqslCmd01), 3), {{"050501000001", 0x00}}},
      {"cursor without motion, flags 3", Flags(Fn(1, kDomeFuncCursor), 3), {{"050528ff00d7", 0x03}}},
      {"cursor right", Axis(Fn(1, kDomeFuncCursor), 1, 0), {{"05052803002b", 0x00}}},
      {"cursor up", Axis(Fn(1, kDomeFuncCursor), 0, -1), {{"050528000028", 0x00}}},
      {"flags 3 on a move", Flags(Move(1, 50), 3), {{"05051800071f", 0x07}}},
      {"tour", Fn(1, kDomeFuncTour, 1), {}},
      {"flip", Fn(1, kDomeFuncFlip), {}},
  });
}

// The bytes of a frame add up to 0 modulo 256: 05+c0+82+32 is 179, so the check is 87. The speed
// goes out as it is, 50 as 32. A reversal stops the axis first, but a pan after a stop does not,
// because the stop clears the remembered direction. Low presets have one-byte codes, while 12
// takes the long form with 0b, one less. In the stop of all five, 93 covers pan, tilt and zoom
// together. Of flags 3, flip keeps them and stop-set-sequence drops them.
TEST_F(dome_ad422, Ad422Frames) {
  Run({
      {"pan right 50", Move(2, 50), {{"05c0823287", 0}}},
      {"reversed to pan left 50", Move(2, -50), {{"058378", 0}, {"05c0813288", 0}}},
      {"stop of pan", Stop(2, 1), {{"058378", 0}}},
      {"pan right after the stop", Move(2, 50), {{"05c0823287", 0}}},
      {"tilt 50", On(Move(2, 0, 50), 1), {{"05c0853284", 0}}},
      {"reversed to tilt -50", On(Move(2, 0, -50), 1), {{"058675", 0}, {"05c0843285", 0}}},
      {"front-panel pan and tilt", On(Panel(Move(2, 1, 1)), 2), {{"05c0824574", 0}, {"05c0853086", 0}}},
      {"zoom in", On(Move(2, 0, 0, 1), 3), {{"058a71", 0}}},
      {"iris close, focus far", On(Move(2, 0, 0, 0, -1, 1), 3), {{"05916a", 0}, {"058873", 0}}},
      {"stop of all five", On(Stop(2, 1, 1, 1, 1, 1), 3), {{"059368", 0}, {"058972", 0}, {"059269", 0}}},
      {"stop of zoom, focus, iris", On(Stop(2, 0, 0, 1, 1, 1), 3), {{"058c6f", 0}, {"058972", 0}, {"059269", 0}}},
      {"preset 1 recalled", Fn(2, kDomeFuncGoPreset, 1), {{"05b447", 0}}},
      {"preset 5 recalled", Fn(2, kDomeFuncGoPreset, 5), {{"05bc3f", 0}}},
      {"preset 12 recalled", Fn(2, kDomeFuncGoPreset, 12), {{"05c7020b27", 0}}},
      {"preset 1 stored", Fn(2, kDomeFuncSetPreset, 1), {{"05a853", 0}}},
      {"preset 6 stored", Fn(2, kDomeFuncSetPreset, 6), {{"05ba41", 0}}},
      {"preset 8 stored", Fn(2, kDomeFuncSetPreset, 8), {{"05c701072c", 0}}},
      {"preset 0", Fn(2, kDomeFuncGoPreset, 0), {}},
      {"pattern 1", Fn(2, kDomeFuncPattern, 1), {{"05cc032c", 0}}},
      {"pattern 9", Fn(2, kDomeFuncPattern, 9), {{"05cc052a", 0}}},
      {"quick set 3", Fn(2, kDomeFuncQuickSet, 3), {{"05cd01032a", 0}}},
      {"list walk 2", Fn(2, kDomeFuncListWalk, 2), {{"05a15a", 0}}},
      {"list walk 5", Fn(2, kDomeFuncListWalk, 5), {{"05a259", 0}}},
      {"stop-set-sequence, flags 3", Flags(Fn(2, kDomeFuncStopSetSeq), 3), {{"05b843", 0}, {"05a358", 0}}},
      {"flip, flags 3", Flags(Fn(2, kDomeFuncFlip), 3), {{"058d6e", 3}, {"058e6d", 3}, {"058f6c", 3}}},
      {"auto", Fn(2, kDomeFuncAuto), {{"05906b", 0}, {"05916a", 0}, {"059269", 0}}},
      {"menu", Fn(2, kDomeFuncMenu), {}},
  });
  // Read after the table has run: the sequence steps in it must not leave camera 0 in another
  // mode.
  EXPECT_EQ(SeqStat(0), 0);
}

// The modes the menu and sequence commands leave.
TEST_F(dome_rqsl, ModesOfMenuAndSequenceEnds) {
  Send(Fn(1, kDomeFuncStopSetSeq));
  EXPECT_EQ(SeqStat(0), 1);
  Send(Fn(1, kDomeFuncExitMenu));
  EXPECT_EQ(SeqStat(0), 0);
  Send(Fn(2, kDomeFuncStopSetSeq));  // 1 while its frames go, 0 after
  // These six bytes are the first to arrive, which also shows that the two RQSL commands above
  // sent nothing.
  EXPECT_EQ(Hex(ReadPeer(6)), "05b84305a358");
  EXPECT_EQ(SeqStat(0), 0);
  // Set to 1 by hand, since the mode is already 0 and the next check would pass even if the
  // command did nothing.
  Dome_Repeat_Cmd_Set_Seq_Stat(0, 1);
  Send(Fn(2, kDomeFuncExitMenu));
  EXPECT_EQ(SeqStat(0), 0);
  // Leaving the menu on AD422 changes only the mode; no bytes follow.
  EXPECT_TRUE(PeerQuiet(100));
}

