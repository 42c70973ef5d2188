#pragma once

#include <QHash>
#include <QString>
#include <QWidget>

namespace kestrune {

// One bar split by the number of responses per model, up to five by name and the rest as "Other", with a
// legend of each share in per cent that wraps onto more lines. Thread: main only.
class ModelShareView final : public QWidget {
    Q_OBJECT
public:
    explicit ModelShareView(QWidget *parent = nullptr);

    // Assigning does not repaint: the owner calls update(). The height follows the legend's lines.
    void setModels(QHash<QString, qint64> models);
    [[nodiscard]] const QHash<QString, qint64> &models() const { return m_models; }

    static inline const QString kEmptyText = QStringLiteral("No model responses recorded");

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QHash<QString, qint64> m_models;
};

} // namespace kestrune
