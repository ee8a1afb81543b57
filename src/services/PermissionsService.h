#pragma once

#include <QObject>

class PermissionsService : public QObject {
    Q_OBJECT
public:
    explicit PermissionsService(QObject *parent = nullptr);

    void refresh();

};
