#include "gui/Resize.Mnemonics.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSet>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

namespace pm {
namespace {

// Index of the letter to mark in plain, or -1 when every letter is taken.
qsizetype ChooseLetter(const QString& plain, const QSet<QChar>& used) {
    const auto free = [&](qsizetype i) { return plain[i].isLetterOrNumber() && !used.contains(plain[i].toLower()); };
    for (qsizetype i = 0; i < plain.size(); ++i)
        if ((i == 0 || !plain[i - 1].isLetterOrNumber()) && free(i)) return i;
    for (qsizetype i = 0; i < plain.size(); ++i)
        if (free(i)) return i;
    return -1;
}

QString Escaped(const QString& plain) {
    QString text = plain;
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return text;
}

} // namespace

QString WithoutMnemonic(const QString& caption) {
    QString plain;
    plain.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] != QLatin1Char('&')) {
            plain += caption[i];
        } else if (i + 1 < caption.size() && caption[i + 1] == QLatin1Char('&')) {
            plain += QLatin1Char('&');
            ++i;
        }
    }
    return plain;
}

namespace {

// The tab page a control lies on, or null for one outside every tab widget.
QWidget* PageOf(QWidget* widget, const QWidget* root) {
    for (QWidget* w = widget; w != nullptr && w != root; w = w->parentWidget()) {
        QWidget* parent = w->parentWidget();
        if (parent != nullptr && qobject_cast<QStackedWidget*>(parent) != nullptr &&
            qobject_cast<QTabWidget*>(parent->parentWidget()) != nullptr)
            return w;
    }
    return nullptr;
}

} // namespace

void AssignMnemonics(QWidget* root) {
    // Each target: its caption and how to set it.
    struct TTarget {
        QString Caption;
        std::function<void(const QString&)> Set;
    };
    // Controls outside the tab pages first; then each page on its own, since
    // a shortcut acts only while its control is shown and pages may reuse
    // each other's letters (never those of the controls around them).
    std::vector<QWidget*> scopes{nullptr};
    std::map<QWidget*, std::vector<TTarget>> targets;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        // Not the controls of other windows, nor those hidden for good (a
        // shortcut of a hidden control does nothing).
        if (widget->window() != root->window() || widget->isHidden()) continue;
        QWidget* page = PageOf(widget, root);
        if (std::find(scopes.begin(), scopes.end(), page) == scopes.end()) scopes.push_back(page);
        std::vector<TTarget>& into = targets[page];
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (qobject_cast<QTabBar*>(button->parentWidget()) != nullptr) continue; // scroll arrows of a tab bar
            into.push_back({button->text(), [button](const QString& t) { button->setText(t); }});
        } else if (auto* label = qobject_cast<QLabel*>(widget); label != nullptr && label->buddy() != nullptr) {
            into.push_back({label->text(), [label](const QString& t) { label->setText(t); }});
        } else if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
            for (int i = 0; i < tabs->count(); ++i)
                into.push_back({tabs->tabText(i), [tabs, i](const QString& t) { tabs->setTabText(i, t); }});
        }
    }
    const auto assign = [](const std::vector<TTarget>& group, QSet<QChar>& used) {
        for (const TTarget& target : group) {
            const QString plain = WithoutMnemonic(target.Caption);
            const qsizetype at = ChooseLetter(plain, used);
            if (at < 0) {
                if (plain != target.Caption) target.Set(Escaped(plain));
                continue;
            }
            used.insert(plain[at].toLower());
            const QString marked = Escaped(plain.left(at)) + QLatin1Char('&') + Escaped(plain.mid(at));
            if (marked != target.Caption) target.Set(marked);
        }
    };
    QSet<QChar> shared;
    assign(targets[nullptr], shared);
    for (QWidget* scope : scopes) {
        if (scope == nullptr) continue;
        QSet<QChar> used = shared;
        assign(targets[scope], used);
    }
}

} // namespace pm
