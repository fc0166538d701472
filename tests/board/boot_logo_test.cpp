// ctest-labels: sim
#include "board/boot_logo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "board/mtd_ioc.h"
#include "board/upgrade_info.h"
#include "flash_fixture.h"

namespace {

// Three erase blocks. The burn, set and erase calls below return this size on success, because
// they write the area as a whole.
constexpr size_t kArea = 3 * kMtdBlock;

// Gives n bytes of a pattern that repeats only after 256 bytes, since 7 is odd, so data burnt at a
// slightly wrong offset fails the comparison. From 30 bytes up the header fields named here
// replace the pattern.
std::string bitmap(size_t n) {
  std::string b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(i * 7 + 1);
  if (n >= 30) {
    b[0] = 'B';
    b[1] = 'M';
    b[18] = 64;  // width, little-endian
    b[22] = 32;  // height
    b[28] = 24;  // bits per pixel
  }
  return b;
}

struct LogoRoot : FlashRoot {
  // Block 0 bad: the device tree sits in block 1, the logo area from block 2.
  LogoRoot() { setting("mtd.3.bad = 0"); }
  static constexpr size_t kPos = 2 * kMtdBlock;
  std::string area() const { return part(3).substr(kPos, kArea); }
  // Writes text at the start of the logo area straight into the partition file, as if it had been
  // burnt earlier.
  void put_area_text(const std::string& text) {
    std::string file = part(3);
    // A short file grows to eight blocks of 0xFF, the value of erased flash. The replace below
    // swaps equal lengths, so it never moves what follows the text.
    if (file.size() < 8 * kMtdBlock) file.resize(8 * kMtdBlock, '\xFF');
    file.replace(kPos, text.size(), text);
    testutil::WriteFile(part_file(3), file);
  }
};

// Follows one logo from the definition file through the parsed record to the burnt area, and then
// reads the brand back.
TEST(boot_logo, DefinitionAndBitmapLandAtTheirOffsets) {
  LogoRoot root;
  const std::string dir = root.path() + "/tmp/logo";
  mkdir(dir.c_str(), 0755);
  testutil::WriteFile(dir + "/logo_def.txt",
                      "bg_y 16 bg_cb 17 bg_cr 18 fg_y 235\nfg_cb 19 fg_cr 20 comment logo_hpos 360\n"
                      "logo_vpos=288 hwinfo_pos 2 brand_id 171\n");
  const std::string bmp = bitmap(1001);
  testutil::WriteFile(dir + "/dvr_logo.bmp", bmp);
  root.put_area_text("model text brandid= 07 end");

  tBootLogo rec;
  LOGO_DefaultRecord(&rec, 5);
  int found = 0;
  char path[kLogoPathMax] = "";
  // The folder and the path returned are relative to the root, while the files above were written
  // under root.path(). The result is the brand_id of the definition, 171, which replaces the
  // default 5.
  EXPECT_EQ(Upgrade_ScanFolderForLogDef("/tmp/logo", &rec, &found, path), 171);
  EXPECT_EQ(found, 1);
  EXPECT_STREQ(path, "/tmp/logo/dvr_logo.bmp");
  EXPECT_EQ(BurnBootLogo(path, &rec), static_cast<int>(kArea));

  const std::string a = root.area();
  // Brand 171 is ab in hex. It takes the place of the two digits 07, so the text around it does
  // not move.
  EXPECT_EQ(a.substr(0, 26), "model text brandid= ab end");
  // Numbers of two and four bytes are stored high byte first: logo_hpos 360 appears as 0168 and
  // logo_vpos 288 as 0120. The last four bytes hold the size, 0x40c = 1036, which is (1001 + 35) &
  // ~3 for the 1001-byte bitmap.
  EXPECT_EQ(testutil::Hex(a.data() + kLogoRecordOff, 32),
            "426f6f744c6f676f00000000000000001011"
            "12eb131402ab016801200000040c");
  EXPECT_EQ(a.substr(kLogoRecordOff + 32, 96), std::string(96, '\0'));
  EXPECT_EQ(testutil::Hex(a.data() + kLogoFixedOff, 32),
            "000001d0000087c017310aafd109110aafd1090f8bffffffffffffe1ffffffff");
  EXPECT_TRUE(a.compare(kLogoBitmapOff, bmp.size(), bmp) == 0);
  // What the bitmap does not fill up to the end of the area must stay in the erased state.
  EXPECT_TRUE(a.compare(kLogoBitmapOff + bmp.size(), std::string::npos,
                        std::string(kArea - kLogoBitmapOff - bmp.size(), '\xFF')) == 0);
  EXPECT_EQ(GetBrandId_From_Flash(), 0xab);
}

TEST(boot_logo, BitmapSizeLimit) {
  LogoRoot root;
  // The bitmap may fill all that is left behind its offset; one byte more is refused.
  const size_t limit = kArea - kLogoBitmapOff;
  struct Case {
    size_t size;
    int result;
  } cases[] = {{limit + 1, -1}, {limit, static_cast<int>(kArea)}};
  for (const Case& c : cases) {
    testutil::WriteFile(root.path() + "/tmp/b.bmp", bitmap(c.size));
    tBootLogo rec;
    LOGO_DefaultRecord(&rec, 1);
    // Snapshot for the refused case: a bitmap that is too large must be turned down before the
    // partition is touched.
    const std::string before = root.part(3);
    EXPECT_EQ(BurnBootLogo("/tmp/b.bmp", &rec), c.result) << c.size;
    if (c.result < 0) EXPECT_TRUE(root.part(3) == before);
    else EXPECT_EQ(static_cast<uint32_t>(rec.size), (limit + 35) & ~3u);
  }
  tBootLogo rec;
  // A missing file returns 0, which sets it apart from the -1 of a bitmap that is too large.
  EXPECT_EQ(BurnBootLogo("/tmp/none.bmp", &rec), 0);  // nothing to burn
}

// The brand is written as two hex digits behind "brandid=", quoted or after a space. A one-digit
// value makes the text one character longer. Without the key, the 11 characters "brandid= 3c"
// overwrite the start of the text, so "no brand here" keeps just its final "re".
TEST(boot_logo, BrandTextRules) {
  struct Case {
    size_t at;
    std::string text, expect;
  } cases[] = {
      {0, "id brandid=\"5\" rest", "id brandid=\"3c\" rest"},
      {0, "id brandid= 07 rest", "id brandid= 3c rest"},
      {0, "no brand here", "brandid= 3cre"},
      // At the end of the text area the widening cannot spill past it.
      {kLogoTextArea - 11, "brandid=\"5\"", "brandid=\"3c"},
  };
  for (const Case& c : cases) {
    // Filled with 0xFF so that a byte written beyond the text area can be seen.
    std::vector<uint8_t> area(kArea, 0xFF);
    memcpy(area.data() + c.at, c.text.data(), c.text.size());
    LOGO_PutBrandText(area.data(), area.size(), 0x3c);
    const size_t from = c.expect.rfind("brandid", 0) == 0 && c.at == 0 ? 0 : c.at;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area.data()) + from, c.expect.size()), c.expect) << c.text;
    // The first byte behind the text area. The last row ends exactly there, so its closing quote
    // is dropped instead of being pushed over this byte.
    EXPECT_EQ(area[kLogoTextArea], 0xFF) << c.text;
    EXPECT_EQ(LOGO_BrandFromText(area.data(), kLogoKeep), 0x3c) << c.text;
  }
  // A text without the key reads as brand 0; sizeof also passes the terminating zero.
  const uint8_t none[] = "nothing";
  EXPECT_EQ(LOGO_BrandFromText(none, sizeof(none)), 0);
}

