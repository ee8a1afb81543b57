/*
 * Plain values describing models and external API settings, which RecordJson writes to and reads
 * from JSON.
 */
#pragma once

#include "core/Enums.h"

#include <QStringList>
#include <optional>

/* A new member must also be added to RecordJson's write() and read(), or saving drops it. */
struct ModelCatalogEntry {
    QString id;
    QString name;
    QString subtitle;
    ModelBackendKind kind = ModelBackendKind::openSourceLocal;
    QStringList languages;
    qint64 sizeBytes = 0;
    std::optional<QString> downloadURL;
    std::optional<QString> fileName;
    QString licenseNote;
    std::optional<QString> providerID;
    std::optional<QString> defaultModelID;
    std::optional<QString> defaultBaseURL;

    bool operator==(const ModelCatalogEntry &) const = default;
};

struct ExternalAPIConfig {
    QString providerID;
    QString baseURL;
    QString modelID;
    bool enabled = false;

    bool operator==(const ExternalAPIConfig &) const = default;
};
