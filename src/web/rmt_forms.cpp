/*
 * Ties each URL of the web interface to its handler and gives the server those that fit the unit.
 * RMT_RegisterForms walks the table once with the unit's model and brand, asks RMT_FormApplies
 * about each row and defines the ones that pass; after that the server calls the handlers by URL.
 * Several URLs can lead to one handler, as /auth/config.get and /mconfig.get both lead to
 * getConfig. The table is constant, so a different model or brand matters only at the next
 * registration.
 */
#include "web/rmt_forms.h"

#include "common/debug_print.h"
#include "web/rmt_alarm_forms.h"
#include "web/rmt_config.h"
#include "web/rmt_deterrent.h"
#include "web/rmt_entry.h"
#include "web/rmt_handler.h"
#include "web/rmt_lists.h"
#include "web/rmt_network_forms.h"
#include "web/rmt_playback_forms.h"
#include "web/rmt_ptz_forms.h"
#include "web/rmt_remote_burn.h"
#include "web/rmt_session.h"
#include "web/rmt_session_pages.h"
#include "web/rmt_status_pages.h"
#include "web/rmt_stream_forms.h"
#include "web/rmt_talk.h"
#include "web/rmt_upgrade.h"
#include "web/rmt_video.h"

// In registration order.
const tRmtForm kRmtForms[kRmtFormCount] = {
    {"/video.vdo", "getVideo", getVideo, kFormAlways},
    {"/index", "indexHtml", indexHtml, kFormAlways},
    {"/viewer", "viewerHtml", viewerHtml, kFormAlways},
    {"/Components", "ComponentsHtml", ComponentsHtml, kFormAlways},
    {"/auth/login", "getLogin", getLogin, kFormAlways},
    {"/info.get", "RMT_get_PBAvailableTime", RMT_get_PBAvailableTime, kFormAlways},
    {"/mlogin.get", "getLogin", getLogin, kFormAlways},
    {"/snapshot.get", "getSnapshot", getSnapshot, kFormBrand6},
    {"/auth/config.set", "setConfig", setConfig, kFormAlways},
    {"/auth/config.get", "getConfig", getConfig, kFormAlways},
    {"/mconfig.set", "setConfig", setConfig, kFormAlways},
    {"/mconfig.get", "getConfig", getConfig, kFormAlways},
    {"/auth/cfgall.get", "getAllConfig", getAllConfig, kFormAlways},
    {"/auth/linklist.get", "getLinkList", getLinkList, kFormAlways},
    {"/auth/linklist.set", "setLinkList", setLinkList, kFormAlways},
    {"/auth/JpegCfg.set", "setJpegCfg", setJpegCfg, kFormAlways},
    {"/auth/JpegCfg.get", "getJpegCfg", getJpegCfg, kFormAlways},
    {"/mac.get", "getMAC", getMAC, kFormBrand4},
    {"/iframe.get", "getIframe", getIframe, kFormBrand4},
    {"/post485cmd.set", "setPost485Cmd", setPost485Cmd, kFormBrand4},
    {"/customPtz.set", "setCustomPtz", setCustomPtz, kFormBrand4},
    {"/customPtz.get", "getCustomPtz", getCustomPtz, kFormBrand4},
    {"/auth/alert.get", "getAlert", getAlert, kFormBrand4},
    {"/alertIP.get", "getAlertIP", getAlertIP, kFormBrand4},
    {"/auth/alertIP.set", "setAlertIP", setAlertIP, kFormBrand4},
    {"/authcode.set", "setAuthCode", setAuthCode, kFormBrand4},
    {"/authcode.get", "getAuthCode", getAuthCode, kFormBrand4},
    {"/video.nfo", "getVideoInfo", getVideoInfo, kFormBrand4},
    {"/presetcfg.set", "setPresetConfig", setPresetConfig, kFormBrand4},
    {"/videosize.set", "setVideoResolution", setVideoResolution, kFormBrand4},
    {"/videofps.set", "setVideoConfig", setVideoConfig, kFormBrand4},
    {"/videoquality.set", "setVideoConfig", setVideoConfig, kFormBrand4},
    {"/network.get", "getNetworkConfig", getNetworkConfig, kFormBrand4},
    {"/network.set", "setNetworkConfig", setNetworkConfig, kFormBrand4},
    {"/httpport.set", "setNetworkConfig", setNetworkConfig, kFormBrand4},
    {"/ipaddress.set", "setNetworkConfig", setNetworkConfig, kFormBrand4},
    {"/subnet.set", "setNetworkConfig", setNetworkConfig, kFormBrand4},
    {"/gateway.set", "setNetworkConfig", setNetworkConfig, kFormBrand4},
    {"/dns.set", "setNetworkConfig", setNetworkConfig, kFormBrand4},
    {"/who", "getUserInfo", getUserInfo, kFormBrand4},
    {"/disconnect", "setDisconnect", setDisconnect, kFormBrand4},
    {"/eventstatus.get", "getEventStatus", getEventStatus, kFormBrand4},
    {"/relay.get", "getRelaySatus", getRelaySatus, kFormBrand4},
    {"/relay.set", "setRelaySatus", setRelaySatus, kFormBrand4},
    {"/recordstatus.get", "getChannelRecordStatus", getChannelRecordStatus, kFormBrand4},
    {"/sensor.get", "getSensorStatus", getSensorStatus, kFormBrand4},
    {"/alert.get", "getChannelAlert", getChannelAlert, kFormBrand4},
    {"/alert.set", "setChannelAlert", setChannelAlert, kFormBrand4},
    {"/RS485emailActivation.get", "getRS485Activation", getRS485Activation, kFormBrand4},
    {"/RS485eventActivation.get", "getRS485Activation", getRS485Activation, kFormBrand4},
    {"/RS485recordActivation.get", "getRS485Activation", getRS485Activation, kFormBrand4},
    {"/emailDelivery.get", "getRS485Activation", getRS485Activation, kFormBrand4},
    {"/eventNotification.get", "getRS485Activation", getRS485Activation, kFormBrand4},
    {"/RS485emailActivation.set", "setRS485Activation", setRS485Activation, kFormBrand4},
    {"/RS485eventActivation.set", "setRS485Activation", setRS485Activation, kFormBrand4},
    {"/RS485recordActivation.set", "setRS485Activation", setRS485Activation, kFormBrand4},
    {"/auth/UploadUpgFile.set", "setUploadUpgFile", setUploadUpgFile, kFormAlways},
    {"/auth/upgrade.set", "remoteUpgrade", remoteUpgrade, kFormAlways},
    {"/UpgradeStatus.get", "getUpgradeStatus", getUpgradeStatus, kFormAlways},
    {"/deterrent.set", "setDD", setDD, kFormDeterrent},
    {"/deterrent.get", "getDD", getDD, kFormDeterrent},
    {"/DDUploadFile.set", "setDDUploadFile", setDDUploadFile, kFormDeterrent},
    {"/DDUpgrade.set", "DDremoteUpgrade", DDremoteUpgrade, kFormDeterrent},
    {"/DDDownloadFile.set", "setDDDownloadFile", setDDDownloadFile, kFormDeterrent},
    {"/StreamType.set", "setStreamType", setStreamType, kFormStream},
    {"/StreamType.get", "getStreamType", getStreamType, kFormStream},
    {"/StreamItem.get", "getStreamItem", getStreamItem, kFormStream},
    {"/StreamPPS.set", "setStreamPPS", setStreamPPS, kFormStream},
    {"/StreamPPS.get", "getStreamPPS", getStreamPPS, kFormStream},
    {"/StreamLevel.set", "setStreamLevel", setStreamLevel, kFormStream},
    {"/StreamLevel.get", "getStreamLevel", getStreamLevel, kFormStream},
    {"/StatusHDD.get", "getStatusHDD", getStatusHDD, kFormAlways},
    {"/StatusHDD_RB510.get", "getStatusHDD_RB510", getStatusHDD_RB510, kFormAlways},
    {"/RecordStatus.get", "getRecordStatus", getRecordStatus, kFormAlways},
    {"/ivop.get", "getIvop", getIvop, kFormAlways},
    {"/livetime.get", "getLiveTime", getLiveTime, kFormAlways},
    {"/Playback.set", "setPlayback", setPlayback, kFormAlways},
    {"/event.set", "setEvent", setEvent, kFormAlways},
    {"/event.get", "getEvent", getEvent, kFormAlways},
    {"/Forcekick.set", "setForcekick", setForcekick, kFormAlways},
    {"/dome.set", "setDome", setDome, kFormAlways},
    {"/dome.get", "getDome", getDome, kFormAlways},
    {"/text.get", "getText", getText, kFormAlways},
    {"/SystemLog.get", "getSystemLog", getSystemLog, kFormBrand254or5},
    {"/HDDList.get", "getHDDList", getHDDList, kFormBrand254or5},
    {"/MadSend.set", "setMadsend", setMadsend, kFormAlways},
    {"/device.get", "getDevice", getDevice, kFormAlways},
    {"/bandwidth.set", "setBandwidth", setBandwidth, kFormAlways},
    {"/bandwidth.get", "getBandwidth", getBandwidth, kFormAlways},
    {"/audio.set", "setAudio", setAudio, kFormAlways},
    {"/audio.get", "getAudio", getAudio, kFormAlways},
    {"/Talk.set", "setTwoWayTalk", setTwoWayTalk, kFormAlways},
    {"/RelayOut.set", "setRelayOut", setRelayOut, kFormAlways},
    {"/showch.set", "setChannel", setChannel, kFormAlways},
    {"/showch.get", "getChannel", getChannel, kFormAlways},
    {"/showpbch.set", "setPBChannel", setPBChannel, kFormAlways},
    {"/showpbch.get", "getPBChannel", getPBChannel, kFormAlways},
    {"/ipcam.get", "getIPCamStatus", getIPCamStatus, kFormAlways},
    {"/auth/remoteBurn.get", "getRemoteBurn", getRemoteBurn, kFormAlways},
    {"/auth/remoteBurn.set", "setRemoteBurn", setRemoteBurn, kFormAlways},
    {"/auth/log.get", "getLog", getLog, kFormAlways},
    {"/auth/dataprotection.get", "getDataProtectList", getDataProtectList, kFormAlways},
    {"/mdataprotection.get", "getDataProtectList", getDataProtectList, kFormAlways},
    {"/auth/upnp.get", "getUPnP", getUPnP, kFormAlways},
    {"/mupnp.get", "getUPnP", getUPnP, kFormAlways},
    {"/auth/mac.get", "getMAC", getMAC, kFormBrand10or234or200},
    {"/auth/serial.get", "getSerial", getSerial, kFormBrand10or234or200},
    {"/auth/serialvarnock.set", "setSerial", setSerial, kFormBrand10or234or200},
    {"/auth/configDownload.get", "getConfigDownload", getConfigDownload, kFormBrand14or15},
    {"/auth/configUpload.set", "setConfigUpload", setConfigUpload, kFormBrand14or15},
    {"/auth/importConfig.set", "importUploadedConfig", importUploadedConfig, kFormBrand14or15},
    {"/auth/confirmImportConfig.set", "confirmImportConfig", confirmImportConfig, kFormBrand14or15},
    {"/auth/ChineseCameraTitleSupport.get", "getChineseCameraTitleSupport", getChineseCameraTitleSupport, kFormAlways},
    {"/auth/SupportedChineseUnicode.get", "getSupportedChineseUnicode", getSupportedChineseUnicode, kFormAlways},
    {"/auth/accountInfo.get", "getAccountInfo", getAccountInfo, kFormAlways},
    {"/auth/sysloading.get", "getSysLoading", getSysLoading, kFormAlways},
    {"/auth/debug.get", "getDebugInfo", getDebugInfo, kFormAlways},
};

