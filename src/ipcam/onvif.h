// The ONVIF client: WS-Discovery of devices, their media profiles and the
// stream address of a profile.
#pragma once

struct RTSP_ClientContext;
struct UnitInfo;

constexpr int kOnvifProfiles = 32;

struct tOnvifDevice {
  char ip[32];         // the address text of the service address
  char service[512];   // the device's service address (XAddrs)
  char ep_address[128];
  char types[128];
  char scopes[512];
  char metadata_version[32];
};
struct tOnvifProfile {
  char token[32];
  char encoding[32];  // "MPEG4", "JPEG" or "H264"
};

// One probe: the number of devices; *list a new array of that many units
// (the caller's to free); with keep set, *found the discovered devices
// (the caller's to free).
int ONVIF_SubDiscoverDevice(UnitInfo** list, tOnvifDevice** found, int keep);
// Fills the profile table from the device at service: the count, -1 on a
// failed request, -2 when not authorised.
int ONVIF_GetProfiles(RTSP_ClientContext* ctx, const char* service);
// The profile table the last ONVIF_GetProfiles filled.
const tOnvifProfile* ONVIF_Profile();
// Writes the stream path of the profile token into out (128 bytes): the
// reply length, the request result when 0 or below, or -1 without a URI.
int ONVIF_GetStreamUri(const char* token, RTSP_ClientContext* ctx, char* out, const char* service);
