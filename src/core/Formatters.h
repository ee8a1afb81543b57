#pragma once

#include "core/Date.h"
#include "core/Enums.h"

#include <QString>

// The short date, duration, clock and file-size texts of every view. Korean,
// whatever the process locale.
namespace Formatters {

QString shortDate(const Date &date); // "3월 5일 14:07" in local time
QString shortDuration(double seconds); // "42초", "3분 5초", "1시간 0분"
QString clock(double seconds);         // "05:09", "1:02:03"
// The clock's time as it is said aloud, to the second: "12초", "1분 12초",
// "1시간 2분 3초".
QString spokenClock(double seconds);
QString fileSize(qint64 bytes);        // "500 MB", "1.5 GB"
// The rail position choices, in the order the pickers offer them.
QString edgeRailPositionLabel(EdgeRailPosition position); // "화면 오른쪽", "화면 왼쪽", "숨김 (트레이 아이콘만 사용)"

} // namespace Formatters
