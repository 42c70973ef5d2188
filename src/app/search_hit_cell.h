#pragma once

#include "search/global_search.h"

#include <QFont>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

namespace kestrune {

// One row of the global search panel: the agent's icon, the title on one line with the query in bold, for a
// content hit the line after it, and a small line with the project and the date. Titles and context lines are
// raw chat text: the row flattens them to one line and drops the common Markdown markers. The panel reuses
// rows and sizes itself from height(), which needs font metrics only. Thread: main only.
class SearchHitCell final : public QWidget {
    Q_OBJECT
public:
    // Text with the ranges (start, length) to draw in the highlight font.
    struct Title {
        QString text;
        std::vector<std::pair<qsizetype, qsizetype>> bold;

        bool operator==(const Title &) const = default;
    };

    explicit SearchHitCell(QWidget *parent = nullptr);

    void configure(const GlobalSearch::Hit &hit);
    void setSelected(bool selected);
    [[nodiscard]] bool isSelected() const { return m_selected; }
    [[nodiscard]] const Title &title() const { return m_title; }
    // The cleaned context line; empty when the row has none.
    [[nodiscard]] const QString &context() const { return m_context; }
    [[nodiscard]] bool hasContextLine() const { return m_hasContext; }
    [[nodiscard]] const QString &subtitle() const { return m_subtitle; }

    std::function<void()> onClick;

    using QWidget::height;
    // The row's height from the fonts' line heights: one more line for a content hit with context.
    [[nodiscard]] static int height(const GlobalSearch::Hit &hit);
    // One line without list bullets, heading marks, emphasis, code markers or link targets; table bars as " · ".
    [[nodiscard]] static QString cleanLine(const QString &line);
    // The cleaned title with every match of the query (trimmed; two characters or more), ignoring case and
    // diacritics, in bold.
    [[nodiscard]] static Title highlightedTitle(const QString &title, const QString &query);

    [[nodiscard]] static const QFont &titleFont();
    [[nodiscard]] static const QFont &contextFont();
    [[nodiscard]] static const QFont &subtitleFont();
    [[nodiscard]] static const QFont &highlightFont();

    static constexpr int kIconSize = 20;
    static constexpr int kLeading = 14;
    static constexpr int kTop = 7;
    static constexpr int kIconGap = 10;
    static constexpr int kLineGap = 2;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    Agent::ProviderType m_provider = Agent::ProviderType::Unknown;
    Title m_title;
    QString m_context;
    bool m_hasContext = false;
    QString m_subtitle;
    bool m_selected = false;
};

} // namespace kestrune
