#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace corvellane {

// Fills the main window while the photo folder cannot be read: a symbol, a
// title, a message and at most one prominent button.
class Permission : public QWidget
{
    Q_OBJECT

public:
    struct Action
    {
        QString label;
        std::function<void()> run;
    };

    Permission(const QString& title, const QString& message, std::optional<Action> action, QWidget* parent = nullptr);

    QString title() const;
    QString message() const;
    // The button, or null without an action.
    QPushButton* button() const { return m_button; }

private:
    QLabel* m_title;
    QLabel* m_message;
    QPushButton* m_button = nullptr;
};

} // namespace corvellane
