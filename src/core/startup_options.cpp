/*
 * Reads the command line with one getopt_long loop and leaves the choices in the state descriptor,
 * where later start-up steps act on them. The version option prints its line and ends the parse at
 * once, so *rest is not written in that case. Options it does not know are passed over and the
 * parse goes on.
 */
#include "core/startup_options.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>

const char* DVR_VersionText() { return DVR_VERSION_TEXT; }

int DVR_ParseOptions(int argc, char** argv, StateDesc* sd, int* rest) {
  static const struct option kLongOptions[] = {
      {"guioff", no_argument, nullptr, 'g'},
      {"wdoff", no_argument, nullptr, 'w'},
      {"skip-hd-repair", no_argument, nullptr, 'S'},
      {"version", no_argument, nullptr, 'v'},
      {"channel", required_argument, nullptr, 'c'},
      {"subsys", required_argument, nullptr, 's'},
      {nullptr, 0, nullptr, 0},
  };
  optind = 0;  // full re-initialisation, so the parser can run again
  int c;
  while ((c = getopt_long(argc, argv, "gwSvc:s:", kLongOptions, nullptr)) != -1) {
    switch (c) {
      case 'g':
        printf("Turn off GUI by command line\n");
        sd->gui_off = 1;
        break;
      case 'w':
        printf("Turn off watchdog by command line\n");
        sd->watchdog_on = 0;
        break;
      case 'S':
        printf("Turn off hd auto repair by command line\n");
        sd->skip_hd_repair = 1;
        break;
      case 'v':
        printf("Model: %s, Version: %s\n", kPlatformWord, DVR_VersionText());
        return DVR_OPT_EXIT;
      case 'c': {
        // Text without a number gives 0, which the range check turns down like 33; both store -1.
        int n = static_cast<int>(strtol(optarg, nullptr, 10));
        if (n >= 1 && n <= 32) {
          sd->forced_chnr = n;
        } else {
          printf("channel cnt[%d] out of range! Use the real value\n", n);
          sd->forced_chnr = -1;
        }
        break;
      }
      case 's':
        // Hexadecimal, so "10" is 16. The forced mark makes DVR_ReadKernelFacts keep this value
        // over the one it derives.
        sd->subsys = static_cast<uint32_t>(strtoul(optarg, nullptr, 16));
        sd->subsys_forced = 1;
        break;
      default:
        break;
    }
  }
  if (rest) *rest = optind;
  return DVR_OPT_CONTINUE;
}
