#pragma once

#include <QWidget>

namespace kestrune {

class ElidedLabel;

// One rounded tile of the project statistics: a figure over its caption, both cut at the end when the tile
// is narrow. Its width is the share its row gives it. Thread: main only.
class StatTile final : public QWidget {
    Q_OBJECT
public:
    explicit StatTile(QWidget *parent = nullptr);

    void setNumber(const QString &number);
    void setCaption(const QString &caption);
    [[nodiscard]] ElidedLabel &number() const { return *m_number; }
    [[nodiscard]] ElidedLabel &caption() const { return *m_caption; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ElidedLabel *m_number;
    ElidedLabel *m_caption;
};

} // namespace kestrune
