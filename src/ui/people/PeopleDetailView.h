#pragma once

#include <QWidget>

class AppState;
class PeopleListModel;
class PersonRowDelegate;
class QListView;
class QStackedWidget;

// The people workspace's main area: the list of people, newest first, each
// with a delete button, or the empty state while nobody is kept.
class PeopleDetailView : public QWidget {
    Q_OBJECT
public:
    explicit PeopleDetailView(AppState *app, QWidget *parent = nullptr);

    QListView *list() const { return m_list; }
    PersonRowDelegate *delegate() const { return m_delegate; }
    bool showsEmptyState() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

    AppState *m_app;
    PeopleListModel *m_model = nullptr;
    PersonRowDelegate *m_delegate = nullptr;
    QStackedWidget *m_stack = nullptr;
    QListView *m_list = nullptr;
    QWidget *m_empty = nullptr;
};
