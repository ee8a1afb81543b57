/*
 * Draws a focusable plain-text label and answers a screen reader's questions about it. The first
 * label built registers a factory with Qt, which from then on supplies the accessible object for
 * each label; that object holds no text and reads the label anew on each call. The name comes from
 * the spoken-name function if it yields something, then from the widget's accessible name, then
 * from the text shown. Gaining focus repaints the label for its ring and may send one name-changed
 * event.
 */
#include "ui/ReadableLabel.h"

#include "ui/FocusRing.h"

#include <QAccessibleWidget>
#include <QPainter>

#include <algorithm>

namespace {

// The label as a screen reader sees it: static text whose characters the
// text interface hands out, focusable like the control it is.
class ReadableLabelAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ReadableLabelAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::StaticText) {}

    ReadableLabel *label() const { return static_cast<ReadableLabel *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const QString spoken = label()->spokenName();
            // An empty result means no spoken name is in use, so the answer falls through to the
            // fixed accessible name or the text.
            if (!spoken.isEmpty())
                return spoken;
        }
        if (t == QAccessible::Name && label()->accessibleName().isEmpty())
            return label()->text();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        // Read-only is added to the base state so that a reader doesn't offer a focusable text as
        // an edit field.
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // QAccessibleTextInterface: the whole text, no caret or selection of its own.
    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    // Offsets are forced into the text, so out-of-range requests give a shorter or empty string.
    // For "12345", (2, -1) becomes 2 to 5 and gives "345"; (4, 2) has its end raised to 4 and
    // gives "".
    QString text(int startOffset, int endOffset) const override
    {
        const QString all = label()->text();
        const int start = std::clamp(startOffset, 0, int(all.size()));
        const int end = endOffset < 0 ? int(all.size()) : std::clamp(endOffset, start, int(all.size()));
        return all.mid(start, end - start);
    }
    int characterCount() const override { return int(label()->text().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }
};

// Qt tries factories with each class name up an object's inheritance chain, so returning null for
// other names leaves them to the next factory. The name match is what makes the cast in label()
// valid.
QAccessibleInterface *readableLabelFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("ReadableLabel") && object && object->isWidgetType())
        return new ReadableLabelAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

ReadableLabel::ReadableLabel(QWidget *parent) : QLabel(parent)
{
    // A function-local static runs the lambda once per process, however many labels are built; a
    // second registration would be pointless.
    static const bool installed = [] {
        QAccessible::installFactory(readableLabelFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setTextFormat(Qt::PlainText);
    setFocusPolicy(Qt::StrongFocus);
}

void ReadableLabel::setTextInteractionFlags(Qt::TextInteractionFlags flags)
{
    QLabel::setTextInteractionFlags(flags);
    // QLabel gives a keyboard-selectable text click focus only.
    setFocusPolicy(Qt::StrongFocus);
}

void ReadableLabel::setSpokenName(std::function<QString()> name)
{
    m_spokenName = std::move(name);
}

QString ReadableLabel::spokenName() const
{
    return m_spokenName ? m_spokenName() : QString();
}

void ReadableLabel::paintEvent(QPaintEvent *e)
{
    QLabel::paintEvent(e);
    if (FocusRing::visible(this)) {
        // Around the text as laid out, with a little room, within the label.
        const int flags = int(alignment()) | (wordWrap() ? Qt::TextWordWrap : 0);
        // Measured with the label's own alignment and wrapping, so the ring hugs the words and not
        // the whole widget. A 100 by 16 text gets a 112 by 26 ring, cut to the label's edges where
        // it would not fit.
        const QRect text = fontMetrics().boundingRect(contentsRect(), flags, this->text());
        QPainter p(this);
        FocusRing::paint(p, QRectF(text.adjusted(-6, -5, 6, 5)).intersected(QRectF(rect())), 6);
    }
}

void ReadableLabel::focusInEvent(QFocusEvent *e)
{
    QLabel::focusInEvent(e);
    update();
    // Told before the focus itself (which follows this handler), only when
    // the value moved on since it was last told.
    const QString spoken = spokenName();
    // The told name is recorded only when an event is really sent. With no reader active it stays
    // old, so the first focus after one starts still announces the value.
    if (!spoken.isEmpty() && spoken != m_toldName && QAccessible::isActive()) {
        m_toldName = spoken;
        QAccessibleEvent changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

void ReadableLabel::focusOutEvent(QFocusEvent *e)
{
    QLabel::focusOutEvent(e);
    update();
}
