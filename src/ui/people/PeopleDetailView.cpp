/*
 * Shows AppState's people as a list, or a hint page when there are none, in one QStackedWidget. A
 * deletion starts from the delegate's deleteRequested signal or the Delete key and goes to
 * AppState::deletePerson(); no row is removed here. The display follows peopleChanged, on which
 * the model resets itself and refresh() picks the page.
 */
#include "ui/people/PeopleDetailView.h"

#include "app/AppState.h"
#include "ui/Icons.h"
#include "ui/PlainLabel.h"
#include "ui/TalvikTheme.h"
#include "ui/WorkspaceHeader.h"
#include "ui/people/PeopleListModel.h"
#include "ui/people/PersonRowDelegate.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QStackedWidget>
#include <QVBoxLayout>

PeopleDetailView::PeopleDetailView(AppState *app, QWidget *parent) : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("PeopleDetailView"));
    QVBoxLayout *root = workspaceColumn(this, WorkspaceHeader(QStringLiteral("사람 · 화자 목록"), this));

    m_stack = new QStackedWidget(this);
    auto *listPage = new QWidget(m_stack);
    auto *ll = new QVBoxLayout(listPage);
    // With 4 px of item spacing on every side: 24 px at the edges, 8 between rows.
    ll->setContentsMargins(20, 20, 20, 20);
    m_model = new PeopleListModel(app, this);
    m_list = new QListView(listPage);
    m_list->setObjectName(QStringLiteral("peopleList"));
    m_list->setAccessibleName(QStringLiteral("사람 목록"));
    m_list->setModel(m_model);
    m_delegate = new PersonRowDelegate(m_list);
    m_list->setItemDelegate(m_delegate);
    m_list->setSpacing(4);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // NoSelection still leaves a current row that the arrow keys move, and Delete acts on that
    // row.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // A viewport that fills its own background would cover the one behind the list.
    m_list->viewport()->setAutoFillBackground(false);
    // Key presses go to the list while it has the focus, so they are caught there before it
    // handles them.
    m_list->installEventFilter(this);
    connect(m_delegate, &PersonRowDelegate::deleteRequested, app, &AppState::deletePerson);
    ll->addWidget(m_list);
    m_stack->addWidget(listPage);

    m_empty = new QWidget(m_stack);
    m_empty->setObjectName(QStringLiteral("peopleEmpty"));
    auto *el = new QVBoxLayout(m_empty);
    el->setSpacing(10);
    el->addStretch(1);
    auto *mark = new QLabel(m_empty);
    mark->setPixmap(Icons::pixmap(QStringLiteral("person.2"), TalvikTheme::ink3, 26, devicePixelRatioF()));
    mark->setAlignment(Qt::AlignCenter);
    el->addWidget(mark);
    auto *hint = plainLabel(QStringLiteral("회의에서 만난 사람과 화자를 관리하세요"), TalvikTheme::font(13), TalvikTheme::ink3, m_empty);
    hint->setAlignment(Qt::AlignCenter);
    el->addWidget(hint);
    el->addStretch(1);
    m_stack->addWidget(m_empty);
    root->addWidget(m_stack, 1);

    // The model connected to peopleChanged in its constructor, before this line, so its rows are
    // already reset when refresh() runs.
    connect(app, &AppState::peopleChanged, this, &PeopleDetailView::refresh);
    refresh();
}

bool PeopleDetailView::showsEmptyState() const
{
    return m_stack->currentWidget() == m_empty;
}

bool PeopleDetailView::eventFilter(QObject *watched, QEvent *event)
{
    // The keyboard's way to the row's trash button: Delete only, as a
    // Backspace after a click on a row is meant for a text field.
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Invalid while no row is current; Delete then goes on to the list like other keys.
        const QModelIndex current = m_list->currentIndex();
        if (key == Qt::Key_Delete && current.isValid()) {
            // One person per press: a held key's repeats delete no more.
            if (!static_cast<QKeyEvent *>(event)->isAutoRepeat())
                m_app->deletePerson(current.data(PeopleListModel::IdRole).toUuid());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PeopleDetailView::refresh()
{
    // widget(0) is the list page, because it was added to the stack first; a page inserted before
    // it would break this.
    m_stack->setCurrentWidget(m_app->people().isEmpty() ? m_empty : m_stack->widget(0));
}
