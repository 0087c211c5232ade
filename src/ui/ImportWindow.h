#pragma once

#include <QWidget>

namespace corvellane {

// The window "Import from Folder": reviews a folder of photo files before they
// are copied into the library. It does not use the store.
class ImportWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr const char* identifier = "import";

    explicit ImportWindow(QWidget* parent = nullptr);
};

} // namespace corvellane
