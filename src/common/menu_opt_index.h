// Option indices of the menu records that the layers below the menu engine
// address: the start-up, the configuration re-apply, the privileges and the
// platform's per-model items. They belong to the one table of indices
// (ui/opt_index.h includes this file); each index is named here or there,
// never in both.
#pragma once

constexpr int kOptPasswordPage = 38;
constexpr int kOptLanIp = 60;  // "IP" of the LAN page; Netmask, Gateway and DNS follow
constexpr int kOptIpCamCount = 182;
constexpr int kOptSimultaneousOutput = 188;
constexpr int kOptDomeProtocol = 202;
constexpr int kOptDomeProtocol2 = 203;
constexpr int kOptCamTitle = 205;
constexpr int kOptIpCamTitle = 218;
constexpr int kOptIpModelSelect = 221;
constexpr int kOptIpFormatSelect = 226;
constexpr int kOptIpModel = 245;          // "Model"
constexpr int kOptIpStreamFormat = 246;   // "Streaming Format"
constexpr int kOptIpResolution = 247;     // "Resolution"
constexpr int kOptIpPps = 248;            // "PPS"
constexpr int kOptIpBandwidth = 249;      // "Bandwidth"
constexpr int kOptIpLostRate = 250;       // "Pkg. lost rate"
constexpr int kOptRecResolution = 258;
constexpr int kOptRecFormat = 259;
constexpr int kOptTranscoder = 260;
constexpr int kOptTcResolution = 261;
constexpr int kOptTcFormat = 262;
constexpr int kOptTotalPps = 263;
constexpr int kOptMaxRecPps = 264;
constexpr int kOptDspSimulation = 267;
constexpr int kOptMotionDetect = 375;
constexpr int kOptSensitivity = 379;
constexpr int kOptVideoExport = 422;
constexpr int kOptPosEventRecord = 444;  // "Event Record" of Exception POS Setup
constexpr int kOptTextQuery = 494;       // "Text Query Page": the search by POS text
constexpr int kOptFactoryTest = 507;  // "Factory Test Program"
constexpr int kOptCamInfoRow = 545;   // the unlabelled row above kOptCamEstDays
constexpr int kOptCamEstDays = 546;   // "Estimated Rec Days" of Per Camera Config
constexpr int kOptSystemLogPage = 556;  // "System Log" beside the event log's list
