#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <memory>
#include <type_traits>
#include <utility>

/// Hands `work` from any thread to the main thread's event loop. It runs there only while `owner` still
/// exists, with `owner` held for the whole of it (a delegate may drop its own reference meanwhile), and
/// gets it as its argument when it takes one. Nothing is handed on once the application object is gone:
/// a phone thread may finish during the application's exit.
template <typename Owner, typename Work> void postToMainThread(const std::weak_ptr<Owner>& owner, Work work) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || owner.expired())
        return;
    // The application object is the one main-thread object sure to outlive every phone thread.
    QMetaObject::invokeMethod(
        application,
        [owner, work = std::move(work)]() mutable {
            if (const std::shared_ptr<Owner> held = owner.lock()) {
                if constexpr (std::is_invocable_v<Work&, Owner&>)
                    work(*held);
                else
                    work();
            }
        },
        Qt::QueuedConnection);
}

/// The same for a main-thread object known by a QPointer taken on the main thread: `work` gets the
/// object, runs after the current handler returns, in the order handed, and only if the object still
/// exists then.
template <typename Target, typename Work> void postToMainThread(QPointer<Target> target, Work work) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(
        application,
        [target = std::move(target), work = std::move(work)]() mutable {
            if (target)
                work(*target);
        },
        Qt::QueuedConnection);
}

/// The same for work that belongs to a main-thread object not shared by pointers: dropped once `context`
/// is deleted.
template <typename Work> void postToMainThread(QObject* context, Work work) {
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}
