#include "app/about_dialog.h"

#include "app/symbols.h"
#include "app/window_close_keys.h"
#include "app/window_keys_back.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrune {

std::optional<QString> AboutDialog::acknowledgementsPath()
{
    const QDir program(QCoreApplication::applicationDirPath());
    for (const auto &candidate : {program.filePath(QStringLiteral("../share/kestrune/Acknowledgements.txt")),
                                  program.filePath(QStringLiteral("Acknowledgements.txt"))}) {
        if (QFileInfo(candidate).isFile())
            return QDir::cleanPath(candidate);
    }
    return std::nullopt;
}

// Titled and closable, neither minimisable nor maximisable: its size is fixed below. A window of its own
// rather than a dialog: X11 makes a dialog transient for the window it belongs to (or for all the program's
// windows), and window managers minimise the two together.
AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("About Kestrune"));
    setAttribute(Qt::WA_QuitOnClose, false);
    closeWithWindowKeys(*this);
    giveKeysBackOnClose(*this);
    auto *icon = new QLabel(this);
    icon->setPixmap(applicationIcon().pixmap(96, 96));
    icon->setAlignment(Qt::AlignCenter);
    auto *name = new QLabel(QStringLiteral("Kestrune"), this);
    auto nameFont = name->font();
    nameFont.setPixelSize(18);
    nameFont.setBold(true);
    name->setFont(nameFont);
    name->setAlignment(Qt::AlignCenter);
    auto *version = new QLabel(QStringLiteral("Version ") + QCoreApplication::applicationVersion(), this);
    version->setAlignment(Qt::AlignCenter);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 16);
    layout->addWidget(icon);
    layout->addWidget(name);
    layout->addWidget(version);
    if (const auto path = acknowledgementsPath()) {
        auto *credits = new QLabel(QStringLiteral("<a href=\"%1\">Acknowledgements</a>")
                                       .arg(QUrl::fromLocalFile(*path).toString().toHtmlEscaped()),
                                   this);
        auto small = credits->font();
        small.setPixelSize(11);
        credits->setFont(small);
        credits->setAlignment(Qt::AlignCenter);
        credits->setOpenExternalLinks(true);
        layout->addWidget(credits);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // A window manager centres the title, mostly in bold, between the title bar's buttons: room for three
    // on either side keeps it whole.
    constexpr int kTitleBarButton = 24;
    QFont titleFont = font();
    titleFont.setBold(true);
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(windowTitle()) + 2 * 3 * kTitleBarButton;
    setFixedSize(std::max(titleWidth, layout->sizeHint().width()), layout->sizeHint().height());
}

} // namespace kestrune
