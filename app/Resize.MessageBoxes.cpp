#include "app/Resize.MessageBoxes.h"
#include "base/Translate.h"

#include "gui/Resize.Guard.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace pm {

namespace {

// The list shows this many lines before it scrolls, and never takes more
// than this share of the screen's height, so the button below stays visible.
constexpr int kVisibleLines = 12;
constexpr double kScreenShare = 0.6;

QScreen* ScreenOf(QWidget* owner) {
    if (owner != nullptr && owner->screen() != nullptr) return owner->screen();
    return QGuiApplication::primaryScreen();
}

} // namespace

TErrorListBox::TErrorListBox(QWidget* owner, const QStringList& lines) : QDialog(owner) {
    setObjectName(QStringLiteral("ErrorList"));
    setWindowTitle(QString::fromUtf8(kApplicationTitle));
    setModal(true);

    auto* icon = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignTop);
    const auto count = static_cast<int64_t>(lines.size());
    auto* headline = new QLabel(
        QString::fromUtf8(TrN("%1 Bild konnte nicht verkleinert werden:", "%1 Bilder konnten nicht verkleinert werden:",
                              count))
            .arg(count),
        this);
    headline->setObjectName(QStringLiteral("Headline"));
    headline->setWordWrap(true);

    auto* list = new QPlainTextEdit(this);
    list->setObjectName(QStringLiteral("Lines"));
    list->setReadOnly(true);
    list->setPlainText(lines.join(QLatin1Char('\n')));
    list->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    list->setAccessibleName(headline->text());
    headline->setBuddy(list);

    const QScreen* screen = ScreenOf(owner);
    const QRect room = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    const int lineHeight = QFontMetrics(list->font()).lineSpacing();
    const int frame = 2 * list->frameWidth() + 2 * static_cast<int>(list->document()->documentMargin());
    const int wanted = std::min<int>(static_cast<int>(lines.size()), kVisibleLines) * lineHeight + frame;
    list->setMinimumHeight(std::min(wanted, static_cast<int>(room.height() * kScreenShare)));
    list->setMaximumHeight(static_cast<int>(room.height() * kScreenShare));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addWidget(headline, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(list, 1);
    layout->addWidget(buttons);

    const int width = std::min(room.width() - 40, std::max(480, QFontMetrics(font()).averageCharWidth() * 70));
    resize(width, sizeHint().height());
    setMaximumHeight(room.height());
    buttons->button(QDialogButtonBox::Ok)->setFocus();
}

void ShowErrorList(QWidget* owner, const QStringList& lines) {
    TErrorListBox box(owner, lines);
    box.exec();
}

void ShowHint(QWidget* owner, const QString& text) {
    QMessageBox::information(owner, QString::fromUtf8(kApplicationTitle), text, QMessageBox::Ok);
}

} // namespace pm
