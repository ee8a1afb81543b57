/*
 * A person's contact details, saved as JSON by RecordJson.
 */
#pragma once

#include "core/Date.h"

#include <QString>
#include <QUuid>
#include <optional>

struct PersonContact {
    /* Made anew for each object, so two blank contacts compare unequal. */
    QUuid id = QUuid::createUuid();
    QString name;
    QString company;
    QString role;
    QString email;
    QString note;
    int meetingCount = 0;
    std::optional<Date> lastMetAt;

    bool operator==(const PersonContact &) const = default;
};
