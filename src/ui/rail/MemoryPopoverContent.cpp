/*
 * Shows the stored memories as a searchable list of cards and lets the user forget them one at a
 * time. Typing in the search field goes to the model, which filters the store's list into row
 * numbers; the delegate measures and paints each row from the model's roles. A forget, by click or
 * by the Delete key, only tells the store: the list changes when the store's memoriesChanged
 * signal makes the model rebuild its rows. The model's reset also decides whether the list or the
 * empty text is visible.
 */
#include "ui/rail/MemoryPopoverContent.h"

#include "app/AppState.h"
#include "core/TextRules.h"
#include "services/BarToolsStore.h"
#include "ui/FlatButton.h"
#include "ui/ListEntry.h"
#include "ui/Painting.h"
#include "ui/PlainLabel.h"
#include "ui/TalvikTheme.h"
#include "ui/rail/RailContentParts.h"
#include "ui/shell/ServiceLinks.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kCardGap = 12;   // between cards
constexpr int kInset = 10;     // inside a card
constexpr int kLineGap = 3;    // between the title and the text
constexpr int kButtonGap = 8;  // between the text and the button

// Measuring and painting both take their fonts from these functions; a font changed for only one
// of the two would give cards whose height does not fit their text.
QFont sourceFont() { return TalvikTheme::fontF(10.5, QFont::Medium); }
QFont textFont() { return TalvikTheme::fontF(12.5); }
QFont forgetFont() { return TalvikTheme::font(11, QFont::Medium); }
const QString kForget = QStringLiteral("잊기");

// Lays `text` out in lines of `width`, breaking between words and, for a
// word longer than a line (a link), inside it.
void layOut(QTextLayout &layout, int width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // Keeps the shaped text after endLayout(), so the measuring or drawing that follows need not
    // shape it again.
    layout.setCacheEnabled(true);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // textWidth() can fall to zero or below in a very narrow list; a line still gets at least
        // one pixel.
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
}

// Rounds up, so a text 30.2 pixels high reserves 31 and its last line is not cut.
int wrappedHeight(const QFont &font, const QString &text, int width)
{
    QTextLayout layout(text, font);
    layOut(layout, width);
    return int(std::ceil(layout.boundingRect().height()));
}

// `at` is the top left corner of the text, not a baseline. With the font, text and width given to
// wrappedHeight() the lines break at the same places.
void drawWrapped(QPainter *p, const QFont &font, const QColor &color, const QString &text, QPoint at, int width)
{
    QTextLayout layout(text, font);
    layOut(layout, width);
    p->setPen(color);
    layout.draw(p, at);
}

} // namespace

MemoryListModel::MemoryListModel(BarToolsStore *store, QObject *parent) : QAbstractListModel(parent), m_store(store)
{
    // m_rows holds positions in the store's list, and a change of that list can shift them, so the
    // rows are rebuilt in a full reset rather than patched.
    connect(store, &BarToolsStore::memoriesChanged, this, [this] {
        beginResetModel();
        refilter();
        endResetModel();
    });
    refilter();
}

void MemoryListModel::setQuery(const QString &query)
{
    // The same query again causes no reset, which would lose the view's current row.
    if (query == m_query)
        return;
    beginResetModel();
    m_query = query;
    refilter();
    endResetModel();
}

// Once a view may be attached, callers wrap this in beginResetModel() and endResetModel(). Rows
// keep the store's order: if entries 0, 2 and 5 match, m_rows is {0, 2, 5} and row 1 shows entry
// 2. With the store gone the model is empty.
void MemoryListModel::refilter()
{
    m_rows.clear();
    if (!m_store)
        return;
    const QList<MemoryEntry> &all = m_store->memories();
    const bool everything = TextRules::isBlank(m_query);
    m_rows.reserve(all.size());
    for (int i = 0; i < all.size(); ++i) {
        if (everything || TextRules::matchesSearch(m_query, all.at(i).text, all.at(i).source))
            m_rows.append(i);
    }
}

int MemoryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

// Checks nothing itself: the caller makes sure that the store is alive and the row in range, as
// data() does. The reference is for immediate use, since the next change of the store's list may
// outdate it.
const MemoryEntry &MemoryListModel::entry(int row) const
{
    return m_store->memories().at(m_rows.at(row));
}

QVariant MemoryListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || !m_store)
        return {};
    const MemoryEntry &e = entry(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return e.text;
    case Qt::AccessibleTextRole:
        return e.source + QStringLiteral(": ") + e.text;
    case SourceRole:
        return e.source;
    case IdRole:
        return e.id;
    default:
        return {};
    }
}

