// The mail worker's state shared by its builder and its SMTP dialogue.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "net/mail.h"

// Checking the server's certificate on TLS links (kept root-only beside
// the mail settings): on by default, against the system's CA store unless
// a CA file is named.
struct MailTls {
  int verify = 1;
  char ca_file[256] = {};
};

struct MailInfo {
  MailCfg cfg{};
  MailTls tls;
  uint32_t BrandId = 0;
  char Product[4] = "DVR";  // "NVR" for brand 243
  uint64_t EmailCount = 0;  // mails started
  uint64_t FailCount = 0;   // mails whose clip could not be encoded
  // Per mail.
  char Subject[80] = {};
  char Boundary[80] = {};
  char LanIp[16] = {};
  char BodyPath[256] = {};
  std::vector<std::string> Attach;  // board paths of the clip files
  FILE* Body = nullptr;
  long BodyLen = 0;
  long ZonePos = 0;  // file place of the zone text in "Date:", 0 none
  std::atomic<int> sock{-1};  // the open SMTP socket, shut down to stop
  std::atomic<bool> stop{false};
};

// Writes the mail of one record into Body: 0, or 1 when a clip could not
// be encoded (the mail then carries the text part only).
int Mail_Content(MailInfo* info, const MailContent* mail);
// Adds the regular files under path (a folder walked whole, or one file)
// to the attachment list: the number added.
int Mail_GetAttachFile(MailInfo* info, const char* path);
// Reads the TLS settings file, writing the defaults when it is missing.
void Mail_LoadTls(MailTls* tls);

// Picks the server, connects and runs the dialogue: 0 sent, -1 failed.
int Mail_SendMail(MailInfo* info);
// One entry of a dialogue: a command text, or null for the body, and the
// reply code the server must give (0: not checked).
struct MailStep {
  const char* text;
  int want;
};
// Connects to ip (network order) and port and runs the steps after the
// greeting: 0 when every reply was the expected one, -1 otherwise (errno
// of a failed connect in *err).
int Mail_ConnectIP(MailInfo* info, uint32_t ip, uint16_t port, const MailStep* steps, int count, int* err);
// Sends the body file on a plain connection, ending it with the end
// pattern: 0, or -1.
int Mail_SendBody(MailInfo* info, int sock);

// The module's alphabet: the 64 base64 characters, then the uuencode table
// (pass kMailAlphabet + 64 for uuencode lines).
extern const char kMailAlphabet[];
// Mode 1 encodes the file named by source in lines of 60 characters ending
// in LF (no LF after a short last line); any other mode encodes length
// bytes of memory (at most 80). The text length, or -1.
int Mail_UUEncode(int mode, const char* source, int length, char* out, const char* alphabet);
