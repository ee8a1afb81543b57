/*
 * Plain values of one account session; equality compares every field, usage included.
 */
#pragma once

#include <QString>

struct TalvikAccountSession {
    QString email;
    QString accessToken;
    QString serverURL;
    double cloudDailyLimitHours = 0;
    double cloudDailyUsedSeconds = 0;

    bool operator==(const TalvikAccountSession &) const = default;
};