MemoryCardDelegate::MemoryCardDelegate(QListView *view) : QStyledItemDelegate(view), m_view(view) {}

// Uses only the top and right edges of `rowRect`, so the row with its gap, as in editorEvent(),
// and the card without it, as in paint(), give the same place. For a row 300 pixels wide at x 0
// and a label 20 wide, w is 28 and the button starts at 299 - 10 - 28 + 4 = 265. The 4 extra
// pixels on each side enlarge the click area while the centred word stays at the inset.
QRect MemoryCardDelegate::forgetRect(const QRect &rowRect) const
{
    const QFontMetrics fm(forgetFont());
    const int w = fm.horizontalAdvance(kForget) + 8;
    const int h = fm.height() + 4;
    return {rowRect.right() - kInset - w + 4, rowRect.top() + kInset - 2, w, h};
}

// Keeps the button's strip free over the whole height of the card, not only beside the title. In
// the same example the width is 300 - 20 - 8 - 20 = 252, so the text ends at x 262, before the
// button at 265.
int MemoryCardDelegate::textWidth(int rowWidth) const
{
    const int forgetW = QFontMetrics(forgetFont()).horizontalAdvance(kForget);
    return rowWidth - 2 * kInset - kButtonGap - forgetW;
}

QSize MemoryCardDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const int width = m_view->viewport()->width();
    // Line breaks depend on the width, so heights measured for another viewport width are dropped.
    if (width != m_sizesWidth) {
        m_sizes.clear();
        m_sizesWidth = width;
    }
    const QUuid id = index.data(MemoryListModel::IdRole).toUuid();
    const auto cached = m_sizes.constFind(id);
    if (cached != m_sizes.constEnd())
        return *cached;
    const int tw = textWidth(width);
    const int h = kInset + wrappedHeight(sourceFont(), index.data(MemoryListModel::SourceRole).toString(), tw)
        + kLineGap + wrappedHeight(textFont(), index.data(Qt::DisplayRole).toString(), tw) + kInset;
    // With a title 15 pixels high and a text 48 high, h is 10 + 15 + 3 + 48 + 10 = 86. The row is
    // then 98 high with the gap below its card, or 86 when it is the last.
    const bool last = index.row() == index.model()->rowCount() - 1;
    const QSize size(width, h + (last ? 0 : kCardGap));
    m_sizes.insert(id, size);
    return size;
}

void MemoryCardDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const bool last = index.row() == index.model()->rowCount() - 1;
    QRect card = option.rect;
    // The gap belongs to the row's rectangle, so it is taken off again to stay unpainted.
    if (!last)
        card.setBottom(card.bottom() - kCardGap);
    Painting::fillRounded(*p, QRectF(card), 10, TalvikTheme::surface);
    // The ring marks the memory the Delete key would forget, so it shows only while the list has
    // the focus.
    if ((option.state & QStyle::State_HasFocus) && m_view->hasFocus())
        Painting::strokeRounded(*p, QRectF(card), 10, TalvikTheme::brand, 2.0);

    const int tw = textWidth(card.width());
    const QString source = index.data(MemoryListModel::SourceRole).toString();
    const QString text = index.data(Qt::DisplayRole).toString();
    const int sourceH = wrappedHeight(sourceFont(), source, tw);
    drawWrapped(p, sourceFont(), TalvikTheme::brand, source, QPoint(card.left() + kInset, card.top() + kInset), tw);
    drawWrapped(p, textFont(), TalvikTheme::ink, text,
                QPoint(card.left() + kInset, card.top() + kInset + sourceH + kLineGap), tw);
    p->setFont(forgetFont());
    p->setPen(TalvikTheme::ink3);
    p->drawText(forgetRect(card), Qt::AlignCenter, kForget);
    p->restore();
}

bool MemoryCardDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                     const QModelIndex &index)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() == Qt::LeftButton && forgetRect(option.rect).contains(me->position().toPoint())) {
            // The id is taken out as a value, since the forgetting this sets off can reset the
            // model and outdate `index`.
            Q_EMIT forgetRequested(index.data(MemoryListModel::IdRole).toUuid());
            return true;
        }
    }
    return false;
}

