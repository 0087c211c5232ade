#pragma once

class QFrame;
class QWidget;

namespace corvellane {

// The faint horizontal rule between bars and content, the same in every view.
class Divider
{
public:
    Divider() = delete;
    static QFrame* make(QWidget* parent);
};

} // namespace corvellane
