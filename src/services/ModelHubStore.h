#pragma once

#include "core/ModelCatalogEntry.h"

#include <QObject>

class ModelHubStore : public QObject {
    Q_OBJECT
public:
    explicit ModelHubStore(QObject *parent = nullptr);

    // The engine that transcribes now.
    ModelCatalogEntry activeEntry() const;

Q_SIGNALS:
    // The active entry follows the selection and the downloaded files.
    void selectedModelIDChanged();
    void modelFilesChanged();
};
