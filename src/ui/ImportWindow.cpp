#include "ui/ImportWindow.h"

#include <QLabel>
#include <QVBoxLayout>

namespace corvellane {

ImportWindow::ImportWindow(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QLatin1String(identifier));
    setWindowTitle(tr("Import from Folder"));
    resize(1100, 760);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(tr("Choose a folder of photos to review before they join the library."), this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

} // namespace corvellane
