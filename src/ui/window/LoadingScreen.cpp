#include "ui/window/LoadingScreen.h"

#include "photos/PhotoLibrary.h"
#include "ui/common/Appearance.h"
#include "ui/common/Spinner.h"

#include <QLabel>
#include <QVBoxLayout>

namespace corvellane {

LoadingScreen::LoadingScreen(PhotoLibrary& library, QWidget* parent)
    : QWidget(parent)
    , m_library(library)
{
    setObjectName(QStringLiteral("loading"));
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(new Spinner(28, this), 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    m_text = new QLabel(text(std::nullopt), this);
    m_text->setObjectName(QStringLiteral("loadingText"));
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignCenter);
    Appearance::setTextColour(m_text, Appearance::chromeSecondary);
    layout->addWidget(m_text);
    layout->addStretch(1);
    connect(&m_refresh, &ClockTimer::timeout, this, [this] {
        refresh();
        if (isVisible())
            m_refresh.start();
    });
}

QString LoadingScreen::text(std::optional<qint64> read, const QLocale& locale)
{
    if (!read || *read <= 0)
        return tr("Loading library\u2026");
    return tr("Reading photos\u2026 %1").arg(locale.toString(*read));
}

QString LoadingScreen::currentText() const
{
    return m_text->text();
}

void LoadingScreen::refresh()
{
    const PhotoService* service = m_library.service();
    const QString now = text(service ? service->loadProgress() : std::nullopt);
    if (m_text->text() != now)
        m_text->setText(now);
}

void LoadingScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
    m_refresh.start();
}

void LoadingScreen::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_refresh.stop();
}

} // namespace corvellane