TEST(boot_logo, BrandIdRoundTripsAndEraseKeepsText) {
  LogoRoot root;
  root.put_area_text("hdr brandid= 01 tail");
  testutil::WriteFile(root.path() + "/tmp/b.bmp", bitmap(500));
  tBootLogo rec;
  LOGO_DefaultRecord(&rec, 1);
  ASSERT_GT(BurnBootLogo("/tmp/b.bmp", &rec), 0);

  EXPECT_EQ(SetBrandId_To_Flash(0x42), static_cast<int>(kArea));
  EXPECT_EQ(GetBrandId_From_Flash(), 0x42);
  std::string a = root.area();
  // The brand is kept twice, as text and in this binary byte, and a change has to reach both.
  EXPECT_EQ(static_cast<uint8_t>(a[kLogoBrandByte]), 0x42);
  EXPECT_TRUE(a.compare(kLogoBitmapOff, 500, bitmap(500)) == 0);  // the logo stays

  // The partition file is all there is: another board with it reads the same id.
  const std::string saved = root.part(3);
  {
    LogoRoot other;
    testutil::WriteFile(other.part_file(3), saved);
    EXPECT_EQ(GetBrandId_From_Flash(), 0x42);
  }
  // Building the second LogoRoot made it the current root. The first one must be selected again
  // and its settings reloaded, or the erase below would not work on its partition.
  ROOT_Set(root.path());
  SIM_ReloadSettings();

  EXPECT_EQ(EraseBootLogo(0x43), static_cast<int>(kArea));
  a = root.area();
  EXPECT_EQ(a.substr(0, 20), "hdr brandid= 43 tail");
  // Everything from the record to the end is erased, so the 0x43 read next has to come from what
  // lies in front of the record, where the text is.
  EXPECT_EQ(a.substr(kLogoRecordOff), std::string(kArea - kLogoRecordOff, '\xFF'));
  EXPECT_EQ(GetBrandId_From_Flash(), 0x43);
}

