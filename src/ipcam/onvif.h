// The ONVIF client: WS-Discovery of devices, their media profiles and the
// stream address of a profile.
//
// Replies come from anyone on the LAN: every text is cut to its field, a
// device's address is kept only as a plain dotted IPv4 address, and a
// stream path or request target with blanks or control characters is
// refused, so nothing of a reply reaches a later request line but a path.
#pragma once

#include <pthread.h>

struct RTSP_ClientContext;
struct UnitInfo;

constexpr int kOnvifProfiles = 32;
constexpr int kOnvifMaxDevices = 256;
constexpr int kOnvifSoapBufSize = 65536;  // a reply keeps one byte for its NUL
constexpr int kOnvifMessageIdSize = 64;

struct tOnvifDevice {
  char ep_address[64];       // wsa:Address
  char types[64];            // d:Types
  char scopes[512];          // d:Scopes
  char service[128];         // d:XAddrs
  char ip[16];               // dotted IPv4 from the service address
  char metadata_version[8];  // d:MetadataVersion
};
struct tOnvifProfile {
  char token[32];
  char encoding[32];  // "MPEG4", "JPEG" or "H264"
};

// The core's device search: one probe, the devices as units.
int ONVIF_DiscoverDevice(UnitInfo** list);
// One probe: the number of devices; *list a new array of that many units
// (the caller's to free); with keep set, *found the discovered devices
// (the caller's to free).
int ONVIF_SubDiscoverDevice(UnitInfo** list, tOnvifDevice** found, int keep);
// Adds the device of one ProbeMatch to the growing array of count: 1 when
// added, 0 for a duplicate or a reply without a usable service address.
int ONVIF_ParseProbeMatch(const char* reply, tOnvifDevice** devices, int count);
// The unit record of a device: model from the name scope, proj from the
// hardware scope, ip.
void ONVIF_DeviceToUnit(const tOnvifDevice& dev, UnitInfo* unit);
// Copies the text of element name into out (cut to size - 1); the place of
// the text in xml, or null when the element or its end is missing.
const char* ONVIF_GetStrByElement(const char* xml, const char* name, char* out, int size);
// The probe's message id (kOnvifMessageIdSize bytes); its length.
int ONVIF_MakeMessageID(char* out);

// One SOAP request to the channel's camera; the reply, NUL-ended, in reply
// (kOnvifSoapBufSize bytes): its length, 0 when nothing came, -1 when the
// camera was not reached.
int ONVIF_SendSoap(const char* request, char* reply, RTSP_ClientContext* ctx);
int ONVIF_GetProfilesSoap(char* reply, RTSP_ClientContext* ctx, const char* service);
// Fills the profile table from the device at service: the count, -1 on a
// failed request, -2 when not authorised.
int ONVIF_GetProfiles(RTSP_ClientContext* ctx, const char* service);
// Fills the profile table from a GetProfiles reply: the count.
int ONVIF_ParseProfiles(const char* reply);
// The profile table the last ONVIF_GetProfiles filled.
const tOnvifProfile* ONVIF_Profile();
// The table is one for the program: a driver holds this lock from its
// profile request to its last stream request.
pthread_mutex_t* ONVIF_ProfileLock();
// Writes the stream path of the profile token into out (128 bytes): the
// reply length, the request result when 0 or below, or -1 without a URI.
int ONVIF_GetStreamUri(const char* token, RTSP_ClientContext* ctx, char* out, const char* service);
// The stream path of a GetStreamUri reply into out (128 bytes): 0, or -1
// when it holds none or an unusable one.
int ONVIF_ParseStreamUri(const char* reply, char* out);
void ONVIF_ShowDevices(int count, const tOnvifDevice* devices);
