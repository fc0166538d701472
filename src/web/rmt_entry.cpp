/*
 * Answers the start page and two control pages. indexHtml sorts browsers by their agent text: one
 * accepted by RMT_IsActiveXBrowser gets a page embedding the control, another is issued a login
 * key and sent to the login page with it. The control page is filled with versions that read_inf
 * takes from information files in the web folder. viewerHtml and ComponentsHtml share control_page
 * and differ in the class identifier and in where the version comes from.
 */
#include "web/rmt_entry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/debug_print.h"
#include "hal/root_path.h"
#include "web/rmt_request.h"
#include "web/rmt_session.h"
#include "web/rmt_status_pages.h"

namespace {

// Buffers of this length plus one hold the terminator. A longer line in an information file
// arrives in pieces, each tested as a line of its own.
constexpr size_t kLineMax = 383;

// The comparison ends at the terminator of p, so a remainder shorter than the word is simply no
// match.
bool at(const char* p, const char* word) { return strncmp(p, word, strlen(word)) == 0; }

// The "FileVersion=" of a control's information file into ver (and the
// class identifier, which must come first, into clsid); -1 when missing.
int read_inf(const char* path, char* ver, size_t cap, char* clsid = nullptr) {
  FILE* f = ROOT_Fopen(path, "r");
  if (!f) return -1;
  char line[kLineMax + 1];
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\r\n")] = '\0';
    // At most 36 characters are taken, the length of a class identifier without its braces, which
    // with the terminator fills the caller's 37 bytes.
    if (clsid && at(line, "clsid={")) sscanf(line, "clsid={%36[^}]}", clsid);
    if (at(line, "FileVersion=")) {
      // "FileVersion=" has 12 characters, so "FileVersion=1,0,0,5" yields "1,0,0,5". Reading stops
      // here, which is why the identifier has to come earlier in the file. A file without this
      // line still returns 0 and leaves ver untouched, so callers clear it beforehand.
      snprintf(ver, cap, "%s", line + 12);
      break;
    }
  }
  fclose(f);
  return 0;
}

void activex_page(MaRequest* rq) {
  char host[kLineMax + 1];
  snprintf(host, sizeof host, "%s", RMT_GetVar(rq, "HTTP_HOST", ""));
  // The control is told which address to connect to through this name, so without it no page is
  // built.
  if (!host[0]) return;
  char comp[kLineMax + 1] = {}, viewer[kLineMax + 1] = {}, ocx[kLineMax + 1] = {}, clsid[37] = {};
  // All three files are read before any of the page is written, so a missing one cannot leave a
  // half-built page behind.
  if (read_inf("/var/www/cgi-video/Components.inf", comp, sizeof comp) != 0) {
    COM_DBG("fopen(/var/www/cgi-video/Components.inf) error : %s\n", strerror(errno));
    maWriteStr(rq, "Warning! Components.inf is missing!\r\n");
    return;
  }
  COM_DBG("Components Ver[%s]\n", comp);
  if (read_inf("/var/www/cgi-video/RivurUruroz.inf", viewer, sizeof viewer) != 0) {
    COM_DBG("fopen(/var/www/cgi-video/RivurUruroz.inf) error : %s\n", strerror(errno));
    maWriteStr(rq, "Warning! RivurUruroz.inf is missing!\r\n");
    return;
  }
  COM_DBG("RivurUruroz Ver[%s]\n", viewer);
  if (read_inf("/var/www/cgi-video/DadiriDod.inf", ocx, sizeof ocx, clsid) != 0) {
    COM_DBG("error read /var/www/cgi-video/DadiriDod.inf");
    return;
  }
  COM_DBG("clsid[%s]\n", clsid);
  COM_DBG("DadiriDod Ver[%s]\n", ocx);
  maWriteStr(rq, "<script language=\"javascript\">\r\n");
  maWriteStr(rq, "<!--\r\n");
  maWriteStr(rq, "function ChangeMode(mode)\r\n");
  maWriteStr(rq, "{document.form1.Control.DisplayMode(mode);}\r\n");
  maWriteStr(rq, "//--></script>\r\n");
  maWriteStr(rq,
             "<HTML ><BODY style=\"overflow-x:hidden;overflow-y:hidden\" bgcolor=\"#131313\" leftMargin=0 "
             "topMargin=0 marginheight=\"0\" marginwidth=\"0\" >\r\n");
  maWriteStr(rq, "<form name=\"form1\" width=100% height=100% topMargin=0 marginheight=\"0\" marginwidth=\"0\">\r\n");
  // The OBJECT tag is put together over several writes. With version 1,0,0,5 its source reads
  // "/DadiriDod.cab#version=1,0,0,5", and the browser compares that number with the installed
  // control to decide whether to fetch the file.
  maWriteFmt(rq, "<OBJECT id=\"Control\" classid=\"CLSID:%s\"", clsid);
  maWriteStr(rq, "CODEBASE=\"/DadiriDod.cab#");
  maWriteFmt(rq, "version=%s\"", ocx);
  maWriteStr(rq, " VIEWASTEXT width=\"100%\" height=\"100%\">\r\n");
  maWriteFmt(rq, "<PARAM NAME=\"IP\" VALUE=\"%s\">", host);
  maWriteFmt(rq, "<PARAM NAME=\"OCX_Ver\" VALUE=\"%s\">", ocx);
  maWriteFmt(rq, "<PARAM NAME=\"ViewerOCX_Ver\" VALUE=\"%s\">", viewer);
  maWriteFmt(rq, "<PARAM NAME=\"ComponentsOCX_Ver\" VALUE=\"%s\">", comp);
  maWriteStr(rq, "</OBJECT></form>\r\n");
  maWriteStr(rq, "</BODY></HTML>\r\n\r\n");
}

}  // namespace

