#pragma once

#include <QObject>

class ModelHubStore : public QObject {
    Q_OBJECT
public:
    explicit ModelHubStore(QObject *parent = nullptr);
};
