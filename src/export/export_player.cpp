// The player bundle: unpacked from the unit's archive and cabinets into
// the job's player folder, with autorun.inf naming the first clip.
#include "export/export_player.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/debug_print.h"
#include "common/file_tree.h"
#include "common/process_runner.h"
#include "common/state/unit_facts.h"
#include "export/export_copy.h"
#include "export/export_web_ops.h"
#include "hal/root_path.h"

namespace {

// Prepares the player that travels with an export, so that a viewer can open the first clip from
// the medium. EXP_GenPlayer turns the PlayerTmpDir template into a real folder, unzips the archive
// there, adds parts that are still missing from the cabinets and the source folder, and ends with
// write_autorun. It needs PlayerTmpDir and FirstFileName set beforehand. Missing parts and failed
// tools are no reason to stop, but failing to create the temporary folder is. The date format
// comes through g_web_ops, whose default here reports none.
int no_date_time_format(int* date_mode, int* time_mode, int* order) {
  *date_mode = *time_mode = *order = 0;
  return -1;
}
tExportWebOps g_web_ops = {no_date_time_format};

bool exists(const std::string& path) {
  struct stat st;
  return ROOT_Stat(path.c_str(), &st) == 0;
}

// The cabinets unpack into the programs' working folder, the root.
constexpr const char* kCabExtract = "/usr/local/bin/cabextract";
// One cabinet, and the file whose presence in the player folder makes unpacking it needless.
struct CabPart {
  const char* cab;
  const char* file;
};
constexpr CabPart kCabParts[] = {
    {"/var/www/cgi-video/DadiriDod.cab", "Remote320Web.ocx"},
    {"/var/www/cgi-video/RivurUruroz.cab", "RivurUruroz.ocx"},
};
// Removed after the copies are made, since they land in the root and not in the job's folders,
// where its clean-up would not reach them.
constexpr const char* kExtracted[] = {"/Remote320Web.ocx", "/RivurUruroz.ocx", "/DadiriDod.inf", "/RivurUruroz.inf"};

// Puts file into res unless it is there already.
void put_part(const std::string& res, const char* name, const std::string& from) {
  const std::string to = res + "/" + name;
  if (exists(to)) {
    COM_DBG("[%s] found!\n", to.c_str());
    return;
  }
  if (!exists(from) || EXP_CopyFile(from.c_str(), to.c_str(), nullptr) != 0)
    COM_DBG("copy %s -> %s failed\n", from.c_str(), to.c_str());
}

int write_autorun(const tExpInfo* info, const char* exe, const char* args) {
  const std::string path = std::string(info->PlayerTmpDir) + "/autorun.inf";
  FILE* f = ROOT_Fopen(path.c_str(), "wb");
  if (!f) {
    COM_DBG("fopen(%s) failed : %s\n", path.c_str(), strerror(errno));
    return -1;
  }
  fprintf(f, "[autorun]\r\nopen=Player\\%s %s\r\nicon=Player\\resource\\Player.ico\r\n", exe, args);
  // fclose writes out what is still buffered, so its result can reveal a failed write.
  return fclose(f) == 0 ? 0 : -1;
}

}  // namespace

tExportWebOps* EXP_WebOps() { return &g_web_ops; }

int EXP_GenPlayer(tExpInfo* info) {
  int date_mode = 0, time_mode = 0, order = 0;
  if (g_web_ops.RMT_GetDateTimeFormat(&date_mode, &time_mode, &order) != 0) {
    COM_DBG("[%s() %d] Some time format info. error\n", __func__, __LINE__);
    date_mode = time_mode = order = 0;
  }
  char args[320];
  // Modes 1, 0, 2 and model 7 give a tail of -DT102 -M07. The name is cut at 256 characters, which
  // leaves room for the switches in args.
  snprintf(args, sizeof args, "%.256s -DT%d%d%d -M%02d", info->FirstFileName, date_mode, time_mode, order,
           DVR_GetModelId());
  EXP_PathToDos(args);

  std::string host = ROOT_ResolveForWrite(info->PlayerTmpDir);
  if (!info->PlayerTmpDir[0] || host.empty() || !mkdtemp(host.data())) {
    COM_DBG("mkdtemp(%s) failed : %s\n", info->PlayerTmpDir, strerror(errno));
    return -1;
  }
  const size_t n = strlen(info->PlayerTmpDir);
  // Writes the six characters chosen by mkdtemp back into the request, where the clean-up in
  // EXP_MainFrame looks for the folder's name.
  memcpy(info->PlayerTmpDir + n - 6, host.data() + host.size() - 6, 6);
  const std::string player = std::string(info->PlayerTmpDir) + "/Player";
  if (COM_Mkdir(player.c_str(), 0755) != 0) {
    COM_DBG("COM_Mkdir(%s) error\n", player.c_str());
    write_autorun(info, "", args);
    return 0;
  }
  const char* unzip[] = {"/bin/unzip", "-q", kPlayerZip, "-d", player.c_str(), nullptr};
  COM_SystemArgv(unzip, nullptr);

  // Depends on what the archive unpacked: without a resource folder the parts go straight into
  // Player.
  const std::string res = exists(player + "/resource") ? player + "/resource" : player;
  for (const CabPart& p : kCabParts) {
    if (exists(res + "/" + p.file)) {
      COM_DBG("[%s/%s] found!\n", res.c_str(), p.file);
      continue;
    }
    const char* cab[] = {kCabExtract, "-q", p.cab, nullptr};
    COM_SystemArgv(cab, nullptr);
    put_part(res, p.file, std::string("/") + p.file);
  }
  const std::string src = kPlayerSrcDir;
  put_part(res, "expand", src + "/expand");
  put_part(res, "gpg124", src + "/gpg124");
  // The web client's components go along when the unit serves them.
  if (exists(src + "/Components.cab")) put_part(res, "Components.cab", src + "/Components.cab");

  char exe[256] = "";
  if (EXP_GetFirstFileExt(".exe", player.c_str(), exe) != 0) COM_DBG("no player program in %s\n", player.c_str());
  for (const char* f : kExtracted) ROOT_Unlink(f);
  write_autorun(info, exe, args);
  return 0;
}
