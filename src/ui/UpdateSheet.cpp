#include "ui/UpdateSheet.h"

#include "update/UpdateCheck.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace corvellane {

UpdateSheet::UpdateSheet(UpdateCheck& check, QWidget* parent)
    : QDialog(parent)
    , m_check(check)
    , m_text(new QLabel(this))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Check for Updates"));
    auto* layout = new QVBoxLayout(this);
    m_text->setWordWrap(true);
    layout->addWidget(m_text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(&m_check, &UpdateCheck::stateChanged, this, &UpdateSheet::showState);
    connect(this, &QDialog::finished, this, [this] { m_check.setPresenting(false); });
    showState();
}

void UpdateSheet::showState()
{
    switch (m_check.state()) {
    case UpdateCheck::State::idle:
    case UpdateCheck::State::checking:
        m_text->setText(tr("Checking for updates\u2026"));
        break;
    default:
        m_text->setText(m_check.message());
        break;
    }
}

} // namespace corvellane
