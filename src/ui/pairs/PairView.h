#pragma once

#include <QWidget>

class QLabel;
class QSpinBox;
class QStackedLayout;

namespace corvellane {

class DuelArea;
class Focus;
class Judgements;
class PairHeader;
class PairReview;
class PhotoLibrary;
class Settings;
class Similarity;

// The pair review screen: "No bursts" while none is stored, the duel of the
// current burst (its header, a rule and the two photos) while one is pending,
// else "All resolved" with the way to take smaller bursts. ←/→ pick the
// better photo, space skips the burst, N says it is no burst; a click on a
// photo picks it. The rules live in PairReview; this only shows and asks.
class PairView : public QWidget
{
    Q_OBJECT

public:
    enum class Page { noBursts, duel, allResolved };

    // The store and the library must outlive the view.
    PairView(Similarity* similarity, Focus* focus, Judgements* judgements, Settings* settings,
             QWidget* parent = nullptr);
    ~PairView() override;

    PairReview* review() const { return m_review; }
    Page page() const { return m_page; }
    PairHeader* header() const { return m_header; }
    DuelArea* area() const { return m_area; }
    QSpinBox* resolvedStepper() const { return m_resolvedStepper; }
    QLabel* resolvedMessage() const { return m_resolvedMessage; }

    // The first time in the process that "All resolved" comes on screen its
    // stepper follows a turn later; every view after that shows it at once.
    static bool initialAppearHandled();
    bool showsThresholdControl() const { return m_showThresholdControl; }

    // Shows the state of the review now (also called on every change).
    void refresh();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void act(bool done);
    QWidget* buildAllResolved();
    void setShowThresholdControl(bool value);

    PairReview* m_review;
    Page m_page = Page::noBursts;
    QStackedLayout* m_pages;
    QWidget* m_noBursts;
    QWidget* m_duel;
    QWidget* m_allResolved;
    PairHeader* m_header;
    DuelArea* m_area;
    QLabel* m_resolvedMessage = nullptr;
    QSpinBox* m_resolvedStepper = nullptr;
    QLabel* m_resolvedStepperLabel = nullptr;
    bool m_showThresholdControl;
};

} // namespace corvellane
