/*
 * Paints a small capsule with a caption and a level bar, and reports the same level to screen
 * readers as a percentage. Callers push the level, caption and dimming in through setters, which
 * repaint only on a real change. Painting and the accessible object both read that stored state,
 * so a reader gets the latest level on request. A caption change also alters the size hint, so it
 * triggers a new layout.
 */
#include "ui/meetings/AudioMeterChip.h"

#include "ui/Painting.h"
#include "ui/TalvikTheme.h"

#include <QAccessibleWidget>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// The meter as a screen reader sees it: a bar named by its caption
// whose value is the level in percent ("마이크", 40). Value changes send no
// events: the level moves many times a second, and a reader asks for the
// value when the user reaches the meter.
class AudioMeterAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AudioMeterAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::ProgressBar) {}

    AudioMeterChip *chip() const { return static_cast<AudioMeterChip *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        // A level of 0.4 reads as "40%" here, while currentValue() gives the bare number 40.
        if (t == QAccessible::Value)
            return AudioMeterChip::levelText(chip()->level());
        return QAccessibleWidget::text(t);
    }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QVariant currentValue() const override { return AudioMeterChip::levelPercent(chip()->level()); }
    // The meter only displays, so a value set by a client is ignored.
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }
};

// The class name check makes the cast in chip() valid; null lets Qt try other factories and base
// class names.
QAccessibleInterface *audioMeterFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("AudioMeterChip") && object && object->isWidgetType())
        return new AudioMeterAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

static constexpr int kPadX = 8;
static constexpr int kSpacing = 6;
static constexpr int kHeight = 26;

AudioMeterChip::AudioMeterChip(const QString &label, QWidget *parent) : QWidget(parent), m_label(label)
{
    static const bool installed = [] {
        QAccessible::installFactory(audioMeterFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setFont(TalvikTheme::font(11, QFont::Medium));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Mouse events go to whatever lies beneath, so the chip never blocks a click.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(label); // painted, so named for screen readers
}

int AudioMeterChip::levelPercent(float level)
{
    // Levels outside 0 to 1 are clamped, so 1.7 gives 100 and -0.2 gives 0. NaN and infinities
    // give 0, because clamping leaves NaN as it is and rounding it has no defined result.
    return std::isfinite(level) ? int(std::lround(std::clamp(double(level), 0.0, 1.0) * 100.0)) : 0;
}

QString AudioMeterChip::levelText(float level)
{
    return QString::number(levelPercent(level)) + QLatin1Char('%');
}

double AudioMeterChip::fillWidth(float level)
{
    // The 3 px floor leaves a small stub visible at silence.
    return std::max(double(meterWidth) * double(level), 3.0);
}

void AudioMeterChip::setLabel(const QString &label)
{
    if (m_label == label)
        return;
    m_label = label;
    setAccessibleName(label); // painted, so named for screen readers
    updateGeometry();
    update();
}

void AudioMeterChip::setLevel(float level)
{
    if (m_level == level)
        return;
    m_level = level;
    update();
}

// Dimming only swaps the colours of caption and fill; the level goes on being stored and drawn.
void AudioMeterChip::setDimmed(bool dimmed)
{
    if (m_dimmed == dimmed)
        return;
    m_dimmed = dimmed;
    update();
}

QColor AudioMeterChip::labelColor() const
{
    return m_dimmed ? TalvikTheme::ink3 : TalvikTheme::ink2;
}

QColor AudioMeterChip::fillColor() const
{
    return m_dimmed ? TalvikTheme::ink3 : TalvikTheme::brand;
}

QSize AudioMeterChip::sizeHint() const
{
    const QFontMetrics fm(font());
    // A caption 30 px wide asks for 8 + 30 + 6 + 8 = 52 px plus the full meter.
    return {kPadX + fm.horizontalAdvance(m_label) + kSpacing + meterWidth + kPadX, kHeight};
}

QSize AudioMeterChip::minimumSizeHint() const
{
    // Only the meter gives way when space is short; the caption keeps its full width even at the
    // minimum.
    return sizeHint() - QSize(meterWidth - minimumMeterWidth, 0);
}

void AudioMeterChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The capsule keeps its fixed height and is centred if the widget is taller: in a height of 30
    // it starts at 2.
    const QRectF r(0, (height() - kHeight) / 2.0, width(), kHeight);
    Painting::fillCapsule(p, r, TalvikTheme::canvasBg);
    Painting::strokeCapsule(p, r, TalvikTheme::line, 1.0);
    const QFontMetrics fm(font());
    const int textW = fm.horizontalAdvance(m_label);
    p.setPen(labelColor());
    p.setFont(font());
    p.drawText(QRectF(kPadX, r.top(), textW + 1, kHeight), Qt::AlignVCenter | Qt::AlignLeft, m_label);
    // The meter takes what the caption and padding leave, within its limits. Each pixel below the
    // size hint narrows it by one down to the minimum; width beyond the hint stays empty.
    const int meterW = std::clamp(width() - (kPadX + textW + kSpacing + kPadX), minimumMeterWidth, meterWidth);
    const QRectF meter(kPadX + textW + kSpacing, r.center().y() - meterHeight / 2.0, meterW, meterHeight);
    Painting::fillCapsule(p, meter, TalvikTheme::line);
    QRectF fill = meter;
    // Scaled to the meter as drawn. For one 40 px wide, level 0.5 fills 20, 0.02 is raised from
    // 0.8 to 3, and 1.2 is cut from 48 to 40, so the fill never leaves its track.
    fill.setWidth(std::min(std::max(double(meterW) * double(m_level), 3.0), double(meterW)));
    Painting::fillCapsule(p, fill, fillColor());
}
