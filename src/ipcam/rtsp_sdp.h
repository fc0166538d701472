// What the client reads from a camera's replies: the DESCRIBE reply with its
// SDP (base URL, control URLs, payload types, the H.264 parameter sets and
// the MPEG-4 configuration) and the SETUP reply (session, server ports or
// interleaved channels). Every text here comes from the network: fields
// that do not fit fail the parse rather than being cut, since a cut URL or
// session names another resource.
#pragma once

#include <cstdint>

struct RTSP_ClientContext;
struct RTSP_StreamRecord;

constexpr int kRtspParamSetSize = 256;
constexpr int kRtspSpropTextMax = 127;  // longest SPS or PPS text taken

// The per-channel parameter sets from the SDP, in front of the channel's
// H.264 key frames. Written by the command thread, read by the receive
// thread without a lock.
struct tRtspParamSets {
  uint8_t codec;   // 2 H.264, 0 MPEG-4, 1 other
  uint32_t sprop;  // 1 when the SDP gave "sprop-parameter-sets="
  uint8_t buf[kRtspParamSetSize];  // 00 00 00 01 SPS [00 00 00 01 PPS]
  uint32_t len;
};
// The store of channel ch (0-31), or nullptr.
tRtspParamSets* RTSP_GetParamSets(int ch);

// The rest of the line after key (found case-insensitively), trailing white
// space removed, in a new heap text (*value freed first). The position of
// the next line, or nullptr (logged) when the key is missing.
const char* RTSP_ExtractSDPValue(const char* text, const char* key, char** value);
// Codec kind and parameter sets of an SDP text into channel ch's store.
void RTSP_ParseSpropParameterSets(const char* sdp, int ch);
// The MPEG-4 configuration from the first video-object start code of a hex
// text into the stream's buffer: 0, or -1 when there is none.
int RTSP_ParserVideoObjectDataInHexStr(const char* hex, RTSP_StreamRecord* st);
// One media section: payload type, control URL, MPEG-4 configuration.
int RTSP_ParseSDPMedia(const char* section, const char* media_line, const char* base_url,
                       RTSP_StreamRecord* st);
// The DESCRIBE reply: 0, or -1 (a 401, no "m=video", a field that does not fit).
int RTSP_ParseDescribeReply(const char* reply, RTSP_ClientContext* ctx);
// The SETUP reply of stream idx (0 video, 1 audio): 0, or -1.
int RTSP_ParserSetupReply(const char* reply, RTSP_ClientContext* ctx, int idx);
