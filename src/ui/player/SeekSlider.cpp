#include "ui/player/SeekSlider.h"

#include "core/Formatters.h"
#include "ui/Announcer.h"

#include <QAccessibleWidget>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace {

// The slider whose value changes are kept from a screen reader, and the
// update handler that was in place before (none: Qt's own delivery).
const QObject *g_quietSlider = nullptr;
QAccessible::UpdateHandler g_handlerBefore = nullptr;

void dropQuietValueChange(QAccessibleEvent *event)
{
    if (event->type() == QAccessible::ValueChanged && event->object() == g_quietSlider)
        return;
    if (g_handlerBefore) {
        g_handlerBefore(event);
        return;
    }
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(dropQuietValueChange);
}

// Runs `change` with the value changes of `slider` kept from a screen
// reader (nested calls run inside the outer one).
template <typename Change> void withoutValueEvents(const QObject *slider, Change &&change)
{
    if (!QAccessible::isActive() || g_quietSlider) {
        change();
        return;
    }
    g_quietSlider = slider;
    g_handlerBefore = QAccessible::installUpdateHandler(dropQuietValueChange);
    change();
    QAccessible::installUpdateHandler(g_handlerBefore);
    g_handlerBefore = nullptr;
    g_quietSlider = nullptr;
}

// A slider whose value is a time: read in words, and given to assistive
// tools in seconds rather than in the milliseconds the slider counts.
class SeekSliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit SeekSliderAccessible(SeekSlider *s) : QAccessibleWidget(s, QAccessible::Slider) {}

    SeekSlider *slider() const { return static_cast<SeekSlider *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return slider()->spokenValue();
        return QAccessibleWidget::text(t);
    }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QVariant currentValue() const override { return std::floor(slider()->value() / 1000.0); }
    void setCurrentValue(const QVariant &value) override
    {
        bool ok = false;
        const double seconds = value.toDouble(&ok);
        if (!ok || !std::isfinite(seconds))
            return;
        const int ms = int(std::clamp(seconds * 1000.0, 0.0, double(slider()->maximum())));
        withoutValueEvents(slider(), [this, ms] { slider()->setValue(ms); });
    }
    QVariant maximumValue() const override { return std::floor(slider()->maximum() / 1000.0); }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 1.0; }
};

QAccessibleInterface *seekSliderFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("SeekSlider") && object && object->isWidgetType())
        return new SeekSliderAccessible(static_cast<SeekSlider *>(object));
    return nullptr;
}

} // namespace

SeekSlider::SeekSlider(QWidget *parent) : QSlider(Qt::Horizontal, parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(seekSliderFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setRange(0, 1000);
    setSingleStep(1000);
    setPageStep(10000);
    // A drag seeks as it goes. Every other change of the value is the
    // user's (a key, a click on the groove, the wheel, an assistive tool):
    // playback's own moves and the range's are made with the signals
    // blocked. What the user sets is told in words at once; a drag tells
    // where it was let go.
    connect(this, &QSlider::sliderMoved, this, [this](int ms) { Q_EMIT positionChosen(ms / 1000.0); });
    connect(this, &QSlider::sliderReleased, this, &SeekSlider::sayValue);
    connect(this, &QSlider::valueChanged, this, [this](int ms) {
        if (isSliderDown())
            return;
        Q_EMIT positionChosen(ms / 1000.0);
        sayValue();
    });
}

void SeekSlider::sayValue()
{
    describeValue();
    // Qt 6.4 hands a screen reader a changed description as a reference to
    // the slider rather than as its text, which the reader cannot speak:
    // the words are said as a notification.
    if (hasFocus())
        Announcer::say(this, spokenValue());
}

bool SeekSlider::event(QEvent *event)
{
    // The value's own change event makes a screen reader read the bare
    // number ("19"): the keys, the wheel and the mouse change the value
    // without it, and the words are said in its place.
    bool handled = false;
    withoutValueEvents(this, [&] { handled = QSlider::event(event); });
    return handled;
}

void SeekSlider::focusInEvent(QFocusEvent *event)
{
    // Set before the reader asks what has the focus: it hears the time in
    // words beside the value's number.
    describeValue();
    QSlider::focusInEvent(event);
}

void SeekSlider::describeValue()
{
    const QString words = spokenValue();
    if (accessibleDescription() != words)
        setAccessibleDescription(words);
}

void SeekSlider::setTotal(double seconds)
{
    m_total = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    const double d = std::max(m_total, 1.0);
    const int maximum = int(std::min(d * 1000.0, double(std::numeric_limits<int>::max())));
    if (maximum == this->maximum())
        return;
    // A shorter range moves the value in: that is no change the user made.
    if (value() > maximum)
        setValueQuietly(maximum);
    const QSignalBlocker block(this);
    setMaximum(maximum);
}

void SeekSlider::showPosition(double seconds)
{
    if (isSliderDown())
        return;
    setValueQuietly(std::isfinite(seconds) ? int(std::clamp(seconds * 1000.0, 0.0, double(maximum()))) : 0);
}

QString SeekSlider::spokenValue(double current, double total)
{
    const QString now = Formatters::spokenClock(current);
    if (!(std::isfinite(total) && total > 0))
        return now;
    return Formatters::spokenClock(total) + QStringLiteral(" 중 ") + now;
}

QString SeekSlider::spokenValue() const
{
    return spokenValue(value() / 1000.0, m_total);
}

void SeekSlider::setValueQuietly(int ms)
{
    if (ms == value())
        return;
    // Playback moves the slider many times a second: a screen reader that
    // heard each step would read nothing else.
    const QSignalBlocker block(this);
    withoutValueEvents(this, [this, ms] { setValue(ms); });
}
