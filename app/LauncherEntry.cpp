#include "LauncherEntry.h"

#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace lumenfold {

namespace {

// The installed desktop entry is lumenfold.desktop; docks match the signal to it.
const QString kApplicationUri = QStringLiteral("application://lumenfold.desktop");
const QString kObjectPath = QStringLiteral("/com/canonical/unity/launcherentry/lumenfold");

} // namespace

LauncherEntry::LauncherEntry(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

void LauncherEntry::showProgress(std::optional<double> share)
{
    std::optional<int> perMille;
    if (share)
        perMille = int(std::lround(std::clamp(*share, 0.0, 1.0) * 1000));
    if (m_sentAny && perMille == m_sentPerMille)
        return;
    // Nothing to take away from an entry that never showed a bar.
    if (!m_sentAny && !perMille)
        return;
    if (!m_bus.isConnected())
        return;

    QVariantMap properties{{QStringLiteral("progress-visible"), perMille.has_value()}};
    if (perMille)
        properties.insert(QStringLiteral("progress"), *perMille / 1000.0);
    QDBusMessage signal = QDBusMessage::createSignal(
        kObjectPath, QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    signal << kApplicationUri << properties;
    m_bus.send(signal);
    m_sentAny = true;
    m_sentPerMille = perMille;
}

} // namespace lumenfold
