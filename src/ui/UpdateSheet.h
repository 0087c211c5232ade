#pragma once

#include <QDialog>

class QLabel;

namespace corvellane {

class UpdateCheck;

// The sheet that tells whether a newer version is out; shown while the
// checker presents it, and closing it by any means ends the presentation.
class UpdateSheet : public QDialog
{
    Q_OBJECT

public:
    UpdateSheet(UpdateCheck& check, QWidget* parent);

private:
    void showState();

    UpdateCheck& m_check;
    QLabel* m_text;
};

} // namespace corvellane
