// An upgrade package and its ".md5" companion as media and update servers
// deliver them: the companion's first line is md5sum's "<digest>  <name>",
// the digest is the word before the package's name, and the package is
// taken only when its own digest matches. The input: a flag byte (bit 0:
// no companion), the companion (16-bit length first), then the package.
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/md5.h"
#include "fuzz_support.h"

namespace {

constexpr char kPackage[] = "/tmp/upg/hx930-6244624462443600.tgz";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_Quiet();
  FuzzInput in(data, size);
  const bool no_companion = in.U8() & 1;
  const std::string companion = in.Piece();
  const std::string package = in.Rest();
  const std::string md5_path = std::string(kPackage) + ".md5";
  FUZZ_WriteFile(kPackage, package.data(), package.size());
  if (no_companion)
    FUZZ_RemoveTree(md5_path);
  else
    FUZZ_WriteFile(md5_path, companion.data(), companion.size());
  if (COM_CheckFileMD5(kPackage) == 0) {
    // Taken: the package's digest is in the companion's first line.
    char digest[33] = {};
    if (no_companion || COM_MakeFileMD5(digest, kPackage) != 0) abort();
    if (companion.substr(0, companion.find_first_of("\r\n")).find(digest) == std::string::npos) abort();
  }
  return 0;
}
