#pragma once

#include <QFrame>

class QLabel;

// A notice across the top of the main window that stays while a store could
// not be saved: why (from AppState::storeSaveProblem) and what to do. Hidden
// when the text is empty. Screen readers hear it as an alert, named by its
// text, whenever the text changes.
class StoreSaveBanner : public QFrame {
    Q_OBJECT
public:
    explicit StoreSaveBanner(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const;

private:
    QLabel *m_icon = nullptr;
    QLabel *m_label = nullptr;
};
