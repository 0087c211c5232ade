#include "ui/filters/RatingScale.h"

#include "model/Filters.h"
#include "ui/common/Appearance.h"
#include "ui/common/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace corvellane {

namespace {

using Grade = FilterChoice::Grade;

constexpr int symbolSide = 12;
constexpr int countPixels = 9;

struct Look
{
    const char16_t* off;
    const char16_t* on;
    QColor colour;
};

Look lookOf(Grade grade)
{
    switch (grade) {
    case Grade::deleted:
        return {u"trash", u"trash.fill", Appearance::red};
    case Grade::unrated:
        return {u"circle.slash", u"circle.slash.fill", Appearance::accent};
    case Grade::zero:
        return {u"star.slash", u"star.slash.fill", Appearance::yellow};
    default:
        return {u"star", u"star.fill", Appearance::yellow};
    }
}

QString gradeName(Grade grade)
{
    switch (grade) {
    case Grade::deleted:
        return RatingScale::tr("to delete");
    case Grade::unrated:
        return RatingScale::tr("unrated");
    default:
        return QString::number(int(grade));
    }
}

} // namespace

// One grade: its symbol over its count; a tap toggles it, with no pressed look.
class RatingScale::Cell : public QWidget
{
public:
    Cell(Grade grade, RatingScale* scale)
        : QWidget(scale)
        , m_grade(grade)
        , m_scale(scale)
    {
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(gradeName(grade));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Chosen as the cell was last drawn, so a click acts on what the user saw.
        m_chosen = m_scale->m_filters.grades().contains(grade);
    }

    QSize sizeHint() const override { return {22, minimumSizeHint().height()}; }
    QSize minimumSizeHint() const override
    {
        return {12, symbolSide + 1 + QFontMetrics(Appearance::pixelFont(countPixels)).height() + 4};
    }

    void setState(bool chosen, const QString& text)
    {
        if (chosen == m_chosen && text == m_text)
            return;
        m_chosen = chosen;
        m_text = text;
        update();
    }
    const QString& text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Look look = lookOf(m_grade);
        const QRectF symbol((width() - symbolSide) / 2.0, 2, symbolSide, symbolSide);
        Symbols::draw(painter, m_chosen ? look.on : look.off, symbol, m_chosen ? look.colour : Appearance::faintLabel);

        // One line; shrinks to no less than 60 % of its size to fit.
        QFont font = Appearance::pixelFont(countPixels);
        const int room = width() - 2;
        for (qreal pixels = countPixels; pixels >= countPixels * 0.6; pixels -= 0.5) {
            font.setPixelSize(qMax(1, int(pixels)));
            if (QFontMetrics(font).horizontalAdvance(m_text) <= room)
                break;
        }
        painter.setFont(font);
        painter.setPen(m_chosen ? Appearance::sidebarLabel : Appearance::tertiaryLabel);
        const QRectF line(0, symbol.bottom() + 1, width(), QFontMetrics(font).height());
        painter.drawText(line, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, m_text);
    }

    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
            return;
        FilterChoice::Grades grades = m_scale->m_filters.grades();
        if (m_chosen)
            grades.erase(m_grade);
        else
            grades.insert(m_grade);
        // One write, so the model handles the change once.
        m_scale->m_filters.setGrades(grades);
    }

private:
    Grade m_grade;
    RatingScale* m_scale;
    bool m_chosen = false;
    QString m_text = QStringLiteral("0");
};

RatingScale::RatingScale(Filters& filters, QWidget* parent)
    : QWidget(parent)
    , m_filters(filters)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const auto& grades = FilterChoice::allGrades();
    for (size_t i = 0; i < grades.size(); ++i) {
        m_cells[i] = new Cell(grades[i], this);
        row->addWidget(m_cells[i], 1);
    }
    column->addLayout(row);
    m_summary = Appearance::plainLabel(QString(), Appearance::caption2(), Appearance::tertiaryLabel, this);
    m_summary->setWordWrap(true);
    column->addWidget(m_summary);

    connect(&m_filters, &Filters::gradesChanged, this, &RatingScale::refresh);
    setTally(FilterTally{});
}

QString RatingScale::countText(qint64 count)
{
    if (count < 1000)
        return QString::number(count);
    const double thousands = double(count) / 1000.0;
    // Both forms write a decimal point whatever the locale; the short one shows a comma.
    if (thousands >= 10)
        return QString::asprintf("%.0fk", thousands);
    return QString::asprintf("%.1fk", thousands).replace(u'.', u',');
}

QString RatingScale::summary(const FilterChoice::Grades& grades)
{
    if (grades.empty())
        return tr("All photos. Tap a position to narrow down.");
    QStringList names;
    for (const Grade grade : grades) // a std::set: ascending, to delete first
        names << gradeName(grade);
    return tr("Only: ") + names.join(QStringLiteral(", ")) + tr(". Tap again to deselect.");
}

QWidget* RatingScale::cell(FilterChoice::Grade grade) const
{
    const auto& grades = FilterChoice::allGrades();
    for (size_t i = 0; i < grades.size(); ++i)
        if (grades[i] == grade)
            return m_cells[i];
    return nullptr;
}

QString RatingScale::cellText(FilterChoice::Grade grade) const
{
    auto* found = static_cast<Cell*>(cell(grade));
    return found ? found->text() : QString();
}

void RatingScale::setTally(const FilterTally& tally)
{
    const auto& grades = FilterChoice::allGrades();
    for (size_t i = 0; i < grades.size(); ++i)
        m_cells[i]->setState(m_filters.grades().contains(grades[i]), countText(tally.gradeCount(grades[i])));
    m_summary->setText(summary(m_filters.grades()));
}

void RatingScale::refresh()
{
    const auto& grades = FilterChoice::allGrades();
    for (size_t i = 0; i < grades.size(); ++i)
        m_cells[i]->setState(m_filters.grades().contains(grades[i]), m_cells[i]->text());
    m_summary->setText(summary(m_filters.grades()));
}

} // namespace corvellane
