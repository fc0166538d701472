// Option indexes of the "Smart Search" sub-page's records.
#pragma once

constexpr int kIdSmartSearch = 481;
constexpr int kIdSsFrom = 482;
constexpr int kIdSsEnd = 483;
constexpr int kIdSsChannel = 484;
constexpr int kIdSsArea = 485;
constexpr int kIdSsSensitivity = 486;
constexpr int kIdSsThreshold = 487;
constexpr int kIdSsInterval = 488;
constexpr int kIdSsList = 489;
