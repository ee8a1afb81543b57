#pragma once

#include <QWidget>

// A labelled level meter in a small capsule: the caption and a 44 x 5 px
// meter whose fill is the level's share of the width, at least 3 px. In a
// crowded row the meter gives up width first, down to 16 px. A screen reader
// reads it as a bar: the caption and the level in percent.
class AudioMeterChip : public QWidget {
    Q_OBJECT
public:
    explicit AudioMeterChip(const QString &label = {}, QWidget *parent = nullptr);

    static constexpr int meterWidth = 44;
    static constexpr int minimumMeterWidth = 16;
    static constexpr int meterHeight = 5;
    // The level as a screen reader reads it, in whole percent of 0..1
    // (clamped): 40 and "40%" for 0.4.
    static int levelPercent(float level);
    static QString levelText(float level);
    // Width of the meter's fill for a level (0..1, not clamped here).
    static double fillWidth(float level);

    QString label() const { return m_label; }
    float level() const { return m_level; }
    bool dimmed() const { return m_dimmed; }
    void setLabel(const QString &label);
    void setLevel(float level);
    void setDimmed(bool dimmed);

    QColor labelColor() const;
    QColor fillColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_label;
    float m_level = 0;
    bool m_dimmed = false;
};
