/*
 * Turns dates, lengths in seconds, byte counts and a rail position into short texts for the user.
 * The functions for seconds share clampSeconds() but round differently: shortDuration() goes to
 * the nearest second, while clock() and spokenClock() round down and so agree with each other.
 */
#include "core/Formatters.h"

#include <cmath>

namespace Formatters {

QString shortDate(const Date &date)
{
    const QDateTime local = date.toDateTime().toLocalTime();
    return QStringLiteral("%1월 %2일 %3")
        .arg(local.date().month())
        .arg(local.date().day())
        .arg(local.time().toString(QStringLiteral("HH:mm")));
}

// NaN and infinities become 0, negative times 0, and anything above a day 86400, which clock()
// shows as "24:00:00".
static double clampSeconds(double s)
{
    if (!std::isfinite(s))
        return 0;
    return std::clamp(s, 0.0, 86400.0);
}

QString shortDuration(double seconds)
{
    // Rounding comes before the choice of unit, so 59.6 becomes 60 and reads "1분 0초", not "60초".
    const qint64 total = std::llround(clampSeconds(seconds));
    if (total < 60)
        return QStringLiteral("%1초").arg(total);
    if (total < 3600)
        return QStringLiteral("%1분 %2초").arg(total / 60).arg(total % 60);
    return QStringLiteral("%1시간 %2분").arg(total / 3600).arg((total % 3600) / 60);
}

QString clock(double seconds)
{
    const qint64 total = qint64(std::floor(clampSeconds(seconds)));
    if (total < 3600)
        return QString::asprintf("%02lld:%02lld", total / 60, total % 60);
    return QString::asprintf("%lld:%02lld:%02lld", total / 3600, (total % 3600) / 60, total % 60);
}

QString spokenClock(double seconds)
{
    const qint64 total = qint64(std::floor(clampSeconds(seconds)));
    const qint64 hours = total / 3600;
    const qint64 minutes = (total % 3600) / 60;
    QString out;
    if (hours > 0)
        out += QStringLiteral("%1시간 ").arg(hours);
    // Zero minutes are still said after hours: 3605 gives "1시간 0분 5초".
    if (hours > 0 || minutes > 0)
        out += QStringLiteral("%1분 ").arg(minutes);
    return out + QStringLiteral("%1초").arg(total % 60);
}

QString fileSize(qint64 bytes)
{
    const double mb = double(bytes) / 1048576.0;
    // 1610612736 bytes are 1536 MB, shown as "1.5 GB".
    if (mb >= 1024.0)
        return QString::asprintf("%.1f GB", mb / 1024.0);
    return QString::asprintf("%.0f MB", mb);
}

QString edgeRailPositionLabel(EdgeRailPosition position)
{
    switch (position) {
    case EdgeRailPosition::right:
        return QStringLiteral("화면 오른쪽");
    case EdgeRailPosition::left:
        return QStringLiteral("화면 왼쪽");
    case EdgeRailPosition::hidden:
        break;
    }
    return QStringLiteral("숨김 (트레이 아이콘만 사용)");
}

} // namespace Formatters
