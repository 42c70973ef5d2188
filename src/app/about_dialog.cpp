#include "app/about_dialog.h"

#include "app/symbols.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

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

AboutDialog::AboutDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Kestrune"));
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
}

} // namespace kestrune
