#pragma once

#include <QWidget>

#include <array>

class QToolButton;

namespace kestrune {

// The title row's two-segment switch between the projects tree (segment 0, a folder) and the recents list
// (segment 1, a clock); exactly one segment is selected. Thread: main only.
class ModeSegmentedControl final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSegmentWidth = 40;

    // Selects the segment of the stored sidebar mode.
    explicit ModeSegmentedControl(QWidget *parent = nullptr);

    [[nodiscard]] int selectedSegment() const;
    // Selects a segment without reporting it.
    void setSelectedSegment(int segment);
    [[nodiscard]] QToolButton &segment(int segment) const { return *m_segments[std::size_t(segment)]; }

signals:
    // The user chose a segment.
    void segmentChosen(int segment);

private:
    void refreshIcons();

    std::array<QToolButton *, 2> m_segments{};
};

} // namespace kestrune
