#include "ui/filters/SearchField.h"

#include "model/Filters.h"
#include "ui/common/Appearance.h"
#include "ui/common/Spinner.h"
#include "ui/common/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace corvellane {

SearchField::SearchField(Filters& filters, QWidget* parent)
    : QWidget(parent)
    , m_filters(filters)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* glass = new QLabel(this);
    glass->setPixmap(Symbols::icon(u"magnifyingglass", Appearance::sidebarLabel, 14).pixmap(14, 14));
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("contentSearch"));
    m_edit->setPlaceholderText(tr("forest, sign, Krak\u00F3w\u2026"));
    m_edit->setClearButtonEnabled(false);
    m_edit->setText(m_filters.query());
    m_spinner = new Spinner(14, this);
    m_clear = new QToolButton(this);
    m_clear->setObjectName(QStringLiteral("clearSearch"));
    m_clear->setAutoRaise(true);
    m_clear->setFocusPolicy(Qt::NoFocus);
    m_clear->setIcon(Symbols::icon(u"xmark.circle.fill", Appearance::sidebarLabel, 14));
    m_clear->setToolTip(tr("Clear the search"));
    m_clear->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
    row->addWidget(glass);
    row->addWidget(m_edit, 1);
    row->addWidget(m_spinner);
    row->addWidget(m_clear);

    // Every edit writes the query at once; the model waits for a pause before searching.
    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString& text) { m_filters.setQuery(text); });
    connect(m_clear, &QToolButton::clicked, this, [this] { m_filters.setQuery(QString()); });
    connect(&m_filters, &Filters::queryChanged, this, [this] {
        if (m_edit->text() != m_filters.query())
            m_edit->setText(m_filters.query());
        refresh();
    });
    connect(&m_filters, &Filters::isSearchingChanged, this, &SearchField::refresh);
    refresh();
}

void SearchField::refresh()
{
    const bool searching = m_filters.isSearching();
    m_spinner->setVisible(searching);
    m_clear->setVisible(!searching && !m_filters.query().isEmpty());
}

} // namespace corvellane
