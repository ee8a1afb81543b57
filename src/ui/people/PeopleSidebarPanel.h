/*
 * Declares the form's four widgets as pointers that start null, with accessors that let other code
 * reach the same objects. `m_app` has no default, so the constructor must set it before `add()` or
 * `refreshCount()` runs.
 */
#pragma once

#include <QWidget>

class AppState;
class FlatButton;
class QLabel;
class QLineEdit;

// The people workspace's side panel: the quick-add form and the count line.
class PeopleSidebarPanel : public QWidget {
    Q_OBJECT
public:
    explicit PeopleSidebarPanel(AppState *app, QWidget *parent = nullptr);

    QLineEdit *nameField() const { return m_name; }
    QLineEdit *companyField() const { return m_company; }
    FlatButton *addButton() const { return m_add; }
    QLabel *countLabel() const { return m_count; }

private:
    void add();
    void refreshCount();

    AppState *m_app;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_company = nullptr;
    FlatButton *m_add = nullptr;
    QLabel *m_count = nullptr;
};
