// Option indexes of the "Search" page's records.
#pragma once

constexpr int kIdSearch = 473;
constexpr int kIdCdSource = 474;
constexpr int kIdSearchFrom = 476;
constexpr int kIdSearchEnd = 477;
constexpr int kIdSearchSelect = 478;
constexpr int kIdBeginPlayback = 479;
constexpr int kIdCalendarSearch = 480;
constexpr int kIdSearchChannels = 492;
constexpr int kIdEventList = 493;
