#pragma once

#include "render/chat_font_settings.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;

namespace kestrune {

// The "Settings" window: chat font family and size with a live preview, and the switch for notifications
// about live sessions. Font changes apply at once; closing (Escape and Ctrl+W too) only hides the window,
// which is centred when made, keeps its size and offers neither to minimise nor to maximise. Thread: main
// only.
class SettingsWindow final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kPreviewText = QStringLiteral(
        "The quick brown fox jumps over the lazy dog. Съешь же ещё этих мягких французских булок.");

    explicit SettingsWindow(QWidget *parent = nullptr);

    // Fills the font controls from the current typography and shows the window in front, restored when the
    // user minimised it (a window manager may offer that whatever the window asks).
    void showAndRefresh();
    // The family of a popup entry's stored value; anything unknown gives Source Sans 3.
    [[nodiscard]] static ChatFontSettings::Family familyForItemData(const QVariant &data);

    [[nodiscard]] QComboBox &familyPopup() const { return *m_family; }
    [[nodiscard]] QSpinBox &sizeStepper() const { return *m_size; }
    [[nodiscard]] QLabel &sizeLabel() const { return *m_sizeLabel; }
    [[nodiscard]] QLabel &preview() const { return *m_preview; }
    [[nodiscard]] QCheckBox &notifyBox() const { return *m_notify; }

private:
    void fill(ChatFontSettings::Family family, int size);
    void changed();

    QComboBox *m_family = nullptr;
    QSpinBox *m_size = nullptr;
    QLabel *m_sizeLabel = nullptr;
    QLabel *m_preview = nullptr;
    QCheckBox *m_notify = nullptr;
    bool m_filling = false;
};

} // namespace kestrune