TEST(boot_logo, NoAreaGives255) {
  FlashRoot root;
  // With blocks 0 to 6 bad no place is left for the logo area. Reading then answers 255 and
  // writing fails with -1.
  root.setting("mtd.3.bad = 0,1,2,3,4,5,6");
  EXPECT_EQ(GetBrandId_From_Flash(), 255);
  EXPECT_EQ(SetBrandId_To_Flash(1), -1);
}

TEST(boot_logo, UpgradeFindsLogoOnStick) {
  LogoRoot root;
  const std::string r = root.path();
  const std::string dir = r + "/board/disks/stick/upd_930s";
  ASSERT_EQ(testutil::Run({"/bin/mkdir", "-p", dir}).exit_code, 0);
  testutil::WriteFile(dir + "/logo_def.txt", "brand_id 77\n");
  testutil::WriteFile(dir + "/dvr_logo.bmp", bitmap(300));
  // The folder is the content of the stick, which has no partitions ("parts" 0).
  ASSERT_EQ(SIM_DiskAttach({{"dev", "sda"}, {"bus", "usb"}, {"fs", "vfat"}, {"parts", "0"},
                            {"folder", "/board/disks/stick"}}), 0);
  tUpgradeInfo info;
  UPG_BuildInfo(0x20, 5, &info);
  SetUpgradeInfo(&info);

  // The definition on the stick decides: its 77 is returned and burnt, not the 5 passed in.
  EXPECT_EQ(UpgradeBootLogo(5), 77);
  const std::string a = root.area();
  EXPECT_TRUE(a.compare(kLogoBitmapOff, 300, bitmap(300)) == 0);
  EXPECT_EQ(GetBrandId_From_Flash(), 77);
  // The stick must be unmounted again once the logo has been read.
  EXPECT_EQ(testutil::ReadFile(r + "/proc/mounts").find("/upgrade/"), std::string::npos);
}

// Reading stops at the first value that is out of range or missing, but fields taken before it
// stay. In the third row hwinfo_pos 3 is kept although brand_id has no value, so the brand remains
// the default 3. The rows with 719 and 720 mark the upper limit of logo_hpos.
TEST(boot_logo, DefinitionRangesEndTheReading) {
  struct Case {
    const char* text;
    int brand, hpos, hwinfo;
  } cases[] = {
      {"brand_id 9 logo_hpos 719", 9, 719, 1},
      {"logo_hpos 720 brand_id 9", 3, 0, 1},  // out of range: stops before brand_id
      {"hwinfo_pos 3 brand_id", 3, 0, 3},     // the end of the file
      {"hwinfo_pos -1 brand_id 4", 3, 0, 1},
      {"noise brand_id=200 x", 200, 0, 1},
  };
  for (const Case& c : cases) {
    tBootLogo rec;
    LOGO_DefaultRecord(&rec, 3);
    EXPECT_EQ(LOGO_ParseDef(c.text, strlen(c.text), &rec), c.brand) << c.text;
    EXPECT_EQ(static_cast<int>(rec.logo_hpos), c.hpos) << c.text;
    EXPECT_EQ(rec.hwinfo_pos, c.hwinfo) << c.text;
  }
}

}  // namespace
