// QV RS-485 and QV RS-422 frames as the dome reads them, and brand 14's
// protocol list that puts them first.
#include "dome_peer.h"

// Serves both QV protocols, since the type in each command picks one: 10 is QV RS-485 and 11 is QV
// RS-422.
class dome_qv : public domepeer::DomePeer {
 protected:
  // Ten messages of the template {00, 80, 00}, with the ones given.
  static std::string Qv422(std::initializer_list<std::pair<int, std::string>> msgs) {
    std::string out;
    for (int i = 0; i < 10; ++i) {
      std::string m = "008000";
      // The scan does not stop at a match, so a later entry for the same slot wins. An index
      // outside 0 to 9 is dropped silently.
      for (const auto& [at, text] : msgs)
        if (at == i) m = text;
      out += m;
    }
    return out;
  }
};

// After ff the bytes add up to 0 modulo 256: 09+09+14+00+05+05+90 is c0, so the check is 40. Both
// axes share one speed: pan 50 gives 90 (80 for right, 10 for speed), and tilt 20 after it
// rewrites the pair as 87 07. A dome id is split by 32, so 40 goes out as 01 and 08. An entry with
// empty text expects one frame without bytes, while an empty list expects no frame.
TEST_F(dome_qv, Qv485Frames) {
  Run({
      {"pan right 50, flags 7", Flags(Move(10, 50), 7), {{"ff0909140005059000" "0040", 3}}},
      {"tilt 20 after it", Move(10, 0, 20), {{"ff090914000505870700" "42", 0}}},
      {"then pan -30", Move(10, -30), {{"ff0909140005050a0a00" "bc", 0}}},
      {"pan left 50", On(Move(10, -50), 1), {{"ff0909140005051000" "00c0", 0}}},
      {"tilt -20 after it", On(Move(10, 0, -20), 1), {{"ff090914000505078700" "42", 0}}},
      {"tilt 50", On(Move(10, 0, 50), 2), {{"ff0909140005050010" "00c0", 0}}},
      {"pan 50 with tilt 20", On(Move(10, 50, 20), 3), {{"ff0909140005059010" "0030", 0}}},
      {"front panel is ignored", On(Panel(Move(10, 50)), 4), {{"ff0909140005059000" "0040", 0}}},
      {"zoom in", On(Move(10, 0, 0, 1), 5), {{"ff0909140005050000" "9838", 0}}},
      {"iris open", On(Move(10, 0, 0, 0, 1), 5), {{"ff0720508005050" "0ff", 0}}},
      {"its stop", On(Stop(10, 0, 0, 0, 1), 5), {{"ff0720708005050" "0df", 0}}},
      {"focus near over iris", On(Move(10, 0, 0, 0, -1, -1), 6), {{"ff072046800505" "0009", 0}}},
      {"its stop", On(Stop(10, 0, 0, 0, 0, 1), 6), {{"ff072066800505" "00e9", 0}}},
      {"stop of zoom", On(Stop(10, 0, 0, 1), 5), {{"ff090914000505000000" "d0", 0}}},
      {"a stop of nothing", On(Stop(10, 0), 5), {{"", 0}}},
      {"a move of nothing", On(Move(10, 0), 5), {{"", 0}}},
      {"dome id 40", On(Id(Move(10, 50), 40), 7), {{"ff0909140105089000" "003c", 0}}},
      {"preset 1 recalled", Fn(10, kDomeFuncGoPreset, 1), {{"ff0709" "0b000505" "00db", 0}}},
      {"preset 3 stored", Fn(10, kDomeFuncSetPreset, 3), {{"ff0709" "0a000505" "02da", 0}}},
      {"preset 0", Fn(10, kDomeFuncGoPreset, 0), {}},
      {"tour 3", Fn(10, kDomeFuncTour, 3), {{"ff07205e80050503ee", 0}}},
      {"auto", Fn(10, kDomeFuncAuto), {{"ff07202a8005050025", 0}}},
      {"pattern", Fn(10, kDomeFuncPattern, 1), {}},
      {"exit menu", Fn(10, kDomeFuncExitMenu), {}},
  });
}

// Each action has its own slot in the thirty bytes: 0 pan, 1 tilt, 2 zoom, 3 iris, 4 focus, 6
// presets and tours. Pan and tilt share the newest speed, so tilt 20 after pan 50 sets both to 07.
// Zoom takes the pan's speed when both move, 04 with pan 10, and 17 alone. Preset 300 goes out as
// 2c, its low eight bits.
TEST_F(dome_qv, Qv422Frames) {
  Run({
      {"pan right 50, flags 7", Flags(Move(11, 50), 7), {{Qv422({{0, "058110"}}), 3}}},
      {"then tilt 20", Move(11, 0, 20), {{Qv422({{0, "058107"}, {1, "058a07"}}), 0}}},
      {"then pan left 30", Move(11, -30), {{Qv422({{0, "05910a"}, {1, "058a0a"}}), 0}}},
      {"zoom in with pan right 10", On(Move(11, 10, 0, 1), 1), {{Qv422({{0, "058104"}, {2, "05a804"}}), 0}}},
      {"zoom in alone", On(Move(11, 0, 0, 1), 2), {{Qv422({{2, "05a817"}}), 0}}},
      {"zoom out, iris close, focus near",
       On(Move(11, 0, 0, -1, -1, -1), 2),
       {{Qv422({{2, "05a017"}, {3, "05a117"}, {4, "05a217"}}), 0}}},
      {"iris open, focus far", On(Move(11, 0, 0, 0, 1, 1), 2), {{Qv422({{3, "05a917"}, {4, "05aa17"}}), 0}}, 0},
      {"tilt -50", On(Move(11, 0, -50), 3), {{Qv422({{1, "058810"}}), 0}}},
      {"stop", Stop(11, 1), {{Qv422({}), 0}}, 4},
      {"go to preset 12", Fn(11, kDomeFuncGoPreset, 12), {{Qv422({{6, "05830c"}}), 0}}},
      {"set preset 300", Fn(11, kDomeFuncSetPreset, 300), {{Qv422({{6, "05822c"}}), 0}}},
      {"tour 1", Fn(11, kDomeFuncTour, 1), {{Qv422({{6, "058d02"}}), 0}, {Qv422({{6, "058c01"}}), 0}}},
      {"auto", Fn(11, kDomeFuncAuto), {{Qv422({{3, "059c00"}}), 0}}},
      {"menu", Fn(11, kDomeFuncMenu), {}},
  });
  // Unlike the steps above, this one checks the mode the command leaves behind and not its bytes.
  Send(Fn(11, kDomeFuncStopSetSeq));
  EXPECT_EQ(SeqStat(0), 1);
}

// Brand 14 lists the QV protocols first: its type 1 is QV RS-485 and its
// type 3 is RQSL.
class dome_qv_brand14 : public dome_qv {
  uint32_t Brand() override { return 14; }
};

// The frames equal those of types 10, 11 and 1 in the other tests. The tour shows that the mapping
// covers more than moves: plain RQSL sends nothing for a tour.
TEST_F(dome_qv_brand14, TypesMapToTheBrandsProtocols) {
  Run({
      {"type 1 pans as QV RS-485", Move(1, 50), {{"ff0909140005059000" "0040", 0}}},
      {"type 2 pans as QV RS-422", On(Move(2, 50), 1), {{Qv422({{0, "058110"}}), 0}}},
      {"type 3 pans as RQSL", Move(3, 50), {{"05051800071f", 0x04}}},
      {"type 1 tours", Fn(1, kDomeFuncTour, 3), {{"ff07205e80050503ee", 0}}},
  });
}

