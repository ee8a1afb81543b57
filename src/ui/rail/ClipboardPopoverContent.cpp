/*
 * Shows a switch for the clipboard history and, depending on it, either an explanation or a
 * searchable list. The store owns the state: a toggle writes to it, and its change signal comes
 * back to syncSwitch(), which shows the right part and calls refresh(). refresh() also runs on new
 * entries and on typing; it filters through matching() into m_shown and refills a pool of row
 * widgets. Row buttons find their entry by position in m_shown, so row order and m_shown must stay
 * in step.
 */
#include "ui/rail/ClipboardPopoverContent.h"

#include "app/AppState.h"
#include "core/Formatters.h"
#include "core/TextRules.h"
#include "ui/AccessibleText.h"
#include "ui/FlatButton.h"
#include "ui/PlainLabel.h"
#include "ui/TalvikTheme.h"
#include "ui/rail/RailContentParts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

// One history card: the text in at most three lines, the copy time, the
// favourite star and "복사". Rows are kept and refilled as the list changes.
class ClipboardRow : public QWidget {
public:
    // Builds an empty card: setItem() must fill it before it is seen, and refresh() connects its
    // buttons, since the row knows neither the store nor its own position.
    explicit ClipboardRow(QWidget *parent) : QWidget(parent)
    {
        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        QBoxLayout *col = nullptr;
        QWidget *card = RailContentParts::card(10, 6, &col, this);
        outer->addWidget(card);

        m_text = new ClampedTextLabel(3, TalvikTheme::fontF(12.5), TalvikTheme::ink, card);
        col->addWidget(m_text);

        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        m_date = plainLabel(QString(), TalvikTheme::fontF(10.5), TalvikTheme::ink3, card);
        row->addWidget(m_date);
        row->addStretch(1);
        // A toggle: its name stays, its checked state tells a screen reader
        // whether the entry is a favourite, and is told as it changes.
        m_star = new FlatButton(QString(), card);
        m_star->setCheckable(true);
        m_star->setSquare(22);
        m_star->setRadius(5);
        row->addWidget(m_star);
        m_copy = RailContentParts::textButton(QStringLiteral("복사"), TalvikTheme::font(11, QFont::Medium),
                                              TalvikTheme::brand, card);
        row->addWidget(m_copy);
        col->addLayout(row);
    }

    void setItem(const ClipboardItem &item)
    {
        // Must come before the button names are set below: they are read back from this label, and
        // a reused row would otherwise name its previous entry.
        m_text->setText(item.text);
        m_date->setText(Formatters::shortDate(item.copiedAt));
        m_star->setSymbol(item.isFavorite ? QStringLiteral("star.fill") : QStringLiteral("star"), 11);
        m_star->setSymbolColor(item.isFavorite ? TalvikTheme::brand : TalvikTheme::ink3);
        // The buttons say which entry they act on: the start of its text, as
        // the row's text gives it to a screen reader.
        const QString entry = m_text->accessibleName();
        // A click flips a checkable button by itself, so the state is set again from the entry,
        // which keeps star, colour and checked state in agreement.
        m_star->setChecked(item.isFavorite);
        AccessibleText::setName(m_star, QStringLiteral("즐겨찾기: ") + entry);
        AccessibleText::setName(m_copy, QStringLiteral("복사: ") + entry);
    }

    ClampedTextLabel *m_text;
    QLabel *m_date;
    FlatButton *m_star;
    FlatButton *m_copy;
};

