/*
 * Clicks a shown three-row list with real mouse events and checks both the selected row and the
 * rows reported through the callback.
 */
#include "app/commit_file_list.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace kestrune;

namespace {

// A file is chosen with a left click or the arrow keys; no other button moves the diff shown.
TEST(CommitFileList, OnlyALeftClickChoosesAFile)
{
    std::vector<CommitDiff::File> files(3);
    for (std::size_t i = 0; i < files.size(); ++i)
        files[i].path = QStringLiteral("src/file%1.c").arg(i);
    CommitFileList list;
    list.setFiles(files);
    list.resize(300, 200);
    list.show();
    std::vector<int> chosen;
    list.onSelectionChanged = [&](int row) { chosen.push_back(row); };
    list.selectRow(0);
    // The setup's own selection may have reported row 0; emptying the record leaves only what the
    // clicks below report.
    chosen.clear();
    // Taken after resize and show, so the point lies in the laid-out second row, in the viewport
    // coordinates that the clicks use.
    const QPoint second = list.visualRect(list.model()->index(1, 0)).center();
    for (const Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton, Qt::BackButton, Qt::ForwardButton}) {
        SCOPED_TRACE(button);
        QTest::mouseClick(list.viewport(), button, {}, second);
        QTest::mouseDClick(list.viewport(), button, {}, second);
        EXPECT_EQ(list.selectedRow(), 0);
        EXPECT_TRUE(chosen.empty());
    }
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, second);
    EXPECT_EQ(list.selectedRow(), 1);
    EXPECT_EQ(chosen, std::vector<int>{1});
}

} // namespace
