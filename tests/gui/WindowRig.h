#pragma once
// The real main window on the test's hooks, ticked by hand: its poll timer is
// only kept from firing. A rig whose hooks point at its own members resets
// Window in its destructor, as base members outlive those.
#include "app/Resize.Main.h"

#include <QTimer>
#include <QtTest>

#include <memory>

struct TWindowRig {
    std::unique_ptr<pm::TPhotoMinify9Form> Window;

    // Saves the options the window reads at start, then shows it.
    pm::TPhotoMinify9Form& Show(const pm::TOptions& options, pm::TMainWindowHooks hooks) {
        options.Save();
        Window = std::make_unique<pm::TPhotoMinify9Form>(std::move(hooks));
        Window->findChild<QTimer*>(QStringLiteral("Poll"))->setInterval(3600000);
        Window->show();
        return *Window;
    }

    template <class T = QWidget>
    T* Child(const char* name) const {
        return Window->findChild<T*>(QString::fromLatin1(name));
    }

    void Tick() { Window->PollTimer(); }

    // Ticks until the batch has been collected (or the window closed).
    bool RunBatch() {
        for (int i = 0; i < 4000 && Window->Batch() != nullptr; ++i) {
            QTest::qWait(5);
            Tick();
        }
        return Window->Batch() == nullptr;
    }
};
