#pragma once

#include <QDBusConnection>

#include <optional>

namespace lumenfold {

// The program's entry in the taskbar or dock, through the launcher-entry signal
// (com.canonical.Unity.LauncherEntry) that KDE Plasma's task manager and GNOME's
// docks read: it names the desktop entry and carries the progress bar. A signal
// goes to whoever listens; where no one does, or there is no bus, nothing happens.
class LauncherEntry {
public:
    explicit LauncherEntry(QDBusConnection bus);

    // Shows share (0 to 1) as the entry's progress; std::nullopt takes the bar away.
    void showProgress(std::optional<double> share);

private:
    QDBusConnection m_bus;
    // What was sent last, in thousandths: a page report per page of a large
    // document must not become a signal per page when the bar would not move.
    std::optional<int> m_sentPerMille;
    bool m_sentAny = false;
};

} // namespace lumenfold
