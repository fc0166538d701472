// A logo definition file and the text of a logo area from a stick: the
// definition read into the record (directly and through the folder scan),
// the brand-id text written into the area and read back.
#include <algorithm>
#include <string>
#include <vector>

#include "board/boot_logo.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  if (size > 70000) return 0;
  FuzzInput in(data, size);
  const uint8_t brand = in.U8();
  const std::string def = in.Piece();
  const std::string area_text = in.Rest();

  tBootLogo rec;
  LOGO_DefaultRecord(&rec, brand);
  LOGO_ParseDef(def.data(), def.size(), &rec);

  FUZZ_Root();
  FUZZ_RemoveTree("/tmp/logo");
  FUZZ_WriteFile("/tmp/logo/logo_def.txt", def.data(), def.size());
  int found = 0;
  char bmp[kLogoPathMax] = "";
  LOGO_DefaultRecord(&rec, brand);
  Upgrade_ScanFolderForLogDef("/tmp/logo", &rec, &found, bmp);

  std::vector<uint8_t> area(kLogoKeep, 0xFF);
  std::copy_n(area_text.begin(), std::min(area_text.size(), area.size()), area.begin());
  LOGO_BrandFromText(area.data(), area.size());
  LOGO_PutBrandText(area.data(), area.size(), rec.brand_id);
  if (LOGO_BrandFromText(area.data(), area.size()) != rec.brand_id) __builtin_trap();  // what was written reads back
  FUZZ_EndRun();
  return 0;
}
