// The boot-logo area of the flash and the brand id kept beside it.
//
// The area is three erase blocks from the second good block of "/dev/mtd3"
// (the first holds the device tree). Its bytes:
//   0      text area (15344) holding "brandid= " and two lower-case hex digits
//   15344  16 bytes carried unchanged
//   15360  the 128-byte tBootLogo record
//   15488  a fixed 32-byte block the boot loader expects before the bitmap
//   15520  the bitmap file, byte for byte; 0xFF after it
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"

constexpr int kLogoTextArea = 15344;
constexpr int kLogoKeep = 15360;  // bytes read back before rewriting the area
constexpr int kLogoRecordOff = 15360;
constexpr int kLogoFixedOff = 15488;
constexpr int kLogoBitmapOff = 15520;
constexpr int kLogoBrandByte = kLogoRecordOff + 23;
constexpr int kLogoBlocks = 3;
constexpr size_t kLogoPathMax = 128;
extern const uint8_t kLogoFixedBlock[32];

struct tBootLogo {
  char tag[9];  // "BootLogo"
  uint8_t pad0[7];
  uint8_t bg_y, bg_cb, bg_cr;
  uint8_t fg_y, fg_cb, fg_cr;
  uint8_t hwinfo_pos;  // 0-3
  uint8_t brand_id;
  be16 logo_hpos;  // 0-719
  be16 logo_vpos;  // 0-575
  be32 size;       // bitmap plus the fixed block, rounded up to 4
  uint8_t pad1[96];
};
static_assert(sizeof(tBootLogo) == 128);
static_assert(offsetof(tBootLogo, bg_y) == 16 && offsetof(tBootLogo, brand_id) == 23);
static_assert(offsetof(tBootLogo, logo_hpos) == 24 && offsetof(tBootLogo, size) == 28);

// The record before a definition file is read.
void LOGO_DefaultRecord(tBootLogo* rec, uint8_t brand_id);
// Reads "logo_def.txt" text into the record: whitespace-separated tokens; a
// token starting with a key takes the decimal value that follows ("key N"
// or "key=N"). A value outside its range or the end of the text ends the
// reading. Returns the record's brand id.
int LOGO_ParseDef(const char* text, size_t len, tBootLogo* rec);
// Writes the brand id into the brand-id text of an area whose first len
// bytes are readable (at least the text area): two hex digits 9 characters
// after "brandid" (a one-digit value between quotes is widened, the rest of
// the text shifted inside the text area), or "brandid= %02x" at the start.
void LOGO_PutBrandText(uint8_t* area, size_t len, uint8_t brand);
// The brand id of the text: 0 without one.
int LOGO_BrandFromText(const uint8_t* area, size_t len);

int Upgrade_ScanFolderForLogDef(const char* folder, tBootLogo* rec, int* found, char* bmp_path);
int BurnBootLogo(const char* bmp_path, tBootLogo* rec);
int UpgradeBootLogo(int brand_id);
int GetBrandId_From_Flash();
int SetBrandId_To_Flash(int brand_id);
int EraseBootLogo(int brand_id);
