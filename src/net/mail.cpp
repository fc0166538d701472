// The mail worker: a ring of queued alarm records and one thread that turns
// each into a mail (headers, an HTML text part and, when asked, the alarm's
// clips in base64) written to a body file, then hands it to the SMTP
// dialogue. A failed mail goes back into the ring only while its retry
// counter is negative.
#include "net/mail.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/config_layout.h"
#include "common/debug_print.h"
#include "common/file_tree.h"
#include "common/local_time.h"
#include "common/net_info.h"
#include "common/text_util.h"
#include "hal/hal.h"
#include "hal/root_path.h"
#include "net/ddns.h"
#include "net/ip_query.h"
#include "net/mail_info.h"
#include "net/mail_up_ops.h"

// A small text file of "key=value" lines; Mail_LoadTls reads it and writes a default one when it
// can't be opened.
const char* const kMailTlsPath = "/mtd0/etc/mail_tls";

namespace {

// One slot stays empty to tell a full ring from an empty one, so at most 15 records wait.
constexpr int kRingSize = 16;
constexpr int64_t kClipWaitMs = 16000;  // lets the recorder write the alarm's seconds
constexpr int64_t kAfterMailMs = 800;
// Shorter than kClipWaitMs, so the whole span from the alarm's time on has passed before the
// export starts.
constexpr int32_t kClipSeconds = 10;
constexpr size_t kPathMax = 256;

// mu guards rd, wr and the ring's slots. While the worker runs, info is its own working state,
// apart from the atomic stop and sock that Mail_Destroy uses. running is read and written without
// the lock, so Mail_Create and Mail_Destroy must not overlap each other.
struct Module {
  MailInfo info;
  MailContent ring[kRingSize] = {};
  uint16_t rd = 0;
  uint16_t wr = 0;
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
  pthread_t thread{};
  bool running = false;
};
Module g;

bool stopping() { return g.info.stop.load(); }

// Sleeps on the clock seam in short steps so that a stop is seen soon.
void pause_ms(int64_t ms) {
  // The rest is worked out from the clock after each step, so steps that oversleep don't add up. A
  // step is at most 100 ms, which bounds how long a stop goes unseen.
  const int64_t end = CLK_MonoMs() + ms;
  for (int64_t left = ms; left > 0 && !stopping(); left = end - CLK_MonoMs()) CLK_SleepMs(left < 100 ? left : 100);
}

// A configuration text of at most max bytes, NUL or not.
std::string field(const char* p, size_t max) { return p ? std::string(p, strnlen(p, max)) : std::string(); }

// The zone text and its minutes from UTC; index 0 is "+0000" until the
// server's greeting names one.
int zone_text(int32_t index, char out[8]) {
  // Handled first because the formula below would turn index 0 into -750 minutes.
  if (index == 0) {
    snprintf(out, 8, "+0000");
    return 0;
  }
  // Half-hour steps with index 25 at zero: 41 gives 1230 - 750 = 480 minutes, "+0800", and 12
  // gives 360 - 750 = -390, "-0630".
  const int m = index * 30 - 750;
  const int a = m < 0 ? -m : m;
  snprintf(out, 8, "%s%02d%02d", m >= 0 ? "+" : "-", (a / 60) % 100, a % 60);
  return m;
}

// The address of the link the interfaces file names ("LAN" or "PPPoE").
void lan_address(char out[16]) {
  char type[16] = "LAN";
  if (FILE* f = ROOT_Fopen("/mtd1/interfaces", "r")) {
    char word[64];
    while (fscanf(f, "%63s", word) == 1) {
      if (strcmp(word, "LAN") == 0 || strcmp(word, "PPPoE") == 0) {
        snprintf(type, sizeof type, "%.15s", word);
        break;
      }
    }
    fclose(f);
  }
  // Only ip is used; the other three are passed because the query refuses null outputs. Its result
  // says nothing about success, so an unknown address shows as 0.0.0.0.
  uint8_t ip[4] = {}, mask[4] = {}, gw[4] = {}, dns[8] = {};
  query_ip_get_lan_setting(ip, mask, gw, dns, type);
  snprintf(out, 16, "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
}

// A list file for the export in the board's "/", as the export's other
// callers make them; "" when it cannot be made.
void make_list(char* name, size_t size, const char* templ) {
  snprintf(name, size, "/%s", templ);
  // The X's in name are replaced by the name actually made. The descriptor is closed at once since
  // the export is handed the name.
  const int fd = ROOT_Mkstemp(name);
  if (fd < 0) {
    COM_DBG("mkstemp(%s) error : %s\n", name, strerror(errno));
    name[0] = '\0';
    return;
  }
  close(fd);
}

// For brands 2 and 7 the clip covers just the channels that took part in the alarm, one bit per
// channel; for other brands it covers all 32.
uint32_t clip_channels(const MailContent& m, uint32_t brand) {
  if (brand != 2 && brand != 7) return 0xFFFFFFFFu;
  const auto& a = m.u.alm;
  uint32_t mask = a.AlmIn | a.Motion | a.VLoss | a.OverSpeed | a.BlockOut;
  for (int ch = 0; ch < 32; ++ch)
    if (a.Exception[ch]) mask |= 1u << ch;
  return mask;
}

// Generates the alarm's clip and lists its files; the clip's work folder
// comes back in clip->OutDir for the clean-up.
void make_clip(MailInfo* info, const MailContent& m, tMailClip* clip) {
  COM_DBG("Email Attachment : ON\n");
  pause_ms(kClipWaitMs);
  // clip is still all zeros at this point, so the clean-up in send_one finds nothing to remove.
  if (stopping()) return;
  hal_sync();
  clip->sTime = static_cast<int32_t>(m.Time);
  clip->eTime = static_cast<int32_t>(m.Time) + kClipSeconds;
  // The same zone index as in zone_text, in seconds: 41 gives 73800 - 45000 = 28800, eight hours.
  clip->TzOffset = m.TimeZone == 0 ? 0 : m.TimeZone * 1800 - 45000;
  COM_DBG("(timezone, timezone_offset) = (%d. %d)\n", m.TimeZone, clip->TzOffset);
  make_list(clip->NormalList, sizeof clip->NormalList, "NORMAL_XXXXXX");
  make_list(clip->EventList, sizeof clip->EventList, "EVENT_XXXXXX");
  MAIL_UpOps()->DVR_GetRecResolution(&clip->Height, &clip->Width);
  // A text mail has no channel masks, because its words share their storage, so it asks for every
  // channel.
  clip->sChannel = m.u_type == 0 ? clip_channels(m, info->BrandId) : 0xFFFFFFFFu;
  // A failed export leaves the attachment list empty and the mail goes on without clips. Files
  // already made are still removed by send_one through clip.
  if (MAIL_UpOps()->EXP_GenDirect(clip) != 0) {
    COM_DBG("EXP_GenFile() failed!\n");
    return;
  }
  const int n = Mail_GetAttachFile(info, clip->OutDir);
  if (n <= 0) COM_DBG("No attachment found : %d\n", n);
}

// Frees just the texts marked as owned, then clears both pointers so that a second call on the
// same record does nothing.
void free_texts(MailContent& m) {
  if (m.u_type != 1) return;
  if (m.u.txt.own_subject == 1) free(m.u.txt.subject);
  if (m.u.txt.own_body == 1) free(m.u.txt.body);
  m.u.txt.subject = m.u.txt.body = nullptr;
}

// Takes one record through its whole life: reset the working state, make the clip, write the body
// file, send, queue again or free the texts, then remove the files. Each step may fail without
// skipping the clean-up at the end.
void send_one(MailContent& m) {
  MailInfo* info = &g.info;
  info->Subject[0] = info->Boundary[0] = info->BodyPath[0] = '\0';
  info->Attach.clear();
  info->Body = nullptr;
  info->BodyLen = 0;
  info->ZonePos = 0;
  lan_address(info->LanIp);

  tMailClip clip{};
  // The stored value is inverted: 0 switches attachments on.
  if (info->cfg.pAttach && *info->cfg.pAttach == 0) make_clip(info, m, &clip);

  const time_t now = CLK_Time(nullptr);
  unsigned seed = static_cast<unsigned>(now);
  const int r1 = rand_r(&seed), r2 = rand_r(&seed);
  // Time, two random numbers and the process id make a clash with the mail's own text unlikely.
  // The '=' and ':' in it are why the Content-Type header must keep the boundary in quotes.
  snprintf(info->Boundary, sizeof info->Boundary, "-%ld-%d-%d=:%d", static_cast<long>(now), r1, r2,
           static_cast<int>(getpid()));

  std::string host = ROOT_ResolveForWrite("/var/Mail_XXXXXX");
  const int fd = host.empty() ? -1 : mkstemp(host.data());
  if (fd < 0) {
    COM_DBG("mkstemp(%s) failed!! : %s\n", "/var/Mail_XXXXXX", strerror(errno));
  } else {
    // This is the resolved host path, so it is removed with plain unlink() below, whereas the
    // clip's lists are board paths and go through ROOT_Unlink.
    snprintf(info->BodyPath, sizeof info->BodyPath, "%s", host.c_str());
    info->Body = fdopen(fd, "w+");
    if (!info->Body) {
      COM_DBG("fopen(%s) failed : %s\n", info->BodyPath, strerror(errno));
      // fdopen() takes the descriptor over only when it succeeds, so here it must be closed by
      // hand. BodyPath is already set, so the file is still unlinked.
      close(fd);
    } else if (Mail_Content(info, &m) == 1) {
      // A mail that lost its attachments for want of memory counts as a failure, yet its text part
      // is still sent.
      ++info->FailCount;
    }
  }

  bool queued_again = false;
  if (!stopping() && Mail_SendMail(info) == -1) {
    COM_DBG("Mail_SendMail() failed!\n");
    COM_DBG("Retry = %d\n", m.Retry);
    // Retry counts up to 0: a record queued with -2 goes back as -1, then as 0, and is dropped at
    // the next failure, three attempts in all.
    if (m.Retry + 1 <= 0) {
      m.Retry += 1;
      queued_again = Mail_AddQueue(&m) == 0;
    }
  }
  // A queued copy holds the same text pointers, so freeing them here would leave the ring pointing
  // at freed memory. When the ring was full, the texts end with this record.
  if (!queued_again) free_texts(m);

  // The body stays open until the SMTP dialogue is over, since info->Body is its way to the text.
  if (info->Body && fclose(info->Body) != 0) COM_DBG("fclose() failed : %s\n", strerror(errno));
  info->Body = nullptr;
  if (info->BodyPath[0] && unlink(info->BodyPath) != 0)
    COM_DBG("unlink(%s) failed!! : %s\n", info->BodyPath, strerror(errno));
  if (clip.OutDir[0]) COM_RemoveFileInDir(1, clip.OutDir);
  if (clip.NormalList[0]) ROOT_Unlink(clip.NormalList);
  if (clip.EventList[0]) ROOT_Unlink(clip.EventList);
  info->Attach.clear();
  pause_ms(kAfterMailMs);
}

void* Mail_Thread(void*) {
  for (;;) {
    // The queue test, the wait and the stop test share one lock. The wait sits in a loop because a
    // condition variable may wake without cause.
    pthread_mutex_lock(&g.mu);
    while (g.rd == g.wr && !stopping()) pthread_cond_wait(&g.cv, &g.mu);
    // Checked before the ring, so a stop leaves records that are still queued unsent.
    if (stopping()) {
      pthread_mutex_unlock(&g.mu);
      break;
    }
    // Counts attempts rather than mails: a record that was queued again is counted each time it
    // comes out.
    ++g.info.EmailCount;
    COM_DBG("[%d/%d] Go! (EmailCount, FailCount) = (%llu, %llu)\n", g.rd, g.wr,
            static_cast<unsigned long long>(g.info.EmailCount), static_cast<unsigned long long>(g.info.FailCount));
    // Copied out so that the slot is free at once and alarms can be queued during the long send.
    // The lock must be released before send_one, because a retry calls Mail_AddQueue, which takes
    // the same lock.
    MailContent m = g.ring[g.rd];
    g.rd = static_cast<uint16_t>((g.rd + 1) % kRingSize);
    pthread_mutex_unlock(&g.mu);
    send_one(m);
  }
  return nullptr;
}

// The sender's display name and address.
void sender(const MailInfo* info, std::string* name, std::string* addr) {
  const MailCfg& c = info->cfg;
  const std::string rcpt = field(c.pRcpt, kCfgMailToLen);
  if (c.pAUTH && *c.pAUTH == 0) {
    if (info->BrandId == 243 && c.pDdnsParms) {
      *name = field(c.pDdnsParms->host, sizeof c.pDdnsParms->host);
      *addr = *name + "@" + DDNS_MailDomain243();
    } else {
      *name = field(c.pAUTH_ID, kCfgSmtpAccountLen);
      *addr = *name + "@" + field(c.pAUTH_SRV, kCfgSmtpServerLen);
    }
    return;
  }
  const size_t at = rcpt.find('@');
  *name = at == std::string::npos ? std::string(info->Product) : rcpt.substr(0, at);
  *addr = rcpt;
}

// Stored names (the unit's, a camera's) go into the HTML body as text.
std::string html(const std::string& text) {
  std::string out;
  COM_AppendHtmlText(&out, text.c_str(), text.size());
  return out;
}

// The state bits come in pairs of which the lower bit wins: 0x01 over 0x02, 0x04 over 0x08, 0x10
// over 0x20. So 0x0A reports both partitions full, while 0x03 reports the normal one as almost
// full. 0x40 stands alone and is added to whatever else is set.
void disk_lines(FILE* f, const MailContent& m, bool b243, const std::string& unit) {
  const uint16_t s = m.u.alm.DBState;
  if (s == 0) return;
  if (!b243) fputs("==\r\n", f);
  if (s & 0x01)
    fputs("Normal Partition Almost Full!!<br>\r\n", f);
  else if (s & 0x02)
    b243 ? fprintf(f, "[%s]Disk is full.<br>\r\n", html(unit).c_str()) : fputs("Normal Partition Full!!<br>\r\n", f);
  if (s & 0x04)
    fputs("Event Partition Almost Full!!<br>\r\n", f);
  else if (s & 0x08)
    fputs("Event Partition Full!!<br>\r\n", f);
  if (s & 0x40) fputs("DISK ERROR while last time DVR working!!<br>\r\n", f);
  if (s & 0x10)
    fputs("DISK ERROR!!<br>\r\n", f);
  else if (s & 0x20)
    fputs("NO DISK!!<br>\r\n", f);
  if (!b243) fputs("==\r\n", f);
}

void channel_lines(FILE* f, const MailInfo* info, const MailContent& m) {
  const auto& a = m.u.alm;
  const bool chinese = MAIL_UpOps()->DVR_IsLangChinese() != 0;
  for (int ch = 0; ch < 32; ++ch) {
    const uint32_t bit = 1u << ch;
    const uint16_t text = a.Exception[ch];
    // A channel gets a line when its bit is set in one of the five masks or it has a text
    // exception of its own.
    if (!((a.AlmIn | a.VLoss | a.Motion | a.OverSpeed | a.BlockOut) & bit) && text == 0) continue;
    // A camera without a title (none set, or blanks) is named by its channel.
    const std::string title = field(info->cfg.pCamTitle[ch], kCamTitleSize);
    if (chinese || title.find_first_not_of(' ') == std::string::npos)
      fprintf(f, "<br>Camera Ch%d :", ch + 1);
    else
      fprintf(f, "<br>Camera %s :", html(title).c_str());
    if (a.AlmIn & bit) fputs(" [Alarm in]", f);
    if (a.VLoss & bit) fputs(" [Video Loss]", f);
    if (a.Motion & bit) fputs(" [Motion Detect]", f);
    if (a.OverSpeed & bit) fputs(" [Over Speed]", f);
    if (a.BlockOut & bit) fputs(" [Block Out]", f);
    // Bit n is shown as number n + 1, so 0x0005 prints No:1 and No:3.
    for (int n = 0; n < 16; ++n)
      if (text & (1u << n)) fprintf(f, " [Text Exception No:%d]", n + 1);
  }
}

// One base64 part per clip file; 1 when the encoding buffer could not be
// had (the file is then cut back to the text part).
int attachments(MailInfo* info, long text_end) {
  FILE* f = info->Body;
  for (const std::string& path : info->Attach) {
    struct stat st{};
    if (ROOT_Stat(path.c_str(), &st) != 0) {
      COM_DBG("stat(%d,%s) failed : %s\n", 0, path.c_str(), strerror(errno));
      continue;
    }
    const long size = static_cast<long>(st.st_size);
    // An empty or unreadable clip is passed over and the remaining ones are still attached.
    if (size <= 0) {
      COM_DBG("[%s] size(%d) overflow\n", path.c_str(), static_cast<int>(size));
      continue;
    }
    // Four characters per three bytes and a line feed per 45 bytes, with
    // the NUL: never less than that, whatever the size's half.
    const size_t need = static_cast<size_t>((size + 2) / 3 * 4 + size / 45 + 2);
    // One and a half times the size is too little for very small files: one byte needs 4 + 0 + 2 =
    // 6 characters where the half rule gives 1. At 1000 bytes the rule gives 1500 against a need
    // of 1360.
    const size_t cap = std::max(static_cast<size_t>(size) * 3 / 2, need);
    std::unique_ptr<char, decltype(&free)> buf(static_cast<char*>(malloc(cap)), free);
    if (!buf) {
      COM_DBG("MALLOC(%d, %s) failed : %s\n", static_cast<int>(cap), path.c_str(), strerror(errno));
      // Buffered output has to reach the file before the cut, or it would be written behind it
      // afterwards. The cut also drops clips that were already added, and the seek puts the next
      // write right after the text.
      fflush(f);
      if (ftruncate(fileno(f), text_end) != 0) COM_DBG("ftruncate() error : %s\n", strerror(errno));
      fseek(f, text_end, SEEK_SET);
      return 1;
    }
    // The part's headers are written only after the encoding succeeded, so a failed clip leaves no
    // empty part behind.
    if (Mail_UUEncode(1, path.c_str(), 0, buf.get(), kMailAlphabet) < 0) continue;
    const char* base = strrchr(path.c_str(), '/');
    base = base ? base + 1 : path.c_str();
    fprintf(f,
            "--%s\r\nContent-Type: \"%s\"; name=\"%s\"\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Description: %s\r\nContent-Disposition: attachment; filename=\"%s\"\r\n\r\n\r\n",
            info->Boundary, "video/avi", base, base, base);
    // SMTP lines end in CR LF: a server reads the encoder's LF-only lines
    // as one line far over its limit and refuses the mail.
    for (const char* p = buf.get(); *p;) {
      const char* nl = strchr(p, '\n');
      const size_t n = nl ? static_cast<size_t>(nl - p) : strlen(p);
      fwrite(p, 1, n, f);
      fputs("\r\n", f);
      p += n + (nl ? 1 : 0);
    }
    fputs("\r\n", f);
  }
  return 0;
}

}  // namespace

// Writes the complete message into info->Body in the order the dialogue sends it: headers, text
// part, clips, end mark. Returns 1 only when attachments() ran out of memory; a missing body or
// mail gives 0 with nothing written. The attachment list must be filled beforehand, since it
// decides between a plain HTML mail and a multipart one.
int Mail_Content(MailInfo* info, const MailContent* mail) {
  FILE* f = info ? info->Body : nullptr;
  if (!f || !mail) return 0;
  const MailCfg& c = info->cfg;
  const MailContent& m = *mail;
  const bool b243 = info->BrandId == 243;
  const bool text_mail = m.u_type == 1;
  const bool multi = !info->Attach.empty();
  const std::string unit = field(c.pUnitName, kCfgUnitNameLen);
  const std::string rcpt = field(c.pRcpt, kCfgMailToLen);

  char zone[8];
  const int mins = zone_text(m.TimeZone, zone);
  // The zone's minutes are added first and the sum is formatted as if it were UTC, which gives
  // local time without the system's zone settings. With index 41, 02:00 UTC is shown as 10:00 and
  // followed by "+0800".
  const time_t shown = static_cast<time_t>(m.Time) + static_cast<time_t>(mins) * 60;
  struct tm tm{};
  char date[64] = {};
  COM_GmTime(&tm, shown);
  strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S", &tm);

  // A text mail brings its own subject, cut to 79 characters. A full disk has a subject of its own
  // for brand 243 only; the others name the product.
  if (text_mail && m.u.txt.subject)
    snprintf(info->Subject, sizeof info->Subject, "%.79s", m.u.txt.subject);
  else if (b243 && (m.u.alm.DBState & 0x02))
    snprintf(info->Subject, sizeof info->Subject, "[%s] Disk Full Notification", unit.c_str());
  else
    snprintf(info->Subject, sizeof info->Subject, "%s Alarm Notification", b243 ? unit.c_str() : info->Product);

  std::string from_name, from_addr;
  sender(info, &from_name, &from_addr);
  char mac[24] = {};
  COM_GetNetInfo(NETINFO_MAC_HEX, "eth0", mac);

  // Placed directly before "Subject:" in the headers, so it must be empty or consist of whole
  // lines that end in CR LF.
  const std::string extra = field(m.ExtraHeader, sizeof m.ExtraHeader);
  fprintf(f, "Received: from %s ([%s]) by %s with ESMTP (DVR) id %s; %s %s\r\n", unit.c_str(), info->LanIp,
          info->LanIp, mac, date, zone);
  const unsigned long long fails = info->FailCount, count = info->EmailCount;
  if (multi)
    fprintf(f,
            "From: %s [%s] <%s>\r\nTo: %s <%s>\r\nMIME-Version: 1.0\r\nContent-Type: MULTIPART/MIXED; "
            "BOUNDARY=\"%s\"\r\nX-Counter: %llu/%llu\r\n%sSubject: %s\r\nImportance: High\r\nDate: %s %s\r\n\r\n",
            from_name.c_str(), unit.c_str(), from_addr.c_str(), rcpt.c_str(), rcpt.c_str(), info->Boundary, fails,
            count, extra.c_str(), info->Subject, date, zone);
  else
    fprintf(f,
            "From: %s [%s] <%s>\r\nTo: %s <%s>\r\nContent-Type: text/html; charset=\"UTF-8\"\r\nX-Counter: "
            "%llu/%llu\r\n%sSubject: %s\r\nImportance: High\r\nDate: %s %s\r\n\r\n",
            from_name.c_str(), unit.c_str(), from_addr.c_str(), rcpt.c_str(), rcpt.c_str(), fails, count,
            extra.c_str(), info->Subject, date, zone);
  // The headers end in the zone's five characters and two CR LF pairs, nine bytes, so this is the
  // offset of the zone's sign in the Date line. It is kept only while the zone is unknown; 0 means
  // there is nothing to fill in. Changing the end of either header format breaks this number.
  info->ZonePos = m.TimeZone == 0 ? ftell(f) - 9 : 0;

  if (multi) {
    fputs("  This message is in MIME format.  The first part should be readable text,\r\n"
          "  while the remaining parts are likely unreadable without MIME-aware tools.\r\n"
          "  Ask the administrator of this unit about reading MIME mail.\r\n\r\n",
          f);
    fprintf(f, "--%s\r\nContent-Type: TEXT/HTML; charset=US-ASCII\r\n\r\n", info->Boundary);
  }

  if (text_mail && m.u.txt.body) {
    // A text mail's words overlay the alarm masks: no alarm lines.
    fputs(m.u.txt.body, f);
  } else {
    fputs("<html>\r\n<head>\r\n", f);
    fputs("<meta content=\"text/html;charset=US-ASCII\" http-equiv=\"Content-Type\">", f);
    fputs("</head>\r\n<body bgcolor=\"#ffffff\"text=\"#000000\">", f);
    char when[64] = {};
    time_t t = static_cast<time_t>(m.Time);
    // The alarm's own time is shown here, with the zone's text added only when one is set.
    MAIL_UpOps()->DVR_GetTimeString(kTimeTextTagged, when, sizeof when, &t);
    fprintf(f, "An alarm has been triggered on %s [ %s ] at %s", html(unit).c_str(), info->LanIp, when);
    if (m.TimeZone != 0) fprintf(f, " %s", zone);
    fputs(".\r\n<br>", f);
    // A text mail without a body still gets this page, but reading its union as alarm masks would
    // print pointer bits as alarms.
    if (!text_mail) {
      disk_lines(f, m, b243, unit);
      channel_lines(f, info, m);
    }
    if (b243 && !text_mail && (m.u.alm.DBState & 0x02)) {
      fputs("<br><br>\r\n<p>\r\nPlease replace with a new HDD and back up data.\r\n</p>", f);
    } else if (b243) {
      const std::string host = c.pDdnsParms ? field(c.pDdnsParms->host, sizeof c.pDdnsParms->host) : "";
      fprintf(f,
              "<br><br>\r\n<p>\r\nPlease open your %s at http://%s.%s/ to confirm the alarm and take "
              "appropriate actions.\r\n</p>",
              info->Product, host.c_str(), DDNS_ServiceDomain(243).c_str());
    } else {
      fprintf(f,
              "<br><br>\r\n<p>\r\nPlease check your %s to confirm the alarm and take appropriate actions.\r\n</p>",
              info->Product);
    }
    if (multi) {
      fputs("\r\n<p>\r\nTo play the attached clips, install a video codec pack from site1 "
            "(https://codecs.example/site1) or site2 (https://codecs.example/site2).<br>\r\n</p>",
            f);
      fputs("\r\n<p>\r\nInstallation Note:<br>When installing from site2, in the [Select Component] menu, change the "
            "selection for<br>[DirectShow source filter->AVI Splitter] option to [use system default].<br>\r\n</p>\r\n",
            f);
    }
    fputs("\r\n</body>\r\n\r\n</html>\r\n\r\n", f);
  }

  int rc = 0;
  if (multi) {
    // attachments() needs the exact end of the text part, as that is where it cuts the file when
    // memory runs out.
    fflush(f);
    rc = attachments(info, ftell(f));
    // Written even when the clips were cut away, so the multipart message is closed properly after
    // its text part.
    fprintf(f, "--%s--\r\n\r\n", info->Boundary);
  }
  // A line with a single dot ends the data of an SMTP mail. It is part of the body file and is
  // counted in BodyLen.
  fputs(".\r\n", f);
  fflush(f);
  info->BodyLen = ftell(f);
  return rc;
}

// Adds a file, or the files below a folder by calling itself for each entry, and returns how many
// were added. An empty path gives 0, which covers a clip that was never made.
int Mail_GetAttachFile(MailInfo* info, const char* path) {
  if (!info || !path || !path[0]) return 0;
  struct stat st{};
  if (ROOT_Stat(path, &st) != 0) {
    COM_DBG("state(%s) error : %s\n", path, strerror(errno));
    return 0;
  }
  if (S_ISREG(st.st_mode)) {
    if (strlen(path) >= kPathMax) return 0;
    info->Attach.emplace_back(path);
    return 1;
  }
  if (!S_ISDIR(st.st_mode)) return 0;
  char host[4096];
  DIR* d = ROOT_Resolve(path, host, sizeof host) == 0 ? opendir(host) : nullptr;
  if (!d) {
    COM_DBG("opendir(%s) error : %s\n", path, strerror(errno));
    return 0;
  }
  int added = 0;
  while (const dirent* e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..") || !strcmp(e->d_name, "lost+found")) continue;
    char sub[kPathMax];
    // A path of 256 characters or more is left out rather than cut, since a cut one would name
    // something else.
    if (snprintf(sub, sizeof sub, "%s/%s", path, e->d_name) >= static_cast<int>(sizeof sub)) continue;
    struct stat s{};
    // Lstat doesn't follow links, so a symbolic link counts as neither file nor folder and is
    // skipped; a link back to a parent can't cause endless recursion.
    if (ROOT_Lstat(sub, &s) != 0) {
      COM_DBG("state(%s) error : %s\n", sub, strerror(errno));
      continue;
    }
    if (S_ISDIR(s.st_mode) || S_ISREG(s.st_mode)) added += Mail_GetAttachFile(info, sub);
  }
  closedir(d);
  return added;
}

// The defaults are set first, so a missing file or a missing key leaves them in force. When the
// file can't be opened, one with default lines is written for later editing and this call returns
// with the defaults.
void Mail_LoadTls(MailTls* tls) {
  *tls = MailTls{};
  FILE* f = ROOT_Fopen(kMailTlsPath, "r");
  if (!f) {
    // Results are ignored because the folders usually exist; a real failure shows when the file is
    // opened below.
    ROOT_Mkdir("/mtd0", 0755);
    ROOT_Mkdir("/mtd0/etc", 0700);
    const std::string host = ROOT_ResolveForWrite(kMailTlsPath);
    // O_EXCL keeps a file that exists but couldn't be read from being overwritten with the
    // defaults.
    const int fd = host.empty() ? -1 : open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      static const char kDefaults[] = "verify=1\nca_file=\n";
      if (write(fd, kDefaults, sizeof kDefaults - 1) < 0) COM_DBG("write(%s) failed\n", kMailTlsPath);
      close(fd);
    }
    return;
  }
  char line[512];
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\r\n")] = '\0';
    if (strncmp(line, "verify=", 7) == 0) tls->verify = atoi(line + 7) != 0;
    if (strncmp(line, "ca_file=", 8) == 0) {
      // A cut path would name another file: one that does not fit is not taken.
      const size_t n = strlen(line + 8);
      if (n < sizeof tls->ca_file)
        memcpy(tls->ca_file, line + 8, n + 1);
      else
        COM_DBG("%s: ca_file too long, ignored\n", kMailTlsPath);
    }
  }
  fclose(f);
}

