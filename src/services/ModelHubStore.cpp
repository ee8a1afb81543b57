#include "services/ModelHubStore.h"

ModelHubStore::ModelHubStore(QObject *parent) : QObject(parent) {}

ModelCatalogEntry ModelHubStore::activeEntry() const
{
    return {};
}
