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

// The class identifiers of the viewer and components controls. We ship no
// such controls: these are our own fixed identifiers.
constexpr const char* kRmtViewerClsid = "6A3C1F52-8E0B-4D7A-9C21-3F5B7D9E0A14";
constexpr const char* kRmtComponentsClsid = "B2D47E90-1C6F-4A38-8E5D-7F09A1C3B652";
void viewerHtml(MaRequest* rq, const char* script, const char* path, const char* query);
void ComponentsHtml(MaRequest* rq, const char* script, const char* path, const char* query);
