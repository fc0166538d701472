// Option indexes of the "Video Export" page's records.
#pragma once

// Numbers the page's records from 422 to 433 without a gap, so callbacks can compare a record's
// index with a name.
constexpr int kIdVideoExport = 422;
constexpr int kIdExpDevice = 423;
constexpr int kIdExpChannels = 424;
constexpr int kIdExpFrom = 425;
constexpr int kIdExpTo = 426;
constexpr int kIdExpEvents = 427;
constexpr int kIdExpDataType = 428;
constexpr int kIdExpFormat = 429;
constexpr int kIdExpSignature = 430;
constexpr int kIdExpErase = 431;
constexpr int kIdExpFinalize = 432;
constexpr int kIdExpBegin = 433;
