#include "app/Resize.SpokenCombo.h"

#include "app/Resize.Main.Results.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QVariant>

namespace pm {
namespace {

const char* const kSpoken = "pmSpokenWithoutSeparators";

// Qt's own interface of a combo box is private to Qt, so this one stands in
// for it: the same role, the list as its one child, the popup as its action.
class TSpokenComboAccessible : public QAccessibleWidget {
public:
    explicit TSpokenComboAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name || t == QAccessible::Value) return SpokenText(Box()->currentText());
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(Box()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child != nullptr && child->object() == Box()->view() ? 0 : -1;
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = Box()->view()->isVisible();
        s.collapsed = !s.expanded;
        return s;
    }
    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == showMenuAction() || name == pressAction())
            Box()->showPopup();
        else
            QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* SpokenComboFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("QComboBox") || !object->property(kSpoken).toBool()) return nullptr;
    return new TSpokenComboAccessible(static_cast<QComboBox*>(object));
}

void SpeakEntries(QComboBox* box, int first, int last) {
    for (int i = first; i <= last; ++i) box->setItemData(i, SpokenText(box->itemText(i)), Qt::AccessibleTextRole);
}

} // namespace

void SpeakWithoutSeparators(QComboBox* box) {
    static const bool installed = [] {
        QAccessible::installFactory(SpokenComboFactory);
        return true;
    }();
    (void)installed;
    box->setProperty(kSpoken, true);
    SpeakEntries(box, 0, box->count() - 1);
    QObject::connect(box->model(), &QAbstractItemModel::rowsInserted, box,
                     [box](const QModelIndex&, int first, int last) { SpeakEntries(box, first, last); });
    QObject::connect(box->model(), &QAbstractItemModel::dataChanged, box,
                     [box](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                         if (roles.isEmpty() || roles.contains(Qt::DisplayRole))
                             SpeakEntries(box, from.row(), to.row());
                     });
}

} // namespace pm
