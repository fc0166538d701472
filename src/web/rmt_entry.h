// "/index", the door of the web interface: Internet Explorer on Windows gets
// the page of the client control, every other browser the HTML login page
// with a login key the unit issued.
#pragma once

#include "web/http_server.h"

// True for an agent text of Internet Explorer on desktop Windows; a stop
// word (another browser, a Mac, Windows CE or Mobile) before "MSIE" or
// "Windows" hides them.
bool RMT_IsActiveXBrowser(const char* agent);
void indexHtml(MaRequest* rq, const char* script, const char* path, const char* query);
