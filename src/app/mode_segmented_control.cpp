/*
 * Builds two checkable tool buttons in an exclusive group and keeps them in an array, where a
 * button's index, its group id and its entry in kSegments are the same number. A click goes out as
 * segmentChosen, while selecting from code only moves the checked state. The icons are made again
 * on a theme change, because their colour is passed in when they are made.
 */
#include "app/mode_segmented_control.h"

#include "app/sidebar_view.h"
#include "app/symbols.h"
#include "app/theme.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

namespace kestrune {
namespace {

struct Segment {
    const char *symbol;
    const char *name;
};
constexpr Segment kSegments[] = {{"folder", "Projects"}, {"clock", "Recents"}};

} // namespace

ModeSegmentedControl::ModeSegmentedControl(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    for (int index = 0; index < 2; ++index) {
        auto *button = new QToolButton(this);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setFixedSize(kSegmentWidth, 22);
        button->setIconSize(QSize(15, 15));
        button->setToolTip(QString::fromLatin1(kSegments[index].name));
        button->setAccessibleName(QString::fromLatin1(kSegments[index].name));
        group->addButton(button, index);
        layout->addWidget(button);
        m_segments[std::size_t(index)] = button;
    }
    setSelectedSegment(int(storedSidebarMode()));
    refreshIcons();
    // idClicked comes from clicks and not from setChecked, so neither the selection made above nor
    // later calls of setSelectedSegment reach segmentChosen.
    connect(group, &QButtonGroup::idClicked, this, &ModeSegmentedControl::segmentChosen);
    connect(&Theme::shared(), &Theme::changed, this, &ModeSegmentedControl::refreshIcons);
    adjustSize();
}

int ModeSegmentedControl::selectedSegment() const
{
    for (int index = 0; index < 2; ++index) {
        if (m_segments[std::size_t(index)]->isChecked())
            return index;
    }
    return -1;
}

void ModeSegmentedControl::setSelectedSegment(int segment)
{
    // Checking one button makes the exclusive group uncheck the other. Numbers out of range, such
    // as the -1 of selectedSegment, change nothing.
    if (segment >= 0 && segment < 2)
        m_segments[std::size_t(segment)]->setChecked(true);
}

void ModeSegmentedControl::refreshIcons()
{
    for (int index = 0; index < 2; ++index) {
        m_segments[std::size_t(index)]->setIcon(Symbols::icon(QString::fromLatin1(kSegments[index].symbol),
                                                              Theme::color(ColorRole::SecondaryLabel), 15));
    }
}

} // namespace kestrune
