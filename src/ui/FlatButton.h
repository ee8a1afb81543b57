#pragma once

#include <QAbstractButton>
#include <QColor>

#include <functional>

// A button drawn without system chrome: an optional symbol and a text on a
// filled, optionally outlined, rounded rectangle or capsule.
class FlatButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit FlatButton(const QString &text = {}, QWidget *parent = nullptr);

    void setColors(const QColor &foreground, const QColor &background = Qt::transparent,
                   const QColor &border = Qt::transparent);
    void setForeground(const QColor &c);
    void setBackground(const QColor &c);
    // Corner radius in px; a negative radius draws a capsule.
    void setRadius(qreal radius);
    void setPadding(int horizontal, int vertical = 0);
    // Height of the button; 0 sizes it to its content.
    void setButtonHeight(int h);
    // Square button of this side (icon only).
    void setSquare(int side);
    void setSymbol(const QString &sfSymbolName, int px);
    void setSymbolColor(const QColor &c);
    void setSpacing(int px);
    // Centres the content across a button wider than its content.
    void setCentered(bool centered);

    // A text drawn in place of text(), which stays the accessible name: for
    // a label that changes by the second, such as a running clock, which a
    // screen reader would otherwise be told of at every change. Empty draws
    // text().
    void setShownText(const QString &text);
    QString shownText() const { return m_shownText.isEmpty() ? text() : m_shownText; }

    // What the button acts on, made by `describe` each time a screen reader
    // asks for its description (the running recording it stops): nothing is
    // told as it changes. Reached by the keyboard, the button tells its
    // description anew once, so that a reader that kept the old one reads
    // it current.
    void setSpokenDescription(std::function<QString()> describe);
    QString spokenDescription() const;
    bool hasSpokenDescription() const { return bool(m_describe); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void keyPressEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;

private:
    std::function<QString()> m_describe;
    QString m_toldDescription;
    QColor m_fg;
    QColor m_bg = Qt::transparent;
    QColor m_border = Qt::transparent;
    QColor m_symbolColor;
    qreal m_radius = 0;
    int m_padX = 0;
    int m_padY = 0;
    int m_height = 0;
    int m_square = 0;
    int m_spacing = 6;
    QString m_shownText;
    QString m_symbol;
    int m_symbolPx = 12;
    bool m_centered = true;
    bool m_hover = false;
};
