#pragma once

#include "ui/FlatButton.h"

#include <QLineEdit>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;

// The small pieces both floating panels are built from.

// A flat button that Return activates as well as Space.
class PanelButton : public FlatButton {
    Q_OBJECT
public:
    using FlatButton::FlatButton;

protected:
    void keyPressEvent(QKeyEvent *e) override;
};

// The filled brand button beside an input field ("생성", "번역 발화").
PanelButton *primaryButton(const QString &text, QWidget *parent);

// A single-line field without frame on a rounded `surface` backdrop, 36 px
// high, with a focus ring. Return emits `submitted` whatever the text.
class PanelField : public QWidget {
    Q_OBJECT
public:
    PanelField(const QString &placeholder, const QString &accessibleName, QWidget *parent);
    QLineEdit *lineEdit() const { return m_edit; }

Q_SIGNALS:
    void submitted();

protected:
    void paintEvent(QPaintEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    QLineEdit *m_edit;
};

// A one-line text on a `surface` capsule (the meeting chip of a header).
class CapsuleLabel : public QWidget {
    Q_OBJECT
public:
    CapsuleLabel(const QFont &font, const QColor &color, QWidget *parent);
    // Shows `text` on one line, elided at the end beyond `maxTextWidth` px.
    void setText(const QString &text, int maxTextWidth);
    QString text() const { return m_text; }
    QLabel *label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    QLabel *m_label;
    QString m_text;
};

// A panel's header row: the brand-coloured symbol and the title, then a
// stretch after which the caller adds its own control. The right end leaves
// room for the panel's close button.
QHBoxLayout *panelHeader(const QString &sfSymbolName, const QString &title, QWidget *parent);

// The input row under a panel's header: `field`, and `button` beside it.
// Return in the field and a click on the button both call `submit`; every
// change of the field's text calls `textChanged`. Both run in `context`.
QHBoxLayout *inputRow(PanelField *field, PanelButton *button, QObject *context, const std::function<void()> &submit,
                      const std::function<void()> &textChanged);