// Starts the worker, after ending a running one. The configuration is copied as a set of pointers,
// and the worker reads through them for each mail, so what they point at must outlive it. The
// brand is read once here; a change to it takes effect at the next call.
int Mail_Create(const MailCfg* cfg) {
  if (!cfg) {
    COM_DBG("Get Null Cfg\n");
    COM_DBG("create mail failed!\n");
    return -1;
  }
  if (g.running) Mail_Destroy();
  g.info.cfg = *cfg;
  Mail_LoadTls(&g.info.tls);
  g.info.BrandId = cfg->pBrandId ? *cfg->pBrandId : 0;
  snprintf(g.info.Product, sizeof g.info.Product, "%s", g.info.BrandId == 243 ? "NVR" : "DVR");
  g.info.EmailCount = g.info.FailCount = 0;
  // The flags, counters and ring positions are reset before the thread exists, because it looks at
  // them as soon as it starts.
  g.info.stop.store(false);
  g.info.sock.store(-1);
  g.rd = g.wr = 0;
  const int rc = pthread_create(&g.thread, nullptr, Mail_Thread, nullptr);
  if (rc != 0) {
    COM_DBG("pthread_create() error : %s\n", strerror(rc));
    return -1;
  }
  g.running = true;
  return 0;
}

// Copies the record into the ring and wakes the worker. With 0 the worker takes over the texts
// marked as owned; with -1, for a null record or a full ring, they stay with the caller.
int Mail_AddQueue(const MailContent* mail) {
  if (!mail) return -1;
  pthread_mutex_lock(&g.mu);
  int rc = 0;
  // With wr at 15 and rd at 0 the next position wraps to 0 and meets rd, so the ring is full
  // although slot 15 is still free.
  if ((g.wr + 1) % kRingSize == g.rd) {
    COM_DBG("ring buffer full\n");
    rc = -1;
  } else {
    g.ring[g.wr] = *mail;
    g.wr = static_cast<uint16_t>((g.wr + 1) % kRingSize);
    COM_DBG("(Read, Write) = (%d, %d)\n", g.rd, g.wr);
  }
  pthread_cond_signal(&g.cv);
  pthread_mutex_unlock(&g.mu);
  return rc;
}

