#pragma once

#include <QDateTime>
#include <compare>

// A point in time as seconds since 2001-01-01 00:00:00 UTC, the form every
// stored record uses. Kept as the raw double so values survive any number of
// load/save cycles bit for bit.
struct Date {
    static constexpr double kUnixOffset = 978307200.0;

    double sinceReference = 0;

    static Date fromDateTime(const QDateTime &dt)
    {
        return Date{double(dt.toMSecsSinceEpoch()) / 1000.0 - kUnixOffset};
    }
    static Date fromUnixSeconds(double s) { return Date{s - kUnixOffset}; }
    double unixSeconds() const { return sinceReference + kUnixOffset; }
    QDateTime toDateTime() const
    {
        return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(unixSeconds() * 1000.0)));
    }
    Date addingSeconds(double s) const { return Date{sinceReference + s}; }

    auto operator<=>(const Date &) const = default;
    bool operator==(const Date &) const = default;
};
