// Unit discovery on the LAN and the remote network set-up.
//
// Units of one make find each other with a small text protocol: a query
// broadcast to UDP 6666 is answered by every unit that runs the discovery
// server with a broadcast of its identity to UDP 6667. A package is the
// text "VelQuarin,<type>,<field>,...", NUL included, complemented byte by
// byte and base64-encoded; a broadcast carries the base64 text and its NUL.
// A list reply (to type 02, over UDP or TCP) is a run of type-01 texts, each
// with its NUL, encoded as one text and sent without a NUL.
//
// The recorder uses the client side only (DM_GetAllUnit); the server runs
// in a process of its own and never returns.
#pragma once

#include <netinet/in.h>

#include <cstdint>

struct UnitInfo;

constexpr const char* kDmMaker = "VelQuarin";
constexpr int kDmMakerLen = 9;
constexpr int kDmQueryPort = 6666;   // queries, list requests and set-ups
constexpr int kDmAnswerPort = 6667;  // answers
// A package or list reply is received into this many bytes and read as text,
// so at most one less arrives.
constexpr int kDmTextRoom = 65536;
// The largest UDP payload over IPv4: a list reply sent as one datagram
// must fit it.
constexpr int kDmUdpMax = 65507;

enum : int {
  DM_PACKAGE_QUERY = 0,
  DM_PACKAGE_UNIT_INFO = 1,
  DM_PACKAGE_LIST = 2,
  DM_PACKAGE_NETWORK_SETUP = 3,
};

// The server's settings, read from its text file (DM_ParsetCfg).
struct tDMConfig {
  char pCfgFile[80];
  int netsetup;        // remote set-up allowed ("NETSETUP ... YES")
  char netfile[80];    // the interfaces file a set-up rewrites
  char dnsfile[80];    // the resolver file
  char netscript[80];  // run after a set-up
  char userscript[80];
  char pwdfile[80];    // read, but no request uses it
};

// The units of a kind (null: every kind) on the network (0: any), heard on
// iface (null: every eth interface and, with a default route, the limited
// broadcast): a malloc'd list the caller frees and its count; -1 with
// *units null when nothing answered at all or memory ran out. Each unit
// heard at least twice over two collections is listed once, in descending
// order of its mac text.
int DM_GetAllUnit(const char* iface, UnitInfo** units, const char* type, uint32_t network);
// Lists the units to the log; their count.
int DM_Client(const char* iface, const char* type);
// The discovery server: pid file (null: "/var/run/DM.pid"), the interface
// its answers go out on (null: all) and its settings (pCfgFile set). Never
// returns.
[[noreturn]] void DM_Server(const char* pid_file, const char* iface, tDMConfig* cfg);

// The unit's own package of type 0 or 1 for iface into out (cap bytes,
// NUL included): 0, or -1 for an undefined type, an interface without an
// address ("000.000.000.000") or no room.
int DM_CreatePackage(const char* iface, int type, char* out, int cap);
// One datagram (text and its NUL) to iface's broadcast address, or to
// 255.255.255.255 without iface or when it has none: 0 or -1.
int DM_SendUDPBroadcast(const char* iface, int port, const char* text);
// Builds and broadcasts the own package on iface, or on every eth interface
// (last listed first) and, when there is a default route, eth0's package to
// 255.255.255.255. 0, or -1.
int DM_BroadcastPackage(const char* iface, int type, int port);
// A UDP socket with SO_REUSEADDR bound to any address and port: 0 and *fd
// (addr, when given, the bound address), or -1.
int DM_CreateUDPBroadcastSocket(int port, int* fd, struct sockaddr_in* addr);
// Reads a received package (base64 text, NUL-terminated) into info: its
// type 0-3, or -1.
int DM_ParserPackage(const char* text, UnitInfo* info);
// One collection: two passes of a query and the answers after it. The
// number of matching answers appended to *list (malloc'd).
int DM_SubGetAllUnit(const char* iface, UnitInfo** list, const char* type, uint32_t network);
// 1 when info is of the kind (ignoring case) and on the network, else 0.
int DM_MatchUnit(const UnitInfo* info, const char* type, uint32_t network);
// qsort order: descending mac text.
int DM_CompareMac(const void* a, const void* b);
// 0 when model, proj, name, trigger_port, mac and dev are equal, else 1.
int DM_CompareUnit(const UnitInfo* own, const UnitInfo* asked);
// Reads cfg->pCfgFile: 0, or -1 when it cannot be opened (cfg keeps its
// values).
int DM_ParsetCfg(tDMConfig* cfg);
// Applies a set-up to the interfaces and resolver files, then runs the
// scripts. 0, or -1 with the interfaces file unchanged and nothing run.
int DM_SetupNetwork(const tDMConfig* cfg, const UnitInfo* setup);
// Writes the MD5 of "user|password" as 32 hex digits into path (0600): 0 or -1.
int DM_SavePwdFile(const char* path, const char* user, const char* password);
void DM_ShowVersion();

// The texts on the wire, shared by the server, the tests and the fuzz
// targets.
// Scrambles len bytes and encodes them as base64 into out (cap bytes, NUL
// added): the text's length, or -1 when it does not fit.
int DM_EncodeText(const uint8_t* bytes, int len, char* out, int cap);
// The type-01 text of a unit into out (NUL included in the count): the
// length with its NUL, or -1 when it does not fit.
int DM_FormatUnitText(const UnitInfo* info, char* out, int cap);
// A list reply of units into out (cap bytes, NUL after the text): as many
// whole records as keep the base64 text within text_max characters (those
// left out are logged). The text's length, or -1; *included the records in it.
int DM_BuildListReply(const UnitInfo* units, int count, int text_max, char* out, int cap, int* included);
// Reads a list reply (len bytes of base64, no NUL needed) into a malloc'd
// list of its type-01 records: their count (0 with *units null for none),
// or -1 when memory ran out.
int DM_ParserListReply(const char* text, int len, UnitInfo** units);
// A set-up's values are taken only when they cannot reach beyond their
// place in the files: dotted IPv4 addresses, a method word, a host name or
// "(none)", an interface name. True when they are.
bool DM_SetupValuesOk(const UnitInfo* setup);
// Four dotted decimal parts of 1-3 digits, each at most 255 ("010.0.0.1"
// and the zero-padded form included).
bool DM_IsDottedAddr(const char* text);