MemoryPopoverContent::MemoryPopoverContent(AppState *app, QWidget *parent) : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("content.memory"));
    // Takes the frame's height: the list scrolls itself.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // Tab reaches the introduction; it is also heard with the search field,
    // where the popover puts the focus.
    QLabel *intro = RailContentParts::readableText(
        QStringLiteral("Talvik가 기억하는 회의 결정 사항과 메모를 확인하고, 원하는 항목은 바로 잊게 할 수 있습니다."),
        TalvikTheme::fontF(11.5), TalvikTheme::ink3, this);
    column->addWidget(intro);

    auto *searchRow = new QHBoxLayout;
    searchRow->setSpacing(6);
    m_search = new QLineEdit(this);
    m_search->setFont(TalvikTheme::font(12));
    m_search->setPlaceholderText(QStringLiteral("기억 검색..."));
    m_search->setAccessibleName(QStringLiteral("기억 검색"));
    m_search->setAccessibleDescription(intro->text());
    searchRow->addWidget(m_search, 1);
    auto *context = new FlatButton(QStringLiteral("문맥 제안 (Super+Shift+G)"), this);
    context->setFont(TalvikTheme::font(11, QFont::Medium));
    context->setColors(TalvikTheme::brand);
    context->setPadding(2, 4);
    context->setAccessibleName(QStringLiteral("문맥 제안"));
    connect(context, &QAbstractButton::clicked, this, [this] {
        if (m_app)
            ServiceLinks::toggleContextPanel(m_app);
    });
    searchRow->addWidget(context);
    column->addLayout(searchRow);

    // Needs a non-null `app`; only the later uses go through the guarded m_app.
    m_model = new MemoryListModel(app->barTools(), this);
    m_list = new QListView(this);
    m_list->setAccessibleName(QStringLiteral("기억 목록"));
    m_list->setAccessibleDescription(QStringLiteral("Delete 키를 누르면 선택한 기억을 잊습니다."));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->verticalScrollBar()->setSingleStep(20);
    // A resize lays the rows out again, which asks sizeHint() for heights at the new width.
    m_list->setResizeMode(QListView::Adjust);
    // Rows are laid out 50 at a time with the event loop running in between, so a long list does
    // not hold up the popover.
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(50);
    // Without a selection the view still keeps a current row, which the focus ring and the Delete
    // key work on.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    m_list->setMouseTracking(true);
    m_delegate = new MemoryCardDelegate(m_list);
    m_list->setItemDelegate(m_delegate);
    m_list->setModel(m_model);
    m_list->installEventFilter(this);
    // Entered by the keyboard, the list says the memory it is on.
    ListEntry::sayCurrentRowOnEntry(m_list);
    column->addWidget(m_list, 1);

    m_empty = plainLabel(
        QStringLiteral("저장된 기억이 없습니다. 회의를 요약하면 결정 사항과 할 일이 자동으로 정리됩니다."),
        TalvikTheme::font(12), TalvikTheme::ink3, this);
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(0, 16, 0, 16);
    m_empty->setObjectName(QStringLiteral("memory.empty"));
    column->addWidget(m_empty);
    column->addStretch(0);

    connect(m_search, &QLineEdit::textChanged, m_model, &MemoryListModel::setQuery);
    connect(m_delegate, &MemoryCardDelegate::forgetRequested, this, [this](const QUuid &id) {
        if (m_app)
            m_app->barTools()->forgetMemory(id);
    });
    // Covers the search and the store alike, as the model announces either change with a reset.
    connect(m_model, &QAbstractItemModel::modelReset, this, &MemoryPopoverContent::updateEmpty);
    // The model filled its rows before this connection existed, so the first state is set by hand.
    updateEmpty();
}

// Relies on the stretch being the column's last item: a widget added behind it in the constructor
// would get the stretch factor instead.
void MemoryPopoverContent::updateEmpty()
{
    const bool empty = m_model->rowCount() == 0;
    m_list->setVisible(!empty);
    m_empty->setVisible(empty);
    // The empty text sits at the top; the list takes the height.
    if (auto *column = qobject_cast<QVBoxLayout *>(layout()))
        column->setStretch(column->count() - 1, empty ? 1 : 0);
}

bool MemoryPopoverContent::eventFilter(QObject *o, QEvent *e)
{
    // Delete forgets the memory that has the keyboard focus in the list.
    // Backspace does not: after a click on a card it is meant for the search.
    if (o == m_list && e->type() == QEvent::KeyPress) {
        auto *ke = static_cast<QKeyEvent *>(e);
        const QModelIndex current = m_list->currentIndex();
        // A repeat is swallowed too, so it does not travel on to the list.
        if (ke->key() == Qt::Key_Delete && current.isValid() && m_app) {
            // One memory per press: a held key's repeats forget no more.
            if (!ke->isAutoRepeat())
                m_app->barTools()->forgetMemory(current.data(MemoryListModel::IdRole).toUuid());
            return true;
        }
    }
    return QWidget::eventFilter(o, e);
}
