#include "web/rmt_forms.h"

#include "common/debug_print.h"
#include "web/rmt_config.h"
#include "web/rmt_entry.h"
#include "web/rmt_handler.h"
#include "web/rmt_session.h"
#include "web/rmt_stream_forms.h"
#include "web/rmt_video.h"

// In registration order.
const tRmtForm kRmtForms[kRmtFormCount] = {
    {"/video.vdo", "getVideo", getVideo, kFormAlways},
    {"/index", "indexHtml", indexHtml, kFormAlways},
    {"/viewer", "viewerHtml", RMT_NotBuilt, kFormAlways},
    {"/Components", "ComponentsHtml", RMT_NotBuilt, kFormAlways},
    {"/auth/login", "getLogin", getLogin, kFormAlways},
    {"/info.get", "RMT_get_PBAvailableTime", RMT_NotBuilt, kFormAlways},
    {"/mlogin.get", "getLogin", getLogin, kFormAlways},
    {"/snapshot.get", "getSnapshot", getSnapshot, kFormBrand6},
    {"/auth/config.set", "setConfig", setConfig, kFormAlways},
    {"/auth/config.get", "getConfig", getConfig, kFormAlways},
    {"/mconfig.set", "setConfig", setConfig, kFormAlways},
    {"/mconfig.get", "getConfig", getConfig, kFormAlways},
    {"/auth/cfgall.get", "getAllConfig", getAllConfig, kFormAlways},
    {"/auth/linklist.get", "getLinkList", RMT_NotBuilt, kFormAlways},
    {"/auth/linklist.set", "setLinkList", RMT_NotBuilt, kFormAlways},
    {"/auth/JpegCfg.set", "setJpegCfg", RMT_NotBuilt, kFormAlways},
    {"/auth/JpegCfg.get", "getJpegCfg", RMT_NotBuilt, kFormAlways},
    {"/mac.get", "getMAC", getMAC, kFormBrand4},
    {"/iframe.get", "getIframe", getIframe, kFormBrand4},
    {"/post485cmd.set", "setPost485Cmd", RMT_NotBuilt, kFormBrand4},
    {"/customPtz.set", "setCustomPtz", RMT_NotBuilt, kFormBrand4},
    {"/customPtz.get", "getCustomPtz", RMT_NotBuilt, kFormBrand4},
    {"/auth/alert.get", "getAlert", RMT_NotBuilt, kFormBrand4},
    {"/alertIP.get", "getAlertIP", RMT_NotBuilt, kFormBrand4},
    {"/auth/alertIP.set", "setAlertIP", RMT_NotBuilt, kFormBrand4},
    {"/authcode.set", "setAuthCode", RMT_NotBuilt, kFormBrand4},
    {"/authcode.get", "getAuthCode", RMT_NotBuilt, kFormBrand4},
    {"/video.nfo", "getVideoInfo", RMT_NotBuilt, kFormBrand4},
    {"/presetcfg.set", "setPresetConfig", setPresetConfig, kFormBrand4},
    {"/videosize.set", "setVideoResolution", setVideoResolution, kFormBrand4},
    {"/videofps.set", "setVideoConfig", RMT_NotBuilt, kFormBrand4},
    {"/videoquality.set", "setVideoConfig", RMT_NotBuilt, kFormBrand4},
    {"/network.get", "getNetworkConfig", RMT_NotBuilt, kFormBrand4},
    {"/network.set", "setNetworkConfig", RMT_NotBuilt, kFormBrand4},
    {"/httpport.set", "setNetworkConfig", RMT_NotBuilt, kFormBrand4},
    {"/ipaddress.set", "setNetworkConfig", RMT_NotBuilt, kFormBrand4},
    {"/subnet.set", "setNetworkConfig", RMT_NotBuilt, kFormBrand4},
    {"/gateway.set", "setNetworkConfig", RMT_NotBuilt, kFormBrand4},
    {"/dns.set", "setNetworkConfig", RMT_NotBuilt, kFormBrand4},
    {"/who", "getUserInfo", RMT_NotBuilt, kFormBrand4},
    {"/disconnect", "setDisconnect", RMT_NotBuilt, kFormBrand4},
    {"/eventstatus.get", "getEventStatus", RMT_NotBuilt, kFormBrand4},
    {"/relay.get", "getRelaySatus", RMT_NotBuilt, kFormBrand4},
    {"/relay.set", "setRelaySatus", RMT_NotBuilt, kFormBrand4},
    {"/recordstatus.get", "getChannelRecordStatus", RMT_NotBuilt, kFormBrand4},
    {"/sensor.get", "getSensorStatus", RMT_NotBuilt, kFormBrand4},
    {"/alert.get", "getChannelAlert", RMT_NotBuilt, kFormBrand4},
    {"/alert.set", "setChannelAlert", RMT_NotBuilt, kFormBrand4},
    {"/RS485emailActivation.get", "getRS485Activation", RMT_NotBuilt, kFormBrand4},
    {"/RS485eventActivation.get", "getRS485Activation", RMT_NotBuilt, kFormBrand4},
    {"/RS485recordActivation.get", "getRS485Activation", RMT_NotBuilt, kFormBrand4},
    {"/emailDelivery.get", "getRS485Activation", RMT_NotBuilt, kFormBrand4},
    {"/eventNotification.get", "getRS485Activation", RMT_NotBuilt, kFormBrand4},
    {"/RS485emailActivation.set", "setRS485Activation", RMT_NotBuilt, kFormBrand4},
    {"/RS485eventActivation.set", "setRS485Activation", RMT_NotBuilt, kFormBrand4},
    {"/RS485recordActivation.set", "setRS485Activation", RMT_NotBuilt, kFormBrand4},
    {"/auth/UploadUpgFile.set", "setUploadUpgFile", RMT_NotBuilt, kFormAlways},
    {"/auth/upgrade.set", "remoteUpgrade", RMT_NotBuilt, kFormAlways},
    {"/UpgradeStatus.get", "getUpgradeStatus", RMT_NotBuilt, kFormAlways},
    {"/deterrent.set", "setDD", RMT_NotBuilt, kFormDeterrent},
    {"/deterrent.get", "getDD", RMT_NotBuilt, kFormDeterrent},
    {"/DDUploadFile.set", "setDDUploadFile", RMT_NotBuilt, kFormDeterrent},
    {"/DDUpgrade.set", "DDremoteUpgrade", RMT_NotBuilt, kFormDeterrent},
    {"/DDDownloadFile.set", "setDDDownloadFile", RMT_NotBuilt, kFormDeterrent},
    {"/StreamType.set", "setStreamType", setStreamType, kFormStream},
    {"/StreamType.get", "getStreamType", getStreamType, kFormStream},
    {"/StreamItem.get", "getStreamItem", getStreamItem, kFormStream},
    {"/StreamPPS.set", "setStreamPPS", setStreamPPS, kFormStream},
    {"/StreamPPS.get", "getStreamPPS", getStreamPPS, kFormStream},
    {"/StreamLevel.set", "setStreamLevel", setStreamLevel, kFormStream},
    {"/StreamLevel.get", "getStreamLevel", getStreamLevel, kFormStream},
    {"/StatusHDD.get", "getStatusHDD", RMT_NotBuilt, kFormAlways},
    {"/StatusHDD_RB510.get", "getStatusHDD_RB510", RMT_NotBuilt, kFormAlways},
    {"/RecordStatus.get", "getRecordStatus", RMT_NotBuilt, kFormAlways},
    {"/ivop.get", "getIvop", getIvop, kFormAlways},
    {"/livetime.get", "getLiveTime", getLiveTime, kFormAlways},
    {"/Playback.set", "setPlayback", RMT_NotBuilt, kFormAlways},
    {"/event.set", "setEvent", RMT_NotBuilt, kFormAlways},
    {"/event.get", "getEvent", RMT_NotBuilt, kFormAlways},
    {"/Forcekick.set", "setForcekick", RMT_NotBuilt, kFormAlways},
    {"/dome.set", "setDome", RMT_NotBuilt, kFormAlways},
    {"/dome.get", "getDome", RMT_NotBuilt, kFormAlways},
    {"/text.get", "getText", RMT_NotBuilt, kFormAlways},
    {"/SystemLog.get", "getSystemLog", RMT_NotBuilt, kFormBrand254or5},
    {"/HDDList.get", "getHDDList", RMT_NotBuilt, kFormBrand254or5},
    {"/MadSend.set", "setMadsend", RMT_NotBuilt, kFormAlways},
    {"/device.get", "getDevice", RMT_NotBuilt, kFormAlways},
    {"/bandwidth.set", "setBandwidth", setBandwidth, kFormAlways},
    {"/bandwidth.get", "getBandwidth", getBandwidth, kFormAlways},
    {"/audio.set", "setAudio", setAudio, kFormAlways},
    {"/audio.get", "getAudio", getAudio, kFormAlways},
    {"/Talk.set", "setTwoWayTalk", RMT_NotBuilt, kFormAlways},
    {"/RelayOut.set", "setRelayOut", RMT_NotBuilt, kFormAlways},
    {"/showch.set", "setChannel", RMT_NotBuilt, kFormAlways},
    {"/showch.get", "getChannel", RMT_NotBuilt, kFormAlways},
    {"/showpbch.set", "setPBChannel", RMT_NotBuilt, kFormAlways},
    {"/showpbch.get", "getPBChannel", RMT_NotBuilt, kFormAlways},
    {"/ipcam.get", "getIPCamStatus", RMT_NotBuilt, kFormAlways},
    {"/auth/remoteBurn.get", "getRemoteBurn", RMT_NotBuilt, kFormAlways},
    {"/auth/remoteBurn.set", "setRemoteBurn", RMT_NotBuilt, kFormAlways},
    {"/auth/log.get", "getLog", RMT_NotBuilt, kFormAlways},
    {"/auth/dataprotection.get", "getDataProtectList", RMT_NotBuilt, kFormAlways},
    {"/mdataprotection.get", "getDataProtectList", RMT_NotBuilt, kFormAlways},
    {"/auth/upnp.get", "getUPnP", RMT_NotBuilt, kFormAlways},
    {"/mupnp.get", "getUPnP", RMT_NotBuilt, kFormAlways},
    {"/auth/mac.get", "getMAC", getMAC, kFormBrand10or234or200},
    {"/auth/serial.get", "getSerial", RMT_NotBuilt, kFormBrand10or234or200},
    {"/auth/serialvarnock.set", "setSerial", RMT_NotBuilt, kFormBrand10or234or200},
    {"/auth/configDownload.get", "getConfigDownload", RMT_NotBuilt, kFormBrand14or15},
    {"/auth/configUpload.set", "setConfigUpload", RMT_NotBuilt, kFormBrand14or15},
    {"/auth/importConfig.set", "importUploadedConfig", RMT_NotBuilt, kFormBrand14or15},
    {"/auth/confirmImportConfig.set", "confirmImportConfig", RMT_NotBuilt, kFormBrand14or15},
    {"/auth/ChineseCameraTitleSupport.get", "getChineseCameraTitleSupport", RMT_NotBuilt, kFormAlways},
    {"/auth/SupportedChineseUnicode.get", "getSupportedChineseUnicode", RMT_NotBuilt, kFormAlways},
    {"/auth/accountInfo.get", "getAccountInfo", RMT_NotBuilt, kFormAlways},
    {"/auth/sysloading.get", "getSysLoading", RMT_NotBuilt, kFormAlways},
    {"/auth/debug.get", "getDebugInfo", RMT_NotBuilt, kFormAlways},
};

