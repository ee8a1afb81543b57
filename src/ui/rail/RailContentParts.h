#pragma once

#include "ui/ReadableLabel.h"
#include "ui/meetings/ElidedLabel.h"

#include <QColor>
#include <QFont>
#include <QStringList>
#include <QWidget>

class FlatButton;
class QAbstractButton;
class QBoxLayout;
class QButtonGroup;
class QLabel;
class QLineEdit;
class SegmentedChoice;

// Small parts shared by the rail's popover contents: the segmented tab
// control, the surface card, the bordered one-line field, a text that Tab
// reaches (whole or elided to one line) and a text clamped to a number of
// lines.
namespace RailContentParts {

// A rounded card on the surface colour with an inner margin; add its content
// to the returned layout (a column with `spacing` between items).
QWidget *card(int margin, int spacing, QBoxLayout **content, QWidget *parent, qreal radius = 10);

// A borderless text button (an accessible name equal to its text).
FlatButton *textButton(const QString &text, const QFont &font, const QColor &color, QWidget *parent);

// A bordered one-line text field with a placeholder and an accessible name.
QLineEdit *field(const QString &placeholder, const QString &accessibleName, double fontPx, QWidget *parent);

// A wrapping plain text that Tab and a screen reader reach (a ReadableLabel):
// what a popover says about itself or in place of a list.
ReadableLabel *readableText(const QString &text, const QFont &font, const QColor &color, QWidget *parent);

} // namespace RailContentParts

// A segmented control: one row of segments, exactly one checked, as one
// Tab stop whose arrow keys move and choose (see SegmentedChoice); each
// segment is a radio button named by its title.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    SegmentedControl(const QStringList &titles, const QString &accessibleName, QWidget *parent = nullptr);
    int current() const { return m_current; }
    void setCurrent(int index);
    QAbstractButton *segment(int index) const;

Q_SIGNALS:
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    SegmentedChoice *m_choice = nullptr;
    int m_current = 0;
};

// Plain text shown in at most `maxLines` lines of the widget's width, the
// last one elided. Only the start of the text that those lines can show is
// ever laid out, so a copied log of megabytes costs no more than a sentence.
class ClampedTextLabel : public QWidget {
    Q_OBJECT
public:
    ClampedTextLabel(int maxLines, const QFont &font, const QColor &color, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }
    // The lines as drawn at the current width.
    QStringList displayedLines() const;

    // The lines of `text` at `width`, at most `maxLines`, the last elided when
    // more text follows.
    static QStringList clamp(const QString &text, const QFont &font, int width, int maxLines);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    const QStringList &linesFor(int width) const;

    int m_maxLines;
    QColor m_color;
    QString m_text;
    mutable int m_cachedWidth = -1;
    mutable QStringList m_cachedLines;
};
