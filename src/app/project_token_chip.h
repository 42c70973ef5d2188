#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace kestrune {

// One project filter of the global search panel: a small tinted capsule with a folder icon, the token and a
// cross. A click anywhere on it removes it. Thread: main only.
class ProjectTokenChip final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 24;
    static constexpr int kNameWidthLimit = 160;

    ProjectTokenChip(const QString &name, std::function<void()> onRemove, QWidget *parent = nullptr);

    [[nodiscard]] const QString &name() const { return m_name; }
    // The name as drawn: cut with "…" at its end past kNameWidthLimit.
    [[nodiscard]] QString shownName() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString m_name;
    std::function<void()> m_onRemove;
};

} // namespace kestrune
