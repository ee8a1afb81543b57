/*
 * Offers the file tray as a drop target with one card per stored file below it. A drag passes the
 * zone's handlers, which look for local files and settle on a copy or link action; the drop then
 * goes to BarToolsStore. The store's trayFilesChanged signal makes the popover throw away its
 * cards and build new ones. The file list lives in the store, and the popover keeps no copy, just
 * pointers to the cards it must delete.
 */
#include "ui/rail/TrayPopoverContent.h"

#include "app/AppState.h"
#include "core/Formatters.h"
#include "platform/DesktopOpener.h"
#include "platform/FileViewer.h"
#include "services/BarToolsStore.h"
#include "ui/FlatButton.h"
#include "ui/Icons.h"
#include "ui/Painting.h"
#include "ui/PlainLabel.h"
#include "ui/TalvikTheme.h"
#include "ui/rail/RailContentParts.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// A drop is taken as a copy or a link, never as a move: a file manager that
// moves would delete the original.
bool chooseAction(QDropEvent *e)
{
    // possibleActions() is what the drag source offers. Copy and move offered together give copy;
    // move alone gives false, and the callers then ignore the event. Callers must finish with
    // accept(), because acceptProposedAction() would put the proposed action back in place of the
    // one set here.
    const Qt::DropActions possible = e->possibleActions();
    if (possible & Qt::CopyAction)
        e->setDropAction(Qt::CopyAction);
    else if (possible & Qt::LinkAction)
        e->setDropAction(Qt::LinkAction);
    else
        return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------- drop zone

TrayDropZone::TrayDropZone(BarToolsStore *store, QWidget *parent) : QWidget(parent), m_store(store)
{
    // Without this Qt delivers no drag or drop events to the widget.
    setAcceptDrops(true);
    setAccessibleName(QStringLiteral("파일 놓는 곳"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(12, 18, 12, 18);
    col->setSpacing(8);
    m_symbol = new QLabel(this);
    m_symbol->setAlignment(Qt::AlignCenter);
    col->addWidget(m_symbol);
    // Tab and a screen reader reach the introduction.
    QLabel *text = RailContentParts::readableText(QStringLiteral("여기에 파일을 끌어다 모아 두고\n다른 앱으로 한꺼번에 옮기세요"),
                                                  TalvikTheme::fontF(11.5), TalvikTheme::ink3, this);
    text->setAlignment(Qt::AlignCenter);
    setAccessibleDescription(text->text());
    col->addWidget(text);
    // Gives m_symbol its first pixmap, so it has to come after the label is created.
    setTargeted(false);
}

// Null data gives an empty list, so the handlers pass an event's mime data on unchecked. A drag
// with two files and one web link yields the two files, and the drop goes ahead with those.
QList<QUrl> TrayDropZone::localFiles(const QMimeData *data)
{
    QList<QUrl> out;
    if (!data || !data->hasUrls())
        return out;
    for (const QUrl &url : data->urls()) {
        // The second test drops a file URL that has no path. Whether the path exists on disk is
        // not looked at.
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            out.append(url);
    }
    return out;
}

// The one place that changes the flag, so the icon, the fill and the border change together.
void TrayDropZone::setTargeted(bool on)
{
    m_targeted = on;
    // The colour is part of the pixmap, so a new state needs a new pixmap, rendered for the
    // screen's current pixel ratio.
    m_symbol->setPixmap(Icons::pixmap(QStringLiteral("tray.and.arrow.down"),
                                      on ? TalvikTheme::brand : TalvikTheme::ink3, 18, devicePixelRatioF()));
    // paintEvent picks the fill and border from m_targeted, so the new value shows after a
    // repaint.
    update();
}

void TrayDropZone::dragEnterEvent(QDragEnterEvent *e)
{
    // The file test comes first, so the drop action of a drag without local files is left
    // untouched.
    if (localFiles(e->mimeData()).isEmpty() || !chooseAction(e)) {
        e->ignore();
        return;
    }
    e->accept();
    // Reached after acceptance, so a refused drag does not light up the zone.
    setTargeted(true);
}

void TrayDropZone::dragMoveEvent(QDragMoveEvent *e)
{
    // The drop action belongs to the event, so it is chosen again for every move; the proposed
    // action can change while the user holds modifier keys.
    if (localFiles(e->mimeData()).isEmpty() || !chooseAction(e)) {
        e->ignore();
        return;
    }
    e->accept();
}

void TrayDropZone::dragLeaveEvent(QDragLeaveEvent *)
{
    // Covers a drag that leaves or is cancelled. A drop sends no leave event, which is why
    // dropEvent resets the highlight too.
    setTargeted(false);
}

void TrayDropZone::dropEvent(QDropEvent *e)
{
    // Done before the checks, so the highlight also goes off when the drop is refused.
    setTargeted(false);
    const QList<QUrl> files = localFiles(e->mimeData());
    // The action set here is the one the drag source is told about, so the choice made while
    // hovering does not replace it.
    if (files.isEmpty() || !chooseAction(e)) {
        e->ignore();
        return;
    }
    e->accept();
    // In the order given: the last one ends on top.
    m_store->addTrayFiles(files);
}

void TrayDropZone::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    // The fill goes first; painted after the dashes it would cover their inner half.
    Painting::fillRounded(p, r, 12, m_targeted ? TalvikTheme::brandSoft : TalvikTheme::surface);
    Painting::dashedRounded(p, r, 12, m_targeted ? TalvikTheme::brand : TalvikTheme::line, 1, 5, 5);
}

// ---------------------------------------------------------------- popover

TrayPopoverContent::TrayPopoverContent(AppState *app, QWidget *parent)
    : QWidget(parent), m_app(app), m_store(app->barTools())
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(12);

    m_zone = new TrayDropZone(m_store, this);
    root->addWidget(m_zone);

    // A widget rather than a bare layout, so refresh() hides the count and the button with one
    // call.
    m_header = new QWidget(this);
    auto *header = new QHBoxLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    m_count = plainLabel(QString(), TalvikTheme::font(11, QFont::Medium), TalvikTheme::ink3, m_header);
    header->addWidget(m_count);
    header->addStretch(1);
    FlatButton *clear = RailContentParts::textButton(QStringLiteral("비우기"), TalvikTheme::font(11, QFont::Medium),
                                                     TalvikTheme::danger, m_header);
    header->addWidget(clear);
    root->addWidget(m_header);

    m_rows = new QVBoxLayout;
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(12);
    root->addLayout(m_rows);
    root->addStretch(1);

    // The button touches no rows itself: the store empties the tray and its change signal leads
    // back to refresh().
    connect(clear, &QAbstractButton::clicked, m_store, &BarToolsStore::clearTray);
    connect(m_store, &BarToolsStore::trayFilesChanged, this, &TrayPopoverContent::refresh);
    // The signal reports later changes; files already in the tray need this first call.
    refresh();
}

void TrayPopoverContent::refresh()
{
    // Deleting a card removes its layout item and its child widgets too, so m_rows needs no
    // clearing. The list does, or the next refresh would delete the same pointers again.
    qDeleteAll(m_rowWidgets);
    m_rowWidgets.clear();
    const QList<TrayFileItem> &files = m_store->trayFiles();
    m_header->setVisible(!files.isEmpty());
    m_count->setText(QString::number(files.size()) + QStringLiteral("개 파일"));

    for (const TrayFileItem &item : files) {
        QBoxLayout *content = nullptr;
        // card() hands back the layout inside the card through `content`.
        QWidget *card = RailContentParts::card(9, 0, &content, this, 9);
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *icon = new QLabel(card);
        icon->setPixmap(Icons::pixmap(QStringLiteral("doc"), TalvikTheme::ink2, 12, devicePixelRatioF()));
        row->addWidget(icon);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        // One line, elided at the end when the name is longer than the row.
        auto *name = new ClampedTextLabel(1, TalvikTheme::font(12, QFont::Medium), TalvikTheme::ink, card);
        name->setText(item.name);
        name->setObjectName(QStringLiteral("trayFileName"));
        name->setToolTip(plainToolTip(item.path));
        texts->addWidget(name);
        QLabel *size = plainLabel(Formatters::fileSize(item.sizeBytes), TalvikTheme::fontF(10.5), TalvikTheme::ink3, card);
        size->setObjectName(QStringLiteral("trayFileSize"));
        texts->addWidget(size);
        row->addLayout(texts, 1);
        FlatButton *show = RailContentParts::textButton(QStringLiteral("보기"), TalvikTheme::font(11, QFont::Medium),
                                                        TalvikTheme::brand, card);
        // The button text is the same in every row; the description tells a screen reader which
        // file it belongs to.
        show->setAccessibleDescription(item.name);
        // Copied for the lambda: `item` refers into the store's list, which can change before the
        // click.
        const QString path = item.path;
        const QString fileName = item.name;
        connect(show, &QAbstractButton::clicked, this, [this, path, fileName] {
            // The failure callback captures the AppState pointer instead of `this`, so the toast
            // does not need the popover to be still there.
            AppState *app = m_app;
            FileViewer::revealFile(path, app, [app, fileName] { app->showToast(DesktopOpener::noProgramText(fileName)); });
        });
        row->addWidget(show);
        content->addLayout(row);
        m_rows->addWidget(card);
        m_rowWidgets.append(card);
    }
}