bool RMT_FormApplies(tRmtFormCond cond, int model, int brand) {
  const bool stream_model = model == 8 || model == 96 || model == 97 || model == 100 || model == 104 ||
                            model == 105 || model == 107 || model == 128;
  switch (cond) {
    case kFormAlways: return true;
    case kFormBrand4: return brand == 4;
    case kFormBrand6: return brand == 6;
    case kFormDeterrent: return stream_model && model != 8 && model != 128 && (brand == 2 || brand == 7);
    case kFormStream: return stream_model;
    case kFormBrand254or5: return brand == 254 || brand == 5;
    case kFormBrand10or234or200: return brand == 10 || brand == 234 || brand == 200;
    case kFormBrand14or15: return brand == 14 || brand == 15;
  }
  return false;
}

int RMT_RegisterForms(int model, int brand) {
  int n = 0;
  for (const tRmtForm& f : kRmtForms) {
    if (!RMT_FormApplies(f.cond, model, brand)) continue;
    if (maDefineEgiForm(f.url, f.handler) == 0) ++n;
  }
  COM_DBG("%d forms registered for model %d brand %d\n", n, model, brand);
  return n;
}

void RMT_NotBuilt(MaRequest* rq, const char* script, const char*, const char*) {
  COM_DBG("%s: not available on this firmware\n", script ? script : "");
  maSetResponseCode(rq, 501);
  maWriteStr(rq, kRmtPageBegin);
  maWriteStr(rq, "<p>Not Implemented</p>\r\n");
  maWriteStr(rq, kRmtPageEnd);
}