// `app` must not be null, as the store is fetched from it in the initialiser list. Both are kept
// as plain pointers and have to outlive this widget's use of them.
ClipboardPopoverContent::ClipboardPopoverContent(AppState *app, QWidget *parent)
    : QWidget(parent), m_app(app), m_store(app->barTools())
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(12);

    m_switch = new QCheckBox(QStringLiteral("클립보드 기록 켜기 (메모리 전용 · 디스크 미저장)"), this);
    m_switch->setAccessibleName(m_switch->text());
    m_switch->setFont(TalvikTheme::fontF(11.5));
    root->addWidget(m_switch);

    m_explanation = RailContentParts::readableText(
        QStringLiteral("보안을 위해 클립보드 기록은 기본 꺼짐 상태입니다. 켜면 앱 실행 중에만 메모리에 "
                       "임시 보관되며 비밀번호 관리자 항목은 자동 제외됩니다."),
        TalvikTheme::fontF(11.5), TalvikTheme::ink3, this);

    m_explanation->setContentsMargins(0, 10, 0, 10);
    root->addWidget(m_explanation);

    // Holds everything that belongs to the switched-on state, so syncSwitch() can show or hide
    // search field, note and rows with one call.
    m_onPart = new QWidget(this);
    auto *on = new QVBoxLayout(m_onPart);
    on->setContentsMargins(0, 0, 0, 0);
    on->setSpacing(12);
    m_search = RailContentParts::field(QStringLiteral("복사한 내용 검색..."), QStringLiteral("복사한 내용 검색"), 12,
                                       m_onPart);
    on->addWidget(m_search);
    m_empty = plainLabel(QStringLiteral("클립보드 기록이 없습니다. 텍스트를 복사하면 여기에 자동으로 쌓입니다."),
                         TalvikTheme::font(12), TalvikTheme::ink3, m_onPart);
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(0, 16, 0, 16);
    on->addWidget(m_empty);
    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(12);
    on->addLayout(m_rowsLayout);
    root->addWidget(m_onPart);
    root->addStretch(1);

    connect(m_switch, &QCheckBox::toggled, this, [this](bool on) { m_store->setClipboardMonitoringEnabled(on); });
    connect(m_store, &BarToolsStore::clipboardMonitoringEnabledChanged, this, &ClipboardPopoverContent::syncSwitch);
    connect(m_store, &BarToolsStore::clipboardItemsChanged, this, &ClipboardPopoverContent::refresh);
    connect(m_search, &QLineEdit::textChanged, this, &ClipboardPopoverContent::refresh);
    // Comes last because it touches the widgets created above; it also does the first fill of the
    // list.
    syncSwitch();
}

QString ClipboardPopoverContent::query() const
{
    return m_search->text();
}

QList<ClipboardItem> ClipboardPopoverContent::matching(const QList<ClipboardItem> &items, const QString &query)
{
    QList<ClipboardItem> out;
    const bool all = TextRules::isBlank(query);
    const QString key = all ? QString() : BarToolsStore::clipboardSearchKey(query);
    for (const ClipboardItem &i : items) {
        // The limit counts matches, not entries looked at. With 40 entries of which 30 match, the
        // first 25 matches are returned and the scan stops there.
        if (out.size() == kMaxRows)
            break;
        // Entries carry their text folded once when taken; only the query is folded here.
        const bool match = all || (i.searchKey.isEmpty() ? TextRules::containsFolded(i.text, query)
                                                         : i.searchKey.contains(key));
        if (match)
            out.append(i);
    }
    return out;
}

void ClipboardPopoverContent::syncSwitch()
{
    const bool on = m_store->clipboardMonitoringEnabled();
    {
        // setChecked() would emit toggled, and the handler would write the value straight back to
        // the store. The braces end the block right after, so the user's own clicks still get
        // through.
        const QSignalBlocker block(m_switch);
        m_switch->setChecked(on);
    }
    m_explanation->setVisible(!on);
    // While off, the explanation is heard with the switch, which the
    // popover's first Tab reaches.
    AccessibleText::setDescription(m_switch, on ? QString() : m_explanation->text());
    m_onPart->setVisible(on);
    refresh();
}

void ClipboardPopoverContent::refresh()
{
    // The rows are already hidden along with m_onPart, so only m_shown needs emptying.
    // shownItems() then reports nothing, and the index checks in the row buttons fail.
    if (!m_store->clipboardMonitoringEnabled()) {
        m_shown.clear();
        return;
    }
    m_shown = matching(m_store->clipboardItems(), m_search->text());
    // The pool grows to the longest list shown so far and never shrinks; matching() caps it at
    // kMaxRows. With 3 rows and 5 matches, rows 3 and 4 are added here.
    while (m_rows.size() < m_shown.size()) {
        auto *row = new ClipboardRow(m_onPart);
        const int index = int(m_rows.size());
        // The handler keeps the row's position, not its entry, because the row is refilled as the
        // list changes. The entry is looked up at the click, and the check covers a list that has
        // become shorter.
        connect(row->m_star, &QAbstractButton::clicked, this, [this, index] {
            if (index < m_shown.size())
                m_store->toggleFavoriteClipboard(m_shown.at(index).id);
        });
        connect(row->m_copy, &QAbstractButton::clicked, this, [this, index] {
            if (index >= m_shown.size())
                return;
            m_store->copyClipboardItem(m_shown.at(index));
            m_app->showToast(QStringLiteral("클립보드에 복사했습니다."));
        });
        m_rowsLayout->addWidget(row);
        m_rows.append(row);
    }
    // Runs over the whole pool, not just the matches, so leftovers are hidden: with 5 rows and 2
    // matches, rows 2 to 4 disappear. A row is filled before it is made visible, so it does not
    // appear with an older entry.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (i < m_shown.size())
            m_rows.at(i)->setItem(m_shown.at(i));
        m_rows.at(i)->setVisible(i < m_shown.size());
    }
    m_empty->setVisible(m_shown.isEmpty());
}
