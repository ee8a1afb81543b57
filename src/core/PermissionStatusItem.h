/*
 * One permission's texts and state, taken as not granted until set.
 */
#pragma once

#include <QString>

struct PermissionStatusItem {
    QString id;
    QString title;
    QString detail;
    bool granted = false;
    QString settingsURL;

    bool operator==(const PermissionStatusItem &) const = default;
};
