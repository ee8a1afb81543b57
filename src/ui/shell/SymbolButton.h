#pragma once

#include <QAbstractButton>
#include <QColor>

// A plain button drawing one symbol centred in a fixed frame, optionally on a
// rounded background. Its whole frame takes the click; it takes the focus by
// Tab and then shows the focus ring.
class SymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    SymbolButton(const QString &symbol, int symbolPx, QSize frame, QWidget *parent = nullptr);

    void setSymbol(const QString &symbol);
    QString symbol() const { return m_symbol; }
    void setSymbolColor(const QColor &c);
    void setSymbolPx(int px);
    // A rounded background; an invalid colour draws none.
    void setBackground(const QColor &color, qreal radius);

    QSize sizeHint() const override { return m_frame; }
    QSize minimumSizeHint() const override { return m_frame; }

protected:
    void paintEvent(QPaintEvent *) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    QString m_symbol;
    int m_symbolPx;
    QSize m_frame;
    QColor m_color;
    QColor m_background;
    qreal m_radius = 0;
};

// Symbol sizes: the icon font's glyphs sit inside a padded em box, so a
// symbol of the nominal text size is drawn a little larger.
inline int symbolPx(double nominal)
{
    return int(nominal * 1.3 + 0.5);
}
