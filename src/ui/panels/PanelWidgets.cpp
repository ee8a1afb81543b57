/*
 * Builds the small widgets and layout rows that a floating panel is put together from. PanelField
 * draws the backdrop and focus ring around a frameless QLineEdit, which does the editing and holds
 * the focus. panelHeader() and inputRow() return layouts that the caller still has to add to its
 * own. inputRow() leads Return and the button to one submit callback, so both ways act alike.
 */
#include "ui/panels/PanelWidgets.h"

#include "ui/AccessibleText.h"
#include "ui/Icons.h"
#include "ui/Painting.h"
#include "ui/PlainLabel.h"
#include "ui/TalvikTheme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>

void PanelButton::keyPressEvent(QKeyEvent *e)
{
    // Return activates a focused button as Space does.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && e->modifiers() == Qt::NoModifier) {
        // Once per press: a held key's repeats do not click again.
        if (isEnabled() && !e->isAutoRepeat())
            click();
        // Accepted also when nothing was clicked, so an ignored repeat does not travel on to the
        // parent widget.
        e->accept();
        return;
    }
    FlatButton::keyPressEvent(e);
}

PanelButton *primaryButton(const QString &text, QWidget *parent)
{
    auto *b = new PanelButton(text, parent);
    b->setFont(TalvikTheme::fontF(12.5, QFont::DemiBold));
    b->setColors(TalvikTheme::white, TalvikTheme::brand);
    b->setRadius(10);
    b->setPadding(14);
    b->setButtonHeight(36);
    return b;
}

PanelField::PanelField(const QString &placeholder, const QString &accessibleName, QWidget *parent) : QWidget(parent)
{
    setFixedHeight(36);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    m_edit = new QLineEdit(this);
    m_edit->setFrame(false);
    m_edit->setFont(TalvikTheme::font(13));
    m_edit->setPlaceholderText(placeholder);
    m_edit->setAccessibleName(accessibleName);
    QPalette pal = m_edit->palette();
    pal.setColor(QPalette::Base, TalvikTheme::surface);
    pal.setColor(QPalette::Text, TalvikTheme::ink);
    pal.setColor(QPalette::PlaceholderText, TalvikTheme::ink3);
    m_edit->setPalette(pal);
    // The focus sits in the line edit, so a filter on it tells this widget when its ring must be
    // drawn or removed.
    m_edit->installEventFilter(this);
    connect(m_edit, &QLineEdit::returnPressed, this, &PanelField::submitted);
    row->addWidget(m_edit);
    // setFocus() on the field thus lands in the line edit.
    setFocusProxy(m_edit);
}

bool PanelField::eventFilter(QObject *o, QEvent *e)
{
    if (o == m_edit && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut))
        update();
    // The event is only watched; the base class returns false, so the line edit still handles it.
    return QWidget::eventFilter(o, e);
}

void PanelField::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Painting::fillRounded(p, rect(), 10, TalvikTheme::surface);
    // The focus ring, as on the flat buttons.
    if (m_edit->hasFocus())
        Painting::strokeRounded(p, rect(), 10, TalvikTheme::brand, 2.0);
}

CapsuleLabel::CapsuleLabel(const QFont &font, const QColor &color, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 8, 3);
    m_label = plainLabel(QString(), font, color, this);
    row->addWidget(m_label);
    // Maximum lets the capsule shrink but not grow past its size hint.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void CapsuleLabel::setText(const QString &text, int maxTextWidth)
{
    m_text = text;
    const QFontMetrics fm(m_label->font());
    // Line breaks become spaces before measuring, so that the elided text can be compared with
    // this same string below.
    const QString oneLine = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    m_label->setText(fm.elidedText(oneLine, Qt::ElideRight, maxTextWidth));
    // Screen readers get the whole text, also where the line is cut short.
    AccessibleText::setName(m_label, oneLine);
    // A tooltip is set only when something was cut; equal strings clear one left from an earlier,
    // longer text.
    m_label->setToolTip(m_label->text() == oneLine ? QString() : plainToolTip(text));
}

void CapsuleLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Painting::fillCapsule(p, rect(), TalvikTheme::surface);
}

namespace {

QLabel *headerSymbol(const QString &sfSymbolName, QWidget *parent)
{
    auto *l = new QLabel(parent);
    // Rendered for the parent's pixel ratio, so the symbol stays sharp on scaled screens; without
    // a parent the ratio is 1.
    l->setPixmap(Icons::pixmap(sfSymbolName, TalvikTheme::brand, 15, parent ? parent->devicePixelRatioF() : 1.0));
    l->setFixedSize(16, 16);
    return l;
}

} // namespace

QHBoxLayout *panelHeader(const QString &sfSymbolName, const QString &title, QWidget *parent)
{
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->setContentsMargins(0, 0, 22, 0);
    header->addWidget(headerSymbol(sfSymbolName, parent));
    header->addWidget(plainLabel(title, TalvikTheme::font(14, QFont::DemiBold), TalvikTheme::ink, parent));
    header->addStretch(1);
    return header;
}

QHBoxLayout *inputRow(PanelField *field, PanelButton *button, QObject *context, const std::function<void()> &submit,
                      const std::function<void()> &textChanged)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(field, 1);
    row->addWidget(button);
    // Each connection keeps its own copy of the callback, so the caller's function objects may go;
    // the connections end when context is destroyed.
    QObject::connect(field, &PanelField::submitted, context, submit);
    QObject::connect(button, &QAbstractButton::clicked, context, submit);
    QObject::connect(field->lineEdit(), &QLineEdit::textChanged, context, textChanged);
    return row;
}
