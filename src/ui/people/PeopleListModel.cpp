/*
 * Serves AppState's people as a flat list, reading them on each call and keeping no copy, so views
 * learn of a change when peopleChanged resets the model.
 */
#include "ui/people/PeopleListModel.h"

#include "app/AppState.h"
#include "core/Graphemes.h"

PeopleListModel::PeopleListModel(AppState *app, QObject *parent) : QAbstractListModel(parent), m_app(app)
{
    connect(app, &AppState::peopleChanged, this, [this] {
        // A full reset makes the existing indexes invalid, so a view loses its current row.
        beginResetModel();
        endResetModel();
    });
}

int PeopleListModel::rowCount(const QModelIndex &parent) const
{
    // A person has no child rows, so a valid parent gets 0.
    return parent.isValid() ? 0 : int(m_app->people().size());
}

QVariant PeopleListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_app->people().size())
        return {};
    const PersonContact &p = m_app->people().at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole: return p.name;
    case Qt::AccessibleTextRole:
        return p.company.isEmpty() ? p.name : p.name + QStringLiteral(", ") + p.company;
    case IdRole: return p.id;
    case CompanyRole: return p.company;
    case AvatarRole: return avatarText(p.name);
    default: return {};
    }
}

QString PeopleListModel::avatarText(const QString &name)
{
    return Graphemes::first(name, 1);
}
