#pragma once

#include <QString>

namespace osvika::common {

// A named single-instance lock for the logged-on user. It is an advisory
// lock on a file in the user's runtime folder, held by the open descriptor,
// so the kernel releases it when the process ends in any way, a crash or a
// kill included; a crashed copy never blocks the next start. On Windows it
// is a named mutex of the user's session (Local\<name>), which the
// system likewise gives up with the process that owned it.
class InstanceLock {
public:
    enum class State { Unlocked, Locked, HeldElsewhere, Failed };

    explicit InstanceLock(const QString& name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this process now holds the lock. False when another copy
    // holds it (HeldElsewhere) or when the lock file could not be made or
    // opened safely (Failed, with errorString()).
    bool tryLock();
    bool isLocked() const;
    State state() const { return m_state; }
    const QString& errorString() const { return m_error; }
    void unlock();

    const QString& path() const { return m_path; }
    // The folder for the lock files of this user ($XDG_RUNTIME_DIR, else
    // osvika-<uid> in the temporary directory, which must be a folder of
    // this user's own that no one else may enter). On Windows path() names
    // the mutex and no folder is used.
    static QString lockDir();

private:
    bool fail(const QString& what);

    QString m_path;
    QString m_error;
    State m_state = State::Unlocked;
    int m_fd = -1;
#ifdef Q_OS_WIN
    void* m_mutex = nullptr;  // HANDLE
#endif
};

}  // namespace osvika::common
