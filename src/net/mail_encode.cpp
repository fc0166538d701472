// The mail body's encoder: base64 in lines of 60 characters (45 bytes),
// or, with the second half of the module's alphabet, uuencode lines.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/debug_print.h"
#include "hal/root_path.h"
#include "net/mail_info.h"

const char kMailAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";

namespace {

// One group of up to 45 bytes (80 in memory mode): its text, and a line
// feed after a full group when lines are asked for.
int encode_group(const unsigned char* in, int n, char* out, const char* abc, bool uu) {
  int o = 0;
  if (uu) out[o++] = abc[n & 0x3F];
  for (int i = 0; i < n; i += 3) {
    const int b0 = in[i];
    const int b1 = i + 1 < n ? in[i + 1] : 0;
    const int b2 = i + 2 < n ? in[i + 2] : 0;
    const char pad = uu ? abc[0] : '=';
    out[o++] = abc[b0 >> 2];
    out[o++] = abc[((b0 & 3) << 4) | (b1 >> 4)];
    out[o++] = i + 1 < n ? abc[((b1 & 0xF) << 2) | (b2 >> 6)] : pad;
    out[o++] = i + 2 < n ? abc[b2 & 0x3F] : pad;
  }
  return o;
}

}  // namespace

int Mail_UUEncode(int mode, const char* source, int length, char* out, const char* alphabet) {
  if (!source || !out) {
    COM_DBG("error!! : input Null pt.\n");
    return -1;
  }
  const char* abc = alphabet ? alphabet : kMailAlphabet;
  const bool uu = abc != kMailAlphabet && abc[0] == '`';
  int o = 0;
  if (mode != 1) {
    const int n = length > 80 ? 80 : (length < 0 ? 0 : length);
    o = encode_group(reinterpret_cast<const unsigned char*>(source), n, out, abc, uu);
    out[o] = '\0';
    return o;
  }
  char path[4096];
  FILE* f = ROOT_Resolve(source, path, sizeof(path)) == 0 ? fopen(path, "rb") : nullptr;
  if (!f) {
    COM_DBG("fopen( %s ) failed : %s\n", source, strerror(errno));
    return -1;
  }
  unsigned char group[45];
  size_t n;
  while ((n = fread(group, 1, sizeof(group), f)) > 0) {
    o += encode_group(group, static_cast<int>(n), out + o, abc, uu);
    if (n == sizeof(group)) out[o++] = '\n';
    if (n < sizeof(group)) break;
  }
  if (uu) out[o++] = '`';
  fclose(f);
  out[o] = '\0';
  return o;
}
