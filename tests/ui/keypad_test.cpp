// The password page's keypad and entry field.
#include <gtest/gtest.h>

#include <vector>

#include "menu_draw_fixture.h"

namespace {

using osdtest::MenuDrawFixture;

// Draws the password page's keypad and entry field and reads back the key hit, the text rows and
// the cell attributes. Key() puts the pointer of monitor 0 at a position and passes on what the
// keypad call returns: the number of the key under it, or -1 for none. That one call does both the
// hit test and the drawing.
class keypad : public MenuDrawFixture {
 protected:
  int Key(float x, float y) {
    sd_->mon[0].ptr_x = x, sd_->mon[0].ptr_y = y;
    return OsdDrawKeypad(0, sd_);
  }
};

// With the menu's last row 26 the keypad's corner is (536, 312); its rows
// are 32 pixels high, its keys 32 pixels wide.
TEST_F(keypad, HitTest) {
  // The points sit on both sides of the key edges. In the first row x = 568 already belongs to key
  // 2, while in the third it is still key 9 and key 10 starts at 569. The right edge 664 and the
  // lower edge 408 count as inside. Key 12 begins at 617, and the gap before it gives -1.
  struct Case {
    float x, y;
    int key;
  } cases[] = {
      {536, 312, 1},  {567, 320, 1},  {568, 320, 2},  {664, 344, 4},  {665, 320, -1}, {535, 320, -1},
      {540, 311, -1}, {540, 345, 5},  {640, 376, 8},  {540, 390, 9},  {568, 390, 9},  {569, 390, 10},
      {600, 390, 10}, {610, 390, -1}, {616, 408, -1}, {617, 390, 12}, {664, 390, 12}, {665, 390, -1},
      {540, 409, -1}, {-1, 320, -1},  {721, 320, -1}, {540, 601, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(Key(c.x, c.y), c.key) << c.x << "," << c.y;
}

TEST_F(keypad, DrawsOnlyWhenTheKeyChanges) {
  SIM_FpgaClearTrace();
  EXPECT_EQ(Key(540, 320), 1);
  const int once = PushedBytes();
  EXPECT_GT(once, 0);
  EXPECT_EQ(Key(560, 340), 1);  // another spot of the same key
  EXPECT_EQ(PushedBytes(), once);
  EXPECT_EQ(Key(620, 390), 12);
  // PushedBytes() is a running total, and a change of key pushes as much as the first drawing did,
  // so the count is an exact multiple of `once`.
  EXPECT_EQ(PushedBytes(), 2 * once);
  OsdResetKeypad();
  EXPECT_EQ(Key(620, 390), 12);  // drawn again after a reset
  EXPECT_EQ(PushedBytes(), 3 * once);

  EXPECT_EQ(Dump(19, 25), (std::vector<std::string>{
                              "",
                              "                                  1 2 3 4",
                              "",
                              "                                  5 6 7 8",
                              "",
                              "                                  9 <  OK",
                              "",
                          }));
  // Key 12 was drawn last, so its two letters have attribute 14 and the other positions keep 3.
  EXPECT_EQ(Attr(0, 39, 24), 14);  // 'O'
  EXPECT_EQ(Attr(0, 40, 24), 14);  // 'K'
  EXPECT_EQ(Attr(0, 36, 24), 3);   // '<'
  EXPECT_EQ(Attr(0, 38, 24), 3);   // the blank position
}

TEST_F(keypad, PasswordFieldCells) {
  struct Case {
    uint8_t digits;
    const char* text;
    // The lit cell is the one the next digit goes into: 3 after three digits. After eight it lies
    // one past the field, which is why the loop below looks at nine cells.
    int lit;  // the cell in attribute 14
  } cases[] = {{0, "________", 0}, {3, "***_____", 3}, {8, "********", 8}};
  MonDesc& m = sd_->mon[0];
  m.cur_node = R(1);
  for (const Case& c : cases) {
    m.pw_digits = c.digits;
    OsdDrawPasswdField(0, sd_);
    EXPECT_EQ(Row(4), std::string(18, ' ') + c.text) << int(c.digits);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(Attr(0, 18 + i, 4), i == c.lit ? 14 : 3) << int(c.digits) << " " << i;
  }
  EXPECT_EQ(Row(1), "");
}

TEST_F(keypad, SecondStageNamesThePageCentred) {
  MonDesc& m = sd_->mon[0];
  m.cur_node = R(1);  // "Password Verification": 25 characters with "2nd "
  m.pw_stage = 2;
  OsdDrawPasswdField(0, sd_);
  // The title begins at column 11, and its first cell has the plain attribute 3.
  EXPECT_EQ(Row(1), std::string(4 + 7, ' ') + "2nd Password Verification");
  EXPECT_EQ(Attr(0, 11, 1), 3);
}

TEST_F(keypad, FrontEndGetsThePasswordPageOnItsCommandEndpoint) {
  // Static so that the lambda without captures can reach it. It is cleared because a static would
  // keep its contents if the test ran again in the same process.
  static std::vector<uint32_t> sent;
  sent.clear();
  FrontEndOwns();
  link_.CommandIPC.IPC_SendMenuPage = [](tIPC_Endpoint*, OptDesc*, uint32_t action, int) {
    sent.push_back(action);
    return 1;
  };
  MonDesc& m = sd_->mon[0];
  m.cur_node = R(1);
  R(1)->password = 1;
  m.pw_digits = 2;
  OsdDrawPasswdField(0, sd_);
  EXPECT_EQ(sent, (std::vector<uint32_t>{0x10008001}));
  // With the front end in charge the page goes out as a single message and nothing is drawn in the
  // field's row.
  EXPECT_EQ(Row(4), "");
  link_.CommandIPC.IPC_SendMenuPage = nullptr;
}

}  // namespace