// Sets stop, wakes the worker wherever it may be waiting, and returns after it has ended. Without
// a running worker it does nothing, so a second call is harmless.
void Mail_Destroy() {
  if (!g.running) return;
  pthread_mutex_lock(&g.mu);
  // Set under the lock so that the worker can't test stop, miss the broadcast and then sleep on.
  g.info.stop.store(true);
  pthread_cond_broadcast(&g.cv);
  pthread_mutex_unlock(&g.mu);
  // A dialogue under way ends at once.
  const int s = g.info.sock.load();
  // shutdown() makes a blocked send or receive return while the descriptor itself stays open.
  if (s >= 0) shutdown(s, SHUT_RDWR);
  if (pthread_join(g.thread, nullptr) == 0) COM_DBG("pthread_join() success!\n");
  // The mutex and the condition variable are static and are kept, ready for the next Mail_Create.
  g.running = false;
  COM_DBG("mutex destroy success!\n");
  COM_DBG("cond destroy success!\n");
}

void Mail_PrintQueue() {
  // The lock is only tried, so this print can't hang on a busy queue; it is given back at once and
  // the values are read without it.
  const bool got = pthread_mutex_trylock(&g.mu) == 0;
  if (got) pthread_mutex_unlock(&g.mu);
  COM_DBG("(Read, Write) = (%d, %d), mutex : %s\n", g.rd, g.wr, got ? "Free" : "Busy");
  for (int i = 0; i < kRingSize; ++i) {
    // Every slot is printed, also those already sent. For a text mail the mask columns show the
    // bytes of its text fields instead.
    const MailContent& m = g.ring[i];
    COM_DBG("[%d] : (Retry, Time, DBState, AlmIn, Motion, VLoss) = \n\t\t(%d, %ld, %d, 0x%08X, 0x%08X, 0x%08X)", i,
            m.Retry, static_cast<long>(m.Time), m.u.alm.DBState, m.u.alm.AlmIn, m.u.alm.Motion, m.u.alm.VLoss);
  }
}

