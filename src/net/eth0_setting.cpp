// eth0's configured or leased settings, read back from the interfaces file
// and the DHCP client's lease. The lease's values come from whatever DHCP
// server answered, so every word is read within its own bounds.
#include <cstdio>
#include <cstring>

#include "hal/root_path.h"
#include "net/ip_query.h"

namespace {

constexpr const char* kInterfaces = "/mtd1/interfaces";
constexpr const char* kLease = "/etc/dhcpc/dhcpcd-eth0.info";

bool next_word(FILE* f, char (&w)[256]) { return fscanf(f, "%255s", w) == 1; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One dotted address read backwards from word[*at - 1]: the last group of
// digits is octet 3, the one before octet 2 and so on, one separator skipped
// between groups; a missing group leaves 0 and octets keep their low eight
// bits. Stops at '=' so a key never reads as digits. *at moves before what
// was read.
void dotted_backwards(const char* word, size_t* at, uint8_t out[4]) {
  size_t i = *at;
  for (int k = 3; k >= 0; --k) {
    uint32_t v = 0, mult = 1;
    while (i > 0 && is_digit(word[i - 1])) {
      v += static_cast<uint32_t>(word[i - 1] - '0') * mult;
      mult *= 10;
      --i;
    }
    out[k] = static_cast<uint8_t>(v);
    if (k > 0 && i > 0 && word[i - 1] != '=') --i;
  }
  // The separator before the address, unless it is the key's '='.
  if (i > 0 && word[i - 1] != '=') --i;
  *at = i;
}

void read_address(const char* word, uint8_t* out) {
  if (!out) return;
  size_t at = strlen(word);
  dotted_backwards(word, &at, out);
}

// "DNS=a,b,...": the last address into entry 0, the one before into 1 ...
void read_dns_list(const char* word, uint8_t* dns, int count) {
  if (!dns || count <= 0) return;
  memset(dns, 0, 4 * static_cast<size_t>(count));
  size_t at = strlen(word);
  for (int e = 0; e < count && at > 0 && word[at - 1] != '='; ++e) dotted_backwards(word, &at, dns + 4 * e);
}

int read_lease(uint8_t* ip, uint8_t* mask, uint8_t* gateway, uint8_t* dns, int count) {
  FILE* f = ROOT_Fopen(kLease, "r");
  if (!f) return -1;
  char w[256];
  unsigned seen = 0;
  while (seen != 0xF && next_word(f, w)) {
    if (strncmp(w, "IPADDR", 6) == 0) {
      read_address(w, ip);
      seen |= 1;
    } else if (strncmp(w, "NETMASK", 7) == 0) {
      read_address(w, mask);
      seen |= 2;
    } else if (strncmp(w, "GATEWAY", 7) == 0) {
      read_address(w, gateway);
      seen |= 4;
    } else if (strncmp(w, "DNS", 3) == 0) {
      read_dns_list(w, dns, count);
      seen |= 8;
    }
  }
  fclose(f);
  return 0;
}

// The static keys may come from a later stanza: the search goes on to the
// file's end.
void read_static(FILE* f, uint8_t* ip, uint8_t* mask, uint8_t* gateway, uint8_t* dns, int count) {
  static const char* const kKeys[] = {"address", "netmask", "gateway", "dns-nameservers"};
  uint8_t* const outs[] = {ip, mask, gateway, count > 0 ? dns : nullptr};
  char w[256];
  unsigned seen = 0;
  while (seen != 0xF && next_word(f, w)) {
    for (int k = 0; k < 4; ++k) {
      if (strcmp(w, kKeys[k]) != 0) continue;
      if (!next_word(f, w)) return;
      read_address(w, outs[k]);
      seen |= 1u << k;
      break;
    }
  }
}

}  // namespace

int query_ip_get_eth0_setting(uint8_t* ip, uint8_t* mask, uint8_t* gateway, uint8_t* dns, int count) {
  FILE* f = ROOT_Fopen(kInterfaces, "r");
  if (!f) return -1;
  char w[256], method[256] = "";
  while (next_word(f, w)) {
    if (strcmp(w, "iface") != 0) continue;
    if (!next_word(f, w) || strcmp(w, "eth0") != 0) continue;
    if (next_word(f, w) && next_word(f, method)) break;
    method[0] = 0;
  }
  if (strcmp(method, "dhcp") == 0) {
    fclose(f);
    return read_lease(ip, mask, gateway, dns, count);
  }
  if (strcmp(method, "static") == 0) read_static(f, ip, mask, gateway, dns, count);
  fclose(f);
  return 0;
}