// Decides from the ids alone, with no state. The brand sets of the different conditions do not
// overlap, so a unit gets the kFormAlways rows, the kFormStream rows if its model has them, and at
// most one brand group. That is why getMAC can stand in the table twice, as /mac.get for brand 4
// and /auth/mac.get for brands 10, 234 and 200, without one unit having both.
bool RMT_FormApplies(tRmtFormCond cond, int model, int brand) {
  // Shared by kFormStream and kFormDeterrent. A model added here gets the stream URLs for every
  // brand, and with brand 2 or 7 the deterrent URLs too, unless it is also excluded in that case
  // below.
  const bool stream_model = model == 8 || model == 96 || model == 97 || model == 100 || model == 104 ||
                            model == 105 || model == 107 || model == 128;
  switch (cond) {
    case kFormAlways: return true;
    case kFormBrand4: return brand == 4;
    case kFormBrand6: return brand == 6;
    // The stream models without 8 and 128, and only for two brands. Model 96 with brand 2 passes;
    // model 8 with brand 2 fails here but still passes kFormStream; model 96 with brand 4 fails on
    // the brand.
    case kFormDeterrent: return stream_model && model != 8 && model != 128 && (brand == 2 || brand == 7);
    case kFormStream: return stream_model;
    case kFormBrand254or5: return brand == 254 || brand == 5;
    case kFormBrand10or234or200: return brand == 10 || brand == 234 || brand == 200;
    case kFormBrand14or15: return brand == 14 || brand == 15;
  }
  // Reached only by a value that has no case. The switch has no default, so a compiler can warn
  // when a new enumerator is left out; until it gets a case, its rows are not registered on any
  // unit.
  return false;
}

