#pragma once

#include "ui/common/Appearance.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <memory>

namespace corvellane::test {

// The program's own look (Fusion with the dark palette) for as long as it
// lives: sizes and colours a test asserts are those the user sees.
class ProgramAppearance
{
public:
    ProgramAppearance()
        : m_palette(QApplication::palette())
        , m_styleName(QApplication::style()->name())
    {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(Appearance::darkPalette());
    }
    ~ProgramAppearance()
    {
        QApplication::setPalette(m_palette);
        QApplication::setStyle(QStyleFactory::create(m_styleName));
    }
    ProgramAppearance(const ProgramAppearance&) = delete;
    ProgramAppearance& operator=(const ProgramAppearance&) = delete;

private:
    QPalette m_palette;
    QString m_styleName;
};

} // namespace corvellane::test