void Mail_ShowMailContent(const MailContent* m) {
  if (!m) return;
  if (m->u_type == 1) {
    COM_DBG("Mail Content : [%s]\n", m->u.txt.body ? m->u.txt.body : "");
    return;
  }
  COM_DBG("pMailContent->Retry = %d\n", m->Retry);
  COM_DBG("pMailContent->Time = %010ld\n", static_cast<long>(m->Time));
  COM_DBG("pMailContent->u_type = %d\n", m->u_type);
  COM_DBG("pAlm->DBState = 0x%04X\n", m->u.alm.DBState);
  COM_DBG("pAlm->AlmIn = 0x%08X\n", m->u.alm.AlmIn);
  COM_DBG("pAlm->Motion = 0x%08X\n", m->u.alm.Motion);
  COM_DBG("pAlm->VLoss = 0x%08X\n", m->u.alm.VLoss);
}

void Mail_PrintMailConfig(const MailCfg* c) {
  if (!c) return;
  // Stands in for null pointers, which must not be passed to a %s.
  auto text = [](const char* p) { return p ? p : "(null)"; };
  COM_DBG("pMailCfg->pUnitName = %s(%p)\n", text(c->pUnitName), static_cast<const void*>(c->pUnitName));
  COM_DBG("pMailCfg->pRcpt = %s(%p)\n", text(c->pRcpt), static_cast<const void*>(c->pRcpt));
  COM_DBG("pMailCfg->pAUTH = %d(%p)\n", c->pAUTH ? *c->pAUTH : -1, static_cast<const void*>(c->pAUTH));
  COM_DBG("pMailCfg->pAUTH_SRV = %s(%p)\n", text(c->pAUTH_SRV), static_cast<const void*>(c->pAUTH_SRV));
  COM_DBG("pMailCfg->pAUTH_PORT = %d(%p)\n", c->pAUTH_PORT ? static_cast<int>(*c->pAUTH_PORT) : -1,
          static_cast<const void*>(c->pAUTH_PORT));
  COM_DBG("pMailCfg->pAUTH_ID = %s(%p)\n", text(c->pAUTH_ID), static_cast<const void*>(c->pAUTH_ID));
  // The password is never printed.
  COM_DBG("pMailCfg->pAUTH_PW = %s(%p)\n", "***", static_cast<const void*>(c->pAUTH_PW));
  COM_DBG("pMailCfg->pAttach = %d(%p)\n", c->pAttach ? *c->pAttach : -1, static_cast<const void*>(c->pAttach));
}
