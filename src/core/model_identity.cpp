/*
 * Builds the model name from a family format picked by model id, the brand, the channel count and
 * a letter derived from the chip count, and fills the upgrade settings in the same pass. The order
 * matters: UPG_BuildInfo runs first, an unknown model then gets its own prefix and folder, and the
 * server file comes last so that its values replace earlier ones. DVR_GetModelName adds the step
 * that hands the result to SetUpgradeInfo.
 */
#include "core/model_identity.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "board/upgrade_info.h"
#include "common/debug_print.h"
#include "common/state/state_desc.h"
#include "hal/root_path.h"

namespace {

// Family names: brand id (2 hex digits), channel count (2 digits), card letter.
struct FamilyRow {
  uint32_t model_id;
  const char* format;
};
constexpr FamilyRow kFamilies[] = {
    {0x20, "HX930-%02X%02d%s"}, {0x21, "HX931-%02X%02d%s"}, {0x10, "HX910-%02X%02d%s"},
    {0x09, "HX909-%02X%02d%s"}, {0x08, "HX908-%02X%02d%s"}, {0x06, "HX906-%02X%02d%s"},
    {0x80, "HX980-%02X%02d%s"}, {0x60, "HX960-%02X%02d%s"}, {0x68, "HX968-%02X%02d%s"},
    {0x70, "HX970-%02X%02d%s"}, {0x78, "HX978-%02X%02d%s"},
};
constexpr const char* kGenericFormat = "DVR-%02X%02d%s";
constexpr const char* kGenericFolder = "upgrade";

struct Card {
  const char* letter;
  const char* type;
};

// The board variant counts only with a single chip. An unexpected chip count gives an empty
// letter, so the name then ends after the channel count.
Card card_of(int chips, int hw_variant) {
  switch (chips) {
    case 1: return {hw_variant == 4 ? "S" : "L", "None"};
    case 2: return {"T", "T Card"};
    case 3:
    case 4: return {"V", "V Card"};
    case 5:
    case 6: return {"U", "U Card"};
    default:
      COM_DBG("Woops! undefined total_chips[%d]\n", chips);
      return {"", "None"};
  }
}

// A root-only file: anything group- or world-readable is not trusted with a password.
void read_server_file(tUpgradeInfo* info) {
  struct stat st;
  if (ROOT_Stat(kUpgradeServerFile, &st) != 0 || !S_ISREG(st.st_mode)) return;
  // The mask covers every group and other permission bit, not just read: mode 0600 passes, while
  // 0640 leaves 040 and the file is ignored.
  if (st.st_mode & 077) {
    COM_DBG("%s is readable by others, ignored\n", kUpgradeServerFile);
    return;
  }
  FILE* f = ROOT_Fopen(kUpgradeServerFile, "r");
  if (!f) return;
  char line[160];
  while (fgets(line, sizeof(line), f)) {
    // Cuts at the first CR or LF, so files with either line ending give the same value.
    line[strcspn(line, "\r\n")] = '\0';
    if (strncmp(line, "server=", 7) == 0)
      snprintf(info->ftp_server, sizeof(info->ftp_server), "%.*s", static_cast<int>(sizeof(info->ftp_server) - 1), line + 7);
    else if (strncmp(line, "password=", 9) == 0)
      snprintf(info->ftp_pwd, sizeof(info->ftp_pwd), "%.*s", static_cast<int>(sizeof(info->ftp_pwd) - 1), line + 9);
  }
  fclose(f);
}

}  // namespace

// name and card_type may each be null to skip that text; info must point to a structure.
int DVR_BuildModelIdentity(char* name, char* card_type, tUpgradeInfo* info) {
  const StateDesc* sd = DVR_GetStateDesc();
  const Card card = card_of(sd->TotalChips, sd->board_ident[3]);
  const FamilyRow* row = nullptr;
  for (const FamilyRow& r : kFamilies)
    if (r.model_id == sd->model_id) row = &r;
  char text[32];
  // Model 0x20, brand 12, 16 channels and two chips give "HX930-0C16T"; vehicle power makes it
  // "HX930-0C16TM".
  snprintf(text, sizeof(text), row ? row->format : kGenericFormat, sd->brand_id & 0xFF,
           static_cast<int>(sd->total_chnr), card.letter);
  if (sd->vehicle_power) strncat(text, "M", sizeof(text) - strlen(text) - 1);
  if (name) snprintf(name, 32, "%s", text);
  if (card_type) snprintf(card_type, 16, "%s", card.type);

  UPG_BuildInfo(sd->model_id, sd->brand_id, info);
  // Only the low byte of the model id enters the prefix, so 0x123 gives "23-".
  if (!row) {
    COM_DBG("Warning! unknown series - (model, brand) = (0x%X, 0x%X)\n", sd->model_id, sd->brand_id);
    snprintf(info->model_prefix, sizeof(info->model_prefix), "%02x-", sd->model_id & 0xFF);
    snprintf(info->ftp_folder, sizeof(info->ftp_folder), "%s", kGenericFolder);
  }
  read_server_file(info);
  return 0;
}

int DVR_GetModelName(char* name, char* card_type) {
  tUpgradeInfo info;
  DVR_BuildModelIdentity(name, card_type, &info);
  SetUpgradeInfo(&info);
  return 0;
}
