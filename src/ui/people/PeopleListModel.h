#pragma once

#include <QAbstractListModel>

class AppState;

// AppState's people, newest first, as list rows. Follows peopleChanged.
class PeopleListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, CompanyRole, AvatarRole };

    explicit PeopleListModel(AppState *app, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // The avatar's letter: the name's first user-perceived character as
    // stored, never changed to upper case.
    static QString avatarText(const QString &name);

private:
    AppState *m_app;
};