// The result depends on both ids. Model 96 with brand 2 has the 56 kFormAlways rows, 5 deterrent
// rows and 7 stream rows, so 68 when the server accepts them all. Model 8 with brand 4 has 56, 39
// and 7, so 102.
int RMT_RegisterForms(int model, int brand) {
  int n = 0;
  // The loop covers kRmtFormCount entries, so that constant and the rows must change together.
  // With too large a count the trailing entries are zero-filled: a null url and condition 0, which
  // is kFormAlways, so they would be passed to the server. With too small a count the table does
  // not compile.
  for (const tRmtForm& f : kRmtForms) {
    if (!RMT_FormApplies(f.cond, model, brand)) continue;
    // A row the server does not take, shown by a nonzero return, is left out of the count and the
    // loop goes on with the next one. The result can therefore be lower than the number of rows
    // that apply. The row's name plays no part in registration.
    if (maDefineEgiForm(f.url, f.handler) == 0) ++n;
  }
  // Comparing this number with the rows expected for the unit shows a refused URL, since a refusal
  // is not logged by itself.
  COM_DBG("%d forms registered for model %d brand %d\n", n, model, brand);
  return n;
}

// Has the signature of a form handler, so it can stand in a table row like any other. It reads
// nothing from the request and changes no state of the unit.
void RMT_NotBuilt(MaRequest* rq, const char* script, const char*, const char*) {
  // A null script becomes an empty string, because printing a null pointer with %s is undefined.
  COM_DBG("%s: not available on this firmware\n", script ? script : "");
  // The code is set before the first write, since in HTTP the status line goes ahead of the body.
  maSetResponseCode(rq, 501);
  maWriteStr(rq, kRmtPageBegin);
  maWriteStr(rq, "<p>Not Implemented</p>\r\n");
  maWriteStr(rq, kRmtPageEnd);
}
