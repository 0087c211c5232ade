#pragma once

#include <QObject>

namespace corvellane {

// Announces changes of one settings key, so a widget can follow that key alone.
// Made and owned by Settings (see Settings::notifier).
class SettingsNotifier : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void changed();
};

} // namespace corvellane