// True when the agent text names both MSIE and a desktop Windows before a word that ends the scan.
// "MSIE 8.0; Windows NT 6.1" passes. "Windows NT 10.0" followed by "Chrome" does not, as MSIE is
// missing. A null agent counts as empty text and gives false.
bool RMT_IsActiveXBrowser(const char* agent) {
  // Zero padding past the text, so the look-ahead never leaves the buffer.
  char a[kLineMax + 16] = {};
  snprintf(a, kLineMax + 1, "%s", agent ? agent : "");
  bool ie = false, win = false;
  for (size_t i = 0; i < kLineMax && a[i] && a[i] != '\r' && a[i] != '\n';) {
    const char* p = a + i;
    if (*p == 'M') {
      if (at(p, "MSIE")) ie = true;
      if (at(p, "Mac")) break;
    } else if (*p == 'W' && at(p, "Windows")) {
      // The version word starts 8 characters on, after "Windows" and one separator. CE and Mobile
      // end the scan without setting win.
      const char* v = p + 8;
      if (at(v, "CE") || at(v, "Mobile")) break;
      if (at(v, "NT") || at(v, "95") || at(v, "98")) win = true;
      // This steps past the first letter of the version word. When the text ends right after
      // "Windows" the index lands in the zero padding, and the loop ends there.
      i += 9;
      continue;
    } else if (at(p, "Safari") || at(p, "Symbian") || at(p, "Firefox") || at(p, "Opera") || at(p, "Chrome") ||
               at(p, "Linux")) {
      // Leaving the loop keeps what has been found so far; only the words after this point are
      // ignored.
      break;
    }
    ++i;
  }
  return ie && win;
}

