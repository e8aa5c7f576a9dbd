#pragma once

#include <QString>

namespace osvika::common {

// A named single-instance lock for the logged-on user. It is an advisory
// lock on a file in the user's runtime folder, held by the open descriptor,
// so the kernel releases it when the process ends in any way, a crash or a
// kill included; a crashed copy never blocks the next start.
class InstanceLock {
public:
    explicit InstanceLock(const QString& name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this process now holds the lock; false when another copy does.
    bool tryLock();
    bool isLocked() const { return m_fd >= 0; }
    void unlock();

    const QString& path() const { return m_path; }
    // The folder for the lock files of this user ($XDG_RUNTIME_DIR, else a
    // per-user folder in the temporary directory).
    static QString lockDir();

private:
    QString m_path;
    int m_fd = -1;
};

}  // namespace osvika::common
