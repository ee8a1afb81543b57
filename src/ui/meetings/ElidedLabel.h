#pragma once

#include <QLabel>

// A one-line plain label that shows as much of its text as its width allows,
// ending in "…" when cut. It asks for the whole text's width and accepts less.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    void setFullText(const QString &text);
    QString fullText() const { return m_full; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    void updateShown();

    QString m_full;
};
