/*
 * Builds the sidebar's form for adding a person and the count of people below it. The name decides
 * whether the form can be sent; the company may stay empty. add() hands both texts to AppState and
 * does not touch the count, which refreshCount() sets when peopleChanged arrives.
 */
#include "ui/people/PeopleSidebarPanel.h"

#include "app/AppState.h"
#include "core/TextRules.h"
#include "ui/DividerLine.h"
#include "ui/FlatButton.h"
#include "ui/PlainLabel.h"
#include "ui/TalvikTheme.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

PeopleSidebarPanel::PeopleSidebarPanel(AppState *app, QWidget *parent) : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("PeopleSidebarPanel"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(14, 14, 14, 14);
    l->setSpacing(12);
    l->addWidget(plainLabel(QStringLiteral("빠른 사람 추가"), TalvikTheme::font(12, QFont::DemiBold), TalvikTheme::ink2, this));

    // The section's title names its fields; the placeholder is read as
    // their description.
    auto field = [this](const QString &name, const QString &placeholder) {
        auto *f = new QLineEdit(this);
        f->setPlaceholderText(placeholder);
        f->setAccessibleName(name);
        f->setFont(TalvikTheme::font(13));
        f->setClearButtonEnabled(false);
        return f;
    };
    m_name = field(QStringLiteral("추가할 사람의 이름"), QStringLiteral("이름"));
    m_name->setObjectName(QStringLiteral("personName"));
    l->addWidget(m_name);
    m_company = field(QStringLiteral("추가할 사람의 소속 / 회사"), QStringLiteral("소속 / 회사"));
    m_company->setObjectName(QStringLiteral("personCompany"));
    l->addWidget(m_company);

    m_add = new FlatButton(QStringLiteral("추가"), this);
    m_add->setObjectName(QStringLiteral("addPerson"));
    m_add->setAccessibleName(QStringLiteral("추가"));
    m_add->setFont(TalvikTheme::font(12, QFont::DemiBold));
    m_add->setColors(TalvikTheme::white, TalvikTheme::brand);
    m_add->setButtonHeight(32);
    m_add->setRadius(8);
    m_add->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_add, &QAbstractButton::clicked, this, &PeopleSidebarPanel::add);
    l->addWidget(m_add);
    l->addWidget(new DividerLine(TalvikTheme::lineSoft, Qt::Horizontal, this));

    m_count = plainLabel(QString(), TalvikTheme::font(11), TalvikTheme::ink3, this);
    m_count->setObjectName(QStringLiteral("peopleCount"));
    l->addWidget(m_count);
    l->addStretch(1);

    // The same blank test as in add(), so the button is enabled just when a click would get
    // through.
    auto updateEnabled = [this] { m_add->setEnabled(!TextRules::isBlank(m_name->text())); };
    connect(m_name, &QLineEdit::textChanged, this, updateEnabled);
    // textChanged does not fire for the initial empty field, so this call is what disables the
    // button at first.
    updateEnabled();
    connect(app, &AppState::peopleChanged, this, &PeopleSidebarPanel::refreshCount);
    // peopleChanged reports only later changes, so the label gets its first text here.
    refreshCount();
}

void PeopleSidebarPanel::add()
{
    // Tested here too, so that add() does not depend on the button's state.
    if (TextRules::isBlank(m_name->text()))
        return;
    // Both texts are passed as typed, with no trimming here, and before the fields are emptied
    // below.
    m_app->addPerson(m_name->text(), m_company->text());
    // Emptied whether or not a person was added (a name of line breaks adds nobody).
    m_name->clear();
    m_company->clear();
}

void PeopleSidebarPanel::refreshCount()
{
    // With three people the label reads "총 3명 등록됨".
    m_count->setText(QStringLiteral("총 %1명 등록됨").arg(m_app->people().size()));
}
