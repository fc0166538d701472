// The web server layer serving what bench/web_server.sh measures: a small
// form, the document root's files and a raw stream of 256 KiB blocks.
//   web_bench_server ROOT     (ROOT holds var/www/cgi-video; the bound port
//                              goes to ROOT/var/run/web.port; SIGTERM ends it)
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hal/root_path.h"
#include "web/http_server.h"
#include "web/rmt_request.h"

namespace {

void small_form(MaRequest* rq, const char*, const char*, const char*) {
  maWriteStr(rq, "<HTML><BODY>\r\n<p>MODEL_ID=[8]</p>\r\n</BODY></HTML>\r\n\r\n");
}

// "n" blocks of 256 KiB, each handed over as one maFlushWrite.
void stream_form(MaRequest* rq, const char*, const char*, const char*) {
  static char block[256 * 1024];
  const int n = atoi(RMT_GetVar(rq, "n", "16"));
  for (int i = 0; i < n; ++i)
    if (maFlushWrite(rq, block, sizeof block, 0) != static_cast<int>(sizeof block)) return;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s ROOT\n", argv[0]);
    return 2;
  }
  setenv("DVR_ROOT", argv[1], 1);
  ROOT_Set(argv[1]);
  const char conf[] =
      "ServerRoot \"/etc/appWeb\"\nDocumentRoot \"/var/www/cgi-video\"\nListen 0.0.0.0:0\n"
      "AddHandler egiHandler .vdo .get .set index\nLimitRequestBody 614400\nKeepAlive on\nTimeout 60\n"
      "FileUploadDir \"/upgrade/net\"\nDirectoryIndex index\n";
  FILE* f = ROOT_Fopen("/etc/httpd.conf", "w");
  if (!f || fputs(conf, f) < 0 || fclose(f) != 0) return 1;

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  Mpr* mpr = mprCreateMpr("HttpServer");
  MaHttp* http = maCreateHttp();
  MaServer* server = maCreateServer(http, "default", ".");
  if (maConfigureServer(server, "/etc/httpd.conf") < 0) return 1;
  maDefineEgiForm("/small.get", small_form);
  maDefineEgiForm("/stream.vdo", stream_form);
  mprSetThreads(9, 9);  // four web slots
  if (maStartServers(http) < 0) return 1;
  int sig = 0;
  sigwait(&stop, &sig);
  maStopServers(http);
  maDeleteServer(server);
  maDeleteHttp(http);
  mprDeleteMpr(mpr);
  return 0;
}