void indexHtml(MaRequest* rq, const char*, const char*, const char*) {
  COM_DBG("Client Addr=[%s]\n", RMT_GetVar(rq, "REMOTE_ADDR", ""));
  const char* agent = RMT_GetVar(rq, "HTTP_USER_AGENT", "");
  COM_DBG("Client Agent=[%s]\n", agent);
  if (RMT_IsActiveXBrowser(agent)) {
    activex_page(rq);
    // The login key is issued only on the other path, so a browser that gets the control page uses
    // none up.
    return;
  }
  char key[kRmtIdLen + 1];
  // The key is made before any output, so the failure can still be answered with status 503
  // instead of a page.
  if (RMT_IssueLoginKey(key) != 0) {
    // No key can be had: no login page that would only be refused.
    COM_DBG("no random bytes for a login key\n");
    maSetResponseCode(rq, 503);
    return;
  }
  printf("[%s() %d] Rediect to \"login.html?key=%s\"\n", __func__, __LINE__, key);
  maWriteStr(rq, "<HTML>\r\n<link ref=\"shortcut icon\" href=\"favicon.ico\">\r\n<BODY>\r\n");
  maWriteStr(rq, "<script Language=\"JavaScript\">\r\n");
  maWriteFmt(rq, "location.href=\"login.html?key=%s\"\r\n", key);
  maWriteStr(rq, "</script>\r\n");
  // The same address is offered as a plain link, for a browser that does not run the script above.
  maWriteFmt(rq, "<CENTER><a href=\"login.html?key=%s\">Welcome to DVR Live View</a></CENTER>", key);
  maWriteStr(rq, "</BODY></HTML>\r\n\r\n");
}

namespace {

// The control page of "/viewer" and "/Components": rows 1-7 of the index
// page, the control, and the closing rows.
void control_page(MaRequest* rq, const char* clsid, const char* codebase) {
  maWriteStr(rq, "<script language=\"javascript\">\r\n");
  maWriteStr(rq, "<!--\r\n");
  maWriteStr(rq, "function ChangeMode(mode)\r\n");
  maWriteStr(rq, "{document.form1.Control.DisplayMode(mode);}\r\n");
  maWriteStr(rq, "//--></script>\r\n");
  maWriteStr(rq,
             "<HTML><BODY style=\"overflow-x:hidden;overflow-y:hidden\" bgcolor=\"#131313\" leftMargin=0 "
             "topMargin=0 marginheight=\"0\" marginwidth=\"0\" >\r\n");
  maWriteStr(rq, "<form name=\"form1\" width=100% height=100% topMargin=0 marginheight=\"0\" marginwidth=\"0\">\r\n");
  // The class identifier is placed in the tag as given, and codebase must already carry its
  // "#version=" part, since nothing is added to it here.
  maWriteFmt(rq, "<OBJECT id=\"Control\" classid=\"CLSID:%s\"", clsid);
  maWriteFmt(rq, "CODEBASE=\"%s\"", codebase);
  maWriteStr(rq, " VIEWASTEXT width=\"100%\" height=\"100%\">\r\n");
  maWriteStr(rq, "</OBJECT></th></tr>\r\n");
  maWriteStr(rq, "</form>\r\n");
  maWriteStr(rq, "</BODY></HTML>\r\n\r\n");
}

}  // namespace

void viewerHtml(MaRequest* rq, const char*, const char*, const char*) {
  char ver[128] = {};
  // The page needs this file for its version number alone; the class identifier is a constant. If
  // the file cannot be opened, the handler returns without writing a page.
  if (read_inf("/var/www/cgi-video/RivurUruroz.inf", ver, sizeof ver) != 0) {
    COM_DBG("/var/www/cgi-video/RivurUruroz.inf\n");
    return;
  }
  COM_DBG("ver_info[%s]\n", ver);
  const std::string codebase = std::string("/RivurUruroz.cab#version=") + ver;
  control_page(rq, kRmtViewerClsid, codebase.c_str());
}

void ComponentsHtml(MaRequest* rq, const char*, const char*, const char*) {
  // The file is opened only to see that it exists. Its contents are not read, because the version
  // in the address below is fixed at 1,0,0,0.
  FILE* f = ROOT_Fopen("/var/www/cgi-video/Components.inf", "r");
  if (!f) {
    COM_DBG("/var/www/cgi-video/Components.inf\n");
    return;
  }
  fclose(f);
  control_page(rq, kRmtComponentsClsid, "/Components.cab#version=1,0,0,0");
}
