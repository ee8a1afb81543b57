#include "services/PermissionsService.h"

PermissionsService::PermissionsService(QObject *parent) : QObject(parent) {}

void PermissionsService::refresh() {}
