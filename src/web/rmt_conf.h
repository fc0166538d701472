// The web server's configuration file and document root: the default file,
// the three line rewriters and the links of the stored pages.
#pragma once

constexpr const char* kRmtConfPath = "/mtd1/conf/httpd.conf";
constexpr const char* kRmtDocRoot = "/var/www/cgi-video";
constexpr const char* kRmtPageDir = "/mtd0/data/web";
// Uploads are split in parts of 512 KiB at most: this leaves room for the
// form around a part.
constexpr int kRmtBodyLimit = 614400;

// Writes the default file (making its folder and the document root). The
// realm is the unit's tag: "NVR" for brand 243, else "DVR". 0, or -1.
int RMT_RebuildConf(const char* path);
// The Listen line becomes "Listen 0.0.0.0:<port>". 0 when one line was replaced, else -1.
int RMT_SetListenPort(int port, const char* path);
// The LimitRequestBody line becomes kRmtBodyLimit whatever size asks. A
// missing file is left empty. 0 when one line was replaced, else -1.
int RMT_LimitRequestBody(const char* path, int size);
// "Require user ..." becomes "Require valid-user", User and Group become
// root. 0 only when all three lines were found; the ones found are rewritten.
int RMT_ChangeRequireUser(const char* path);
// Links every entry of page_dir (but ".", ".." and "lost+found") into the
// DocumentRoot that conf_path names. The number of links made.
int RMT_LinkDocumentRoot(const char* conf_path, const char* page_dir);
